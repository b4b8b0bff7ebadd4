/* Player benchmarks, side by side with GStreamer's GstPlay driving playbin3 on
 * the same files in the same run:
 *
 * - command latency: from a seek request to "seek-done" on the main context,
 *   and from asking for a new item to its PLAYING notification (medians);
 * - a burst of 20 mixed commands (seeks, pause, play, volume, item switches)
 *   sent at once, as held keys and drags do: the time until playback runs
 *   settled, PLAYING from the last position asked, read from the video sink
 *   on both sides (median);
 * - idle cost: CPU used by the player's worker thread while paused and while
 *   playing (position reporting);
 *
 * Usage: bench-player [MEDIA_DIR]   (defaults to the build tree's fixtures)
 */
#include <velmora/velmora.h>

#include <gst/play/play.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

constexpr int n_seeks = 50;
constexpr int n_switches = 20;
constexpr int n_bursts = 7;
constexpr gint64 wait_limit_us = 20 * G_USEC_PER_SEC;

/* The burst: every side runs the same commands in this order. It ends on the
 * item it started from (an even number of switches), playing from 1.0 s. */
enum burst_command { SEEK, PAUSE, PLAY, SWITCH, VOLUME };
struct burst_step {
  burst_command command;
  double value;
};
constexpr burst_step burst[] = {
    {SEEK, 2.0}, {PAUSE, 0},  {PLAY, 0},   {SWITCH, 0}, {SEEK, 0.5},   {VOLUME, 0.5}, {PLAY, 0},
    {PAUSE, 0},  {SEEK, 1.5}, {SWITCH, 0}, {PLAY, 0},   {SEEK, 0.2},   {VOLUME, 1.0}, {PAUSE, 0},
    {SWITCH, 0}, {SEEK, 2.5}, {PLAY, 0},   {SWITCH, 0}, {SEEK, 1.0},   {PLAY, 0},
};
static_assert(sizeof(burst) / sizeof(burst[0]) == 20);
constexpr double burst_target = 1.0;

/* Position of what the sink last rendered, in seconds; -1 when unknown. */
double sink_position(GstElement *sink) {
  gint64 position = -1;
  if (!gst_element_query_position(sink, GST_FORMAT_TIME, &position))
    return -1;
  return position / 1e9;
}

/* Iterates the default main context until @settled holds; ms, or -1. */
template <typename F> double time_until(gint64 t0, F &&settled) {
  gint64 deadline = t0 + wait_limit_us;
  while (!settled() && g_get_monotonic_time() < deadline) {
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
  return settled() ? (g_get_monotonic_time() - t0) / 1000.0 : -1;
}

/* Iterates the default main context until *flag is set; false on timeout. */
bool wait_for(const bool *flag) {
  gint64 deadline = g_get_monotonic_time() + wait_limit_us;
  while (!*flag && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  return *flag;
}

void iterate_for(gint64 us) {
  gint64 end = g_get_monotonic_time() + us;
  while (g_get_monotonic_time() < end) {
    while (g_main_context_pending(nullptr))
      g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

double median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

GstElement *fake_sink() {
  GstElement *sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

/* CPU seconds used by the threads of this process whose name starts with
 * @prefix (thread names are cut to 15 characters by the kernel), read from the
 * scheduler's nanosecond counters; @n_threads receives how many matched. */
double thread_cpu_seconds(const char *prefix, int *n_threads = nullptr) {
  double total = 0;
  int matched = 0;
  DIR *dir = opendir("/proc/self/task");
  if (!dir)
    return 0;
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    std::string base = std::string("/proc/self/task/") + entry->d_name;
    g_autofree char *comm = nullptr;
    g_autofree char *schedstat = nullptr;
    if (!g_file_get_contents((base + "/comm").c_str(), &comm, nullptr, nullptr) ||
        !g_file_get_contents((base + "/schedstat").c_str(), &schedstat, nullptr, nullptr))
      continue;
    if (!g_str_has_prefix(comm, prefix))
      continue;
    matched++;
    total += g_ascii_strtod(schedstat, nullptr) / 1e9;
  }
  closedir(dir);
  if (n_threads)
    *n_threads = matched;
  return total;
}

struct velmora_side {
  VelmoraPlayer *player;
  bool seek_done = false;
  VelmoraPlayerState wanted = VELMORA_PLAYER_STATE_PLAYING;
  bool reached = false;

  static void on_seek_done(VelmoraPlayer *, velmora_side *self) { self->seek_done = true; }
  static void on_state(GObject *, GParamSpec *, velmora_side *self) {
    if (velmora_player_get_state(self->player) == self->wanted)
      self->reached = true;
  }

  GstElement *video_sink;
  guint current = 0;

  explicit velmora_side(const std::vector<std::string> &uris) {
    player = velmora_player_new();
    video_sink = GST_ELEMENT(gst_object_ref_sink(fake_sink()));
    velmora_player_set_video_sink(player, video_sink);
    velmora_player_set_audio_sink(player, fake_sink());
    g_signal_connect(player, "seek-done", G_CALLBACK(on_seek_done), this);
    g_signal_connect(player, "notify::state", G_CALLBACK(on_state), this);
    VelmoraQueue *queue = velmora_player_get_queue(player);
    for (const auto &uri : uris) {
      VelmoraMediaItem *item = velmora_media_item_new(uri.c_str());
      velmora_queue_add_item(queue, item);
      gst_object_unref(item);
    }
  }
  ~velmora_side() {
    gst_object_unref(player);
    gst_object_unref(video_sink);
  }

  bool reach(VelmoraPlayerState state) {
    wanted = state;
    reached = velmora_player_get_state(player) == state;
    return wait_for(&reached);
  }
  bool play() {
    velmora_player_play(player);
    return reach(VELMORA_PLAYER_STATE_PLAYING);
  }
  bool pause() {
    velmora_player_pause(player);
    return reach(VELMORA_PLAYER_STATE_PAUSED);
  }
  double seek(double position) {
    seek_done = false;
    gint64 t0 = g_get_monotonic_time();
    velmora_player_seek(player, position);
    if (!wait_for(&seek_done))
      return -1;
    return (g_get_monotonic_time() - t0) / 1000.0;
  }
  double switch_to(guint index) {
    wanted = VELMORA_PLAYER_STATE_PLAYING;
    reached = false;
    gint64 t0 = g_get_monotonic_time();
    velmora_queue_select_index(velmora_player_get_queue(player), index);
    current = index;
    velmora_player_play(player);
    if (!wait_for(&reached))
      return -1;
    return (g_get_monotonic_time() - t0) / 1000.0;
  }
  double run_burst() {
    VelmoraQueue *queue = velmora_player_get_queue(player);
    gint64 t0 = g_get_monotonic_time();
    for (const auto &step : burst) {
      switch (step.command) {
      case SEEK:
        velmora_player_seek(player, step.value);
        break;
      case PAUSE:
        velmora_player_pause(player);
        break;
      case PLAY:
        velmora_player_play(player);
        break;
      case SWITCH:
        current = (current + 1) % 2;
        velmora_queue_select_index(queue, current);
        break;
      case VOLUME:
        velmora_player_set_volume(player, step.value);
        break;
      }
    }
    return time_until(t0, [&] {
      return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING &&
             sink_position(video_sink) >= burst_target + 0.05;
    });
  }
};

struct gstplay_side {
  GstPlay *play;
  GstPlaySignalAdapter *adapter;
  bool seek_done = false;
  GstPlayState wanted = GST_PLAY_STATE_PLAYING;
  bool reached = false;

  static void on_seek_done(GstPlaySignalAdapter *, guint64, gstplay_side *self) {
    self->seek_done = true;
  }
  static void on_state(GstPlaySignalAdapter *, GstPlayState state, gstplay_side *self) {
    self->state = state;
    if (state == self->wanted)
      self->reached = true;
  }

  GstElement *video_sink;
  GstPlayState state = GST_PLAY_STATE_STOPPED;

  explicit gstplay_side(const std::string &uri) {
    play = gst_play_new(nullptr);
    adapter = gst_play_signal_adapter_new(play);
    g_autoptr(GstElement) pipeline = gst_play_get_pipeline(play);
    video_sink = GST_ELEMENT(gst_object_ref_sink(fake_sink()));
    g_object_set(pipeline, "video-sink", video_sink, "audio-sink", fake_sink(), nullptr);
    g_signal_connect(adapter, "seek-done", G_CALLBACK(on_seek_done), this);
    g_signal_connect(adapter, "state-changed", G_CALLBACK(on_state), this);
    gst_play_set_uri(play, uri.c_str());
  }
  ~gstplay_side() {
    gst_play_stop(play);
    g_object_unref(adapter);
    gst_object_unref(play);
    gst_object_unref(video_sink);
  }

  bool reach(GstPlayState state) {
    wanted = state;
    reached = false;
    return wait_for(&reached);
  }
  bool play_now() {
    gst_play_play(play);
    return reach(GST_PLAY_STATE_PLAYING);
  }
  double seek(double position) {
    seek_done = false;
    gint64 t0 = g_get_monotonic_time();
    gst_play_seek(play, static_cast<GstClockTime>(position * GST_SECOND));
    if (!wait_for(&seek_done))
      return -1;
    return (g_get_monotonic_time() - t0) / 1000.0;
  }
  double switch_to(const std::string &uri) {
    wanted = GST_PLAY_STATE_PLAYING;
    reached = false;
    gint64 t0 = g_get_monotonic_time();
    gst_play_set_uri(play, uri.c_str());
    gst_play_play(play);
    if (!wait_for(&reached))
      return -1;
    return (g_get_monotonic_time() - t0) / 1000.0;
  }
  double run_burst(const std::vector<std::string> &uris, guint *current) {
    gint64 t0 = g_get_monotonic_time();
    for (const auto &step : burst) {
      switch (step.command) {
      case SEEK:
        gst_play_seek(play, static_cast<GstClockTime>(step.value * GST_SECOND));
        break;
      case PAUSE:
        gst_play_pause(play);
        break;
      case PLAY:
        gst_play_play(play);
        break;
      case SWITCH:
        *current = (*current + 1) % 2;
        gst_play_set_uri(play, uris[*current].c_str());
        break;
      case VOLUME:
        gst_play_set_volume(play, step.value);
        break;
      }
    }
    return time_until(t0, [&] {
      return state == GST_PLAY_STATE_PLAYING && sink_position(video_sink) >= burst_target + 0.05;
    });
  }
};

void report(const char *what, const std::vector<double> &ours, const std::vector<double> &peer) {
  double a = median(ours), b = median(peer);
  printf("%-34s velmora %8.2f ms   gstplay %8.2f ms   ratio %.3f\n", what, a, b, b > 0 ? a / b : 0);
}

} // namespace

int main(int argc, char **argv) {
  g_setenv("GST_PLAY_USE_PLAYBIN3", "1", TRUE);
  velmora_init(&argc, &argv);

  std::string dir = argc > 1 ? argv[1] : VELMORA_FIXTURES_DIR;
  g_autofree char *uri_a = gst_filename_to_uri((dir + "/av-chapters.mkv").c_str(), nullptr);
  g_autofree char *uri_b = gst_filename_to_uri((dir + "/h264-aac.mp4").c_str(), nullptr);
  std::vector<std::string> uris = {uri_a, uri_b};

  /* Figures come line by line, also when a side hangs. */
  setvbuf(stdout, nullptr, _IOLBF, 0);

  velmora_side ours(uris);
  /* The peer may hang inside GStreamer during a burst (decodebin3 setting up
   * its outputs while GstPlay sets the pipeline to READY): a hung peer is
   * counted, left as it is (disposing it would wait forever) and replaced. */
  auto *peer_holder = new gstplay_side(uri_a);
  gstplay_side &first_peer = *peer_holder;
  {
    g_autoptr(GstElement) pipeline = gst_play_get_pipeline(first_peer.play);
    GstElementFactory *factory = gst_element_get_factory(pipeline);
    printf("peer: GstPlay with %s\n", GST_OBJECT_NAME(factory));
  }

  if (!ours.play() || !first_peer.play_now()) {
    g_printerr("bench-player: playback did not start\n");
    return 1;
  }

  gstplay_side *peer = peer_holder;

  /* Seeks, interleaved so that both sides see the same machine load, and
   * each side first every other time, so that neither always finds the
   * caches warmed by the other. */
  std::vector<double> seek_ours, seek_peer;
  GRand *rand = g_rand_new_with_seed(7);
  for (int i = 0; i < n_seeks; i++) {
    double position = g_rand_double_range(rand, 0.0, 2.5);
    double a, b;
    if (i % 2) {
      b = peer->seek(position);
      a = ours.seek(position);
    } else {
      a = ours.seek(position);
      b = peer->seek(position);
    }
    if (a < 0 || b < 0) {
      g_printerr("bench-player: seek %d timed out\n", i);
      return 1;
    }
    seek_ours.push_back(a);
    seek_peer.push_back(b);
  }
  g_rand_free(rand);
  report("seek to \"seek-done\" (median)", seek_ours, seek_peer);

  /* New item to PLAYING. */
  std::vector<double> switch_ours, switch_peer;
  for (int i = 0; i < n_switches; i++) {
    double a, b;
    if (i % 2) {
      b = peer->switch_to(uris[(i + 1) % 2]);
      a = ours.switch_to((i + 1) % 2);
    } else {
      a = ours.switch_to((i + 1) % 2);
      b = peer->switch_to(uris[(i + 1) % 2]);
    }
    if (a < 0 || b < 0) {
      g_printerr("bench-player: item switch %d timed out\n", i);
      return 1;
    }
    switch_ours.push_back(a);
    switch_peer.push_back(b);
  }
  report("new item to PLAYING (median)", switch_ours, switch_peer);

  /* Bursts, each from the same resting point: paused near the start of
   * the same item on both sides. */
  std::vector<double> burst_ours, burst_peer;
  guint peer_current = (n_switches) % 2;
  int peer_hangs = 0;
  for (int i = 0; i < n_bursts; i++) {
    ours.seek(0);
    ours.pause();
    peer->seek(0);
    gst_play_pause(peer->play);
    peer->reach(GST_PLAY_STATE_PAUSED);
    iterate_for(100 * 1000);
    double a = ours.run_burst(), b = peer->run_burst(uris, &peer_current);
    if (a < 0) {
      g_printerr("bench-player: burst %d did not settle on our side\n", i);
      return 1;
    }
    burst_ours.push_back(a);
    if (b < 0) {
      peer_hangs++;
      peer = new gstplay_side(uris[0]);
      peer_current = 0;
      if (!peer->play_now()) {
        g_printerr("bench-player: a new GstPlay did not start\n");
        return 1;
      }
      continue;
    }
    burst_peer.push_back(b);
  }
  if (peer_hangs)
    printf("GstPlay hung in %d of %d bursts (not counted in its median)\n", peer_hangs, n_bursts);
  report("20-command burst to settled PLAYING", burst_ours, burst_peer);

  /* Idle cost of the worker thread (named after the player object). */
  g_autofree char *worker_name = gst_object_get_name(GST_OBJECT(ours.player));
  worker_name[MIN(strlen(worker_name), 15)] = '\0';
  gst_play_pause(peer->play);

  ours.pause();
  iterate_for(200 * 1000);
  int n_workers = 0;
  double before = thread_cpu_seconds(worker_name, &n_workers);
  if (n_workers != 1) {
    g_printerr("bench-player: found %d worker threads named %s\n", n_workers, worker_name);
    return 1;
  }
  iterate_for(3 * G_USEC_PER_SEC);
  double paused_cpu = thread_cpu_seconds(worker_name) - before;

  /* The clip is short: play from the start and measure while it plays. */
  ours.seek(0);
  ours.play();
  before = thread_cpu_seconds(worker_name);
  gint64 t0 = g_get_monotonic_time();
  iterate_for(2 * G_USEC_PER_SEC);
  double playing_cpu = thread_cpu_seconds(worker_name) - before;
  double playing_wall = (g_get_monotonic_time() - t0) / 1e6;

  printf("worker CPU while paused (3 s)       %.2f ms\n", 1000.0 * paused_cpu);
  printf("worker CPU while playing           %.3f %% of one core\n",
         100.0 * playing_cpu / playing_wall);
  return 0;
}
