/* Playlists played by real players: the bundled formats, URI lists and the
 * library's line format, playlistable enhancers, nesting and bad input.
 * Documents are written by the test next to copies of the fixtures. */
#include <glib/gstdio.h>
#include <velmora/velmora.h>

#include <string>

#include "enhancer-test-utils.h"

using namespace velmora_test;

namespace {

gchar *dir;       /* documents and media copies */
gchar *tone;      /* a short audio file, absolute path */
gchar *tone_uri;  /* the same as a URI */

gchar *write_doc(const gchar *name, const std::string &contents) {
  gchar *path = g_build_filename(dir, name, nullptr);
  g_assert_true(g_file_set_contents(path, contents.data(), contents.size(), nullptr));
  return path;
}

using Run = WatchedPlayer;

Run *play_file(const gchar *path) {
  Run *run = watch_new_player();
  g_autoptr(GFile) file = g_file_new_for_path(path);
  VelmoraMediaItem *item = velmora_media_item_new_from_file(file);
  velmora_queue_add_item(velmora_player_get_queue(run->player), item);
  gst_object_unref(item);
  velmora_player_play(run->player);
  return run;
}

gchar *item_title(VelmoraPlayer *player, guint index) {
  auto *item = static_cast<VelmoraMediaItem *>(
      g_list_model_get_item(G_LIST_MODEL(velmora_player_get_queue(player)), index));
  gchar *title = velmora_media_item_get_title(item);
  gst_object_unref(item);
  return title;
}

/* Plays @path and expects the first entry to play and the queue to hold
 * @n_items; the second queue entry gets @second_title when given. */
void expect_plays(const gchar *path, guint n_items, const gchar *second_title) {
  Run *run = play_file(path);
  VelmoraQueue *queue = velmora_player_get_queue(run->player);
  g_assert_true(wait_until([&] {
    return velmora_player_get_state(run->player) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_queue_get_n_items(queue) == n_items;
  }));
  g_assert_cmpuint(run->errors, ==, 0);
  if (second_title) {
    g_autofree gchar *title = item_title(run->player, 1);
    g_assert_cmpstr(title, ==, second_title);
  }
  finish(run);
}

void expect_error(const gchar *path, const gchar *message) {
  Run *run = play_file(path);
  g_assert_true(wait_until([&] { return run->errors > 0; }));
  if (message)
    g_assert_cmpstr(run->error.c_str(), ==, message);
  finish(run);
}

void test_formats(void) {
  tolerate_gstreamer_warnings();
  std::string t = tone, u = tone_uri;
  struct {
    const gchar *name, *doc_name;
    std::string contents;
    const gchar *second_title;
  } cases[] = {
      {"extended M3U", "list.m3u", "#EXTM3U\n#EXTINF:1,One\n" + t + "\n#EXTINF:2,Two\n" + t + "\n", "Two"},
      {"extended M3U of URIs", "uris.m3u8", "#EXTM3U\r\n#EXTINF:1,One\r\n" + u + "\r\n#EXTINF:2,Two\r\n" + u + "\r\n", "Two"},
      {"PLS", "list.pls", "[playlist]\nFile1=" + t + "\nTitle1=One\nFile2=" + u + "\nTitle2=Two\nLength2=2\nNumberOfEntries=2\nVersion=2\n", "Two"},
      {"XSPF", "list.xspf",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList>"
       "<track><location>" + u + "</location><title>One</title></track>"
       "<track><location>" + u + "</location><title>Two</title><duration>2000</duration></track>"
       "</trackList></playlist>\n", "Two"},
      {"URI list", "plain.m3u", u + "\n" + u + "\n", nullptr},
      {"line format with relative names and comments", "list.velps", t + "\n# comment\n\ntone copy.ogg\n", nullptr},
  };
  for (auto &c : cases) {
    g_test_message("%s", c.name);
    g_autofree gchar *path = write_doc(c.doc_name, c.contents);
    expect_plays(path, 2, c.second_title);
  }
}

/* A playlistable enhancer captures its documents only while enabled. */
void test_enhancer_documents(void) {
  tolerate_gstreamer_warnings();
  std::string u = tone_uri;
  g_autofree gchar *path = write_doc("test.list", "#TESTLIST\n" + u + "\n" + u + "\n" + u + "\n");
  VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_get_global_enhancer_proxies(), "test-all");

  /* A reactable starts disabled: its type finder takes nothing, and the
   * document, a plain URI list to GStreamer, is read line by line. */
  g_assert_false(velmora_enhancer_proxy_get_target_creation_allowed(proxy));
  Run *run = play_file(path);
  g_assert_true(wait_until([&] {
    return velmora_player_get_state(run->player) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_queue_get_n_items(velmora_player_get_queue(run->player)) == 3;
  }));
  g_autofree gchar *plain_title = item_title(run->player, 1);
  g_assert_cmpstr(plain_title, !=, "From all three");
  finish(run);

  /* Enabled, the enhancer parses it (players copy the proxies when made). */
  velmora_enhancer_proxy_set_target_creation_allowed(proxy, TRUE);
  expect_plays(path, 3, "From all three");
  velmora_enhancer_proxy_set_target_creation_allowed(proxy, FALSE);
  gst_object_unref(proxy);

  if (with_python()) {
    g_autofree gchar *py = write_doc("python.list", "#PYLIST\n" + u + "\n" + u + "\n");
    expect_plays(py, 2, nullptr);
  }
}

/* Each document names the next: a playlist may hold ten nested ones, the
 * eleventh nested below it is one too many. */
void test_nesting(void) {
  tolerate_gstreamer_warnings();
  for (guint depth : {11u, 12u}) {
    g_test_message("a playlist with %u nested below it", depth - 1);
    std::string next = tone;
    gchar *top = nullptr;
    for (guint i = 0; i < depth; i++) {
      g_autofree gchar *name = g_strdup_printf("nest-%u-%u.velps", depth, i);
      g_free(top);
      top = write_doc(name, next + "\n");
      next = top;
    }
    if (depth == 11)
      expect_plays(top, 1, nullptr);
    else
      expect_error(top, "Too many nested playlists");
    g_free(top);
  }
}

void test_bad_input(void) {
  tolerate_gstreamer_warnings();
  std::string t = tone;

  /* Empty lists: an error, no crash, no hang. */
  for (const gchar *doc : {"#EXTM3U\n#EXTINF:1,Nothing\n", "# only a comment\n"}) {
    g_autofree gchar *path = write_doc("empty.m3u", doc);
    expect_error(path, nullptr);
  }

  /* Many lines, CRLF, non-UTF-8 names and binary noise still play the
   * entries that resolve. */
  std::string many = "#EXTM3U\r\n";
  for (guint i = 0; i < 100000; i++)
    many += "#EXTVLCOPT:option-" + std::to_string(i) + "\r\n";
  many += "#EXTINF:1,First\r\n" + t + "\r\n#EXTINF:1,Second\r\n" + t + "\r\n";
  g_autofree gchar *big = write_doc("many.m3u", many);
  expect_plays(big, 2, "Second");

  std::string latin1 = "#EXTM3U\n#EXTINF:1,Caf\xe9\n" + t + "\n#EXTINF:1,Na\xefve\n" + t + "\n";
  g_autofree gchar *old = write_doc("latin1.m3u", latin1);
  expect_plays(old, 2, "Na\xc3\xafve");

  std::string noise = "#EXTM3U\n" + t + "\n";
  for (guint i = 0; i < 4096; i++)
    noise += static_cast<char>(g_test_rand_int_range(0, 256));
  noise += "\n" + t + "\n";
  g_autofree gchar *binary = write_doc("noise.m3u", noise);
  Run *run = play_file(binary);
  g_assert_true(wait_until([&] {
    return run->errors > 0 || velmora_player_get_state(run->player) == VELMORA_PLAYER_STATE_PLAYING;
  }));
  finish(run);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);

  g_autofree gchar *home = use_private_dirs("velmora-playlists-XXXXXX");
  GLogLevelFlags fatal = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  velmora_init(&argc, &argv);
  g_log_set_always_fatal(fatal);

  /* Media copies with names that need escaping. */
  dir = g_build_filename(home, "docs", nullptr);
  g_mkdir_with_parents(dir, 0700);
  g_autofree gchar *fixture = fixture_path("tone.ogg");
  gchar *contents = nullptr;
  gsize size = 0;
  g_assert_true(g_file_get_contents(fixture, &contents, &size, nullptr));
  for (const gchar *name : {"tone copy.ogg", "tone 100% #1?.ogg"}) {
    g_autofree gchar *copy = g_build_filename(dir, name, nullptr);
    g_assert_true(g_file_set_contents(copy, contents, size, nullptr));
  }
  g_free(contents);
  tone = g_build_filename(dir, "tone 100% #1?.ogg", nullptr);
  tone_uri = g_filename_to_uri(tone, nullptr, nullptr);

  g_test_add_func("/enhancers/playlists/formats", test_formats);
  g_test_add_func("/enhancers/playlists/enhancer-documents", test_enhancer_documents);
  g_test_add_func("/enhancers/playlists/nesting", test_nesting);
  g_test_add_func("/enhancers/playlists/bad-input", test_bad_input);
  int result = g_test_run();
  g_free(dir);
  g_free(tone);
  g_free(tone_uri);
  return result;
}
