/* The application `velmora` against Celluloid and mpv, as users start
 * them: a 30 s 1080p H.264/AAC file on the command line, fresh
 * configuration, data and state directories each run (no stored settings or
 * resume positions), audio to a null output. The cache directory is one for
 * the whole bench, as on a user's machine, where caches (Mesa's compiled
 * shaders above all) outlive a run: the warm-up fills them. For each player,
 * one warm-up run and then ten runs, interleaved (velmora, Celluloid, mpv,
 * and again), all on the same display:
 *
 *   - start to first frame: from exec until a frame of the clip (SMPTE bars,
 *     moving) is in the window's pixels as the X server holds them;
 *   - RSS, PSS and CPU seconds (user + system, all threads) after 10 s of
 *     playing.
 *
 * Prints the medians and velmora's ratios against each peer, with the
 * targets for Celluloid. A peer that is not installed is left out (see
 * tools/install-bench-deps.sh). Run under a display of its own:
 *
 *   tests/run-session.sh build/bench/bin/velmora-app/bench-app [RUNS]
 *
 * Pixels of GL-drawn windows reach the X server's copy of a window late on
 * Xvfb (Mesa's llvmpipe); velmora and Celluloid draw with GL and pay the
 * same; mpv's GL output never shows there, so mpv draws with its X11 output
 * (see below), which favours it. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Peer {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
};

struct Sample {
  double start_s = -1, rss_mib = 0, pss_mib = 0, cpu_s = 0;
};

Display *display;
/* The cache directory every run shares. */
std::string shared_cache;

/* A 30 s 1080p H.264/AAC clip of moving SMPTE bars, made once and kept in
 * the user's cache directory. */
std::string make_clip() {
  g_autofree gchar *dir = g_build_filename(g_get_user_cache_dir(), "velmora-bench", nullptr);
  g_mkdir_with_parents(dir, 0700);
  g_autofree gchar *path = g_build_filename(dir, "app-1080p-30s-h264-aac.mp4", nullptr);
  if (g_file_test(path, G_FILE_TEST_EXISTS))
    return path;
  g_autofree gchar *partial = g_strconcat(path, ".part", nullptr);
  g_autofree gchar *description = g_strdup_printf(
      "videotestsrc num-buffers=750 pattern=smpte horizontal-speed=4 ! "
      "video/x-raw,format=I420,width=1920,height=1080,framerate=25/1 ! "
      "x264enc speed-preset=ultrafast key-int-max=50 bitrate=8000 ! h264parse ! queue ! mux. "
      "audiotestsrc num-buffers=1407 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! "
      "audioconvert ! avenc_aac ! aacparse ! queue ! mux. "
      "mp4mux name=mux ! filesink location=\"%s\"",
      partial);
  printf("making the clip (30 s, 1920x1080, H.264 and AAC)…\n");
  fflush(stdout);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GstElement) pipeline = gst_parse_launch(description, &error);
  if (!pipeline) {
    g_printerr("clip: %s\n", error->message);
    return {};
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
  g_autoptr(GstMessage) message = gst_bus_timed_pop_filtered(
      bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (!ok || g_rename(partial, path) != 0) {
    g_printerr("clip: encoding failed\n");
    return {};
  }
  return path;
}

unsigned long window_pid(Window window) {
  static const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long n, remaining, pid = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &remaining,
                         &data) == Success &&
      data) {
    if (n == 1)
      pid = *reinterpret_cast<unsigned long *>(data);
    XFree(data);
  }
  return pid;
}

/* The largest viewable window that @pid owns. */
Window find_window(Window parent, pid_t pid, int &best_area) {
  Window root, up, *children = nullptr, best = 0;
  unsigned int n = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &n))
    return 0;
  for (unsigned int i = 0; i < n; i++) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
      if (window_pid(children[i]) == static_cast<unsigned long>(pid) &&
          attributes.width * attributes.height > best_area) {
        best_area = attributes.width * attributes.height;
        best = children[i];
      }
      if (Window inner = find_window(children[i], pid, best_area))
        best = inner;
    }
  }
  if (children)
    XFree(children);
  return best;
}

/* Whether the window shows a frame of the clip: some yellow and some cyan
 * of the SMPTE bars, which no player's own interface shows. */
bool shows_frame(Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return false;
  /* Only the part on the screen can be read (mpv opens at the clip's size,
   * larger than the screen). */
  int x0 = 0, y0 = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x0, &y0, &child);
  const int screen_w = DisplayWidth(display, DefaultScreen(display));
  const int screen_h = DisplayHeight(display, DefaultScreen(display));
  const int left = std::max(0, -x0), top = std::max(0, -y0);
  const int width = std::min(attributes.width, screen_w - x0) - left;
  const int height = std::min(attributes.height, screen_h - y0) - top;
  if (width <= 0 || height <= 0)
    return false;
  XImage *image = XGetImage(display, window, left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) {
    if (g_getenv("BENCH_APP_DEBUG"))
      g_printerr("window 0x%lx: no image of %dx%d+%d+%d\n", window, width, height, left, top);
    return false;
  }
  long samples = 0, yellow = 0, cyan = 0;
  for (int y = 0; y < image->height; y += 6) {
    for (int x = 0; x < image->width; x += 6) {
      const unsigned long p = XGetPixel(image, x, y);
      const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      samples++;
      yellow += r > 150 && g > 150 && b < 90;
      cyan += r < 90 && g > 150 && b > 150;
    }
  }
  XDestroyImage(image);
  if (g_getenv("BENCH_APP_DEBUG"))
    g_printerr("window 0x%lx: %ld samples, %ld yellow, %ld cyan\n", window, samples, yellow, cyan);
  return samples > 0 && yellow * 100 >= samples && cyan * 100 >= samples;
}

/* Resident and proportional set sizes (MiB) and CPU seconds of @pid. */
void read_usage(pid_t pid, Sample &sample) {
  g_autofree gchar *status_path = g_strdup_printf("/proc/%d/status", pid);
  g_autofree gchar *status = nullptr;
  if (g_file_get_contents(status_path, &status, nullptr, nullptr)) {
    if (const gchar *rss = strstr(status, "VmRSS:"))
      sample.rss_mib = g_ascii_strtod(rss + 6, nullptr) / 1024.0;
  }
  g_autofree gchar *rollup_path = g_strdup_printf("/proc/%d/smaps_rollup", pid);
  g_autofree gchar *rollup = nullptr;
  if (g_file_get_contents(rollup_path, &rollup, nullptr, nullptr)) {
    if (const gchar *pss = strstr(rollup, "\nPss:"))
      sample.pss_mib = g_ascii_strtod(pss + 5, nullptr) / 1024.0;
  }
  g_autofree gchar *stat_path = g_strdup_printf("/proc/%d/stat", pid);
  g_autofree gchar *stat = nullptr;
  if (g_file_get_contents(stat_path, &stat, nullptr, nullptr)) {
    /* Fields after the command name (which may hold spaces): state is the
     * 3rd field, utime the 14th, stime the 15th. */
    const gchar *after = strrchr(stat, ')');
    g_auto(GStrv) fields = after ? g_strsplit(after + 2, " ", -1) : nullptr;
    if (fields && g_strv_length(fields) > 12) {
      const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
      sample.cpu_s = (g_ascii_strtod(fields[11], nullptr) + g_ascii_strtod(fields[12], nullptr)) / ticks;
    }
  }
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; i++) {
    if (waitpid(pid, nullptr, WNOHANG) == pid)
      return;
    g_usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void remove_tree(const gchar *path) {
  const gchar *argv[] = {"rm", "-rf", path, nullptr};
  g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr);
}

Sample run_once(const Peer &peer) {
  Sample sample;
  g_autofree gchar *home = g_dir_make_tmp("velmora-bench-app-XXXXXX", nullptr);
  gchar **env = g_get_environ();
  for (const char *name : {"config", "data", "state"}) {
    g_autofree gchar *dir = g_build_filename(home, name, nullptr);
    g_mkdir_with_parents(dir, 0700);
    g_autofree gchar *upper = g_ascii_strup(name, -1);
    g_autofree gchar *variable = g_strconcat("XDG_", upper, "_HOME", nullptr);
    env = g_environ_setenv(env, variable, dir, TRUE);
  }
  env = g_environ_setenv(env, "XDG_CACHE_HOME", shared_cache.c_str(), TRUE);
  env = g_environ_setenv(env, "GSETTINGS_BACKEND", "keyfile", TRUE);
  for (const auto &[name, value] : peer.env)
    env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
  std::vector<const gchar *> argv;
  for (const auto &a : peer.argv)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);

  GPid pid = 0;
  const gint64 start = g_get_monotonic_time();
  g_autoptr(GError) error = nullptr;
  const bool spawned = g_spawn_async(
      home, const_cast<gchar **>(argv.data()), env,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid, &error);
  g_strfreev(env);
  if (!spawned) {
    g_printerr("%s: %s\n", peer.name.c_str(), error->message);
    remove_tree(home);
    return sample;
  }

  gint64 shown = 0;
  while (!shown && g_get_monotonic_time() - start < 60 * G_USEC_PER_SEC) {
    int area = 0;
    Window window = find_window(DefaultRootWindow(display), pid, area);
    if (window && shows_frame(window))
      shown = g_get_monotonic_time();
    else
      g_usleep(5000);
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      g_printerr("%s: exited before showing a frame\n", peer.name.c_str());
      remove_tree(home);
      return sample;
    }
  }
  if (shown) {
    sample.start_s = static_cast<double>(shown - start) / G_USEC_PER_SEC;
    g_usleep(static_cast<gulong>(std::max<gint64>(0, shown + 10 * G_USEC_PER_SEC - g_get_monotonic_time())));
    read_usage(pid, sample);
  } else {
    g_printerr("%s: no frame within 60 s\n", peer.name.c_str());
  }
  stop(pid);
  remove_tree(home);
  return sample;
}

double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
  if (values.empty())
    return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool installed(const char *program) {
  g_autofree gchar *path = g_find_program_in_path(program);
  return path != nullptr;
}

} // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  display = XOpenDisplay(nullptr);
  if (!display) {
    g_printerr("needs an X11 display: run under tests/run-session.sh\n");
    return 1;
  }
  /* Windows come and go while the tree is walked. */
  XSetErrorHandler([](Display *, XErrorEvent *) noexcept { return 0; });
  const std::string clip = make_clip();
  if (clip.empty())
    return 1;
  {
    g_autofree gchar *cache = g_dir_make_tmp("velmora-bench-app-cache-XXXXXX", nullptr);
    shared_cache = cache;
  }

  std::vector<Peer> peers;
  peers.push_back({"velmora",
                   {BENCH_VELMORA_PROGRAM, "--audio-sink=fakeaudiosink", clip},
                   {{"GSETTINGS_SCHEMA_DIR", BENCH_SCHEMA_DIR},
                    {"GST_PLUGIN_PATH", BENCH_GST_PLUGIN_PATH},
                    {"VELMORA_SINK_IMPORTER_PATH", BENCH_IMPORTER_PATH}}});
  if (installed("celluloid"))
    peers.push_back({"celluloid", {"celluloid", "--new-window", "--mpv-ao=null", clip}, {}});
  else
    printf("celluloid is not installed: left out (tools/install-bench-deps.sh)\n");
  if (installed("mpv"))
    /* mpv refuses Mesa's software GL unless told, and what it draws with
     * it never reaches the X server's copy of its window on Xvfb: it draws
     * with its X11 output (shared-memory images) instead. */
    peers.push_back({"mpv", {"mpv", "--ao=null", "--vo=x11", clip}, {}});
  else
    printf("mpv is not installed: left out (tools/install-bench-deps.sh)\n");

  std::map<std::string, std::vector<Sample>> samples;
  for (int round = 0; round <= runs; round++) {
    for (const Peer &peer : peers) {
      const Sample sample = run_once(peer);
      printf("%s %-9s start %.3f s, RSS %.1f MiB, PSS %.1f MiB, CPU %.2f s\n", round ? "run   " : "warmup",
             peer.name.c_str(), sample.start_s, sample.rss_mib, sample.pss_mib, sample.cpu_s);
      fflush(stdout);
      if (round > 0)
        samples[peer.name].push_back(sample);
    }
  }

  struct Metric {
    const char *label;
    double Sample::*field;
    double celluloid_target; /* velmora at most this times Celluloid; 0: none */
    double mpv_target;
  };
  const Metric metrics[] = {
      {"start to first frame (s)", &Sample::start_s, 0.8, 1.3},
      {"RSS after 10 s (MiB)", &Sample::rss_mib, 0.9, 0},
      {"PSS after 10 s (MiB)", &Sample::pss_mib, 0, 0},
      {"CPU after 10 s (s)", &Sample::cpu_s, 1.0, 0},
  };
  printf("\nmedians of %d runs each\n", runs);
  for (const Metric &metric : metrics) {
    std::map<std::string, double> medians;
    for (const Peer &peer : peers) {
      std::vector<double> values;
      for (const Sample &s : samples[peer.name])
        values.push_back(s.start_s < 0 ? -1 : s.*metric.field);
      medians[peer.name] = median(values);
    }
    printf("%-26s", metric.label);
    for (const Peer &peer : peers)
      printf("  %s %.3f", peer.name.c_str(), medians[peer.name]);
    printf("\n");
    for (const Peer &peer : peers) {
      if (peer.name == "velmora" || medians[peer.name] <= 0 || medians["velmora"] < 0)
        continue;
      const double ratio = medians["velmora"] / medians[peer.name];
      const double target = peer.name == "celluloid" ? metric.celluloid_target : metric.mpv_target;
      if (target > 0)
        printf("%26s  velmora/%s %.2f (target at most %.2f: %s)\n", "", peer.name.c_str(), ratio, target,
               ratio <= target ? "met" : "missed");
      else
        printf("%26s  velmora/%s %.2f\n", "", peer.name.c_str(), ratio);
    }
  }
  remove_tree(shared_cache.c_str());
  XCloseDisplay(display);
  return 0;
}
