/* Helpers shared by the tests of libvelmora-gtk: set-up, windows, real X
 * input through XTEST, pixels of rendered widgets, accessibility checks,
 * player waits and fixtures.
 *
 * Tests run under tests/run-session.sh: an Xvfb display without a window
 * manager (see start_window_manager), Mesa's software GL and a private D-Bus
 * session bus. */
#pragma once

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <velmora-gtk/velmora-gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <signal.h>
#include <sys/wait.h>

#include <initializer_list>
#include <iterator>

#include "../common/test-pixels.h"
#include "../velmora/velmora-test-utils.h"

namespace velmora_gtk_test {

using velmora_test::fixture_item;
using velmora_test::fixture_path;
using velmora_test::fixture_uri;
using velmora_test::release_and_wait_finalized;
using velmora_test::run_for;
using velmora_test::signal_counter;
using velmora_test::tolerate_gstreamer_warnings;
using velmora_test::wait_until;

/* Short, so click tests do not wait long for a click sequence to end, yet
 * long enough for two XTEST clicks on a busy machine. */
constexpr guint double_click_time_ms = 300;

/* Call first in main(). Turns on GTK's test accessibility backend (the
 * runner sets GTK_A11Y=none), initialises GLib's test framework, GStreamer,
 * libvelmora and GTK (with the locale from the environment), and makes
 * double clicks short. */
inline void init(int *argc, char ***argv) {
  g_setenv("GTK_A11Y", "test", TRUE);
  g_test_init(argc, argv, nullptr);
  velmora_init(argc, argv);
  gtk_init();
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", double_click_time_ms, nullptr);
}

/* Turns GTK's animations (revealer transitions) on or off. */
inline void set_animations(gboolean enabled) {
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", enabled, nullptr);
}

/* Iterates the default main context until the widget's frame clock has
 * painted @n more frames. */
inline bool wait_frames(GtkWidget *widget, guint n = 1, guint timeout_s = 10) {
  guint frames = 0;
  const guint id = gtk_widget_add_tick_callback(
      widget,
      [](GtkWidget *, GdkFrameClock *, gpointer data) noexcept -> gboolean {
        (*static_cast<guint *>(data))++;
        return G_SOURCE_CONTINUE;
      },
      &frames, nullptr);
  /* The first tick can come before the frame is painted. */
  const bool done = wait_until([&] { return frames > n; }, timeout_s);
  gtk_widget_remove_tick_callback(widget, id);
  return done;
}

/* A toplevel window of @width × @height holding @child (may be null),
 * presented and waited on until it is mapped and has painted. */
inline GtkWindow *show_in_window(GtkWidget *child, gint width = 640, gint height = 360) {
  GtkWindow *window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, width, height);
  if (child)
    gtk_window_set_child(window, child);
  gtk_window_present(window);
  g_assert_true(wait_until([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  g_assert_true(wait_frames(GTK_WIDGET(window), 2));
  return window;
}

/* Destroys @window and waits until it is finalized (with its children). */
inline void destroy_window(GtkWindow *window) {
  g_object_ref(window);
  gtk_window_destroy(window);
  release_and_wait_finalized(window);
}

/* The first window of a process sets up GTK's renderer and compiles its
 * shaders: slow in a sanitizer build on a busy machine, so a test program
 * pays for it once at start, with time to spare, and not inside a test's
 * first wait for frames. */
inline void warm_up_renderer() {
  GtkWindow *window = GTK_WINDOW(gtk_window_new());
  gtk_window_present(window);
  g_assert_true(wait_until([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 120));
  g_assert_true(wait_frames(GTK_WIDGET(window), 2, 120));
  destroy_window(window);
}

/* Pixels: the widget as the window's own GSK renderer draws it. */
inline GdkTexture *render_widget(GtkWidget *widget) {
  const gint width = gtk_widget_get_width(widget);
  const gint height = gtk_widget_get_height(widget);
  g_assert_cmpint(width, >, 0);
  g_assert_cmpint(height, >, 0);

  GdkPaintable *paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot *snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  g_assert_nonnull(node);

  GskRenderer *renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width),
                                                      static_cast<float>(height));
  GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_render_node_unref(node);
  return texture;
}

/* Whether the test display is X11 (run-session.sh may run the suite on
 * Wayland too). Tests needing X11 (XTEST input, X window properties) start
 * with `if (!require_x11()) return;`, which marks them skipped elsewhere. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
inline bool is_x11() {
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
}
G_GNUC_END_IGNORE_DEPRECATIONS

inline bool require_x11() {
  if (is_x11())
    return true;
  g_test_skip("needs X11 (XTEST input)");
  return false;
}

/* Real X input through the XTEST extension, on a connection of its own.
 * Coordinates are in @widget's own coordinate space. */
inline Display *xtest_display() {
  static Display *display = nullptr;
  if (!display) {
    display = XOpenDisplay(nullptr);
    g_assert_nonnull(display);
    int event_base, error_base, major, minor;
    g_assert_true(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));
  }
  return display;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
inline Window x_window_of(GtkWidget *widget) {
  return gdk_x11_surface_get_xid(gtk_native_get_surface(gtk_widget_get_native(widget)));
}
G_GNUC_END_IGNORE_DEPRECATIONS

/* Screen position of the point (x, y) of @widget. */
inline void to_screen(GtkWidget *widget, gdouble x, gdouble y, gint *screen_x, gint *screen_y) {
  GtkNative *native = gtk_widget_get_native(widget);
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t in_native;
  g_assert_true(gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &in_native));
  double surface_x, surface_y;
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);

  Display *display = xtest_display();
  Window child;
  XTranslateCoordinates(display, x_window_of(widget), DefaultRootWindow(display),
                        static_cast<int>(in_native.x + surface_x), static_cast<int>(in_native.y + surface_y),
                        screen_x, screen_y, &child);
}

/* Lets the X server and GTK process what was sent: syncs, then iterates the
 * main context for @ms milliseconds. */
inline void settle(guint ms = 50) {
  XSync(xtest_display(), False);
  run_for(ms);
}

inline void pointer_move(GtkWidget *widget, gdouble x, gdouble y) {
  gint sx, sy;
  to_screen(widget, x, y, &sx, &sy);
  XTestFakeMotionEvent(xtest_display(), -1, sx, sy, CurrentTime);
  settle();
}

/* Moves the pointer off every window (to the screen's bottom-right corner);
 * nothing on other display servers. */
inline void pointer_move_away() {
  if (!is_x11())
    return;
  Display *display = xtest_display();
  XTestFakeMotionEvent(display, -1, DisplayWidth(display, DefaultScreen(display)) - 1,
                       DisplayHeight(display, DefaultScreen(display)) - 1, CurrentTime);
  settle();
}

inline void button(guint number, bool press) {
  XTestFakeButtonEvent(xtest_display(), number, press ? True : False, CurrentTime);
  XSync(xtest_display(), False);
}

inline void click(GtkWidget *widget, gdouble x, gdouble y, guint number = 1) {
  pointer_move(widget, x, y);
  button(number, true);
  button(number, false);
  settle();
}

/* Two clicks well within double_click_time_ms. */
inline void double_click(GtkWidget *widget, gdouble x, gdouble y) {
  pointer_move(widget, x, y);
  for (int i = 0; i < 2; i++) {
    button(1, true);
    button(1, false);
  }
  settle();
}

inline void multi_click(GtkWidget *widget, gdouble x, gdouble y, guint count) {
  pointer_move(widget, x, y);
  for (guint i = 0; i < count; i++) {
    button(1, true);
    button(1, false);
  }
  settle();
}

/* Presses at (x0, y0), moves in @steps steps to (x1, y1) with a frame
 * between steps, and releases unless @release is false. */
inline void drag(GtkWidget *widget, gdouble x0, gdouble y0, gdouble x1, gdouble y1, guint steps = 10,
                 bool release = true) {
  pointer_move(widget, x0, y0);
  button(1, true);
  settle();
  for (guint i = 1; i <= steps; i++) {
    gint sx, sy;
    to_screen(widget, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, &sx, &sy);
    XTestFakeMotionEvent(xtest_display(), -1, sx, sy, CurrentTime);
    XSync(xtest_display(), False);
    wait_frames(widget, 1);
  }
  if (release)
    button(1, false);
  settle();
}

/* Presses and releases a key (an X keysym such as XK_space), with optional
 * modifier keysyms held around it. */
inline void key(KeySym keysym, std::initializer_list<KeySym> modifiers = {}) {
  Display *display = xtest_display();
  for (KeySym modifier : modifiers)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(display, keysym);
  g_assert_cmpuint(code, !=, 0);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
  settle();
}

/* Gives @window the keyboard focus and waits until GTK sees it active. */
inline void focus_window(GtkWindow *window) {
  XSetInputFocus(xtest_display(), x_window_of(GTK_WIDGET(window)), RevertToParent, CurrentTime);
  XSync(xtest_display(), False);
  g_assert_true(wait_until([window] { return gtk_window_is_active(window); }));
}

/* A window manager (openbox) on the test display, for fullscreen and focus
 * handling; stop it with stop_window_manager. Windows shown before it
 * started are not managed. */
inline GPid start_window_manager() {
  const gchar *argv[] = {"openbox", "--sm-disable", nullptr};
  GPid pid = 0;
  g_autoptr(GError) error = nullptr;
  g_assert_true(g_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                       G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &pid, &error));
  g_assert_no_error(error);

  Display *display = xtest_display();
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  g_assert_true(wait_until([&] {
    Atom type;
    int format;
    unsigned long n_items, remaining;
    unsigned char *data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          AnyPropertyType, &type, &format, &n_items, &remaining,
                                          &data) == Success &&
                       n_items > 0;
    if (data)
      XFree(data);
    return found;
  }));
  return pid;
}

inline void stop_window_manager(GPid pid) {
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
}

/* Accessibility (the test backend is on after init()). */
inline void assert_role(GtkWidget *widget, GtkAccessibleRole role) {
  gtk_test_accessible_assert_role(GTK_ACCESSIBLE(widget), role);
}

inline void assert_label(GtkWidget *widget, const gchar *label) {
  gtk_test_accessible_assert_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label);
}

/* Players */

/* Waits until the player is in @state AND its "notify::state" for that
 * state reached this thread: the state getter runs ahead of the
 * notifications (the worker sets it; the app bus delivers them later), and
 * widgets react only to the notifications. When the state was reached and
 * announced before the call, this costs about a second. */
inline bool wait_for_state(VelmoraPlayer *player, VelmoraPlayerState state,
                           guint timeout_s = velmora_test::default_timeout_s) {
  struct follower {
    VelmoraPlayerState state;
    bool notified = false;
  } f{state};
  const gulong handler = g_signal_connect(
      player, "notify::state", G_CALLBACK(+[](VelmoraPlayer *p, GParamSpec *, follower *f) noexcept {
        f->notified = velmora_player_get_state(p) == f->state;
      }),
      &f);
  const bool reached = wait_until([&] { return velmora_player_get_state(player) == state; }, timeout_s);
  if (reached && !f.notified)
    wait_until([&] { return f.notified; }, 1);
  g_signal_handler_disconnect(player, handler);
  return reached;
}

/* Appends the fixture @name to the player's queue (it becomes current when
 * the queue was empty). */
inline void queue_fixture(VelmoraPlayer *player, const gchar *name) {
  VelmoraMediaItem *item = fixture_item(name);
  velmora_queue_add_item(velmora_player_get_queue(player), item);
  gst_object_unref(item);
}

/* Where the build put the comma-decimal locale (de_DE.UTF-8), for LOCPATH. */
inline const gchar *test_locpath() {
  return g_getenv("VELMORA_TEST_LOCPATH");
}

} // namespace velmora_gtk_test
