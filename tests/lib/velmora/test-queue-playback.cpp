/* The queue driving real playback: what follows the end of an item in each
 * progression mode, the shuffle cycle, gapless hand-over, instant switching,
 * parsed playlists and redirects, cached copies and subtitle reloads. Sinks
 * are fakesinks with sync on, so media plays in real time (about 3 s). */
#include "velmora-test-utils.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

gchar *fixture_path(const gchar *name) {
  return g_build_filename(g_getenv("VELMORA_FIXTURES_DIR"), name, nullptr);
}

gchar *fixture_uri(const gchar *name) {
  g_autofree gchar *path = fixture_path(name);
  return gst_filename_to_uri(path, nullptr);
}

/* Runs the default main context until @done holds; FALSE on timeout, so a
 * hang fails instead of blocking. */
gboolean wait_until(const std::function<bool()> &done, guint seconds = 30) {
  gint64 deadline = g_get_monotonic_time() + seconds * G_TIME_SPAN_SECOND;
  guint wakeup = g_timeout_add(
      10, [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wakeup);
  return done();
}

struct fixture {
  VelmoraPlayer *player = nullptr;
  VelmoraQueue *queue = nullptr;
  std::vector<VelmoraMediaItem *> items;
  /* Every visible player state, in order. */
  std::vector<VelmoraPlayerState> states;
  /* Every current index the queue announced, in order. */
  std::vector<guint> indices;
};

void on_state(GObject *player, GParamSpec *, gpointer user_data) noexcept {
  auto *f = static_cast<fixture *>(user_data);
  f->states.push_back(velmora_player_get_state(VELMORA_PLAYER(player)));
}

void on_current_index(GObject *, GParamSpec *, gpointer user_data) noexcept {
  auto *f = static_cast<fixture *>(user_data);
  guint index = velmora_queue_get_current_index(f->queue);
  if (f->indices.empty() || f->indices.back() != index)
    f->indices.push_back(index);
}

void setup(fixture *f) {
  f->player = velmora_player_new();
  f->queue = velmora_player_get_queue(f->player);

  GstElement *audio_sink = gst_element_factory_make("fakesink", nullptr);
  GstElement *video_sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(audio_sink, "sync", TRUE, nullptr);
  g_object_set(video_sink, "sync", TRUE, nullptr);
  velmora_player_set_audio_sink(f->player, audio_sink);
  velmora_player_set_video_sink(f->player, video_sink);
  velmora_player_set_autoplay(f->player, TRUE);

  g_signal_connect(f->player, "notify::state", G_CALLBACK(on_state), f);
  g_signal_connect(f->queue, "notify::current-index", G_CALLBACK(on_current_index), f);
}

VelmoraMediaItem *add(fixture *f, const gchar *fixture_name) {
  g_autofree gchar *uri = fixture_uri(fixture_name);
  VelmoraMediaItem *item = velmora_media_item_new(uri);
  f->items.push_back(item);
  velmora_queue_add_item(f->queue, item);
  return item;
}

void teardown(fixture *f) {
  velmora_player_stop(f->player);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(f->player) == VELMORA_PLAYER_STATE_STOPPED; }));
  /* Deliveries still on their way hold the player; let them arrive. */
  velmora_test::release_and_wait_finalized(g_steal_pointer(&f->player));
  for (VelmoraMediaItem *item : f->items)
    g_assert_finalize_object(item);
}

/* Which file played shows in the codec the stream reported for the item. */
gboolean played_codec(VelmoraMediaItem *item, const gchar *codec) {
  g_autoptr(GstTagList) tags = velmora_media_item_get_tags(item);
  const gchar *value = nullptr;
  return gst_tag_list_peek_string_index(tags, GST_TAG_AUDIO_CODEC, 0, &value) &&
         strstr(value, codec) != nullptr;
}

VelmoraPlayerState state(fixture *f) {
  return velmora_player_get_state(f->player);
}

gboolean saw_state_since(fixture *f, gsize from, VelmoraPlayerState s) {
  for (gsize i = from; i < f->states.size(); i++) {
    if (f->states[i] == s)
      return TRUE;
  }
  return FALSE;
}

/* Waits until the current item plays, then skips to just before its end. */
void play_to_end(fixture *f) {
  g_assert_true(wait_until([&] { return state(f) == VELMORA_PLAYER_STATE_PLAYING; }));
  velmora_player_seek(f->player, 2.5);
}

/* ---- end of stream per progression mode ---- */

struct eos_case {
  const gchar *path;
  VelmoraQueueProgressionMode mode;
  guint start;
  guint next; /* G_MAXUINT: playback rests paused at the end */
};

const eos_case eos_cases[] = {
    {"/queue/eos/none-stops", VELMORA_QUEUE_PROGRESSION_NONE, 0, G_MAXUINT},
    {"/queue/eos/consecutive-advances", VELMORA_QUEUE_PROGRESSION_CONSECUTIVE, 0, 1},
    {"/queue/eos/consecutive-last-stops", VELMORA_QUEUE_PROGRESSION_CONSECUTIVE, 1, G_MAXUINT},
    {"/queue/eos/carousel-wraps", VELMORA_QUEUE_PROGRESSION_CAROUSEL, 1, 0},
};

void test_eos(gconstpointer data) {
  auto *tc = static_cast<const eos_case *>(data);
  fixture f;
  setup(&f);
  add(&f, "tone.flac");
  add(&f, "tone.ogg");
  velmora_queue_set_progression_mode(f.queue, tc->mode);
  velmora_queue_select_index(f.queue, tc->start);

  play_to_end(&f);
  gsize mark = f.states.size();

  if (tc->next == G_MAXUINT) {
    g_assert_true(wait_until([&] { return state(&f) == VELMORA_PLAYER_STATE_PAUSED; }));
    g_assert_cmpuint(velmora_queue_get_current_index(f.queue), ==, tc->start);
    g_assert_cmpfloat(velmora_player_get_position(f.player), >, 2.0);
  } else {
    g_assert_true(wait_until([&] {
      return velmora_queue_get_current_index(f.queue) == tc->next &&
             saw_state_since(&f, mark, VELMORA_PLAYER_STATE_STOPPED) &&
             state(&f) == VELMORA_PLAYER_STATE_PLAYING;
    }));
  }

  teardown(&f);
}

/* After the end of a consecutive queue, an appended item plays at once;
 * with NONE it only waits in the queue. */
struct append_case {
  const gchar *path;
  VelmoraQueueProgressionMode mode;
  gboolean plays;
};

const append_case append_cases[] = {
    {"/queue/eos/append-after-end/consecutive", VELMORA_QUEUE_PROGRESSION_CONSECUTIVE, TRUE},
    {"/queue/eos/append-after-end/none", VELMORA_QUEUE_PROGRESSION_NONE, FALSE},
};

void test_append_after_end(gconstpointer data) {
  auto *tc = static_cast<const append_case *>(data);
  fixture f;
  setup(&f);
  add(&f, "tone.flac");
  velmora_queue_set_progression_mode(f.queue, tc->mode);

  play_to_end(&f);
  g_assert_true(wait_until([&] { return state(&f) == VELMORA_PLAYER_STATE_PAUSED; }));

  VelmoraMediaItem *appended = add(&f, "tone.ogg");
  if (tc->plays) {
    g_assert_true(wait_until([&] {
      return velmora_queue_item_is_current(f.queue, appended) &&
             state(&f) == VELMORA_PLAYER_STATE_PLAYING;
    }));
    g_assert_cmpuint(velmora_queue_get_current_index(f.queue), ==, 1);
  } else {
    g_assert_cmpuint(velmora_queue_get_current_index(f.queue), ==, 0);
    g_assert_cmpint(state(&f), ==, VELMORA_PLAYER_STATE_PAUSED);
  }

  teardown(&f);
}

/* The same item starts over by a seek, without reloading it. */
void test_eos_repeat_item() {
  fixture f;
  setup(&f);
  add(&f, "tone.flac");
  add(&f, "tone.ogg");
  velmora_queue_set_progression_mode(f.queue, VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);

  play_to_end(&f);
  g_assert_true(wait_until([&] { return velmora_player_get_position(f.player) > 2.5; }));
  gsize mark = f.states.size();
  g_assert_true(wait_until([&] { return velmora_player_get_position(f.player) < 1.0; }));

  g_assert_cmpuint(velmora_queue_get_current_index(f.queue), ==, 0);
  g_assert_false(saw_state_since(&f, mark, VELMORA_PLAYER_STATE_STOPPED));
  g_assert_cmpuint(f.indices.size(), ==, 1);

  teardown(&f);
}

/* Every item plays once before any repeats, starting from the current one. */
void test_shuffle_cycle() {
  fixture f;
  setup(&f);
  add(&f, "tone.flac");
  add(&f, "tone.ogg");
  add(&f, "tone.flac");
  velmora_queue_set_progression_mode(f.queue, VELMORA_QUEUE_PROGRESSION_SHUFFLE);

  std::vector<VelmoraMediaItem *> played;
  for (guint round = 0; round < 3; round++) {
    g_autoptr(VelmoraMediaItem) current = velmora_queue_get_current_item(f.queue);
    played.push_back(current);
    play_to_end(&f);
    if (round < 2) {
      g_assert_true(wait_until([&] { return !velmora_queue_item_is_current(f.queue, current); }));
    }
  }

  for (guint i = 0; i < played.size(); i++) {
    for (guint j = i + 1; j < played.size(); j++)
      g_assert_true(played[i] != played[j]);
  }

  /* The cycle is complete: the next end starts a new one instead of
   * stopping. */
  gsize mark = f.states.size();
  g_assert_true(wait_until([&] {
    return saw_state_since(&f, mark, VELMORA_PLAYER_STATE_PLAYING) ||
           velmora_player_get_position(f.player) < 1.0;
  }));
  g_assert_false(saw_state_since(&f, mark, VELMORA_PLAYER_STATE_PAUSED));

  teardown(&f);
}

/* Switching to shuffle forgets what played, except the current item. */
void test_shuffle_reset() {
  fixture f;
  setup(&f);
  add(&f, "tone.flac");
  add(&f, "tone.ogg");
  velmora_queue_set_progression_mode(f.queue, VELMORA_QUEUE_PROGRESSION_CONSECUTIVE);

  /* Both items played once... */
  play_to_end(&f);
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(f.queue) == 1; }));
  /* ...yet after the switch, the other item is the only unplayed one. */
  g_assert_true(velmora_queue_select_index(f.queue, 0));
  velmora_queue_set_progression_mode(f.queue, VELMORA_QUEUE_PROGRESSION_SHUFFLE);

  play_to_end(&f);
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(f.queue) == 1; }));

  teardown(&f);
}

/* ---- gapless and instant ---- */

void test_gapless() {
  fixture f;
  setup(&f);
  add(&f, "tone.flac");
  add(&f, "tone.ogg");
  velmora_queue_set_progression_mode(f.queue, VELMORA_QUEUE_PROGRESSION_CONSECUTIVE);
  velmora_queue_set_gapless(f.queue, TRUE);

  g_assert_true(wait_until([&] { return state(&f) == VELMORA_PLAYER_STATE_PLAYING; }));
  gsize mark = f.states.size();

  /* The second item takes over without the pipeline stopping... */
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(f.queue) == 1; }));
  g_assert_cmpint(state(&f), ==, VELMORA_PLAYER_STATE_PLAYING);

  /* ...and the end of the last one still ends playback. */
  g_assert_true(wait_until([&] { return state(&f) == VELMORA_PLAYER_STATE_PAUSED; }));
  g_assert_cmpuint(velmora_queue_get_current_index(f.queue), ==, 1);
  for (gsize i = mark; i < f.states.size(); i++)
    g_assert_cmpint(f.states[i], !=, VELMORA_PLAYER_STATE_STOPPED);

  teardown(&f);
}

void test_instant() {
  /* playbin3's instant switch may let data race the new segment */
  velmora_test::tolerate_gstreamer_warnings();
  fixture f;
  setup(&f);
  add(&f, "tone.flac");
  VelmoraMediaItem *second = add(&f, "tone.ogg");
  velmora_queue_set_instant(f.queue, TRUE);

  g_assert_true(wait_until([&] { return state(&f) == VELMORA_PLAYER_STATE_PLAYING; }));
  gsize mark = f.states.size();
  g_assert_true(velmora_queue_select_item(f.queue, second));

  /* The stream of the new item delivers its own tags. */
  g_assert_true(wait_until(
      [&] { return played_codec(second, "Vorbis") && state(&f) == VELMORA_PLAYER_STATE_PLAYING; }));
  g_assert_false(saw_state_since(&f, mark, VELMORA_PLAYER_STATE_STOPPED));

  teardown(&f);
}

/* ---- parsed playlists and redirects ---- */

void post_playlist(VelmoraPlayer *player, GstObject *source, VelmoraMediaItem *item,
                   std::vector<const gchar *> uris) {
  g_autoptr(GListStore) playlist = g_list_store_new(VELMORA_TYPE_MEDIA_ITEM);
  for (const gchar *uri : uris) {
    g_autoptr(VelmoraMediaItem) entry = velmora_media_item_new(uri);
    g_list_store_append(playlist, entry);
  }
  GstStructure *structure =
      gst_structure_new("VelmoraPlaylistParsed", "item", VELMORA_TYPE_MEDIA_ITEM, item, "playlist",
                        G_TYPE_LIST_STORE, playlist, nullptr);
  velmora_player_post_message(player, gst_message_new_element(source, structure),
                              VELMORA_PLAYER_MESSAGE_DESTINATION_PLAYER);
}

void test_playlist() {
  fixture f;
  setup(&f);
  velmora_player_set_autoplay(f.player, FALSE);
  VelmoraMediaItem *list = add(&f, "tone.flac");
  add(&f, "tone.ogg");
  g_autoptr(GstObject) source = GST_OBJECT(gst_object_ref_sink(gst_bin_new("parser")));
  g_autoptr(GstObject) other_source = GST_OBJECT(gst_object_ref_sink(gst_pipeline_new("other")));

  /* Entry 0 replaces the playlist item; the others follow it. */
  post_playlist(f.player, source, list,
                {"file:///music/first.flac", "file:///music/e1.ogg", "file:///music/e2.ogg"});
  g_assert_true(wait_until([&] { return velmora_queue_get_n_items(f.queue) == 4; }));
  const gchar *order[] = {"file:///music/e1.ogg", "file:///music/e2.ogg"};
  for (guint i = 0; i < 2; i++) {
    g_autoptr(VelmoraMediaItem) entry = velmora_queue_get_item(f.queue, i + 1);
    g_assert_cmpstr(velmora_media_item_get_uri(entry), ==, order[i]);
  }
  VelmoraMediaItem *last = velmora_queue_get_item(f.queue, 3);
  g_assert_true(last == f.items[1]);
  g_object_unref(last);
  g_autofree gchar *redirect = velmora_media_item_get_redirect_uri(list);
  g_assert_cmpstr(redirect, ==, "file:///music/first.flac");
  g_autofree gchar *title = velmora_media_item_get_title(list);
  g_assert_cmpstr(title, ==, "first.flac");

  /* Another kind of element may not redirect the item again, and the same
   * redirect twice changes nothing; the last message is only a sync point. */
  post_playlist(f.player, other_source, list, {"file:///music/other.ogg", "file:///music/x.ogg"});
  post_playlist(f.player, source, list, {"file:///music/first.flac", "file:///music/y.ogg"});
  post_playlist(f.player, source, list, {"file:///music/second.flac"});
  g_assert_true(wait_until([&] {
    g_autofree gchar *uri = velmora_media_item_get_redirect_uri(list);
    return g_strcmp0(uri, "file:///music/second.flac") == 0;
  }));
  g_assert_cmpuint(velmora_queue_get_n_items(f.queue), ==, 4);

  teardown(&f);
}

/* ---- cached copies and subtitle reloads ---- */

struct cache_case {
  const gchar *path;
  gboolean cache_exists;
  guint n_video_streams;
};

/* The item's URI is an audio file, its cached copy a video: what plays shows
 * in the streams. */
const cache_case cache_cases[] = {
    {"/queue/cache/existing-copy-plays", TRUE, 1},
    {"/queue/cache/missing-copy-falls-back", FALSE, 0},
};

void test_cache(gconstpointer data) {
  auto *tc = static_cast<const cache_case *>(data);
  fixture f;
  setup(&f);

  g_autofree gchar *uri = fixture_uri("tone.ogg");
  g_autofree gchar *existing = fixture_path("av-chapters.mkv");
  g_autofree gchar *location =
      tc->cache_exists ? g_strdup(existing) : fixture_path("deleted-copy.mkv");
  VelmoraMediaItem *item = velmora_media_item_new_cached(uri, location);
  f.items.push_back(item);
  velmora_queue_add_item(f.queue, item);

  GListModel *audio = G_LIST_MODEL(velmora_player_get_audio_streams(f.player));
  GListModel *video = G_LIST_MODEL(velmora_player_get_video_streams(f.player));
  g_assert_true(wait_until([&] {
    return state(&f) == VELMORA_PLAYER_STATE_PLAYING && g_list_model_get_n_items(audio) == 1;
  }));
  g_assert_cmpuint(g_list_model_get_n_items(video), ==, tc->n_video_streams);
  g_autofree gchar *cache_location = velmora_media_item_get_cache_location(item);
  g_assert_cmpstr(cache_location, ==, location);

  teardown(&f);
}

/* A new subtitle URI reloads the playing item; the same one again does not. */
void test_suburi_reload() {
  fixture f;
  setup(&f);
  VelmoraMediaItem *item = add(&f, "av-chapters.mkv");
  g_autofree gchar *suburi = fixture_uri("subtitles.srt");

  g_assert_true(wait_until([&] { return state(&f) == VELMORA_PLAYER_STATE_PLAYING; }));
  gsize mark = f.states.size();
  velmora_media_item_set_suburi(item, suburi);
  g_assert_true(wait_until([&] {
    return saw_state_since(&f, mark, VELMORA_PLAYER_STATE_STOPPED) &&
           state(&f) == VELMORA_PLAYER_STATE_PLAYING;
  }));

  mark = f.states.size();
  velmora_media_item_set_suburi(item, suburi);
  velmora_player_pause(f.player);
  g_assert_true(wait_until([&] { return state(&f) == VELMORA_PLAYER_STATE_PAUSED; }));
  g_assert_false(saw_state_since(&f, mark, VELMORA_PLAYER_STATE_STOPPED));
  g_assert_cmpuint(f.indices.size(), ==, 1);

  teardown(&f);
}

/* ---- external subtitles ---- */

void count_error(VelmoraPlayer *, GError *error, const gchar *, gpointer user_data) noexcept {
  g_test_message("error: %s", error->message);
  ++*static_cast<guint *>(user_data);
}

VelmoraMediaItem *add_subtitled(fixture *f, const gchar *fixture_name) {
  VelmoraMediaItem *item = add(f, fixture_name);
  g_autofree gchar *suburi = fixture_uri("subtitles.srt");
  velmora_media_item_set_suburi(item, suburi);
  return item;
}

gboolean plays_index(fixture *f, guint index) {
  velmora_queue_select_index(f->queue, index);
  return wait_until([&] {
    return state(f) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_queue_get_current_index(f->queue) == index;
  });
}

/* Items played one after another, subtitled or not, each until it plays. The
 * subtitle file, read again from the page cache, is typed before the main
 * file: if its stream were chosen first, the pipeline would be set up for
 * text alone and fail. A subtitled item that fails while loading (no decoder
 * for its video) must not keep the items after it from playing either. */
struct subtitled_case {
  const gchar *path;
  struct {
    const gchar *fixture;
    gboolean subtitled;
  } items[3];
  gboolean first_fails;
  std::vector<guint> played;
};

const subtitled_case subtitled_cases[] = {
    {"/queue/subtitled/in-a-row",
     {{"av-chapters.mkv", TRUE}, {"av-chapters.mkv", TRUE}, {"h264-aac.mp4", FALSE}},
     FALSE,
     {0, 1, 0, 1, 2}},
    {"/queue/subtitled/after-failure",
     {{"unknown-codec.mp4", TRUE}, {"h264-aac.mp4", FALSE}, {"av-chapters.mkv", TRUE}},
     TRUE,
     {1, 2, 1}},
};

void test_subtitled(gconstpointer data) {
  auto *tc = static_cast<const subtitled_case *>(data);
  fixture f;
  setup(&f);
  guint errors = 0;
  g_signal_connect(f.player, "error", G_CALLBACK(count_error), &errors);
  for (const auto &item : tc->items) {
    if (item.subtitled)
      add_subtitled(&f, item.fixture);
    else
      add(&f, item.fixture);
  }

  if (tc->first_fails) {
    velmora_queue_select_index(f.queue, 0);
    g_assert_true(wait_until([&] { return errors > 0; }));
    errors = 0;
  }
  for (guint index : tc->played)
    g_assert_true(plays_index(&f, index));
  g_assert_cmpuint(errors, ==, 0);

  teardown(&f);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  for (const auto &tc : eos_cases)
    g_test_add_data_func(tc.path, &tc, test_eos);
  for (const auto &tc : append_cases)
    g_test_add_data_func(tc.path, &tc, test_append_after_end);
  g_test_add_func("/queue/eos/repeat-item-seeks", test_eos_repeat_item);
  g_test_add_func("/queue/shuffle/cycle", test_shuffle_cycle);
  g_test_add_func("/queue/shuffle/reset-on-switch", test_shuffle_reset);
  g_test_add_func("/queue/gapless", test_gapless);
  g_test_add_func("/queue/instant", test_instant);
  g_test_add_func("/queue/playlist", test_playlist);
  for (const auto &tc : cache_cases)
    g_test_add_data_func(tc.path, &tc, test_cache);
  g_test_add_func("/queue/suburi-reload", test_suburi_reload);
  for (const auto &tc : subtitled_cases)
    velmora_test::add_tolerant_data_test(tc.path, &tc, test_subtitled);

  return g_test_run();
}
