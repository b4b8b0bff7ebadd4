/* Velmora sink plug-in: finds the importer modules and picks an importer for
 * the negotiated caps.
 *
 * Internal header; exported only for the plug-in's tests. */
#pragma once

#include <gst/base/gstbasesink.h>

#include "gstvelmora.h"

G_BEGIN_DECLS

#define GST_TYPE_VELMORA_IMPORTER_LOADER (gst_velmora_importer_loader_get_type())
GST_VELMORA_API
G_DECLARE_FINAL_TYPE(GstVelmoraImporterLoader, gst_velmora_importer_loader, GST,
                     VELMORA_IMPORTER_LOADER, GstObject)

GST_VELMORA_API
GstVelmoraImporterLoader *gst_velmora_importer_loader_new(void);

GST_VELMORA_API
GstPadTemplate *gst_velmora_importer_loader_make_sink_pad_template(void);

GST_VELMORA_API
GstCaps *gst_velmora_importer_loader_make_actual_caps(GstVelmoraImporterLoader *self);

GST_VELMORA_API
gboolean gst_velmora_importer_loader_handle_context_query(GstVelmoraImporterLoader *self,
                                                          GstBaseSink *sink, GstQuery *query);

GST_VELMORA_API
gboolean gst_velmora_importer_loader_find_importer_for_caps(GstVelmoraImporterLoader *self,
                                                            GstCaps *caps,
                                                            GstVelmoraImporter **importer);

G_END_DECLS
