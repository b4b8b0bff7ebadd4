/* Video sink benchmark, side by side in one run: velmorasink against
 * gtk4paintablesink (and glimagesink on GL input), on what decoders give.
 *
 * Inputs, 1920x1080 at 30 frames per second, played in real time (sinks
 * synchronised): RGBA, I420 and NV12 in system memory, a H.264 clip made at
 * start with the GStreamer encoder that exists and decoded by decodebin, and
 * RGBA in GL memory. As playbin does, a videoconvert stands before each sink.
 * The GTK sinks show their picture in a 960x540 window.
 *
 * Each input first runs into a fakesink: the CPU time of that run is the
 * source's (and decoder's) own. Each sink's figure is the CPU time beyond it,
 * in all and per frame shown (window paints), and its ratio is to
 * gtk4paintablesink's; the goal is <= 1.00x. A sink that falls behind shows
 * fewer frames and so spends less: when the two showed more than 10% apart,
 * the goal is judged per frame shown. Rounds alternate the sinks; the round
 * with the lowest CPU time per frame shown counts, since the machine may be
 * shared. velmorasink wrapped in glsinkbin is shown too, for what a GL path
 * costs on this machine's GL.
 *
 * Needs a display: run it through tests/run-session.sh.
 * Usage: bench-sink [N_FRAMES [ROUNDS [INPUT]]]   (defaults: 300 frames, 2 rounds,
 * every input; INPUT is one of RGBA, I420, NV12, H.264, "RGBA GL")
 */
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include "../../common/bench-h264-clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int width = 1920, height = 1080, fps = 30;
constexpr int window_width = 960, window_height = 540;

struct result {
  bool ok = false;
  guint64 rendered = 0, dropped = 0;
  guint paints = 0;
  double cpu_s = 0;
};

double cpu_seconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct run_state {
  GMainLoop *loop;
  bool failed = false;
  guint paints = 0;
};

gboolean on_bus(GstBus *, GstMessage *msg, gpointer data) {
  auto *state = static_cast<run_state *>(data);
  switch (GST_MESSAGE_TYPE(msg)) {
  case GST_MESSAGE_ERROR: {
    g_autoptr(GError) err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    g_printerr("  error: %s\n", err->message);
    state->failed = true;
    g_main_loop_quit(state->loop);
    break;
  }
  case GST_MESSAGE_EOS:
    g_main_loop_quit(state->loop);
    break;
  default:
    break;
  }
  return G_SOURCE_CONTINUE;
}

void on_after_paint(GdkFrameClock *, gpointer data) {
  static_cast<run_state *>(data)->paints++;
}

/* The element that really renders, inside glsinkbin when it is wrapped. */
GstElement *inner_sink(GstElement *sink) {
  GstElement *inner = nullptr;
  if (GST_IS_BIN(sink) && g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sink"))
    g_object_get(sink, "sink", &inner, nullptr);
  return inner ? inner : GST_ELEMENT(gst_object_ref(sink));
}

struct input {
  const char *name;
  std::string source; /* ends where the videoconvert goes */
  bool gl;
};

/* A H.264 clip of the benchmark's size. */
std::string make_clip(const char *dir, int frames) {
  return bench::make_h264_clip(dir, frames, width, height, fps);
}

std::vector<input> make_inputs(const std::string &clip, int frames) {
  std::vector<input> inputs;
  auto raw = [&](const char *format, const char *upload) {
    g_autofree char *desc =
        g_strdup_printf("videotestsrc num-buffers=%d pattern=smpte horizontal-speed=4 ! "
                        "video/x-raw,format=%s,width=%d,height=%d,framerate=%d/1%s",
                        frames, format, width, height, fps, upload);
    return std::string(desc);
  };
  inputs.push_back({"RGBA", raw("RGBA", ""), false});
  inputs.push_back({"I420", raw("I420", ""), false});
  inputs.push_back({"NV12", raw("NV12", ""), false});
  if (!clip.empty())
    inputs.push_back({"H.264", "filesrc location=\"" + clip + "\" ! decodebin", false});
  inputs.push_back({"RGBA GL", raw("RGBA", " ! glupload"), true});
  return inputs;
}

/* "fakesink" runs the input alone; "glsinkbin:X" wraps sink X. */
result run(const input &in, const std::string &sink_spec) {
  result r;
  bool wrapped = g_str_has_prefix(sink_spec.c_str(), "glsinkbin:");
  std::string sink_name = wrapped ? sink_spec.substr(strlen("glsinkbin:")) : sink_spec;

  GstElement *sink = gst_element_factory_make(sink_name.c_str(), nullptr);
  if (!sink) {
    g_printerr("  %s is not available\n", sink_name.c_str());
    return r;
  }
  GtkWidget *child = nullptr;
  if (sink_name == "velmorasink") {
    g_object_get(sink, "widget", &child, nullptr);
  } else if (sink_name == "gtk4paintablesink") {
    GdkPaintable *paintable = nullptr;
    g_object_get(sink, "paintable", &paintable, nullptr);
    child = gtk_picture_new_for_paintable(paintable);
    g_object_ref_sink(child);
    g_object_unref(paintable);
  }
  g_object_set(sink, "sync", TRUE, nullptr);
  if (wrapped) {
    GstElement *bin = gst_element_factory_make("glsinkbin", nullptr);
    g_object_set(bin, "sink", sink, nullptr);
    sink = bin;
  }

  std::string desc = in.source + " ! videoconvert name=convert";
  g_autoptr(GError) error = nullptr;
  GstElement *pipeline = gst_parse_launch(desc.c_str(), &error);
  if (!pipeline) {
    g_printerr("  %s\n", error->message);
    gst_object_unref(sink);
    g_clear_object(&child);
    return r;
  }
  gst_bin_add(GST_BIN(pipeline), sink);
  g_autoptr(GstElement) convert = gst_bin_get_by_name(GST_BIN(pipeline), "convert");
  gst_element_link(convert, sink);

  run_state state;
  state.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget *window = nullptr;
  if (child) {
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    gtk_window_set_child(GTK_WINDOW(window), child);
    gtk_window_present(GTK_WINDOW(window));
    while (!gtk_widget_get_mapped(window))
      g_main_context_iteration(nullptr, TRUE);
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(on_after_paint),
                     &state);
  }

  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
  guint watch = gst_bus_add_watch(bus, on_bus, &state);
  double cpu0 = cpu_seconds();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  g_main_loop_run(state.loop);
  r.cpu_s = cpu_seconds() - cpu0;
  r.paints = state.paints;

  g_autoptr(GstElement) renderer = inner_sink(sink);
  GstStructure *stats = nullptr;
  g_object_get(renderer, "stats", &stats, nullptr);
  if (stats) {
    gst_structure_get_uint64(stats, "rendered", &r.rendered);
    gst_structure_get_uint64(stats, "dropped", &r.dropped);
    gst_structure_free(stats);
  }
  r.ok = !state.failed;

  gst_element_set_state(pipeline, GST_STATE_NULL);
  g_source_remove(watch);
  if (window) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_frame_clock(window), &state);
    gtk_window_destroy(GTK_WINDOW(window));
  }
  g_clear_object(&child);
  gst_object_unref(pipeline);
  g_main_loop_unref(state.loop);
  while (g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, FALSE);
  return r;
}

} // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  gtk_init();
  int frames = argc > 1 ? atoi(argv[1]) : 300;
  int rounds = argc > 2 ? atoi(argv[2]) : 2;
  const char *only = argc > 3 ? argv[3] : nullptr;
  if (frames <= 0 || rounds <= 0) {
    g_printerr("usage: bench-sink [N_FRAMES [ROUNDS]]\n");
    return 2;
  }

  g_autoptr(GError) error = nullptr;
  g_autofree char *dir = g_dir_make_tmp("bench-sink-XXXXXX", &error);
  if (!dir) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  std::string clip = make_clip(dir, frames);

  printf("%d frames of %dx%d at %d fps per run, synchronised, %dx%d window, %d rounds;\n"
         "CPU beyond the source = process CPU time minus that of the same input into a fakesink\n"
         "(round with the lowest CPU per frame shown); goal: velmorasink <= 1.00x\n"
         "gtk4paintablesink on every input\n\n",
         frames, width, height, fps, window_width, window_height, rounds);

  bool all_met = true;
  for (const input &in : make_inputs(clip, frames)) {
    if (only && g_ascii_strcasecmp(only, in.name) != 0)
      continue;
    std::vector<std::string> sinks = {"velmorasink", "gtk4paintablesink"};
    if (in.gl)
      sinks.push_back("glimagesink");
    else
      sinks.push_back("glsinkbin:velmorasink");

    std::map<std::string, std::vector<result>> runs;
    double source_cpu = -1;
    for (int round = 0; round < rounds; round++) {
      result alone = run(in, "fakesink");
      if (alone.ok && (source_cpu < 0 || alone.cpu_s < source_cpu))
        source_cpu = alone.cpu_s;
      /* Alternate which sink goes first. */
      std::vector<std::string> order = sinks;
      if (round % 2)
        std::reverse(order.begin(), order.end());
      for (const auto &name : order)
        runs[name].push_back(run(in, name));
    }

    auto beyond = [&](const result &r) { return std::max(r.cpu_s - source_cpu, 0.0); };
    auto per_frame = [&](const result &r) { return r.paints ? 1000.0 * beyond(r) / r.paints : 0; };
    std::map<std::string, result> best;
    for (const auto &name : sinks) {
      for (const result &r : runs[name]) {
        auto it = best.find(name);
        if (it == best.end() || !it->second.ok ||
            (r.ok && r.paints && per_frame(r) < per_frame(it->second)))
          best[name] = r;
      }
    }

    printf("input: %s (source alone: %.2f s CPU)\n", in.name, source_cpu);
    printf("  %-22s %8s %7s %6s %6s %12s %10s %7s %9s\n", "sink", "rendered", "dropped", "paints",
           "CPU s", "beyond src s", "ms/frame", "ratio", "per frame");
    const result &peer = best["gtk4paintablesink"];
    for (const auto &name : sinks) {
      const result &r = best[name];
      if (!r.ok) {
        printf("  %-22s failed\n", name.c_str());
        if (name == "velmorasink")
          all_met = false;
        continue;
      }
      double ratio = peer.ok && beyond(peer) > 0 ? beyond(r) / beyond(peer) : 0;
      double frame_ratio = peer.ok && per_frame(peer) > 0 ? per_frame(r) / per_frame(peer) : 0;
      printf("  %-22s %8" G_GUINT64_FORMAT " %7" G_GUINT64_FORMAT
             " %6u %6.2f %12.2f %10.2f %6.2fx %8.2fx\n",
             name.c_str(), r.rendered, r.dropped, r.paints, r.cpu_s, beyond(r), per_frame(r), ratio,
             frame_ratio);
    }
    const result &ours = best["velmorasink"];
    if (ours.ok && peer.ok && beyond(peer) > 0 && per_frame(peer) > 0) {
      bool comparable = std::abs(static_cast<double>(ours.paints) - peer.paints) <=
                        0.1 * std::max(ours.paints, peer.paints);
      double ratio = comparable ? beyond(ours) / beyond(peer) : per_frame(ours) / per_frame(peer);
      bool met = ratio <= 1.0;
      all_met = all_met && met;
      printf("  goal velmorasink <= 1.00x gtk4paintablesink: %.2fx (%s) %s\n\n", ratio,
             comparable ? "CPU beyond the source" : "per frame shown: the frames shown differ",
             met ? "met" : "NOT met");
    } else {
      printf("\n");
    }
  }
  printf("all goals %s\n", all_met ? "met" : "NOT met");

  if (!clip.empty())
    g_unlink(clip.c_str());
  g_rmdir(dir);
  return 0;
}
