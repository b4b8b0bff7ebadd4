/* Velmora sink plug-in: importer operations used by the sink and paintable.
 *
 * Internal header; the operations are exported only so that the plug-in's
 * tests can drive an importer directly. */
#pragma once

#include <gtk/gtk.h>

#include "gstvelmora.h"

G_BEGIN_DECLS

GST_VELMORA_API
void gst_velmora_importer_set_caps(GstVelmoraImporter *self, GstCaps *caps);

GST_VELMORA_API
void gst_velmora_importer_set_buffer(GstVelmoraImporter *self, GstBuffer *buffer);

GST_VELMORA_API
GstBufferPool *gst_velmora_importer_create_pool(GstVelmoraImporter *self, GstStructure **config);

GST_VELMORA_API
void gst_velmora_importer_add_allocation_metas(GstVelmoraImporter *self, GstQuery *query);

GST_VELMORA_API
void gst_velmora_importer_snapshot(GstVelmoraImporter *self, GdkSnapshot *snapshot, gdouble width,
                                   gdouble height);

G_END_DECLS
