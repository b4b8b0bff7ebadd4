/* An importer defined inside the test programs: frames in system memory
 * become memory textures, and every import is counted. */
#pragma once

#include "gstvelmoraimporter-private.h"

G_BEGIN_DECLS

#define TEST_TYPE_MEMORY_IMPORTER (test_memory_importer_get_type())
G_DECLARE_FINAL_TYPE(TestMemoryImporter, test_memory_importer, TEST, MEMORY_IMPORTER,
                     GstVelmoraImporter)

struct _TestMemoryImporter {
  GstVelmoraImporter parent;
  /* Incremented on each generate_texture call, including calls whose frame fails to map. */
  gint generate_count;
};

G_DEFINE_FINAL_TYPE(TestMemoryImporter, test_memory_importer, GST_TYPE_VELMORA_IMPORTER)

static GdkTexture *test_memory_importer_generate_texture(GstVelmoraImporter *importer,
                                                         GstBuffer *buffer, GstVideoInfo *v_info) {
  /* The count is taken before mapping, so it records attempts, not successful textures. */
  TEST_MEMORY_IMPORTER(importer)->generate_count++;
  GstVideoFrame frame;
  /* If the buffer cannot be mapped as v_info describes, no texture is produced. */
  if (!gst_video_frame_map(&frame, v_info, buffer, GST_MAP_READ))
    return nullptr;
  GdkTexture *texture = gst_video_frame_into_gdk_texture(&frame);
  /* The frame is unmapped whether or not conversion gave a texture. */
  gst_video_frame_unmap(&frame);
  return texture;
}

static void test_memory_importer_init(TestMemoryImporter *self) {}

static void test_memory_importer_class_init(TestMemoryImporterClass *klass) {
  /* Only generate_texture is overridden; everything else comes from the importer base. */
  GST_VELMORA_IMPORTER_CLASS(klass)->generate_texture = test_memory_importer_generate_texture;
}

/* Sinking the floating reference leaves the caller with one full reference, which
   g_assert_finalize_object can end. */
static inline TestMemoryImporter *test_memory_importer_new(void) {
  return TEST_MEMORY_IMPORTER(gst_object_ref_sink(g_object_new(TEST_TYPE_MEMORY_IMPORTER, nullptr)));
}

G_END_DECLS
