/* Video widget benchmark, side by side in one run: VelmoraGtkVideo with
 * simple controls as its fading overlay, against GTK's GtkVideo with its
 * GtkMediaControls, on the same 1920x1080 H.264 clip (made at start with the
 * GStreamer encoder that exists) in windows of the same size. Rounds
 * alternate which widget goes first; the lowest figure of the rounds counts,
 * since the machine may be shared.
 *
 * - playing, overlays faded: CPU time per shown frame (goal <= 1.0x);
 * - reveal/fade cycles over playing video: the pointer enters the video, the
 *   controls show, the pointer rests until each widget hides them again on
 *   its own timer; CPU time and frame time (the frame clock's paint, from
 *   "before-paint" to "after-paint") per frame drawn (goal <= 1.0x for both);
 * - seek-bar drag over paused video, one real pointer motion per frame:
 *   CPU time per frame drawn (goal <= 1.0x), and again with 100 marks on our
 *   timeline (goal <= 1.3x against the same peer figure); seeks per drag, as
 *   seek events reaching the pipeline (ours: one, at the drop);
 * - 100 window sizes from 640x360 to 1920x1080 (or the largest 16:9 size the
 *   screen takes), paused: time from asking for the size to the first frame
 *   drawn at it (goal <= 1.1x, medians);
 * - paused, faded: frames drawn and frame-clock updates (tick callbacks run
 *   there) over two seconds (goal for ours: none of either).
 *
 * Pointer input is real: XTEST on X11, routed by the X server like a
 * mouse's, and the test compositor's seat on Wayland (the widget tests'
 * input). Run it through tests/run-session.sh, with --wayland for Wayland
 * (the build gives the compositor its input module); without pointer input
 * the figures that need it are left out.
 * Usage: bench-video [SECONDS [ROUNDS]]   (defaults: 8 seconds, 2 rounds)
 */
#include <velmora-gtk/velmora-gtk.h>
#include <velmora/velmora.h>

#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include "../common/bench-h264-clip.h"

#include "../../../tests/lib/velmora-gtk/velmora-gtk-test-utils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int clip_width = 1920, clip_height = 1080, clip_fps = 30;
constexpr int window_width = 960, window_height = 540;
constexpr gint64 wait_limit_us = 10 * G_USEC_PER_SEC;
/* Reveal/fade cycles per round, and pointer motions per seek-bar drag (4 px
 * each). */
constexpr int reveal_cycles = 3;
constexpr int drag_motions = 90, drag_step_px = 4;
constexpr int n_marks = 100;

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

template <typename Pred> bool iterate_until(Pred done, gint64 limit_us = wait_limit_us) {
  gint64 deadline = g_get_monotonic_time() + limit_us;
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

/* Counts what the window's frame clock does, and how long its paints take. */
struct clock_counts {
  guint updates = 0, paints = 0;
  gint64 last_paint_us = 0;
  gint64 paint_start_us = 0;
  gint64 paint_us = 0; /* sum of before-paint to after-paint */
};

void on_update(GdkFrameClock *, gpointer data) {
  static_cast<clock_counts *>(data)->updates++;
}

void on_before_paint(GdkFrameClock *, gpointer data) {
  static_cast<clock_counts *>(data)->paint_start_us = g_get_monotonic_time();
}

void on_after_paint(GdkFrameClock *, gpointer data) {
  auto *counts = static_cast<clock_counts *>(data);
  counts->paints++;
  counts->last_paint_us = g_get_monotonic_time();
  if (counts->paint_start_us)
    counts->paint_us += counts->last_paint_us - counts->paint_start_us;
  counts->paint_start_us = 0;
}

/* Seek events reaching the pipeline, counted once each (a seek sent to a
 * bin goes up from every sink) by a tracer hook on pushed events: what the
 * demuxer and decoders actually have to do, whoever asked. */
struct BenchSeekTracer {
  GstTracer parent;
};
struct BenchSeekTracerClass {
  GstTracerClass parent_class;
};
G_DEFINE_TYPE(BenchSeekTracer, bench_seek_tracer, GST_TYPE_TRACER)

std::mutex seeks_lock;
std::set<guint32> seek_seqnums;

/* The pipeline @pad sits in. */
GstObject *top_of(GstPad *pad) {
  GstObject *top = gst_object_get_parent(GST_OBJECT(pad));
  while (GstObject *parent = top ? gst_object_get_parent(top) : nullptr) {
    gst_object_unref(top);
    top = parent;
  }
  return top;
}

/* Seeks of the players' pipelines. The seek bar's preview frames come from
 * a pipeline of their own that seeks for each; those are not counted. */
void on_push_event(GObject *, GstClockTime, GstPad *pad, GstEvent *event) noexcept {
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK)
    return;
  g_autoptr(GstObject) top = top_of(pad);
  if (top && g_str_equal(GST_OBJECT_NAME(top), "velmora-seek-preview"))
    return;
  std::scoped_lock lock(seeks_lock);
  seek_seqnums.insert(gst_event_get_seqnum(event));
}

void bench_seek_tracer_init(BenchSeekTracer *self) {
  gst_tracing_register_hook(GST_TRACER(self), "pad-push-event-pre", G_CALLBACK(on_push_event));
}

void bench_seek_tracer_class_init(BenchSeekTracerClass *) {}

void reset_seeks() {
  std::scoped_lock lock(seeks_lock);
  seek_seqnums.clear();
}

guint count_seeks() {
  std::scoped_lock lock(seeks_lock);
  return static_cast<guint>(seek_seqnums.size());
}

/* Real pointer input, as the widget tests send it: XTEST on X11, the test
 * compositor's own seat on Wayland. */
struct real_pointer {
  bool open() { return velmora_gtk_test::is_x11() || velmora_gtk_test::wayland_test_input(); }

  /* Moves to the point (x, y) of @widget. */
  void move(GtkWidget *widget, double x, double y) {
    velmora_gtk_test::send_motion(widget, x, y);
    velmora_gtk_test::sync_input();
  }

  /* Into @widget from elsewhere, ending with a motion at (x, y). On
   * Wayland the move that brings the pointer in comes as an enter, which
   * some widgets take as no motion: it lands a pixel short, and a motion
   * follows once the window has the pointer. */
  void enter(GtkWidget *widget, double x, double y) {
    velmora_gtk_test::pointer_move_onto(widget, x - 1, y);
    move(widget, x, y);
  }

  /* Off every window. */
  void move_away() { velmora_gtk_test::pointer_move_away(); }

  void button(bool press) { velmora_gtk_test::button(1, press); }
};

GtkWidget *first_of(GtkWidget *root, GType type) {
  std::vector<GtkWidget *> found;
  velmora_gtk_test::collect(root, type, found);
  return found.empty() ? nullptr : found[0];
}

/* The scale's slider (the CSS node "slider" that GtkRange drags). */
GtkWidget *slider_of(GtkWidget *scale) {
  std::vector<GtkWidget *> all;
  velmora_gtk_test::collect(scale, GTK_TYPE_WIDGET, all);
  for (GtkWidget *widget : all)
    if (g_str_equal(gtk_widget_get_css_name(widget), "slider"))
      return widget;
  return nullptr;
}

/* One contender in its own window. */
struct contender {
  virtual ~contender() = default;
  virtual const char *name() const = 0;
  virtual GtkWidget *make_widget(const std::string &uri) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(double seconds) = 0;
  virtual bool playing() = 0;
  virtual bool has_frame() = 0;
  /* The revealer that shows and hides the controls. */
  virtual GtkRevealer *controls_revealer() = 0;
  /* The scale of the controls that seeks. */
  virtual GtkWidget *seek_scale() = 0;
  virtual void drop() = 0;
};

struct ours : contender {
  GtkWidget *video = nullptr;
  GtkWidget *controls = nullptr;
  /* Markers spread over the clip's timeline, 0 for none. */
  int marks = 0;
  double clip_seconds = 0;

  ours(int marks, double clip_seconds) : marks(marks), clip_seconds(clip_seconds) {}
  const char *name() const override {
    return marks ? "VelmoraGtkVideo, 100 marks" : "VelmoraGtkVideo";
  }
  GtkWidget *make_widget(const std::string &uri) override {
    video = velmora_gtk_video_new();
    controls = velmora_gtk_simple_controls_new();
    velmora_gtk_video_add_fading_overlay(VELMORA_GTK_VIDEO(video), controls);
    VelmoraMediaItem *item = velmora_media_item_new(uri.c_str());
    /* Every kind the bar marks: chapters and the three custom colours. */
    const VelmoraMarkerType types[] = {VELMORA_MARKER_TYPE_CHAPTER, VELMORA_MARKER_TYPE_CUSTOM_1,
                                       VELMORA_MARKER_TYPE_CUSTOM_2, VELMORA_MARKER_TYPE_CUSTOM_3};
    for (int i = 0; i < marks; i++) {
      g_autofree char *title = g_strdup_printf("Mark %d", i + 1);
      double start = clip_seconds * i / marks, end = clip_seconds * (i + 1) / marks;
      VelmoraMarker *marker = velmora_marker_new(types[i % 4], title, start, end);
      velmora_timeline_insert_marker(velmora_media_item_get_timeline(item), marker);
      gst_object_unref(marker);
    }
    velmora_queue_add_item(velmora_player_get_queue(player()), item);
    gst_object_unref(item);
    return video;
  }
  VelmoraPlayer *player() { return velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video)); }
  void play() override { velmora_player_play(player()); }
  void pause() override { velmora_player_pause(player()); }
  void seek(double seconds) override { velmora_player_seek(player(), seconds); }
  bool playing() override {
    return velmora_player_get_state(player()) == VELMORA_PLAYER_STATE_PLAYING;
  }
  bool has_frame() override {
    return playing() || velmora_player_get_state(player()) == VELMORA_PLAYER_STATE_PAUSED;
  }
  GtkRevealer *controls_revealer() override {
    return GTK_REVEALER(gtk_widget_get_ancestor(controls, GTK_TYPE_REVEALER));
  }
  GtkWidget *seek_scale() override {
    return first_of(first_of(controls, VELMORA_GTK_TYPE_SEEK_BAR), GTK_TYPE_SCALE);
  }
  void drop() override { video = controls = nullptr; }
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
  void seek(double seconds) override {
    gtk_media_stream_seek(stream(), static_cast<gint64>(seconds * G_USEC_PER_SEC));
  }
  bool playing() override { return stream() && gtk_media_stream_get_playing(stream()); }
  bool has_frame() override { return stream() && gtk_media_stream_is_prepared(stream()); }
  GtkRevealer *controls_revealer() override {
    return GTK_REVEALER(
        gtk_widget_get_ancestor(first_of(video, GTK_TYPE_MEDIA_CONTROLS), GTK_TYPE_REVEALER));
  }
  /* The time scale: the widest (the volume button's lives in a popover). */
  GtkWidget *seek_scale() override {
    std::vector<GtkWidget *> scales;
    velmora_gtk_test::collect(first_of(video, GTK_TYPE_MEDIA_CONTROLS), GTK_TYPE_SCALE, scales);
    GtkWidget *widest = nullptr;
    for (GtkWidget *scale : scales)
      if (!widest || gtk_widget_get_width(scale) > gtk_widget_get_width(widest))
        widest = scale;
    return widest;
  }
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
    g_signal_connect(clock, "before-paint", G_CALLBACK(on_before_paint), &counts);
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), &counts);
  }
  void close(contender &c) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_frame_clock(window), &counts);
    gtk_window_destroy(GTK_WINDOW(window));
    c.drop();
    iterate_for(300 * 1000);
  }
  /* Waits for the next frame drawn; false when none came within @limit_us. */
  bool next_paint(gint64 limit_us) {
    guint target = counts.paints + 1;
    return iterate_until([&] { return counts.paints >= target; }, limit_us);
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

/* What a phase measured: CPU and paint time over the frames drawn. */
struct per_frame {
  bool ok = false;
  guint frames = 0;
  double cpu_ms = 0, paint_ms = 0; /* per frame */
  double seconds = 0;              /* wall time of the phase */
  guint seeks = 0;

  /* Keeps the lower figures of two runs (and the higher seek count). */
  void keep_lowest(const per_frame &other) {
    if (!other.ok)
      return;
    if (!ok) {
      *this = other;
      return;
    }
    cpu_ms = std::min(cpu_ms, other.cpu_ms);
    paint_ms = std::min(paint_ms, other.paint_ms);
    seeks = std::max(seeks, other.seeks);
  }
};

/* Starts and ends a per-frame measurement on a window's frame clock. */
struct frame_meter {
  const clock_counts &counts;
  guint paints0;
  gint64 paint_us0, start_us;
  double cpu0;

  explicit frame_meter(const clock_counts &counts)
      : counts(counts), paints0(counts.paints), paint_us0(counts.paint_us),
        start_us(g_get_monotonic_time()), cpu0(cpu_seconds()) {}
  per_frame stop() const {
    per_frame f;
    f.frames = counts.paints - paints0;
    f.seconds = (g_get_monotonic_time() - start_us) / 1e6;
    if (f.frames) {
      f.cpu_ms = 1000.0 * (cpu_seconds() - cpu0) / f.frames;
      f.paint_ms = (counts.paint_us - paint_us0) / 1000.0 / f.frames;
      f.ok = true;
    }
    return f;
  }
};

enum phase : unsigned {
  PLAYING = 1 << 0,
  CYCLES = 1 << 1,
  PAUSED_IDLE = 1 << 2,
  DRAG = 1 << 3,
  SIZES = 1 << 4,
  ALL_PHASES = 0x1f,
};

struct figures {
  bool ok = false;
  int max_width = 0, max_height = 0;
  double cpu_per_frame_ms = 0;
  guint frames = 0;
  double resize_median_ms = 0;
  guint paused_paints = 0, paused_updates = 0;
  per_frame cycles, drag;
};

/* Reveal/fade cycles over playing video: the pointer enters (or moves over)
 * the video, the controls show; the pointer rests until the widget hides
 * them on its own timer. */
per_frame measure_cycles(contender &c, window_run &w, real_pointer &pointer) {
  GtkRevealer *revealer = c.controls_revealer();
  GtkWidget *video = gtk_window_get_child(GTK_WINDOW(w.window));
  if (!revealer)
    return {};
  auto hidden = [&] {
    return !gtk_revealer_get_reveal_child(revealer) && !gtk_revealer_get_child_revealed(revealer);
  };
  if (!iterate_until(hidden))
    return {};

  frame_meter meter(w.counts);
  for (int i = 0; i < reveal_cycles; i++) {
    /* A different point each time: a move, not a jitter. */
    pointer.move(video, gtk_widget_get_width(video) / 2.0 + 40 * (i % 2),
                 gtk_widget_get_height(video) / 3.0);
    if (!iterate_until([&] { return gtk_revealer_get_child_revealed(revealer); }) ||
        !iterate_until(hidden, 20 * G_USEC_PER_SEC)) {
      g_printerr("  %s: controls did not show and hide\n", c.name());
      return {};
    }
    iterate_for(200 * 1000);
  }
  per_frame f = meter.stop();
  f.seconds /= reveal_cycles;
  return f;
}

/* A seek-bar drag over paused video: press on the slider, one pointer motion
 * per frame drawn, release; seeks counted until a second after the drop. */
per_frame measure_drag(contender &c, window_run &w, real_pointer &pointer) {
  GtkRevealer *revealer = c.controls_revealer();
  GtkWidget *video = gtk_window_get_child(GTK_WINDOW(w.window));
  /* In from outside, to a point the cycles never used: a widget may ignore
   * motion to where the pointer last was. */
  pointer.move_away();
  iterate_for(200 * 1000);
  pointer.enter(video, gtk_widget_get_width(video) / 2.0 - 60,
                gtk_widget_get_height(video) / 3.0 + 30);
  if (!revealer || !iterate_until([&] { return gtk_revealer_get_child_revealed(revealer); })) {
    g_printerr("  %s: controls did not show\n", c.name());
    return {};
  }
  GtkWidget *scale = c.seek_scale();
  GtkWidget *slider = scale ? slider_of(scale) : nullptr;
  graphene_rect_t bounds;
  if (!slider || !gtk_widget_compute_bounds(slider, scale, &bounds)) {
    g_printerr("  %s: no slider\n", c.name());
    return {};
  }
  double x0 = bounds.origin.x + bounds.size.width / 2,
         y0 = bounds.origin.y + bounds.size.height / 2;
  if (x0 + drag_motions * drag_step_px >= gtk_widget_get_width(scale)) {
    g_printerr("  %s: scale too short for the drag (%d px)\n", c.name(),
               gtk_widget_get_width(scale));
    return {};
  }
  pointer.move(scale, x0, y0);
  iterate_for(300 * 1000);

  reset_seeks();
  frame_meter meter(w.counts);
  pointer.button(true);
  w.next_paint(200 * 1000);
  for (int i = 1; i <= drag_motions; i++) {
    pointer.move(scale, x0 + i * drag_step_px, y0);
    w.next_paint(200 * 1000);
  }
  pointer.button(false);
  per_frame f = meter.stop();
  iterate_for(G_USEC_PER_SEC);
  f.seeks = count_seeks();
  g_printerr("  %s: %u frames, %.2f CPU ms per frame, %u seeks\n", c.name(), f.frames, f.cpu_ms,
             f.seeks);
  pointer.move_away();
  return f;
}

figures measure(contender &c, const std::string &uri, int seconds, unsigned phases,
                real_pointer *pointer) {
  figures f;
  window_run w;
  if (pointer)
    pointer->move_away();
  w.open(c, uri);
  c.play();
  if (!iterate_until([&] { return c.playing(); })) {
    g_printerr("  %s did not start playing\n", c.name());
    w.close(c);
    return f;
  }

  if (phases & PLAYING) {
    g_printerr("  %s: playing\n", c.name());
    /* Playing with the overlays faded: nothing has moved over the window.
     * The count starts once frames flow. */
    guint first = w.counts.paints;
    iterate_until([&] { return w.counts.paints >= first + 10; });
    iterate_for(G_USEC_PER_SEC);
    guint paints0 = w.counts.paints;
    double cpu0 = cpu_seconds();
    iterate_for((seconds - 3) * G_USEC_PER_SEC);
    f.frames = w.counts.paints - paints0;
    f.cpu_per_frame_ms = f.frames ? 1000.0 * (cpu_seconds() - cpu0) / f.frames : 0;
  }

  if ((phases & CYCLES) && pointer) {
    g_printerr("  %s: reveal/fade cycles\n", c.name());
    /* From the start: the cycles take longer than the rest of the clip. */
    c.seek(0);
    iterate_for(500 * 1000);
    f.cycles = measure_cycles(c, w, *pointer);
  }

  /* Paused and faded: nothing to draw, nothing to tick. */
  c.pause();
  iterate_until([&] { return !c.playing(); });
  if (phases & PAUSED_IDLE) {
    g_printerr("  %s: paused\n", c.name());
    iterate_for(G_USEC_PER_SEC);
    guint paints1 = w.counts.paints, updates1 = w.counts.updates;
    iterate_for(2 * G_USEC_PER_SEC);
    f.paused_paints = w.counts.paints - paints1;
    f.paused_updates = w.counts.updates - updates1;
  }

  if ((phases & DRAG) && pointer) {
    g_printerr("  %s: seek-bar drag\n", c.name());
    /* From the start, so the whole drag lies on the clip. */
    c.seek(0);
    iterate_for(500 * 1000);
    f.drag = measure_drag(c, w, *pointer);
  }

  if (phases & SIZES) {
    g_printerr("  %s: window sizes\n", c.name());
    /* Window sizes, paused: the time to the first frame drawn at each. */
    std::vector<double> times;
    max_size(w.window, &f.max_width, &f.max_height);
    for (int i = 0; i < 100; i++) {
      int width = 640 + (f.max_width - 640) * i / 99, height = 360 + (f.max_height - 360) * i / 99;
      /* Every step changes both sides; the window's own decorations may add
       * to them, so a change is what is waited for. */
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
  } else {
    f.ok = true;
  }

  w.close(c);
  return f;
}

void keep_lowest(figures &best, const figures &f, bool first) {
  best.cycles.keep_lowest(f.cycles);
  best.drag.keep_lowest(f.drag);
  if (first || !best.ok) {
    per_frame cycles = best.cycles, drag = best.drag;
    best = f;
    best.cycles = cycles;
    best.drag = drag;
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

/* One line of two figures, their ratio and the goal; no figure on either
 * side is no ratio, and misses the goal. */
void print_ratio(const char *what, bool ok, double ours_value, double peer_value, double goal,
                 const char *goal_text) {
  if (!ok || peer_value <= 0) {
    printf("%-46s %16s %16s %8s %8s  %s\n", what, "-", "-", "-", goal_text, verdict(false));
    return;
  }
  double ratio = ours_value / peer_value;
  printf("%-46s %16.2f %16.2f %7.2fx %8s  %s\n", what, ours_value, peer_value, ratio, goal_text,
         verdict(ratio <= goal));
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

  real_pointer x;
  real_pointer *pointer = x.open() ? &x : nullptr;
  if (!pointer)
    g_printerr("no pointer input (XTEST, or the test compositor's): no reveal/fade or drag figures\n");
  g_object_new(bench_seek_tracer_get_type(), nullptr);

  g_autoptr(GError) error = nullptr;
  g_autofree char *dir = g_dir_make_tmp("bench-video-XXXXXX", &error);
  if (!dir) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  /* Long enough for every phase of a round to run on playing or paused
   * video, never on the end of the clip (where GtkVideo shows its controls
   * for good): the reveal/fade cycles start again from its beginning and
   * take about 20 seconds with GtkVideo. */
  int clip_seconds = std::max(seconds + 2, 30);
  std::string clip = make_clip(dir, clip_seconds);
  if (clip.empty())
    return 1;
  g_autofree char *uri = g_filename_to_uri(clip.c_str(), nullptr, nullptr);

  printf("%dx%d window, clip %dx%d at %d fps, %d rounds (lowest figure counts)\n\n", window_width,
         window_height, clip_width, clip_height, clip_fps, rounds);

  ours velmora(0, clip_seconds), marked(n_marks, clip_seconds);
  peer gtk;
  figures best_ours, best_peer, best_marked;
  for (int round = 0; round < rounds; round++) {
    std::vector<contender *> order = {&velmora, &gtk, &marked};
    if (round % 2)
      std::reverse(order.begin(), order.end());
    for (contender *c : order) {
      figures f =
          measure(*c, uri, seconds, c == &marked ? unsigned{DRAG} : unsigned{ALL_PHASES}, pointer);
      keep_lowest(c == &velmora ? best_ours : c == &gtk ? best_peer : best_marked, f, round == 0);
    }
  }

  if (!best_ours.ok || !best_peer.ok) {
    printf("a contender failed: no figures\n");
    return 1;
  }

  printf("%-46s %16s %16s %8s %8s\n", "", "VelmoraGtkVideo", "GtkVideo", "ratio", "goal");
  print_ratio("playing, faded: CPU ms per shown frame", best_ours.frames && best_peer.frames,
              best_ours.cpu_per_frame_ms, best_peer.cpu_per_frame_ms, 1.0, "<= 1.0x");
  printf("%-46s %16u %16u\n", "  frames shown", best_ours.frames, best_peer.frames);

  bool cycles_ok = best_ours.cycles.ok && best_peer.cycles.ok;
  printf("%d reveal/fade cycles over playing video\n", reveal_cycles);
  print_ratio("  CPU ms per frame drawn", cycles_ok, best_ours.cycles.cpu_ms,
              best_peer.cycles.cpu_ms, 1.0, "<= 1.0x");
  print_ratio("  frame time ms (before- to after-paint)", cycles_ok, best_ours.cycles.paint_ms,
              best_peer.cycles.paint_ms, 1.0, "<= 1.0x");
  if (cycles_ok) {
    printf("%-46s %16u %16u\n", "  frames drawn", best_ours.cycles.frames, best_peer.cycles.frames);
    printf("%-46s %16.2f %16.2f\n", "  seconds per cycle", best_ours.cycles.seconds,
           best_peer.cycles.seconds);
  }

  printf("seek-bar drag over paused video, %d motions of %d px, one per frame\n", drag_motions,
         drag_step_px);
  bool drag_ok = best_ours.drag.ok && best_peer.drag.ok;
  print_ratio("  CPU ms per frame drawn", drag_ok, best_ours.drag.cpu_ms, best_peer.drag.cpu_ms,
              1.0, "<= 1.0x");
  print_ratio("  with 100 marks: CPU ms per frame drawn", best_marked.drag.ok && drag_ok,
              best_marked.drag.cpu_ms, best_peer.drag.cpu_ms, 1.3, "<= 1.3x");
  if (drag_ok) {
    printf("%-46s %16u %16u\n", "  frames drawn", best_ours.drag.frames, best_peer.drag.frames);
    printf("%-46s %16u %16u %8s %8s  %s\n", "  seeks per drag (most of the rounds)",
           best_ours.drag.seeks, best_peer.drag.seeks, "", "ours 1",
           verdict(best_ours.drag.seeks == 1));
    printf("%-46s %16u %16s %8s %8s  %s\n", "  seeks per drag, 100 marks", best_marked.drag.seeks,
           "", "", "ours 1", verdict(best_marked.drag.seeks == 1));
  }

  double resize_ratio = best_ours.resize_median_ms / best_peer.resize_median_ms;
  printf("100 window sizes from 640x360 to %dx%d\n", best_ours.max_width, best_ours.max_height);
  printf("%-46s %16.2f %16.2f %7.2fx %8s  %s\n", "100 sizes: ms to first frame (median)",
         best_ours.resize_median_ms, best_peer.resize_median_ms, resize_ratio, "<= 1.1x",
         verdict(resize_ratio <= 1.1));
  bool idle = best_ours.paused_paints == 0 && best_ours.paused_updates == 0;
  printf("%-46s %16u %16u %8s %8s  %s\n", "paused, faded: frames drawn in 2 s",
         best_ours.paused_paints, best_peer.paused_paints, "", "0", verdict(idle));
  printf("%-46s %16u %16u\n", "paused, faded: frame-clock updates", best_ours.paused_updates,
         best_peer.paused_updates);

  g_unlink(clip.c_str());
  g_rmdir(dir);
  return 0;
}
