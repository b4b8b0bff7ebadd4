/* playbin3 with a sparse video stream (seven frames, ten minutes apart):
 * PLAYING and PAUSED alternated quickly, each change awaited, until the video
 * sink stays PAUSED with PLAYING pending and no buffer ever comes, although
 * everything upstream plays. Not a call that blocks: the state change never
 * completes, so the watchdog here watches the wait for it. */
#include "gst-repro-common.h"

using namespace gst_repro;

namespace {

constexpr int attempts = 5;
constexpr int rounds = 400;

bool reaches(GstElement *playbin, GstState state) {
  gint64 deadline = g_get_monotonic_time() + hang_limit_us;
  while (g_get_monotonic_time() < deadline) {
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(playbin, &current, &pending, 100 * GST_MSECOND);
    if (current == state && pending == GST_STATE_VOID_PENDING)
      return true;
  }
  return false;
}

} // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  g_autofree gchar *uri = media_uri("hour-long.mkv");
  if (!uri)
    return 77;

  for (int attempt = 1; attempt <= attempts; attempt++) {
    g_autoptr(GstElement) playbin = make_playbin("playbin3");
    if (!playbin)
      return 77;
    g_object_set(playbin, "uri", uri, nullptr);
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    if (!reaches(playbin, GST_STATE_PLAYING))
      return 77;
    for (int round = 0; round < rounds; round++) {
      GstState state = round % 2 ? GST_STATE_PLAYING : GST_STATE_PAUSED;
      gst_element_set_state(playbin, state);
      if (!reaches(playbin, state)) {
        GstState current, pending;
        gst_element_get_state(playbin, &current, &pending, 0);
        printf("REPRODUCED: attempt %d, round %d: %s asked, still %s (pending %s) after %" G_GINT64_FORMAT
               " s with %s\n",
               attempt, round, gst_element_state_get_name(state),
               gst_element_state_get_name(current), gst_element_state_get_name(pending),
               hang_limit_us / G_USEC_PER_SEC, gst_version_string());
        return 1;
      }
    }
    gst_element_set_state(playbin, GST_STATE_NULL);
    printf("attempt %d: %d changes completed\n", attempt, rounds);
  }
  return 0;
}
