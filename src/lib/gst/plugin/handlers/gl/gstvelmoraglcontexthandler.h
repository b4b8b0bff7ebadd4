/* Velmora GL context handler: shares GTK's OpenGL context with GStreamer. */
#pragma once

#include <gdk/gdk.h>
#include <gst/gl/gl.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <gstvelmora.h>

#if defined(GST_VELMORA_GL_COMPILATION)
/* When the GL handler library itself is built, its entry points get default visibility, so they
   stay exported even if the build hides symbols by default. */
#define GST_VELMORA_GL_API __attribute__((visibility("default"))) extern
#else
/* Code that only uses the library sees a plain extern declaration. */
#define GST_VELMORA_GL_API extern
#endif

G_BEGIN_DECLS

#define GST_TYPE_VELMORA_GL_CONTEXT_HANDLER (gst_velmora_gl_context_handler_get_type())
GST_VELMORA_GL_API
G_DECLARE_FINAL_TYPE(GstVelmoraGLContextHandler, gst_velmora_gl_context_handler, GST,
                     VELMORA_GL_CONTEXT_HANDLER, GstVelmoraContextHandler)

GST_VELMORA_GL_API
void gst_velmora_gl_context_handler_add_handler(GPtrArray *context_handlers);

/* Both importers in this program pass the GL memory feature with only_2d TRUE and use the result
   as the set of formats GTK can draw. */
GST_VELMORA_GL_API
GstCaps *gst_velmora_gl_context_handler_make_gdk_gl_caps(const gchar *features, gboolean only_2d);

GST_VELMORA_GL_API
GdkTexture *gst_velmora_gl_context_handler_make_gl_texture(GstVelmoraGLContextHandler *self,
                                                           GstBuffer *buffer, GstVideoInfo *v_info);

/* Callers here adopt the returned reference and take NULL to mean no GStreamer context shares with
   GTK, which makes the GL modules unusable. */
GST_VELMORA_GL_API
GstGLContext *gst_velmora_gl_context_handler_get_gst_context(GstVelmoraGLContextHandler *self);

GST_VELMORA_GL_API
gboolean gst_velmora_gl_context_handler_renders_in_software(GstVelmoraGLContextHandler *self);

/* Callers pass their own default rank and use the result as their rank in place of it. */
GST_VELMORA_GL_API
guint gst_velmora_gl_context_handler_importer_rank(GstVelmoraGLContextHandler *self, guint gl_rank);

G_END_DECLS
