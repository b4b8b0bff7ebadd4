/* The importer base: pending and current frames, texture reuse, background
 * and the overlay cache, with overlays made by GStreamer's "textoverlay". */
#include <gst/check/gstharness.h>

#include <initializer_list>

#include "test-memory-importer.h"
#include "test-utils.h"

namespace {

// Both match the 160x120 RGBA caps the TextOverlay harness negotiates, so its output frames fit a
// default fixture without new caps.
constexpr gint kWidth = 160, kHeight = 120;

/* An importer set up for RGBA frames, with helpers to draw it. */
struct Fixture {
  // The importer is created per fixture, so each test starts with its own caches and its own
  // generate_count.
  TestMemoryImporter *importer = test_memory_importer_new();
  // base is the same object seen through the base class; it must stay declared after importer,
  // because members are initialised in declaration order and base reads importer.
  GstVelmoraImporter *base = GST_VELMORA_IMPORTER(importer);

  explicit Fixture(GstVideoFormat format = GST_VIDEO_FORMAT_RGBA, gint width = kWidth,
                   gint height = kHeight) {
    set_caps(format, width, height);
  }
  // Fails the test if anything besides the fixture still holds the importer when the fixture
  // leaves scope.
  ~Fixture() { g_assert_finalize_object(importer); }

  void set_caps(GstVideoFormat format, gint width, gint height) {
    // As test_caps_apply_with_next_frame shows, caps set here take effect only with the next
    // buffer, not the one already current.
    GstCaps *caps = test::make_caps(format, width, height);
    gst_velmora_importer_set_caps(base, caps);
    gst_caps_unref(caps);
  }

  /* Draws at @width x @height and returns the node (owned by the caller). */
  GskRenderNode *snapshot(float width = kWidth, float height = kHeight) {
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gst_velmora_importer_snapshot(base, snapshot, width, height);
    // The node can be null when nothing was appended, which is why snapshot_textures checks it
    // before unreffing.
    return gtk_snapshot_free_to_node(snapshot);
  }

  /* The textures drawn, frame first, then the overlays in drawing order. */
  GPtrArray *snapshot_textures(float width = kWidth, float height = kHeight) {
    GskRenderNode *node = snapshot(width, height);
    GPtrArray *textures = g_ptr_array_new_with_free_func(g_object_unref);
    GPtrArray *borrowed = g_ptr_array_new();
    test::collect_textures(node, borrowed);
    // collect_textures yields pointers owned by the node; each gets its own reference so it
    // outlives the node, and so a freed texture's address cannot be reused by a later one and make
    // an identity comparison pass by accident.
    for (guint i = 0; i < borrowed->len; i++)
      g_ptr_array_add(textures, g_object_ref(g_ptr_array_index(borrowed, i)));
    g_ptr_array_unref(borrowed);
    if (node)
      gsk_render_node_unref(node);
    return textures;
  }
};

GdkTexture *texture_at(GPtrArray *textures, guint i) {
  // A missing texture fails here rather than reading past the array.
  g_assert_cmpuint(i, <, textures->len);
  return GDK_TEXTURE(g_ptr_array_index(textures, i));
}

test::Rgba render_center(GskRenderNode *node, float width, float height) {
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, width, height);
  const GdkRGBA clear = {0, 0, 0, 0};
  // A transparent colour node fills the viewport, so even a null node renders to a full-size
  // texture and the read pixel comes only from what the importer drew.
  GskRenderNode *background = gsk_color_node_new(&clear, &viewport);
  GskRenderNode *children[] = {background, node};
  // With a null node only the background child is passed, since a container must not hold null
  // children.
  GskRenderNode *container = gsk_container_node_new(children, node ? 2 : 1);
  GdkTexture *texture = test::render_node(container, &viewport);
  test::Pixels pixels(texture);
  // The centre pixel, e.g. (80, 60) for 160x120 or (4, 4) for 8x8.
  const test::Rgba color = pixels.at(static_cast<gint>(width / 2), static_cast<gint>(height / 2));
  g_object_unref(texture);
  gsk_render_node_unref(container);
  gsk_render_node_unref(background);
  return color;
}

/* Frames and texture reuse ------------------------------------------------ */

void test_no_buffer_draws_background() {
  Fixture f;
  GskRenderNode *node = f.snapshot();
  GPtrArray *textures = g_ptr_array_new();
  test::collect_textures(node, textures);
  // No frame means no texture node at all; the picture is only the importer's own background.
  g_assert_cmpuint(textures->len, ==, 0);
  g_assert_true(test::near(render_center(node, kWidth, kHeight), test::black));
  g_ptr_array_unref(textures);
  gsk_render_node_unref(node);
  // With no frame set, snapshotting must not ask the importer for a texture.
  g_assert_cmpint(f.importer->generate_count, ==, 0);
}

void test_texture_reused_until_new_frame() {
  Fixture f;
  GstBuffer *a = test::make_solid_frame(kWidth, kHeight, GST_VIDEO_FORMAT_RGBA, test::red);
  GstBuffer *b = test::make_solid_frame(kWidth, kHeight, GST_VIDEO_FORMAT_RGBA, test::green);

  gst_velmora_importer_set_buffer(f.base, a);
  GPtrArray *first = f.snapshot_textures();
  GPtrArray *second = f.snapshot_textures();
  // Two snapshots of one frame cost one import: the second reuses the texture, so both arrays hold
  // the very same object.
  g_assert_cmpint(f.importer->generate_count, ==, 1);
  g_assert_true(texture_at(first, 0) == texture_at(second, 0));

  gst_velmora_importer_set_buffer(f.base, b);
  GPtrArray *third = f.snapshot_textures();
  // A new buffer forces a second import and a different texture object.
  g_assert_cmpint(f.importer->generate_count, ==, 2);
  g_assert_true(texture_at(third, 0) != texture_at(first, 0));

  g_ptr_array_unref(first);
  g_ptr_array_unref(second);
  g_ptr_array_unref(third);
  gst_buffer_unref(a);
  gst_buffer_unref(b);
}

/* Frames replaced before a draw are never imported; the newest is drawn. */
void test_replaced_frame_not_imported() {
  Fixture f;
  GstBuffer *a = test::make_solid_frame(kWidth, kHeight, GST_VIDEO_FORMAT_RGBA, test::red);
  GstBuffer *b = test::make_solid_frame(kWidth, kHeight, GST_VIDEO_FORMAT_RGBA, test::green);
  gst_velmora_importer_set_buffer(f.base, a);
  gst_velmora_importer_set_buffer(f.base, b);

  GskRenderNode *node = f.snapshot();
  // Only one import happened, so the red frame was dropped unimported when the green one replaced
  // it.
  g_assert_cmpint(f.importer->generate_count, ==, 1);
  g_assert_true(test::near(render_center(node, kWidth, kHeight), test::green));
  gsk_render_node_unref(node);

  /* A null frame blanks the picture. */
  gst_velmora_importer_set_buffer(f.base, nullptr);
  node = f.snapshot();
  g_assert_true(test::near(render_center(node, kWidth, kHeight), test::black));
  gsk_render_node_unref(node);

  gst_buffer_unref(a);
  gst_buffer_unref(b);
}

/* Caps set between two frames apply to the second one only. */
void test_caps_apply_with_next_frame() {
  // The 8x8 and 16x4 frames are both 64 RGBA pixels, 256 bytes, so buffer size cannot tell them
  // apart; only keeping caps paired with their frame does.
  Fixture f(GST_VIDEO_FORMAT_RGBA, 8, 8);
  GstBuffer *small = test::make_solid_frame(8, 8, GST_VIDEO_FORMAT_RGBA, test::red);
  GstBuffer *large = test::make_solid_frame(16, 4, GST_VIDEO_FORMAT_RGBA, test::green);

  gst_velmora_importer_set_buffer(f.base, small);
  GPtrArray *textures = f.snapshot_textures();
  g_assert_cmpint(gdk_texture_get_width(texture_at(textures, 0)), ==, 8);
  g_ptr_array_unref(textures);

  f.set_caps(GST_VIDEO_FORMAT_RGBA, 16, 4);
  textures = f.snapshot_textures();
  // The caps changed while the 8x8 frame is current, yet it still draws as 8 by 8: its bytes are
  // not reread as 16x4.
  g_assert_cmpint(gdk_texture_get_width(texture_at(textures, 0)), ==, 8);
  g_assert_cmpint(gdk_texture_get_height(texture_at(textures, 0)), ==, 8);
  g_ptr_array_unref(textures);

  gst_velmora_importer_set_buffer(f.base, large);
  textures = f.snapshot_textures();
  // The 16x4 frame brings the pending caps into use.
  g_assert_cmpint(gdk_texture_get_width(texture_at(textures, 0)), ==, 16);
  g_assert_cmpint(gdk_texture_get_height(texture_at(textures, 0)), ==, 4);
  g_ptr_array_unref(textures);

  gst_buffer_unref(small);
  gst_buffer_unref(large);
}

/* Background under the frame: painted for formats with alpha only. */
struct BackgroundCase {
  const char *path;
  GstVideoFormat format;
  // The pixel value every frame pixel is filled with; for x formats its fourth byte is zeroed
  // again after the fill.
  test::Rgba fill;
  // The colour expected at the centre of the rendered snapshot.
  test::Rgba expected;
  // Whether the snapshot tree must hold a colour node, as has_color_node finds it.
  gboolean background_drawn;
};

const BackgroundCase background_cases[] = {
    {"/importer/background/rgba-transparent", GST_VIDEO_FORMAT_RGBA, test::transparent,
     test::black, TRUE},
    {"/importer/background/bgra-opaque", GST_VIDEO_FORMAT_BGRA, test::blue, test::blue, TRUE},
    /* The padding byte is 0 here: it must not read as transparency. */
    {"/importer/background/rgbx", GST_VIDEO_FORMAT_RGBx, {255, 0, 0, 0}, test::red, FALSE},
    {"/importer/background/bgrx", GST_VIDEO_FORMAT_BGRx, {0, 255, 0, 0}, test::green, FALSE},
};

// Descends only through container nodes; a colour node wrapped in another node type, such as a
// clip or transform, is not found.
bool has_color_node(GskRenderNode *node) {
  switch (gsk_render_node_get_node_type(node)) {
  case GSK_COLOR_NODE:
    return true;
  case GSK_CONTAINER_NODE:
    for (guint i = 0; i < gsk_container_node_get_n_children(node); i++)
      if (has_color_node(gsk_container_node_get_child(node, i)))
        return true;
    return false;
  default:
    return false;
  }
}

void test_background(gconstpointer data) {
  auto *c = static_cast<const BackgroundCase *>(data);
  Fixture f(c->format, 8, 8);
  // Every pixel gets the same fill, so the centre pixel stands for the whole frame.
  GstBuffer *frame = test::make_frame(8, 8, c->format, [c](gint, gint) { return c->fill; });
  if (!GST_VIDEO_FORMAT_INFO_HAS_ALPHA(gst_video_format_get_info(c->format))) {
    /* make_frame leaves the padding byte alone; zero it on purpose. */
    GstMapInfo map;
    g_assert_true(gst_buffer_map(frame, &map, GST_MAP_WRITE));
    // For 8x8 x formats the padding is the fourth byte of each 4-byte pixel: i = 3, 7, ..., 255,
    // 64 writes.
    for (gsize i = 3; i < map.size; i += 4)
      map.data[i] = 0;
    gst_buffer_unmap(frame, &map);
  }
  gst_velmora_importer_set_buffer(f.base, frame);

  GskRenderNode *node = f.snapshot(8, 8);
  // Alpha formats must get a colour node under the frame; x formats must not, so a zero padding
  // byte cannot bring one in.
  g_assert_cmpint(has_color_node(node), ==, c->background_drawn);
  const test::Rgba got = render_center(node, 8, 8);
  if (!test::near(got, c->expected))
    g_error("got %u,%u,%u,%u", got.r, got.g, got.b, got.a);
  gsk_render_node_unref(node);
  gst_buffer_unref(frame);
}

/* An importer that cannot make a texture shows the background. */
void test_failed_import_draws_background() {
  // The bare base type, with no subclass to make textures; it is a GstObject, so the floating
  // reference is sunk before use.
  auto *importer = GST_VELMORA_IMPORTER(
      gst_object_ref_sink(g_object_new(GST_TYPE_VELMORA_IMPORTER, nullptr)));
  GstCaps *caps = test::make_caps(GST_VIDEO_FORMAT_RGBx, 8, 8);
  gst_velmora_importer_set_caps(importer, caps);
  GstBuffer *frame = test::make_solid_frame(8, 8, GST_VIDEO_FORMAT_RGBx, test::red);
  gst_velmora_importer_set_buffer(importer, frame);

  GtkSnapshot *snapshot = gtk_snapshot_new();
  gst_velmora_importer_snapshot(importer, snapshot, 8, 8);
  GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
  // The frame was set, but with no texture only the background, black, is drawn.
  g_assert_true(test::near(render_center(node, 8, 8), test::black));

  /* The base proposes no pool. */
  GstStructure *config = nullptr;
  g_assert_null(gst_velmora_importer_create_pool(importer, &config));
  // No configuration is handed back either.
  g_assert_null(config);

  gsk_render_node_unref(node);
  gst_buffer_unref(frame);
  gst_caps_unref(caps);
  g_assert_finalize_object(importer);
}

/* The base offers overlay compositions and video meta, in that order. */
void test_allocation_metas() {
  Fixture f;
  GstCaps *caps = test::make_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  // A query that asks for a pool, as upstream would send it during allocation.
  GstQuery *query = gst_query_new_allocation(caps, TRUE);
  gst_velmora_importer_add_allocation_metas(f.base, query);

  // Exactly two metas, so neither is offered twice nor is another one added.
  g_assert_cmpuint(gst_query_get_n_allocation_metas(query), ==, 2);
  g_assert_true(gst_query_parse_nth_allocation_meta(query, 0, nullptr) ==
                GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE);
  g_assert_true(gst_query_parse_nth_allocation_meta(query, 1, nullptr) == GST_VIDEO_META_API_TYPE);
  gst_query_unref(query);
  gst_caps_unref(caps);
}

/* Overlays ---------------------------------------------------------------- */

/* Frames with a text composition attached by "textoverlay". */
class TextOverlay {
public:
  TextOverlay() {
    // The harness pushes raw frames into textoverlay's video_sink pad and pulls its src output.
    h_ = gst_harness_new_with_padnames("textoverlay", "video_sink", "src");
    // Proposing the composition meta lets textoverlay attach its text as an overlay composition
    // instead of blending it into the pixels.
    gst_harness_add_propose_allocation_meta(h_, GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE,
                                            nullptr);
    // The src caps carry the meta feature, matching that proposal.
    gst_harness_set_caps_str(
        h_, "video/x-raw, format=RGBA, width=160, height=120, framerate=25/1",
        "video/x-raw(memory:SystemMemory, meta:GstVideoOverlayComposition), format=RGBA, "
        "width=160, height=120, "
        "framerate=25/1");
  }
  ~TextOverlay() { gst_harness_teardown(h_); }

  /* A frame carrying @text; its composition holds one rectangle. */
  GstBuffer *frame(const char *text) {
    /* Setting the text, even to the same value, makes a new composition. */
    gchar *current = nullptr;
    g_object_get(h_->element, "text", &current, nullptr);
    if (g_strcmp0(current, text) != 0)
      g_object_set(h_->element, "text", text, nullptr);
    g_free(current);
    GstBuffer *input = test::make_solid_frame(kWidth, kHeight, GST_VIDEO_FORMAT_RGBA, test::blue);
    // Each frame is one 1/25 s (40 ms) step after the last, matching framerate 25/1, so timestamps
    // keep increasing across calls.
    GST_BUFFER_PTS(input) = pts_;
    GST_BUFFER_DURATION(input) = GST_SECOND / 25;
    pts_ += GST_SECOND / 25;
    // One frame pushed, one pulled: the harness runs textoverlay in step with the test.
    g_assert_cmpint(gst_harness_push(h_, input), ==, GST_FLOW_OK);
    GstBuffer *output = gst_harness_pull(h_);
    g_assert_nonnull(output);
    // The meta proves textoverlay took the composition route rather than drawing into the frame.
    g_assert_nonnull(gst_buffer_get_video_overlay_composition_meta(output));
    return output;
  }

  /* The rectangle of a frame's composition (borrowed from @frame). */
  static GstVideoOverlayRectangle *rectangle(GstBuffer *frame) {
    auto *meta = gst_buffer_get_video_overlay_composition_meta(frame);
    // The pointer returned is borrowed from the frame's meta and is valid only while the frame
    // lives.
    g_assert_cmpuint(gst_video_overlay_composition_n_rectangles(meta->overlay), ==, 1);
    return gst_video_overlay_composition_get_rectangle(meta->overlay, 0);
  }

private:
  // Owned by this object and torn down in the destructor.
  GstHarness *h_;
  // Running timestamp advanced by frame().
  GstClockTime pts_ = 0;
};

/* A plain frame carrying a composition of @rectangles, in order. */
GstBuffer *frame_with(std::initializer_list<GstVideoOverlayRectangle *> rectangles) {
  GstBuffer *frame = test::make_solid_frame(kWidth, kHeight, GST_VIDEO_FORMAT_RGBA, test::blue);
  // An empty list gives a frame with no composition meta, which the cache test uses to clear all
  // overlays.
  if (rectangles.size() == 0)
    return frame;
  GstVideoOverlayComposition *comp = nullptr;
  // The first rectangle creates the composition, the rest are appended, so drawing order follows
  // the list.
  for (GstVideoOverlayRectangle *rectangle : rectangles) {
    if (!comp)
      comp = gst_video_overlay_composition_new(rectangle);
    else
      gst_video_overlay_composition_add_rectangle(comp, rectangle);
  }
  gst_buffer_add_video_overlay_composition_meta(frame, comp);
  // Drops only this function's reference; the buffer's meta keeps the composition.
  gst_video_overlay_composition_unref(comp);
  return frame;
}

guint rectangle_width(GstVideoOverlayRectangle *rectangle) {
  gint x, y;
  guint width, height;
  g_assert_true(gst_video_overlay_rectangle_get_render_rectangle(rectangle, &x, &y, &width, &height));
  // Only the width is used, to tell textures of texts of different lengths apart.
  return width;
}

/* The same rectangle on consecutive frames is turned into a texture once,
 * even when each frame carries a composition of its own; a new rectangle
 * with the same text is not mistaken for it. */
void test_overlay_reused_across_frames() {
  Fixture f;
  TextOverlay overlay;
  GstBuffer *text = overlay.frame("Hello");
  GstVideoOverlayRectangle *rectangle = TextOverlay::rectangle(text);
  // Two compositions of their own sharing one rectangle object.
  GstBuffer *first = frame_with({rectangle});
  GstBuffer *second = frame_with({rectangle});

  gst_velmora_importer_set_buffer(f.base, first);
  GPtrArray *a = f.snapshot_textures();
  gst_velmora_importer_set_buffer(f.base, second);
  GPtrArray *b = f.snapshot_textures();
  /* textoverlay renders every frame anew: a new rectangle, a new texture. */
  GstBuffer *rerendered = overlay.frame("Hello");
  g_assert_true(TextOverlay::rectangle(rerendered) != rectangle);
  gst_velmora_importer_set_buffer(f.base, rerendered);
  GPtrArray *c = f.snapshot_textures();

  // Each snapshot holds the frame texture and one overlay texture.
  g_assert_cmpuint(a->len, ==, 2);
  g_assert_cmpuint(b->len, ==, 2);
  g_assert_cmpuint(c->len, ==, 2);
  // Index 0 is the frame, new for each buffer; index 1 is the overlay, shared because the
  // rectangle object is the same.
  g_assert_true(texture_at(a, 0) != texture_at(b, 0));
  g_assert_true(texture_at(a, 1) == texture_at(b, 1));
  // The same text in a new rectangle gets a new texture: reuse follows the rectangle object, not
  // its content.
  g_assert_true(texture_at(c, 1) != texture_at(b, 1));

  for (GPtrArray *array : {a, b, c})
    g_ptr_array_unref(array);
  for (GstBuffer *buffer : {text, first, second, rerendered})
    gst_buffer_unref(buffer);
}

/* A changed list keeps the reused rectangles, adds new ones and drops the
 * vanished ones, in composition order; a frame without meta clears all. */
void test_overlay_cache_follows_composition() {
  Fixture f;
  TextOverlay overlay;
  // Texts of increasing length give distinct rectangle widths, so textures can be matched to
  // rectangles by width.
  GstBuffer *ta = overlay.frame("A");
  GstBuffer *tb = overlay.frame("Longer B text");
  GstBuffer *tc = overlay.frame("Even longer C text here");
  GstVideoOverlayRectangle *ra = TextOverlay::rectangle(ta);
  GstVideoOverlayRectangle *rb = TextOverlay::rectangle(tb);
  GstVideoOverlayRectangle *rc = TextOverlay::rectangle(tc);
  g_assert_true(ra != rb && rb != rc);

  GstBuffer *ab = frame_with({ra, rb});
  GstBuffer *cb = frame_with({rc, rb});
  GstBuffer *none = frame_with({});

  gst_velmora_importer_set_buffer(f.base, ab);
  GPtrArray *first = f.snapshot_textures();
  // Frame, then A, then B, in composition order.
  g_assert_cmpuint(first->len, ==, 3);
  g_assert_cmpuint(gdk_texture_get_width(texture_at(first, 1)), ==, rectangle_width(ra));
  g_assert_cmpuint(gdk_texture_get_width(texture_at(first, 2)), ==, rectangle_width(rb));

  gst_velmora_importer_set_buffer(f.base, cb);
  GPtrArray *second = f.snapshot_textures();
  g_assert_cmpuint(second->len, ==, 3);
  /* C is new and comes first, B is the cached texture. */
  g_assert_cmpuint(gdk_texture_get_width(texture_at(second, 1)), ==, rectangle_width(rc));
  g_assert_true(texture_at(second, 1) != texture_at(first, 1));
  // B stays at its new position but is the same cached texture; A is gone.
  g_assert_true(texture_at(second, 2) == texture_at(first, 2));

  gst_velmora_importer_set_buffer(f.base, none);
  GPtrArray *third = f.snapshot_textures();
  // Only the frame texture remains.
  g_assert_cmpuint(third->len, ==, 1);

  /* Back to B alone: the cache was emptied, so it is made anew. */
  GstBuffer *b_only = frame_with({rb});
  gst_velmora_importer_set_buffer(f.base, b_only);
  GPtrArray *fourth = f.snapshot_textures();
  g_assert_cmpuint(fourth->len, ==, 2);
  // first still holds the old B texture, so a new texture cannot share its address and the
  // inequality shows a fresh import.
  g_assert_true(texture_at(fourth, 1) != texture_at(first, 2));

  for (GPtrArray *array : {first, second, third, fourth})
    g_ptr_array_unref(array);
  for (GstBuffer *buffer : {ta, tb, tc, ab, cb, none, b_only})
    gst_buffer_unref(buffer);
}

/* Overlays are placed in video pixels scaled to the drawn size. */
void test_overlay_scaled_to_drawn_size() {
  Fixture f;
  TextOverlay overlay;
  GstBuffer *frame = overlay.frame("Scaled");
  GstVideoOverlayRectangle *rectangle = TextOverlay::rectangle(frame);
  gint x, y;
  guint width, height;
  g_assert_true(gst_video_overlay_rectangle_get_render_rectangle(rectangle, &x, &y, &width, &height));

  gst_velmora_importer_set_buffer(f.base, frame);
  // Drawn at twice the video size, 320x240.
  GskRenderNode *node = f.snapshot(kWidth * 2, kHeight * 2);
  g_assert_cmpint(gsk_render_node_get_node_type(node), ==, GSK_CONTAINER_NODE);
  const guint n = gsk_container_node_get_n_children(node);
  // Overlays are drawn after the frame, so the last child is the single overlay.
  GskRenderNode *overlay_node = gsk_container_node_get_child(node, n - 1);
  g_assert_cmpint(gsk_render_node_get_node_type(overlay_node), ==, GSK_TEXTURE_NODE);

  graphene_rect_t bounds;
  gsk_render_node_get_bounds(overlay_node, &bounds);
  // A rectangle placed at (x, y), w by h in 160x120 video pixels must land at (2x, 2y), 2w by 2h.
  g_assert_cmpfloat_with_epsilon(bounds.origin.x, x * 2.0f, 0.01);
  g_assert_cmpfloat_with_epsilon(bounds.origin.y, y * 2.0f, 0.01);
  g_assert_cmpfloat_with_epsilon(bounds.size.width, width * 2.0f, 0.01);
  g_assert_cmpfloat_with_epsilon(bounds.size.height, height * 2.0f, 0.01);

  gsk_render_node_unref(node);
  gst_buffer_unref(frame);
}

} // namespace

int main(int argc, char **argv) {
  // GTK is set up for snapshots and rendering, GStreamer for buffers, caps and the harness.
  gtk_test_init(&argc, &argv, nullptr);
  gst_init(&argc, &argv);

  g_test_add_func("/importer/snapshot/no-buffer", test_no_buffer_draws_background);
  g_test_add_func("/importer/snapshot/texture-reuse", test_texture_reused_until_new_frame);
  g_test_add_func("/importer/snapshot/replaced-frame", test_replaced_frame_not_imported);
  g_test_add_func("/importer/snapshot/caps-with-next-frame", test_caps_apply_with_next_frame);
  g_test_add_func("/importer/snapshot/failed-import", test_failed_import_draws_background);
  for (const auto &c : background_cases)
    g_test_add_data_func(c.path, &c, test_background);
  g_test_add_func("/importer/allocation-metas", test_allocation_metas);
  g_test_add_func("/importer/overlays/reuse", test_overlay_reused_across_frames);
  g_test_add_func("/importer/overlays/follow-composition", test_overlay_cache_follows_composition);
  g_test_add_func("/importer/overlays/scaled", test_overlay_scaled_to_drawn_size);

  return g_test_run();
}
