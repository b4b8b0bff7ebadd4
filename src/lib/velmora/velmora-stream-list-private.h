/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include "velmora-stream-list.h"

G_BEGIN_DECLS

VelmoraStreamList *velmora_stream_list_new(void);

/* Application context. Takes @streams and their references. */
void velmora_stream_list_replace_streams(VelmoraStreamList *list, GList *streams);

/* New reference or NULL. */
VelmoraStream *velmora_stream_list_get_stream_for_gst_stream(VelmoraStreamList *list,
                                                             GstStream *gst_stream);

G_END_DECLS
