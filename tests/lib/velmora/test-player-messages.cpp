/* Pipeline messages as the application sees them: buffering, errors on bad
 * input, missing plug-ins, tags, chapters, durations, element messages and
 * parsed playlists. Sinks are fakesinks with sync on; every wait has a
 * generous timeout so that a hang fails. */
#include <velmora/velmora.h>

#include "velmora-test-utils.h"

#include <string>
#include <vector>

using namespace velmora_test;

namespace {

struct fixture {
  VelmoraPlayer *player;
  VelmoraQueue *queue;
};

void fixture_set_up(fixture *f, gconstpointer) {
  f->player = new_player();
  f->queue = velmora_player_get_queue(f->player);
}

void fixture_tear_down(fixture *f, gconstpointer) {
  release_and_wait_finalized(f->player);
}

VelmoraMediaItem *add_fixture(fixture *f, const gchar *name) {
  VelmoraMediaItem *item = fixture_item(name);
  velmora_queue_add_item(f->queue, item);
  return item; /* the caller's reference */
}

bool wait_state(fixture *f, VelmoraPlayerState state) {
  return wait_until([f, state] { return velmora_player_get_state(f->player) == state; });
}

GstElement *pipeline_of(fixture *f) {
  g_autoptr(GstElement) sink = velmora_player_get_audio_sink(f->player);
  return find_pipeline(sink);
}

GstState pipeline_state(fixture *f) {
  g_autoptr(GstElement) pipeline = pipeline_of(f);
  GstState state = GST_STATE_VOID_PENDING;

  gst_element_get_state(pipeline, &state, nullptr, 0);
  return state;
}

void post_buffering(GstElement *element, gint percent) {
  gst_element_post_message(element, gst_message_new_buffering(GST_OBJECT(element), percent));
}

/* Buffering below 100 % shows BUFFERING and pauses the pipeline; at 100 %
 * the state last asked for is resumed. */
void test_buffering(fixture *f, gconstpointer) {
  GstElement *filter = gst_element_factory_make("identity", "buffering-source");

  gst_object_ref(filter);
  velmora_player_set_audio_filter(f->player, filter);
  g_autoptr(VelmoraMediaItem) item = add_fixture(f, "tone.flac");
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  /* While playing */
  post_buffering(filter, 40);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_BUFFERING));
  g_assert_true(wait_until([f] { return pipeline_state(f) == GST_STATE_PAUSED; }));
  post_buffering(filter, 100);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  /* Pause asked for while buffering is kept when buffering ends */
  post_buffering(filter, 10);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_BUFFERING));
  velmora_player_pause(f->player);
  post_buffering(filter, 100);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));
  run_for(200);
  g_assert_cmpint(pipeline_state(f), ==, GST_STATE_PAUSED);
  g_assert_cmpint(velmora_player_get_state(f->player), ==, VELMORA_PLAYER_STATE_PAUSED);

  /* ... and play resumes */
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  gst_object_unref(filter);
}

struct error_record {
  gint errors = 0;
  gint missing_plugins = 0;
  GError *error = nullptr;
  std::string missing_description;
  GThread *thread = nullptr;
};

void on_error(VelmoraPlayer *, GError *error, const gchar *debug, error_record *record) {
  record->errors++;
  record->thread = g_thread_self();
  g_clear_error(&record->error);
  record->error = g_error_copy(error);
}

void on_missing_plugin(VelmoraPlayer *, const gchar *description, const gchar *detail,
                       error_record *record) {
  record->missing_plugins++;
  record->missing_description = description ? description : "";
  g_assert_nonnull(detail);
}

struct bad_input_case {
  const gchar *fixture;
  gboolean exists;
  gboolean missing_plugin;
};

const bad_input_case bad_input_cases[] = {
    {"does-not-exist.mkv", FALSE, FALSE},
    {"random.bin", TRUE, FALSE},
    {"truncated.mp4", TRUE, FALSE},
    {"unknown-codec.mp4", TRUE, TRUE},
};

/* A failing item reports once, stops the player and keeps the queue on it;
 * selecting another item plays that one. */
void test_bad_input(fixture *f, gconstpointer data) {
  auto *c = static_cast<const bad_input_case *>(data);
  error_record record;

  gulong error_id = g_signal_connect(f->player, "error", G_CALLBACK(on_error), &record);
  gulong missing_id =
      g_signal_connect(f->player, "missing-plugin", G_CALLBACK(on_missing_plugin), &record);

  g_autoptr(VelmoraMediaItem) bad = add_fixture(f, c->fixture);
  /* With video and audio: after a video stream failed for want of a decoder,
   * GStreamer 1.26's playbin3 does not preroll audio-only media any more */
  g_autoptr(VelmoraMediaItem) good = add_fixture(f, "h264-aac.mp4");
  velmora_queue_set_progression_mode(f->queue, VELMORA_QUEUE_PROGRESSION_CONSECUTIVE);
  velmora_player_play(f->player);

  g_assert_true(wait_until([&record] { return record.errors > 0; }));
  g_assert_true(record.thread == g_thread_self());
  g_assert_nonnull(record.error);
  if (c->missing_plugin) {
    g_assert_cmpint(record.missing_plugins, ==, 1);
    g_assert_cmpstr(record.missing_description.c_str(), !=, "");
  }

  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_STOPPED));
  run_for(300);
  g_assert_cmpint(velmora_player_get_state(f->player), ==, VELMORA_PLAYER_STATE_STOPPED);
  g_assert_cmpuint(velmora_queue_get_current_index(f->queue), ==, 0);

  velmora_queue_select_index(f->queue, 1);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(wait_until([f] { return velmora_player_get_position(f->player) > 0.2; }));

  /* Nothing else was reported about the failed item */
  g_assert_cmpint(record.errors, ==, 1);
  if (c->missing_plugin)
    g_assert_cmpint(record.missing_plugins, ==, 1);

  g_signal_handler_disconnect(f->player, error_id);
  g_signal_handler_disconnect(f->player, missing_id);
  g_clear_error(&record.error);
}

/* An error or warning posted before the playing item was loaded, by an
 * element that has left the pipeline since (the chain of the item before,
 * torn down by the item change; the worker meets such a message only after
 * the change), is not the playing item's: not reported, playback goes on.
 * Posted after the load began (a source that could not open and was dropped,
 * the bad-input cases) or by an element still in the pipeline, it is. The
 * end of the item before, met after the change, does not end this one. */
void test_messages_of_earlier_item(fixture *f, gconstpointer) {
  error_record record;
  gint warnings = 0;
  gulong error_id = g_signal_connect(f->player, "error", G_CALLBACK(on_error), &record);
  gulong warning_id = g_signal_connect_swapped(f->player, "warning",
                                               G_CALLBACK(+[](gint *n) { (*n)++; }), &warnings);
  const guint32 before_load = gst_util_seqnum_next();
  g_autoptr(VelmoraMediaItem) item = add_fixture(f, "h264-aac.mp4");
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  g_autoptr(GstElement) pipeline = pipeline_of(f);
  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
  g_autoptr(GstElement) removed = gst_element_factory_make("identity", "removed-queue");
  g_autoptr(GstElement) sink = velmora_player_get_audio_sink(f->player);
  auto post = [&](GstElement *src, bool error) {
    g_autoptr(GError) e =
        g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, "not negotiated");
    GstMessage *msg = error ? gst_message_new_error(GST_OBJECT(src), e, nullptr)
                            : gst_message_new_warning(GST_OBJECT(src), e, nullptr);
    gst_message_set_seqnum(msg, before_load);
    gst_bus_post(bus, msg);
  };

  auto post_eos = [&](guint32 seqnum) {
    GstMessage *msg = gst_message_new_eos(GST_OBJECT(pipeline));
    gst_message_set_seqnum(msg, seqnum);
    gst_bus_post(bus, msg);
  };

  post(removed, false);
  post(removed, true);
  post_eos(before_load);
  run_for(500);
  g_assert_cmpint(record.errors, ==, 0);
  g_assert_cmpint(warnings, ==, 0);
  g_assert_cmpint(velmora_player_get_state(f->player), ==, VELMORA_PLAYER_STATE_PLAYING);

  /* The item's own end: the only item, so playback rests paused there */
  post_eos(gst_util_seqnum_next());
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));

  post(sink, false);
  g_assert_true(wait_until([&warnings] { return warnings == 1; }));
  post(sink, true);
  g_assert_true(wait_until([&record] { return record.errors == 1; }));
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_STOPPED));

  g_signal_handler_disconnect(f->player, error_id);
  g_signal_handler_disconnect(f->player, warning_id);
  g_clear_error(&record.error);
}

bool item_has_tag(VelmoraMediaItem *item, const gchar *tag) {
  g_autoptr(GstTagList) tags = velmora_media_item_get_tags(item);
  return tags && gst_tag_list_get_tag_size(tags, tag) > 0;
}

/* Stream tags describe the item only when it has a single stream. */
void test_tags_single_stream(fixture *f, gconstpointer) {
  g_autoptr(VelmoraMediaItem) item = add_fixture(f, "tone.flac");
  g_autofree gchar *parsed_title = velmora_media_item_get_title(item);
  g_assert_cmpstr(parsed_title, ==, "tone.flac");

  velmora_player_pause(f->player);
  g_assert_true(wait_until([&item] {
    g_autofree gchar *title = velmora_media_item_get_title(item);
    return g_strcmp0(title, "Test Tone") == 0;
  }));
  g_assert_true(wait_until([&item] { return item_has_tag(item, GST_TAG_ARTIST); }));
}

void test_tags_multi_stream(fixture *f, gconstpointer) {
  g_autoptr(VelmoraMediaItem) item = add_fixture(f, "multi-stream.mkv");

  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));
  g_assert_true(wait_until([f] {
    return velmora_stream_list_get_n_streams(velmora_player_get_audio_streams(f->player)) == 2;
  }));
  run_for(300);

  /* Per-stream languages and codecs are not the item's */
  g_assert_false(item_has_tag(item, GST_TAG_LANGUAGE_CODE));
  g_assert_false(item_has_tag(item, GST_TAG_AUDIO_CODEC));
  g_autofree gchar *title = velmora_media_item_get_title(item);
  g_assert_cmpstr(title, ==, "multi-stream");
}

/* The chapters of the file become timeline markers; a marker the
 * application added survives. */
void test_toc(fixture *f, gconstpointer) {
  g_autoptr(VelmoraMediaItem) item = add_fixture(f, "av-chapters.mkv");
  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);
  VelmoraMarker *custom = velmora_marker_new(VELMORA_MARKER_TYPE_CUSTOM_1, "Mine", 2.5, -1);

  velmora_timeline_insert_marker(timeline, custom);
  velmora_player_pause(f->player);

  g_assert_true(wait_until([timeline] { return velmora_timeline_get_n_markers(timeline) == 4; }));

  std::vector<std::string> chapter_titles;
  gboolean has_custom = FALSE;
  for (guint i = 0; i < velmora_timeline_get_n_markers(timeline); ++i) {
    g_autoptr(VelmoraMarker) marker = velmora_timeline_get_marker(timeline, i);
    if (velmora_marker_get_marker_type(marker) == VELMORA_MARKER_TYPE_CHAPTER)
      chapter_titles.emplace_back(velmora_marker_get_title(marker));
    else if (marker == custom)
      has_custom = TRUE;
  }
  const std::vector<std::string> expected = {"Chapter 1", "Chapter 2", "Chapter 3"};
  g_assert_true(chapter_titles == expected);
  g_assert_true(has_custom);

  gst_object_unref(custom);
}

/* The duration of the played item is filled in after preroll. */
void test_duration(fixture *f, gconstpointer) {
  g_autoptr(VelmoraMediaItem) item = add_fixture(f, "h264-aac.mp4");
  signal_counter counter;

  counter.connect(item, "notify::duration");
  g_assert_cmpfloat(velmora_media_item_get_duration(item), ==, 0);
  velmora_player_pause(f->player);

  g_assert_true(counter.wait_for(1));
  g_assert_true(counter.thread == g_thread_self());
  g_assert_cmpfloat_with_epsilon(velmora_media_item_get_duration(item), 3.0, 0.1);
  counter.disconnect();
}

struct download_record {
  gint count = 0;
  VelmoraMediaItem *item = nullptr;
  std::string location;
};

/* The download buffer's completion message names the file; the played item
 * takes it as its cached copy. */
void test_download_complete(fixture *f, gconstpointer) {
  download_record record;
  g_autoptr(VelmoraMediaItem) item = add_fixture(f, "tone.ogg");
  g_autofree gchar *location = fixture_path("tone.ogg");

  gulong id = g_signal_connect(
      f->player, "download-complete",
      G_CALLBACK(+[](VelmoraPlayer *, VelmoraMediaItem *item, const gchar *location,
                     download_record *record) {
        record->count++;
        record->item = item;
        record->location = location;
      }),
      &record);

  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));

  g_autoptr(GstElement) sink = velmora_player_get_audio_sink(f->player);
  gst_element_post_message(
      sink, gst_message_new_element(GST_OBJECT(sink),
                                    gst_structure_new("GstCacheDownloadComplete", "location",
                                                      G_TYPE_STRING, location, nullptr)));

  g_assert_true(wait_until([&record] { return record.count == 1; }));
  g_assert_true(record.item == item);
  g_assert_cmpstr(record.location.c_str(), ==, location);
  g_assert_true(wait_until([&item, &location] {
    g_autofree gchar *cached = velmora_media_item_get_cache_location(item);
    return g_strcmp0(cached, location) == 0;
  }));

  g_signal_handler_disconnect(f->player, id);
}

/* Element messages nobody else handles reach the application as the
 * detailed "message" signal. */
void test_element_message(fixture *f, gconstpointer) {
  std::vector<std::string> names;
  g_autoptr(VelmoraMediaItem) item = add_fixture(f, "tone.ogg");

  gulong id = g_signal_connect(
      f->player, "message::custom-note",
      G_CALLBACK(+[](VelmoraPlayer *, GstMessage *msg, std::vector<std::string> *names) {
        names->emplace_back(gst_structure_get_name(gst_message_get_structure(msg)));
      }),
      &names);

  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));

  g_autoptr(GstElement) sink = velmora_player_get_audio_sink(f->player);
  gst_element_post_message(sink, gst_message_new_element(GST_OBJECT(sink),
                                                         gst_structure_new_empty("other-note")));
  gst_element_post_message(sink, gst_message_new_element(GST_OBJECT(sink),
                                                         gst_structure_new_empty("custom-note")));

  g_assert_true(wait_until([&names] { return names.size() == 1; }));
  run_for(200);
  g_assert_cmpuint(names.size(), ==, 1);
  g_assert_cmpstr(names[0].c_str(), ==, "custom-note");

  g_signal_handler_disconnect(f->player, id);
}

/* A parsed playlist posted to the player redirects its item to the first
 * entry and inserts the other entries after it. */
void test_playlist_parsed(fixture *f, gconstpointer) {
  g_autoptr(VelmoraMediaItem) first = add_fixture(f, "tone.ogg");
  g_autoptr(VelmoraMediaItem) playlist_item = add_fixture(f, "random.bin");
  g_autoptr(VelmoraMediaItem) last = add_fixture(f, "tone.flac");

  GListStore *playlist = g_list_store_new(VELMORA_TYPE_MEDIA_ITEM);
  const gchar *entries[] = {"h264-aac.mp4", "av-chapters.mkv", "video-only.mp4"};
  std::vector<std::string> entry_uris;
  for (const gchar *entry : entries) {
    g_autoptr(VelmoraMediaItem) entry_item = fixture_item(entry);
    entry_uris.emplace_back(velmora_media_item_get_uri(entry_item));
    g_list_store_append(playlist, entry_item);
  }

  GstStructure *structure =
      gst_structure_new("VelmoraPlaylistParsed", "item", VELMORA_TYPE_MEDIA_ITEM, playlist_item,
                        "playlist", G_TYPE_LIST_STORE, playlist, nullptr);
  velmora_player_post_message(f->player,
                              gst_message_new_element(GST_OBJECT(f->player), structure),
                              VELMORA_PLAYER_MESSAGE_DESTINATION_PLAYER);

  g_assert_true(wait_until([f] { return velmora_queue_get_n_items(f->queue) == 5; }));
  g_autofree gchar *redirect = velmora_media_item_get_redirect_uri(playlist_item);
  g_assert_cmpstr(redirect, ==, entry_uris[0].c_str());

  const gchar *expected[] = {velmora_media_item_get_uri(first),
                             velmora_media_item_get_uri(playlist_item), entry_uris[1].c_str(),
                             entry_uris[2].c_str(), velmora_media_item_get_uri(last)};
  for (guint i = 0; i < G_N_ELEMENTS(expected); ++i) {
    g_autoptr(VelmoraMediaItem) item = velmora_queue_get_item(f->queue, i);
    g_assert_cmpstr(velmora_media_item_get_uri(item), ==, expected[i]);
  }

  g_object_unref(playlist);
}

void add_test(const gchar *path, void (*func)(fixture *, gconstpointer),
              gconstpointer data = nullptr) {
  g_test_add(path, fixture, data, fixture_set_up, func, fixture_tear_down);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  add_test("/messages/buffering", test_buffering);
  for (const auto &c : bad_input_cases) {
    g_autofree gchar *path = g_strdup_printf("/messages/bad-input/%s", c.fixture);
    add_test(path, test_bad_input, &c);
  }
  add_test("/messages/of-earlier-item", test_messages_of_earlier_item);
  add_test("/messages/tags/single-stream", test_tags_single_stream);
  add_test("/messages/tags/multi-stream", test_tags_multi_stream);
  add_test("/messages/toc", test_toc);
  add_test("/messages/duration", test_duration);
  add_test("/messages/download-complete", test_download_complete);
  add_test("/messages/element", test_element_message);
  add_test("/messages/playlist-parsed", test_playlist_parsed);

  return g_test_run();
}
