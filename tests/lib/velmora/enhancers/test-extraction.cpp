/* URIs only an enhancer understands, played by real players: the test
 * enhancers point at media served by a loopback HTTP server made here. */
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <velmora/velmora.h>

#include <cstring>
#include <string>

#include "enhancer-test-utils.h"

using namespace velmora_test;

namespace {

// State shared by the server thread and the tests. The lock guards the recorded headers and the
// request count. The port is written once, atomically, and read after main has seen it become
// non-zero.
struct Server {
  SoupServer *soup = nullptr;
  guint port = 0;
  GMutex lock;
  std::string user_agent, extra_header;
  guint requests = 0;
};

// The single server of this process, started by main before any test runs.
Server server;
gchar *made_dir; /* files made by the tests, served below "/made/" */

/* An endless list of paths, one chunk after the other while the client reads. */
void serve_endless(SoupServerMessage *msg) {
  // Built once, at first use: "/endless/entry.ogg\n" is 19 bytes, repeated until at least 64 KiB,
  // i.e. 3450 lines or 65550 bytes.
  static const std::string chunk = [] {
    std::string s;
    while (s.size() < 64 * 1024)
      s += "/endless/entry.ogg\n";
    return s;
  }();
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  SoupMessageHeaders *headers = soup_server_message_get_response_headers(msg);
  // Chunked encoding, because the body has no length.
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/plain", nullptr);
  SoupMessageBody *body = soup_server_message_get_response_body(msg);
  // With accumulate off, chunks already written are not kept, so the server's own memory stays
  // flat however long the client reads.
  soup_message_body_set_accumulate(body, FALSE);
  soup_message_body_append(body, SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
  // Each written chunk queues the next one, so the body never ends and only the client can stop
  // the transfer. The static chunk outlives every message, which SOUP_MEMORY_STATIC requires.
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage *m, gpointer) {
                     soup_message_body_append(soup_server_message_get_response_body(m),
                                              SOUP_MEMORY_STATIC, chunk.data(), chunk.size());
                   }),
                   nullptr);
}

// Registered for every path. "/endless" is answered before any headers are recorded, so it does
// not change the request count.
void serve_fixture(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                   gpointer) {
  if (g_str_equal(path, "/endless")) {
    serve_endless(msg);
    return;
  }
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(msg);
  const char *ua = soup_message_headers_get_one(headers, "User-Agent");
  const char *extra = soup_message_headers_get_one(headers, "X-Test");
  {
    // Only the latest request's headers are kept, and a missing header is stored as "". Tests read
    // them under the same lock from the main thread.
    g_mutex_lock(&server.lock);
    server.user_agent = ua ? ua : "";
    server.extra_header = extra ? extra : "";
    server.requests++;
    g_mutex_unlock(&server.lock);
  }

  /* Files the tests made themselves are served below "/made/". */
  g_autofree gchar *file = g_str_has_prefix(path, "/made/")
                               ? g_build_filename(made_dir, path + strlen("/made/"), nullptr)
                               : fixture_path(path + 1);
  gchar *contents = nullptr;
  gsize size = 0;
  // An unreadable or missing file gets a 404, which the players see as a failed fetch.
  if (!g_file_get_contents(file, &contents, &size, nullptr)) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // SOUP_MEMORY_TAKE hands contents over, so the server frees them once the response is sent.
  soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_TAKE, contents,
                                   size);
}

/* The server runs on a thread of its own, so a player's blocking calls on
 * the default context never stall it. */
gpointer server_thread(gpointer) {
  // Pushing a context of its own as this thread's default attaches the server's sources here and
  // not to the main context the players iterate.
  GMainContext *context = g_main_context_new();
  g_main_context_push_thread_default(context);
  server.soup = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server.soup, nullptr, serve_fixture, nullptr, nullptr);
  g_assert_true(soup_server_listen_local(server.soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
  GSList *uris = soup_server_get_uris(server.soup);
  // Publishing the port is what releases main's wait loop, so it happens only after listening has
  // succeeded.
  g_atomic_int_set(&server.port, g_uri_get_port(static_cast<GUri *>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // The loop never returns, so the thread serves requests until the process exits.
  for (;;)
    g_main_context_iteration(context, TRUE);
  return nullptr;
}

gchar *media_url(const gchar *name) {
  return g_strdup_printf("http://127.0.0.1:%u/%s", server.port, name);
}

gchar *escape(const gchar *s) {
  // With no reserved characters allowed, ':', '/', '?', '&' and '|' are all percent-escaped, so a
  // whole URL or list fits into one query value of a test URI.
  return g_uri_escape_string(s, nullptr, FALSE);
}

using Played = WatchedPlayer;

VelmoraMediaItem *first_item(VelmoraPlayer *player) {
  // get_item returns a new reference. Dropping it at once leaves a borrowed pointer that stays
  // valid while the queue holds the item.
  auto *item = static_cast<VelmoraMediaItem *>(
      g_list_model_get_item(G_LIST_MODEL(velmora_player_get_queue(player)), 0));
  gst_object_unref(item); /* the queue keeps it */
  return item;
}

/* Title, chapters and both kinds of headers reach the pipeline. */
void test_extracted_uri_plays(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *target = media_url("h264-aac.mp4");
  g_autofree gchar *escaped = escape(target);
  // In the format, %%20 produces %20 in the URI. "Intro:0:1,Rest:1:-1" asks for two chapters; the
  // second starts at 1 s and has -1 as its end.
  g_autofree gchar *uri = g_strdup_printf(
      "test-extract://media?target=%s&title=Extracted%%20title&chapters=Intro:0:1,Rest:1:-1"
      "&ua=VelmoraTest/1.0&header=X-Test:yes",
      escaped);
  Played *played = play_uri(uri);
  VelmoraMediaItem *item = first_item(played->player);

  // Both conditions must hold at once: the enhancer's title is set and playback has actually
  // started.
  g_assert_true(wait_until([&] {
    g_autofree gchar *title = velmora_media_item_get_title(item);
    return g_strcmp0(title, "Extracted title") == 0 &&
           velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING;
  }));
  g_assert_cmpuint(played->errors, ==, 0);
  // The headers were recorded on the server thread, so they are read under its lock.
  g_mutex_lock(&server.lock);
  g_assert_cmpstr(server.user_agent.c_str(), ==, "VelmoraTest/1.0");
  g_assert_cmpstr(server.extra_header.c_str(), ==, "yes");
  g_mutex_unlock(&server.lock);

  /* The file has no chapters of its own: these are the harvest's. */
  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);
  // The markers can arrive after playback starts, so the count is waited for and not read once.
  g_assert_true(wait_until([&] { return velmora_timeline_get_n_markers(timeline) == 2; }));
  // Index 1 is the second chapter, "Rest", whose start of 1 comes from the URI.
  VelmoraMarker *marker = velmora_timeline_get_marker(timeline, 1);
  g_assert_cmpstr(velmora_marker_get_title(marker), ==, "Rest");
  g_assert_cmpfloat_with_epsilon(velmora_marker_get_start(marker), 1.0, 0.001);
  gst_object_unref(marker);
  finish(played);
}

void test_python_extractor(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *target = media_url("tone.ogg");
  g_autofree gchar *escaped = escape(target);
  g_autofree gchar *uri = g_strdup_printf("test-py://x?target=%s&title=From%%20Python", escaped);
  Played *played = play_uri(uri);
  VelmoraMediaItem *item = first_item(played->player);

  g_assert_true(wait_until([&] {
    g_autofree gchar *title = velmora_media_item_get_title(item);
    return g_strcmp0(title, "From Python") == 0 &&
           velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING;
  }));
  g_assert_cmpuint(played->errors, ==, 0);
  finish(played);
}

/* Failures end in one "error" with the enhancer's message or ours. */
void test_failures(void) {
  // Each case has its own player, its expected error text and whether that player's copy of the
  // extractor is disabled first.
  tolerate_gstreamer_warnings();
  struct {
    const gchar *uri;
    const gchar *message;
    gboolean disable;
  } cases[] = {
      {"test-extract://x?fail=1", "Test extractor was asked to fail (plain)", FALSE},
      {"test-extract://x?false=1", "Extraction failed", FALSE},
      {"test-extract://x?empty=1", "Extraction harvest is empty", FALSE},
      {"test-py://x?raise=1", "Python extractor was asked to raise", FALSE},
      {"test-py://x?empty=1", "Extraction harvest is empty", FALSE},
      /* set_uri checks the global list; this player's copy is disabled. */
      {"test-extract://x?target=file:///nothing", "Extraction failed", TRUE},
  };

  for (auto &c : cases) {
    // Python cases are skipped when Python enhancers are off.
    if (!with_python() && g_str_has_prefix(c.uri, "test-py"))
      continue;
    g_test_message("%s", c.uri);
    WatchedPlayer *played = watch_new_player();
    if (c.disable) {
      // Only this player's proxy is changed, so the global list still passes set_uri and the
      // failure appears later, at extraction.
      VelmoraEnhancerProxy *proxy = player_proxy(played->player, "test-extractor");
      velmora_enhancer_proxy_set_target_creation_allowed(proxy, FALSE);
      gst_object_unref(proxy);
    }
    queue_uri(played->player, c.uri);
    velmora_player_play(played->player);

    g_assert_true(wait_until([&] { return played->errors > 0; }));
    // After the first error, 200 ms more are run so that a second error, if one came, would make
    // the count 2.
    run_for(200);
    g_assert_cmpuint(played->errors, ==, 1);
    g_assert_cmpstr(played->error.c_str(), ==, c.message);
    finish(played);
  }
}

/* A scheme that an enhancer claims but a host none takes goes to the
 * ordinary HTTP source. */
void test_fallback_to_http(void) {
  tolerate_gstreamer_warnings();
  // A plain http URL on the loopback server, with no enhancer-only parameters.
  g_autofree gchar *uri = media_url("tone.ogg");
  Played *played = play_uri(uri);

  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING; }));
  g_assert_cmpuint(played->errors, ==, 0);
  finish(played);
}

/* Stopping during a slow extraction cancels it without an error, and the
 * next item plays. */
void test_stop_during_extraction(void) {
  tolerate_gstreamer_warnings();
  // wait=30 keeps the extraction busy well beyond the test, so it is still running when the next
  // item is chosen.
  Played *played = play_uri("test-extract://slow?wait=30&target=file:///nothing");
  // 500 ms gives the extraction time to start before it is interrupted.
  run_for(500);
  g_autofree gchar *next_uri = media_url("tone.ogg");
  VelmoraMediaItem *next = velmora_media_item_new(next_uri);
  velmora_queue_add_item(velmora_player_get_queue(played->player), next);
  gst_object_unref(next);
  // Selecting the next item leaves the running extraction behind; no error may be counted for it.
  g_assert_true(velmora_queue_select_next_item(velmora_player_get_queue(played->player)));
  velmora_player_play(played->player);

  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING; }));
  run_for(200);
  g_assert_cmpuint(played->errors, ==, 0);
  finish(played);
}

/* Two players on one cacheable URI run the enhancer once: the second waits
 * for the first one's job, then reads its harvest from the cache. */
void test_two_players_one_run(void) {
  tolerate_gstreamer_warnings();
  // Each run of the extractor adds one "x" to this file, so its length counts the runs.
  g_autofree gchar *counter = g_build_filename(g_get_user_cache_dir(), "two-players-count", nullptr);
  g_autofree gchar *target = media_url("tone.ogg");
  g_autofree gchar *escaped = escape(target);
  g_autofree gchar *escaped_counter = escape(counter);
  // expire=600 makes the harvest cacheable, and wait=1 keeps the first run going long enough for
  // the second player to find it still running.
  g_autofree gchar *uri = g_strdup_printf("test-extract://same?target=%s&expire=600&wait=1&count=%s",
                                          escaped, escaped_counter);
  Played *first = play_uri(uri);
  Played *second = play_uri(uri);

  g_assert_true(wait_until([&] {
    return velmora_player_get_state(first->player) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_player_get_state(second->player) == VELMORA_PLAYER_STATE_PLAYING;
  }));
  g_autofree gchar *runs = nullptr;
  g_assert_true(g_file_get_contents(counter, &runs, nullptr, nullptr));
  // A single "x": the second player never ran the extractor itself.
  g_assert_cmpstr(runs, ==, "x");
  finish(first);
  finish(second);
}

guint count_runs(const gchar *counter) {
  g_autofree gchar *runs = nullptr;
  g_file_get_contents(counter, &runs, nullptr, nullptr);
  // A missing file counts as zero runs; otherwise each byte of the file is one run.
  return runs ? strlen(runs) : 0;
}

/* Plays @uri on a fresh player until it plays; @local_quality, when not
 * negative, is set on the player's copy of the test extractor first. */
void play_once(const gchar *uri, gint local_quality) {
  WatchedPlayer *played = watch_new_player();
  if (local_quality >= 0) {
    VelmoraEnhancerProxy *proxy = player_proxy(played->player, "test-extractor");
    // A local value on this player's copy only; the global proxy is left untouched.
    velmora_enhancer_proxy_set_locally(proxy, "quality", local_quality, nullptr);
    gst_object_unref(proxy);
  }
  queue_uri(played->player, uri);
  velmora_player_play(played->player);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING; }));
  g_assert_cmpuint(played->errors, ==, 0);
  finish(played);
}

/* A cached harvest serves the same configuration only: a local value that
 * differs from the default runs the enhancer again; a harvest without an
 * expiration is never cached. */
void test_harvest_cache(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *target = media_url("tone.ogg");
  g_autofree gchar *escaped = escape(target);
  struct {
    const gchar *expire;
    gint quality;
    guint runs_after;
    // Each step: expire suffix, local quality (-1 for none), expected runs in total, and whether
    // cached files are cut first.
    gboolean damage_first; /* cut every cached harvest in half first */
  } steps[] = {
      {"&expire=600", -1, 1, FALSE}, /* runs and caches */
      {"&expire=600", -1, 1, FALSE}, /* served from the cache */
      {"&expire=600", 3, 2, FALSE},  /* another configuration */
      {"&expire=600", 3, 2, FALSE},  /* that configuration again: from the cache */
      {"&expire=600", 3, 3, TRUE},   /* a damaged file: the enhancer runs */
      {"", -1, 4, FALSE},            /* not cacheable: runs */
      {"", -1, 5, FALSE},
  };
  g_autofree gchar *harvests = g_build_filename(g_get_user_cache_dir(), "velmora-0.0", "enhancers",
                                                "test-extractor", "harvests", nullptr);
  for (guint i = 0; i < G_N_ELEMENTS(steps); i++) {
    // Halving every harvest file makes the next cached read fail, so step 4 must run the extractor
    // again.
    if (steps[i].damage_first) {
      GDir *d = g_dir_open(harvests, 0, nullptr);
      g_assert_nonnull(d);
      while (const gchar *name = g_dir_read_name(d)) {
        g_autofree gchar *path = g_build_filename(harvests, name, nullptr);
        gchar *contents = nullptr;
        gsize len = 0;
        g_assert_true(g_file_get_contents(path, &contents, &len, nullptr));
        g_assert_true(g_file_set_contents(path, contents, len / 2, nullptr));
        g_free(contents);
      }
      g_dir_close(d);
    }
    g_autofree gchar *counter =
        g_build_filename(g_get_user_cache_dir(), steps[i].expire[0] ? "cache-count-a" : "cache-count-b", nullptr);
    g_autofree gchar *escaped_counter = escape(counter);
    g_autofree gchar *uri = g_strdup_printf("test-extract://cached?target=%s&count=%s%s", escaped,
                                            escaped_counter, steps[i].expire);
    g_test_message("step %u", i);
    play_once(uri, steps[i].quality);
    // Counter b starts empty at step 5, so 3 is added: step 5 reads 1 + 3 = 4 and step 6 reads 2 +
    // 3 = 5, while counter a has reached 3 by step 4.
    guint offset = steps[i].expire[0] ? 0 : 3;
    g_assert_cmpuint(count_runs(counter) + offset, ==, steps[i].runs_after);
  }
}

gchar *harvest_file_for(const gchar *uri) {
  // Parsing and printing the URI again gives the string that is hashed. The file name is that hash
  // in decimal followed by ".bin".
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  g_autofree gchar *str = g_uri_to_string(parsed);
  g_autofree gchar *name = g_strdup_printf("%u.bin", g_str_hash(str));
  return g_build_filename(g_get_user_cache_dir(), "velmora-0.0", "enhancers", "test-extractor",
                          "harvests", name, nullptr);
}

/* Harvest files are named by a hash of the URI: one found under another
 * URI's name (as a hash collision would) is not served for it. */
void test_harvest_belongs_to_uri(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *target = media_url("tone.ogg");
  g_autofree gchar *escaped = escape(target);
  g_autofree gchar *counter = g_build_filename(g_get_user_cache_dir(), "belongs-count", nullptr);
  g_autofree gchar *escaped_counter = escape(counter);
  g_autofree gchar *uri_a = g_strdup_printf("test-extract://a?target=%s&count=%s&expire=600",
                                            escaped, escaped_counter);
  g_autofree gchar *uri_b = g_strdup_printf("test-extract://b?target=%s&count=%s&expire=600",
                                            escaped, escaped_counter);
  // uri_a runs once and leaves its harvest on disk.
  play_once(uri_a, -1);
  g_assert_cmpuint(count_runs(counter), ==, 1);

  g_autofree gchar *file_a = harvest_file_for(uri_a);
  g_autofree gchar *file_b = harvest_file_for(uri_b);
  gchar *contents = nullptr;
  gsize len = 0;
  g_assert_true(g_file_get_contents(file_a, &contents, &len, nullptr));
  // b's file name now holds a's harvest, as a hash collision would produce.
  g_assert_true(g_file_set_contents(file_b, contents, len, nullptr));
  g_free(contents);

  play_once(uri_b, -1);
  // The foreign harvest is not served for b, so the extractor runs again.
  g_assert_cmpuint(count_runs(counter), ==, 2);
  play_once(uri_a, -1);
  // a still finds a harvest it accepts and is served from the cache, so the count stays at 2.
  g_assert_cmpuint(count_runs(counter), ==, 2);
}

/* After an extraction, stale harvests are removed at most once per three
 * hours; other files stay. */
void test_harvest_cleanup(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *harvests = g_build_filename(g_get_user_cache_dir(), "velmora-0.0", "enhancers",
                                                "test-extractor", "harvests", nullptr);
  g_autofree gchar *stamp = g_build_filename(g_get_user_cache_dir(), "velmora-0.0", "enhancers",
                                             "cleanup.bin", nullptr);
  g_autofree gchar *stale = g_build_filename(harvests, "123.bin", nullptr);
  g_autofree gchar *other = g_build_filename(harvests, "notes.txt", nullptr);
  // With the stamp gone the cleanup is due, so the next extraction triggers it.
  g_unlink(stamp);
  g_mkdir_with_parents(harvests, 0700);
  // A short file with a harvest-style name stands for a stale harvest; notes.txt lacks the ".bin"
  // suffix and must survive.
  g_assert_true(g_file_set_contents(stale, "VELMORA", -1, nullptr));
  g_assert_true(g_file_set_contents(other, "keep", -1, nullptr));

  g_autofree gchar *target = media_url("tone.ogg");
  g_autofree gchar *escaped = escape(target);
  g_autofree gchar *uri = g_strdup_printf("test-extract://cleanup?target=%s&expire=600", escaped);
  play_once(uri, -1);
  // The cleanup can finish after playback has started, so the test waits for the removal.
  g_assert_true(wait_until([&] { return !g_file_test(stale, G_FILE_TEST_EXISTS); }));
  g_assert_true(g_file_test(other, G_FILE_TEST_EXISTS));
  g_assert_true(g_file_test(stamp, G_FILE_TEST_EXISTS));
  /* The harvest just made is current and stays. */
  GDir *d = g_dir_open(harvests, 0, nullptr);
  guint n_bins = 0;
  while (const gchar *name = g_dir_read_name(d))
    n_bins += g_str_has_suffix(name, ".bin");
  g_dir_close(d);
  // At least the harvest of uri stays, since it expires only after 600 s.
  g_assert_cmpuint(n_bins, >=, 1);

  /* Within three hours nothing is removed. */
  g_assert_true(g_file_set_contents(stale, "VELMORA", -1, nullptr));
  g_autofree gchar *uri2 = g_strdup_printf("test-extract://cleanup2?target=%s", escaped);
  // uri2 carries no expire, so it leaves no harvest of its own, but it is still an extraction.
  play_once(uri2, -1);
  // 300 ms lets any cleanup happen before the file is checked.
  run_for(300);
  g_assert_true(g_file_test(stale, G_FILE_TEST_EXISTS));
}

/* Global settings apply when they differ from the schema default; a local
 * value wins over them. The extractor puts its "label" in its error. */
void test_configuration(void) {
  tolerate_gstreamer_warnings();
  // A new reference to the global proxy, dropped once its settings have been taken.
  VelmoraEnhancerProxy *global = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_get_global_enhancer_proxies(), "test-extractor");
  g_autoptr(GSettings) settings = velmora_enhancer_proxy_get_settings(global);
  gst_object_unref(global);

  // Cases run in order: a global value, then a local one on top of it, then the reset that leaves
  // the plain label.
  struct {
    const gchar *setting; /* NULL resets */
    const gchar *local;   /* NULL sets nothing locally */
    const gchar *message;
  } cases[] = {
      {"from-settings", nullptr, "Test extractor was asked to fail (from-settings)"},
      {"from-settings", "local", "Test extractor was asked to fail (local)"},
      {nullptr, nullptr, "Test extractor was asked to fail (plain)"},
  };
  for (auto &c : cases) {
    if (c.setting)
      g_settings_set_string(settings, "label", c.setting);
    else
      g_settings_reset(settings, "label");
    // Flushes the write so that the next player sees the new value.
    g_settings_sync();

    WatchedPlayer *played = watch_new_player();
    if (c.local) {
      VelmoraEnhancerProxy *proxy = player_proxy(played->player, "test-extractor");
      velmora_enhancer_proxy_set_locally(proxy, "label", c.local, nullptr);
      gst_object_unref(proxy);
    }
    // fail=1 makes the extractor fail with a message that includes the label in use.
    queue_uri(played->player, "test-extract://config?fail=1");
    velmora_player_play(played->player);
    g_assert_true(wait_until([&] { return played->errors > 0; }));
    g_assert_cmpstr(played->error.c_str(), ==, c.message);
    finish(played);
  }
}

/* Collected playlist input is capped: an endless body ends in an error
 * instead of memory growth. */
void test_endless_playlist(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *uri = media_url("endless");
  Played *played = play_uri(uri);
  // The second argument widens the wait, because the body is read until the cap is reached.
  g_assert_true(wait_until([&] { return played->errors > 0; }, 120));
  g_assert_cmpstr(played->error.c_str(), ==, "Input is too large");
  finish(played);
}

/* Cuts the H.264/AAC fixture into MPEG-TS segments of about a second below
 * @dir and returns the HLS playlist, whose entries point at the server. */
gchar *make_hls(const gchar *dir) {
  g_assert_cmpint(g_mkdir_with_parents(dir, 0700), ==, 0);
  g_autofree gchar *fixture = fixture_path("h264-aac.mp4");
  g_autofree gchar *root = media_url("made/hls");
  g_autofree gchar *segments = g_build_filename(dir, "segment%05d.ts", nullptr);
  g_autofree gchar *playlist = g_build_filename(dir, "index.m3u8", nullptr);
  // hlssink2 gets the demuxed video and audio. playlist-length=0 and max-files=0 keep every
  // segment in the playlist and on disk, and playlist-root makes each entry an absolute URL on the
  // loopback server.
  g_autofree gchar *description = g_strdup_printf(
      "filesrc location=\"%s\" ! qtdemux name=d d.video_0 ! queue ! h264parse ! "
      "hlssink2 name=s target-duration=1 playlist-length=0 max-files=0 location=\"%s\" "
      "playlist-location=\"%s\" playlist-root=\"%s\" d.audio_0 ! queue ! aacparse ! s.audio",
      fixture, segments, playlist, root);
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(description, &error);
  g_assert_no_error(error);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  // Blocks for up to 60 s; an error message or a timeout fails the test before the playlist is
  // read.
  GstMessage *msg = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  g_assert_nonnull(msg);
  g_assert_cmpint(GST_MESSAGE_TYPE(msg), ==, GST_MESSAGE_EOS);
  gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  gchar *manifest = nullptr;
  g_assert_true(g_file_get_contents(playlist, &manifest, nullptr, nullptr));
  // The caller frees the media playlist text.
  return manifest;
}

/* A harvested HLS manifest goes to the adaptive demuxer, which fetches
 * the media playlist and its segments from the server; the enhancer's
 * title stays the item's. The harvest is a multivariant playlist, as sites
 * give them: a bare media playlist would be reloaded by the demuxer from
 * the location the source reports ("data:,"), which playbin3's stalls on. */
void test_hls_manifest_harvest(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *dir = g_build_filename(made_dir, "hls", nullptr);
  g_autofree gchar *media_playlist = make_hls(dir);
  // A second segment shows that the fixture was cut into more than one piece.
  g_assert_nonnull(strstr(media_playlist, "segment00001.ts"));
  g_autofree gchar *media_playlist_url = media_url("made/hls/index.m3u8");
  // One variant pointing at the media playlist served below "/made/".
  g_autofree gchar *manifest = g_strdup_printf(
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\n%s\n", media_playlist_url);
  g_autofree gchar *escaped = escape(manifest);
  g_autofree gchar *uri = g_strdup_printf(
      "test-extract://hls?media=application/x-hls&title=Live%%20show&target=%s", escaped);
  g_mutex_lock(&server.lock);
  // Read under the lock, so the later comparison counts only requests made for this playback.
  guint requests_before = server.requests;
  g_mutex_unlock(&server.lock);

  Played *played = play_uri(uri);
  VelmoraMediaItem *item = first_item(played->player);
  // Position above 0.5 s shows that segments were fetched and decoded, beyond just reaching the
  // playing state.
  g_assert_true(wait_until([&] {
    return velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_player_get_position(played->player) > 0.5;
  }));
  g_autofree gchar *title = velmora_media_item_get_title(item);
  g_assert_cmpstr(title, ==, "Live show");
  g_assert_cmpuint(played->errors, ==, 0);
  g_mutex_lock(&server.lock);
  // The media playlist and the segments were fetched from the server.
  g_assert_cmpuint(server.requests, >, requests_before);
  g_mutex_unlock(&server.lock);
  finish(played);
}

/* A harvested URI list becomes queue items after the extracted one. */
void test_uri_list_harvest(void) {
  tolerate_gstreamer_warnings();
  g_autofree gchar *a = media_url("tone.ogg");
  g_autofree gchar *b = media_url("tone.flac");
  // "a|b|a" holds three entries, including the repeated a, and all three must become queue items.
  g_autofree gchar *list = g_strdup_printf("%s|%s|%s", a, b, a);
  g_autofree gchar *escaped = escape(list);
  g_autofree gchar *uri = g_strdup_printf("test-extract://list?list=%s", escaped);
  Played *played = play_uri(uri);
  g_assert_true(wait_until([&] {
    return velmora_player_get_state(played->player) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_queue_get_n_items(velmora_player_get_queue(played->player)) == 3;
  }));
  g_assert_cmpuint(played->errors, ==, 0);
  finish(played);
}

/* The source element on its own: which URIs it takes, its URI query, and
 * no URI change while it runs. */
void test_source_element(void) {
  // The element is used bare, outside any player.
  GstElement *src = gst_element_factory_make("velmoraextractablesrc", nullptr);
  g_assert_nonnull(src);
  struct {
    const gchar *uri;
    gint code; /* -1: accepted */
    const gchar *message;
  } cases[] = {
      /* GStreamer checks the scheme itself, against our protocols. */
      {"ftp://example.com/x", GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "URI scheme 'ftp' not supported"},
      {"https://elsewhere.org/x", GST_URI_ERROR_BAD_URI, "None of the available enhancers can handle this URI"},
      {"https:///path-without-host", GST_URI_ERROR_BAD_URI, "None of the available enhancers can handle this URI"},
      {"https://www.example.com/watch?v=1", -1, nullptr},
      {"test-extract://x?wait=30", -1, nullptr},
  };
  for (auto &c : cases) {
    g_test_message("%s", c.uri);
    GError *error = nullptr;
    gboolean ok = gst_uri_handler_set_uri(GST_URI_HANDLER(src), c.uri, &error);
    if (c.code < 0) {
      g_assert_no_error(error);
      g_assert_true(ok);
    } else {
      g_assert_error(error, GST_URI_ERROR, c.code);
      g_assert_cmpstr(error->message, ==, c.message);
      g_clear_error(&error);
    }
  }

  GstElement *pipeline = gst_pipeline_new(nullptr);
  GstElement *sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, sink, nullptr);
  g_assert_true(gst_element_link(src, sink));
  // wait=30 keeps the extraction pending, so the pipeline goes no further than PAUSED.
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  /* The sink never prerolls while the extraction waits; PAUSED is enough. */
  g_assert_true(wait_until([&] { return GST_STATE(src) >= GST_STATE_PAUSED; }));

  GstQuery *query = gst_query_new_uri();
  // While extracting, the element reports "data:," as its URI.
  g_assert_true(gst_element_query(src, query));
  gchar *answer = nullptr;
  gst_query_parse_uri(query, &answer);
  g_assert_cmpstr(answer, ==, "data:,");
  g_free(answer);
  gst_query_unref(query);

  GError *error = nullptr;
  // Changing the URI while running is refused with BAD_STATE, and the URI in use is kept.
  g_assert_false(gst_uri_handler_set_uri(GST_URI_HANDLER(src), "test-extract://y", &error));
  g_assert_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE);
  g_clear_error(&error);
  g_autofree gchar *kept = gst_uri_handler_get_uri(GST_URI_HANDLER(src));
  g_assert_cmpstr(kept, ==, "test-extract://x?wait=30");

  /* Stopping cancels the waiting extraction, without an error. */
  gst_element_set_state(pipeline, GST_STATE_NULL);
  // A non-blocking pop: no error may be on the bus after shutdown.
  GstMessage *msg = gst_bus_pop_filtered(GST_ELEMENT_BUS(pipeline), GST_MESSAGE_ERROR);
  g_assert_null(msg);
  gst_object_unref(pipeline);
}

/* What the source pushes and posts for one harvest: the data of the last
 * fill with its caps, tags and a TOC whose chapters and tracks sit in two
 * editions, the headers as a sticky event, then end-of-stream. */
void test_harvest_contents(void) {
  g_autofree gchar *pipeline_desc = g_strdup(
      "velmoraextractablesrc uri=\"test-extract://h?target=first://fill&twice=1&empty-text=1"
      "&title=T&chapters=A:0:1.5,B:1.5:-1&tracks=X&ua=UA/1&header=X-Test:1\" name=src "
      "! fakesink name=sink");
  GstElement *pipeline = gst_parse_launch(pipeline_desc, nullptr);
  g_assert_nonnull(pipeline);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  struct Seen {
    std::string data, caps, headers;
  } seen;
  // Each buffer overwrites data and caps, so after end-of-stream they hold the last buffer. Only a
  // sticky event named "http-headers" with a "request-headers" field sets headers.
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    [](GstPad *p, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
                      auto *s = static_cast<Seen *>(data);
                      if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info); buffer && GST_IS_BUFFER(buffer)) {
                        GstMapInfo map;
                        gst_buffer_map(buffer, &map, GST_MAP_READ);
                        s->data.assign(reinterpret_cast<const char *>(map.data), map.size);
                        gst_buffer_unmap(buffer, &map);
                        GstCaps *caps = gst_pad_get_current_caps(p);
                        g_autofree gchar *str = gst_caps_to_string(caps);
                        s->caps = str;
                        gst_caps_unref(caps);
                      } else if (GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
                                 event && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM_STICKY) {
                        const GstStructure *outer = gst_event_get_structure(event);
                        const GValue *inner = gst_structure_get_value(outer, "request-headers");
                        if (gst_structure_has_name(outer, "http-headers") && inner) {
                          g_autofree gchar *str = gst_structure_to_string(gst_value_get_structure(inner));
                          s->headers = str;
                        }
                      }
                      return GST_PAD_PROBE_OK;
                    },
                    &seen, nullptr);
  gst_object_unref(pad);
  gst_object_unref(sink);

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(pipeline);
  GstTagList *tags = nullptr;
  GstToc *toc = nullptr;
  gboolean eos = FALSE;
  // Pops until end-of-stream, keeping the first tag and first TOC message. Each pop may wait 30 s,
  // and an error fails at once.
  while (!eos) {
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_TAG | GST_MESSAGE_TOC));
    g_assert_nonnull(msg);
    g_assert_cmpint(GST_MESSAGE_TYPE(msg), !=, GST_MESSAGE_ERROR);
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_TAG && !tags)
      gst_message_parse_tag(msg, &tags);
    else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_TOC && !toc)
      gst_message_parse_toc(msg, &toc, nullptr);
    eos = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);

  /* A second fill replaces the first; empty text is refused. */
  g_assert_cmpstr(seen.data.c_str(), ==, "second://fill");
  g_assert_cmpstr(seen.caps.c_str(), ==,
                  "text/x-uri, source=(string)velmora-harvest, enhancer=(string)test-extractor");
  g_assert_nonnull(strstr(seen.headers.c_str(), "User-Agent=(string)UA/1"));
  g_assert_nonnull(strstr(seen.headers.c_str(), "X-Test=(string)1"));

  g_assert_nonnull(tags);
  g_assert_cmpint(gst_tag_list_get_scope(tags), ==, GST_TAG_SCOPE_GLOBAL);
  g_autofree gchar *title = nullptr;
  g_assert_true(gst_tag_list_get_string(tags, GST_TAG_TITLE, &title));
  g_assert_cmpstr(title, ==, "T");
  g_assert_false(gst_tag_list_get_tag_size(tags, GST_TAG_COMMENT) > 0);
  gst_tag_list_unref(tags);

  g_assert_nonnull(toc);
  // Two editions: the first holds the chapters, the second the tracks.
  GList *editions = gst_toc_get_entries(toc);
  g_assert_cmpuint(g_list_length(editions), ==, 2);
  // "A:0:1.5" ends at 1500 ms, and the -1 given for B stays -1 as an open end. The single track X
  // ends at one second.
  struct {
    const gchar *edition;
    const gchar *ids[2];
    gint64 stops[2];
  } expected[] = {
      {"03", {"chapter.1", "chapter.2"}, {1500 * GST_MSECOND, -1}},
      {"02", {"track.1", nullptr}, {GST_SECOND, 0}},
  };
  guint e = 0;
  for (GList *l = editions; l; l = l->next, e++) {
    auto *edition = static_cast<GstTocEntry *>(l->data);
    g_assert_cmpstr(gst_toc_entry_get_uid(edition), ==, expected[e].edition);
    guint i = 0;
    for (GList *s = gst_toc_entry_get_sub_entries(edition); s; s = s->next, i++) {
      auto *entry = static_cast<GstTocEntry *>(s->data);
      gint64 start, stop;
      gst_toc_entry_get_start_stop_times(entry, &start, &stop);
      g_assert_cmpstr(gst_toc_entry_get_uid(entry), ==, expected[e].ids[i]);
      g_assert_cmpint(stop, ==, expected[e].stops[i]);
    }
  }
  gst_toc_unref(toc);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);

  // Private directories for this process, so caches and counters start empty.
  g_autofree gchar *home = use_private_dirs("velmora-extraction-XXXXXX");
  made_dir = g_build_filename(home, "made", nullptr);
  /* The broken test enhancer is dropped with warnings at start-up. */
  GLogLevelFlags fatal = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  velmora_init(&argc, &argv);
  g_log_set_always_fatal(fatal);

  g_mutex_init(&server.lock);
  // The thread runs detached; dropping the reference does not stop it.
  g_thread_unref(g_thread_new("http-server", server_thread, nullptr));
  // Polls every millisecond until the server thread has published its port.
  while (!g_atomic_int_get(&server.port))
    g_usleep(1000);

  g_test_add_func("/enhancers/extraction/source-element", test_source_element);
  g_test_add_func("/enhancers/extraction/harvest-contents", test_harvest_contents);
  g_test_add_func("/enhancers/extraction/plays", test_extracted_uri_plays);
  // The Python test is registered only when Python enhancers are on.
  if (with_python())
    g_test_add_func("/enhancers/extraction/python", test_python_extractor);
  g_test_add_func("/enhancers/extraction/failures", test_failures);
  g_test_add_func("/enhancers/extraction/fallback-to-http", test_fallback_to_http);
  g_test_add_func("/enhancers/extraction/stop-during-extraction", test_stop_during_extraction);
  g_test_add_func("/enhancers/extraction/two-players-one-run", test_two_players_one_run);
  g_test_add_func("/enhancers/extraction/harvest-cache", test_harvest_cache);
  g_test_add_func("/enhancers/extraction/harvest-cleanup", test_harvest_cleanup);
  g_test_add_func("/enhancers/extraction/harvest-belongs-to-uri", test_harvest_belongs_to_uri);
  g_test_add_func("/enhancers/extraction/uri-list-harvest", test_uri_list_harvest);
  g_test_add_func("/enhancers/extraction/hls-manifest-harvest", test_hls_manifest_harvest);
  g_test_add_func("/enhancers/extraction/configuration", test_configuration);
  g_test_add_func("/enhancers/extraction/endless-playlist", test_endless_playlist);
  return g_test_run();
}
