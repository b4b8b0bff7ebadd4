/* Tests of the GL context handler on GTK's real GL contexts.
 *
 * The run's environment picks how GTK makes its contexts (GDK_DISABLE,
 * GST_GL_API) and tells what to expect: VELMORA_TEST_GL_PLATFORM is "egl",
 * "glx" or "none" (GTK without GL), VELMORA_TEST_GL_API "gl" or "gles". */
#include <gst/gl/gl.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include "gstvelmoraglcontexthandler.h"

#include <cstring>
#include <initializer_list>

#include "test-log.h"

namespace {

struct expectation {
  const gchar *platform; /* "egl", "glx" or "none" */
  bool gles;
};

expectation expected() {
  const gchar *platform = g_getenv("VELMORA_TEST_GL_PLATFORM");
  return {platform ? platform : "egl", g_strcmp0(g_getenv("VELMORA_TEST_GL_API"), "gles") == 0};
}

bool expect_gl() {
  return g_strcmp0(expected().platform, "none") != 0;
}

GPtrArray *new_handler_array() {
  return g_ptr_array_new_with_free_func(gst_object_unref);
}

GstVelmoraGLContextHandler *make_handler(GPtrArray *handlers) {
  gst_velmora_gl_context_handler_add_handler(handlers);
  g_assert_cmpuint(handlers->len, ==, 1);
  return GST_VELMORA_GL_CONTEXT_HANDLER(g_ptr_array_index(handlers, 0));
}

/* Asks the handler the way the sink does, and returns the answered context. */
GstContext *query_context(GstVelmoraGLContextHandler *handler, const gchar *type) {
  GstElement *sink = gst_element_factory_make("fakesink", nullptr);
  g_assert_nonnull(sink);
  gst_object_ref_sink(sink);

  GstQuery *query = gst_query_new_context(type);
  GstContext *context = nullptr;
  if (gst_velmora_context_handler_handle_context_query(GST_VELMORA_CONTEXT_HANDLER(handler),
                                                       GST_BASE_SINK(sink), query)) {
    GstContext *answered = nullptr;
    gst_query_parse_context(query, &answered);
    context = answered ? gst_context_ref(answered) : nullptr;
  }

  gst_query_unref(query);
  gst_object_unref(sink);
  return context;
}

GstGLContext *context_from(GstContext *context) {
  GstGLContext *gl_context = nullptr;
  if (context)
    gst_structure_get(gst_context_get_structure(context), "context", GST_TYPE_GL_CONTEXT,
                      &gl_context, nullptr);
  return gl_context;
}

bool same_display(GstGLContext *context, GstGLDisplay *display) {
  GstGLDisplay *context_display = gst_gl_context_get_display(context);
  gst_object_unref(context_display);
  return context_display == display;
}

/* Two GL modules evaluate their caps for one loader: one handler results, found
 * by its own type and by the base type, and it goes with the array. */
void test_add_handler(gconstpointer) {
  GPtrArray *handlers = new_handler_array();

  gst_velmora_gl_context_handler_add_handler(handlers);
  gst_velmora_gl_context_handler_add_handler(handlers);
  g_assert_cmpuint(handlers->len, ==, 1);

  gpointer handler = g_ptr_array_index(handlers, 0);
  g_assert_true(GST_IS_VELMORA_GL_CONTEXT_HANDLER(handler));
  g_assert_false(g_object_is_floating(handler));

  for (GType type : {GST_TYPE_VELMORA_GL_CONTEXT_HANDLER, GST_TYPE_VELMORA_CONTEXT_HANDLER}) {
    GstVelmoraContextHandler *found = gst_velmora_context_handler_obtain_with_type(handlers, type);
    g_assert_true(found == handler);
    gst_object_unref(found);
  }

  g_object_add_weak_pointer(G_OBJECT(handler), &handler);
  g_ptr_array_unref(handlers);
  g_assert_null(handler);
}

struct caps_case {
  const gchar *features;
  gboolean only_2d;
};

const caps_case caps_cases[] = {
    {GST_CAPS_FEATURE_MEMORY_GL_MEMORY, TRUE},
    {GST_CAPS_FEATURE_MEMORY_GL_MEMORY, FALSE},
    {GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY, TRUE},
};

/* The caps of frames GTK can take as GL textures: overlay meta form first,
 * GTK's four formats, and the 2D restriction only when asked for. */
void test_gdk_gl_caps(gconstpointer data) {
  const auto *row = static_cast<const caps_case *>(data);
  GstCaps *caps = gst_velmora_gl_context_handler_make_gdk_gl_caps(row->features, row->only_2d);

  g_assert_cmpuint(gst_caps_get_size(caps), ==, 2);

  GstCapsFeatures *with_overlays = gst_caps_features_new_static_str(
      row->features, GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION, nullptr);
  GstCapsFeatures *plain = gst_caps_features_new_single_static_str(row->features);
  g_assert_true(gst_caps_features_is_equal(gst_caps_get_features(caps, 0), with_overlays));
  g_assert_true(gst_caps_features_is_equal(gst_caps_get_features(caps, 1), plain));
  gst_caps_features_free(with_overlays);
  gst_caps_features_free(plain);

  for (guint i = 0; i < 2; i++) {
    GstStructure *s = gst_caps_get_structure(caps, i);
    g_assert_true(gst_structure_has_name(s, "video/x-raw"));
    g_assert_cmpint(gst_structure_has_field(s, "texture-target"), ==, row->only_2d);

    const GValue *formats = gst_structure_get_value(s, "format");
    g_assert_true(GST_VALUE_HOLDS_LIST(formats));
    const gchar *expected_formats[] = {"RGBA64_LE", "RGBA", "RGBx", "RGB"};
    g_assert_cmpuint(gst_value_list_get_size(formats), ==, G_N_ELEMENTS(expected_formats));
    for (guint j = 0; j < G_N_ELEMENTS(expected_formats); j++)
      g_assert_cmpstr(g_value_get_string(gst_value_list_get_value(formats, j)), ==,
                      expected_formats[j]);
  }

  /* A fixed frame of each target: external textures only without the 2D rule. */
  for (const gchar *target : {"2D", "external-oes"}) {
    gchar *frame = g_strdup_printf("video/x-raw(%s), format=RGBA, width=1920, height=1080, "
                                   "framerate=30/1, texture-target=%s",
                                   row->features, target);
    GstCaps *frame_caps = gst_caps_from_string(frame);
    gboolean expected_match = !row->only_2d || g_str_equal(target, "2D");
    g_assert_cmpint(gst_caps_is_subset(frame_caps, caps), ==, expected_match);
    gst_caps_unref(frame_caps);
    g_free(frame);
  }

  GstCaps *yuv = gst_caps_from_string("video/x-raw, format=NV12, width=16, height=16");
  gst_caps_set_features_simple(yuv, gst_caps_features_new_single_static_str(row->features));
  g_assert_false(gst_caps_can_intersect(yuv, caps));
  gst_caps_unref(yuv);

  gst_caps_unref(caps);
}

/* The handler answers the pipeline's context queries with a display of GTK's
 * kind, GTK's own context wrapped on GTK's platform, and a context of its own
 * that shares with it; or answers nothing when GTK has no GL. */
void test_contexts(gconstpointer) {
  const expectation expect = expected();
  GPtrArray *handlers = new_handler_array();
  GstVelmoraGLContextHandler *handler = make_handler(handlers);

  GstContext *display_context = query_context(handler, GST_GL_DISPLAY_CONTEXT_TYPE);
  GstContext *app_context = query_context(handler, "gst.gl.app_context");
  GstContext *local_context = query_context(handler, "gst.gl.local_context");
  GstGLContext *own = gst_velmora_gl_context_handler_get_gst_context(handler);

  if (!expect_gl()) {
    g_assert_null(display_context);
    g_assert_null(app_context);
    g_assert_null(local_context);
    g_assert_null(own);
    g_ptr_array_unref(handlers);
    return;
  }

  g_assert_nonnull(display_context);
  GstGLDisplay *display = nullptr;
  g_assert_true(gst_context_get_gl_display(display_context, &display));
  GstGLDisplayType display_type = gst_gl_display_get_handle_type(display);
  if (g_str_equal(expect.platform, "glx"))
    g_assert_cmpint(display_type & GST_GL_DISPLAY_TYPE_X11, !=, 0);
  else
    g_assert_cmpint(display_type & GST_GL_DISPLAY_TYPE_EGL, !=, 0);

  GstGLContext *wrapped = context_from(app_context);
  g_assert_nonnull(wrapped);
  g_assert_cmpint(gst_gl_context_get_gl_platform(wrapped), ==,
                  g_str_equal(expect.platform, "glx") ? GST_GL_PLATFORM_GLX : GST_GL_PLATFORM_EGL);
  g_assert_true(same_display(wrapped, display));

  GstGLAPI api = gst_gl_context_get_gl_api(wrapped);
  if (expect.gles) {
    g_assert_cmpint(api & GST_GL_API_GLES2, !=, 0);
  } else {
    g_assert_cmpint(api & (GST_GL_API_OPENGL | GST_GL_API_OPENGL3), !=, 0);
    /* Without GST_GL_API a driver offering 3.2 or newer gets it. */
    if (!g_getenv("GST_GL_API"))
      g_assert_true(gst_gl_context_check_gl_version(wrapped, GST_GL_API_OPENGL3, 3, 2));
  }

  GstGLContext *local = context_from(local_context);
  g_assert_nonnull(local);
  g_assert_true(local == own);
  g_assert_true(local != wrapped);
  g_assert_true(same_display(local, display));
  g_assert_true(gst_gl_context_can_share(local, wrapped));
  g_assert_cmpint(gst_gl_context_get_gl_api(local) & api, !=, 0);

  /* Nothing the pipeline got keeps the handler's GL objects once all is dropped. */
  gpointer weak_local = local, weak_wrapped = wrapped, weak_display = display;
  g_object_add_weak_pointer(G_OBJECT(local), &weak_local);
  g_object_add_weak_pointer(G_OBJECT(wrapped), &weak_wrapped);
  g_object_add_weak_pointer(G_OBJECT(display), &weak_display);

  gst_object_unref(local);
  gst_object_unref(own);
  gst_object_unref(wrapped);
  gst_object_unref(display);
  gst_context_unref(display_context);
  gst_context_unref(app_context);
  gst_context_unref(local_context);
  g_ptr_array_unref(handlers);

  g_assert_null(weak_local);
  g_assert_null(weak_wrapped);
  g_assert_null(weak_display);
}

struct texture_case {
  GstVideoFormat format;
  /* One pixel as the frame stores it, and as GTK should hand it back. */
  guint8 pixel[8];
  guint pixel_size;
  guint8 rgba[4];
};

const texture_case texture_cases[] = {
    /* Straight alpha stays straight: a half-transparent orange comes back as is. */
    {GST_VIDEO_FORMAT_RGBA, {200, 100, 50, 128}, 4, {200, 100, 50, 128}},
    /* The padding byte is no alpha. */
    {GST_VIDEO_FORMAT_RGBx, {10, 200, 30, 0}, 4, {10, 200, 30, 255}},
    {GST_VIDEO_FORMAT_RGB, {250, 20, 90}, 3, {250, 20, 90, 255}},
    {GST_VIDEO_FORMAT_RGBA64_LE,
     {0x00, 0x10, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff},
     8,
     {16, 128, 255, 255}},
};

/* Fills a system-memory frame with one pixel value and uploads it into the
 * handler's own context, the way the GL elements upstream make frames. */
GstBuffer *make_gl_frame(GstGLContext *context, const texture_case *row, GstVideoInfo *gl_info) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, row->format, 16, 8);
  GstBuffer *frame = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  g_assert_true(gst_buffer_map(frame, &map, GST_MAP_WRITE));
  for (gint y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); y++)
    for (gint x = 0; x < GST_VIDEO_INFO_WIDTH(&info); x++)
      memcpy(map.data + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) + x * row->pixel_size, row->pixel,
             row->pixel_size);
  gst_buffer_unmap(frame, &map);

  GstCaps *in_caps = gst_video_info_to_caps(&info);
  GstCaps *out_caps = gst_caps_copy(in_caps);
  gst_caps_set_features_simple(
      out_caps, gst_caps_features_new_single_static_str(GST_CAPS_FEATURE_MEMORY_GL_MEMORY));
  gst_caps_set_simple(out_caps, "texture-target", G_TYPE_STRING, "2D", nullptr);
  g_assert_true(gst_video_info_from_caps(gl_info, out_caps));

  GstGLUpload *upload = gst_gl_upload_new(context);
  g_assert_true(gst_gl_upload_set_caps(upload, in_caps, out_caps));
  GstBuffer *uploaded = nullptr;
  g_assert_cmpint(gst_gl_upload_perform_with_buffer(upload, frame, &uploaded), ==,
                  GST_GL_UPLOAD_DONE);
  g_assert_nonnull(uploaded);

  /* Producers mark where their rendering ends. */
  uploaded = gst_buffer_make_writable(uploaded);
  if (!gst_buffer_get_gl_sync_meta(uploaded))
    gst_buffer_add_gl_sync_meta(context, uploaded);

  gst_object_unref(upload);
  gst_caps_unref(in_caps);
  gst_caps_unref(out_caps);
  gst_buffer_unref(frame);
  return uploaded;
}

/* GL frames become GL textures of GTK's that read back with the frame's
 * pixels, and keep their buffer until GTK lets go of the texture. A frame in
 * system memory is refused instead of being taken for a texture name. */
void test_texture(gconstpointer data) {
  const auto *row = static_cast<const texture_case *>(data);
  if (!expect_gl()) {
    g_test_skip("GTK has no GL");
    return;
  }

  GPtrArray *handlers = new_handler_array();
  GstVelmoraGLContextHandler *handler = make_handler(handlers);
  GstGLContext *context = gst_velmora_gl_context_handler_get_gst_context(handler);
  g_assert_nonnull(context);

  GstVideoInfo gl_info;
  GstBuffer *buffer = make_gl_frame(context, row, &gl_info);

  GdkTexture *texture = gst_velmora_gl_context_handler_make_gl_texture(handler, buffer, &gl_info);
  g_assert_true(GDK_IS_GL_TEXTURE(texture));
  g_assert_cmpint(gdk_texture_get_width(texture), ==, 16);
  g_assert_cmpint(gdk_texture_get_height(texture), ==, 8);
  g_assert_cmpint(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer), ==, 2);

  GdkTextureDownloader *downloader = gdk_texture_downloader_new(texture);
  gdk_texture_downloader_set_format(downloader, GDK_MEMORY_R8G8B8A8);
  gsize stride = 0;
  GBytes *bytes = gdk_texture_downloader_download_bytes(downloader, &stride);
  const auto *pixels = static_cast<const guint8 *>(g_bytes_get_data(bytes, nullptr));
  for (guint c = 0; c < 4; c++) {
    /* One step of rounding either way. */
    g_assert_cmpint(ABS(pixels[4 * 20 + c] - row->rgba[c]), <=, 1);
  }
  g_bytes_unref(bytes);
  gdk_texture_downloader_free(downloader);

  g_object_unref(texture);
  g_assert_cmpint(GST_MINI_OBJECT_REFCOUNT_VALUE(buffer), ==, 1);

  GstVideoInfo sysmem_info;
  gst_video_info_set_format(&sysmem_info, row->format, 16, 8);
  GstBuffer *sysmem = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&sysmem_info), nullptr);
  g_assert_null(gst_velmora_gl_context_handler_make_gl_texture(handler, sysmem, &sysmem_info));
  gst_buffer_unref(sysmem);

  gst_buffer_unref(buffer);
  gst_object_unref(context);
  g_ptr_array_unref(handlers);
}

/* Records on which thread GDK's GL contexts go away. */
struct dispose_record {
  GObjectClass *context_class;
  void (*dispose)(GObject *);
  GThread *thread;
  guint count;
};

dispose_record gl_context_disposals;

void record_dispose(GObject *object) {
  gl_context_disposals.thread = g_thread_self();
  gl_context_disposals.count++;
  gl_context_disposals.dispose(object);
}

gpointer drop_handlers(gpointer handlers) {
  g_ptr_array_unref(static_cast<GPtrArray *>(handlers));
  return nullptr;
}

/* The last sink reference, and with it the handler, may go on a pipeline
 * thread; GTK's context is still let go on the main thread. */
void test_release_off_main(gconstpointer) {
  if (!expect_gl()) {
    g_test_skip("GTK has no GL");
    return;
  }

  /* Contexts of earlier handlers still on their way out. */
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (g_main_context_iteration(nullptr, FALSE) && g_get_monotonic_time() < deadline)
    ;

  GdkGLContext *probe = gdk_display_create_gl_context(gdk_display_get_default(), nullptr);
  g_assert_nonnull(probe);
  gl_context_disposals.context_class = G_OBJECT_GET_CLASS(probe);
  gl_context_disposals.dispose = gl_context_disposals.context_class->dispose;
  g_object_unref(probe);

  GPtrArray *handlers = new_handler_array();
  make_handler(handlers);

  gl_context_disposals.context_class->dispose = record_dispose;
  GThread *thread = g_thread_new("pipeline", drop_handlers, handlers);
  g_thread_join(thread);

  /* Not a blocking iteration: should nothing come, the deadline still ends
   * the wait. */
  deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (gl_context_disposals.count == 0 && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(1000);
  }
  gl_context_disposals.context_class->dispose = gl_context_disposals.dispose;

  g_assert_cmpuint(gl_context_disposals.count, ==, 1);
  g_assert_true(gl_context_disposals.thread == g_thread_self());
}

struct renderer_case {
  const gchar *name;
  /* Stands in for the driver's renderer; null: the runner's own, Mesa's
   * llvmpipe (run-session.sh forces software GL). */
  const gchar *renderer;
  bool software;
};

const renderer_case renderer_cases[] = {
    {"runner", nullptr, true},
    {"llvmpipe", "llvmpipe (LLVM 19.1.7, 256 bits)", true},
    {"softpipe", "softpipe", true},
    {"swrast", "Software Rasterizer", true},
    {"zink-on-lavapipe", "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
    {"windows-fallback", "GDI Generic", true},
    {"warp", "ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)", true},
    {"apple", "Apple Software Renderer", true},
    {"swiftshader",
     "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)", true},
    {"intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
    /* Hardware drivers built with LLVM name it too. */
    {"radeonsi", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 17.0.6, DRM 3.54, 6.5.0)", false},
    {"nvidia", "NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
};

/* GTK's renderer decides whether the GL modules rank above the system-memory
 * importer: on hardware they keep their ranks, in software they fall below
 * GST_RANK_MARGINAL in the same order. Without GL there is nothing to tell. */
void test_renderer(gconstpointer data) {
  const auto *row = static_cast<const renderer_case *>(data);
  if (row->renderer)
    g_setenv("VELMORA_SINK_GL_RENDERER", row->renderer, TRUE);

  GPtrArray *handlers = new_handler_array();
  GstVelmoraGLContextHandler *handler = make_handler(handlers);
  g_unsetenv("VELMORA_SINK_GL_RENDERER");

  const bool software = expect_gl() && row->software;
  g_assert_cmpint(gst_velmora_gl_context_handler_renders_in_software(handler), ==, software);

  const guint gl_importer =
      gst_velmora_gl_context_handler_importer_rank(handler, GST_RANK_SECONDARY);
  const guint uploader =
      gst_velmora_gl_context_handler_importer_rank(handler, GST_RANK_MARGINAL + 1);
  if (software) {
    g_assert_cmpuint(gl_importer, <, GST_RANK_MARGINAL);
    g_assert_cmpuint(uploader, <, gl_importer);
    g_assert_cmpuint(gst_velmora_gl_context_handler_importer_rank(handler, G_MAXUINT), <,
                     GST_RANK_MARGINAL);
  } else {
    g_assert_cmpuint(gl_importer, ==, GST_RANK_SECONDARY);
    g_assert_cmpuint(uploader, ==, GST_RANK_MARGINAL + 1);
  }

  g_ptr_array_unref(handlers);
}

/* Renders a red square with a GL renderer of GTK's and tells whether it came
 * back red. */
bool gtk_gl_renders(GskRenderer *renderer) {
  GdkRGBA red = {1, 0, 0, 1};
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, 8, 8);
  GskRenderNode *node = gsk_color_node_new(&red, &bounds);
  GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &bounds);
  guint8 pixels[8 * 8 * 4] = {};
  gdk_texture_download(texture, pixels, 8 * 4);
  g_object_unref(texture);
  gsk_render_node_unref(node);
  /* Memory order of GDK_MEMORY_DEFAULT (B8G8R8A8 premultiplied). */
  return pixels[0] == 0 && pixels[1] == 0 && pixels[2] == 255 && pixels[3] == 255;
}

/* GTK's EGL display is shared with GStreamer for the handler's lifetime only:
 * once GStreamer lets go of every display and context it got, GTK must still
 * draw with GL. A display wrapped the wrong way round (GStreamer owning the
 * EGL display underneath GTK's) is terminated at that point, and GTK's own
 * rendering fails. The choice the handler made is in the log. */
void test_gtk_survives_release(gconstpointer) {
  if (!expect_gl()) {
    g_test_skip("GTK has no GL");
    return;
  }

  GskRenderer *renderer = gsk_gl_renderer_new();
  GError *error = nullptr;
  g_assert_true(gsk_renderer_realize_for_display(renderer, gdk_display_get_default(), &error));
  g_assert_no_error(error);
  g_assert_true(gtk_gl_renders(renderer));

  GPtrArray *handlers = new_handler_array();
  GstVelmoraGLContextHandler *handler = make_handler(handlers);
  GstContext *display_context = query_context(handler, GST_GL_DISPLAY_CONTEXT_TYPE);
  GstContext *local_context = query_context(handler, "gst.gl.local_context");
  g_assert_nonnull(display_context);
  g_assert_nonnull(local_context);

  /* GStreamer really uses its context: a frame goes up into it. */
  GstGLContext *local = context_from(local_context);
  GstGLUpload *upload = gst_gl_upload_new(local);
  GstCaps *in = gst_caps_from_string("video/x-raw, format=RGBA, width=8, height=8");
  GstCaps *out = gst_caps_from_string("video/x-raw(memory:GLMemory), format=RGBA, width=8, "
                                      "height=8, texture-target=2D");
  g_assert_true(gst_gl_upload_set_caps(upload, in, out));
  GstBuffer *frame = gst_buffer_new_allocate(nullptr, 8 * 8 * 4, nullptr);
  gst_buffer_memset(frame, 0, 0x80, 8 * 8 * 4);
  GstBuffer *uploaded = nullptr;
  g_assert_cmpint(gst_gl_upload_perform_with_buffer(upload, frame, &uploaded), ==,
                  GST_GL_UPLOAD_DONE);
  gst_buffer_unref(uploaded);
  gst_buffer_unref(frame);
  gst_caps_unref(in);
  gst_caps_unref(out);
  gst_object_unref(upload);

  GstGLDisplay *display = nullptr;
  g_assert_true(gst_context_get_gl_display(display_context, &display));
  gpointer weak_display = display;
  g_object_add_weak_pointer(G_OBJECT(display), &weak_display);
  gst_object_unref(display);
  gst_object_unref(local);
  gst_context_unref(display_context);
  gst_context_unref(local_context);
  g_ptr_array_unref(handlers);

  /* GTK's wrapped context is let go on the main context. */
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (weak_display && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(1000);
  }
  g_assert_null(weak_display);

  g_assert_true(gtk_gl_renders(renderer));
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);

  const gchar *expected_choice = nullptr;
  if (g_strcmp0(g_getenv("VELMORA_TEST_DISPLAY"), "wayland") == 0)
    expected_choice = "Using EGL on Wayland";
  else
    expected_choice = g_str_equal(expected().platform, "glx") ? "Using GLX on X11" : "Using EGL on X11";
  g_assert_cmpuint(test::LogCapture::count(GST_LEVEL_INFO, expected_choice), >, 0);
}

} // namespace

int main(int argc, char **argv) {
  test::LogCapture::install({"velmoraglcontexthandler"});
  gst_init(&argc, &argv);
  gtk_test_init(&argc, &argv, nullptr);

  g_test_add_data_func("/gl-context-handler/add-handler", nullptr, test_add_handler);
  for (const auto &row : caps_cases) {
    gchar *path = g_strdup_printf("/gl-context-handler/gdk-gl-caps/%s/%s", row.features,
                                  row.only_2d ? "2d" : "any-target");
    g_test_add_data_func(path, &row, test_gdk_gl_caps);
    g_free(path);
  }
  g_test_add_data_func("/gl-context-handler/contexts", nullptr, test_contexts);
  for (const auto &row : renderer_cases) {
    gchar *path = g_strdup_printf("/gl-context-handler/renderer/%s", row.name);
    g_test_add_data_func(path, &row, test_renderer);
    g_free(path);
  }
  g_test_add_data_func("/gl-context-handler/release-off-main", nullptr, test_release_off_main);
  g_test_add_data_func("/gl-context-handler/gtk-survives-release", nullptr,
                       test_gtk_survives_release);
  for (const auto &row : texture_cases) {
    gchar *path =
        g_strdup_printf("/gl-context-handler/texture/%s", gst_video_format_to_string(row.format));
    g_test_add_data_func(path, &row, test_texture);
    g_free(path);
  }

  return g_test_run();
}
