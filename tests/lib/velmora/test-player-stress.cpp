/* Robustness of the player under load and over its lifetime:
 * - three threads send random commands to a playing player while the
 *   application thread runs its main context; afterwards the player reaches a
 *   consistent state and is disposed cleanly (a deadlock fails by timeout);
 * - the command orders that deadlock or stall inside GStreamer's playback
 *   elements (see gst-repro/) complete, and every command still takes effect;
 * - creating and disposing many players leaves no thread or descriptor behind
 *   (the sanitizer build checks memory), and the last reference may go on
 *   any thread.
 */
#include "velmora-test-utils.h"
#include "velmora-player-private.h"
#include "velmora-utils-private.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

using namespace velmora_test;

namespace {

const gchar *const fixture_names[] = {"av-chapters.mkv", "multi-stream.mkv", "h264-aac.mp4",
                                      "tone.flac"};

struct stress {
  VelmoraPlayer *player;
  std::atomic<gint> remaining;
  std::atomic<gint> running_threads;
  GMutex items_lock;
  std::vector<VelmoraMediaItem *> added; /* items the threads queued, owned */
};

/* One random command, from a worker thread of the test. Queue changes go
 * through the main-context helpers, as the library asks of other threads. */
void random_command(stress *s, GRand *rand) {
  VelmoraPlayer *player = s->player;
  VelmoraQueue *queue = velmora_player_get_queue(player);

  switch (g_rand_int_range(rand, 0, 12)) {
  case 0:
    velmora_player_play(player);
    break;
  case 1:
    velmora_player_pause(player);
    break;
  case 2:
    if (g_rand_int_range(rand, 0, 4) == 0) /* stops are rarer, so playback goes on */
      velmora_player_stop(player);
    break;
  case 3:
    velmora_player_seek(player, g_rand_double_range(rand, 0, 3));
    break;
  case 4:
    velmora_player_seek_custom(player, g_rand_double_range(rand, 0, 3),
                               static_cast<VelmoraPlayerSeekMethod>(g_rand_int_range(rand, 0, 3)));
    break;
  case 5:
    velmora_player_set_speed(player, g_rand_double_range(rand, 0.25, 2.0));
    break;
  case 6:
    velmora_player_set_volume(player, g_rand_double_range(rand, 0, 2.0));
    break;
  case 7:
    velmora_player_advance_frame(player);
    break;
  case 8: {
    VelmoraStreamList *list = velmora_player_get_audio_streams(player);
    guint n = velmora_stream_list_get_n_streams(list);
    if (n > 0)
      velmora_stream_list_select_index(list, g_rand_int_range(rand, 0, n));
    break;
  }
  case 9: {
    guint n = velmora_queue_get_n_items(queue);
    if (n > 0)
      velmora_queue_select_index(queue, g_rand_int_range(rand, 0, n));
    break;
  }
  case 10: {
    VelmoraMediaItem *item = fixture_item(fixture_names[g_rand_int_range(rand, 0, 4)]);
    velmora_utils_queue_append_on_main_sync(queue, item);
    g_mutex_lock(&s->items_lock);
    s->added.push_back(item);
    g_mutex_unlock(&s->items_lock);
    break;
  }
  case 11: {
    VelmoraMediaItem *item = nullptr;
    g_mutex_lock(&s->items_lock);
    if (!s->added.empty()) {
      guint i = g_rand_int_range(rand, 0, s->added.size());
      item = s->added[i];
      s->added.erase(s->added.begin() + i);
    }
    g_mutex_unlock(&s->items_lock);
    if (item) {
      velmora_utils_queue_remove_on_main_sync(queue, item);
      gst_object_unref(item);
    }
    break;
  }
  }
}

gpointer stress_thread(gpointer data) {
  auto *s = static_cast<stress *>(data);
  GRand *rand = g_rand_new_with_seed(GPOINTER_TO_UINT(g_thread_self()));
  while (s->remaining.fetch_sub(1) > 0) {
    random_command(s, rand);
    g_usleep(g_rand_int_range(rand, 10, 50) * 1000);
  }
  g_rand_free(rand);
  s->running_threads--;
  return nullptr;
}

void test_random_commands() {
  tolerate_gstreamer_warnings();
  stress s{};
  g_mutex_init(&s.items_lock);
  s.player = new_player();
  s.remaining = 2000;
  s.running_threads = 3;

  VelmoraQueue *queue = velmora_player_get_queue(s.player);
  for (const gchar *name : fixture_names) {
    g_autoptr(VelmoraMediaItem) item = fixture_item(name);
    velmora_queue_add_item(queue, item);
  }
  velmora_player_play(s.player);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(s.player) == VELMORA_PLAYER_STATE_PLAYING; }));

  GThread *threads[3];
  for (auto &thread : threads)
    thread = g_thread_new("stress", stress_thread, &s);
  /* The application thread keeps serving its context (the main-context
   * helpers wait on it) until every thread is done. */
  g_assert_true(wait_until([&] { return s.running_threads == 0; }, 240));
  for (auto *thread : threads)
    g_thread_join(thread);

  /* Whatever the commands left behind, the player still obeys: it stops,
   * then plays the first item from the start at normal speed. */
  velmora_player_stop(s.player);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(s.player) == VELMORA_PLAYER_STATE_STOPPED; }));
  velmora_player_set_speed(s.player, 1.0);
  velmora_queue_select_index(queue, 0);
  velmora_player_play(s.player);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(s.player) == VELMORA_PLAYER_STATE_PLAYING; }));
  g_assert_true(wait_until([&] { return velmora_player_get_position(s.player) > 0.2; }));
  velmora_player_stop(s.player);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(s.player) == VELMORA_PLAYER_STATE_STOPPED; }));

  release_and_wait_finalized(s.player);
  for (auto *item : s.added)
    gst_object_unref(item);
  g_mutex_clear(&s.items_lock);
}

/* ---- Orders that deadlock inside GStreamer, now completed ---- */

VelmoraPlayer *playing_player(const std::vector<const gchar *> &names) {
  VelmoraPlayer *player = new_player();
  VelmoraQueue *queue = velmora_player_get_queue(player);
  for (const gchar *name : names) {
    g_autoptr(VelmoraMediaItem) item = fixture_item(name);
    velmora_queue_add_item(queue, item);
  }
  velmora_player_play(player);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING; }));
  return player;
}

bool current_item_is(VelmoraPlayer *player, guint index) {
  return velmora_queue_get_current_index(velmora_player_get_queue(player)) == index;
}

/* A stop, an item switch or a track switch asked while the next item is still
 * being set up (decodebin3 creating its output slots): each burst completes,
 * and the last request decides where the player ends. A burst returns the
 * queue index it selected last. */
void test_ready_during_load() {
  tolerate_gstreamer_warnings();
  struct {
    const gchar *name;
    guint (*burst)(VelmoraPlayer *, guint);
    VelmoraPlayerState end_state;
  } cases[] = {
      {"select then stop",
       [](VelmoraPlayer *p, guint i) {
         velmora_queue_select_index(velmora_player_get_queue(p), i % 3);
         velmora_player_stop(p);
         velmora_player_play(p);
         return i % 3;
       },
       VELMORA_PLAYER_STATE_PLAYING},
      {"select twice",
       [](VelmoraPlayer *p, guint i) {
         VelmoraQueue *queue = velmora_player_get_queue(p);
         velmora_queue_select_index(queue, i % 3);
         velmora_queue_select_index(queue, (i + 1) % 3);
         return (i + 1) % 3;
       },
       VELMORA_PLAYER_STATE_PLAYING},
      {"select then switch audio",
       [](VelmoraPlayer *p, guint i) {
         velmora_queue_select_index(velmora_player_get_queue(p), i % 3);
         VelmoraStreamList *audio = velmora_player_get_audio_streams(p);
         if (velmora_stream_list_get_n_streams(audio) > 1)
           velmora_stream_list_select_index(audio, i % 2);
         return i % 3;
       },
       VELMORA_PLAYER_STATE_PLAYING},
      {"select then stop for good",
       [](VelmoraPlayer *p, guint i) {
         velmora_queue_select_index(velmora_player_get_queue(p), i % 3);
         velmora_player_stop(p);
         return i % 3;
       },
       VELMORA_PLAYER_STATE_STOPPED},
  };

  for (const auto &c : cases) {
    g_test_message("case: %s", c.name);
    VelmoraPlayer *player = playing_player({"multi-stream.mkv", "h264-aac.mp4", "av-chapters.mkv"});
    guint last = 0;
    for (guint i = 1; i <= 12; i++) {
      last = c.burst(player, i);
      run_for(g_test_rand_int_range(0, 40)); /* lands anywhere in the load */
    }
    g_assert_true(wait_until([&] { return velmora_player_get_state(player) == c.end_state; }));
    if (c.end_state == VELMORA_PLAYER_STATE_PLAYING) {
      g_assert_true(wait_until([&] {
        return current_item_is(player, last) && velmora_player_get_position(player) > 0.2;
      }));
    }
    g_assert_true(current_item_is(player, last));
    release_and_wait_finalized(player);
  }
}

/* An item selected while another one is still loading replaces it: the
 * replaced item never becomes the played one (the queue would follow it back),
 * and the play before the first item queued does not load it twice. */
void test_replaced_load_never_shows() {
  tolerate_gstreamer_warnings();
  VelmoraPlayer *player = playing_player({"av-chapters.mkv", "h264-aac.mp4", "multi-stream.mkv"});
  VelmoraQueue *queue = velmora_player_get_queue(player);
  std::vector<guint> indexes;
  gulong id = g_signal_connect(queue, "notify::current-index",
                               G_CALLBACK(+[](VelmoraQueue *q, GParamSpec *, gpointer data) {
                                 static_cast<std::vector<guint> *>(data)->push_back(
                                     velmora_queue_get_current_index(q));
                               }),
                               &indexes);

  for (guint round = 0; round < 6; round++) {
    guint replaced = 1 + round % 2, last = (replaced + 1) % 3;
    indexes.clear();
    velmora_queue_select_index(queue, replaced);
    velmora_queue_select_index(queue, last);
    g_assert_true(wait_until([&] {
      return current_item_is(player, last) && velmora_player_get_position(player) > 0.2;
    }));
    run_for(100);
    auto first_last = std::find(indexes.begin(), indexes.end(), last);
    g_assert_true(first_last != indexes.end());
    g_assert_true(std::find(first_last, indexes.end(), replaced) == indexes.end());
  }
  g_signal_handler_disconnect(queue, id);
  release_and_wait_finalized(player);
}

gint classic_current_audio(VelmoraPlayer *player) {
  gint current = -1;
  if (!player->use_playbin3)
    g_object_get(player->playbin, "current-audio", &current, nullptr);
  return current;
}

/* The position the player gives with each "seek-done": where the seek
 * landed (-1 until one came). */
struct seek_landing {
  VelmoraPlayer *player;
  gdouble at = -1;
  gulong id;

  explicit seek_landing(VelmoraPlayer *p) : player(p) {
    id = g_signal_connect_swapped(
        player, "seek-done",
        G_CALLBACK(+[](seek_landing *self, VelmoraPlayer *p) {
          self->at = velmora_player_get_position(p);
        }),
        this);
  }
  ~seek_landing() { g_signal_handler_disconnect(player, id); }
  seek_landing(const seek_landing &) = delete;
  seek_landing &operator=(const seek_landing &) = delete;
};

/* An audio track switch followed at once by a flushing seek, on Matroska,
 * paused and playing: the seek completes where it was asked, and the new
 * track is the one that plays (at the latest once playback resumes). */
void test_seek_after_track_switch() {
  tolerate_gstreamer_warnings();
  VelmoraPlayer *player = playing_player({"multi-stream.mkv"});
  VelmoraStreamList *audio = velmora_player_get_audio_streams(player);
  g_assert_true(wait_until([&] { return velmora_stream_list_get_n_streams(audio) == 2; }));
  signal_counter seeks;
  seeks.connect(player, "seek-done");
  std::optional<seek_landing> landing(std::in_place, player);

  struct {
    bool paused;
    gdouble position;
  } cases[] = {{true, 1.0}, {false, 0.5}, {true, 2.0}, {false, 1.5}, {true, 0.2}, {false, 2.2}};
  for (const auto &c : cases) {
    g_test_message("case: %s, seek to %.1f", c.paused ? "paused" : "playing", c.position);
    VelmoraPlayerState state = c.paused ? VELMORA_PLAYER_STATE_PAUSED : VELMORA_PLAYER_STATE_PLAYING;
    if (c.paused)
      velmora_player_pause(player);
    else
      velmora_player_play(player);
    g_assert_true(wait_until([&] { return velmora_player_get_state(player) == state; }));

    guint next = (velmora_stream_list_get_current_index(audio) + 1) % 2;
    gint done = seeks.count;
    gint64 asked = g_get_monotonic_time();
    velmora_stream_list_select_index(audio, next);
    velmora_player_seek(player, c.position);

    g_assert_true(seeks.wait_for(done + 1));
    /* Not at the start: the selection's own flush, after the seek, once
     * started the item over. */
    g_assert_cmpfloat(landing->at, >=, c.position - 0.3);
    if (c.paused)
      velmora_player_play(player);
    g_assert_true(wait_until(
        [&] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING; }));
    /* Playback goes on from where the seek landed: since the seek was asked,
     * it cannot have gone further than the time that passed (a lost seek
     * would have gone on from where the last case left it). */
    g_assert_true(wait_until([&] { return velmora_player_get_position(player) >= c.position - 0.3; }));
    gdouble since_asked = static_cast<gdouble>(g_get_monotonic_time() - asked) / G_USEC_PER_SEC;
    g_assert_cmpfloat(velmora_player_get_position(player), <, c.position + since_asked + 0.3);
    if (!player->use_playbin3)
      g_assert_true(wait_until([&] { return classic_current_audio(player) == (gint)next; }));
    g_assert_cmpuint(velmora_stream_list_get_current_index(audio), ==, next);
  }
  seeks.disconnect();
  landing.reset();
  release_and_wait_finalized(player);
}

/* A burst of mixed commands sent faster than the pipeline settles keeps the
 * effect of the last of each: the last item, paused or playing as last asked,
 * at the last position asked. A burst may also meet the player's disposal. */
void test_burst_keeps_last_effect() {
  tolerate_gstreamer_warnings();
  VelmoraPlayer *player = playing_player({"av-chapters.mkv", "h264-aac.mp4", "multi-stream.mkv"});
  VelmoraQueue *queue = velmora_player_get_queue(player);

  for (guint round = 0; round < 4; round++) {
    for (guint i = 0; i < 6; i++) {
      velmora_queue_select_index(queue, (round + i) % 3);
      velmora_player_seek(player, 0.3 * i);
      velmora_player_play(player);
      velmora_player_pause(player);
    }
    guint last_index = (round + 5) % 3;
    velmora_queue_select_index(queue, last_index);
    velmora_player_pause(player);
    velmora_player_seek(player, 1.5);

    g_assert_true(wait_until([&] {
      return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PAUSED &&
             G_APPROX_VALUE(velmora_player_get_position(player), 1.5, 0.3);
    }));
    g_assert_true(current_item_is(player, last_index));
    velmora_player_play(player);
    g_assert_true(wait_until([&] { return velmora_player_get_position(player) > 1.7; }));
  }

  /* A burst still waiting when the last reference goes: the player is
   * disposed without applying it and without leaking it. */
  for (guint i = 0; i < 5; i++) {
    velmora_queue_select_index(queue, i % 3);
    velmora_player_stop(player);
    velmora_player_seek(player, 0.5);
    velmora_player_play(player);
  }
  release_and_wait_finalized(player);
}

/* The pipeline has reached @state, with no change pending. */
bool pipeline_settled_in(VelmoraPlayer *player, GstState state) {
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(player->playbin, &current, &pending, 0);
  return current == state && pending == GST_STATE_VOID_PENDING;
}

/* Pause and play alternated quickly on a video track with a frame every ten
 * minutes, each change completed before the next: every play reaches PLAYING
 * (GStreamer alone can leave it pending for good), and playback stays where
 * it was. */
void test_sparse_pause_play() {
  tolerate_gstreamer_warnings();
  VelmoraPlayer *player = playing_player({"hour-long.mkv"});
  const guint rounds = load_size(3000, 300);

  for (guint round = 0; round < rounds; round++) {
    velmora_player_pause(player);
    g_assert_true(wait_until([&] {
      return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PAUSED &&
             pipeline_settled_in(player, GST_STATE_PAUSED);
    }));
    velmora_player_play(player);
    if (!wait_until([&] {
          return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING &&
                 pipeline_settled_in(player, GST_STATE_PLAYING);
        }))
      g_error("round %u: play never reached PLAYING", round);
  }
  g_assert_cmpfloat(velmora_player_get_position(player), <, 120);
  release_and_wait_finalized(player);
}

guint count_entries(const char *path) {
  guint n = 0;
  DIR *dir = opendir(path);
  g_assert_nonnull(dir);
  while (struct dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.')
      n++;
  closedir(dir);
  return n;
}

/* Every player has a worker thread and a pipeline with its own bus; none may
 * outlive the player. The first player warms up GStreamer's own one-time
 * threads and caches, so the count starts after it. */
void test_create_dispose_many() {
  tolerate_gstreamer_warnings();
  auto cycle = [](bool play) {
    VelmoraPlayer *player = new_player();
    /* A sink handed over just before the player goes is freed with it. */
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    g_object_add_weak_pointer(G_OBJECT(sink), reinterpret_cast<gpointer *>(&sink));
    velmora_player_set_audio_sink(player, sink);
    if (play) {
      g_autoptr(VelmoraMediaItem) item = fixture_item("tone.flac");
      velmora_queue_add_item(velmora_player_get_queue(player), item);
      velmora_player_pause(player);
      g_assert_true(wait_until(
          [&] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PAUSED; }));
    }
    release_and_wait_finalized(player);
    g_assert_null(sink);
  };

  cycle(true);
  run_for(200);
  guint threads = count_entries("/proc/self/task");
  guint fds = count_entries("/proc/self/fd");

  for (int i = 0; i < 100; i++)
    cycle(i % 10 == 0);
  run_for(200);

  /* GStreamer's thread pools may keep a spare thread around for a moment. */
  g_assert_true(wait_until([&] { return count_entries("/proc/self/task") <= threads; }, 10));
  g_assert_cmpuint(count_entries("/proc/self/fd"), <=, fds);
}

/* A seek asked right after a pause, while the pause is still completing (the
 * sinks preroll again): "seek-done" tells where the seek landed, not the end
 * of the pause. hour-long.mkv's sparse video makes the pause slow. */
void test_seek_right_after_pause() {
  tolerate_gstreamer_warnings();
  VelmoraPlayer *player = playing_player({"hour-long.mkv"});
  g_assert_true(wait_until([&] { return velmora_player_get_position(player) > 0.5; }));
  std::optional<seek_landing> landing(std::in_place, player);

  guint rounds = velmora_test::load_size(60, 20);
  for (guint i = 0; i < rounds; i++) {
    gdouble target = 60.0 * (i % 50 + 1) + 0.5;
    landing->at = -1;
    velmora_player_pause(player);
    run_for(g_test_rand_int_range(0, 20));
    velmora_player_seek(player, target);
    if (!wait_until([&] { return landing->at >= 0; }))
      g_error("round %u: no seek-done for %.1f", i, target);
    if (landing->at < target - 1 || landing->at > target + 1)
      g_error("round %u: seek-done at %.3f, asked %.1f", i, landing->at, target);
    velmora_player_play(player);
    g_assert_true(wait_until(
        [&] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING; }));
  }
  landing.reset();
  release_and_wait_finalized(player);
}

/* A pause asked while a seek is landing: the seek's transient pause is not
 * reported, so the pause must be once the seek has landed, or the player
 * says PLAYING for good over a paused pipeline. */
void test_pause_while_seeking() {
  tolerate_gstreamer_warnings();
  VelmoraPlayer *player = playing_player({"av-chapters.mkv"});
  guint rounds = velmora_test::load_size(30, 10);
  for (guint i = 0; i < rounds; i++) {
    velmora_player_seek(player, 0.5 + (i % 4) * 0.5);
    run_for(g_test_rand_int_range(0, 5));
    velmora_player_pause(player);
    if (!wait_until([&] {
          return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PAUSED &&
                 pipeline_settled_in(player, GST_STATE_PAUSED);
        }))
      g_error("round %u: the player says %d over a paused pipeline", i,
              velmora_player_get_state(player));
    velmora_player_play(player);
    g_assert_true(wait_until(
        [&] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING; }));
  }
  release_and_wait_finalized(player);
}

/* The last reference may go on a thread the player does not own, here a
 * streaming thread of its own pipeline: disposal moves to the worker, which
 * stops that pipeline, instead of joining the worker from a thread the
 * pipeline's stop waits for. */
void test_release_on_streaming_thread() {
  tolerate_gstreamer_warnings();
  VelmoraPlayer *player = new_player();
  g_autoptr(VelmoraMediaItem) item = fixture_item("av-chapters.mkv");
  velmora_queue_add_item(velmora_player_get_queue(player), item);
  velmora_player_play(player);
  g_assert_true(wait_until([&] { return velmora_player_get_position(player) > 0.2; }));

  gint finalized = 0;
  g_object_weak_ref(
      G_OBJECT(player),
      [](gpointer data, GObject *) { g_atomic_int_set(static_cast<gint *>(data), 1); },
      &finalized);

  g_autoptr(GstElement) sink = velmora_player_get_audio_sink(player);
  g_autoptr(GstPad) pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad *, GstPadProbeInfo *, gpointer data) noexcept {
        g_object_unref(data); /* the test's reference, the last one */
        return GST_PAD_PROBE_REMOVE;
      },
      player, nullptr);

  g_assert_true(wait_until([&] { return g_atomic_int_get(&finalized) == 1; }));
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(sink, &state, nullptr, 0);
  g_assert_cmpint(state, ==, GST_STATE_NULL);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);
  g_test_add_func("/player/stress/random-commands", test_random_commands);
  g_test_add_func("/player/workarounds/ready-during-load", test_ready_during_load);
  g_test_add_func("/player/workarounds/seek-after-track-switch", test_seek_after_track_switch);
  g_test_add_func("/player/workarounds/burst-keeps-last-effect", test_burst_keeps_last_effect);
  g_test_add_func("/player/workarounds/replaced-load-never-shows", test_replaced_load_never_shows);
  g_test_add_func("/player/workarounds/sparse-pause-play", test_sparse_pause_play);
  g_test_add_func("/player/workarounds/seek-right-after-pause", test_seek_right_after_pause);
  g_test_add_func("/player/stress/pause-while-seeking", test_pause_while_seeking);
  g_test_add_func("/player/lifecycle/create-dispose-many", test_create_dispose_many);
  g_test_add_func("/player/lifecycle/release-on-streaming-thread", test_release_on_streaming_thread);
  return g_test_run();
}
