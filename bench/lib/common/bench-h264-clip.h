/* A H.264 clip for the benchmarks, made at run time from whichever encoder
 * exists, so that they measure decoded video as users play it. */
#pragma once

#include <gst/gst.h>

#include <cstdio>
#include <string>

namespace bench {

/* Writes @frames moving SMPTE frames as "clip.mp4" in @dir; returns its path,
 * or an empty string (with the reason printed) when no encoder works. */
inline std::string make_h264_clip(const char *dir, int frames, int width, int height, int fps) {
  struct encoder {
    const char *factory, *settings;
  };
  const encoder encoders[] = {
      {"x264enc", "x264enc speed-preset=ultrafast key-int-max=30 bitrate=8000"},
      {"openh264enc", "openh264enc bitrate=8000000 gop-size=30"},
      {"avenc_h264", "avenc_h264"},
  };
  const encoder *found = nullptr;
  for (const auto &e : encoders) {
    if (GstElementFactory *factory = gst_element_factory_find(e.factory)) {
      gst_object_unref(factory);
      found = &e;
      break;
    }
  }
  if (!found) {
    g_printerr("no H.264 encoder (x264enc, openh264enc, avenc_h264)\n");
    return {};
  }

  g_autofree char *path = g_build_filename(dir, "clip.mp4", nullptr);
  g_autofree char *desc = g_strdup_printf(
      "videotestsrc num-buffers=%d pattern=smpte horizontal-speed=4 ! "
      "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! %s ! h264parse ! mp4mux ! "
      "filesink location=%s",
      frames, width, height, fps, found->settings, path);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GstElement) pipeline = gst_parse_launch(desc, &error);
  if (!pipeline) {
    g_printerr("clip: %s\n", error->message);
    return {};
  }
  printf("making a %d-frame %dx%d H.264 clip with %s\n", frames, width, height, found->factory);
  fflush(stdout);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
  g_autoptr(GstMessage) msg = gst_bus_timed_pop_filtered(
      bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (!ok) {
    g_printerr("clip: encoding failed\n");
    return {};
  }
  return path;
}

} // namespace bench
