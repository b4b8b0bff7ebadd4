/* Seek-bar preview benchmark, side by side in one run, on a 1920x1080 H.264
 * clip (made at start with the GStreamer encoder that exists) playing in a
 * VelmoraGtkVideo through velmorasink, with a seek bar over it:
 *
 * - peer: one key-unit seek of the playing pipeline
 *   (`velmora_player_seek_custom` with VELMORA_PLAYER_SEEK_METHOD_FAST) until
 *   "seek-done", at 50 random positions: median time and CPU per seek;
 * - ours: the pointer moved over the seek bar (real X input through XTEST)
 *   to 50 random positions not previewed before, until the preview frame of
 *   that position is painted in the popover: median time and CPU per preview
 *   (CPU of the whole process, so the playing video's own share is in both
 *   figures);
 * - frames the playing video's sink showed and dropped while the previews
 *   were made (velmorasink's own counts, also inside glsinkbin).
 *
 * Goals: median preview time under 2x the median seek time; no dropped
 * frame. Run it through tests/run-session.sh (Xvfb).
 * Usage: bench-seek-preview [CLIP_SECONDS]   (default 30)
 */
#include <velmora-gtk/velmora-gtk.h>
#include <velmora/velmora.h>

#include <gdk/x11/gdkx.h>
#include <glib/gstdio.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include "../common/bench-h264-clip.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int clip_width = 1920, clip_height = 1080, clip_fps = 30;
constexpr int n_positions = 50;
constexpr gint64 wait_limit_us = 20 * G_USEC_PER_SEC;
/* Positions closer than this may share a cached preview: the benchmark
 * hovers one position per slot, so every preview is made afresh. */
constexpr double slot_seconds = 0.25;

double cpu_seconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename Pred> bool iterate_until(Pred done, gint64 limit_us = wait_limit_us) {
  const gint64 deadline = g_get_monotonic_time() + limit_us;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

void iterate_for(gint64 us) {
  const gint64 end = g_get_monotonic_time() + us;
  iterate_until([end] { return g_get_monotonic_time() >= end; }, us + G_USEC_PER_SEC);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct x_pointer {
  Display *display = nullptr;

  bool open() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
      return false;
    G_GNUC_END_IGNORE_DEPRECATIONS
    display = XOpenDisplay(nullptr);
    int event_base, error_base, major, minor;
    return display && XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  }

  void move(GtkWidget *widget, double x, double y) {
    GtkNative *native = gtk_widget_get_native(widget);
    graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)),
                     in_native;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &in_native))
      return;
    double surface_x, surface_y;
    gtk_native_get_surface_transform(native, &surface_x, &surface_y);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    G_GNUC_END_IGNORE_DEPRECATIONS
    int screen_x, screen_y;
    Window child;
    XTranslateCoordinates(display, xid, DefaultRootWindow(display),
                          static_cast<int>(in_native.x + surface_x),
                          static_cast<int>(in_native.y + surface_y), &screen_x, &screen_y, &child);
    XTestFakeMotionEvent(display, -1, screen_x, screen_y, CurrentTime);
    XSync(display, False);
  }
};

template <typename T> T *first_of(GtkWidget *root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type))
    return reinterpret_cast<T *>(root);
  for (GtkWidget *child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (T *found = first_of<T>(child, type))
      return found;
  }
  return nullptr;
}

/* The video sink's counts so far: the player's sink if it is a base sink,
 * else the base sink inside it (glsinkbin). None found: the bench says so
 * rather than report nothing dropped. */
struct sink_counts {
  guint64 rendered = 0, dropped = 0;
};
std::optional<sink_counts> video_sink_counts(VelmoraPlayer *player) {
  g_autoptr(GstElement) sink = velmora_player_get_video_sink(player);
  g_autoptr(GstElement) base = nullptr;
  if (sink && GST_IS_BASE_SINK(sink)) {
    base = GST_ELEMENT(gst_object_ref(sink));
  } else if (sink && GST_IS_BIN(sink)) {
    g_autoptr(GstIterator) it = gst_bin_iterate_sinks(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!base && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto *e = GST_ELEMENT(g_value_get_object(&item));
      if (GST_IS_BASE_SINK(e))
        base = GST_ELEMENT(gst_object_ref(e));
      g_value_reset(&item);
    }
    g_value_unset(&item);
  }
  if (!base)
    return std::nullopt;
  GstStructure *stats = nullptr;
  g_object_get(base, "stats", &stats, nullptr);
  if (!stats)
    return std::nullopt;
  sink_counts counts;
  gboolean found = gst_structure_get_uint64(stats, "rendered", &counts.rendered) &&
                   gst_structure_get_uint64(stats, "dropped", &counts.dropped);
  gst_structure_free(stats);
  return found ? std::optional(counts) : std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
  const int clip_seconds = argc > 1 ? std::max(atoi(argv[1]), 10) : 30;

  velmora_init(&argc, &argv);
  gtk_init();

  x_pointer pointer;
  if (!pointer.open()) {
    g_printerr("needs X11 with XTEST: run through tests/run-session.sh\n");
    return 77;
  }

  g_autofree char *dir = g_dir_make_tmp("velmora-bench-XXXXXX", nullptr);
  const std::string clip =
      bench::make_h264_clip(dir, clip_seconds * clip_fps, clip_width, clip_height, clip_fps);
  if (clip.empty())
    return 1;
  g_autofree char *uri = gst_filename_to_uri(clip.c_str(), nullptr);

  GtkWidget *video = velmora_gtk_video_new();
  VelmoraPlayer *player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
  GtkWidget *bar = velmora_gtk_seek_bar_new();
  gtk_widget_set_valign(bar, GTK_ALIGN_END);
  velmora_gtk_video_add_overlay(VELMORA_GTK_VIDEO(video), bar);
  GtkScale *scale = first_of<GtkScale>(bar, GTK_TYPE_SCALE);
  GtkPopover *popover = first_of<GtkPopover>(bar, GTK_TYPE_POPOVER);
  GtkPicture *picture = first_of<GtkPicture>(GTK_WIDGET(popover), GTK_TYPE_PICTURE);

  GtkWindow *window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 960, 540);
  gtk_window_set_child(window, video);
  gtk_window_present(window);

  VelmoraMediaItem *item = velmora_media_item_new(uri);
  velmora_queue_add_item(velmora_player_get_queue(player), item);
  gst_object_unref(item);
  velmora_player_play(player);

  GtkAdjustment *adjustment = gtk_range_get_adjustment(GTK_RANGE(scale));
  if (!iterate_until([&] {
        return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING &&
               gtk_adjustment_get_upper(adjustment) > 0;
      })) {
    g_printerr("the clip does not play\n");
    return 1;
  }
  iterate_for(G_USEC_PER_SEC);
  const double duration = gtk_adjustment_get_upper(adjustment);

  std::mt19937 random(20261214);
  std::vector<int> slots(static_cast<size_t>((duration - 1) / slot_seconds));
  std::iota(slots.begin(), slots.end(), 0);
  std::shuffle(slots.begin(), slots.end(), random);
  slots.resize(std::min<size_t>(slots.size(), n_positions));

  /* Peer: key-unit seeks of the playing pipeline. */
  guint seeks_done = 0;
  g_signal_connect_swapped(player, "seek-done",
                           G_CALLBACK(+[](guint *n) noexcept { (*n)++; }), &seeks_done);
  std::vector<double> seek_times;
  double cpu = cpu_seconds();
  for (int slot : slots) {
    const guint before = seeks_done;
    const gint64 start = g_get_monotonic_time();
    velmora_player_seek_custom(player, (slot + 0.5) * slot_seconds, VELMORA_PLAYER_SEEK_METHOD_FAST);
    if (!iterate_until([&] { return seeks_done > before; })) {
      g_printerr("a seek never finished\n");
      return 1;
    }
    seek_times.push_back((g_get_monotonic_time() - start) / 1e3);
  }
  const double seek_cpu = (cpu_seconds() - cpu) / slots.size() * 1e3;

  velmora_player_seek(player, 0);
  iterate_until([&] { return seeks_done > slots.size(); });
  iterate_for(G_USEC_PER_SEC);

  /* Ours: previews under the pointer. The first hover opens the preview
   * pipeline, which is not counted. */
  const double track = gtk_widget_get_width(GTK_WIDGET(scale)) - 4;
  const double y = gtk_widget_get_height(GTK_WIDGET(scale)) / 2.0;
  auto x_of = [&](double seconds) { return 2 + track * seconds / duration; };
  pointer.move(GTK_WIDGET(scale), x_of(duration - 0.5), y);
  if (!iterate_until([&] { return gtk_picture_get_paintable(picture) != nullptr; })) {
    g_printerr("no preview frame\n");
    return 1;
  }

  guint paints = 0;
  GdkFrameClock *clock = nullptr;
  const std::optional<sink_counts> before = video_sink_counts(player);
  if (!before) {
    g_printerr("the playing video's sink gives no frame counts\n");
    return 1;
  }
  std::vector<double> preview_times;
  cpu = cpu_seconds();
  for (int slot : slots) {
    GdkPaintable *old = gtk_picture_get_paintable(picture);
    const gint64 start = g_get_monotonic_time();
    pointer.move(GTK_WIDGET(scale), x_of((slot + 0.5) * slot_seconds), y);
    if (!iterate_until([&] { return gtk_picture_get_paintable(picture) != old; })) {
      g_printerr("a preview never came\n");
      return 1;
    }
    if (!clock) {
      clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(popover)));
      g_signal_connect_swapped(clock, "after-paint",
                               G_CALLBACK(+[](guint *n) noexcept { (*n)++; }), &paints);
    }
    const guint painted = paints;
    iterate_until([&] { return paints > painted; });
    preview_times.push_back((g_get_monotonic_time() - start) / 1e3);
  }
  const double preview_cpu = (cpu_seconds() - cpu) / slots.size() * 1e3;
  const sink_counts after = video_sink_counts(player).value_or(*before);
  const guint64 rendered = after.rendered - before->rendered, dropped = after.dropped - before->dropped;

  const double seek_median = median(seek_times), preview_median = median(preview_times);
  const double ratio = seek_median > 0 ? preview_median / seek_median : 0;
  printf("clip: %dx%d H.264, %.0f s, playing; %zu random positions\n", clip_width, clip_height,
         duration, slots.size());
  printf("key-unit seek of the playing pipeline: median %.1f ms, CPU %.1f ms per seek\n",
         seek_median, seek_cpu);
  printf("hover to preview frame painted:        median %.1f ms, CPU %.1f ms per preview\n",
         preview_median, preview_cpu);
  printf("ratio preview/seek: %.2fx (goal < 2x: %s)\n", ratio, ratio < 2 ? "met" : "NOT met");
  printf("playing video while previewing: %" G_GUINT64_FORMAT " frames shown, %" G_GUINT64_FORMAT
         " dropped (goal 0 dropped: %s)\n",
         rendered, dropped, rendered > 0 && dropped == 0 ? "met" : "NOT met");

  velmora_player_stop(player);
  gtk_window_destroy(window);
  iterate_for(G_USEC_PER_SEC / 2);
  g_unlink(clip.c_str());
  g_rmdir(dir);
  return 0;
}
