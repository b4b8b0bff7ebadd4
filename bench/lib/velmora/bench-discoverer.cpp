/* Discovery of a queue: 200 queued files until every one has a duration,
 * through a player's VelmoraDiscoverer, against GStreamer's own
 * gst-discoverer-1.0 on the same files, side by side in one run. The files
 * are links to the media fixtures under distinct names, cycling through
 * audio-only, audio-video and video-only containers. Prints both medians and
 * the ratio (goal: at most 1.1).
 *
 * The peer comes from tools/install-bench-deps.sh.
 */
#include <glib/gstdio.h>
#include <velmora/velmora.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr guint N_FILES = 200;
constexpr guint ROUNDS = 3;

const gchar *const fixture_names[] = {"tone.flac", "tone.ogg", "h264-aac.mp4", "av-chapters.mkv",
                                      "video-only.mp4", "multi-stream.mkv"};

double now_ms() {
  return g_get_monotonic_time() / 1000.0;
}

std::vector<std::string> make_files(const gchar *dir) {
  std::vector<std::string> files;
  for (guint i = 0; i < N_FILES; i++) {
    const gchar *name = fixture_names[i % G_N_ELEMENTS(fixture_names)];
    g_autofree gchar *target = g_build_filename(VELMORA_FIXTURES_DIR, name, nullptr);
    g_autofree gchar *link_name = g_strdup_printf("%03u-%s", i, name);
    g_autofree gchar *path = g_build_filename(dir, link_name, nullptr);
    if (symlink(target, path) != 0) {
      g_printerr("Could not link %s\n", path);
      exit(1);
    }
    files.push_back(path);
  }
  return files;
}

/* Milliseconds from the first addition until every item has a duration. */
double run_velmora(const std::vector<std::string> &files) {
  VelmoraPlayer *player = velmora_player_new();
  VelmoraQueue *queue = velmora_player_get_queue(player);
  VelmoraDiscoverer *discoverer = velmora_discoverer_new();
  /* The peer describes every file, the current one included */
  velmora_discoverer_set_discovery_mode(discoverer, VELMORA_DISCOVERER_DISCOVERY_ALWAYS);
  velmora_player_add_feature(player, VELMORA_FEATURE(discoverer));

  guint described = 0;
  std::vector<VelmoraMediaItem *> items;

  double t0 = now_ms();
  for (const auto &file : files) {
    g_autofree gchar *uri = gst_filename_to_uri(file.c_str(), nullptr);
    VelmoraMediaItem *item = velmora_media_item_new(uri);
    g_signal_connect_swapped(item, "notify::duration",
                             G_CALLBACK(+[](guint *n) { (*n)++; }), &described);
    velmora_queue_add_item(queue, item);
    items.push_back(item);
  }
  gint64 deadline = g_get_monotonic_time() + 600 * G_TIME_SPAN_SECOND;
  while (described < files.size() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  double elapsed = now_ms() - t0;

  if (described < files.size())
    g_printerr("Only %u of %zu items got a duration\n", described, files.size());

  for (VelmoraMediaItem *item : items)
    g_signal_handlers_disconnect_by_data(item, &described);
  gst_object_unref(player);
  gst_object_unref(discoverer);
  for (VelmoraMediaItem *item : items)
    gst_object_unref(item);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return elapsed;
}

/* Milliseconds gst-discoverer-1.0 takes on the same files; -1 without it. */
double run_peer(const gchar *peer, const std::vector<std::string> &files) {
  std::vector<gchar *> argv{const_cast<gchar *>(peer)};
  for (const auto &file : files)
    argv.push_back(const_cast<gchar *>(file.c_str()));
  argv.push_back(nullptr);

  gint status = 0;
  double t0 = now_ms();
  if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &status, nullptr))
    return -1;
  return now_ms() - t0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  velmora_init(&argc, &argv);

  g_autofree gchar *dir = g_dir_make_tmp("velmora-bench-discoverer-XXXXXX", nullptr);
  auto files = make_files(dir);
  g_autofree gchar *peer = g_find_program_in_path("gst-discoverer-1.0");

  std::vector<double> ours, theirs;
  for (guint round = 0; round < ROUNDS; round++) {
    ours.push_back(run_velmora(files));
    if (peer)
      theirs.push_back(run_peer(peer, files));
  }

  double ours_ms = median(ours);
  printf("discoverer: %u queued files until all have durations\n", N_FILES);
  printf("  velmora:            %8.1f ms (median of %u)\n", ours_ms, ROUNDS);
  if (peer) {
    double theirs_ms = median(theirs);
    printf("  gst-discoverer-1.0: %8.1f ms (median of %u)\n", theirs_ms, ROUNDS);
    printf("  ratio velmora/peer: %8.2f (goal: at most 1.10)\n", ours_ms / theirs_ms);
  } else {
    printf("  gst-discoverer-1.0 not found: run tools/install-bench-deps.sh\n");
  }

  for (const auto &file : files)
    g_unlink(file.c_str());
  g_rmdir(dir);
  return 0;
}
