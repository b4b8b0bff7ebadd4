/* Velmora GL context handler: which GStreamer GL display and platform wrap
 * the GL contexts that GDK makes on a display.
 *
 * Internal header: never installed. */
#pragma once

#include <gdk/gdk.h>
#include <gst/gl/gl.h>

#include "velmora-ref-ptr.h"

GST_DEBUG_CATEGORY_EXTERN(gst_velmora_gl_context_handler_debug);

namespace velmora::gl {

struct platform {
  /* Always set: a generic display when GDK's is of an unknown kind. */
  ref_ptr<GstGLDisplay> display;
  /* GST_GL_PLATFORM_NONE when GTK's contexts cannot be wrapped. */
  GstGLPlatform gl_platform = GST_GL_PLATFORM_NONE;
  /* For the log: "EGL on X11" and the like. */
  const gchar *description = "none";
};

/* Main thread: GDK's display is only touched there. */
platform platform_for_display(GdkDisplay *gdk_display, GstObject *log_object);

} // namespace velmora::gl
