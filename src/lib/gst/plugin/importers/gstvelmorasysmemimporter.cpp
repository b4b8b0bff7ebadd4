/* Velmora system-memory importer: packed RGB frames in system memory become
 * memory textures.
 *
 * Ranked below the GL uploader, it is what draws video where GTK has no GL (GL
 * disabled, a remote X display, a broken driver): GTK then renders with its
 * software renderer, which takes memory textures directly. */
#include <gmodule.h>

#include <gstvelmora.h>

GST_DEBUG_CATEGORY_STATIC(gst_velmora_sysmem_importer_debug);
#define GST_CAT_DEFAULT gst_velmora_sysmem_importer_debug

G_DECLARE_FINAL_TYPE(GstVelmoraSysMemImporter, gst_velmora_sysmem_importer, GST,
                     VELMORA_SYSMEM_IMPORTER, GstVelmoraImporter)
#define GST_TYPE_VELMORA_SYSMEM_IMPORTER (gst_velmora_sysmem_importer_get_type())

struct _GstVelmoraSysMemImporter {
  GstVelmoraImporter parent;
};

#define parent_class gst_velmora_sysmem_importer_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(GstVelmoraSysMemImporter, gst_velmora_sysmem_importer,
                              GST_TYPE_VELMORA_IMPORTER,
                              GST_DEBUG_CATEGORY_INIT(gst_velmora_sysmem_importer_debug,
                                                      "velmorasysmemimporter", 0,
                                                      "Velmora System Memory Importer"))

namespace {

/* One below the GL uploader, so that GL is used whenever it works. */
constexpr guint sysmem_rank = GST_RANK_MARGINAL;

/* The formats that memory textures take as they are. */
constexpr const gchar *sysmem_caps =
    "video/x-raw, format = (string) { RGBA64_LE, RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, RGB, BGR }, "
    "width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 0, max ]";

} // namespace

static void gst_velmora_sysmem_importer_init(GstVelmoraSysMemImporter *) {}

static GstBufferPool *gst_velmora_sysmem_importer_create_pool(GstVelmoraImporter *,
                                                              GstStructure **) {
  /* Upstream's own buffers are fine: nothing is copied before drawing. */
  return nullptr;
}

static GdkTexture *gst_velmora_sysmem_importer_generate_texture(GstVelmoraImporter *importer,
                                                                GstBuffer *buffer,
                                                                GstVideoInfo *v_info) {
  auto *self = GST_VELMORA_SYSMEM_IMPORTER(importer);

  GST_LOG_OBJECT(self, "Wrapping %p", buffer);

  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, v_info, buffer, GST_MAP_READ)) {
    GST_ERROR_OBJECT(self, "Could not map input buffer for reading");
    return nullptr;
  }

  /* The texture holds the buffer, so the pixels stay valid after unmapping. */
  GdkTexture *texture = gst_video_frame_into_gdk_texture(&frame);
  gst_video_frame_unmap(&frame);
  return texture;
}

static void gst_velmora_sysmem_importer_class_init(GstVelmoraSysMemImporterClass *klass) {
  auto *importer_class = GST_VELMORA_IMPORTER_CLASS(klass);

  importer_class->create_pool = gst_velmora_sysmem_importer_create_pool;
  importer_class->generate_texture = gst_velmora_sysmem_importer_generate_texture;
}

extern "C" G_MODULE_EXPORT GstCaps *make_caps(gboolean is_template, guint *rank,
                                              GPtrArray *context_handlers);
extern "C" G_MODULE_EXPORT GstVelmoraImporter *make_importer(GPtrArray *context_handlers);

GstCaps *make_caps(gboolean, guint *rank, GPtrArray *) {
  GstCaps *plain = gst_caps_from_string(sysmem_caps);
  GstCaps *caps = gst_caps_copy(plain);

  /* Overlays as meta first: the importer base draws them. */
  gst_caps_set_features_simple(
      caps, gst_caps_features_new_static_str(GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY,
                                             GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION,
                                             nullptr));
  gst_caps_append(caps, plain);

  *rank = sysmem_rank;
  return caps;
}

GstVelmoraImporter *make_importer(GPtrArray *) {
  return GST_VELMORA_IMPORTER(g_object_new(GST_TYPE_VELMORA_SYSMEM_IMPORTER, nullptr));
}
