/* Video sink benchmark, side by side in one run: 1920x1080 video at 60 frames
 * per second, 600 frames, sinks not synchronised, shown in a GTK window (or
 * glimagesink's own window), through velmorasink, gtk4paintablesink and
 * glimagesink, with system-memory and GL-memory input. Prints frames rendered,
 * frames dropped, window repaints, CPU time per rendered frame and the ratios
 * to gtk4paintablesink.
 *
 * Needs a display: run it through tests/run-session.sh.
 * Usage: bench-sink [N_FRAMES]
 */
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/resource.h>

namespace {

struct result {
  bool ok = false;
  guint64 rendered = 0, dropped = 0;
  guint paints = 0;
  double cpu_s = 0;
  double cpu_per_frame_ms() const { return rendered ? 1000.0 * cpu_s / rendered : 0; }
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
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sink") &&
      GST_IS_BIN(sink))
    g_object_get(sink, "sink", &inner, nullptr);
  return inner ? inner : GST_ELEMENT(gst_object_ref(sink));
}

result run(const std::string &sink_name, bool gl_input, int frames) {
  result r;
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
  g_object_set(sink, "sync", FALSE, nullptr);
  if (sink_name != "glimagesink") {
    GstElement *bin = gst_element_factory_make("glsinkbin", nullptr);
    g_object_set(bin, "sink", sink, nullptr);
    sink = bin;
  }

  g_autofree char *desc = g_strdup_printf(
      "videotestsrc num-buffers=%d pattern=ball ! "
      "video/x-raw,format=RGBA,width=1920,height=1080,framerate=60/1 ! %s queue name=q",
      frames, gl_input ? "glupload ! " : "");
  g_autoptr(GError) error = nullptr;
  GstElement *pipeline = gst_parse_launch(desc, &error);
  if (!pipeline) {
    g_printerr("  %s\n", error->message);
    return r;
  }
  gst_bin_add(GST_BIN(pipeline), sink);
  g_autoptr(GstElement) queue = gst_bin_get_by_name(GST_BIN(pipeline), "q");
  gst_element_link(queue, sink);

  run_state state;
  state.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget *window = nullptr;
  if (child) {
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 540);
    gtk_window_set_child(GTK_WINDOW(window), child);
    gtk_window_present(GTK_WINDOW(window));
    while (!gtk_widget_get_mapped(window))
      g_main_context_iteration(nullptr, TRUE);
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint",
                     G_CALLBACK(on_after_paint), &state);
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
  int frames = argc > 1 ? atoi(argv[1]) : 600;

  const char *sinks[] = {"velmorasink", "gtk4paintablesink", "glimagesink"};
  for (bool gl_input : {false, true}) {
    printf("input: %s memory, %d frames of 1920x1080\n", gl_input ? "GL" : "system", frames);
    printf("  %-18s %9s %8s %7s %14s %8s\n", "sink", "rendered", "dropped", "paints",
           "CPU/frame ms", "ratio");
    std::map<std::string, result> results;
    for (const char *name : sinks)
      results[name] = run(name, gl_input, frames);
    double peer = results["gtk4paintablesink"].cpu_per_frame_ms();
    for (const char *name : sinks) {
      const result &r = results[name];
      if (!r.ok) {
        printf("  %-18s failed\n", name);
        continue;
      }
      printf("  %-18s %9" G_GUINT64_FORMAT " %8" G_GUINT64_FORMAT " %7u %14.2f %8.3f\n", name,
             r.rendered, r.dropped, r.paints, r.cpu_per_frame_ms(),
             peer > 0 ? r.cpu_per_frame_ms() / peer : 0);
    }
  }
  return 0;
}
