/* Velmora sink plug-in: GTK helpers shared with the importer modules. */
#include "gstgtkutils.h"

namespace {

struct InvokeRecord {
  GThreadFunc func;
  gpointer data;
  GMutex lock;
  GCond cond;
  gboolean fired;
  gpointer result;
};

gboolean invoke_trampoline(gpointer user_data) noexcept {
  auto *record = static_cast<InvokeRecord *>(user_data);

  g_mutex_lock(&record->lock);
  record->result = record->func(record->data);
  record->fired = TRUE;
  g_cond_signal(&record->cond);
  g_mutex_unlock(&record->lock);

  return G_SOURCE_REMOVE;
}

void release_frame_buffer(gpointer buffer) noexcept {
  gst_buffer_unref(static_cast<GstBuffer *>(buffer));
}

GdkMemoryFormat memory_format_for(GstVideoFormat format, gboolean premultiplied) {
  switch (format) {
  case GST_VIDEO_FORMAT_RGBA64_LE:
    return premultiplied ? GDK_MEMORY_R16G16B16A16_PREMULTIPLIED : GDK_MEMORY_R16G16B16A16;
  case GST_VIDEO_FORMAT_RGBA:
    return premultiplied ? GDK_MEMORY_R8G8B8A8_PREMULTIPLIED : GDK_MEMORY_R8G8B8A8;
  case GST_VIDEO_FORMAT_BGRA:
    return premultiplied ? GDK_MEMORY_B8G8R8A8_PREMULTIPLIED : GDK_MEMORY_B8G8R8A8;
  case GST_VIDEO_FORMAT_ARGB:
    return premultiplied ? GDK_MEMORY_A8R8G8B8_PREMULTIPLIED : GDK_MEMORY_A8R8G8B8;
  case GST_VIDEO_FORMAT_ABGR:
    return GDK_MEMORY_A8B8G8R8;
  /* The padding byte of x formats is undefined (often 0): read as alpha it
   * would make the picture transparent. */
  case GST_VIDEO_FORMAT_RGBx:
    return GDK_MEMORY_R8G8B8X8;
  case GST_VIDEO_FORMAT_BGRx:
    return GDK_MEMORY_B8G8R8X8;
  case GST_VIDEO_FORMAT_RGB:
    return GDK_MEMORY_R8G8B8;
  case GST_VIDEO_FORMAT_BGR:
    return GDK_MEMORY_B8G8R8;
  default:
    return GDK_MEMORY_N_FORMATS;
  }
}

} // namespace

/**
 * gst_gtk_invoke_on_main:
 * @func: (scope call): the function to run
 * @data: (closure func): its argument
 *
 * Runs @func on the default main context and blocks until it has run.
 *
 * Returns: (transfer full) (nullable): what @func returned
 */
gpointer gst_gtk_invoke_on_main(GThreadFunc func, gpointer data) {
  InvokeRecord record{func, data, {}, {}, FALSE, nullptr};
  g_mutex_init(&record.lock);
  g_cond_init(&record.cond);

  g_main_context_invoke(nullptr, invoke_trampoline, &record);

  g_mutex_lock(&record.lock);
  while (!record.fired)
    g_cond_wait(&record.cond, &record.lock);
  g_mutex_unlock(&record.lock);

  g_mutex_clear(&record.lock);
  g_cond_clear(&record.cond);
  return record.result;
}

/**
 * gst_video_frame_into_gdk_texture:
 * @frame: a frame mapped from system memory, in a packed RGB format
 *
 * Returns: (transfer full) (nullable): a memory texture sharing the frame's
 * pixels and holding its buffer until it is freed
 */
GdkTexture *gst_video_frame_into_gdk_texture(GstVideoFrame *frame) {
  g_return_val_if_fail(frame != nullptr && frame->buffer != nullptr, nullptr);

  const gboolean premultiplied =
      (GST_VIDEO_INFO_FLAGS(&frame->info) & GST_VIDEO_FLAG_PREMULTIPLIED_ALPHA) != 0;
  const GdkMemoryFormat format =
      memory_format_for(GST_VIDEO_FRAME_FORMAT(frame), premultiplied);
  g_return_val_if_fail(format != GDK_MEMORY_N_FORMATS, nullptr);

  const gint height = GST_VIDEO_FRAME_HEIGHT(frame);
  const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
  GBytes *bytes = g_bytes_new_with_free_func(GST_VIDEO_FRAME_PLANE_DATA(frame, 0),
                                             static_cast<gsize>(height) * stride,
                                             release_frame_buffer, gst_buffer_ref(frame->buffer));
  GdkTexture *texture =
      gdk_memory_texture_new(GST_VIDEO_FRAME_WIDTH(frame), height, format, bytes, stride);
  g_bytes_unref(bytes);

  return texture;
}

/**
 * gst_gtk_get_width_height_for_rotation:
 * @width: picture width
 * @height: picture height
 * @out_width: (out): width after @rotation
 * @out_height: (out): height after @rotation
 * @rotation: the orientation applied
 */
void gst_gtk_get_width_height_for_rotation(gint width, gint height, gint *out_width,
                                           gint *out_height, GstVideoOrientationMethod rotation) {
  switch (rotation) {
  case GST_VIDEO_ORIENTATION_90R:
  case GST_VIDEO_ORIENTATION_90L:
  case GST_VIDEO_ORIENTATION_UL_LR:
  case GST_VIDEO_ORIENTATION_UR_LL:
    *out_width = height;
    *out_height = width;
    break;
  default:
    *out_width = width;
    *out_height = height;
    break;
  }
}
