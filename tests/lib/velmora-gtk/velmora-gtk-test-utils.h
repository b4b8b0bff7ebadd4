/* Helpers shared by the tests of libvelmora-gtk: set-up, windows, real
 * pointer input (XTEST on X11, the compositor's test seat on Wayland),
 * pixels of rendered widgets, accessibility checks, player waits and
 * fixtures.
 *
 * Tests run under tests/run-session.sh: an Xvfb display without a window
 * manager (see start_window_manager), or a headless weston (its own shell
 * manages windows); Mesa's software GL and a private D-Bus session bus. */
#pragma once

#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <velmora-gtk/velmora-gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <wayland-client.h>

#include "velmora-test-input-client-protocol.h"

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../common/test-pixels.h"
#include "../velmora/velmora-test-utils.h"

namespace velmora_gtk_test {

using velmora_test::add_tolerant_test;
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

/* The names of this process's threads that tear players down: the
 * library's workers (named after their objects, "velmora…") and GStreamer's
 * GL context threads. */
inline std::string teardown_threads() {
  std::string names;
  if (GDir *dir = g_dir_open("/proc/self/task", 0, nullptr)) {
    while (const gchar *task = g_dir_read_name(dir)) {
      g_autofree gchar *path = g_build_filename("/proc/self/task", task, "comm", nullptr);
      g_autofree gchar *comm = nullptr;
      if (g_file_get_contents(path, &comm, nullptr, nullptr) &&
          (g_str_has_prefix(comm, "velmora") || g_str_has_prefix(comm, "gstglcontext")))
        names += comm;
    }
    g_dir_close(dir);
  }
  return names;
}

/* Workers end after their player is gone, on their own time: a program
 * that exits meanwhile unloads the GL driver under a GL thread still
 * releasing its context (a crash in libEGL at exit, seen on Wayland with
 * Mesa 25.0). So the tests' exit waits for them, a while, serving the main
 * context the way down may need. */
inline void wait_for_teardown_at_exit() {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
  while (!teardown_threads().empty() && g_get_monotonic_time() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
  const std::string left = teardown_threads();
  if (!left.empty())
    g_printerr("threads still running at exit:\n%s", left.c_str());
}

/* Call first in main(). Turns on GTK's test accessibility backend (the
 * runner sets GTK_A11Y=none), initialises GLib's test framework, GStreamer,
 * libvelmora and GTK (with the locale from the environment), and makes
 * double clicks short. */
inline void init(int *argc, char ***argv) {
  atexit(wait_for_teardown_at_exit);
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
 * painted @n more frames (as generous as every other wait: under the
 * sanitizers, beside another test, a new window's first frames took more
 * than 10 s). */
inline bool wait_frames(GtkWidget *widget, guint n = 1, guint timeout_s = velmora_test::default_timeout_s) {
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

/* Every widget of @type under @root (included), depth first. */
inline void collect(GtkWidget *root, GType type, std::vector<GtkWidget *> &found) {
  g_assert_true(type != 0); /* a type name that is not registered */
  if (g_type_is_a(G_OBJECT_TYPE(root), type))
    found.push_back(root);
  for (GtkWidget *child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child))
    collect(child, type, found);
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
 * Wayland too). Tests needing X11 (X window properties, a window manager of
 * their own, XTEST keys) start with `if (!require_x11()) return;`, which
 * marks them skipped elsewhere. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
inline bool is_x11() {
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
}
G_GNUC_END_IGNORE_DEPRECATIONS

inline bool require_x11() {
  if (is_x11())
    return true;
  g_test_skip("needs X11");
  return false;
}

/* Pointer input, the same calls on both display servers. Coordinates are in
 * a widget's own coordinate space.
 *
 * On X11: real X input through the XTEST extension, on a connection of its
 * own; the X server routes it by the global pointer position.
 *
 * On Wayland: the test compositor's own seat (the velmora-test-input weston
 * module, tests/weston), driven through its protocol on GTK's connection.
 * weston picks the surface under the pointer and sends enter, motion,
 * button and axis events with real serials (popup grabs accept them) and
 * runs its own bindings, just as with a mouse. Wayland clients know no
 * global positions: a point is given on the surface of the widget's
 * native.
 *
 * The same module shows the toplevels of every client (this process's and
 * other programs'), acts on them as a desktop would (close, activate,
 * place) and reads their pixels; the launch tests use it on the same
 * connection. */

/* A toplevel as the module lists it: sizes are the window's geometry
 * (without shadows) and its output's. */
struct wayland_toplevel {
  guint32 id = 0;
  std::string title;
  guint32 state = 0; /* VELMORA_TEST_INPUT_TOPLEVEL_STATE_* */
  gint width = 0, height = 0, output_width = 0, output_height = 0;
};

/* A digest of a toplevel's pixels (velmora_test_input.read_content). */
struct wayland_content {
  gint width = 0, height = 0;
  guint64 digest = 0;
  bool black = true;
};

/* A toplevel's request for the desktop's window menu, as the compositor
 * saw it. */
struct wayland_window_menu {
  guint32 id = 0;
  gint x = 0, y = 0;
  bool grab = false;
};

/* The compositor's test module on GTK's connection, on an event queue of
 * its own (dispatched by its round trips only, never by GTK's event
 * source). Bound at the newest version both sides know (up to 3); the
 * requests of a later version check it. */
struct wayland_input {
  wl_display *display = nullptr;
  wl_event_queue *queue = nullptr;
  velmora_test_input *input = nullptr;
  guint32 version = 0;
  /* Filled by the module's events. */
  std::vector<wayland_toplevel> toplevels;
  wayland_content content;
  bool content_answered = false;
  std::vector<wayland_window_menu> window_menus;
};

inline const velmora_test_input_listener *wayland_input_listener() {
  static const velmora_test_input_listener listener = {
      .toplevel =
          [](void *data, velmora_test_input *, uint32_t id, const char *title, uint32_t state, int32_t width,
             int32_t height, int32_t output_width, int32_t output_height) noexcept {
            static_cast<wayland_input *>(data)->toplevels.push_back(
                {id, title ? title : "", state, width, height, output_width, output_height});
          },
      .toplevels_done = [](void *, velmora_test_input *) noexcept {},
      .content =
          [](void *data, velmora_test_input *, uint32_t, int32_t width, int32_t height, uint32_t digest_hi,
             uint32_t digest_lo, uint32_t black) noexcept {
            auto *wayland = static_cast<wayland_input *>(data);
            wayland->content = {width, height, (static_cast<guint64>(digest_hi) << 32) | digest_lo, black != 0};
            wayland->content_answered = true;
          },
      .window_menu =
          [](void *data, velmora_test_input *, uint32_t id, int32_t x, int32_t y, uint32_t grab) noexcept {
            static_cast<wayland_input *>(data)->window_menus.push_back({id, x, y, grab != 0});
          },
  };
  return &listener;
}

/* The compositor's test input, bound on a queue of its own; null when the
 * display is not Wayland (GDK's display must be open) or the compositor
 * offers none. */
inline wayland_input *wayland_test_input() {
  static wayland_input state;
  static bool looked = false;
  if (looked)
    return state.input ? &state : nullptr;
  looked = true;

  GdkDisplay *gdk_display = gdk_display_get_default();
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display))
    return nullptr;
  state.display = gdk_wayland_display_get_wl_display(gdk_display);
  state.queue = wl_display_create_queue(state.display);
  auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(state.display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), state.queue);
  wl_registry *registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);

  static const wl_registry_listener listener = {
      .global =
          [](void *data, wl_registry *reg, uint32_t name, const char *interface, uint32_t version) noexcept {
            if (!g_str_equal(interface, velmora_test_input_interface.name))
              return;
            auto *state = static_cast<wayland_input *>(data);
            state->version = MIN(version, static_cast<uint32_t>(velmora_test_input_interface.version));
            state->input = static_cast<velmora_test_input *>(
                wl_registry_bind(reg, name, &velmora_test_input_interface, state->version));
          },
      .global_remove = [](void *, wl_registry *, uint32_t) noexcept {},
  };
  wl_registry_add_listener(registry, &listener, &state);
  g_assert_cmpint(wl_display_roundtrip_queue(state.display, state.queue), >=, 0);
  wl_registry_destroy(registry);
  if (state.input)
    velmora_test_input_add_listener(state.input, wayland_input_listener(), &state);

  /* The build points the session at the module: a compositor without it
   * then is a fault, not a reason to skip. */
  if (!state.input && g_getenv("VELMORA_TEST_WESTON_MODULES"))
    g_error("the compositor offers no velmora_test_input (VELMORA_TEST_WESTON_MODULES=%s)",
            g_getenv("VELMORA_TEST_WESTON_MODULES"));
  return state.input ? &state : nullptr;
}

/* The test input of at least @version, asserted: the build's module is of
 * the newest version, so an older one is a stale build. */
inline wayland_input *wayland_test_input(guint32 version) {
  wayland_input *wayland = wayland_test_input();
  g_assert_nonnull(wayland);
  g_assert_cmpuint(wayland->version, >=, version);
  return wayland;
}

/* A round trip on the module's queue: the compositor has handled what was
 * sent before, and its answers have been dispatched. */
inline void wayland_roundtrip(wayland_input *wayland) {
  g_assert_cmpint(wl_display_roundtrip_queue(wayland->display, wayland->queue), >=, 0);
}

/* Every mapped toplevel of any client, topmost first. */
inline std::vector<wayland_toplevel> wayland_list_toplevels() {
  wayland_input *wayland = wayland_test_input(2);
  wayland->toplevels.clear();
  velmora_test_input_list_toplevels(wayland->input);
  wayland_roundtrip(wayland);
  return wayland->toplevels;
}

/* The toplevel @id as listed now; an id of 0 when it is gone. */
inline wayland_toplevel wayland_find_toplevel(guint32 id) {
  for (const wayland_toplevel &toplevel : wayland_list_toplevels()) {
    if (toplevel.id == id)
      return toplevel;
  }
  return {};
}

inline wayland_content wayland_read_content(guint32 id) {
  wayland_input *wayland = wayland_test_input(2);
  wayland->content = {};
  wayland->content_answered = false;
  velmora_test_input_read_content(wayland->input, id);
  /* The compositor answers after its next repaint, not within a round
   * trip. */
  while (!wayland->content_answered)
    g_assert_cmpint(wl_display_dispatch_queue(wayland->display, wayland->queue), >=, 0);
  return wayland->content;
}

/* The module's id of this process's @window: listed under a title no
 * other window has, then given its own title back. */
inline guint32 wayland_toplevel_id(GtkWindow *window) {
  g_autofree gchar *title = g_strdup(gtk_window_get_title(window));
  g_autofree gchar *marker = g_strdup_printf("velmora-test-%p-%" G_GINT64_FORMAT, static_cast<void *>(window),
                                             g_get_monotonic_time());
  gtk_window_set_title(window, marker);
  guint32 id = 0;
  for (const wayland_toplevel &toplevel : wayland_list_toplevels()) {
    if (toplevel.title == marker)
      id = toplevel.id;
  }
  gtk_window_set_title(window, title);
  g_assert_cmpuint(id, !=, 0);
  return id;
}

/* Window menu requests the compositor saw since the last call. */
inline std::vector<wayland_window_menu> wayland_take_window_menus() {
  wayland_input *wayland = wayland_test_input(3);
  wayland_roundtrip(wayland);
  return std::exchange(wayland->window_menus, {});
}

/* Tests moving the pointer start with `if (!require_pointer()) return;`:
 * they are skipped only on a Wayland compositor the build gave no input
 * module (libweston's headers missing, or a sanitizer build). */
inline bool require_pointer() {
  if (is_x11() || wayland_test_input())
    return true;
  g_test_skip("needs pointer input: the velmora-test-input weston module was not built");
  return false;
}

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

/* The point (x, y) of @widget on the surface of its native. */
inline graphene_point_t to_surface(GtkWidget *widget, gdouble x, gdouble y) {
  GtkNative *native = gtk_widget_get_native(widget);
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t in_native;
  g_assert_true(gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &in_native));
  double surface_x, surface_y;
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);
  return GRAPHENE_POINT_INIT(static_cast<float>(in_native.x + surface_x),
                             static_cast<float>(in_native.y + surface_y));
}

/* Sends the pointer to (x, y) of @widget without waiting for GTK. */
inline void send_motion(GtkWidget *widget, gdouble x, gdouble y) {
  const graphene_point_t on_surface = to_surface(widget, x, y);
  if (is_x11()) {
    Display *display = xtest_display();
    Window child;
    gint screen_x, screen_y;
    XTranslateCoordinates(display, x_window_of(widget), DefaultRootWindow(display),
                          static_cast<int>(on_surface.x), static_cast<int>(on_surface.y), &screen_x,
                          &screen_y, &child);
    XTestFakeMotionEvent(display, -1, screen_x, screen_y, CurrentTime);
    XSync(display, False);
    return;
  }
  wayland_input *wayland = wayland_test_input();
  g_assert_nonnull(wayland);
  GdkSurface *surface = gtk_native_get_surface(gtk_widget_get_native(widget));
  velmora_test_input_move_pointer(wayland->input, gdk_wayland_surface_get_wl_surface(surface),
                                  wl_fixed_from_double(on_surface.x), wl_fixed_from_double(on_surface.y));
  wl_display_flush(wayland->display);
}

/* Waits until the display server handled what was sent: XSync on X11; on
 * Wayland a round trip, after which the compositor's events are queued on
 * GTK's connection. */
inline void sync_input() {
  if (is_x11()) {
    XSync(xtest_display(), False);
    return;
  }
  if (wayland_input *wayland = wayland_test_input())
    g_assert_cmpint(wl_display_roundtrip_queue(wayland->display, wayland->queue), >=, 0);
}

/* Lets the display server and GTK process what was sent: syncs, then
 * iterates the main context for @ms milliseconds. */
inline void settle(guint ms = 50) {
  sync_input();
  run_for(ms);
}

inline void pointer_move(GtkWidget *widget, gdouble x, gdouble y) {
  send_motion(widget, x, y);
  settle();
}

/* Moves the pointer onto (x, y) of @widget, which nothing covers, before a
 * press there. On Wayland the move is not done when the compositor has
 * handled it: right after a window was activated, weston gave its surface
 * the pointer (enter) only later, at a repaint that a busy machine put off
 * past the round trip, and a press sent meanwhile went to no surface. So
 * this waits until GTK has the pointer on the widget's surface, at that
 * point. */
inline void pointer_move_onto(GtkWidget *widget, gdouble x, gdouble y) {
  pointer_move(widget, x, y);
  if (is_x11())
    return;
  GdkSurface *surface = gtk_native_get_surface(gtk_widget_get_native(widget));
  GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  const graphene_point_t at = to_surface(widget, x, y);
  g_assert_true(wait_until([&] {
    double px = -1, py = -1;
    return gdk_device_get_surface_at_position(pointer, &px, &py) == surface && std::fabs(px - at.x) < 1 &&
           std::fabs(py - at.y) < 1;
  }));
}

/* Moves the pointer off every window: to the screen's bottom-right corner
 * on X11, to the first place that shows none of this program's surfaces on
 * Wayland (no global positions). */
inline void pointer_move_away() {
  if (is_x11()) {
    Display *display = xtest_display();
    XTestFakeMotionEvent(display, -1, DisplayWidth(display, DefaultScreen(display)) - 1,
                         DisplayHeight(display, DefaultScreen(display)) - 1, CurrentTime);
    settle();
  } else if (wayland_input *wayland = wayland_test_input()) {
    velmora_test_input_move_pointer_away(wayland->input);
    settle();
  }
}

/* Presses or releases pointer button @number, numbered as X does: 1 left,
 * 2 middle, 3 right, 4 and 5 the wheel up and down (a press and a release
 * of those make one step; on Wayland the step goes with the press), without
 * waiting for the display server. */
inline void send_button(guint number, bool press) {
  if (is_x11()) {
    XTestFakeButtonEvent(xtest_display(), number, press ? True : False, CurrentTime);
    XFlush(xtest_display());
    return;
  }
  wayland_input *wayland = wayland_test_input();
  g_assert_nonnull(wayland);
  constexpr guint linux_buttons[] = {0x110 /* BTN_LEFT */, 0x112 /* BTN_MIDDLE */, 0x111 /* BTN_RIGHT */};
  if (number == 4 || number == 5) {
    if (press)
      velmora_test_input_scroll(wayland->input, number == 4 ? -1 : 1);
  } else {
    g_assert_true(number >= 1 && number <= 3);
    velmora_test_input_button(wayland->input, linux_buttons[number - 1], press ? 1 : 0);
  }
}

/* The same, once the display server has it. */
inline void button(guint number, bool press) {
  send_button(number, press);
  sync_input();
}

inline void click(GtkWidget *widget, gdouble x, gdouble y, guint number = 1) {
  pointer_move_onto(widget, x, y);
  button(number, true);
  button(number, false);
  settle();
}

/* @count clicks sent together, so the display server stamps them well
 * within double_click_time_ms however busy the machine is. */
inline void multi_click(GtkWidget *widget, gdouble x, gdouble y, guint count) {
  pointer_move_onto(widget, x, y);
  for (guint i = 0; i < count; i++) {
    send_button(1, true);
    send_button(1, false);
  }
  settle();
}

inline void double_click(GtkWidget *widget, gdouble x, gdouble y) {
  multi_click(widget, x, y, 2);
}

/* Presses at (x0, y0), moves in @steps steps to (x1, y1) with a frame
 * between steps, and releases unless @release is false. */
inline void drag(GtkWidget *widget, gdouble x0, gdouble y0, gdouble x1, gdouble y1, guint steps = 10,
                 bool release = true) {
  pointer_move_onto(widget, x0, y0);
  button(1, true);
  settle();
  for (guint i = 1; i <= steps; i++) {
    send_motion(widget, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    sync_input();
    wait_frames(widget, 1);
  }
  if (release)
    button(1, false);
  settle();
}

/* Presses (@press) or releases the key that gives @keysym (an X keysym such
 * as XK_space) in the display's keymap: through XTEST on X11, through the
 * test compositor's keyboard on Wayland, which follows the modifiers and
 * sends the key to the surface with the keyboard focus. */
inline void key_event(KeySym keysym, bool press) {
  if (is_x11()) {
    Display *display = xtest_display();
    const KeyCode code = XKeysymToKeycode(display, keysym);
    g_assert_cmpuint(code, !=, 0);
    XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
    XSync(display, False);
    return;
  }
  wayland_input *wayland = wayland_test_input();
  g_assert_nonnull(wayland);
  GdkKeymapKey *keys = nullptr;
  gint n_keys = 0;
  g_assert_true(gdk_display_map_keyval(gdk_display_get_default(), static_cast<guint>(keysym), &keys, &n_keys));
  /* XKB key codes are the kernel's plus 8. */
  const guint code = keys[0].keycode - 8;
  g_free(keys);
  velmora_test_input_key(wayland->input, code, press ? 1 : 0);
  sync_input();
}

/* Presses and releases a key, with optional modifier keysyms held around
 * it. */
inline void key(KeySym keysym, std::initializer_list<KeySym> modifiers = {}) {
  for (KeySym modifier : modifiers)
    key_event(modifier, true);
  key_event(keysym, true);
  key_event(keysym, false);
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
    key_event(*it, false);
  settle();
}

/* Gives @window the keyboard focus and waits until GTK sees it active: the
 * X server's input focus on X11, the compositor's activation on Wayland. */
inline void focus_window(GtkWindow *window) {
  if (is_x11()) {
    XSetInputFocus(xtest_display(), x_window_of(GTK_WIDGET(window)), RevertToParent, CurrentTime);
    XSync(xtest_display(), False);
  } else {
    wayland_input *wayland = wayland_test_input();
    g_assert_nonnull(wayland);
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    velmora_test_input_activate(wayland->input, gdk_wayland_surface_get_wl_surface(surface));
    sync_input();
  }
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
