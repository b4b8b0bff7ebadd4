/* GstDiscoverer, asynchronous: a discovery is stopped once the decoding bin
 * has exposed its pads. gst_discoverer_stop() sets the pipeline to READY
 * while holding the discoverer's lock; READY removes the pads, and the
 * discoverer's "pad-removed" handler takes that lock again on the same
 * thread. */
#include <gst/pbutils/pbutils.h>

#include "gst-repro-common.h"

using namespace gst_repro;

namespace {

constexpr int attempts = 50;

std::atomic<bool> pads_exposed{false};

void pad_added_cb(GstElement *, GstPad *, gpointer) noexcept {
  pads_exposed = true;
}

void source_setup_cb(GstDiscoverer *, GstElement *source, gpointer) noexcept {
  g_autoptr(GstObject) decoder = gst_object_get_parent(GST_OBJECT(source));
  if (decoder && !g_object_get_data(G_OBJECT(decoder), "repro-watched")) {
    g_object_set_data(G_OBJECT(decoder), "repro-watched", GINT_TO_POINTER(1));
    g_signal_connect(decoder, "pad-added", G_CALLBACK(pad_added_cb), nullptr);
  }
}

} // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  g_autofree gchar *uri = media_uri("av-chapters.mkv");
  if (!uri)
    return 77;

  watchdog dog;
  dog.start();
  GMainContext *context = g_main_context_new();
  g_main_context_push_thread_default(context);
  int stopped_with_pads = 0;
  for (int attempt = 1; attempt <= attempts; attempt++) {
    dog.attempt = attempt;
    g_autoptr(GstDiscoverer) discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr);
    if (!discoverer)
      return 77;
    g_signal_connect(discoverer, "source-setup", G_CALLBACK(source_setup_cb), nullptr);
    bool discovered = false;
    g_signal_connect(discoverer, "discovered",
                     G_CALLBACK(+[](GstDiscoverer *, GstDiscovererInfo *, GError *, bool *done) noexcept {
                       *done = true;
                     }),
                     &discovered);
    pads_exposed = false;
    gst_discoverer_start(discoverer);
    gst_discoverer_discover_uri_async(discoverer, uri);
    /* The result is handed over on this context: stop between the pads and
     * the result. */
    gint64 deadline = g_get_monotonic_time() + hang_limit_us;
    while (!pads_exposed && !discovered && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(context, FALSE);
      g_usleep(100);
    }
    if (pads_exposed && !discovered)
      stopped_with_pads++;
    dog.guard("gst_discoverer_stop", [&] {
      gst_discoverer_stop(discoverer);
      return 0;
    });
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  printf("%d discoveries stopped, %d with pads exposed: no deadlock\n", attempts, stopped_with_pads);
  return 0;
}
