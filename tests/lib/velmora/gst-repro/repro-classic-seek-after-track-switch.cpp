/* The classic playbin on a Matroska file with two audio tracks: switching
 * "current-audio" while paused and then sending a flushing seek. The seek
 * never returns in GStreamer 1.26.2: matroskademux pushes FLUSH_START, and
 * multiqueue's gst_pad_pause_task() waits for the stream lock of the thread
 * that feeds the newly active input-selector pad, which waits for the audio
 * sink's preroll; the flush reaching the previously active pad is not passed
 * on to the sink. The player avoids this order (see the track switch rule in
 * src/lib/velmora/velmora-gst-workarounds.cpp). */
#include "gst-repro-common.h"

using namespace gst_repro;

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  g_autofree gchar *uri = media_uri("multi-stream.mkv");
  g_autoptr(GstElement) playbin = make_playbin("playbin");
  if (!uri || !playbin) {
    printf("SKIP: no multi-stream.mkv or no playbin\n");
    return 77;
  }

  watchdog dog;
  dog.start();
  g_object_set(playbin, "uri", uri, nullptr);

  const int attempts = 10;
  for (int i = 1; i <= attempts; i++) {
    dog.attempt = i;
    dog.guard("set_state(PAUSED)",
              [&] { return gst_element_set_state(playbin, GST_STATE_PAUSED); });
    if (!wait_async_done(playbin, 10 * GST_SECOND)) {
      printf("SKIP: the file does not preroll\n");
      return 77;
    }

    gint n_audio = 0, current = 0;
    g_object_get(playbin, "n-audio", &n_audio, "current-audio", &current, nullptr);
    if (n_audio < 2) {
      printf("SKIP: fewer than two audio tracks\n");
      return 77;
    }

    /* The switch, and right after it the flushing seek. */
    g_object_set(playbin, "current-audio", (current + 1) % n_audio, nullptr);
    gint64 position = (i % 5) * 400 * GST_MSECOND;
    dog.guard("flushing seek after the audio switch", [&] {
      return gst_element_seek_simple(playbin, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, position);
    });
    dog.guard("ASYNC_DONE of the seek", [&] { return wait_async_done(playbin, 30 * GST_SECOND); });

    /* Play a little, so the next attempt starts from a running pipeline. */
    dog.guard("set_state(PLAYING)",
              [&] { return gst_element_set_state(playbin, GST_STATE_PLAYING); });
    g_usleep(150 * 1000);
    printf("attempt %d: completed\n", i);
    fflush(stdout);
  }

  dog.guard("set_state(NULL)", [&] { return gst_element_set_state(playbin, GST_STATE_NULL); });
  printf("NOT REPRODUCED: %d switches each followed by a flushing seek completed on GStreamer %s\n",
         attempts, gst_version_string());
  return 0;
}
