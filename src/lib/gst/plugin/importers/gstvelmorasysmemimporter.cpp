/* Velmora system-memory importer: frames in system memory become memory
 * textures.
 *
 * Packed RGB frames are wrapped as they are. Frames in the formats decoders
 * give (I420, NV12 and the like) are converted to packed RGB with GStreamer's
 * SIMD converter when GTK draws them, on the main thread, so frames replaced
 * before a draw are never converted.
 *
 * It is what draws video where GTK has no GL (GL disabled, a remote X display,
 * a broken driver), where GTK's software renderer takes memory textures
 * directly, and where GL is drawn in software: the GL modules then rank below
 * it (see gst_velmora_gl_context_handler_importer_rank()), since converting on
 * the CPU and letting GTK copy the pixels costs less than shader passes run on
 * the CPU. Where GL runs on hardware the GL uploader ranks above it and takes
 * these frames. */
#include <gmodule.h>

#include <gstvelmora.h>

GST_DEBUG_CATEGORY_STATIC(gst_velmora_sysmem_importer_debug);
#define GST_CAT_DEFAULT gst_velmora_sysmem_importer_debug

G_DECLARE_FINAL_TYPE(GstVelmoraSysMemImporter, gst_velmora_sysmem_importer, GST,
                     VELMORA_SYSMEM_IMPORTER, GstVelmoraImporter)
#define GST_TYPE_VELMORA_SYSMEM_IMPORTER (gst_velmora_sysmem_importer_get_type())

struct _GstVelmoraSysMemImporter {
  GstVelmoraImporter parent;

  /* Conversion of frames that are not packed RGB; used by generate_texture
   * only, on the main thread. Made again when the input's info changes. */
  GstVideoConverter *converter;
  GstVideoInfo convert_in_info;
  GstVideoInfo convert_out_info;
  /* Semi-planar 4:2:0 frames are made planar first (see ensure_conversion);
   * the planar frame is reused for each. */
  GstVideoConverter *to_planar;
  GstVideoInfo planar_info;
  GstBuffer *planar_buffer;
  /* Converted frames; each stays with its texture until GTK releases it. */
  GstBufferPool *pool;
};

#define parent_class gst_velmora_sysmem_importer_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(GstVelmoraSysMemImporter, gst_velmora_sysmem_importer,
                              GST_TYPE_VELMORA_IMPORTER,
                              GST_DEBUG_CATEGORY_INIT(gst_velmora_sysmem_importer_debug,
                                                      "velmorasysmemimporter", 0,
                                                      "Velmora System Memory Importer"))

namespace {

/* One below the GL uploader, so that GL is used whenever it runs on
 * hardware. */
constexpr guint sysmem_rank = GST_RANK_MARGINAL;

/* Memory textures take the packed RGB formats as they are; the formats
 * decoders give are converted. */
constexpr const gchar *sysmem_caps =
    "video/x-raw, format = (string) { RGBA64_LE, RGBA, BGRA, ARGB, ABGR, RGBx, BGRx, RGB, BGR, "
    "I420, YV12, NV12, NV21, Y42B, Y444, YUY2, UYVY, AYUV, I420_10LE, P010_10LE }, "
    "width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 0, max ]";

bool is_texture_format(GstVideoFormat format) {
  switch (format) {
  case GST_VIDEO_FORMAT_RGBA64_LE:
  case GST_VIDEO_FORMAT_RGBA:
  case GST_VIDEO_FORMAT_BGRA:
  case GST_VIDEO_FORMAT_ARGB:
  case GST_VIDEO_FORMAT_ABGR:
  case GST_VIDEO_FORMAT_RGBx:
  case GST_VIDEO_FORMAT_BGRx:
  case GST_VIDEO_FORMAT_RGB:
  case GST_VIDEO_FORMAT_BGR:
    return true;
  default:
    return false;
  }
}

/* Deep formats keep their depth; alpha is kept only where there is some.
 * GStreamer's converter goes from planar 4:2:0 to BGRA and BGRx in one SIMD
 * pass (on little-endian machines), about a fifth cheaper than to RGBA or
 * RGBx, which take a second pass. */
GstVideoFormat converted_format(const GstVideoInfo *in_info) {
  if (GST_VIDEO_INFO_COMP_DEPTH(in_info, 0) > 8)
    return GST_VIDEO_FORMAT_RGBA64_LE;
  return GST_VIDEO_INFO_HAS_ALPHA(in_info) ? GST_VIDEO_FORMAT_BGRA : GST_VIDEO_FORMAT_BGRx;
}

/* Same size, rate, aspect, interlacing and colours, another format. */
bool set_same_frames(GstVideoInfo *info, GstVideoFormat format, const GstVideoInfo *like) {
  if (!gst_video_info_set_interlaced_format(info, format, GST_VIDEO_INFO_INTERLACE_MODE(like),
                                            GST_VIDEO_INFO_WIDTH(like),
                                            GST_VIDEO_INFO_HEIGHT(like)))
    return false;
  GST_VIDEO_INFO_FPS_N(info) = GST_VIDEO_INFO_FPS_N(like);
  GST_VIDEO_INFO_FPS_D(info) = GST_VIDEO_INFO_FPS_D(like);
  GST_VIDEO_INFO_PAR_N(info) = GST_VIDEO_INFO_PAR_N(like);
  GST_VIDEO_INFO_PAR_D(info) = GST_VIDEO_INFO_PAR_D(like);
  return true;
}

void clear_conversion(GstVelmoraSysMemImporter *self) {
  g_clear_pointer(&self->converter, gst_video_converter_free);
  g_clear_pointer(&self->to_planar, gst_video_converter_free);
  gst_clear_buffer(&self->planar_buffer);
  if (self->pool) {
    /* Buffers still held by textures are freed when GTK releases them. */
    gst_buffer_pool_set_active(self->pool, FALSE);
    gst_clear_object(&self->pool);
  }
}

bool ensure_conversion(GstVelmoraSysMemImporter *self, const GstVideoInfo *in_info) {
  if (self->converter && gst_video_info_is_equal(&self->convert_in_info, in_info))
    return true;
  clear_conversion(self);

  /* Only the pixels change. */
  GstVideoInfo out_info;
  if (!set_same_frames(&out_info, converted_format(in_info), in_info))
    return false;

  /* NV12 and NV21 have no single-pass path to RGB: the generic one costs
   * 2.5 times as much as moving their chroma apart into I420, which loses
   * nothing, and converting that. */
  const GstVideoInfo *rgb_from = in_info;
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(in_info);
  if (format == GST_VIDEO_FORMAT_NV12 || format == GST_VIDEO_FORMAT_NV21) {
    if (!set_same_frames(&self->planar_info, GST_VIDEO_FORMAT_I420, in_info))
      return false;
    self->planar_info.colorimetry = in_info->colorimetry;
    self->planar_info.chroma_site = in_info->chroma_site;
    self->to_planar = gst_video_converter_new(const_cast<GstVideoInfo *>(in_info),
                                              &self->planar_info, nullptr);
    if (!self->to_planar)
      return false;
    self->planar_buffer = gst_buffer_new_allocate(nullptr, self->planar_info.size, nullptr);
    rgb_from = &self->planar_info;
  }

  self->converter =
      gst_video_converter_new(const_cast<GstVideoInfo *>(rgb_from), &out_info, nullptr);
  if (!self->converter) {
    clear_conversion(self);
    return false;
  }

  self->pool = gst_buffer_pool_new();
  GstStructure *config = gst_buffer_pool_get_config(self->pool);
  gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(out_info.size), 0, 0);
  if (!gst_buffer_pool_set_config(self->pool, config) ||
      !gst_buffer_pool_set_active(self->pool, TRUE)) {
    clear_conversion(self);
    return false;
  }

  self->convert_in_info = *in_info;
  self->convert_out_info = out_info;
  GST_DEBUG_OBJECT(self, "Converting %s to %s",
                   gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in_info)),
                   gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&out_info)));
  return true;
}

GdkTexture *convert_to_texture(GstVelmoraSysMemImporter *self, GstVideoFrame *in_frame) {
  if (!ensure_conversion(self, &in_frame->info)) {
    GST_ERROR_OBJECT(self, "Cannot convert frames of format %s",
                     gst_video_format_to_string(GST_VIDEO_FRAME_FORMAT(in_frame)));
    return nullptr;
  }

  GstBuffer *out_buffer = nullptr;
  if (gst_buffer_pool_acquire_buffer(self->pool, &out_buffer, nullptr) != GST_FLOW_OK) {
    GST_ERROR_OBJECT(self, "Could not get a buffer to convert into");
    return nullptr;
  }

  GdkTexture *texture = nullptr;
  GstVideoFrame planar_frame, out_frame;
  const GstVideoFrame *rgb_from = in_frame;
  if (self->to_planar) {
    if (!gst_video_frame_map(&planar_frame, &self->planar_info, self->planar_buffer,
                             GST_MAP_WRITE)) {
      GST_ERROR_OBJECT(self, "Could not map the planar frame");
      gst_buffer_unref(out_buffer);
      return nullptr;
    }
    gst_video_converter_frame(self->to_planar, in_frame, &planar_frame);
    rgb_from = &planar_frame;
  }
  if (gst_video_frame_map(&out_frame, &self->convert_out_info, out_buffer, GST_MAP_WRITE)) {
    gst_video_converter_frame(self->converter, rgb_from, &out_frame);
    texture = gst_video_frame_into_gdk_texture(&out_frame);
    gst_video_frame_unmap(&out_frame);
  } else {
    GST_ERROR_OBJECT(self, "Could not map a buffer to convert into");
  }
  if (self->to_planar)
    gst_video_frame_unmap(&planar_frame);
  gst_buffer_unref(out_buffer);
  return texture;
}

} // namespace

static void gst_velmora_sysmem_importer_init(GstVelmoraSysMemImporter *self) {
  gst_video_info_init(&self->convert_in_info);
  gst_video_info_init(&self->convert_out_info);
  gst_video_info_init(&self->planar_info);
}

static void gst_velmora_sysmem_importer_finalize(GObject *object) {
  clear_conversion(GST_VELMORA_SYSMEM_IMPORTER(object));

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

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

  /* A wrapped texture holds the buffer, so the pixels stay valid after
   * unmapping; a converted one holds its own. */
  GdkTexture *texture = is_texture_format(GST_VIDEO_FRAME_FORMAT(&frame))
                            ? gst_video_frame_into_gdk_texture(&frame)
                            : convert_to_texture(self, &frame);
  gst_video_frame_unmap(&frame);
  return texture;
}

static void gst_velmora_sysmem_importer_class_init(GstVelmoraSysMemImporterClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  auto *importer_class = GST_VELMORA_IMPORTER_CLASS(klass);

  object_class->finalize = gst_velmora_sysmem_importer_finalize;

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
