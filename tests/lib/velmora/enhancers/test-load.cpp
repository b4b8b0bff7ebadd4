/* Load on the enhancer machinery: many extractions at once, many players,
 * a large harvest cleanup. Each ends with the threads and file descriptors
 * of the process back where they were (memory is checked by the sanitizer
 * build's leak checker and by every player being finalized). */
#include <glib/gstdio.h>
#include <velmora/velmora.h>

#include <cstring>
#include <string>
#include <vector>

#include "enhancer-test-utils.h"

using namespace velmora_test;

namespace {

guint count_entries(const gchar *path) {
  GDir *dir = g_dir_open(path, 0, nullptr);
  g_assert_nonnull(dir);
  guint n = 0;
  while (g_dir_read_name(dir))
    n++;
  g_dir_close(dir);
  return n;
}

struct Usage {
  guint threads, fds;
};

Usage usage() {
  return {count_entries("/proc/self/task"), count_entries("/proc/self/fd")};
}

/* Threads end (and GStreamer's pooled ones idle out) a little after the
 * objects that used them: wait for the counts to come back. */
void assert_usage_back_to(const Usage &before) {
  Usage now{};
  gboolean back = wait_until([&] {
    now = usage();
    return now.threads <= before.threads && now.fds <= before.fds;
  }, 60);
  if (!back) {
    g_test_message("threads %u -> %u, fds %u -> %u", before.threads, now.threads, before.fds,
                   now.fds);
    GDir *dir = g_dir_open("/proc/self/fd", 0, nullptr);
    while (const gchar *name = g_dir_read_name(dir)) {
      g_autofree gchar *path = g_build_filename("/proc/self/fd", name, nullptr);
      g_autofree gchar *target = g_file_read_link(path, nullptr);
      g_test_message("fd %s: %s", name, target);
    }
    g_dir_close(dir);
  }
  g_assert_true(back);
}

gchar *tone_uri;

/* One extraction first, so that what GStreamer and GLib keep for the whole
 * process (pooled threads, the registry, the file monitor behind the
 * enhancer settings) is counted in the baseline. */
Usage warmed_up_usage() {
  g_autofree gchar *escaped_target = g_uri_escape_string(tone_uri, nullptr, FALSE);
  g_autofree gchar *uri = g_strdup_printf("test-extract://warm-up?target=%s", escaped_target);
  WatchedPlayer *played = play_uri(uri);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING; }));
  finish(played);
  run_for(200);
  return usage();
}

guint file_length(const gchar *path) {
  g_autofree gchar *contents = nullptr;
  gsize len = 0;
  return g_file_get_contents(path, &contents, &len, nullptr) ? static_cast<guint>(len) : 0;
}

/* Four players each go through 250 URIs only the test extractor takes, at
 * the same time; a player moves on once the current item plays with the
 * title its harvest gave it. */
void test_many_extractions(void) {
  tolerate_gstreamer_warnings();
  const guint n_players = 4, n_uris = load_size(250, 10);
  Usage before = warmed_up_usage();
  g_autofree gchar *escaped_target = g_uri_escape_string(tone_uri, nullptr, FALSE);

  std::vector<WatchedPlayer *> players;
  std::vector<gchar *> counters;
  std::vector<bool> done(n_players, false);
  for (guint p = 0; p < n_players; p++) {
    WatchedPlayer *watched = watch_new_player();
    gchar *counter = g_strdup_printf("%s/load-count-%u", g_get_user_cache_dir(), p);
    g_unlink(counter);
    g_autofree gchar *escaped_counter = g_uri_escape_string(counter, nullptr, FALSE);
    for (guint i = 0; i < n_uris; i++) {
      g_autofree gchar *uri = g_strdup_printf(
          "test-extract://load/%u/%u?target=%s&count=%s&title=%u-%u", p, i, escaped_target,
          escaped_counter, p, i);
      queue_uri(watched->player, uri);
    }
    players.push_back(watched);
    counters.push_back(counter);
  }
  for (WatchedPlayer *watched : players)
    velmora_player_play(watched->player);

  gboolean all_done = FALSE;
  wait_until([&] {
    gboolean failed = FALSE;
    all_done = TRUE;
    for (guint p = 0; p < n_players; p++) {
      VelmoraQueue *queue = velmora_player_get_queue(players[p]->player);
      guint index = velmora_queue_get_current_index(queue);
      g_autofree gchar *expected = g_strdup_printf("%u-%u", p, index);
      VelmoraMediaItem *item = velmora_queue_get_current_item(queue);
      g_autofree gchar *title = item ? velmora_media_item_get_title(item) : nullptr;
      if (item)
        gst_object_unref(item);
      if (g_strcmp0(title, expected) == 0 &&
          velmora_player_get_state(players[p]->player) == VELMORA_PLAYER_STATE_PLAYING) {
        if (index + 1 < n_uris) {
          velmora_queue_select_next_item(queue);
          velmora_player_play(players[p]->player);
        } else {
          done[p] = true;
        }
      }
      all_done &= done[p];
      failed |= players[p]->errors > 0;
    }
    return all_done || failed;
  }, 300);
  for (guint p = 0; p < n_players; p++) {
    VelmoraPlayer *player = players[p]->player;
    g_test_message("player %u: item %u, %u runs, state %d, %u errors (%s: %s)", p,
                   velmora_queue_get_current_index(velmora_player_get_queue(player)),
                   file_length(counters[p]), velmora_player_get_state(player), players[p]->errors,
                   players[p]->error.c_str(), players[p]->debug.c_str());
  }

  for (guint p = 0; p < n_players; p++) {
    std::string error = players[p]->error + players[p]->debug;
    g_assert_cmpstr(error.c_str(), ==, "");
    /* Every URI was extracted once; a run cut short is never repeated. */
    g_assert_cmpuint(file_length(counters[p]), ==, n_uris);
  }
  g_assert_true(all_done);
  for (guint p = 0; p < n_players; p++) {
    g_assert_cmpuint(players[p]->errors, ==, 0);
    finish(players[p]);
    g_free(counters[p]);
  }
  assert_usage_back_to(before);
}

/* A hundred players made and disposed, every tenth while it extracts. */
void test_many_players(void) {
  tolerate_gstreamer_warnings();
  Usage before = warmed_up_usage();
  const guint n_players = load_size(100, 10);
  for (guint i = 0; i < n_players; i++) {
    if (i % 10 == 0) {
      WatchedPlayer *watched = play_uri("test-extract://slow?wait=30&target=file:///nothing");
      run_for(20);
      finish(watched);
    } else {
      release_and_wait_finalized(new_player());
    }
  }
  assert_usage_back_to(before);
}

/* Ten thousand harvest files, half current and half stale (expired, or not
 * a cache file at all), cleaned up after one extraction. */
void test_large_cleanup(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *harvests = g_build_filename(g_get_user_cache_dir(), "velmora-0.0", "enhancers",
                                                "test-extractor", "harvests", nullptr);
  g_autofree gchar *stamp = g_build_filename(g_get_user_cache_dir(), "velmora-0.0", "enhancers",
                                             "cleanup.bin", nullptr);
  g_autofree gchar *escaped_target = g_uri_escape_string(tone_uri, nullptr, FALSE);

  /* A real harvest to copy; the stamp it leaves would stop the cleanup. */
  g_autofree gchar *first_uri =
      g_strdup_printf("test-extract://cleanup/first?target=%s&expire=600", escaped_target);
  WatchedPlayer *played = play_uri(first_uri);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING; }));
  finish(played);
  GDir *dir = g_dir_open(harvests, 0, nullptr);
  g_assert_nonnull(dir);
  g_autofree gchar *model_name = g_strdup(g_dir_read_name(dir));
  g_dir_close(dir);
  g_autofree gchar *model_path = g_build_filename(harvests, model_name, nullptr);
  gchar *current = nullptr;
  gsize len = 0;
  g_assert_true(g_file_get_contents(model_path, &current, &len, nullptr));
  g_unlink(model_path);

  /* After the header (12 bytes) and the version string "1.0" (a 4-byte
   * flag and 4 bytes) comes the expiration. */
  constexpr gsize epoch_at = 12 + 4 + 4;
  g_assert_cmpuint(len, >, epoch_at + sizeof(gint64));
  g_autofree gchar *expired = static_cast<gchar *>(g_memdup2(current, len));
  const gint64 long_ago = 1000;
  memcpy(expired + epoch_at, &long_ago, sizeof(long_ago));

  const guint n_files = load_size(10000, 100);
  for (guint i = 0; i < n_files; i++) {
    g_autofree gchar *name = g_strdup_printf("%u.bin", 100000 + i);
    g_autofree gchar *path = g_build_filename(harvests, name, nullptr);
    const gchar *contents = i % 2 == 0 ? current : i % 4 == 1 ? expired : "not a cache file";
    gsize size = i % 2 == 0 || i % 4 == 1 ? len : strlen(contents);
    g_assert_true(g_file_set_contents(path, contents, static_cast<gssize>(size), nullptr));
  }
  g_free(current);

  Usage before = usage();
  g_unlink(stamp);
  /* No expiration: this run adds no harvest of its own. */
  g_autofree gchar *uri = g_strdup_printf("test-extract://cleanup/run?target=%s", escaped_target);
  played = play_uri(uri);
  /* The cleanup runs after the extraction was answered: playback does
   * not wait for it. */
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING; }));
  g_assert_true(wait_until([&] { return count_entries(harvests) == n_files / 2; }, 300));
  g_assert_cmpuint(played->errors, ==, 0);
  finish(played);
  for (guint i = 0; i < n_files; i += 2) {
    g_autofree gchar *name = g_strdup_printf("%u.bin", 100000 + i);
    g_autofree gchar *path = g_build_filename(harvests, name, nullptr);
    g_assert_true(g_file_test(path, G_FILE_TEST_IS_REGULAR));
  }
  assert_usage_back_to(before);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  g_autofree gchar *home = use_private_dirs("velmora-load-XXXXXX");
  GLogLevelFlags fatal = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  velmora_init(&argc, &argv);
  g_log_set_always_fatal(fatal);
  tone_uri = fixture_uri("tone.ogg");

  g_test_add_func("/enhancers/load/many-extractions", test_many_extractions);
  g_test_add_func("/enhancers/load/many-players", test_many_players);
  g_test_add_func("/enhancers/load/large-cleanup", test_large_cleanup);
  int status = g_test_run();
  g_free(tone_uri);
  return status;
}
