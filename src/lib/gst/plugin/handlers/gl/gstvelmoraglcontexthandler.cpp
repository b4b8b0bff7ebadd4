/* Velmora GL context handler: shares GTK's OpenGL context with GStreamer.
 *
 * GTK's context is made on the main thread and wrapped as a GStreamer context;
 * a GStreamer context of our own shares objects with it and is handed to the
 * pipeline's GL elements through CONTEXT queries, so that their textures can
 * be given to GTK without copies. */
#include "gstvelmoraglcontexthandler.h"

#include "gstvelmoraglplatform-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-ref-ptr.h"

#include <gst/gl/gstglfuncs.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

GST_DEBUG_CATEGORY(gst_velmora_gl_context_handler_debug);
#define GST_CAT_DEFAULT gst_velmora_gl_context_handler_debug

struct _GstVelmoraGLContextHandler {
  GstVelmoraContextHandler parent;

  /* Guarded by the object lock; fixed once construction is over. */
  GdkGLContext *gdk_context;
  GstGLDisplay *gst_display;
  GstGLContext *wrapped_context;
  GstGLContext *gst_context;
  /* GTK's context draws on the CPU (see renders_in_software()). */
  gboolean software;
};

#define parent_class gst_velmora_gl_context_handler_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(GstVelmoraGLContextHandler, gst_velmora_gl_context_handler,
                              GST_TYPE_VELMORA_CONTEXT_HANDLER,
                              GST_DEBUG_CATEGORY_INIT(gst_velmora_gl_context_handler_debug,
                                                      "velmoraglcontexthandler", 0,
                                                      "Velmora GL Context Handler"))

namespace {

constexpr const gchar *gdk_gl_caps_2d =
    "video/x-raw, format = (string) { RGBA64_LE, RGBA, RGBx, RGB }, "
    "width = (int) [ 1, max ], height = (int) [ 1, max ], "
    "framerate = (fraction) [ 0, max ], texture-target = (string) { 2D }";
constexpr const gchar *gdk_gl_caps_any_target =
    "video/x-raw, format = (string) { RGBA64_LE, RGBA, RGBx, RGB }, "
    "width = (int) [ 1, max ], height = (int) [ 1, max ], "
    "framerate = (fraction) [ 0, max ]";

constexpr guint gl_renderer_name = 0x1F01; /* GL_RENDERER */

/* Renderer names of the GL drivers that draw on the CPU: Mesa's llvmpipe,
 * softpipe and swrast ("Software Rasterizer"; also under zink, whose name
 * quotes the Vulkan driver's), Windows' GDI fallback and WARP (under ANGLE),
 * SwiftShader and Apple's software renderer. */
bool renders_in_software(const gchar *renderer) {
  if (!renderer)
    return false;
  std::string name(renderer);
  for (auto &c : name)
    c = g_ascii_tolower(c);
  for (const char *software :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "gdi generic",
        "microsoft basic render driver", "swiftshader", "apple software renderer"}) {
    if (name.find(software) != std::string::npos)
      return true;
  }
  return false;
}

/* The renderer of the current context, or VELMORA_SINK_GL_RENDERER when set
 * and not empty: it stands in for the driver's name (tests, or a driver that
 * names itself wrongly). */
std::string current_renderer(GstGLContext *context) {
  const gchar *renderer = g_getenv("VELMORA_SINK_GL_RENDERER");
  if (renderer && *renderer)
    return renderer;
  renderer = reinterpret_cast<const gchar *>(context->gl_vtable->GetString(gl_renderer_name));
  return renderer ? renderer : "";
}

const gchar *api_name(GdkGLAPI apis) {
  switch (apis) {
  case GDK_GL_API_GL:
    return "GL";
  case GDK_GL_API_GLES:
    return "GLES";
  default:
    return "GL or GLES";
  }
}

bool try_realize(GstVelmoraGLContextHandler *self, GdkGLContext *context, GdkGLAPI apis, gint major,
                 gint minor) {
  gdk_gl_context_set_allowed_apis(context, apis);
  gdk_gl_context_set_required_version(context, major, minor);
  GST_DEBUG_OBJECT(self, "Trying to realize %s context, min ver: %i.%i", api_name(apis), major,
                   minor);

  GError *error = nullptr;
  if (gdk_gl_context_realize(context, &error))
    return true;

  GST_DEBUG_OBJECT(self, "Could not realize Gdk context with %s: %s", api_name(apis),
                   error->message);
  g_clear_error(&error);
  return false;
}

bool realize(GstVelmoraGLContextHandler *self, GdkGLContext *context, GdkDisplay *display) {
  GST_DEBUG_OBJECT(self, "Realizing GdkGLContext with default implementation");

  /* GStreamer reads the same variable for its own contexts, so GTK's context
   * must be of the API GStreamer will pick. */
  if (const gchar *gl_api = g_getenv("GST_GL_API")) {
    GdkGLAPI apis = static_cast<GdkGLAPI>(GDK_GL_API_GL | GDK_GL_API_GLES);
    if (g_str_has_prefix(gl_api, "gles"))
      apis = GDK_GL_API_GLES;
    else if (g_str_has_prefix(gl_api, "opengl"))
      apis = GDK_GL_API_GL;
    return try_realize(self, context, apis, 0, 0);
  }

  GST_DEBUG_OBJECT(self, "Auto selecting GL API for display: %s", gdk_display_get_name(display));
  return try_realize(self, context, GDK_GL_API_GL, 3, 2) ||
         try_realize(self, context, GDK_GL_API_GL, 0, 0) ||
         try_realize(self, context, GDK_GL_API_GLES, 0, 0);
}

/* Called with the object lock held, on a failure after the GDK context was
 * stored: nothing of a half-made setup stays behind. */
void drop_contexts_locked(GstVelmoraGLContextHandler *self) {
  gst_clear_object(&self->wrapped_context);
  g_clear_object(&self->gdk_context);
  gst_clear_object(&self->gst_display);
}

/* The main-thread step: GTK's context, the matching GStreamer display and the
 * wrapper around GTK's context. */
gboolean wrap_gdk_context(GstVelmoraGLContextHandler *self) {
  if (!gtk_init_check()) {
    GST_ERROR_OBJECT(self, "Could not ensure GTK initialization");
    return FALSE;
  }

  GdkDisplay *display = gdk_display_get_default();
  if (!display) {
    GST_ERROR_OBJECT(self, "Could not retrieve Gdk display");
    return FALSE;
  }

  GError *error = nullptr;
  auto gdk_context = velmora::adopt(gdk_display_create_gl_context(display, &error));
  if (!gdk_context) {
    GST_ERROR_OBJECT(self, "Error creating Gdk GL context: %s",
                     error ? error->message : "No error set by Gdk");
    g_clear_error(&error);
    return FALSE;
  }

  if (!realize(self, gdk_context.get(), display)) {
    GST_ERROR_OBJECT(self, "Could not realize Gdk context: %p", gdk_context.get());
    return FALSE;
  }

  GdkGLAPI gdk_api = gdk_gl_context_get_api(gdk_context.get());
  GstGLAPI gst_api = (gdk_api == GDK_GL_API_GL)
                         ? static_cast<GstGLAPI>(GST_GL_API_OPENGL | GST_GL_API_OPENGL3)
                         : GST_GL_API_GLES2;

  velmora::object_lock lock(self);
  self->gdk_context = gdk_context.release();

  auto platform = velmora::gl::platform_for_display(display, GST_OBJECT(self));
  self->gst_display = platform.display.release();

  if (platform.gl_platform == GST_GL_PLATFORM_NONE) {
    drop_contexts_locked(self);
    GST_ERROR_OBJECT(self, "Unsupported GL platform");
    return FALSE;
  }
  GST_INFO_OBJECT(self, "Using %s", platform.description);

  gdk_gl_context_make_current(self->gdk_context);
  gst_gl_display_filter_gl_api(self->gst_display, gst_api);

  guintptr handle = gst_gl_context_get_current_gl_context(platform.gl_platform);
  if (handle)
    self->wrapped_context =
        gst_gl_context_new_wrapped(self->gst_display, handle, platform.gl_platform, gst_api);
  if (!self->wrapped_context) {
    GST_ERROR_OBJECT(self, "Could not retrieve Gdk OpenGL context");
    gdk_gl_context_clear_current();
    drop_contexts_locked(self);
    return FALSE;
  }
  GST_DEBUG_OBJECT(self, "Retrieved Gdk OpenGL context %p", self->wrapped_context);

  gst_gl_context_activate(self->wrapped_context, TRUE);
  if (!gst_gl_context_fill_info(self->wrapped_context, &error)) {
    GST_ERROR_OBJECT(self, "Failed to fill Gdk context info: %s",
                     error ? error->message : "Unknown");
    g_clear_error(&error);
    gst_gl_context_activate(self->wrapped_context, FALSE);
    gdk_gl_context_clear_current();
    drop_contexts_locked(self);
    return FALSE;
  }

  gint major = 0, minor = 0;
  gst_gl_context_get_gl_version(self->wrapped_context, &major, &minor);
  GST_INFO_OBJECT(self, "Using OpenGL%s %i.%i", gdk_api == GDK_GL_API_GLES ? " ES" : "", major,
                  minor);

  std::string renderer = current_renderer(self->wrapped_context);
  self->software = renders_in_software(renderer.c_str());
  GST_INFO_OBJECT(self, "GL renderer: %s%s", renderer.c_str(), self->software ? " (software)" : "");

  gst_gl_context_activate(self->wrapped_context, FALSE);
  gdk_gl_context_clear_current();
  return TRUE;
}

gpointer wrap_gdk_context_on_main(gpointer data) {
  return GINT_TO_POINTER(wrap_gdk_context(static_cast<GstVelmoraGLContextHandler *>(data)));
}

gboolean unref_on_main(gpointer object) noexcept {
  g_object_unref(object);
  return G_SOURCE_REMOVE;
}

void release_buffer(gpointer buffer) noexcept {
  gst_buffer_unref(static_cast<GstBuffer *>(buffer));
}

/* GStreamer's GL frames keep straight alpha unless flagged otherwise. */
bool gl_memory_format(const GstVideoInfo *v_info, GdkMemoryFormat *format) {
  bool premultiplied = GST_VIDEO_INFO_FLAGS(v_info) & GST_VIDEO_FLAG_PREMULTIPLIED_ALPHA;

  switch (GST_VIDEO_INFO_FORMAT(v_info)) {
  case GST_VIDEO_FORMAT_RGBA64_LE:
    *format = premultiplied ? GDK_MEMORY_R16G16B16A16_PREMULTIPLIED : GDK_MEMORY_R16G16B16A16;
    return true;
  case GST_VIDEO_FORMAT_RGBA:
    *format = premultiplied ? GDK_MEMORY_R8G8B8A8_PREMULTIPLIED : GDK_MEMORY_R8G8B8A8;
    return true;
  case GST_VIDEO_FORMAT_RGBx:
    *format = GDK_MEMORY_R8G8B8X8;
    return true;
  case GST_VIDEO_FORMAT_RGB:
    *format = GDK_MEMORY_R8G8B8;
    return true;
  default:
    return false;
  }
}

} // namespace

static void gst_velmora_gl_context_handler_init(GstVelmoraGLContextHandler *) {}

static void gst_velmora_gl_context_handler_constructed(GObject *object) {
  auto *self = GST_VELMORA_GL_CONTEXT_HANDLER(object);

  G_OBJECT_CLASS(parent_class)->constructed(object);

  if (!GPOINTER_TO_INT(gst_gtk_invoke_on_main(wrap_gdk_context_on_main, self)))
    return;

  velmora::ref_ptr<GstGLDisplay> display;
  velmora::ref_ptr<GstGLContext> wrapped;
  {
    velmora::object_lock lock(self);
    display = velmora::ref(self->gst_display);
    wrapped = velmora::ref(self->wrapped_context);
  }

  GST_DEBUG_OBJECT(self, "Creating new GstGLContext");

  velmora::ref_ptr<GstGLContext> context;
  GError *error = nullptr;
  {
    velmora::object_lock display_lock(display.get());
    if (gst_gl_display_create_context(display.get(), wrapped.get(), context.out(), &error)) {
      gst_gl_display_add_context(display.get(), context.get());
    } else {
      GST_WARNING_OBJECT(self, "Could not create OpenGL context: %s",
                         error ? error->message : "Unknown");
      g_clear_error(&error);
    }
  }

  velmora::object_lock lock(self);
  self->gst_context = context.release();
}

static void gst_velmora_gl_context_handler_finalize(GObject *object) {
  auto *self = GST_VELMORA_GL_CONTEXT_HANDLER(object);

  GST_TRACE_OBJECT(self, "Finalize");

  gst_clear_object(&self->gst_context);
  gst_clear_object(&self->wrapped_context);
  gst_clear_object(&self->gst_display);
  /* The last sink reference may go on a pipeline thread; GTK objects are only
   * touched on the main thread, so elsewhere the main loop drops the context
   * (never this thread, even when the main loop is idle). */
  if (GdkGLContext *gdk_context = std::exchange(self->gdk_context, nullptr)) {
    GMainContext *main_context = g_main_context_default();
    if (g_main_context_is_owner(main_context)) {
      g_object_unref(gdk_context);
    } else {
      GSource *source = g_idle_source_new();
      g_source_set_callback(source, unref_on_main, gdk_context, nullptr);
      g_source_attach(source, main_context);
      g_source_unref(source);
    }
  }

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static gboolean
gst_velmora_gl_context_handler_handle_context_query(GstVelmoraContextHandler *handler,
                                                    GstBaseSink *sink, GstQuery *query) {
  auto *self = GST_VELMORA_GL_CONTEXT_HANDLER(handler);

  velmora::object_lock lock(self);
  if (!self->gst_display)
    return FALSE;
  return gst_gl_handle_context_query(GST_ELEMENT(sink), query, self->gst_display, self->gst_context,
                                     self->wrapped_context);
}

static void gst_velmora_gl_context_handler_class_init(GstVelmoraGLContextHandlerClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  auto *handler_class = GST_VELMORA_CONTEXT_HANDLER_CLASS(klass);

  object_class->constructed = gst_velmora_gl_context_handler_constructed;
  object_class->finalize = gst_velmora_gl_context_handler_finalize;

  handler_class->handle_context_query = gst_velmora_gl_context_handler_handle_context_query;
}

/**
 * gst_velmora_gl_context_handler_add_handler:
 * @context_handlers: (element-type GstVelmoraContextHandler): the loader's handlers
 *
 * Adds a GL context handler to @context_handlers unless it already holds one.
 * Making the handler blocks until the main loop has made GTK's GL context; a
 * handler whose contexts could not be made is added all the same.
 */
void gst_velmora_gl_context_handler_add_handler(GPtrArray *context_handlers) {
  g_return_if_fail(context_handlers != nullptr);

  for (guint i = 0; i < context_handlers->len; i++) {
    if (GST_IS_VELMORA_GL_CONTEXT_HANDLER(g_ptr_array_index(context_handlers, i)))
      return;
  }

  auto *handler = g_object_new(GST_TYPE_VELMORA_GL_CONTEXT_HANDLER, nullptr);
  g_ptr_array_add(context_handlers, gst_object_ref_sink(handler));
  GST_DEBUG("Added GL context handler to handlers array");
}

/**
 * gst_velmora_gl_context_handler_make_gdk_gl_caps:
 * @features: the caps feature, such as "memory:GLMemory"
 * @only_2d: whether to allow 2D texture targets only
 *
 * The caps of GL frames that GTK can draw: first with overlay-composition meta,
 * then without.
 *
 * Returns: (transfer full): new caps
 */
GstCaps *gst_velmora_gl_context_handler_make_gdk_gl_caps(const gchar *features, gboolean only_2d) {
  g_return_val_if_fail(features != nullptr, nullptr);

  GstCaps *plain = gst_caps_from_string(only_2d ? gdk_gl_caps_2d : gdk_gl_caps_any_target);
  GstCaps *with_overlays = gst_caps_copy(plain);

  gst_caps_set_features_simple(plain, gst_caps_features_new_single_static_str(features));
  gst_caps_set_features_simple(
      with_overlays, gst_caps_features_new_static_str(
                         features, GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION, nullptr));
  gst_caps_append(with_overlays, plain);

  return with_overlays;
}

/**
 * gst_velmora_gl_context_handler_make_gl_texture:
 * @self: the handler
 * @buffer: a frame in GL memory made in a context that shares with GTK's
 * @v_info: the frame's video info
 *
 * Wraps the frame's texture for GTK without copying. Called on the main thread.
 * The texture keeps @buffer until GTK releases it.
 *
 * Returns: (transfer full) (nullable): the texture
 */
GdkTexture *gst_velmora_gl_context_handler_make_gl_texture(GstVelmoraGLContextHandler *self,
                                                           GstBuffer *buffer,
                                                           GstVideoInfo *v_info) {
  g_return_val_if_fail(GST_IS_VELMORA_GL_CONTEXT_HANDLER(self), nullptr);
  g_return_val_if_fail(GST_IS_BUFFER(buffer), nullptr);
  g_return_val_if_fail(v_info != nullptr, nullptr);

  /* A GL map of system memory would hand out pixels as a texture name. */
  if (gst_buffer_n_memory(buffer) == 0 || !gst_is_gl_memory(gst_buffer_peek_memory(buffer, 0))) {
    GST_ERROR_OBJECT(self, "Buffer %p is not in GL memory", buffer);
    return nullptr;
  }

  GdkMemoryFormat format;
  if (!gl_memory_format(v_info, &format)) {
    GST_ERROR_OBJECT(self, "Cannot make a GL texture of format %s",
                     gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(v_info)));
    return nullptr;
  }

  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, v_info, buffer,
                           static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_GL))) {
    GST_ERROR_OBJECT(self, "Could not map input buffer for reading");
    return nullptr;
  }

  GdkTexture *texture = nullptr;
  {
    velmora::object_lock lock(self);

    if (!self->gdk_context || !self->wrapped_context) {
      GST_ERROR_OBJECT(self, "No GL context shared with GTK");
    } else {
      gdk_gl_context_make_current(self->gdk_context);
      gst_gl_context_activate(self->wrapped_context, TRUE);

      /* GTK must not sample the texture before the producer finished it. */
      if (GstGLSyncMeta *sync_meta = gst_buffer_get_gl_sync_meta(buffer)) {
        if (self->gst_context)
          gst_gl_sync_meta_set_sync_point(sync_meta, self->gst_context);
        gst_gl_sync_meta_wait(sync_meta, self->wrapped_context);
      } else {
        GST_LOG_OBJECT(self, "No sync meta on %p, wrapping without waiting", buffer);
      }

      GdkGLTextureBuilder *builder = gdk_gl_texture_builder_new();
      gdk_gl_texture_builder_set_context(builder, self->gdk_context);
      gdk_gl_texture_builder_set_id(builder, *static_cast<guint *>(frame.data[0]));
      gdk_gl_texture_builder_set_width(builder, GST_VIDEO_FRAME_WIDTH(&frame));
      gdk_gl_texture_builder_set_height(builder, GST_VIDEO_FRAME_HEIGHT(&frame));
      gdk_gl_texture_builder_set_format(builder, format);
      texture = gdk_gl_texture_builder_build(builder, release_buffer, gst_buffer_ref(buffer));
      g_object_unref(builder);

      gst_gl_context_activate(self->wrapped_context, FALSE);
      gdk_gl_context_clear_current();
    }
  }

  gst_video_frame_unmap(&frame);
  return texture;
}

/**
 * gst_velmora_gl_context_handler_get_gst_context:
 * @self: the handler
 *
 * GStreamer's own context that shares with GTK's, for the importers' uploads,
 * conversions and buffer pools.
 *
 * Returns: (transfer full) (nullable): the context, or %NULL when it could not
 * be made
 */
GstGLContext *gst_velmora_gl_context_handler_get_gst_context(GstVelmoraGLContextHandler *self) {
  g_return_val_if_fail(GST_IS_VELMORA_GL_CONTEXT_HANDLER(self), nullptr);

  velmora::object_lock lock(self);
  return self->gst_context ? GST_GL_CONTEXT(gst_object_ref(self->gst_context)) : nullptr;
}

/**
 * gst_velmora_gl_context_handler_renders_in_software:
 * @self: the handler
 *
 * Returns: %TRUE when GTK's GL context is drawn by a software renderer
 * (llvmpipe and the like); %FALSE for hardware or without a GL context
 */
gboolean gst_velmora_gl_context_handler_renders_in_software(GstVelmoraGLContextHandler *self) {
  g_return_val_if_fail(GST_IS_VELMORA_GL_CONTEXT_HANDLER(self), FALSE);

  velmora::object_lock lock(self);
  return self->software;
}

/**
 * gst_velmora_gl_context_handler_importer_rank:
 * @self: the handler
 * @gl_rank: the rank a GL importer module has where GL runs on hardware
 *
 * The rank a GL importer module offers its usable caps with.
 *
 * Where GL runs on hardware, converting and scaling frames in GL shaders is
 * the cheapest path, and the GL modules keep their ranks above the
 * system-memory importer (%GST_RANK_MARGINAL). Where GL is drawn in software,
 * every shader pass costs more CPU than GStreamer's SIMD conversion, and GTK
 * uploads memory textures with a plain copy: the GL modules then rank below
 * the system-memory importer, keeping their order among themselves
 * ([0, %GST_RANK_PRIMARY] maps into [0, %GST_RANK_MARGINAL)), so that frames
 * in system memory go to it and only GL frames to them.
 *
 * Returns: the rank to use
 */
guint gst_velmora_gl_context_handler_importer_rank(GstVelmoraGLContextHandler *self,
                                                   guint gl_rank) {
  g_return_val_if_fail(GST_IS_VELMORA_GL_CONTEXT_HANDLER(self), gl_rank);

  if (!gst_velmora_gl_context_handler_renders_in_software(self))
    return gl_rank;
  constexpr guint primary = GST_RANK_PRIMARY, marginal = GST_RANK_MARGINAL;
  return std::min(gl_rank, primary) * (marginal - 1) / primary;
}
