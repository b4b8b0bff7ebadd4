/* Streams and stream lists: the initial selection from the stream flags,
 * stream properties from caps and tags, the lists of a played item and a
 * selection reaching the pipeline. */
#include <velmora/velmora.h>

#include "velmora-stream-list-private.h"
#include "velmora-stream-private.h"
#include "velmora-test-utils.h"

#include <string>
#include <vector>

using namespace velmora_test;

namespace {

/* ---- Lists and streams on their own ---- */

struct selection_case {
  // Case name; main appends it to "/stream-list/initial-selection/" to build the test path.
  const gchar *name;
  // One audio stream is made per entry, in this order, so each entry's position is its index in
  // the list.
  std::vector<GstStreamFlags> flags;
  // G_MAXUINT stands for no current stream, the same value the list reports after it is emptied.
  guint expected_index;
};

// Taken together, the cases show the rule. The first SELECT stream wins, even over an earlier
// unflagged one: UNSELECT, NONE, SELECT gives 2. Without SELECT, the first stream not marked
// UNSELECT is chosen: UNSELECT, NONE gives 1. If every stream is UNSELECT, the choice falls back
// to index 0, and an empty list gives G_MAXUINT.
const selection_case selection_cases[] = {
    {"no-flags", {GST_STREAM_FLAG_NONE, GST_STREAM_FLAG_NONE}, 0},
    {"second-select", {GST_STREAM_FLAG_NONE, GST_STREAM_FLAG_SELECT}, 1},
    {"first-select-wins", {GST_STREAM_FLAG_SELECT, GST_STREAM_FLAG_SELECT}, 0},
    {"unselect-first", {GST_STREAM_FLAG_UNSELECT, GST_STREAM_FLAG_NONE}, 1},
    {"unselect-then-select", {GST_STREAM_FLAG_UNSELECT, GST_STREAM_FLAG_NONE, GST_STREAM_FLAG_SELECT}, 2},
    {"all-unselect", {GST_STREAM_FLAG_UNSELECT, GST_STREAM_FLAG_UNSELECT}, 0},
    {"empty", {}, G_MAXUINT},
};

// Builds the list in flag order and returns a GList the caller owns, together with its streams: it
// is handed to replace_streams or freed with g_list_free_full. Each GstStream is unreffed right
// after wrapping, so the test keeps no reference of its own to it.
GList *make_audio_streams(const std::vector<GstStreamFlags> &flags) {
  GList *streams = nullptr;

  for (GstStreamFlags f : flags) {
    GstStream *gst_stream = gst_stream_new(nullptr, nullptr, GST_STREAM_TYPE_AUDIO, f);
    streams = g_list_append(streams, velmora_audio_stream_new(gst_stream));
    gst_object_unref(gst_stream);
  }
  return streams;
}

/* The initial selection follows the SELECT and UNSELECT flags; a changed
 * selection is notified once, a list emptied reports no selection. */
void test_initial_selection(gconstpointer data) {
  // The data points into the static selection_cases array, so it stays valid for the whole test
  // run.
  auto *c = static_cast<const selection_case *>(data);
  VelmoraStreamList *list = velmora_stream_list_new();
  signal_counter index_counter, n_counter, items_changed;

  // Takes ownership of the new list, so the unref at the end is what releases it.
  gst_object_ref_sink(list);
  index_counter.connect(list, "notify::current-index");
  n_counter.connect(list, "notify::n-streams");
  items_changed.connect(list, "items-changed");

  // The GList and its streams go to the list, and the test keeps no pointer to them. This is why
  // nothing here frees the result of make_audio_streams.
  velmora_stream_list_replace_streams(list, make_audio_streams(c->flags));

  guint n = c->flags.size();
  g_assert_cmpuint(velmora_stream_list_get_n_streams(list), ==, n);
  g_assert_cmpuint(g_list_model_get_n_items(G_LIST_MODEL(list)), ==, n);
  g_assert_cmpuint(velmora_stream_list_get_current_index(list), ==, c->expected_index);
  // A non-empty replace notifies each of current-index, n-streams and items-changed exactly once.
  // Replacing an empty list with an empty one emits none, which is why the "empty" case expects 0.
  g_assert_cmpint(index_counter.count, ==, n > 0 ? 1 : 0);
  g_assert_cmpint(n_counter.count, ==, n > 0 ? 1 : 0);
  g_assert_cmpint(items_changed.count, ==, n > 0 ? 1 : 0);

  // Returns a new reference, released by g_autoptr, or NULL when there is no selection.
  g_autoptr(VelmoraStream) current = velmora_stream_list_get_current_stream(list);
  if (n > 0) {
    g_autoptr(VelmoraStream) expected = velmora_stream_list_get_stream(list, c->expected_index);
    // Pointer identity: the current stream is the very object stored at the expected index.
    g_assert_true(current == expected);

    /* Streams belong to the list */
    g_autoptr(GstObject) parent = gst_object_get_parent(GST_OBJECT(current));
    // gst_object_get_parent returns a reference, released by g_autoptr. A parent equal to the list
    // shows that replace_streams parents each stream it takes.
    g_assert_true(parent == GST_OBJECT(list));
  } else {
    g_assert_null(current);
  }

  /* Emptied again */
  velmora_stream_list_replace_streams(list, nullptr);
  // Whatever the case started with, emptying gives zero streams and the no-selection index.
  g_assert_cmpuint(velmora_stream_list_get_n_streams(list), ==, 0);
  g_assert_cmpuint(velmora_stream_list_get_current_index(list), ==, G_MAXUINT);
  // On an empty list, every index is out of range.
  g_assert_false(velmora_stream_list_select_index(list, 0));

  // The counters live on this stack, so they are disconnected before the list is dropped.
  index_counter.disconnect();
  n_counter.disconnect();
  items_changed.disconnect();
  gst_object_unref(list);
}

/* Selection by stream or index, refused for what is not in the list. */
void test_select() {
  VelmoraStreamList *list = velmora_stream_list_new();
  signal_counter index_counter;

  gst_object_ref_sink(list);
  velmora_stream_list_replace_streams(
      list, make_audio_streams({GST_STREAM_FLAG_NONE, GST_STREAM_FLAG_NONE, GST_STREAM_FLAG_NONE}));
  // Connected after the streams are in place, so the initial selection of index 0 (all flags NONE)
  // is not counted.
  index_counter.connect(list, "notify::current-index");

  g_assert_true(velmora_stream_list_select_index(list, 2));
  g_assert_cmpuint(velmora_stream_list_get_current_index(list), ==, 2);
  g_assert_cmpint(index_counter.count, ==, 1);

  /* Selecting the current one again changes nothing */
  g_assert_true(velmora_stream_list_select_index(list, 2));
  // Reselecting still returns TRUE but emits no notification.
  g_assert_cmpint(index_counter.count, ==, 1);

  g_autoptr(VelmoraStream) first = velmora_stream_list_get_stream(list, 0);
  // Selection by stream finds the object in the list and moves the index to its position.
  g_assert_true(velmora_stream_list_select_stream(list, first));
  g_assert_cmpuint(velmora_stream_list_get_current_index(list), ==, 0);

  // The writable current-index property moves the selection just as select_index does.
  g_object_set(list, "current-index", 1u, nullptr);
  g_assert_cmpuint(velmora_stream_list_get_current_index(list), ==, 1);
  // Trace: 0→2 makes one notification, 2→2 none, 2→0 a second and 0→1 a third.
  g_assert_cmpint(index_counter.count, ==, 3);

  // Index 3 is past the three streams, and the stream built next belongs to no list. Both are
  // refused, and the index stays 1.
  g_assert_false(velmora_stream_list_select_index(list, 3));
  GList *others = make_audio_streams({GST_STREAM_FLAG_NONE});
  g_assert_false(velmora_stream_list_select_stream(list, VELMORA_STREAM(others->data)));
  // These streams were never handed to a list, so the test frees them itself.
  g_list_free_full(others, gst_object_unref);
  g_assert_cmpuint(velmora_stream_list_get_current_index(list), ==, 1);

  index_counter.disconnect();
  gst_object_unref(list);
}

/* Stream properties come from caps and tags; what is missing reads as
 * nothing. */
void test_video_stream_properties() {
  // Created without caps or tags; both are set afterwards, before the wrapper is made.
  GstStream *gst_stream = gst_stream_new(nullptr, nullptr, GST_STREAM_TYPE_VIDEO,
                                         GST_STREAM_FLAG_NONE);
  // No framerate field, which is why fps reads 0 further down.
  g_autoptr(GstCaps) caps = gst_caps_from_string("video/x-raw,format=I420,width=320,height=240");
  g_autoptr(GstTagList) tags = gst_tag_list_new(GST_TAG_VIDEO_CODEC, "VP8", GST_TAG_BITRATE, 500000u,
                                      GST_TAG_TITLE, "Main", nullptr);
  gst_stream_set_caps(gst_stream, caps);
  gst_stream_set_tags(gst_stream, tags);

  // The wrapper reads width, height, format, codec, bitrate and title from the caps and tags set
  // just above.
  VelmoraStream *stream = velmora_video_stream_new(gst_stream);
  auto *video = VELMORA_VIDEO_STREAM(stream);

  g_assert_cmpint(velmora_stream_get_stream_type(stream), ==, VELMORA_STREAM_TYPE_VIDEO);
  g_autofree gchar *title = velmora_stream_get_title(stream);
  g_assert_cmpstr(title, ==, "Main");
  g_assert_cmpint(velmora_video_stream_get_width(video), ==, 320);
  g_assert_cmpint(velmora_video_stream_get_height(video), ==, 240);
  g_assert_cmpfloat(velmora_video_stream_get_fps(video), ==, 0); /* no framerate in caps */
  g_autofree gchar *format = velmora_video_stream_get_pixel_format(video);
  g_assert_cmpstr(format, ==, "I420");
  g_autofree gchar *codec = velmora_video_stream_get_codec(video);
  g_assert_cmpstr(codec, ==, "VP8");
  g_assert_cmpuint(velmora_video_stream_get_bitrate(video), ==, 500000);

  /* Updated caps with a framerate, and a denominator of 0 counting as 1 */
  VelmoraStreamClass *klass = VELMORA_STREAM_GET_CLASS(stream);
  g_autoptr(GstCaps) caps_fps = gst_caps_from_string("video/x-raw,width=320,height=240,framerate=30000/1001");
  // Updates with new caps and NULL tags. The format is cleared because the new caps lack one,
  // while the codec from the earlier tags survives.
  klass->internal_stream_updated(stream, caps_fps, nullptr);
  // 30000/1001 = 29.970…, within the 0.01 tolerance of 29.97.
  g_assert_cmpfloat_with_epsilon(velmora_video_stream_get_fps(video), 29.97, 0.01);
  g_autofree gchar *no_format = velmora_video_stream_get_pixel_format(video);
  g_assert_null(no_format);
  /* Tags were not part of this update and are kept */
  g_autofree gchar *codec_kept = velmora_video_stream_get_codec(video);
  g_assert_cmpstr(codec_kept, ==, "VP8");

  gst_object_unref(stream);
  gst_object_unref(gst_stream);
}

// One language case: each input field that is nullptr leaves its tag out, and each expected field
// that is nullptr means the getter must return NULL.
struct lang_case {
  const gchar *name;
  const gchar *code;
  const gchar *tag_name;
  const gchar *expected_code;
  const gchar *expected_name;
};

// "code-wins-over-name": the known code fr yields GStreamer's "French" even though the tag names
// "Klingon". With no code, the tag's name is used as is, and the code stays NULL.
const lang_case lang_cases[] = {
    {"known-code", "de", nullptr, "de", "German"},
    {"code-wins-over-name", "fr", "Klingon", "fr", "French"},
    {"name-only", nullptr, "Klingon", nullptr, "Klingon"},
    {"nothing", nullptr, nullptr, nullptr, nullptr},
};

/* The language name is GStreamer's for a known code, else the tag's. */
void test_language(gconstpointer data) {
  auto *c = static_cast<const lang_case *>(data);
  // One tag list serves both stream types and is released once, after the loop.
  GstTagList *tags = gst_tag_list_new_empty();

  if (c->code)
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_LANGUAGE_CODE, c->code, nullptr);
  if (c->tag_name)
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_LANGUAGE_NAME, c->tag_name, nullptr);

  // The same expectations must hold for the audio wrapper and the subtitle wrapper; GStreamer's
  // TEXT type is reported as VELMORA_STREAM_TYPE_SUBTITLE.
  const GstStreamType types[] = {GST_STREAM_TYPE_AUDIO, GST_STREAM_TYPE_TEXT};
  for (GstStreamType type : types) {
    GstStream *gst_stream = gst_stream_new(nullptr, nullptr, type, GST_STREAM_FLAG_NONE);
    gst_stream_set_tags(gst_stream, tags);

    // g_autofree frees both strings at the end of each loop pass.
    g_autofree gchar *code = nullptr;
    g_autofree gchar *name = nullptr;
    VelmoraStream *stream;
    if (type == GST_STREAM_TYPE_AUDIO) {
      stream = velmora_audio_stream_new(gst_stream);
      code = velmora_audio_stream_get_lang_code(VELMORA_AUDIO_STREAM(stream));
      name = velmora_audio_stream_get_lang_name(VELMORA_AUDIO_STREAM(stream));
    } else {
      stream = velmora_subtitle_stream_new(gst_stream);
      g_assert_cmpint(velmora_stream_get_stream_type(stream), ==, VELMORA_STREAM_TYPE_SUBTITLE);
      code = velmora_subtitle_stream_get_lang_code(VELMORA_SUBTITLE_STREAM(stream));
      name = velmora_subtitle_stream_get_lang_name(VELMORA_SUBTITLE_STREAM(stream));
    }
    // g_assert_cmpstr accepts two NULLs as equal, which the "nothing" case relies on.
    g_assert_cmpstr(code, ==, c->expected_code);
    g_assert_cmpstr(name, ==, c->expected_name);

    gst_object_unref(stream);
    gst_object_unref(gst_stream);
  }
  gst_tag_list_unref(tags);
}

/* ---- The lists of a played item ---- */

struct fixture {
  // Each of these comes from a player getter; tear down releases only the player and never these
  // pointers.
  VelmoraPlayer *player;
  VelmoraQueue *queue;
  // One list each for the video, audio and subtitle streams of the item being played.
  VelmoraStreamList *video, *audio, *subtitles;
};

void fixture_set_up(fixture *f, gconstpointer) {
  f->player = new_player();
  f->queue = velmora_player_get_queue(f->player);
  f->video = velmora_player_get_video_streams(f->player);
  f->audio = velmora_player_get_audio_streams(f->player);
  f->subtitles = velmora_player_get_subtitle_streams(f->player);
}

void fixture_tear_down(fixture *f, gconstpointer) {
  release_and_wait_finalized(f->player);
}

void add_fixture(fixture *f, const gchar *name) {
  // The test drops its reference to the item once it is queued.
  VelmoraMediaItem *item = fixture_item(name);
  velmora_queue_add_item(f->queue, item);
  gst_object_unref(item);
}

// Returns wait_until's result so that callers can assert on it.
bool wait_n_streams(VelmoraStreamList *list, guint n) {
  return wait_until([list, n] { return velmora_stream_list_get_n_streams(list) == n; });
}

// The stream reference is released by g_autoptr; the returned code is the caller's to free.
gchar *audio_lang(fixture *f, guint index) {
  g_autoptr(VelmoraStream) stream = velmora_stream_list_get_stream(f->audio, index);
  return velmora_audio_stream_get_lang_code(VELMORA_AUDIO_STREAM(stream));
}

/* The lists are rebuilt when an item starts and their streams follow the
 * pipeline's caps and tags; notifications arrive on the main thread. */
void test_played_item_lists(fixture *f, gconstpointer) {
  signal_counter n_audio;

  n_audio.connect(f->audio, "notify::n-streams");
  add_fixture(f, "multi-stream.mkv");
  // Pausing is enough to make the player fill the lists for the item.
  velmora_player_pause(f->player);

  g_assert_true(wait_n_streams(f->video, 1));
  g_assert_true(wait_n_streams(f->audio, 2));
  g_assert_true(wait_n_streams(f->subtitles, 1));
  // signal_counter records the emitting thread, which must be the test's main thread.
  g_assert_true(n_audio.thread == g_thread_self());

  g_assert_cmpuint(velmora_stream_list_get_current_index(f->video), ==, 0);
  // Which of the two audio streams starts selected is not fixed here; it only has to be a valid
  // index.
  g_assert_cmpuint(velmora_stream_list_get_current_index(f->audio), <, 2);

  /* The decoders feeding the selected streams */
  g_assert_true(wait_until([f] {
    g_autoptr(GstElement) video_decoder = velmora_player_get_current_video_decoder(f->player);
    g_autoptr(GstElement) audio_decoder = velmora_player_get_current_audio_decoder(f->player);
    return video_decoder && audio_decoder;
  }));
  g_autoptr(GstElement) audio_decoder = velmora_player_get_current_audio_decoder(f->player);
  // The selected audio decoder must come from a factory that is both a decoder and an audio
  // element.
  g_assert_true(gst_element_factory_list_is_type(
      gst_element_get_factory(audio_decoder),
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO));

  g_autoptr(VelmoraStream) video = velmora_stream_list_get_stream(f->video, 0);
  // Size and framerate arrive with the pipeline's caps after the list is filled, so they are
  // polled until they match the file's 160x120 at 25 fps.
  g_assert_true(wait_until([&video] {
    auto *v = VELMORA_VIDEO_STREAM(video);
    return velmora_video_stream_get_width(v) == 160 && velmora_video_stream_get_height(v) == 120 &&
           G_APPROX_VALUE(velmora_video_stream_get_fps(v), 25.0, 0.01);
  }));

  // The audio streams keep the file's order: English first, German second.
  g_assert_true(wait_until([f] {
    g_autofree gchar *first = audio_lang(f, 0);
    g_autofree gchar *second = audio_lang(f, 1);
    return g_strcmp0(first, "en") == 0 && g_strcmp0(second, "de") == 0;
  }));
  g_autoptr(VelmoraStream) english = velmora_stream_list_get_stream(f->audio, 0);
  g_autofree gchar *english_name =
      velmora_audio_stream_get_lang_name(VELMORA_AUDIO_STREAM(english));
  // As in lang_cases, a known code gets GStreamer's language name.
  g_assert_cmpstr(english_name, ==, "English");

  g_autoptr(VelmoraStream) subtitle = velmora_stream_list_get_stream(f->subtitles, 0);
  // The subtitle's language tag may arrive later than the stream itself.
  g_assert_true(wait_until([&subtitle] {
    g_autofree gchar *code =
        velmora_subtitle_stream_get_lang_code(VELMORA_SUBTITLE_STREAM(subtitle));
    return g_strcmp0(code, "fr") == 0;
  }));

  /* An item without video and subtitles empties those lists */
  signal_counter n_subtitles;
  // Connected before the switch, so the subtitle list dropping from one stream to none is counted.
  n_subtitles.connect(f->subtitles, "notify::n-streams");
  add_fixture(f, "tone.ogg");
  // Index 1 is tone.ogg, the second item in the queue.
  velmora_queue_select_index(f->queue, 1);
  g_assert_true(wait_n_streams(f->subtitles, 0));
  g_assert_true(wait_n_streams(f->video, 0));
  g_assert_true(wait_n_streams(f->audio, 1));
  g_assert_cmpuint(velmora_stream_list_get_current_index(f->subtitles), ==, G_MAXUINT);
  g_assert_cmpuint(velmora_stream_list_get_current_index(f->audio), ==, 0);
  // Exactly one n-streams notification, so the list is emptied in a single change.
  g_assert_cmpint(n_subtitles.count, ==, 1);

  n_audio.disconnect();
  n_subtitles.disconnect();
}

// Written by the probe on the streaming thread and read by the test thread, always under the lock.
struct stream_start_record {
  std::vector<std::string> ids;
  GMutex lock;
};

// Runs for each downstream event on the sink pad and records only STREAM_START ids. A missing id
// is stored as an empty string, and returning OK lets every event pass.
GstPadProbeReturn record_stream_start(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto *record = static_cast<stream_start_record *>(data);
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);

  if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
    const gchar *id = nullptr;
    gst_event_parse_stream_start(event, &id);
    g_mutex_lock(&record->lock);
    record->ids.emplace_back(id ? id : "");
    g_mutex_unlock(&record->lock);
  }
  return GST_PAD_PROBE_OK;
}

/* Selecting another audio stream switches what reaches the audio sink. */
void test_selection_reaches_pipeline(fixture *f, gconstpointer) {
  stream_start_record record;
  // Initialized before the probe can run, and cleared only after the probe is removed.
  g_mutex_init(&record.lock);

  g_autoptr(GstElement) sink = nullptr;
  /* The predicate runs once more after it holds: take the sink only once */
  g_assert_true(wait_until([f, &sink] {
    if (!sink)
      sink = velmora_player_get_audio_sink(f->player);
    return sink != nullptr;
  }));
  g_autoptr(GstPad) pad = gst_element_get_static_pad(sink, "sink");
  // Installed before the item is queued, so the first stream-start is seen too.
  gulong probe_id = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                      record_stream_start, &record, nullptr);

  add_fixture(f, "multi-stream.mkv");
  velmora_player_play(f->player);
  g_assert_true(wait_n_streams(f->audio, 2));
  // Waiting for some playback progress makes sure the first stream-start has gone through before
  // the switch.
  g_assert_true(wait_until([f] {
    return velmora_player_get_state(f->player) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_player_get_position(f->player) > 0.3;
  }));

  guint before = velmora_stream_list_get_current_index(f->audio);
  // The stream not selected: 0 gives 1, and 1 gives 0.
  guint other = before == 0 ? 1 : 0;
  g_mutex_lock(&record.lock);
  // Snapshot of the last id and the count, taken under the lock, to compare against after the
  // switch.
  std::string first_id = record.ids.empty() ? "" : record.ids.back();
  gsize n_starts = record.ids.size();
  g_mutex_unlock(&record.lock);

  g_assert_true(velmora_stream_list_select_index(f->audio, other));

  // When VELMORA_USE_PLAYBIN3 is "0", the switch is seen on the pipeline's current-audio property,
  // polled until it names the chosen index.
  if (g_str_equal(g_getenv("VELMORA_USE_PLAYBIN3"), "0")) {
    g_autoptr(GstElement) pipeline = find_pipeline(sink);
    g_assert_true(wait_until([&pipeline, other] {
      gint current = -1;
      g_object_get(pipeline, "current-audio", &current, nullptr);
      return current == static_cast<gint>(other);
    }));
  } else {
    // Otherwise the switch shows as a new stream-start whose id differs from the last one seen
    // before it.
    g_assert_true(wait_until([&record, n_starts, &first_id] {
      g_mutex_lock(&record.lock);
      bool switched = record.ids.size() > n_starts && record.ids.back() != first_id;
      g_mutex_unlock(&record.lock);
      return switched;
    }));
  }

  /* Playback goes on with the new stream */
  g_assert_true(wait_until([f] {
    return velmora_player_get_state(f->player) == VELMORA_PLAYER_STATE_PLAYING;
  }));
  // The list's index still names the stream that was chosen.
  g_assert_cmpuint(velmora_stream_list_get_current_index(f->audio), ==, other);

  // Playback is stopped before the probe is removed, so no event comes in while the record is torn
  // down.
  velmora_player_stop(f->player);
  g_assert_true(wait_until([f] {
    return velmora_player_get_state(f->player) == VELMORA_PLAYER_STATE_STOPPED;
  }));
  /* The record lives on this stack; the sink outlives the test body */
  gst_pad_remove_probe(pad, probe_id);
  g_mutex_clear(&record.lock);
}

// Registers a fixture test with no test data, using the shared set-up and tear-down functions.
void add_test(const gchar *path, void (*func)(fixture *, gconstpointer)) {
  g_test_add(path, fixture, nullptr, fixture_set_up, func, fixture_tear_down);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  // One test per case. Each data pointer points into a static array, so it outlives g_test_run.
  for (const auto &c : selection_cases) {
    g_autofree gchar *path = g_strdup_printf("/stream-list/initial-selection/%s", c.name);
    g_test_add_data_func(path, &c, test_initial_selection);
  }
  g_test_add_func("/stream-list/select", test_select);
  g_test_add_func("/stream/video-properties", test_video_stream_properties);
  for (const auto &c : lang_cases) {
    g_autofree gchar *path = g_strdup_printf("/stream/language/%s", c.name);
    g_test_add_data_func(path, &c, test_language);
  }
  add_test("/streams/played-item-lists", test_played_item_lists);
  add_test("/streams/selection-reaches-pipeline", test_selection_reaches_pipeline);

  return g_test_run();
}
