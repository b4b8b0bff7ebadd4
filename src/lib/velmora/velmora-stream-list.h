#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-stream.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_STREAM_LIST (velmora_stream_list_get_type())
/**
 * VELMORA_STREAM_LIST_CAST:
 * @obj: an object that is known to be a #VelmoraStreamList
 *
 * Casts @obj to #VelmoraStreamList without checking its type.
 */
#define VELMORA_STREAM_LIST_CAST(obj) ((VelmoraStreamList *)(obj))

/**
 * VelmoraStreamList:
 *
 * The played item's streams of one kind (audio, video or subtitles), with the one that is
 * selected.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraStreamList, velmora_stream_list, VELMORA, STREAM_LIST, GstObject)

VELMORA_API
gboolean velmora_stream_list_select_stream(VelmoraStreamList *list, VelmoraStream *stream);

VELMORA_API
gboolean velmora_stream_list_select_index(VelmoraStreamList *list, guint index);

VELMORA_API
VelmoraStream *velmora_stream_list_get_stream(VelmoraStreamList *list, guint index);

VELMORA_API
VelmoraStream *velmora_stream_list_get_current_stream(VelmoraStreamList *list);

VELMORA_API
guint velmora_stream_list_get_current_index(VelmoraStreamList *list);

VELMORA_API
guint velmora_stream_list_get_n_streams(VelmoraStreamList *list);

G_END_DECLS
