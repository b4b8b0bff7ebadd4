/* Velmora GL context handler: GStreamer GL displays for GDK's displays.
 *
 * GTK makes its GL contexts with EGL on Wayland and X11 (GLX on X11 when EGL
 * is disabled or missing) and with WGL on Windows. The GStreamer display must
 * sit on the very same native display, or the contexts cannot share; EGL
 * displays are GTK's own, wrapped as foreign so GStreamer never ends them. */
#include "gstvelmoraglplatform-private.h"

#if defined(GDK_WINDOWING_X11)
#include <gdk/x11/gdkx.h>
#endif
#if defined(GDK_WINDOWING_WAYLAND)
#include <gdk/wayland/gdkwayland.h>
#endif
#if defined(GDK_WINDOWING_WIN32)
#include <gdk/win32/gdkwin32.h>
#endif

#if defined(HAVE_GST_GL_EGL) && GST_GL_HAVE_PLATFORM_EGL
#include <gst/gl/egl/gstgldisplay_egl.h>
#define VELMORA_GL_HAVE_EGL 1
#endif
#if defined(HAVE_GST_GL_X11) && GST_GL_HAVE_PLATFORM_GLX
#include <gst/gl/x11/gstgldisplay_x11.h>
#define VELMORA_GL_HAVE_GLX 1
#endif

#define GST_CAT_DEFAULT gst_velmora_gl_context_handler_debug

namespace velmora::gl {

namespace {

#if defined(GDK_WINDOWING_WIN32) && GST_GL_HAVE_PLATFORM_WGL
bool for_win32(GdkDisplay *gdk_display, platform &out) {
  if (!GDK_IS_WIN32_DISPLAY(gdk_display))
    return false;
  out.display = adopt(gst_gl_display_new_with_type(GST_GL_DISPLAY_TYPE_WIN32));
  if (out.display &&
      gst_gl_display_get_handle_type(out.display.get()) & GST_GL_DISPLAY_TYPE_WIN32) {
    out.gl_platform = GST_GL_PLATFORM_WGL;
    out.description = "WGL on Win32";
  }
  return static_cast<bool>(out.display);
}
#endif

#if defined(GDK_WINDOWING_WAYLAND) && defined(VELMORA_GL_HAVE_EGL)
/* GTK's own EGL display, not one GStreamer derives from the wl_display: that
 * one is the same EGL display underneath, and GStreamer would terminate it
 * when done, killing GTK's contexts. */
bool for_wayland(GdkDisplay *gdk_display, platform &out) {
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display))
    return false;
  gpointer egl_display = gdk_wayland_display_get_egl_display(gdk_display);
  if (!egl_display)
    return false;
  out.display = adopt(GST_GL_DISPLAY(gst_gl_display_egl_new_with_egl_display(egl_display)));
  out.gl_platform = GST_GL_PLATFORM_EGL;
  out.description = "EGL on Wayland";
  return true;
}
#endif

#if defined(GDK_WINDOWING_X11)
bool for_x11(GdkDisplay *gdk_display, platform &out) {
  if (!GDK_IS_X11_DISPLAY(gdk_display))
    return false;

  /* GDK's X11 API is deprecated along with the backend, yet it is the only
   * way to reach the native displays. */
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gpointer egl_display = gdk_x11_display_get_egl_display(gdk_display);
  if (egl_display) {
#if defined(VELMORA_GL_HAVE_EGL)
    out.display = adopt(GST_GL_DISPLAY(gst_gl_display_egl_new_with_egl_display(egl_display)));
    out.gl_platform = GST_GL_PLATFORM_EGL;
    out.description = "EGL on X11";
#endif
  } else {
#if defined(VELMORA_GL_HAVE_GLX)
    out.display = adopt(GST_GL_DISPLAY(
        gst_gl_display_x11_new_with_display(gdk_x11_display_get_xdisplay(gdk_display))));
    out.gl_platform = GST_GL_PLATFORM_GLX;
    out.description = "GLX on X11";
#endif
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return static_cast<bool>(out.display);
}
#endif

} // namespace

platform platform_for_display(GdkDisplay *gdk_display, GstObject *log_object) {
  platform out;

  bool known = false;
#if defined(GDK_WINDOWING_WIN32) && GST_GL_HAVE_PLATFORM_WGL
  known = known || for_win32(gdk_display, out);
#endif
#if defined(GDK_WINDOWING_WAYLAND) && defined(VELMORA_GL_HAVE_EGL)
  known = known || for_wayland(gdk_display, out);
#endif
#if defined(GDK_WINDOWING_X11)
  known = known || for_x11(gdk_display, out);
#endif

  if (!known) {
    GST_WARNING_OBJECT(log_object, "Unknown Gdk display!");
    out.display = adopt(gst_gl_display_new());
    out.gl_platform = GST_GL_PLATFORM_NONE;
  }

  return out;
}

} // namespace velmora::gl
