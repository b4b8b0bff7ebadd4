/* The sink's paintable: display geometry, scheduling, rotation and letterbox
 * bars, drawn by a real GSK renderer. */
#include "gstvelmorapaintable.h"
#include "test-memory-importer.h"
#include "test-utils.h"

namespace {

// Number of invalidate-size and invalidate-contents emissions seen since the fixture was created.
struct Counters {
  gint size = 0;
  gint contents = 0;
};

void on_invalidate_size(GdkPaintable *, gpointer data) {
  static_cast<Counters *>(data)->size++;
}
void on_invalidate_contents(GdkPaintable *, gpointer data) {
  static_cast<Counters *>(data)->contents++;
}

/* A paintable with signal counters. */
struct Fixture {
  GstVelmoraPaintable *paintable = nullptr;
  Counters counters;

  Fixture() {
    paintable = gst_velmora_paintable_new();
    // The handlers get a pointer to this fixture's counters, which stay valid because the
    // destructor finalizes the paintable.
    g_signal_connect(paintable, "invalidate-size", G_CALLBACK(on_invalidate_size), &counters);
    g_signal_connect(paintable, "invalidate-contents", G_CALLBACK(on_invalidate_contents),
                     &counters);
  }
  ~Fixture() {
    // Pending main-context work runs first, so nothing queued still touches the paintable when its
    // finalize is checked.
    test::drain_main_context();
    g_assert_finalize_object(paintable);
  }

  /* Queues a draw and waits until the callback has run. */
  void draw() {
    // Completion is detected by the callback's invalidate-contents emission; iterate_until fails
    // the test if it never comes.
    const gint before = counters.contents;
    gst_velmora_paintable_queue_draw(paintable);
    g_assert_true(test::iterate_until([&] { return counters.contents > before; }));
  }

  gint width() { return gdk_paintable_get_intrinsic_width(GDK_PAINTABLE(paintable)); }
  gint height() { return gdk_paintable_get_intrinsic_height(GDK_PAINTABLE(paintable)); }
  gdouble ratio() { return gdk_paintable_get_intrinsic_aspect_ratio(GDK_PAINTABLE(paintable)); }
};

GstVideoInfo make_info(gint width, gint height, gint par_n, gint par_d) {
  GstVideoInfo info;
  // set_format leaves a square pixel aspect ratio, so the stream's ratio is written over it
  // afterwards.
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGBx, width, height);
  GST_VIDEO_INFO_PAR_N(&info) = par_n;
  GST_VIDEO_INFO_PAR_D(&info) = par_d;
  return info;
}

/* Display size ---------------------------------------------------------- */

struct SizeCase {
  const char *path;
  gint width, height, par_n, par_d;
  gint device_par_n, device_par_d;
  GstVideoOrientationMethod rotation;
  gint expected_width, expected_height;
};

// The expected sizes fit one rule. If the height divides by the reduced display ratio's
// denominator, keep the height (PAL: 720*16/(576*15) is 4/3, 576/3*4 gives 768). Otherwise, if the
// width divides by the numerator, keep the width (1/3 gives 10x30). Otherwise scale the width (5x7
// at 2/3: ratio 10/21, 7*10/21 rounds down to 3). A zero ratio on either side counts as square.
const SizeCase size_cases[] = {
    {"/paintable/display-size/720p-square", 1280, 720, 1, 1, 1, 1, GST_VIDEO_ORIENTATION_IDENTITY,
     1280, 720},
    {"/paintable/display-size/1080p-square", 1920, 1080, 1, 1, 1, 1,
     GST_VIDEO_ORIENTATION_IDENTITY, 1920, 1080},
    {"/paintable/display-size/pal-16-15", 720, 576, 16, 15, 1, 1, GST_VIDEO_ORIENTATION_IDENTITY,
     768, 576},
    {"/paintable/display-size/device-par", 720, 576, 16, 15, 2, 1, GST_VIDEO_ORIENTATION_IDENTITY,
     384, 576},
    {"/paintable/display-size/device-par-zero", 1280, 720, 1, 1, 0, 1,
     GST_VIDEO_ORIENTATION_IDENTITY, 1280, 720},
    {"/paintable/display-size/stream-par-zero", 1280, 720, 0, 1, 1, 1,
     GST_VIDEO_ORIENTATION_IDENTITY, 1280, 720},
    {"/paintable/display-size/keep-width", 10, 10, 1, 3, 1, 1, GST_VIDEO_ORIENTATION_IDENTITY, 10,
     30},
    {"/paintable/display-size/approximate", 5, 7, 2, 3, 1, 1, GST_VIDEO_ORIENTATION_IDENTITY, 3, 7},
    {"/paintable/display-size/rotated-90r", 320, 240, 1, 1, 1, 1, GST_VIDEO_ORIENTATION_90R, 240,
     320},
    {"/paintable/display-size/rotated-ul-lr", 320, 240, 1, 1, 1, 1, GST_VIDEO_ORIENTATION_UL_LR,
     240, 320},
    {"/paintable/display-size/rotated-180", 320, 240, 1, 1, 1, 1, GST_VIDEO_ORIENTATION_180, 320,
     240},
};

void test_display_size(gconstpointer data) {
  auto *c = static_cast<const SizeCase *>(data);
  Fixture f;

  /* Before any geometry the paintable is a 1x1 square. */
  g_assert_cmpint(f.width(), ==, 1);
  g_assert_cmpint(f.height(), ==, 1);
  g_assert_cmpfloat(f.ratio(), ==, 1.0);

  // Rotation and device ratio are set before the geometry; the new size is only read after the
  // draw callback has run.
  gst_velmora_paintable_set_rotation(f.paintable, c->rotation);
  gst_velmora_paintable_set_pixel_aspect_ratio(f.paintable, c->device_par_n, c->device_par_d);
  const GstVideoInfo info = make_info(c->width, c->height, c->par_n, c->par_d);
  g_assert_true(gst_velmora_paintable_set_video_info(f.paintable, &info));
  f.draw();

  g_assert_cmpint(f.width(), ==, c->expected_width);
  g_assert_cmpint(f.height(), ==, c->expected_height);
  // The ratio is checked against the expected integer size, so it follows the rounded width, not
  // the exact display ratio.
  g_assert_cmpfloat_with_epsilon(f.ratio(),
                                 static_cast<gdouble>(c->expected_width) / c->expected_height,
                                 1e-9);
}

/* A geometry without a display ratio is refused and the old one stays. */
void test_display_size_invalid() {
  Fixture f;
  const GstVideoInfo good = make_info(320, 240, 1, 1);
  g_assert_true(gst_velmora_paintable_set_video_info(f.paintable, &good));
  f.draw();

  GstVideoInfo bad = make_info(320, 240, 1, 1);
  // A zero height leaves no display ratio to compute.
  GST_VIDEO_INFO_HEIGHT(&bad) = 0;
  g_assert_false(gst_velmora_paintable_set_video_info(f.paintable, &bad));
  // Even after a draw, the earlier 320x240 size stays.
  f.draw();
  g_assert_cmpint(f.width(), ==, 320);
  g_assert_cmpint(f.height(), ==, 240);
}

/* The device pixel aspect ratio applies without a new frame. */
void test_device_par_change() {
  Fixture f;
  const GstVideoInfo info = make_info(1280, 720, 1, 1);
  g_assert_true(gst_velmora_paintable_set_video_info(f.paintable, &info));
  f.draw();
  const gint sizes = f.counters.size;

  // The new device ratio alone triggers invalidate-size without a new frame: 1280 scaled by 1/2
  // gives 640, and the height 720 is kept.
  gst_velmora_paintable_set_pixel_aspect_ratio(f.paintable, 2, 1);
  g_assert_true(test::iterate_until([&] { return f.counters.size > sizes; }));
  g_assert_cmpint(f.width(), ==, 640);
  g_assert_cmpint(f.height(), ==, 720);

  /* The same value again schedules nothing. */
  gst_velmora_paintable_set_pixel_aspect_ratio(f.paintable, 2, 1);
  test::drain_main_context();
  // Only one resize followed both calls.
  g_assert_cmpint(f.counters.size, ==, sizes + 1);
}

/* A rotation shows with the next frame, not before. */
void test_rotation_waits_for_frame() {
  Fixture f;
  const GstVideoInfo info = make_info(320, 240, 1, 1);
  g_assert_true(gst_velmora_paintable_set_video_info(f.paintable, &info));
  f.draw();

  gst_velmora_paintable_set_rotation(f.paintable, GST_VIDEO_ORIENTATION_90L);
  // The getter reports the new rotation at once, while the drawn size waits for the next draw.
  g_assert_cmpint(gst_velmora_paintable_get_rotation(f.paintable), ==, GST_VIDEO_ORIENTATION_90L);
  test::drain_main_context();
  g_assert_cmpint(f.width(), ==, 320);

  f.draw();
  g_assert_cmpint(f.width(), ==, 240);
  g_assert_cmpint(f.height(), ==, 320);
}

/* Scheduling: one callback for a burst of frames; the same geometry twice
 * does not resize again. */
void test_queue_draw_coalesces() {
  Fixture f;
  const GstVideoInfo info = make_info(320, 240, 1, 1);
  g_assert_true(gst_velmora_paintable_set_video_info(f.paintable, &info));

  for (int i = 0; i < 10; i++)
    gst_velmora_paintable_queue_draw(f.paintable);
  test::drain_main_context();
  // Ten queued draws before the main loop runs produce a single callback, and the first geometry
  // causes the single resize.
  g_assert_cmpint(f.counters.contents, ==, 1);
  g_assert_cmpint(f.counters.size, ==, 1);

  g_assert_true(gst_velmora_paintable_set_video_info(f.paintable, &info));
  gst_velmora_paintable_queue_draw(f.paintable);
  test::drain_main_context();
  g_assert_cmpint(f.counters.contents, ==, 2);
  // A second callback runs, but identical geometry emits no further invalidate-size.
  g_assert_cmpint(f.counters.size, ==, 1);
}

/* A paintable disposed with a callback pending neither leaks nor runs it. */
void test_dispose_with_pending_draw() {
  GstVelmoraPaintable *paintable = gst_velmora_paintable_new();
  gst_velmora_paintable_queue_draw(paintable);
  // This finalize check passes only if the pending callback holds no strong reference; draining
  // afterwards runs whatever remains.
  g_assert_finalize_object(paintable);
  test::drain_main_context();
}

/* Rotation as drawn ------------------------------------------------------ */

/* A 40x20 frame: top-left quarter red, top-right green, bottom half blue. */
GstBuffer *make_quadrant_frame() {
  return test::make_frame(40, 20, GST_VIDEO_FORMAT_RGBA, [](gint x, gint y) {
    if (y >= 10)
      return test::blue;
    return x < 20 ? test::red : test::green;
  });
}

struct RotationCase {
  const char *path;
  GstVideoOrientationMethod rotation;
  /* Colours at the centres of the drawn picture's quarters. */
  test::Rgba top_left, top_right, bottom_left, bottom_right;
};

// Short names keep the rotation table readable.
constexpr test::Rgba R = test::red, G = test::green, B = test::blue;

// Example for 90r: the 40x20 frame turned clockwise becomes 20x40. Its top-left shows the old
// bottom-left (blue), its top-right the old top-left (red), its bottom-left the old bottom-right
// (blue) and its bottom-right the old top-right (green).
const RotationCase rotation_cases[] = {
    {"/paintable/rotation/identity", GST_VIDEO_ORIENTATION_IDENTITY, R, G, B, B},
    {"/paintable/rotation/90r", GST_VIDEO_ORIENTATION_90R, B, R, B, G},
    {"/paintable/rotation/180", GST_VIDEO_ORIENTATION_180, B, B, G, R},
    {"/paintable/rotation/90l", GST_VIDEO_ORIENTATION_90L, G, B, R, B},
    {"/paintable/rotation/horiz", GST_VIDEO_ORIENTATION_HORIZ, G, R, B, B},
    {"/paintable/rotation/vert", GST_VIDEO_ORIENTATION_VERT, B, B, R, G},
    {"/paintable/rotation/ul-lr", GST_VIDEO_ORIENTATION_UL_LR, R, B, G, B},
    {"/paintable/rotation/ur-ll", GST_VIDEO_ORIENTATION_UR_LL, B, G, B, R},
};

void test_rotation_drawn(gconstpointer data) {
  auto *c = static_cast<const RotationCase *>(data);
  Fixture f;

  TestMemoryImporter *importer = test_memory_importer_new();
  GstCaps *caps = test::make_caps(GST_VIDEO_FORMAT_RGBA, 40, 20);
  GstVideoInfo info;
  g_assert_true(gst_video_info_from_caps(&info, caps));
  // The importer gets caps and a frame before it is attached, so the first draw has a picture.
  gst_velmora_importer_set_caps(GST_VELMORA_IMPORTER(importer), caps);
  GstBuffer *frame = make_quadrant_frame();
  gst_velmora_importer_set_buffer(GST_VELMORA_IMPORTER(importer), frame);

  gst_velmora_paintable_set_importer(f.paintable, GST_VELMORA_IMPORTER(importer));
  gst_velmora_paintable_set_rotation(f.paintable, c->rotation);
  g_assert_true(gst_velmora_paintable_set_video_info(f.paintable, &info));
  f.draw();

  // The snapshot is taken at the intrinsic size, so rotated cases render 20x40.
  const gint w = f.width(), h = f.height();
  GtkSnapshot *snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(GDK_PAINTABLE(f.paintable), snapshot, w, h);
  GdkTexture *texture = test::render_snapshot(snapshot, 0, 0, w, h);
  test::Pixels pixels(texture);

  // Sampling at the quarters' centres stays clear of the colour borders.
  TEST_ASSERT_COLOR(pixels, w / 4, h / 4, c->top_left);
  TEST_ASSERT_COLOR(pixels, 3 * w / 4, h / 4, c->top_right);
  TEST_ASSERT_COLOR(pixels, w / 4, 3 * h / 4, c->bottom_left);
  TEST_ASSERT_COLOR(pixels, 3 * w / 4, 3 * h / 4, c->bottom_right);

  g_object_unref(texture);
  // The paintable lets go of the importer before the importer's finalize check.
  gst_velmora_paintable_set_importer(f.paintable, nullptr);
  gst_buffer_unref(frame);
  gst_caps_unref(caps);
  g_assert_finalize_object(importer);
}

/* Without an importer the paintable draws its background. */
void test_no_importer_draws_black() {
  Fixture f;
  GtkSnapshot *snapshot = gtk_snapshot_new();
  // With no importer attached, a 16x16 snapshot shows the background colour at its centre.
  gdk_paintable_snapshot(GDK_PAINTABLE(f.paintable), snapshot, 16, 16);
  GdkTexture *texture = test::render_snapshot(snapshot, 0, 0, 16, 16);
  test::Pixels pixels(texture);
  TEST_ASSERT_COLOR(pixels, 8, 8, test::black);
  g_object_unref(texture);
}

/* Letterbox bars ---------------------------------------------------------- */

struct LetterboxCase {
  const char *path;
  gint window_width, window_height;
  GtkContentFit fit;
  /* Where the bars are expected: 'h' left and right, 'v' top and bottom, 0 none. */
  char bars;
};

// A 4:3 picture in 480x200 is limited by height, leaving side bars. In 200x400 it is limited by
// width, leaving top and bottom bars. Fill stretches the picture, so there are none.
const LetterboxCase letterbox_cases[] = {
    {"/paintable/letterbox/contain-wide", 480, 200, GTK_CONTENT_FIT_CONTAIN, 'h'},
    {"/paintable/letterbox/contain-tall", 200, 400, GTK_CONTENT_FIT_CONTAIN, 'v'},
    {"/paintable/letterbox/fill", 480, 200, GTK_CONTENT_FIT_FILL, 0},
};

void test_letterbox(gconstpointer data) {
  auto *c = static_cast<const LetterboxCase *>(data);
  Fixture f;

  TestMemoryImporter *importer = test_memory_importer_new();
  GstCaps *caps = test::make_caps(GST_VIDEO_FORMAT_RGBA, 320, 240);
  GstVideoInfo info;
  g_assert_true(gst_video_info_from_caps(&info, caps));
  gst_velmora_importer_set_caps(GST_VELMORA_IMPORTER(importer), caps);
  GstBuffer *frame = test::make_solid_frame(320, 240, GST_VIDEO_FORMAT_RGBA, test::red);
  gst_velmora_importer_set_buffer(GST_VELMORA_IMPORTER(importer), frame);
  gst_velmora_paintable_set_importer(f.paintable, GST_VELMORA_IMPORTER(importer));
  g_assert_true(gst_velmora_paintable_set_video_info(f.paintable, &info));
  f.draw();

  GtkWidget *picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(f.paintable));
  gtk_picture_set_content_fit(GTK_PICTURE(picture), c->fit);
  gst_velmora_paintable_set_widget(f.paintable, picture);
  GtkWidget *window = gtk_window_new();
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  // The window has no decorations, and its default size sets the room GTK gives the picture.
  gtk_window_set_default_size(GTK_WINDOW(window), c->window_width, c->window_height);
  gtk_window_set_child(GTK_WINDOW(window), picture);
  gtk_window_present(GTK_WINDOW(window));
  // The loop waits until the picture is mapped and has a real width, not the 1 pixel it has before
  // layout.
  g_assert_true(test::iterate_until([&] {
    return gtk_widget_get_mapped(picture) && gtk_widget_get_width(picture) > 1;
  }));

  /* Render the picture widget as GTK lays it out. */
  const gint ww = gtk_widget_get_width(picture), wh = gtk_widget_get_height(picture);
  // The widget paintable draws the picture as GTK laid it out, bars included.
  GdkPaintable *widget_paintable = gtk_widget_paintable_new(picture);
  GtkSnapshot *snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(widget_paintable, snapshot, ww, wh);
  GdkTexture *texture = test::render_snapshot(snapshot, 0, 0, ww, wh);
  test::Pixels pixels(texture);

  TEST_ASSERT_COLOR(pixels, ww / 2, wh / 2, test::red);
  switch (c->bars) {
  case 'h':
    // Samples one pixel in from the edges stay inside the rendered image.
    TEST_ASSERT_COLOR(pixels, 1, wh / 2, test::black);
    TEST_ASSERT_COLOR(pixels, ww - 2, wh / 2, test::black);
    // No bars at top or bottom: the picture reaches the top edge.
    TEST_ASSERT_COLOR(pixels, ww / 2, 1, test::red);
    break;
  case 'v':
    TEST_ASSERT_COLOR(pixels, ww / 2, 1, test::black);
    TEST_ASSERT_COLOR(pixels, ww / 2, wh - 2, test::black);
    TEST_ASSERT_COLOR(pixels, 1, wh / 2, test::red);
    break;
  default:
    TEST_ASSERT_COLOR(pixels, 1, 1, test::red);
    TEST_ASSERT_COLOR(pixels, ww - 2, wh - 2, test::red);
    break;
  }

  g_object_unref(texture);
  g_object_unref(widget_paintable);
  gtk_window_destroy(GTK_WINDOW(window));
  // The window is destroyed and pending work drained before the importer is detached and checked
  // for finalization.
  test::drain_main_context();
  gst_velmora_paintable_set_importer(f.paintable, nullptr);
  gst_buffer_unref(frame);
  gst_caps_unref(caps);
  g_assert_finalize_object(importer);
}

} // namespace

int main(int argc, char **argv) {
  // GTK's test setup runs before GStreamer initialization.
  gtk_test_init(&argc, &argv, nullptr);
  gst_init(&argc, &argv);

  for (const auto &c : size_cases)
    g_test_add_data_func(c.path, &c, test_display_size);
  g_test_add_func("/paintable/display-size/invalid", test_display_size_invalid);
  g_test_add_func("/paintable/device-par/change", test_device_par_change);
  g_test_add_func("/paintable/rotation/waits-for-frame", test_rotation_waits_for_frame);
  g_test_add_func("/paintable/queue-draw/coalesces", test_queue_draw_coalesces);
  g_test_add_func("/paintable/queue-draw/dispose-pending", test_dispose_with_pending_draw);
  for (const auto &c : rotation_cases)
    g_test_add_data_func(c.path, &c, test_rotation_drawn);
  g_test_add_func("/paintable/no-importer", test_no_importer_draws_black);
  for (const auto &c : letterbox_cases)
    g_test_add_data_func(c.path, &c, test_letterbox);

  return g_test_run();
}
