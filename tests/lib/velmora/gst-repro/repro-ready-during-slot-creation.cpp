/* playbin3 asked to go to READY while decodebin3 still creates the output
 * slots of a new item. In GStreamer 1.26.2 the change to READY may never
 * return: it waits for a multiqueue lock held by a streaming thread which,
 * inside decodebin3's input pad probe, creates an output slot and waits for
 * a lock that the state change holds. The window is short; the program aims
 * at it by going to READY right when decodebin3 announces the new item's
 * streams, with a small varying delay, many times (GST_REPRO_ATTEMPTS, 1500
 * by default). It hangs within a few hundred attempts in the sanitizer build,
 * whose slower streaming threads widen the window; the normal build may need
 * many more. The player avoids this order (see the load rule in
 * src/lib/velmora/velmora-gst-workarounds.cpp). */
#include "gst-repro-common.h"

using namespace gst_repro;

namespace {

struct aim {
  GMutex lock;
  GCond cond;
  bool collection = false;
};

GstBusSyncReply on_message(GstBus *, GstMessage *msg, gpointer data) noexcept {
  auto *a = static_cast<aim *>(data);
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_STREAM_COLLECTION) {
    g_mutex_lock(&a->lock);
    a->collection = true;
    g_cond_signal(&a->cond);
    g_mutex_unlock(&a->lock);
  }
  return GST_BUS_DROP;
}

} // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  const char *names[] = {"av-chapters.mkv", "h264-aac.mp4", "multi-stream.mkv"};
  gchar *uris[G_N_ELEMENTS(names)];
  for (guint i = 0; i < G_N_ELEMENTS(names); i++) {
    uris[i] = media_uri(names[i]);
    if (!uris[i]) {
      printf("SKIP: missing %s\n", names[i]);
      return 77;
    }
  }
  g_autoptr(GstElement) playbin = make_playbin("playbin3");
  if (!playbin) {
    printf("SKIP: no playbin3\n");
    return 77;
  }

  aim a;
  g_mutex_init(&a.lock);
  g_cond_init(&a.cond);
  g_autoptr(GstBus) bus = gst_element_get_bus(playbin);
  gst_bus_set_sync_handler(bus, on_message, &a, nullptr);

  watchdog dog;
  dog.start();
  GRand *rand = g_rand_new_with_seed(42);

  const char *env = g_getenv("GST_REPRO_ATTEMPTS");
  const int attempts = env ? atoi(env) : 1500;
  for (int i = 1; i <= attempts; i++) {
    dog.attempt = i;
    g_mutex_lock(&a.lock);
    a.collection = false;
    g_mutex_unlock(&a.lock);

    g_object_set(playbin, "uri", uris[i % G_N_ELEMENTS(uris)], nullptr);
    dog.guard("set_state(PLAYING) of a new item",
              [&] { return gst_element_set_state(playbin, GST_STATE_PLAYING); });

    /* decodebin3 creates the slots right after it announced the streams */
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    g_mutex_lock(&a.lock);
    while (!a.collection && g_cond_wait_until(&a.cond, &a.lock, deadline))
      ;
    g_mutex_unlock(&a.lock);
    g_usleep(g_rand_int_range(rand, 0, 3000));

    dog.guard("set_state(READY) while decodebin3 creates its output slots",
              [&] { return gst_element_set_state(playbin, GST_STATE_READY); });
    if (i % 50 == 0) {
      printf("attempt %d: completed\n", i);
      fflush(stdout);
    }
  }

  dog.guard("set_state(NULL)", [&] { return gst_element_set_state(playbin, GST_STATE_NULL); });
  g_rand_free(rand);
  printf("NOT REPRODUCED: %d changes to READY during slot creation completed on GStreamer %s\n",
         attempts, gst_version_string());
  return 0;
}
