/* Velmora sink plug-in: base type of the importers that turn frames into
 * GDK textures. */
#pragma once

#if !defined(__GST_VELMORA_INSIDE__) && !defined(GST_VELMORA_COMPILATION)
#error "Only <gstvelmora.h> can be included directly."
#endif

#include <gdk/gdk.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "gstvelmoraexport.h"

G_BEGIN_DECLS

#define GST_TYPE_VELMORA_IMPORTER (gst_velmora_importer_get_type())
GST_VELMORA_API
G_DECLARE_DERIVABLE_TYPE(GstVelmoraImporter, gst_velmora_importer, GST, VELMORA_IMPORTER,
                         GstObject)

/**
 * GstVelmoraImporterClass:
 * @parent_class: The object class structure.
 * @set_caps: Optional. Prepares for frames of @caps; called on the streaming
 *   thread when caps are negotiated.
 * @create_pool: Returns a new buffer pool to propose upstream (or %NULL) and
 *   may return its configuration in @config (transfer full).
 * @add_allocation_metas: Adds the allocation metas the importer supports to
 *   @query. Overrides chain up after adding their own.
 * @generate_texture: Returns a new texture for @buffer described by @v_info;
 *   called on the main thread.
 */
struct _GstVelmoraImporterClass {
  GstObjectClass parent_class;

  void (*set_caps)(GstVelmoraImporter *self, GstCaps *caps);
  GstBufferPool *(*create_pool)(GstVelmoraImporter *self, GstStructure **config);
  void (*add_allocation_metas)(GstVelmoraImporter *self, GstQuery *query);
  GdkTexture *(*generate_texture)(GstVelmoraImporter *self, GstBuffer *buffer,
                                  GstVideoInfo *v_info);

  /*< private >*/
  gpointer _gst_reserved[GST_PADDING];
};

G_END_DECLS
