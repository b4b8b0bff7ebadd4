/* The element "velmorasink" with the test importer modules: caps, importer
 * choice, timing, allocation, tags, state changes, navigation, its own window,
 * bad input and clean-up, on GstHarness and real pipelines. */
#include <gio/gio.h>
#include <gst/check/gstharness.h>

#include <initializer_list>

#include "gstvelmoraimporterloader.h"
#include "gstvelmorapaintable.h"
#include "test-utils.h"

namespace {

// Default frame size for most tests. An RGBA frame of this size holds 320 * 240 * 4 = 307200
// bytes, and the allocation test expects a pool buffer of exactly that size.
constexpr gint kWidth = 320, kHeight = 240;

// Opens a test importer module from the directory named by VELMORA_TEST_IMPORTERS_DIR and returns
// the address of an integer it exports. Writing through that pointer changes the behaviour of the
// copy the sink's loader uses, because the same file is opened in the same process. A missing
// module or symbol fails the test at once rather than returning null.
gint *test_module_variable(const char *module_name, const char *symbol) {
  g_autofree gchar *path =
      g_build_filename(g_getenv("VELMORA_TEST_IMPORTERS_DIR"), module_name, nullptr);
  GModule *module =
      g_module_open(path, static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  g_assert_nonnull(module);
  gpointer address = nullptr;
  g_assert_true(g_module_symbol(module, symbol, &address));
  /* Stays open: the loader keeps it loaded anyway. */
  return static_cast<gint *>(address);
}

/* A sink in a harness, with its bus, picture and paintable. */
struct Fixture {
  // Owns the sink. Teardown in the destructor unrefs it, so the sink's lifetime ends there.
  GstHarness *h;
  GstElement *sink;
  GstBus *bus;
  GtkWidget *widget = nullptr;
  GdkPaintable *paintable = nullptr;
  // Timestamp for the next pushed buffer. It starts at zero and grows by one frame at 25 fps on
  // each push.
  GstClockTime pts = 0;

  Fixture() {
    // The harness links a source pad to the sink and sets it playing, so frames can be pushed
    // straight away.
    h = gst_harness_new("velmorasink");
    sink = h->element;
    // With sync off the sink renders each buffer as soon as it arrives instead of waiting on the
    // clock, so push returns only after the frame has been handled.
    g_object_set(sink, "sync", FALSE, nullptr);
    // A private bus lets error_text pop error messages without a pipeline or main loop.
    bus = gst_bus_new();
    gst_element_set_bus(sink, bus);
    // g_object_get hands back a reference that the destructor releases. The paintable is only
    // borrowed from the picture, which keeps it alive.
    g_object_get(sink, "widget", &widget, nullptr);
    g_assert_nonnull(widget);
    paintable = gtk_picture_get_paintable(GTK_PICTURE(widget));
    g_assert_true(GST_IS_VELMORA_PAINTABLE(paintable));
  }

  // The bus is detached before teardown so the sink posts nothing to it while it shuts down. The
  // main context is drained before the widget is released, so queued callbacks that may still
  // touch the widget run while it exists.
  ~Fixture() {
    gst_element_set_bus(sink, nullptr);
    gst_harness_teardown(h);
    test::drain_main_context();
    g_object_unref(widget);
    gst_object_unref(bus);
  }

  void set_caps(GstVideoFormat format, gint width, gint height) {
    gst_harness_set_src_caps(h, test::make_caps(format, width, height));
  }

  // Stamps the buffer with consecutive 40 ms slots: 0, 40 ms, 80 ms and so on. The harness takes
  // ownership of the buffer. Draining afterwards lets main-context work queued during the push
  // finish before callers inspect the paintable.
  GstFlowReturn push(GstBuffer *buffer) {
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
    pts += GST_SECOND / 25;
    const GstFlowReturn ret = gst_harness_push(h, buffer);
    test::drain_main_context();
    return ret;
  }

  GstFlowReturn push_solid(GstVideoFormat format, gint width, gint height, test::Rgba color) {
    return push(test::make_solid_frame(width, height, format, color));
  }

  // Intrinsic size of the paintable, which includes rotation and pixel aspect ratio. For a 320x240
  // stream rotated by 90 degrees this gives 240x320.
  gint width() { return gdk_paintable_get_intrinsic_width(paintable); }
  gint height() { return gdk_paintable_get_intrinsic_height(paintable); }

  /* The colour at the centre of the picture as the paintable draws it. */
  test::Rgba center_color() {
    // The snapshot is taken at the intrinsic size, so for 320x240 the sampled pixel is (160, 120).
    const gint w = width(), h = height();
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, w, h);
    GdkTexture *texture = test::render_snapshot(snapshot, 0, 0, w, h);
    test::Pixels pixels(texture);
    const test::Rgba color = pixels.at(w / 2, h / 2);
    g_object_unref(texture);
    return color;
  }

  /* The text of the first error on the bus, or null. */
  gchar *error_text() {
    // Takes the oldest error only, so a second call can return a later one. GStreamer's filtered
    // pop also discards the non-error messages queued ahead of it. The caller frees the returned
    // text.
    GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!message)
      return nullptr;
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    gchar *text = g_strdup(error->message);
    g_error_free(error);
    gst_message_unref(message);
    return text;
  }
};

/* Caps and importer choice ---------------------------------------------- */

/* The pad template and the caps query come from the modules. */
void test_caps_from_modules() {
  // Only the sink pad template and the pad's caps query are checked here; no data is pushed.
  Fixture f;
  GstPadTemplate *templ =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(f.sink), "sink");
  g_assert_nonnull(templ);
  // The loader builds a fresh template from the same modules. Comparing it with the class template
  // shows the class uses that construction. The floating reference is sunk so it can be dropped
  // with a plain unref.
  GstPadTemplate *expected_templ = gst_velmora_importer_loader_make_sink_pad_template();
  gst_object_ref_sink(expected_templ);
  GstCaps *template_caps = gst_pad_template_get_caps(templ);
  GstCaps *expected = gst_pad_template_get_caps(expected_templ);
  // Strict equality also compares structure order and caps features, not just the set of formats.
  g_assert_true(gst_caps_is_strictly_equal(template_caps, expected));

  GstPad *pad = gst_element_get_static_pad(f.sink, "sink");
  GstCaps *actual = gst_pad_query_caps(pad, nullptr);
  /* The declined module is in the template but not in the actual caps. */
  g_assert_cmpuint(gst_caps_get_size(template_caps), ==, 5);
  // Actual caps have one structure fewer than the template. The first remaining structure carries
  // the overlay composition feature, so that variant is preferred.
  g_assert_cmpuint(gst_caps_get_size(actual), ==, 4);
  g_assert_true(gst_caps_features_contains(gst_caps_get_features(actual, 0),
                                           GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION));

  /* A filter keeps its own order. */
  GstCaps *filter = gst_caps_from_string(
      "video/x-raw, format=RGBx; video/x-raw, format=RGBA; video/x-raw, format=I420");
  // A filtered query keeps the filter's order, so RGBx comes first. I420 is dropped because no
  // module offers it.
  GstCaps *filtered = gst_pad_query_caps(pad, filter);
  g_assert_false(gst_caps_is_empty(filtered));
  g_assert_cmpstr(gst_structure_get_string(gst_caps_get_structure(filtered, 0), "format"), ==,
                  "RGBx");
  GstCaps *i420 = gst_caps_from_string("video/x-raw, format=I420");
  g_assert_false(gst_caps_can_intersect(filtered, i420));

  // The query results, the parsed filter and the template caps are all owned references, so each
  // is released.
  for (GstCaps *caps : {template_caps, expected, actual, filter, filtered, i420})
    gst_caps_unref(caps);
  gst_object_unref(pad);
  gst_object_unref(expected_templ);
}

// One table row per negotiation test, registered under its path in main.
struct NegotiationCase {
  const char *path;
  GstVideoFormat format;
  GstFlowReturn expected_flow;
  // Text of the expected bus error, or null when none should be posted. g_assert_cmpstr compares
  // null safely.
  const char *expected_error;
};

const NegotiationCase negotiation_cases[] = {
    {"/sink/negotiation/rgba", GST_VIDEO_FORMAT_RGBA, GST_FLOW_OK, nullptr},
    {"/sink/negotiation/rgbx", GST_VIDEO_FORMAT_RGBx, GST_FLOW_OK, nullptr},
    /* Offered by a module that cannot make importers. */
    {"/sink/negotiation/no-importer", GST_VIDEO_FORMAT_ARGB, GST_FLOW_NOT_NEGOTIATED,
     "No importer for given caps found"},
    /* Offered by nobody at all. */
    {"/sink/negotiation/refused", GST_VIDEO_FORMAT_I420, GST_FLOW_NOT_NEGOTIATED, nullptr},
};

void test_negotiation(gconstpointer data) {
  auto *c = static_cast<const NegotiationCase *>(data);
  Fixture f;
  f.set_caps(c->format, kWidth, kHeight);

  GstVideoInfo info;
  gst_video_info_set_format(&info, c->format, kWidth, kHeight);
  // The buffer is sized from video info for the case's format, so it is valid for that format.
  // Filling it with 0x80 gives it content without needing a converter for every format.
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  gst_buffer_memset(buffer, 0, 0x80, info.size);
  // Formats the sink cannot import fail the push with not-negotiated rather than an error flow.
  g_assert_cmpint(f.push(buffer), ==, c->expected_flow);

  g_autofree gchar *error = f.error_text();
  g_assert_cmpstr(error, ==, c->expected_error);
  // The paintable size is checked only when the frame was accepted. After a refusal it keeps
  // whatever size it had.
  if (c->expected_flow == GST_FLOW_OK) {
    g_assert_cmpint(f.width(), ==, kWidth);
    g_assert_cmpint(f.height(), ==, kHeight);
  }
}

/* A resolution change mid-stream goes on with the new geometry. */
void test_resolution_change() {
  Fixture f;
  f.set_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  // The first frame fixes the initial size and colour, so a later change can be told apart.
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);
  g_assert_cmpint(f.width(), ==, kWidth);
  g_assert_true(test::near(f.center_color(), test::red));

  // New caps with a different format and size, without a flush or state change in between.
  f.set_caps(GST_VIDEO_FORMAT_RGBx, 160, 90);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBx, 160, 90, test::green), ==, GST_FLOW_OK);
  g_assert_cmpint(f.width(), ==, 160);
  g_assert_cmpint(f.height(), ==, 90);
  g_assert_true(test::near(f.center_color(), test::green));
  g_assert_null(f.error_text());
}

/* Timing ---------------------------------------------------------------------- */

struct TimesCase {
  // Test path, frame rate numerator (denominator is always 1), and the buffer timestamps fed to
  // get_times.
  const char *path;
  gint fps_n;
  GstClockTime pts, duration;
  // GST_CLOCK_TIME_NONE in an expected field means get_times must leave that value unknown.
  GstClockTime expected_start, expected_end;
};

// Worked values: a PTS of 1 s with a 0.5 s duration ends at 1.5 s. Without a duration, 25 fps
// gives an end of 1 s + 40 ms. At 0 fps there is no frame length, so the end stays unknown.
// Without a PTS, neither start nor end is set.
const TimesCase times_cases[] = {
    {"/sink/get-times/no-pts", 25, GST_CLOCK_TIME_NONE, GST_SECOND, GST_CLOCK_TIME_NONE,
     GST_CLOCK_TIME_NONE},
    {"/sink/get-times/duration", 25, GST_SECOND, GST_SECOND / 2, GST_SECOND,
     GST_SECOND + GST_SECOND / 2},
    {"/sink/get-times/framerate", 25, GST_SECOND, GST_CLOCK_TIME_NONE, GST_SECOND,
     GST_SECOND + GST_SECOND / 25},
    {"/sink/get-times/no-framerate", 0, GST_SECOND, GST_CLOCK_TIME_NONE, GST_SECOND,
     GST_CLOCK_TIME_NONE},
};

void test_get_times(gconstpointer data) {
  auto *c = static_cast<const TimesCase *>(data);
  Fixture f;
  GstCaps *caps = test::make_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  // The frame rate goes into the caps because the sink reads it from the negotiated caps. The
  // frame pushed next is what gets those caps applied.
  gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, c->fps_n, 1, nullptr);
  gst_harness_set_src_caps(f.h, caps);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);

  // An empty buffer is enough because get_times reads only its timestamps.
  GstBuffer *buffer = gst_buffer_new();
  GST_BUFFER_PTS(buffer) = c->pts;
  GST_BUFFER_DURATION(buffer) = c->duration;
  GstClockTime start = GST_CLOCK_TIME_NONE, end = GST_CLOCK_TIME_NONE;
  // The virtual method is called directly, bypassing base-class scheduling, so its result is seen
  // unchanged.
  GST_BASE_SINK_GET_CLASS(f.sink)->get_times(GST_BASE_SINK(f.sink), buffer, &start, &end);
  g_assert_cmpuint(start, ==, c->expected_start);
  g_assert_cmpuint(end, ==, c->expected_end);
  gst_buffer_unref(buffer);
}

/* Allocation -------------------------------------------------------------------- */

struct AllocationCase {
  const char *path;
  // Integer exported by the primary test importer that selects how it answers allocation. Each
  // case name describes the behaviour.
  gint pool_mode; /* of the test importer, see its module */
  // with_caps decides whether the query carries caps. with_importer decides whether a frame is
  // pushed first so that an importer has been chosen.
  gboolean with_caps, with_importer;
  gboolean expected_result;
  gboolean expected_pool;
};

// Only the "pool" mode with caps and an importer yields a pool. A refused configuration fails the
// whole query. The modes "no-pool" and "config-without-pool" succeed without one.
const AllocationCase allocation_cases[] = {
    {"/sink/propose-allocation/no-pool", 0, TRUE, TRUE, TRUE, FALSE},
    {"/sink/propose-allocation/pool", 1, TRUE, TRUE, TRUE, TRUE},
    {"/sink/propose-allocation/config-refused", 2, TRUE, TRUE, FALSE, FALSE},
    {"/sink/propose-allocation/config-without-pool", 3, TRUE, TRUE, TRUE, FALSE},
    {"/sink/propose-allocation/no-caps", 1, FALSE, TRUE, FALSE, FALSE},
    {"/sink/propose-allocation/no-importer", 1, TRUE, FALSE, FALSE, FALSE},
};

void test_propose_allocation(gconstpointer data) {
  auto *c = static_cast<const AllocationCase *>(data);
  // Set before the Fixture exists, so the setting is in place when the sink first calls into the
  // module.
  gint *pool_mode = test_module_variable("libtestimporterprimary.so", "test_importer_pool_mode");
  *pool_mode = c->pool_mode;

  Fixture f;
  GstCaps *caps = test::make_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  if (c->with_importer) {
    // The extra reference is needed because the harness takes one, while the caps are still used
    // for the query and the pool checks.
    gst_harness_set_src_caps(f.h, gst_caps_ref(caps));
    g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==,
                    GST_FLOW_OK);
  }

  // need_pool is TRUE, so the sink is asked to offer a pool when it can.
  GstQuery *query = gst_query_new_allocation(c->with_caps ? caps : nullptr, TRUE);
  GstPad *pad = gst_element_get_static_pad(f.sink, "sink");
  g_assert_cmpint(gst_pad_query(pad, query), ==, c->expected_result);

  // Exactly one pool is expected when any pool is offered, otherwise none.
  g_assert_cmpuint(gst_query_get_n_allocation_pools(query), ==, (c->expected_pool ? 1u : 0u));
  if (c->expected_pool) {
    GstBufferPool *pool = nullptr;
    guint size, min, max;
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    GstVideoInfo info;
    gst_video_info_from_caps(&info, caps);
    g_assert_nonnull(pool);
    // Pool buffers match one frame, 307200 bytes for 320x240 RGBA. A minimum of 3 with a maximum
    // of 0 means at least three buffers and no upper limit.
    g_assert_cmpuint(size, ==, info.size);
    g_assert_cmpuint(min, ==, 3);
    g_assert_cmpuint(max, ==, 0);
    GstStructure *config = gst_buffer_pool_get_config(pool);
    GstCaps *config_caps = nullptr;
    // The pool's own configuration must hold the same caps and minimum as the query reports, so
    // the offered pool is already configured.
    g_assert_true(gst_buffer_pool_config_get_params(config, &config_caps, &size, &min, &max));
    g_assert_true(gst_caps_is_equal(config_caps, caps));
    g_assert_cmpuint(min, ==, 3);
    gst_structure_free(config);
    gst_object_unref(pool);
  }
  // On success the sink also advertises overlay composition and video meta. These are not checked
  // when the query fails.
  if (c->expected_result) {
    guint index;
    g_assert_true(gst_query_find_allocation_meta(query, GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE,
                                                 &index));
    g_assert_true(gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, &index));
  }

  gst_query_unref(query);
  gst_object_unref(pad);
  gst_caps_unref(caps);
  *pool_mode = 0;
}

/* Context queries reach the modules' handlers, others the parent class. */
void test_context_query() {
  Fixture f;
  GstPad *pad = gst_element_get_static_pad(f.sink, "sink");

  // The test importer module answers this context type, so the query succeeds and carries a
  // context.
  GstQuery *query = gst_query_new_context("test.context");
  g_assert_true(gst_pad_query(pad, query));
  GstContext *context = nullptr;
  gst_query_parse_context(query, &context);
  g_assert_nonnull(context);
  gst_query_unref(query);

  // A type no module handles falls to the parent class, which answers FALSE.
  query = gst_query_new_context("unknown.context");
  g_assert_false(gst_pad_query(pad, query));
  gst_query_unref(query);
  gst_object_unref(pad);
}

/* Tags and rotation ------------------------------------------------------------------ */

void push_orientation_tag(Fixture &f, const char *orientation) {
  // The tag list goes into the event, and the harness takes ownership of the event.
  GstTagList *tags = gst_tag_list_new(GST_TAG_IMAGE_ORIENTATION, orientation, nullptr);
  g_assert_true(gst_harness_push_event(f.h, gst_event_new_tag(tags)));
}

/* With "rotate-method" auto an orientation tag rotates the picture; another
 * method ignores it until auto comes back; READY from NULL forgets it. */
void test_tag_rotation() {
  Fixture f;
  // The paintable's rotation getter reports the orientation actually applied, independent of the
  // widget size.
  auto *paintable = GST_VELMORA_PAINTABLE(f.paintable);
  f.set_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);

  push_orientation_tag(f, "rotate-90");
  // A tag takes effect with the next frame. With rotate-90 the intrinsic size swaps to 240x320.
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);
  g_assert_cmpint(gst_velmora_paintable_get_rotation(paintable), ==, GST_VIDEO_ORIENTATION_90R);
  g_assert_cmpint(f.width(), ==, kHeight);
  g_assert_cmpint(f.height(), ==, kWidth);

  // A fixed method overrides tags. The rotate-270 tag that follows is stored but not applied, so
  // the size returns to 320x240.
  g_object_set(f.sink, "rotate-method", GST_VIDEO_ORIENTATION_180, nullptr);
  push_orientation_tag(f, "rotate-270");
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);
  g_assert_cmpint(gst_velmora_paintable_get_rotation(paintable), ==, GST_VIDEO_ORIENTATION_180);
  g_assert_cmpint(f.width(), ==, kWidth);

  g_object_set(f.sink, "rotate-method", GST_VIDEO_ORIENTATION_AUTO, nullptr);
  // Going back to auto applies the last stored tag at once, without a new frame. That tag was
  // rotate-270, which is GST_VIDEO_ORIENTATION_90L.
  g_assert_cmpint(gst_velmora_paintable_get_rotation(paintable), ==, GST_VIDEO_ORIENTATION_90L);

  // Passing through NULL and back to READY clears the stored tag, so the rotation returns to
  // identity.
  gst_element_set_state(f.sink, GST_STATE_NULL);
  gst_element_set_state(f.sink, GST_STATE_READY);
  g_assert_cmpint(gst_velmora_paintable_get_rotation(paintable), ==,
                  GST_VIDEO_ORIENTATION_IDENTITY);
}

/* State changes ------------------------------------------------------------------------ */

struct BlankCase {
  const char *path;
  // The colour expected at the picture's centre after PAUSED to READY: black when the picture is
  // blanked, red when the last frame stays.
  gboolean keep_last_frame;
  test::Rgba expected;
};

const BlankCase blank_cases[] = {
    {"/sink/paused-to-ready/blank", FALSE, test::black},
    {"/sink/paused-to-ready/keep-last-frame", TRUE, test::red},
};

void test_paused_to_ready(gconstpointer data) {
  auto *c = static_cast<const BlankCase *>(data);
  Fixture f;
  // Set before any frame, so the property is in force when the state change happens.
  g_object_set(f.sink, "keep-last-frame", c->keep_last_frame, nullptr);
  f.set_caps(GST_VIDEO_FORMAT_RGBx, kWidth, kHeight);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBx, kWidth, kHeight, test::red), ==, GST_FLOW_OK);
  g_assert_true(test::near(f.center_color(), test::red));

  g_assert_cmpint(gst_element_set_state(f.sink, GST_STATE_READY), ==, GST_STATE_CHANGE_SUCCESS);
  // The picture may be updated by main-context work after the state change, so it is drained
  // before sampling.
  test::drain_main_context();
  g_assert_true(test::near(f.center_color(), c->expected));
}

/* Properties ------------------------------------------------------------------------------ */

void test_properties() {
  Fixture f;
  gboolean force, keep;
  GstVideoOrientationMethod method;
  // A GValue is needed because a fraction property cannot be read with varargs g_object_get.
  GValue par = G_VALUE_INIT;
  g_value_init(&par, GST_TYPE_FRACTION);
  g_object_get(f.sink, "force-aspect-ratio", &force, "keep-last-frame", &keep, "rotate-method",
               &method, nullptr);
  g_object_get_property(G_OBJECT(f.sink), "pixel-aspect-ratio", &par);
  g_assert_true(force);
  g_assert_false(keep);
  // Defaults: aspect ratio kept, last frame not kept, rotation from tags, square device pixels.
  g_assert_cmpint(method, ==, GST_VIDEO_ORIENTATION_AUTO);
  g_assert_cmpint(gst_value_get_fraction_numerator(&par), ==, 1);
  g_assert_cmpint(gst_value_get_fraction_denominator(&par), ==, 1);

  /* "widget" is read-only and always the same picture. */
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(f.sink), "widget");
  g_assert_nonnull(pspec);
  // Only the writable flag is tested; setting it would make GObject report an error.
  g_assert_false(pspec->flags & G_PARAM_WRITABLE);
  GtkWidget *again = nullptr;
  g_object_get(f.sink, "widget", &again, nullptr);
  // A second read returns the same object with another reference, released right after.
  g_assert_true(again == f.widget);
  g_object_unref(again);

  g_object_set(f.sink, "force-aspect-ratio", FALSE, nullptr);
  // The force-aspect-ratio property maps onto the picture's content fit: fill when off, contain
  // when on.
  g_assert_cmpint(gtk_picture_get_content_fit(GTK_PICTURE(f.widget)), ==, GTK_CONTENT_FIT_FILL);
  g_object_set(f.sink, "force-aspect-ratio", TRUE, nullptr);
  g_assert_cmpint(gtk_picture_get_content_fit(GTK_PICTURE(f.widget)), ==, GTK_CONTENT_FIT_CONTAIN);

  /* The device pixel aspect ratio reaches the paintable. */
  f.set_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);
  gst_value_set_fraction(&par, 2, 1);
  // A device pixel aspect ratio of 2/1 makes the paintable report 320 / 2 = 160 as its width, once
  // queued updates have run.
  g_object_set_property(G_OBJECT(f.sink), "pixel-aspect-ratio", &par);
  test::drain_main_context();
  g_assert_cmpint(f.width(), ==, kWidth / 2);
  g_object_get_property(G_OBJECT(f.sink), "pixel-aspect-ratio", &par);
  g_assert_cmpint(gst_value_get_fraction_numerator(&par), ==, 2);
  g_value_unset(&par);
}

/* Reading "widget" on another thread builds it on the main thread. */
void test_widget_from_other_thread() {
  // No Fixture here: the widget must not have been created before the other thread reads the
  // property.
  GstElement *sink = gst_element_factory_make("velmorasink", nullptr);
  gst_object_ref_sink(sink);
  // State shared with the reader thread. done is accessed atomically because the main thread polls
  // it while the reader writes it.
  struct Shared {
    GstElement *sink;
    GtkWidget *widget = nullptr;
    GThread *main_thread = g_thread_self();
    gint done = 0;
  } shared{sink};

  // The reader blocks in g_object_get, so the main thread must keep iterating its context
  // meanwhile. Otherwise the reader never finishes.
  GThread *thread = g_thread_new(
      "widget-reader",
      [](gpointer data) -> gpointer {
        auto *s = static_cast<Shared *>(data);
        g_object_get(s->sink, "widget", &s->widget, nullptr);
        g_atomic_int_set(&s->done, 1);
        return nullptr;
      },
      &shared);
  // Iteration lets the main context run whatever the sink scheduled there for the reader thread.
  g_assert_true(test::iterate_until([&] { return g_atomic_int_get(&shared.done) == 1; }));
  g_thread_join(thread);

  g_assert_true(GTK_IS_PICTURE(shared.widget));
  GtkWidget *again = nullptr;
  g_object_get(sink, "widget", &again, nullptr);
  g_assert_true(again == shared.widget);
  g_object_unref(again);

  // A weak reference shows that the widget dies with the sink once the reader's reference is
  // dropped. g_assert_finalize_object checks that the last unref finalizes the sink.
  GWeakRef widget_ref;
  g_weak_ref_init(&widget_ref, shared.widget);
  g_object_unref(shared.widget);
  g_assert_finalize_object(sink);
  g_assert_null(g_weak_ref_get(&widget_ref));
  g_weak_ref_clear(&widget_ref);
}

/* Navigation ------------------------------------------------------------------------------ */

struct NavigationCase {
  const char *path;
  // Mouse positions are widget coordinates in a 400x200 picture. Expected values are stream
  // coordinates with a tolerance of 0.5.
  gboolean force_aspect_ratio;
  const char *orientation; /* tag, or null */
  gdouble x, y;
  gdouble expected_x, expected_y;
};

/* A 320x240 stream in a 400x200 picture: with aspect ratio kept it is drawn
 * 266x200 at x 67. */
const NavigationCase navigation_cases[] = {
    {"/sink/navigation/center", TRUE, nullptr, 200, 100, 160, 120},
    {"/sink/navigation/letterbox-clamped", TRUE, nullptr, 10, 10, 0, 12},
    {"/sink/navigation/far-corner-clamped", TRUE, nullptr, 399, 199, 320, 238.8},
    {"/sink/navigation/fill", FALSE, nullptr, 100, 50, 80, 60},
    {"/sink/navigation/fill-corner", FALSE, nullptr, 400, 200, 320, 240},
    /* Rotated: the picture is 240x320, drawn 150x200 at x 125. */
    {"/sink/navigation/rotated", TRUE, "rotate-90", 200, 100, 120, 160},
};

// Pulls upstream events from the harness and discards every one that is not navigation. Returns
// null once the queue is empty. The caller owns the returned event.
GstEvent *next_navigation_event(Fixture &f) {
  while (GstEvent *event = gst_harness_try_pull_upstream_event(f.h)) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_NAVIGATION)
      return event;
    gst_event_unref(event);
  }
  return nullptr;
}

// The list model holds a reference to each item, so the controller is unreferenced after the
// check. The returned pointer stays valid because the widget keeps its own reference. The test
// fails if the widget has no controller of that type.
GtkEventController *find_controller(GtkWidget *widget, GType type) {
  GListModel *controllers = gtk_widget_observe_controllers(widget);
  GtkEventController *found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; i++) {
    auto *controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
    if (G_TYPE_CHECK_INSTANCE_TYPE(controller, type))
      found = controller;
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  g_assert_nonnull(found);
  return found;
}

void test_navigation(gconstpointer data) {
  auto *c = static_cast<const NavigationCase *>(data);
  Fixture f;
  g_object_set(f.sink, "force-aspect-ratio", c->force_aspect_ratio, nullptr);
  f.set_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  if (c->orientation)
    push_orientation_tag(f, c->orientation);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);
  // The harness asks for PLAYING, which may complete asynchronously. Navigation is sent only in
  // PLAYING, so the test waits for it.
  g_assert_true(test::iterate_until([&] { return GST_STATE(f.sink) == GST_STATE_PLAYING; }));

  const GtkAllocation allocation = {0, 0, 400, 200};
  // An explicit 400x200 allocation gives the mapping a known widget size without showing the
  // window.
  gtk_widget_size_allocate(f.widget, &allocation, -1);
  g_assert_cmpint(gtk_widget_get_width(f.widget), ==, 400);
  GtkEventController *motion = find_controller(f.widget, GTK_TYPE_EVENT_CONTROLLER_MOTION);

  // Navigation events queued during setup are discarded so that only the emitted motion is
  // checked.
  while (GstEvent *stale = next_navigation_event(f))
    gst_event_unref(stale);
  // Emitting the controller's signal stands in for real pointer input, with coordinates relative
  // to the widget.
  g_signal_emit_by_name(motion, "motion", c->x, c->y);
  GstEvent *event = next_navigation_event(f);
  g_assert_nonnull(event);
  g_assert_cmpint(gst_navigation_event_get_type(event), ==, GST_NAVIGATION_EVENT_MOUSE_MOVE);
  gdouble x, y;
  g_assert_true(gst_navigation_event_get_coordinates(event, &x, &y));
  g_assert_cmpfloat_with_epsilon(x, c->expected_x, 0.5);
  g_assert_cmpfloat_with_epsilon(y, c->expected_y, 0.5);
  gst_event_unref(event);

  /* The same position again sends nothing. */
  g_signal_emit_by_name(motion, "motion", c->x, c->y);
  // A second motion at the same coordinates is expected to produce no event.
  g_assert_null(next_navigation_event(f));
}

/* Below PLAYING no navigation event is sent. */
void test_navigation_needs_playing() {
  Fixture f;
  f.set_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);
  // Dropping to PAUSED disables navigation while the stream stays negotiated.
  gst_element_set_state(f.sink, GST_STATE_PAUSED);
  GtkEventController *motion = find_controller(f.widget, GTK_TYPE_EVENT_CONTROLLER_MOTION);
  while (GstEvent *stale = next_navigation_event(f))
    gst_event_unref(stale);

  g_signal_emit_by_name(motion, "motion", 10.0, 20.0);
  g_assert_null(next_navigation_event(f));

  /* A button without an event being handled sends nothing either. */
  GtkEventController *click = find_controller(f.widget, GTK_TYPE_GESTURE_CLICK);
  // Arguments are the number of presses followed by widget x and y.
  g_signal_emit_by_name(click, "pressed", 1, 10.0, 20.0);
  g_assert_null(next_navigation_event(f));
}

/* The picture may outlive its sink (its holder keeps it): pointer input then
 * reaches nothing. */
void test_widget_outlives_sink() {
  // The reference taken inside the block keeps the picture alive after the Fixture, and with it
  // the sink, is destroyed.
  GtkWidget *widget = nullptr;
  {
    Fixture f;
    f.set_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
    g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==,
                    GST_FLOW_OK);
    widget = GTK_WIDGET(g_object_ref(f.widget));
  }
  GtkEventController *motion = find_controller(widget, GTK_TYPE_EVENT_CONTROLLER_MOTION);
  // Input after the sink is gone must not crash. The finalize check then confirms nothing else
  // kept the widget alive.
  g_signal_emit_by_name(motion, "motion", 10.0, 20.0);
  GtkEventController *click = find_controller(widget, GTK_TYPE_GESTURE_CLICK);
  g_signal_emit_by_name(click, "pressed", 1, 10.0, 20.0);
  g_assert_finalize_object(widget);
}

/* The sink's window and the widget's life ------------------------------------------------- */

/* Without the video widget type the sink shows its picture in a window of its
 * own from start to stop. */
void test_own_window() {
  Fixture f;
  // No video widget type is registered at this point, so the sink places the picture in a window
  // of its own.
  GtkRoot *root = gtk_widget_get_root(f.widget);
  g_assert_true(GTK_IS_WINDOW(root));
  GtkWindow *window = GTK_WINDOW(root);
  // The title includes the run-time GTK version, built the same way so the comparison works on any
  // GTK.
  g_autofree gchar *title = g_strdup_printf("Velmora Sink - GTK %u.%u.%u Window",
                                            gtk_get_major_version(), gtk_get_minor_version(),
                                            gtk_get_micro_version());
  g_assert_cmpstr(gtk_window_get_title(window), ==, title);
  g_assert_true(gtk_widget_has_css_class(GTK_WIDGET(window), "velmorasinkwindow"));
  gint width, height;
  gtk_window_get_default_size(window, &width, &height);
  // Default window size expected by the test: 640x517.
  g_assert_cmpint(width, ==, 640);
  g_assert_cmpint(height, ==, 517);

  GWeakRef window_ref;
  // A weak reference shows that going to NULL and draining the main context destroys the window.
  g_weak_ref_init(&window_ref, window);
  g_assert_cmpint(gst_element_set_state(f.sink, GST_STATE_NULL), ==, GST_STATE_CHANGE_SUCCESS);
  test::drain_main_context();
  g_assert_null(g_weak_ref_get(&window_ref));
  g_weak_ref_clear(&window_ref);
}

/* Closing the window while playing ends the stream with an error, without a
 * crash. */
void test_widget_destroyed() {
  Fixture f;
  f.set_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);

  // Destroying the window also destroys the picture inside it, so the sink loses its output.
  gtk_window_destroy(GTK_WINDOW(gtk_widget_get_root(f.widget)));
  test::drain_main_context();
  // The next frame fails with an error flow and posts one error with a fixed message.
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==,
                  GST_FLOW_ERROR);
  g_autofree gchar *error = f.error_text();
  g_assert_cmpstr(error, ==, "Output widget was destroyed");

  /* New caps fail the same way. */
  f.set_caps(GST_VIDEO_FORMAT_RGBx, 160, 120);
  // Only a non-OK flow is required here. The bus must still carry the same message.
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBx, 160, 120, test::red), !=, GST_FLOW_OK);
  g_autofree gchar *second = f.error_text();
  g_assert_cmpstr(second, ==, "Output widget was destroyed");
}

/* Real pipelines ------------------------------------------------------------------------ */

struct PipelineRun {
  // Both the pipeline and the sink found by name are owned references, released in the destructor.
  GstElement *pipeline;
  GstElement *sink;
  // The paintable is held by its own reference, so it outlives the widget reference dropped in the
  // constructor.
  GdkPaintable *paintable = nullptr;
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  gchar *error = nullptr;
  gboolean eos = FALSE;
  // Number of invalidate-contents signals. The tick callbacks use it to wait until a few frames
  // have been drawn.
  gint contents = 0;

  explicit PipelineRun(const char *description) {
    GError *parse_error = nullptr;
    pipeline = gst_parse_launch(description, &parse_error);
    g_assert_no_error(parse_error);
    // Every description must name its sink element "sink".
    sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_assert_nonnull(sink);
    GtkWidget *widget = nullptr;
    g_object_get(sink, "widget", &widget, nullptr);
    paintable = GDK_PAINTABLE(g_object_ref(gtk_picture_get_paintable(GTK_PICTURE(widget))));
    g_object_unref(widget);
    // The handler gets this object as data. It is disconnected in the destructor before the
    // paintable is released, so no call reaches a destroyed run.
    g_signal_connect(paintable, "invalidate-contents",
                     G_CALLBACK(+[](GdkPaintable *, gpointer data) {
                       static_cast<PipelineRun *>(data)->contents++;
                     }),
                     this);
  }
  ~PipelineRun() {
    // The pipeline is stopped and the main context drained before anything is released, so pending
    // callbacks still find the objects.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    test::drain_main_context();
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    g_signal_handlers_disconnect_by_data(paintable, this);
    g_object_unref(paintable);
    g_main_loop_unref(loop);
    g_free(error);
  }

  /* Plays until end of stream or an error; @on_tick runs every 10 ms. */
  template <typename Tick> void play(Tick on_tick) {
    // Plays the pipeline under a main loop, stopping at end of stream, on an error, or after a
    // 60-second limit. All sources are removed before returning, so none refer to this stack frame
    // afterwards.
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_add_watch(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) -> gboolean {
          auto *run = static_cast<PipelineRun *>(data);
          // Only the first error message is kept. Any error or end of stream ends the loop.
          if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError *err = nullptr;
            gst_message_parse_error(message, &err, nullptr);
            if (!run->error)
              run->error = g_strdup(err->message);
            g_error_free(err);
            g_main_loop_quit(run->loop);
          } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            run->eos = TRUE;
            g_main_loop_quit(run->loop);
          }
          return G_SOURCE_CONTINUE;
        },
        this);
    // The lambda is called through a pointer to the stack copy of on_tick. This holds because the
    // tick source is removed before play returns.
    struct TickData {
      Tick *tick;
    } tick_data{&on_tick};
    const guint tick_id = g_timeout_add(
        10, [](gpointer data) -> gboolean { return (*static_cast<TickData *>(data)->tick)(); },
        &tick_data);
    // A stalled pipeline ends the run with the error text "timeout" instead of hanging the test.
    const guint timeout_id = g_timeout_add_seconds(
        60, [](gpointer data) -> gboolean {
          auto *run = static_cast<PipelineRun *>(data);
          run->error = g_strdup("timeout");
          g_main_loop_quit(run->loop);
          return G_SOURCE_REMOVE;
        },
        this);

    // An asynchronous change is accepted. Only an outright failure stops the test before the loop
    // runs.
    g_assert_cmpint(gst_element_set_state(pipeline, GST_STATE_PLAYING), !=,
                    GST_STATE_CHANGE_FAILURE);
    g_main_loop_run(loop);

    g_source_remove(timeout_id);
    g_source_remove(tick_id);
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
  }
};

/* The caps change mid-stream; the stream plays to its end in the new size. */
void test_pipeline_resolution_change() {
  // videoscale lets the capsfilter change the output size while the source keeps producing its own
  // resolution.
  PipelineRun run("videotestsrc num-buffers=30 ! video/x-raw, format=RGBA ! videoscale ! "
                  "capsfilter name=filter caps=\"video/x-raw, width=320, height=240\" ! "
                  "velmorasink name=sink");
  GstElement *filter = gst_bin_get_by_name(GST_BIN(run.pipeline), "filter");
  gboolean changed = FALSE;
  gint width_before = 0;
  run.play([&]() -> gboolean {
    // After three redraws the first size is recorded and the filter is narrowed to 160x90. The
    // flag makes this happen only once.
    if (!changed && run.contents >= 3) {
      width_before = gdk_paintable_get_intrinsic_width(run.paintable);
      GstCaps *caps = gst_caps_from_string("video/x-raw, width=160, height=90");
      g_object_set(filter, "caps", caps, nullptr);
      gst_caps_unref(caps);
      changed = TRUE;
    }
    return G_SOURCE_CONTINUE;
  });

  // The run must reach end of stream with no error, and the paintable must finish at the new size.
  g_assert_cmpstr(run.error, ==, nullptr);
  g_assert_true(run.eos);
  g_assert_true(changed);
  g_assert_cmpint(width_before, ==, 320);
  g_assert_cmpint(gdk_paintable_get_intrinsic_width(run.paintable), ==, 160);
  g_assert_cmpint(gdk_paintable_get_intrinsic_height(run.paintable), ==, 90);
  gst_object_unref(filter);
}

/* The sink's window is closed while frames flow: an element error, no crash. */
void test_pipeline_window_closed() {
  // A live source never ends, so the run can only stop through the error caused by closing the
  // window, or through the timeout.
  PipelineRun run("videotestsrc is-live=true ! video/x-raw, format=RGBx, width=160, height=120 ! "
                  "velmorasink name=sink");
  gboolean closed = FALSE;
  run.play([&]() -> gboolean {
    if (!closed && run.contents >= 3) {
      GtkWidget *widget = nullptr;
      g_object_get(run.sink, "widget", &widget, nullptr);
      // The window is destroyed from the main loop while frames are still arriving.
      gtk_window_destroy(GTK_WINDOW(gtk_widget_get_root(widget)));
      g_object_unref(widget);
      closed = TRUE;
    }
    return G_SOURCE_CONTINUE;
  });
  g_assert_true(closed);
  // The first error recorded must be the sink's own message, not a timeout.
  g_assert_cmpstr(run.error, ==, "Output widget was destroyed");
}

/* The AddressSanitizer runtime this test runs with, or null. A plug-in built
 * with it loads into an uninstrumented program only when the runtime is
 * preloaded there. */
gchar *address_sanitizer_runtime() {
  // Each mapping line carries its file path after the first '/'. The test looks at the last path
  // component, so a line ending in "/libasan.so.8" matches, while a path that merely contains that
  // text in a directory name does not.
  g_autofree gchar *maps = nullptr;
  if (!g_file_get_contents("/proc/self/maps", &maps, nullptr, nullptr))
    return nullptr;
  g_auto(GStrv) lines = g_strsplit(maps, "\n", -1);
  for (gchar **line = lines; *line; line++) {
    const gchar *path = strchr(*line, '/');
    if (path && g_str_has_prefix(strrchr(path, '/'), "/libasan.so"))
      return g_strdup(path);
  }
  return nullptr;
}

/* "gst-launch-1.0 videotestsrc ! velmorasink" opens a window and draws. */
void test_gst_launch() {
  GSubprocessLauncher *launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                              G_SUBPROCESS_FLAGS_STDERR_MERGE));
  // The child only needs the sanitizer runtime when this test process has one loaded. Without it
  // the launcher environment is left as is.
  if (g_autofree gchar *runtime = address_sanitizer_runtime())
    g_subprocess_launcher_setenv(launcher, "LD_PRELOAD", runtime, TRUE);
  // Debug levels are raised so the child's log contains the "Presenting window" and "Importing "
  // lines checked below. Colour is turned off so the text matches plainly.
  g_subprocess_launcher_setenv(launcher, "GST_DEBUG", "velmorasink:4,velmoraimporter:6", TRUE);
  g_subprocess_launcher_setenv(launcher, "GST_DEBUG_NO_COLOR", "1", TRUE);
  GError *error = nullptr;
  // Stdout and stderr share one pipe, so the log and any error lines end up in the same output
  // string.
  GSubprocess *process = g_subprocess_launcher_spawn(
      launcher, &error, "gst-launch-1.0", "videotestsrc", "num-buffers=25", "!",
      "video/x-raw,format=RGBA,width=160,height=120", "!", "velmorasink", nullptr);
  g_assert_no_error(error);

  /* Waited for with a bound, so that a hung gst-launch fails the test. */
  struct Communication {
    // Filled by the completion callback. done stays FALSE until output and error have been set.
    gboolean done = FALSE;
    gchar *output = nullptr;
    GError *error = nullptr;
  } communication;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      +[](GObject *source, GAsyncResult *result, gpointer data) {
        auto *c = static_cast<Communication *>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &c->output, nullptr,
                                             &c->error);
        c->done = TRUE;
      },
      &communication);
  // If the bounded wait fails, the child is killed, the test waits for the callback so the
  // collected output can be shown, and then aborts.
  if (!test::iterate_until([&] { return communication.done; }, 120)) {
    g_subprocess_force_exit(process);
    test::iterate_until([&] { return communication.done; });
    g_test_message("gst-launch-1.0 output:\n%s", communication.output);
    g_error("gst-launch-1.0 did not finish");
  }
  gchar *output = communication.output;
  g_assert_no_error(communication.error);
  // Output is printed before a failed exit so the reason appears in the test log.
  if (!g_subprocess_get_successful(process))
    g_test_message("gst-launch-1.0 output:\n%s", output);
  g_assert_true(g_subprocess_get_successful(process));
  g_assert_nonnull(strstr(output, "Presenting window"));
  /* Frames reached the widget: the importer made textures when GTK drew. */
  g_assert_nonnull(strstr(output, "Importing "));
  // Any line with "ERROR" fails the test, including GStreamer debug lines at that level.
  g_assert_null(strstr(output, "ERROR"));

  g_free(output);
  g_object_unref(process);
  g_object_unref(launcher);
}

/* Clean-up ------------------------------------------------------------------------------- */

guint count_entries(const char *dir) {
  // GLib's directory reader skips "." and "..", so this counts real entries: threads under task,
  // open descriptors under fd.
  GDir *d = g_dir_open(dir, 0, nullptr);
  g_assert_nonnull(d);
  guint n = 0;
  while (g_dir_read_name(d))
    n++;
  g_dir_close(d);
  return n;
}

/* One sink's whole life: window, caps, frames, stop. */
void run_one_sink(GPtrArray *weak_refs) {
  // The Fixture is on the heap so that it is destroyed at a chosen point, after its objects have
  // been recorded.
  Fixture *f = new Fixture();
  f->set_caps(GST_VIDEO_FORMAT_RGBA, 64, 48);
  g_assert_cmpint(f->push_solid(GST_VIDEO_FORMAT_RGBA, 64, 48, test::red), ==, GST_FLOW_OK);
  // Weak references to the sink, the picture and the paintable. They are created before the delete
  // so they can later show whether each object was finalized.
  for (gpointer object : {static_cast<gpointer>(f->sink), static_cast<gpointer>(f->widget),
                          static_cast<gpointer>(f->paintable)}) {
    auto *ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, object);
    g_ptr_array_add(weak_refs, ref);
  }
  delete f;
}

void test_no_leaks() {
  // Each element is a heap GWeakRef that must be cleared before it is freed.
  GPtrArray *weak_refs = g_ptr_array_new_with_free_func([](gpointer p) {
    g_weak_ref_clear(static_cast<GWeakRef *>(p));
    g_free(p);
  });
  /* The first run starts what lives for the process (GTK, GStreamer pools). */
  run_one_sink(weak_refs);
  test::drain_main_context();
  // Thread and descriptor counts are taken after the first run, so resources that persist for the
  // whole process are in the baseline.
  const guint threads = count_entries("/proc/self/task");
  const guint fds = count_entries("/proc/self/fd");

  // Fifty more runs amplify any per-sink leak of threads or descriptors far beyond noise.
  for (int i = 0; i < 50; i++)
    run_one_sink(weak_refs);
  test::drain_main_context();

  // Three weak references per run over 51 runs gives 153. Any that still resolves names the leaked
  // object's type.
  g_assert_cmpuint(weak_refs->len, ==, 51 * 3);
  for (guint i = 0; i < weak_refs->len; i++) {
    gpointer object = g_weak_ref_get(static_cast<GWeakRef *>(g_ptr_array_index(weak_refs, i)));
    if (object)
      g_error("%s %p still alive", G_OBJECT_TYPE_NAME(object), object);
  }
  // The counts may fall below the baseline but must not rise above it.
  g_assert_cmpuint(count_entries("/proc/self/task"), <=, threads);
  g_assert_cmpuint(count_entries("/proc/self/fd"), <=, fds);
  g_ptr_array_unref(weak_refs);
}

/* Inside the widget library the video widget places the picture: no window. */
void test_no_window_with_video_widget() {
  /* Registering the type cannot be undone, so this runs last. */
  g_type_register_static_simple(GTK_TYPE_WIDGET, "VelmoraGtkVideo", sizeof(GtkWidgetClass),
                                nullptr, sizeof(GtkWidget), nullptr, GTypeFlags(0));
  // With the video widget type registered, the sink leaves the picture without a root, yet frames
  // still reach its paintable.
  Fixture f;
  g_assert_null(gtk_widget_get_root(f.widget));
  f.set_caps(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight);
  g_assert_cmpint(f.push_solid(GST_VIDEO_FORMAT_RGBA, kWidth, kHeight, test::red), ==, GST_FLOW_OK);
  g_assert_true(test::near(f.center_color(), test::red));
}

} // namespace

int main(int argc, char **argv) {
  // Set before GStreamer starts so the sink's loader reads the test importer modules instead of
  // the installed ones.
  g_setenv("VELMORA_SINK_IMPORTER_PATH", g_getenv("VELMORA_TEST_IMPORTERS_DIR"), TRUE);
  // GTK is set up for testing before GStreamer so the widget can be created when a sink is made.
  gtk_test_init(&argc, &argv, nullptr);
  gst_init(&argc, &argv);

  g_test_add_func("/sink/caps-from-modules", test_caps_from_modules);
  // Each table row becomes its own test, with a pointer to the static row as data.
  for (const auto &c : negotiation_cases)
    g_test_add_data_func(c.path, &c, test_negotiation);
  g_test_add_func("/sink/resolution-change", test_resolution_change);
  for (const auto &c : times_cases)
    g_test_add_data_func(c.path, &c, test_get_times);
  for (const auto &c : allocation_cases)
    g_test_add_data_func(c.path, &c, test_propose_allocation);
  g_test_add_func("/sink/context-query", test_context_query);
  g_test_add_func("/sink/tag-rotation", test_tag_rotation);
  for (const auto &c : blank_cases)
    g_test_add_data_func(c.path, &c, test_paused_to_ready);
  g_test_add_func("/sink/properties", test_properties);
  g_test_add_func("/sink/widget-from-other-thread", test_widget_from_other_thread);
  for (const auto &c : navigation_cases)
    g_test_add_data_func(c.path, &c, test_navigation);
  g_test_add_func("/sink/navigation/needs-playing", test_navigation_needs_playing);
  g_test_add_func("/sink/navigation/widget-outlives-sink", test_widget_outlives_sink);
  g_test_add_func("/sink/window/own", test_own_window);
  g_test_add_func("/sink/window/destroyed", test_widget_destroyed);
  g_test_add_func("/sink/pipeline/resolution-change", test_pipeline_resolution_change);
  g_test_add_func("/sink/pipeline/window-closed", test_pipeline_window_closed);
  g_test_add_func("/sink/pipeline/gst-launch", test_gst_launch);
  g_test_add_func("/sink/no-leaks", test_no_leaks);
  /* A top-level path of its own runs last. */
  g_test_add_func("/sink-in-widget-library/no-window", test_no_window_with_video_widget);

  // Runs the registered tests and returns the GLib test result as the exit status.
  return g_test_run();
}
