/* The Wayland compositor goes away while velmorasink plays in a window.
 *
 * The test starts a compositor of its own (a headless weston, like the
 * session's) and runs the player in a child process on it: a lost display
 * may end that process, and must not take the test with it. When the child
 * shows frames, the compositor is killed. The child must then end, soon and
 * without a crash: either the sink posts an element error and the program
 * shuts the pipeline down and exits, or GTK ends the process with its
 * message on a lost connection (GDK's Wayland backend exits at once when it
 * cannot read from or write to the display). Hanging, or dying by a signal,
 * fails.
 *
 * The application gets the same treatment when the test runs with
 * VELMORA_APP_PROGRAM set (its own suite registers it so): the program
 * plays a file; once it owns its name on the session bus and had a few
 * seconds to show frames, the compositor goes. */
#include <gio/gio.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <glib/gstdio.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr guint child_timeout_s = 60;

/* A GLib main loop run until @done or @timeout_s, whichever comes first. */
template <typename Done> bool iterate_until(Done done, guint timeout_s) {
  const gint64 deadline = g_get_monotonic_time() + timeout_s * G_TIME_SPAN_SECOND;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10 * 1000);
  }
  return true;
}

/* The child: a window showing velmorasink's picture of a live test source.
 * Prints "playing" once frames reach the picture, and what the pipeline
 * posts afterwards; exits 0 after an error, as an application would. */
int run_child() {
  gtk_init();
  gst_init(nullptr, nullptr);

  g_autoptr(GError) error = nullptr;
  GstElement *pipeline = gst_parse_launch(
      "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "velmorasink name=sink",
      &error);
  g_assert_no_error(error);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GtkWidget *picture = nullptr;
  g_object_get(sink, "widget", &picture, nullptr);
  gst_object_unref(sink);
  g_assert_nonnull(picture);

  GtkWindow *window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 320, 240);
  gtk_window_set_child(window, picture);
  g_object_unref(picture);
  gtk_window_present(window);

  struct state {
    guint frames = 0;
    bool announced = false;
    bool failed = false;
  } s;
  g_signal_connect(gtk_picture_get_paintable(GTK_PICTURE(picture)), "invalidate-contents",
                   G_CALLBACK(+[](GdkPaintable *, state *st) noexcept { st->frames++; }), &s);

  GstBus *bus = gst_element_get_bus(pipeline);
  gst_bus_add_watch(
      bus,
      [](GstBus *, GstMessage *message, gpointer data) noexcept -> gboolean {
        auto *st = static_cast<state *>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          g_autoptr(GError) err = nullptr;
          g_autofree gchar *debug = nullptr;
          gst_message_parse_error(message, &err, &debug);
          g_print("error from %s: %s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), err->message);
          st->failed = true;
        }
        return G_SOURCE_CONTINUE;
      },
      &s);
  gst_object_unref(bus);
  g_assert_cmpint(gst_element_set_state(pipeline, GST_STATE_PLAYING), !=, GST_STATE_CHANGE_FAILURE);

  while (!s.failed) {
    g_main_context_iteration(nullptr, TRUE);
    if (!s.announced && s.frames >= 10) {
      s.announced = true;
      g_print("playing\n");
      g_file_set_contents(g_getenv("VELMORA_TEST_PLAYING_MARKER"), "", 0, nullptr);
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_bus_remove_watch(GST_ELEMENT_BUS(pipeline));
  gst_object_unref(pipeline);
  g_print("exiting\n");
  return 0;
}

/* A headless weston on a socket of its own in the session's runtime
 * directory; null if it did not come up. */
GSubprocess *start_compositor(const gchar *socket) {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar *socket_arg = g_strdup_printf("--socket=%s", socket);
  GSubprocess *weston = g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error, "weston", "--backend=headless", "--renderer=gl", "--idle-time=0", "--shell=kiosk",
      socket_arg, nullptr);
  g_assert_no_error(error);
  g_autofree gchar *path = g_build_filename(g_get_user_runtime_dir(), socket, nullptr);
  if (!iterate_until([&] { return g_file_test(path, G_FILE_TEST_EXISTS); }, 20)) {
    g_subprocess_force_exit(weston);
    g_subprocess_wait(weston, nullptr, nullptr);
    g_clear_object(&weston);
  }
  return weston;
}

/* One run of the child on a compositor of its own; the compositor is
 * killed once the child plays. */
struct run {
  GSubprocess *child = nullptr;
  GSubprocess *weston = nullptr;
  bool ended = false;
  gchar *out = nullptr, *err = nullptr;

  ~run() {
    g_clear_object(&child);
    if (weston) {
      g_subprocess_force_exit(weston);
      g_subprocess_wait(weston, nullptr, nullptr);
      g_object_unref(weston);
    }
    g_free(out);
    g_free(err);
  }

  /* False when the compositor failed on its own before the child played
   * (weston 14 now and then crashes while a client starts). @argv is the
   * child's command line; @app_id, when set, is the bus name the child owns
   * once it runs (else it says so through the marker file). */
  bool start_and_kill(const std::vector<const gchar *> &argv, const gchar *app_id, guint attempt) {
    g_autofree gchar *socket = g_strdup_printf("velmora-loss-%d-%u", getpid(), attempt);
    weston = start_compositor(socket);
    if (!weston)
      return false;

    g_autofree gchar *dir = g_dir_make_tmp("velmora-loss-XXXXXX", nullptr);
    g_assert_nonnull(dir);
    g_autofree gchar *marker = g_build_filename(dir, "playing", nullptr);

    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_setenv(launcher, "WAYLAND_DISPLAY", socket, TRUE);
    g_subprocess_launcher_setenv(launcher, "GDK_BACKEND", "wayland", TRUE);
    g_subprocess_launcher_setenv(launcher, "VELMORA_TEST_PLAYING_MARKER", marker, TRUE);
    /* Criticals stay fatal; a warning on the way out is no crash. */
    g_subprocess_launcher_setenv(launcher, "G_DEBUG", "gc-friendly,fatal-criticals", TRUE);
    g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
    g_autoptr(GError) error = nullptr;
    std::vector<const gchar *> args = argv;
    args.push_back(nullptr);
    child = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_assert_no_error(error);
    g_subprocess_communicate_utf8_async(
        child, nullptr, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) noexcept {
          auto *self = static_cast<run *>(data);
          g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &self->out, &self->err,
                                               nullptr);
          self->ended = true;
        },
        this);

    gint64 owned_since = 0;
    guint watch = 0;
    if (app_id)
      watch = g_bus_watch_name(
          G_BUS_TYPE_SESSION, app_id, G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection *, const gchar *, const gchar *, gpointer since) noexcept {
            *static_cast<gint64 *>(since) = g_get_monotonic_time();
          },
          nullptr, &owned_since, nullptr);
    const bool playing = iterate_until(
        [&] {
          if (app_id)
            return ended || (owned_since && g_get_monotonic_time() - owned_since > 3 * G_TIME_SPAN_SECOND);
          return ended || g_file_test(marker, G_FILE_TEST_EXISTS);
        },
        child_timeout_s);
    if (watch)
      g_bus_unwatch_name(watch);
    g_unlink(marker);
    g_rmdir(dir);
    if (!playing || ended) {
      /* Time for GLib to reap a dead compositor. */
      const bool compositor_died =
          iterate_until([&] { return g_subprocess_get_identifier(weston) == nullptr; }, 2);
      wait_for_end();
      if (compositor_died && attempt == 0)
        return false;
      g_error("the child did not play:\n%s%s", out ? out : "", err ? err : "");
    }

    /* The compositor dies as a crashed one does. */
    g_subprocess_send_signal(weston, SIGKILL);
    g_assert_true(g_subprocess_wait(weston, nullptr, nullptr));
    g_clear_object(&weston);
    return true;
  }

  void wait_for_end() {
    if (iterate_until([&] { return ended; }, child_timeout_s))
      return;
    g_subprocess_force_exit(child);
    iterate_until([&] { return ended; }, child_timeout_s);
    g_error("the player hung after the compositor went away:\n%s%s", out ? out : "",
            err ? err : "");
  }
};

/* Runs @argv on a compositor of its own, kills the compositor once the
 * child plays and checks how the child ended. */
void check_compositor_loss(const std::vector<const gchar *> &argv, const gchar *app_id) {
  auto r = std::make_unique<run>();
  if (!r->start_and_kill(argv, app_id, 0)) {
    g_test_message("the compositor failed on its own; once more");
    r = std::make_unique<run>();
    g_assert_true(r->start_and_kill(argv, app_id, 1));
  }
  r->wait_for_end();
  g_test_message("the child's output:\n%s%s", r->out, r->err);

  g_assert_false(g_subprocess_get_if_signaled(r->child));
  const gint status = g_subprocess_get_exit_status(r->child);
  if (status == 0 && !app_id) {
    /* The sink noticed first: its error, then an orderly end. */
    g_assert_nonnull(strstr(r->out, "error from sink: "));
    g_assert_nonnull(strstr(r->out, "exiting\n"));
  } else {
    /* GTK noticed first and ended the process, saying why ("Lost
     * connection to Wayland compositor." when reading, "Error flushing
     * display: Broken pipe" when writing), then _exit(1). */
    g_assert_cmpint(status, ==, 1);
    g_assert_true(strstr(r->err, "Lost connection to Wayland compositor") ||
                  strstr(r->err, "Error flushing display") || strstr(r->err, "Error reading events from display"));
  }
}

bool on_wayland() {
  if (g_strcmp0(g_getenv("VELMORA_TEST_DISPLAY"), "wayland") == 0)
    return true;
  g_test_skip("a Wayland test (it brings its own compositor): run in the wayland test setup");
  return false;
}

void test_compositor_loss(gconstpointer data) {
  if (on_wayland())
    check_compositor_loss({static_cast<const gchar *>(data), "--child"}, nullptr);
}

/* The application playing a file: it ends with GTK's message, no crash. */
void test_application(gconstpointer) {
  if (!on_wayland())
    return;
  g_autofree gchar *fixture = g_build_filename(g_getenv("VELMORA_FIXTURES_DIR"), "av-chapters.mkv", nullptr);
  check_compositor_loss({g_getenv("VELMORA_APP_PROGRAM"), "--audio-sink=fakesink sync=true", fixture},
                        "io.github.velmora.Velmora");
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && g_str_equal(argv[argc - 1], "--child"))
    return run_child();

  g_test_init(&argc, &argv, nullptr);
  static std::string self;
  self = argv[0];
  if (g_getenv("VELMORA_APP_PROGRAM"))
    g_test_add_data_func("/compositor-loss/application", nullptr, test_application);
  else
    g_test_add_data_func("/compositor-loss/while-playing", self.c_str(), test_compositor_loss);
  return g_test_run();
}
