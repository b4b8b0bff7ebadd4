/* Video widget benchmark, side by side in one run: VelmoraGtkVideo with
 * simple controls as its fading overlay, against GTK's GtkVideo with its
 * GtkMediaControls, on the same 1920x1080 H.264 clip (made at start with the
 * GStreamer encoder that exists) in windows of the same size. Rounds
 * alternate which widget goes first; the lowest figure of the rounds counts,
 * since the machine may be shared.
 *
 * - playing, overlays faded: CPU time per shown frame (goal <= 1.0x);
 * - 100 window sizes from 640x360 to 1920x1080 (or the largest 16:9 size the
 *   screen takes), paused: time from asking for the size to the first frame
 *   drawn at it (goal <= 1.1x, medians);
 * - paused, faded: frames drawn and frame-clock updates (tick callbacks run
 *   there) over two seconds (goal for ours: none of either).
 *
 * Needs a display: run it through tests/run-session.sh.
 * Usage: bench-video [SECONDS [ROUNDS]]   (defaults: 8 seconds, 2 rounds)
 */
#include <velmora-gtk/velmora-gtk.h>
#include <velmora/velmora.h>

#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include "../common/bench-h264-clip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int clip_width = 1920, clip_height = 1080, clip_fps = 30;
constexpr int window_width = 960, window_height = 540;
constexpr gint64 wait_limit_us = 10 * G_USEC_PER_SEC;

double cpu_seconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void iterate_for(gint64 us) {
  gint64 end = g_get_monotonic_time() + us;
  while (g_get_monotonic_time() < end) {
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

template <typename Pred> bool iterate_until(Pred done) {
  gint64 deadline = g_get_monotonic_time() + wait_limit_us;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
  return true;
}

/* A H.264 clip of @seconds at the benchmark's size. */
std::string make_clip(const char *dir, int seconds) {
  return bench::make_h264_clip(dir, seconds * clip_fps, clip_width, clip_height, clip_fps);
}

/* Counts what the window's frame clock does. */
struct clock_counts {
  guint updates = 0, paints = 0;
  gint64 last_paint_us = 0;
};

void on_update(GdkFrameClock *, gpointer data) {
  static_cast<clock_counts *>(data)->updates++;
}

void on_after_paint(GdkFrameClock *, gpointer data) {
  auto *counts = static_cast<clock_counts *>(data);
  counts->paints++;
  counts->last_paint_us = g_get_monotonic_time();
}

/* One contender in its own window. */
struct contender {
  virtual ~contender() = default;
  virtual const char *name() const = 0;
  virtual GtkWidget *make_widget(const std::string &uri) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual bool playing() = 0;
  virtual bool has_frame() = 0;
  virtual void drop() = 0;
};

struct ours : contender {
  GtkWidget *video = nullptr;

  const char *name() const override { return "VelmoraGtkVideo"; }
  GtkWidget *make_widget(const std::string &uri) override {
    video = velmora_gtk_video_new();
    velmora_gtk_video_add_fading_overlay(VELMORA_GTK_VIDEO(video),
                                         velmora_gtk_simple_controls_new());
    VelmoraPlayer *player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
    VelmoraMediaItem *item = velmora_media_item_new(uri.c_str());
    velmora_queue_add_item(velmora_player_get_queue(player), item);
    gst_object_unref(item);
    return video;
  }
  VelmoraPlayer *player() { return velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video)); }
  void play() override { velmora_player_play(player()); }
  void pause() override { velmora_player_pause(player()); }
  bool playing() override {
    return velmora_player_get_state(player()) == VELMORA_PLAYER_STATE_PLAYING;
  }
  bool has_frame() override {
    return playing() || velmora_player_get_state(player()) == VELMORA_PLAYER_STATE_PAUSED;
  }
  void drop() override { video = nullptr; }
};

struct peer : contender {
  GtkWidget *video = nullptr;

  const char *name() const override { return "GtkVideo"; }
  GtkWidget *make_widget(const std::string &uri) override {
    g_autoptr(GFile) file = g_file_new_for_uri(uri.c_str());
    video = gtk_video_new_for_file(file);
    gtk_video_set_autoplay(GTK_VIDEO(video), FALSE);
    return video;
  }
  GtkMediaStream *stream() { return gtk_video_get_media_stream(GTK_VIDEO(video)); }
  void play() override { gtk_media_stream_play(stream()); }
  void pause() override { gtk_media_stream_pause(stream()); }
  bool playing() override { return stream() && gtk_media_stream_get_playing(stream()); }
  bool has_frame() override { return stream() && gtk_media_stream_is_prepared(stream()); }
  void drop() override { video = nullptr; }
};

struct window_run {
  GtkWidget *window = nullptr;
  clock_counts counts;

  void open(contender &c, const std::string &uri) {
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    gtk_window_set_child(GTK_WINDOW(window), c.make_widget(uri));
    gtk_window_present(GTK_WINDOW(window));
    iterate_until([&] { return gtk_widget_get_mapped(window); });
    GdkFrameClock *clock = gtk_widget_get_frame_clock(window);
    g_signal_connect(clock, "update", G_CALLBACK(on_update), &counts);
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), &counts);
  }
  void close(contender &c) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_frame_clock(window), &counts);
    gtk_window_destroy(GTK_WINDOW(window));
    c.drop();
    iterate_for(300 * 1000);
  }
};

/* 1920x1080, or the largest 16:9 size below it that the screen takes: the
 * window system keeps windows within the screen. */
void max_size(GtkWidget *window, int *width, int *height) {
  *width = 1920;
  *height = 1080;
  GdkDisplay *display = gtk_widget_get_display(window);
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkMonitor *monitor = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
  if (!monitor)
    return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  /* Room for the window's own decorations. */
  int fit_width = std::min(area.width - 64, (area.height - 64) * 16 / 9);
  if (fit_width < *width) {
    *width = fit_width;
    *height = fit_width * 9 / 16;
  }
}

struct figures {
  bool ok = false;
  int max_width = 0, max_height = 0;
  double cpu_per_frame_ms = 0;
  guint frames = 0;
  double resize_median_ms = 0;
  guint paused_paints = 0, paused_updates = 0;
};

figures measure(contender &c, const std::string &uri, int seconds) {
  figures f;
  window_run w;
  w.open(c, uri);
  c.play();
  if (!iterate_until([&] { return c.playing(); })) {
    g_printerr("  %s did not start playing\n", c.name());
    w.close(c);
    return f;
  }

  g_printerr("  %s: playing\n", c.name());
  /* Playing with the overlays faded: nothing has moved over the window. The
   * count starts once frames flow. */
  guint first = w.counts.paints;
  iterate_until([&] { return w.counts.paints >= first + 10; });
  iterate_for(G_USEC_PER_SEC);
  guint paints0 = w.counts.paints;
  double cpu0 = cpu_seconds();
  iterate_for((seconds - 3) * G_USEC_PER_SEC);
  f.frames = w.counts.paints - paints0;
  f.cpu_per_frame_ms = f.frames ? 1000.0 * (cpu_seconds() - cpu0) / f.frames : 0;

  g_printerr("  %s: paused\n", c.name());
  /* Paused and faded: nothing to draw, nothing to tick. */
  c.pause();
  iterate_until([&] { return !c.playing(); });
  iterate_for(G_USEC_PER_SEC);
  guint paints1 = w.counts.paints, updates1 = w.counts.updates;
  iterate_for(2 * G_USEC_PER_SEC);
  f.paused_paints = w.counts.paints - paints1;
  f.paused_updates = w.counts.updates - updates1;

  g_printerr("  %s: window sizes\n", c.name());
  /* Window sizes, paused: the time to the first frame drawn at each. */
  std::vector<double> times;
  max_size(w.window, &f.max_width, &f.max_height);
  for (int i = 0; i < 100; i++) {
    int width = 640 + (f.max_width - 640) * i / 99, height = 360 + (f.max_height - 360) * i / 99;
    /* Every step changes both sides; the window's own decorations may add to
     * them, so a change is what is waited for. */
    int old_width = gtk_widget_get_width(w.window), old_height = gtk_widget_get_height(w.window);
    gint64 start = g_get_monotonic_time();
    gtk_window_set_default_size(GTK_WINDOW(w.window), width, height);
    bool drawn = iterate_until([&] {
      return w.counts.last_paint_us > start && gtk_widget_get_width(w.window) != old_width &&
             gtk_widget_get_height(w.window) != old_height;
    });
    if (drawn)
      times.push_back((w.counts.last_paint_us - start) / 1000.0);
    else if (i > 0)
      break;
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    f.resize_median_ms = times[times.size() / 2];
  }
  f.ok = times.size() == 100;
  if (!f.ok)
    g_printerr("  %s: %zu of 100 sizes drawn\n", c.name(), times.size());

  w.close(c);
  return f;
}

void keep_lowest(figures &best, const figures &f, bool first) {
  if (first || !best.ok) {
    best = f;
    return;
  }
  if (!f.ok)
    return;
  if (f.frames && (!best.frames || f.cpu_per_frame_ms < best.cpu_per_frame_ms)) {
    best.cpu_per_frame_ms = f.cpu_per_frame_ms;
    best.frames = f.frames;
  }
  best.resize_median_ms = std::min(best.resize_median_ms, f.resize_median_ms);
  best.paused_paints = std::max(best.paused_paints, f.paused_paints);
  best.paused_updates = std::max(best.paused_updates, f.paused_updates);
}

const char *verdict(bool met) {
  return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char **argv) {
  velmora_init(&argc, &argv);
  gtk_init();
  int seconds = argc > 1 ? atoi(argv[1]) : 8;
  int rounds = argc > 2 ? atoi(argv[2]) : 2;
  if (seconds < 4 || rounds <= 0) {
    g_printerr("usage: bench-video [SECONDS (>= 4) [ROUNDS]]\n");
    return 2;
  }

  g_autoptr(GError) error = nullptr;
  g_autofree char *dir = g_dir_make_tmp("bench-video-XXXXXX", &error);
  if (!dir) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  /* Long enough for every phase of a round to run on playing or paused
   * video, never on the end of the clip. */
  std::string clip = make_clip(dir, seconds + 2);
  if (clip.empty())
    return 1;
  g_autofree char *uri = g_filename_to_uri(clip.c_str(), nullptr, nullptr);

  printf("%dx%d window, clip %dx%d at %d fps, %d rounds (lowest figure counts)\n\n", window_width,
         window_height, clip_width, clip_height, clip_fps, rounds);

  ours velmora;
  peer gtk;
  figures best_ours, best_peer;
  for (int round = 0; round < rounds; round++) {
    std::vector<contender *> order = {&velmora, &gtk};
    if (round % 2)
      std::reverse(order.begin(), order.end());
    for (contender *c : order) {
      figures f = measure(*c, uri, seconds);
      keep_lowest(c == &velmora ? best_ours : best_peer, f, round == 0);
    }
  }

  if (!best_ours.ok || !best_peer.ok) {
    printf("a contender failed: no figures\n");
    return 1;
  }

  printf("%-38s %16s %16s %8s %8s\n", "", "VelmoraGtkVideo", "GtkVideo", "ratio", "goal");
  /* No frame shown is no figure, not a cheap one. */
  double play_ratio = best_ours.frames && best_peer.frames
                          ? best_ours.cpu_per_frame_ms / best_peer.cpu_per_frame_ms
                          : G_MAXDOUBLE;
  printf("%-38s %16.2f %16.2f %7.2fx %8s  %s\n", "playing, faded: CPU ms per shown frame",
         best_ours.cpu_per_frame_ms, best_peer.cpu_per_frame_ms,
         play_ratio == G_MAXDOUBLE ? 0 : play_ratio, "<= 1.0x", verdict(play_ratio <= 1.0));
  printf("%-38s %16u %16u\n", "  frames shown", best_ours.frames, best_peer.frames);
  double resize_ratio = best_ours.resize_median_ms / best_peer.resize_median_ms;
  printf("100 window sizes from 640x360 to %dx%d\n", best_ours.max_width, best_ours.max_height);
  printf("%-38s %16.2f %16.2f %7.2fx %8s  %s\n", "100 sizes: ms to first frame (median)",
         best_ours.resize_median_ms, best_peer.resize_median_ms, resize_ratio, "<= 1.1x",
         verdict(resize_ratio <= 1.1));
  bool idle = best_ours.paused_paints == 0 && best_ours.paused_updates == 0;
  printf("%-38s %16u %16u %8s %8s  %s\n", "paused, faded: frames drawn in 2 s",
         best_ours.paused_paints, best_peer.paused_paints, "", "0", verdict(idle));
  printf("%-38s %16u %16u\n", "paused, faded: frame-clock updates", best_ours.paused_updates,
         best_peer.paused_updates);
  printf("not measured here: reveal/fade cycles, seek-bar drags\n");

  g_unlink(clip.c_str());
  g_rmdir(dir);
  return 0;
}
