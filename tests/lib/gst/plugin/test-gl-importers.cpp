/* Tests of the importer modules: their module interface, which importer real
 * pipelines through "velmorasink" get, that their frames reach the sink's
 * widget, and that sinks with GL handlers leave nothing behind.
 *
 * The run's environment picks how GTK makes its GL contexts (GDK_DISABLE) and
 * tells what to expect in VELMORA_TEST_GL_PLATFORM: "egl", "glx" or "none"
 * (GTK without GL). GL is the runner's llvmpipe, drawn in software, unless
 * VELMORA_SINK_GL_RENDERER names a hardware renderer and
 * VELMORA_TEST_GL_RENDERING says "hardware". Which importer made a texture is
 * told by the log record each one writes for its frames. */
#include <gmodule.h>
#include <gst/gl/gl.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <initializer_list>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr guint wait_timeout_s = 60;

bool expect_gl() {
  return g_strcmp0(g_getenv("VELMORA_TEST_GL_PLATFORM"), "none") != 0;
}

bool expect_hardware_gl() {
  return expect_gl() && g_strcmp0(g_getenv("VELMORA_TEST_GL_RENDERING"), "hardware") == 0;
}

bool expect_software_gl() {
  return expect_gl() && !expect_hardware_gl();
}

/* The importers that made textures, from their log records. */
struct importer_log {
  GMutex lock;
  GPtrArray *type_names; /* interned */
  GWeakRef last;
};

importer_log texture_makers;

const gchar *const importer_categories[] = {"velmoraglimporter", "velmoragluploader",
                                            "velmorasysmemimporter"};

void record_importer(GstDebugCategory *category, GstDebugLevel level, const gchar *file,
                     const gchar *function, gint line, GObject *object, GstDebugMessage *message,
                     gpointer) noexcept {
  bool ours = false;
  for (const gchar *name : importer_categories)
    ours = ours || g_str_equal(gst_debug_category_get_name(category), name);

  /* Their debug lines are only on for this; problems still show. */
  if (!ours || level <= GST_LEVEL_WARNING)
    gst_debug_log_default(category, level, file, function, line, object, message, nullptr);
  if (!ours || level != GST_LEVEL_LOG || !object)
    return;

  g_mutex_lock(&texture_makers.lock);
  const gchar *type_name = g_intern_string(G_OBJECT_TYPE_NAME(object));
  if (!g_ptr_array_find(texture_makers.type_names, type_name, nullptr))
    g_ptr_array_add(texture_makers.type_names, const_cast<gchar *>(type_name));
  g_weak_ref_set(&texture_makers.last, object);
  g_mutex_unlock(&texture_makers.lock);
}

void watch_importers() {
  g_mutex_init(&texture_makers.lock);
  texture_makers.type_names = g_ptr_array_new();
  g_weak_ref_init(&texture_makers.last, nullptr);

  for (const gchar *name : importer_categories)
    gst_debug_set_threshold_for_name(name, GST_LEVEL_LOG);
  gst_debug_remove_log_function(gst_debug_log_default);
  gst_debug_add_log_function(record_importer, nullptr, nullptr);
}

/* Forgets what was seen; returns the importers' type names so far. */
GPtrArray *take_texture_makers() {
  g_mutex_lock(&texture_makers.lock);
  GPtrArray *seen = texture_makers.type_names;
  texture_makers.type_names = g_ptr_array_new();
  g_mutex_unlock(&texture_makers.lock);
  return seen;
}

/* Runs the main loop until @done says so; FALSE after the timeout. */
template <typename Pred> bool iterate_until(Pred done) {
  gint64 deadline = g_get_monotonic_time() + wait_timeout_s * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

/* Module interface */

typedef GstCaps *(*make_caps_func)(gboolean, guint *, GPtrArray *);
typedef GstObject *(*make_importer_func)(GPtrArray *);

struct module_case {
  const gchar *name;
  guint rank;
  /* The usable caps' rank where GL is drawn in software. */
  guint software_rank;
  bool needs_gl;
  const gchar *type_name;
  /* Frames the usable caps must take, memory and format. */
  const gchar *takes[6];
};

const module_case module_cases[] = {
    {"gstvelmoraglimporter",
     GST_RANK_SECONDARY,
     31,
     true,
     "GstVelmoraGLImporter",
     {"memory:GLMemory RGBA", "memory:GLMemory RGBx", "memory:GLMemory RGB"}},
    {"gstvelmoragluploader",
     GST_RANK_MARGINAL + 1,
     15,
     true,
     "GstVelmoraGLUploader",
     {"memory:SystemMemory I420", "memory:SystemMemory NV12", "memory:SystemMemory YUY2",
      "memory:SystemMemory BGRx", "memory:GLMemory NV12", "memory:GLMemory BGRA"}},
    {"gstvelmorasysmemimporter",
     GST_RANK_MARGINAL,
     GST_RANK_MARGINAL,
     false,
     "GstVelmoraSysMemImporter",
     {"memory:SystemMemory RGBA", "memory:SystemMemory BGRx", "memory:SystemMemory RGB",
      "memory:SystemMemory I420", "memory:SystemMemory NV12", "memory:SystemMemory P010_10LE"}},
};

/* "memory:X FORMAT" as the fixed caps of a small frame. */
GstCaps *frame_caps(const gchar *memory_and_format) {
  gchar **parts = g_strsplit(memory_and_format, " ", 2);
  gchar *description = g_strdup_printf("video/x-raw(%s), format=%s, width=160, height=120, "
                                       "framerate=25/1, texture-target=2D",
                                       parts[0], parts[1]);
  GstCaps *caps = gst_caps_from_string(description);
  if (g_str_equal(parts[0], GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY))
    gst_structure_remove_field(gst_caps_get_structure(caps, 0), "texture-target");
  g_free(description);
  g_strfreev(parts);
  return caps;
}

GModule *open_module(const gchar *name) {
  const gchar *dir = g_getenv("VELMORA_SINK_IMPORTER_PATH");
  g_assert_nonnull(dir);
  gchar *file = g_strconcat("lib", name, ".", G_MODULE_SUFFIX, nullptr);
  gchar *path = g_build_filename(dir, file, nullptr);
  g_free(file);
  GModule *module = g_module_open(path, G_MODULE_BIND_LAZY);
  g_assert_nonnull(module);
  g_free(path);
  return module;
}

template <typename Func> Func lookup(GModule *module, const gchar *symbol) {
  gpointer func = nullptr;
  g_assert_true(g_module_symbol(module, symbol, &func));
  return reinterpret_cast<Func>(func);
}

/* Each module offers template caps, and usable caps with its rank as far as
 * this process can use it: the GL modules only with a GL context shared with
 * GTK, adding their handler either way. */
void test_module(gconstpointer data) {
  const auto *row = static_cast<const module_case *>(data);
  GModule *module = open_module(row->name);
  auto make_caps = lookup<make_caps_func>(module, "make_caps");
  auto make_importer = lookup<make_importer_func>(module, "make_importer");

  guint rank = GST_RANK_NONE;
  GstCaps *template_caps = make_caps(TRUE, &rank, nullptr);
  g_assert_nonnull(template_caps);
  g_assert_false(gst_caps_is_empty(template_caps));
  g_assert_cmpuint(rank, ==, row->rank);

  GPtrArray *handlers = g_ptr_array_new_with_free_func(gst_object_unref);
  rank = GST_RANK_NONE;
  GstCaps *caps = make_caps(FALSE, &rank, handlers);
  g_assert_cmpuint(handlers->len, ==, (row->needs_gl ? 1u : 0u));

  if (row->needs_gl && !expect_gl()) {
    g_assert_null(caps);
  } else {
    g_assert_nonnull(caps);
    g_assert_cmpuint(rank, ==, expect_software_gl() ? row->software_rank : row->rank);
    g_assert_true(gst_caps_is_subset(caps, template_caps));
    for (const gchar *frame : row->takes) {
      if (!frame)
        break;
      GstCaps *one = frame_caps(frame);
      if (!gst_caps_is_subset(one, caps))
        g_error("%s does not take %s", row->name, frame);
      gst_caps_unref(one);
    }

    GstObject *importer = make_importer(handlers);
    g_assert_nonnull(importer);
    g_assert_cmpstr(G_OBJECT_TYPE_NAME(importer), ==, row->type_name);
    gst_object_unref(importer);
    gst_caps_unref(caps);
  }

  g_ptr_array_unref(handlers);
  gst_caps_unref(template_caps);
}

/* Both GL modules evaluated for one loader share one handler. */
void test_modules_share_handler(gconstpointer) {
  GPtrArray *handlers = g_ptr_array_new_with_free_func(gst_object_unref);

  for (const gchar *name : {"gstvelmoraglimporter", "gstvelmoragluploader"}) {
    auto make_caps = lookup<make_caps_func>(open_module(name), "make_caps");
    guint rank = GST_RANK_NONE;
    GstCaps *caps = make_caps(FALSE, &rank, handlers);
    g_assert_cmpint(caps != nullptr, ==, expect_gl());
    if (caps)
      gst_caps_unref(caps);
  }
  g_assert_cmpuint(handlers->len, ==, 1);

  gpointer handler = g_ptr_array_index(handlers, 0);
  g_object_add_weak_pointer(G_OBJECT(handler), &handler);
  g_ptr_array_unref(handlers);
  g_assert_null(handler);
}

/* Real pipelines */

struct pipeline_case {
  const gchar *name;
  const gchar *description;
  /* The importer expected with GL on hardware, with GL drawn in software, and
   * without GL; null: no importer takes the caps and negotiation fails. */
  const gchar *hardware_importer;
  const gchar *software_importer;
  const gchar *no_gl_importer;
  bool needs_gl;
  /* The format the sink must get, when it matters. */
  const gchar *sink_format = nullptr;
};

/* Red over blue, so that swapped channels and flipped rows both show. */
#define RED_SOURCE                                                                                 \
  "videotestsrc pattern=red ! video/x-raw, width=160, height=60 ! "                                \
  "videobox bottom=-60 fill=blue ! video/x-raw, width=160, height=120"

#define GL_UPLOADER "GstVelmoraGLUploader"
#define SYSMEM "GstVelmoraSysMemImporter"

/* GL frames stay in GL everywhere; frames in system memory are converted in GL
 * only where GL runs on hardware, else on the CPU (formats the system-memory
 * importer does not convert still go to GL). */
const pipeline_case pipeline_cases[] = {
    {"glsinkbin", RED_SOURCE " ! glsinkbin name=glsinkbin", "GstVelmoraGLImporter",
     "GstVelmoraGLImporter", nullptr, true},
    {"gl-memory-nv12",
     RED_SOURCE " ! glupload ! glcolorconvert ! video/x-raw(memory:GLMemory), format=NV12 ! "
                "velmorasink name=vsink",
     GL_UPLOADER, GL_UPLOADER, nullptr, true},
    {"system-memory-i420", RED_SOURCE ", format=I420 ! velmorasink name=vsink", GL_UPLOADER, SYSMEM,
     SYSMEM, false},
    {"system-memory-nv12",
     RED_SOURCE " ! videoconvert ! video/x-raw, format=NV12 ! velmorasink name=vsink", GL_UPLOADER,
     SYSMEM, SYSMEM, false},
    {"system-memory-nv21",
     RED_SOURCE " ! videoconvert ! video/x-raw, format=NV21 ! velmorasink name=vsink", GL_UPLOADER,
     SYSMEM, SYSMEM, false},
    {"system-memory-y41b",
     RED_SOURCE " ! videoconvert ! video/x-raw, format=Y41B ! velmorasink name=vsink", GL_UPLOADER,
     GL_UPLOADER, nullptr, false},
    /* As playbin puts it: the converter passes the decoder's format on. */
    {"videoconvert-i420", RED_SOURCE ", format=I420 ! videoconvert ! velmorasink name=vsink",
     GL_UPLOADER, SYSMEM, SYSMEM, false, "I420"},
    {"system-memory-rgba", RED_SOURCE ", format=RGBA ! velmorasink name=vsink", GL_UPLOADER, SYSMEM,
     SYSMEM, false},
    {"system-memory-bgrx", RED_SOURCE ", format=BGRx ! velmorasink name=vsink", GL_UPLOADER, SYSMEM,
     SYSMEM, false},
};

bool is_colour(const guint8 *pixel, guint8 r, guint8 g, guint8 b) {
  /* Colour conversions may round a little. */
  return ABS(pixel[0] - r) < 25 && ABS(pixel[1] - g) < 25 && ABS(pixel[2] - b) < 25 &&
         pixel[3] == 255;
}

/* Draws the picture's paintable with the renderer of the window it is in, the
 * way GTK shows it, and reads back a pixel of each half. */
bool picture_shows_frame(GtkWidget *picture) {
  GtkNative *native = gtk_widget_get_native(picture);
  GskRenderer *renderer = native ? gtk_native_get_renderer(native) : nullptr;
  if (!renderer || !gsk_renderer_is_realized(renderer))
    return false;

  GdkPaintable *paintable = gtk_picture_get_paintable(GTK_PICTURE(picture));
  gint width = gdk_paintable_get_intrinsic_width(paintable);
  gint height = gdk_paintable_get_intrinsic_height(paintable);
  if (width != 160 || height != 120)
    return false;

  GtkSnapshot *snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
  if (!node)
    return false;

  graphene_rect_t viewport =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_render_node_unref(node);

  GdkTextureDownloader *downloader = gdk_texture_downloader_new(texture);
  gdk_texture_downloader_set_format(downloader, GDK_MEMORY_R8G8B8A8);
  gsize stride = 0;
  GBytes *bytes = gdk_texture_downloader_download_bytes(downloader, &stride);
  const auto *pixels = static_cast<const guint8 *>(g_bytes_get_data(bytes, nullptr));
  bool shown = is_colour(pixels + (height / 4) * stride + (width / 2) * 4, 255, 0, 0) &&
               is_colour(pixels + (3 * height / 4) * stride + (width / 2) * 4, 0, 0, 255);

  g_bytes_unref(bytes);
  gdk_texture_downloader_free(downloader);
  g_object_unref(texture);
  return shown;
}

void test_pipeline(gconstpointer data) {
  const auto *row = static_cast<const pipeline_case *>(data);
  const gchar *expected = expect_hardware_gl()   ? row->hardware_importer
                          : expect_software_gl() ? row->software_importer
                                                 : row->no_gl_importer;
  if (!expect_gl() && row->needs_gl) {
    g_test_skip("GTK has no GL");
    return;
  }

  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(row->description, &error);
  if (!expected && g_error_matches(error, GST_PARSE_ERROR, GST_PARSE_ERROR_LINK)) {
    /* The sink's caps already refuse the source's. */
    g_clear_error(&error);
    gst_object_unref(pipeline);
    return;
  }
  g_assert_no_error(error);
  /* Inside "glsinkbin" as the video widget puts it. */
  GstElement *sink = nullptr;
  if (GstElement *glsinkbin = gst_bin_get_by_name(GST_BIN(pipeline), "glsinkbin")) {
    sink = gst_element_factory_make("velmorasink", nullptr);
    g_object_set(glsinkbin, "sink", sink, nullptr);
    gst_object_ref(sink);
    gst_object_unref(glsinkbin);
  } else {
    sink = gst_bin_get_by_name(GST_BIN(pipeline), "vsink");
  }
  g_assert_nonnull(sink);
  GstBus *bus = gst_element_get_bus(pipeline);

  GtkWidget *picture = nullptr;
  g_object_get(sink, "widget", &picture, nullptr);
  g_assert_true(GTK_IS_PICTURE(picture));

  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  GstMessage *error_message = nullptr;
  bool drawn = iterate_until([&] {
    error_message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    return error_message || picture_shows_frame(picture);
  });
  g_assert_true(drawn);

  GPtrArray *makers = take_texture_makers();
  if (expected) {
    if (error_message) {
      gchar *debug = nullptr;
      gst_message_parse_error(error_message, &error, &debug);
      g_error("%s: %s (%s)", row->name, error->message, debug);
    }
    /* The expected importer, and no other, made the textures shown. */
    g_assert_cmpuint(makers->len, ==, 1);
    g_assert_cmpstr(static_cast<const gchar *>(g_ptr_array_index(makers, 0)), ==, expected);
    if (row->sink_format) {
      GstPad *pad = gst_element_get_static_pad(sink, "sink");
      GstCaps *caps = gst_pad_get_current_caps(pad);
      g_assert_cmpstr(gst_structure_get_string(gst_caps_get_structure(caps, 0), "format"), ==,
                      row->sink_format);
      gst_caps_unref(caps);
      gst_object_unref(pad);
    }
  } else {
    g_assert_cmpuint(makers->len, ==, 0);
    /* Nothing downstream takes the caps: the source stops negotiating. */
    g_assert_nonnull(error_message);
    const GstStructure *details = nullptr;
    gst_message_parse_error_details(error_message, &details);
    gint flow_return = GST_FLOW_OK;
    g_assert_true(details && gst_structure_get_int(details, "flow-return", &flow_return));
    g_assert_cmpint(flow_return, ==, GST_FLOW_NOT_NEGOTIATED);
  }
  g_clear_pointer(&error_message, gst_message_unref);

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  g_object_unref(picture);
  g_ptr_array_unref(makers);
  iterate_until([] { return !g_main_context_pending(nullptr); });

  /* The importer went with the sink; GTK may let go of the last texture
   * (which holds its importer's frame) a few iterations later. */
  g_assert_true(iterate_until([] {
    GObject *importer = G_OBJECT(g_weak_ref_get(&texture_makers.last));
    bool gone = importer == nullptr;
    g_clear_object(&importer);
    return gone;
  }));
}

/* What the sink asks for first is what upstream elements that can give either
 * memory pick, and what the video widget reads to decide on glsinkbin: GL
 * memory only where GL runs on hardware. */
void test_preferred_memory(gconstpointer) {
  GstElement *sink = gst_element_factory_make("velmorasink", nullptr);
  gst_object_ref_sink(sink);
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  GstCaps *caps = gst_pad_query_caps(pad, nullptr);

  g_assert_false(gst_caps_is_empty(caps));
  g_assert_cmpint(
      gst_caps_features_contains(gst_caps_get_features(caps, 0), GST_CAPS_FEATURE_MEMORY_GL_MEMORY),
      ==, expect_hardware_gl());
  /* GL frames are taken all the same wherever GTK has GL. */
  bool any_gl = false;
  for (guint i = 0; i < gst_caps_get_size(caps); i++)
    any_gl = any_gl || gst_caps_features_contains(gst_caps_get_features(caps, i),
                                                  GST_CAPS_FEATURE_MEMORY_GL_MEMORY);
  g_assert_cmpint(any_gl, ==, expect_gl());

  gst_caps_unref(caps);
  gst_object_unref(pad);
  gst_object_unref(sink);
  iterate_until([] { return !g_main_context_pending(nullptr); });
}

/* Leaks */

guint count_fds() {
  GDir *dir = g_dir_open("/proc/self/fd", 0, nullptr);
  g_assert_nonnull(dir);
  guint n = 0;
  while (g_dir_read_name(dir))
    n++;
  g_dir_close(dir);
  return n;
}

/* GLib's shared thread pool starts and ends "pool-*" workers on its own. */
guint count_threads() {
  GDir *dir = g_dir_open("/proc/self/task", 0, nullptr);
  g_assert_nonnull(dir);
  guint n = 0;
  while (const gchar *task = g_dir_read_name(dir)) {
    gchar *comm_path = g_build_filename("/proc/self/task", task, "comm", nullptr);
    gchar *comm = nullptr;
    if (g_file_get_contents(comm_path, &comm, nullptr, nullptr) && !g_str_has_prefix(comm, "pool-"))
      n++;
    g_free(comm);
    g_free(comm_path);
  }
  g_dir_close(dir);
  return n;
}

/* Heap memory in use: unlike the resident size, it does not move with the
 * allocator's caching and fragmentation. */
gsize heap_in_use_kib() {
#if defined(__GLIBC__)
  struct mallinfo2 info = mallinfo2();
  return (info.uordblks + info.hblkhd) / 1024;
#else
  return 0;
#endif
}

/* One sink as an application uses it: created on the main thread, its widget
 * taken, its GL contexts handed to the pipeline, then dropped. Everything it
 * made must go with it. */
void make_and_drop_sink() {
  GstElement *sink = gst_element_factory_make("velmorasink", nullptr);
  g_assert_nonnull(sink);
  gst_object_ref_sink(sink);

  GtkWidget *widget = nullptr;
  g_object_get(sink, "widget", &widget, nullptr);
  g_assert_nonnull(widget);

  gpointer weak_sink = sink, weak_widget = widget, weak_context = nullptr;
  g_object_add_weak_pointer(G_OBJECT(sink), &weak_sink);
  g_object_add_weak_pointer(G_OBJECT(widget), &weak_widget);

  /* As upstream GL elements ask for it. */
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  GstQuery *query = gst_query_new_context("gst.gl.local_context");
  g_assert_cmpint(gst_pad_query(pad, query), ==, expect_gl());
  gst_object_unref(pad);
  if (expect_gl()) {
    GstContext *context = nullptr;
    gst_query_parse_context(query, &context);
    GstGLContext *gl_context = nullptr;
    gst_structure_get(gst_context_get_structure(context), "context", GST_TYPE_GL_CONTEXT,
                      &gl_context, nullptr);
    g_assert_nonnull(gl_context);
    weak_context = gl_context;
    g_object_add_weak_pointer(G_OBJECT(gl_context), &weak_context);
    gst_object_unref(gl_context);
  }
  gst_query_unref(query);

  g_object_unref(widget);
  gst_object_unref(sink);
  iterate_until([] { return !g_main_context_pending(nullptr); });

  g_assert_null(weak_sink);
  g_assert_null(weak_widget);
  g_assert_null(weak_context);
}

void test_fifty_sinks(gconstpointer) {
  /* The first sinks load the modules and bring GTK's and the driver's GL up
   * for good. */
  for (guint i = 0; i < 5; i++)
    make_and_drop_sink();

  guint fds = count_fds();
  guint threads = count_threads();
  gsize heap = heap_in_use_kib();

  for (guint i = 0; i < 50; i++)
    make_and_drop_sink();

  /* Fewer is fine: GLib, GTK and the driver close some of theirs lazily. A
   * Wayland compositor also hands over descriptors of its own (keymaps) that
   * GTK closes once it has read them: wait for those; a leaked one stays. */
  g_assert_true(iterate_until([&] { return count_fds() <= fds; }));
  g_assert_cmpuint(count_threads(), <=, threads);
  /* Each GL context left behind would hold hundreds of KiB; GTK itself keeps
   * well under 1 KiB per GL context it ever made. */
  gsize grown = heap_in_use_kib() > heap ? heap_in_use_kib() - heap : 0;
  g_test_message("Heap in use grew by %" G_GSIZE_FORMAT " KiB over 50 sinks", grown);
  g_assert_cmpuint(grown, <, 1024);
}

} // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  gtk_test_init(&argc, &argv, nullptr);

  watch_importers();

  for (const auto &row : module_cases) {
    gchar *path = g_strdup_printf("/gl-importers/module/%s", row.name);
    g_test_add_data_func(path, &row, test_module);
    g_free(path);
  }
  g_test_add_data_func("/gl-importers/module/share-handler", nullptr, test_modules_share_handler);
  for (const auto &row : pipeline_cases) {
    gchar *path = g_strdup_printf("/gl-importers/pipeline/%s", row.name);
    g_test_add_data_func(path, &row, test_pipeline);
    g_free(path);
  }
  g_test_add_data_func("/gl-importers/preferred-memory", nullptr, test_preferred_memory);
  g_test_add_data_func("/gl-importers/fifty-sinks", nullptr, test_fifty_sinks);

  return g_test_run();
}
