/* Helpers shared by the sink plug-in's tests. */
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtk/gtk.h>

#include <cstring>

#include "../../common/test-pixels.h"

namespace test {

/* A frame of @format (a packed 4-byte RGB format) whose pixels are set by
 * @paint(x, y) returning {r, g, b, a}. */
template <typename Paint>
inline GstBuffer *make_frame(gint width, gint height, GstVideoFormat format, Paint paint) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, width, height);
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, format, width, height);

  GstVideoFrame frame;
  g_assert_true(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
  const GstVideoFormatInfo *finfo = info.finfo;
  for (gint y = 0; y < height; y++) {
    guint8 *row = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                  y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (gint x = 0; x < width; x++) {
      const Rgba c = paint(x, y);
      guint8 *px = row + x * 4;
      /* Component offsets of R, G, B (and A) inside the pixel. */
      px[GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 0)] = c.r;
      px[GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 1)] = c.g;
      px[GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 2)] = c.b;
      if (GST_VIDEO_FORMAT_INFO_HAS_ALPHA(finfo))
        px[GST_VIDEO_FORMAT_INFO_POFFSET(finfo, 3)] = c.a;
    }
  }
  gst_video_frame_unmap(&frame);
  return buffer;
}

inline GstBuffer *make_solid_frame(gint width, gint height, GstVideoFormat format, Rgba color) {
  return make_frame(width, height, format, [color](gint, gint) { return color; });
}

inline GstCaps *make_caps(GstVideoFormat format, gint width, gint height, gint par_n = 1,
                          gint par_d = 1) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, width, height);
  GST_VIDEO_INFO_PAR_N(&info) = par_n;
  GST_VIDEO_INFO_PAR_D(&info) = par_d;
  GST_VIDEO_INFO_FPS_N(&info) = 25;
  GST_VIDEO_INFO_FPS_D(&info) = 1;
  return gst_video_info_to_caps(&info);
}

/* Renders a node with GTK's Cairo renderer into a texture of the viewport. */
inline GdkTexture *render_node(GskRenderNode *node, const graphene_rect_t *viewport) {
  GskRenderer *renderer = gsk_cairo_renderer_new();
  GError *error = nullptr;
  g_assert_true(gsk_renderer_realize_for_display(renderer, gdk_display_get_default(), &error));
  g_assert_no_error(error);
  GdkTexture *texture = gsk_renderer_render_texture(renderer, node, viewport);
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  return texture;
}

/* Renders a snapshot's content over a transparent viewport. */
inline GdkTexture *render_snapshot(GtkSnapshot *snapshot, float x, float y, float width,
                                   float height) {
  GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(x, y, width, height);
  const GdkRGBA clear = {0, 0, 0, 0};
  GskRenderNode *background = gsk_color_node_new(&clear, &viewport);
  GskRenderNode *children[] = {background, node};
  GskRenderNode *container = gsk_container_node_new(children, node ? 2 : 1);
  GdkTexture *texture = render_node(container, &viewport);
  gsk_render_node_unref(container);
  gsk_render_node_unref(background);
  if (node)
    gsk_render_node_unref(node);
  return texture;
}

/* Every texture node of a tree, in drawing order. */
inline void collect_textures(GskRenderNode *node, GPtrArray *textures) {
  if (!node)
    return;
  switch (gsk_render_node_get_node_type(node)) {
  case GSK_TEXTURE_NODE:
    g_ptr_array_add(textures, gsk_texture_node_get_texture(node));
    break;
  case GSK_CONTAINER_NODE:
    for (guint i = 0; i < gsk_container_node_get_n_children(node); i++)
      collect_textures(gsk_container_node_get_child(node, i), textures);
    break;
  case GSK_TRANSFORM_NODE:
    collect_textures(gsk_transform_node_get_child(node), textures);
    break;
  case GSK_CLIP_NODE:
    collect_textures(gsk_clip_node_get_child(node), textures);
    break;
  default:
    break;
  }
}

/* Runs the default main context until @done returns true; fails after
 * @timeout_s seconds so that a hang shows as a failure. */
template <typename Done> inline bool iterate_until(Done done, guint timeout_s = 30) {
  const gint64 deadline = g_get_monotonic_time() + timeout_s * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done())
      g_usleep(1000);
  }
  return true;
}

/* Dispatches what is ready on the default main context. Bounded: on a busy
 * machine a window's frame clock can be due again at every iteration. */
inline void drain_main_context(guint timeout_s = 10) {
  const gint64 deadline = g_get_monotonic_time() + timeout_s * G_USEC_PER_SEC;
  while (g_main_context_iteration(nullptr, FALSE) && g_get_monotonic_time() < deadline) {
  }
}

} // namespace test
