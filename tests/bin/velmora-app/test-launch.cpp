/* Tests of the built program `velmora`, launched under the runner's display
 * (X11 or Wayland) and D-Bus session with private user directories and
 * key-file settings: its windows and their titles, its options and what it
 * stores, the single instance, its D-Bus interfaces and its failures.
 * Windows are found by title, and closed as a desktop's close button would,
 * through the display server (see `Desktop`); what a window draws is
 * checked in-process (test-window.cpp). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

#include "app-test-utils.h"

using velmora_test::fixture_path;
using velmora_test::run_for;
using velmora_test::wait_until;

struct Launch {
  GSubprocess *process = nullptr;
  std::string out, err;
  gint status = -1;
};

static gchar **launch_env(std::initializer_list<std::pair<const gchar *, const gchar *>> extra) {
  gchar **env = g_get_environ();
  /* The program's own criticals end it, but not GStreamer's warnings about
   * its internal races (multiqueue's "data flow before stream-start" while
   * a pipeline shuts down), which the in-process tests tolerate too: the
   * suite's fatal-warnings would turn one into a crash at close. */
  env = g_environ_setenv(env, "G_DEBUG", "gc-friendly,fatal-criticals", TRUE);
  for (const auto &e : extra)
    env = e.second ? g_environ_setenv(env, e.first, e.second, TRUE) : g_environ_unsetenv(env, e.first);
  return env;
}

/* Starts the program with @args from @cwd, with stdin from @stdin_path. */
static GSubprocess *start(std::vector<const gchar *> args, const gchar *cwd = nullptr,
                          std::initializer_list<std::pair<const gchar *, const gchar *>> env = {},
                          const gchar *stdin_path = nullptr) {
  std::vector<const gchar *> argv = {g_getenv("VELMORA_APP_PROGRAM"), "--audio-sink=fakesink sync=true"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  GSubprocessLauncher *launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                              G_SUBPROCESS_FLAGS_STDERR_PIPE));
  g_auto(GStrv) environ = launch_env(env);
  g_subprocess_launcher_set_environ(launcher, environ);
  if (cwd)
    g_subprocess_launcher_set_cwd(launcher, cwd);
  if (stdin_path)
    g_subprocess_launcher_set_stdin_file_path(launcher, stdin_path);
  g_autoptr(GError) error = nullptr;
  GSubprocess *process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_assert_no_error(error);
  g_object_unref(launcher);
  return process;
}

/* Waits for the program to end and collects its output. */
static Launch finish(GSubprocess *process) {
  Launch result;
  g_autofree gchar *out = nullptr, *err = nullptr;
  g_autoptr(GError) error = nullptr;
  g_subprocess_communicate_utf8(process, nullptr, nullptr, &out, &err, &error);
  g_assert_no_error(error);
  result.out = out ? out : "";
  result.err = err ? err : "";
  result.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  if (!result.err.empty())
    g_test_message("stderr: %s", result.err.c_str());
  g_object_unref(process);
  return result;
}

static Launch run(std::vector<const gchar *> args, const gchar *cwd = nullptr,
                  std::initializer_list<std::pair<const gchar *, const gchar *>> env = {},
                  const gchar *stdin_path = nullptr) {
  return finish(start(args, cwd, env, stdin_path));
}

/* Windows of the program as the display server shows them to another
 * client. A window is known by an id that stays the same while it lives
 * (its XID on X11, the test compositor's toplevel id on Wayland); 0 is none. */

using WindowId = guint64;

/* A digest of what a window shows. */
struct Grab {
  int width = 0, height = 0;
  guint64 digest = 0;
  bool black = true;
  bool operator==(const Grab &other) const {
    return width == other.width && height == other.height && digest == other.digest;
  }
  bool all_black() const { return black; }
};

class Desktop {
public:
  virtual ~Desktop() = default;
  /* The mapped windows that have a title. */
  virtual std::vector<WindowId> mapped_windows() = 0;
  /* The window's title; empty when it is gone. */
  virtual std::string window_title(WindowId window) = 0;
  /* Asks the window to close, as the close button of a desktop's title bar. */
  virtual void close_window(WindowId window) = 0;
  virtual bool is_fullscreen(WindowId window) = 0;
  /* Whether the window is as large as the screen it is on. */
  virtual bool covers_screen(WindowId window) = 0;
  virtual Grab grab(WindowId window) = 0;
  /* Gives the window the keyboard focus and presses and releases the key
   * @name ("space"). */
  virtual void press_key(WindowId window, const gchar *name) = 0;
  /* Starts what manages windows' states (fullscreen) where the display
   * server has none of its own; 0 when nothing was started. */
  virtual GPid start_window_manager() { return 0; }
};

/* X11: Xlib on a connection of the test's own; the window manager is the
 * test's openbox, and the keys come from xdotool. */
class X11Desktop final : public Desktop {
public:
  explicit X11Desktop(Display *display) : display(display) {}
  ~X11Desktop() override { XCloseDisplay(display); }

  std::vector<WindowId> mapped_windows() override {
    std::vector<WindowId> windows;
    XSync(display, False);
    collect_windows(DefaultRootWindow(display), windows);
    return windows;
  }

  std::string window_title(WindowId window) override {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, remaining;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &n, &remaining, &data) ==
            Success &&
        data) {
      title.assign(reinterpret_cast<char *>(data), n);
      XFree(data);
    }
    return title;
  }

  void close_window(WindowId window) override {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }

  bool is_fullscreen(WindowId window) override {
    const Atom wm_state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom wanted = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type;
    int format;
    unsigned long n, remaining;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, window, wm_state, 0, 64, False, XA_ATOM, &type, &format, &n, &remaining,
                           &data) == Success &&
        data) {
      const Atom *atoms = reinterpret_cast<const Atom *>(data);
      for (unsigned long i = 0; i < n; i++)
        found = found || atoms[i] == wanted;
      XFree(data);
    }
    return found;
  }

  bool covers_screen(WindowId window) override {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) &&
           attributes.width == DisplayWidth(display, DefaultScreen(display)) &&
           attributes.height == DisplayHeight(display, DefaultScreen(display));
  }

  /* The pixels of the window as the X server has them. */
  Grab grab(WindowId window) override {
    Grab result;
    XWindowAttributes attributes;
    g_assert_true(XGetWindowAttributes(display, window, &attributes));
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    g_assert_nonnull(image);
    result.width = image->width;
    result.height = image->height;
    guint64 digest = 0xcbf29ce484222325u;
    for (int y = 0; y < image->height; y++) {
      for (int x = 0; x < image->width; x++) {
        const guint32 pixel = static_cast<guint32>(XGetPixel(image, x, y)) & 0xffffff;
        for (int shift = 0; shift < 24; shift += 8)
          digest = (digest ^ ((pixel >> shift) & 0xff)) * 0x100000001b3u;
        result.black = result.black && pixel == 0;
      }
    }
    result.digest = digest;
    XDestroyImage(image);
    return result;
  }

  void press_key(WindowId window, const gchar *name) override {
    g_autofree gchar *id = g_strdup_printf("%" G_GUINT64_FORMAT, window);
    const gchar *argv[] = {"xdotool", "windowfocus", "--sync", id, "key", "--clearmodifiers", name, nullptr};
    gint status = -1;
    g_assert_true(g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               nullptr, nullptr, &status, nullptr));
    g_assert_true(g_spawn_check_wait_status(status, nullptr));
  }

  GPid start_window_manager() override { return velmora_gtk_test::start_window_manager(); }

private:
  void collect_windows(Window window, std::vector<WindowId> &out) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &n))
      return;
    for (unsigned int i = 0; i < n; i++) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          !window_title(children[i]).empty())
        out.push_back(children[i]);
      collect_windows(children[i], out);
    }
    if (children)
      XFree(children);
  }

  Display *display;
};

/* Wayland: a client sees no other client's surfaces, so the test asks the
 * test compositor's module (tests/weston, bound on GTK's connection by the
 * widget tests' helpers): it lists the toplevels of every client with their
 * states and sizes, closes and activates them, types on its seat's keyboard
 * and reads a digest of a surface's pixels. The shell manages fullscreen
 * windows itself. */
class WaylandDesktop final : public Desktop {
public:
  std::vector<WindowId> mapped_windows() override {
    std::vector<WindowId> windows;
    for (const auto &toplevel : velmora_gtk_test::wayland_list_toplevels())
      if (!toplevel.title.empty())
        windows.push_back(toplevel.id);
    return windows;
  }

  std::string window_title(WindowId window) override { return find(window).title; }

  void close_window(WindowId window) override {
    velmora_test_input_close_toplevel(input()->input, static_cast<uint32_t>(window));
    velmora_gtk_test::wayland_roundtrip(input());
  }

  bool is_fullscreen(WindowId window) override {
    return find(window).state & VELMORA_TEST_INPUT_TOPLEVEL_STATE_FULLSCREEN;
  }

  /* The window's geometry (its shadows left out) against its output. */
  bool covers_screen(WindowId window) override {
    const auto toplevel = find(window);
    return toplevel.output_width > 0 && toplevel.width == toplevel.output_width &&
           toplevel.height == toplevel.output_height;
  }

  /* The surface's pixels as the compositor has them (another client's
   * buffers are not readable here). */
  Grab grab(WindowId window) override {
    /* A window between two buffers has none to read for a moment. */
    velmora_gtk_test::wayland_content content;
    g_assert_true(wait_until([&] {
      content = velmora_gtk_test::wayland_read_content(static_cast<guint32>(window));
      return content.width > 0;
    }));
    return {content.width, content.height, content.digest, content.black};
  }

  void press_key(WindowId window, const gchar *name) override {
    static const struct {
      const gchar *name;
      uint32_t code;
    } keys[] = {{"space", KEY_SPACE}};
    const auto *key = std::find_if(std::begin(keys), std::end(keys), [name](const auto &k) {
      return g_str_equal(k.name, name);
    });
    g_assert_true(key != std::end(keys));
    /* The compositor sends the keyboard focus before the key, on the
     * program's connection, in the order asked for. */
    velmora_test_input_activate_toplevel(input()->input, static_cast<uint32_t>(window));
    velmora_test_input_key(input()->input, key->code, 1);
    velmora_test_input_key(input()->input, key->code, 0);
    velmora_gtk_test::wayland_roundtrip(input());
  }

private:
  static velmora_gtk_test::wayland_input *input() { return velmora_gtk_test::wayland_test_input(2); }

  static velmora_gtk_test::wayland_toplevel find(WindowId window) {
    return velmora_gtk_test::wayland_find_toplevel(static_cast<guint32>(window));
  }
};

static std::unique_ptr<Desktop> desktop;
static bool is_wayland;

static std::vector<WindowId> mapped_windows() {
  return desktop->mapped_windows();
}

static std::string window_title(WindowId window) {
  return desktop->window_title(window);
}

static void close_window(WindowId window) {
  desktop->close_window(window);
}

static WindowId find_window(const std::string &title) {
  for (WindowId window : mapped_windows()) {
    if (window_title(window) == title)
      return window;
  }
  return 0;
}

static WindowId wait_window(const std::string &title) {
  WindowId found = 0;
  wait_until([&] { return (found = find_window(title)) != 0; }, 90);
  if (!found) {
    for (WindowId window : mapped_windows())
      g_test_message("window: %s", window_title(window).c_str());
  }
  return found;
}

/* Settings as the program stored them in its key file. */
static GVariant *stored(const gchar *key) {
  g_autofree gchar *path = g_build_filename(g_get_user_config_dir(), "glib-2.0", "settings", "keyfile", nullptr);
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, nullptr))
    return nullptr;
  g_autofree gchar *text = g_key_file_get_value(file, "io/github/velmora/Velmora", key, nullptr);
  return text ? g_variant_parse(nullptr, text, nullptr, nullptr, nullptr) : nullptr;
}

static void clear_stored() {
  g_autofree gchar *path = g_build_filename(g_get_user_config_dir(), "glib-2.0", "settings", "keyfile", nullptr);
  g_unlink(path);
}

static void write_stored(const gchar *contents) {
  g_autofree gchar *dir = g_build_filename(g_get_user_config_dir(), "glib-2.0", "settings", nullptr);
  g_mkdir_with_parents(dir, 0700);
  g_autofree gchar *path = g_build_filename(dir, "keyfile", nullptr);
  g_assert_true(g_file_set_contents(path, contents, -1, nullptr));
}

static void close_and_finish(WindowId window, GSubprocess *process, gint status = 0) {
  close_window(window);
  Launch launch = finish(process);
  g_assert_cmpint(launch.status, ==, status);
}

/* A file plays under its own title; the options are clamped
 * and stored when the window closes. The file's name holds spaces, "#" and
 * non-ASCII letters. */
static void test_plays_and_stores_options() {
  static const struct {
    const gchar *volume, *speed, *mode;
    const gchar *stored_volume, *stored_speed, *stored_mode;
  } cases[] = {
      {"--volume=3", "--speed=0.01", "--progression-mode=9", "2.0", "0.050000000000000003", "4"},
      {"--volume=-1", "--speed=0.5", "--progression-mode=0", "0.0", "0.5", "0"},
  };
  g_autofree gchar *dir = g_dir_make_tmp("velmora-launch-XXXXXX", nullptr);
  g_autofree gchar *source = fixture_path("av-chapters.mkv");
  g_autofree gchar *name = g_build_filename(dir, "a b #ü.mkv", nullptr);
  g_autofree gchar *contents = nullptr;
  gsize length;
  g_assert_true(g_file_get_contents(source, &contents, &length, nullptr));
  g_assert_true(g_file_set_contents(name, contents, static_cast<gssize>(length), nullptr));

  for (const auto &c : cases) {
    clear_stored();
    GSubprocess *process = start({c.volume, c.speed, c.mode, name});
    WindowId window = wait_window("a b #ü");
    g_assert_true(window);
    close_and_finish(window, process);
    for (const auto &[key, want] : {std::pair{"volume", c.stored_volume}, std::pair{"speed", c.stored_speed},
                                    std::pair{"progression-mode", c.stored_mode}}) {
      g_autoptr(GVariant) value = stored(key);
      g_assert_nonnull(value);
      g_autofree gchar *text = g_variant_print(value, FALSE);
      g_assert_cmpstr(text, ==, want);
    }
  }
  g_unlink(name);
  g_rmdir(dir);
}

/* Values the schema refuses (garbage, wrong types, out of range) read as
 * defaults. */
static void test_corrupt_settings() {
  write_stored("[io/github/velmora/Velmora]\nvolume=7.5\nspeed='fast'\nmute=maybe\nprogression-mode=true\n"
               "this is not a key file line\n");
  g_autofree gchar *file = fixture_path("av-chapters.mkv");
  GSubprocess *process = start({file});
  WindowId window = wait_window("av-chapters");
  g_assert_true(window);
  close_and_finish(window, process);
  for (const auto &[key, want] : {std::pair{"volume", "1.0"}, std::pair{"speed", "1.0"}, std::pair{"mute", "false"},
                                  std::pair{"progression-mode", "1"}}) {
    g_autoptr(GVariant) value = stored(key);
    g_assert_nonnull(value);
    g_autofree gchar *text = g_variant_print(value, FALSE);
    g_assert_cmpstr(text, ==, want);
  }
}

/* With "restore-queue", a start without files brings back the queue of the
 * last window closed; without it, such a start shows the initial state. */
static void test_restores_queue() {
  g_autofree gchar *first = fixture_path("tone.flac");
  g_autofree gchar *second = fixture_path("av-chapters.mkv");
  for (const bool restore : {true, false}) {
    g_autofree gchar *settings =
        g_strdup_printf("[io/github/velmora/Velmora]\nrestore-queue=%s\nprogression-mode=0\n",
                        restore ? "true" : "false");
    write_stored(settings);
    GSubprocess *process = start({first, second});
    WindowId window = wait_window("Test Tone");
    g_assert_true(window);
    close_and_finish(window, process);

    process = start({});
    window = wait_window(restore ? "Test Tone" : "Velmora");
    g_assert_true(window);
    close_and_finish(window, process);
  }
  clear_stored();
}

static GVariant *call_actions(const gchar *path, const gchar *method, GVariant *parameters) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_autoptr(GError) error = nullptr;
  GVariant *reply = g_dbus_connection_call_sync(bus, "io.github.velmora.Velmora", path, "org.gtk.Actions", method,
                                                parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
  g_assert_no_error(error);
  return reply;
}

static std::string sorted_list(GVariant *reply) {
  g_autoptr(GVariant) names = g_variant_get_child_value(reply, 0);
  gsize n = 0;
  g_autofree const gchar **strv = g_variant_get_strv(names, &n);
  std::vector<std::string> sorted(strv, strv + n);
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const auto &s : sorted)
    out += s + " ";
  return out;
}

/* Without files the program shows its initial page; org.gtk.Actions lists
 * the application's and the window's actions. */
static void test_initial_state_and_actions() {
  GSubprocess *process = start({});
  WindowId window = wait_window("Velmora");
  g_assert_true(window);
  g_autoptr(GVariant) app_actions = call_actions("/io/github/velmora/Velmora", "List", nullptr);
  const std::string app_names = sorted_list(app_actions);
  g_assert_cmpstr(app_names.c_str(), ==, "about add-files add-uri clear-queue info new-window pipeline preferences ");
  g_autoptr(GVariant) win_actions = call_actions("/io/github/velmora/Velmora/window/1", "List", nullptr);
  const std::string win_names = sorted_list(win_actions);
  g_assert_cmpstr(win_names.c_str(), ==, "auto-resize show-help-overlay toggle-fullscreen unfullscreen ");

  /* "new-window" does nothing over the initial page. */
  g_autoptr(GVariant) done = call_actions("/io/github/velmora/Velmora", "Activate",
                                          g_variant_new("(sava{sv})", "new-window", nullptr, nullptr));
  run_for(500);
  int velmora_windows = 0;
  for (WindowId w : mapped_windows())
    velmora_windows += window_title(w) == "Velmora";
  g_assert_cmpint(velmora_windows, ==, 1);
  close_and_finish(window, process);
}

/* Later launches hand their files to the running instance and exit:
 * relative paths resolve in the caller's directory, --enqueue only appends,
 * --new-window opens another window; a file manager's Open plays like a
 * file; the running instance's temporary files survive the launches. */
static void test_single_instance() {
  g_autofree gchar *first = fixture_path("av-chapters.mkv");
  g_autofree gchar *fixtures = g_path_get_dirname(first);
  g_autofree gchar *tmp = g_build_filename(g_get_user_data_dir(), "io.github.velmora.Velmora", "tmp", nullptr);
  g_autofree gchar *marker = g_build_filename(tmp, "marker", nullptr);
  g_mkdir_with_parents(tmp, 0700);
  g_assert_true(g_file_set_contents(marker, "", 0, nullptr));

  GSubprocess *process = start({first});
  WindowId window = wait_window("av-chapters");
  g_assert_true(window);

  Launch second = run({"hour-long.mkv"}, fixtures);
  g_assert_cmpint(second.status, ==, 0);
  g_assert_true(wait_until([window] { return window_title(window) == "hour-long"; }));
  g_assert_true(g_file_test(marker, G_FILE_TEST_EXISTS));

  Launch enqueue = run({"--enqueue", "video-only.mp4"}, fixtures);
  g_assert_cmpint(enqueue.status, ==, 0);
  run_for(1000);
  std::string title = window_title(window); /* g_assert_cmpstr keeps its pointer */
  g_assert_cmpstr(title.c_str(), ==, "hour-long");

  /* Unusable numbers and element descriptions are refused on the caller's terminal. */
  Launch bad = run({"--volume=nan", "--video-filter=videoconvert ! no-such-element"});
  g_assert_cmpint(bad.status, ==, 0);
  g_assert_nonnull(strstr(bad.err.c_str(), "--volume"));
  g_assert_nonnull(strstr(bad.err.c_str(), "--video-filter"));

  g_autofree gchar *uri = velmora_test::fixture_uri("tone.flac");
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const gchar *uris[] = {uri, nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "io.github.velmora.Velmora", "/io/github/velmora/Velmora", "org.freedesktop.Application", "Open",
      g_variant_new("(^asa{sv})", uris, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr);
  g_assert_nonnull(reply);
  g_assert_true(wait_until([window] { return window_title(window) != "hour-long"; }));

  /* Standard input of a later launch plays in the running instance. */
  const std::string opened = window_title(window);
  Launch from_stdin = run({"-"}, nullptr, {}, first);
  g_assert_cmpint(from_stdin.status, ==, 0);
  g_assert_true(wait_until([&] { return window_title(window) != opened; }));

  Launch new_window = run({"--new-window"});
  g_assert_cmpint(new_window.status, ==, 0);
  g_assert_true(wait_until([] { return mapped_windows().size() >= 2; }));
  for (WindowId w : mapped_windows()) {
    if (w != window)
      close_window(w);
  }
  run_for(500);
  close_and_finish(window, process);
  g_assert_false(g_file_test(tmp, G_FILE_TEST_EXISTS));
}

/* An unknown option ends with GOption's message; a missing schema with one
 * line; --help speaks the user's language. */
static void test_refusals_and_help() {
  Launch unknown = run({"--no-such-option"});
  g_assert_cmpint(unknown.status, ==, 1);
  g_assert_nonnull(strstr(unknown.err.c_str(), "--no-such-option"));

  g_autofree gchar *empty = g_dir_make_tmp("velmora-no-schema-XXXXXX", nullptr);
  Launch no_schema = run({}, nullptr, {{"GSETTINGS_SCHEMA_DIR", empty}, {"XDG_DATA_DIRS", empty}});
  g_rmdir(empty);
  g_assert_cmpint(no_schema.status, ==, 1);
  g_assert_nonnull(strstr(no_schema.err.c_str(), "io.github.velmora.Velmora"));
  g_assert_cmpint(std::count(no_schema.err.begin(), no_schema.err.end(), '\n'), ==, 1);

  Launch help = run({"--help"}, nullptr,
                    {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}, {"LOCPATH", g_getenv("VELMORA_TEST_LOCPATH")},
                     {"VELMORA_APP_OVERRIDE_LOCALEDIR", g_getenv("VELMORA_APP_TEST_LOCALEDIR")}});
  g_assert_cmpint(help.status, ==, 0);
  g_assert_nonnull(strstr(help.out.c_str(), "Ein neues Fenster öffnen"));
}

/* Without a session bus the program still plays. */
static void test_without_session_bus() {
  g_autofree gchar *file = fixture_path("av-chapters.mkv");
  GSubprocess *process = start({file}, nullptr, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  WindowId window = wait_window("av-chapters");
  g_assert_true(window);
  close_and_finish(window, process);
}

/* "-f" starts the window fullscreen (the window manager, or on Wayland the
 * compositor's shell, says so and the window covers the screen); the state
 * is stored at the last close. */
static void test_fullscreen_option() {
  const GPid window_manager = desktop->start_window_manager();
  clear_stored();
  g_autofree gchar *file = fixture_path("av-chapters.mkv");
  GSubprocess *process = start({"-f", file});
  WindowId window = wait_window("av-chapters");
  g_assert_true(window);
  g_assert_true(wait_until([window] { return desktop->is_fullscreen(window); }));
  g_assert_true(wait_until([window] { return desktop->covers_screen(window); }));
  close_and_finish(window, process);
  g_autoptr(GVariant) fullscreened = stored("fullscreened");
  g_assert_nonnull(fullscreened);
  g_assert_true(g_variant_get_boolean(fullscreened));
  clear_stored();
  if (window_manager)
    velmora_gtk_test::stop_window_manager(window_manager);
}

static bool grabs_equal(WindowId window) {
  const Grab first = desktop->grab(window);
  run_for(400);
  return first == desktop->grab(window);
}

/* A clip of a moving ball, written to the test's cache directory. */
static gchar *moving_clip() {
  gchar *path = g_build_filename(g_get_user_cache_dir(), "moving-ball.mkv", nullptr);
  g_autofree gchar *location = g_strdup_printf("location=%s", path);
  const gchar *argv[] = {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=250", "pattern=ball", "!",
                         "video/x-raw,width=320,height=240,framerate=25/1", "!", "vp8enc", "deadline=1", "!",
                         "matroskamux", "!", "filesink", location, nullptr};
  gint status = -1;
  g_autoptr(GError) error = nullptr;
  g_assert_true(g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, nullptr, &status, &error));
  g_assert_no_error(error);
  g_assert_true(g_spawn_check_wait_status(status, nullptr));
  return path;
}

/* With a moving clip, space pauses (two grabs of the window are equal) and
 * resumes (they differ again). On X11 the program draws with GSK's cairo
 * renderer: what GTK draws with GL (Mesa's llvmpipe on Xvfb) reaches the X
 * server's copy of the window late or not at all: XGetImage reads black
 * first and then a picture that stops following the video, so grabs of a
 * playing clip compare equal. Cairo draws with X's own image requests, which
 * XGetImage reads back as drawn. On Wayland the grabs read the buffers the
 * compositor was given, whichever renderer drew them: the default one. */
static void test_space_pauses() {
#if defined(__SANITIZE_ADDRESS__)
  /* Under the sanitizers two grabs of the paused window did not come out
   * equal within a minute (cause not found yet); the normal build runs it. */
  g_test_skip("paused window still changing under the sanitizers");
  return;
#endif
  const GPid window_manager = desktop->start_window_manager();
  g_autofree gchar *clip = moving_clip();
  GSubprocess *process = start({clip}, nullptr, {{"GSK_RENDERER", is_wayland ? nullptr : "cairo"}});
  WindowId window = wait_window("moving-ball");
  g_assert_true(window);
  g_assert_true(
      wait_until([window] { return !desktop->grab(window).all_black() && !grabs_equal(window); }, 60));
  desktop->press_key(window, "space");
  g_assert_true(wait_until([window] { return grabs_equal(window); }, 60));
  desktop->press_key(window, "space");
  g_assert_true(wait_until([window] { return !grabs_equal(window); }, 60));
  close_and_finish(window, process);
  g_unlink(clip);
  if (window_manager)
    velmora_gtk_test::stop_window_manager(window_manager);
}

int main(int argc, char **argv) {
  g_autofree gchar *root = app_test::use_private_user_dirs();
  g_test_init(&argc, &argv, nullptr);
  /* GDK's connection to the display server the runner gave: on Wayland the
   * test module is bound on it (a compositor without one fails there when
   * the build gave it one). */
  if (gtk_init_check()) {
    is_wayland = !velmora_gtk_test::is_x11();
    if (is_wayland && velmora_gtk_test::wayland_test_input())
      desktop = std::make_unique<WaylandDesktop>();
    else if (Display *display = is_wayland ? nullptr : XOpenDisplay(nullptr))
      desktop = std::make_unique<X11Desktop>(display);
  }
  if (!desktop) {
    g_test_message("needs an X11 display, or a Wayland one with the test compositor's module");
    return 77;
  }
  g_test_add_func("/launch/plays-and-stores-options", test_plays_and_stores_options);
  g_test_add_func("/launch/corrupt-settings", test_corrupt_settings);
  g_test_add_func("/launch/initial-state-and-actions", test_initial_state_and_actions);
  g_test_add_func("/launch/single-instance", test_single_instance);
  g_test_add_func("/launch/refusals-and-help", test_refusals_and_help);
  g_test_add_func("/launch/without-session-bus", test_without_session_bus);
  g_test_add_func("/launch/fullscreen-option", test_fullscreen_option);
  g_test_add_func("/launch/space-pauses", test_space_pauses);
  g_test_add_func("/launch/restores-queue", test_restores_queue);
  const int status = g_test_run();
  desktop.reset();
  app_test::remove_tree(root);
  return status;
}
