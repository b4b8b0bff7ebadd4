/* Timelines: marker order, duplicates, removal by equality, and the markers a
 * played item's table of contents produces. */
#include "velmora-test-utils.h"

#include <functional>

namespace {

struct marker_spec {
  VelmoraMarkerType type;
  gdouble start;
  gdouble end;
};

// Records only the arguments of the last items-changed emission, plus counts of emissions and of
// n-markers notifications; position starts at G_MAXUINT so a test can tell that no emission has
// happened from one at position 0.
struct change_log {
  guint n_changes = 0;
  guint position = G_MAXUINT, removed = 0, added = 0;
  guint n_markers_notifies = 0;
};

void on_items_changed(GListModel *, guint position, guint removed, guint added,
                      gpointer user_data) noexcept {
  auto *log = static_cast<change_log *>(user_data);
  log->n_changes++;
  log->position = position;
  log->removed = removed;
  log->added = added;
}

void on_n_markers(GObject *, GParamSpec *, gpointer user_data) noexcept {
  static_cast<change_log *>(user_data)->n_markers_notifies++;
}

// The handlers are never disconnected, so the log must outlive every emission of the timeline;
// each test drops the item, and with it the timeline, before its log goes out of scope.
void watch(VelmoraTimeline *timeline, change_log *log) {
  g_signal_connect(timeline, "items-changed", G_CALLBACK(on_items_changed), log);
  g_signal_connect(timeline, "notify::n-markers", G_CALLBACK(on_n_markers), log);
}

/* Each row inserts its markers in order; `inserted` tells which insertions
 * must take effect, `order` the final order as indices into `markers`. */
struct insert_case {
  const gchar *path;
  marker_spec markers[4];
  guint n_markers;
  gboolean inserted[4];
  // Expected position of the items-changed emission for each accepted insertion; entries for
  // rejected insertions are never read.
  guint positions[4];
  guint order[4];
  guint n_final;
};

// Traced for the first row: 20–30 goes to position 0, 0–10 goes in front of it at 0, 10–20 goes
// between them at 1, and 30 goes after all three at 3, giving markers 1, 2, 0, 3. In the last row
// all starts are 5: the chapter ending at -1 sorts first, then TRACK before CUSTOM_1 with equal
// ends, and the second TRACK 5–8 is rejected as a duplicate.
const insert_case insert_cases[] = {
    {"/timeline/insert/sorted-by-start",
     {{VELMORA_MARKER_TYPE_CHAPTER, 20, 30},
      {VELMORA_MARKER_TYPE_CHAPTER, 0, 10},
      {VELMORA_MARKER_TYPE_CHAPTER, 10, 20},
      {VELMORA_MARKER_TYPE_CHAPTER, 30, -1}},
     4,
     {TRUE, TRUE, TRUE, TRUE},
     {0, 0, 1, 3},
     {1, 2, 0, 3},
     4},
    {"/timeline/insert/same-millisecond-is-duplicate",
     {{VELMORA_MARKER_TYPE_CHAPTER, 10.0004, 20}, {VELMORA_MARKER_TYPE_CHAPTER, 10.0008, 20}},
     2,
     {TRUE, FALSE},
     {0},
     {0},
     1},
    {"/timeline/insert/next-millisecond-is-distinct",
     {{VELMORA_MARKER_TYPE_CHAPTER, 10.0014, 20}, {VELMORA_MARKER_TYPE_CHAPTER, 10.0004, 20}},
     2,
     {TRUE, TRUE},
     {0, 0},
     {1, 0},
     2},
    {"/timeline/insert/end-then-type-order",
     {{VELMORA_MARKER_TYPE_CUSTOM_1, 5, 8},
      {VELMORA_MARKER_TYPE_TRACK, 5, 8},
      {VELMORA_MARKER_TYPE_CHAPTER, 5, -1},
      {VELMORA_MARKER_TYPE_TRACK, 5, 8}},
     4,
     {TRUE, TRUE, TRUE, FALSE},
     {0, 0, 0},
     {2, 1, 0},
     3},
};

// The test keeps one reference to each marker it creates; g_assert_finalize_object at the end
// drops it and checks that nothing else still holds the marker, accepted or not.
void test_insert(gconstpointer data) {
  auto *tc = static_cast<const insert_case *>(data);
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///videos/a.mkv");
  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);
  VelmoraMarker *markers[4] = {};
  change_log log;
  watch(timeline, &log);

  guint expected_changes = 0;
  for (guint i = 0; i < tc->n_markers; i++) {
    const marker_spec &m = tc->markers[i];
    markers[i] = velmora_marker_new(m.type, nullptr, m.start, m.end);
    velmora_timeline_insert_marker(timeline, markers[i]);

    if (tc->inserted[i]) {
      expected_changes++;
      g_assert_cmpuint(log.position, ==, tc->positions[i]);
      g_assert_cmpuint(log.removed, ==, 0);
      g_assert_cmpuint(log.added, ==, 1);
      // An accepted marker gets the timeline as its parent; a rejected one is left without any
      // parent.
      g_assert_true(gst_object_has_as_parent(GST_OBJECT(markers[i]), GST_OBJECT(timeline)));
    } else {
      g_assert_null(gst_object_get_parent(GST_OBJECT(markers[i])));
    }
    // Each accepted insertion emits exactly one items-changed and one n-markers notification, and
    // a rejected one emits neither.
    g_assert_cmpuint(log.n_changes, ==, expected_changes);
    g_assert_cmpuint(log.n_markers_notifies, ==, expected_changes);
  }

  g_assert_cmpuint(velmora_timeline_get_n_markers(timeline), ==, tc->n_final);
  g_assert_cmpuint(g_list_model_get_n_items(G_LIST_MODEL(timeline)), ==, tc->n_final);
  for (guint i = 0; i < tc->n_final; i++) {
    g_autoptr(VelmoraMarker) marker = velmora_timeline_get_marker(timeline, i);
    g_assert_true(marker == markers[tc->order[i]]);
  }
  // An index equal to the count is out of range and yields null rather than a marker.
  g_assert_null(velmora_timeline_get_marker(timeline, tc->n_final));

  // Clearing the item first makes the timeline release its markers, so the finalize checks that
  // follow can succeed.
  g_clear_object(&item);
  for (guint i = 0; i < tc->n_markers; i++)
    g_assert_finalize_object(markers[i]);
}

/* Removal finds a marker by its start, end and type, not by identity. */
void test_remove_by_equality() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///videos/a.mkv");
  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);
  change_log log;

  const marker_spec specs[] = {{VELMORA_MARKER_TYPE_CHAPTER, 0, 10},
                               {VELMORA_MARKER_TYPE_CHAPTER, 10, 20},
                               {VELMORA_MARKER_TYPE_CHAPTER, 20, 30}};
  VelmoraMarker *inserted[3];
  for (guint i = 0; i < 3; i++) {
    inserted[i] = velmora_marker_new(specs[i].type, "in", specs[i].start, specs[i].end);
    velmora_timeline_insert_marker(timeline, inserted[i]);
  }
  // Connected only after the three setup insertions, so the counts below cover the removals alone.
  watch(timeline, &log);

  // Same times as the second marker but a different type: it matches nothing, so nothing changes.
  g_autoptr(VelmoraMarker) other_type = velmora_marker_new(VELMORA_MARKER_TYPE_TRACK, nullptr, 10, 20);
  velmora_timeline_remove_marker(timeline, other_type);
  g_assert_cmpuint(log.n_changes, ==, 0);
  g_assert_cmpuint(velmora_timeline_get_n_markers(timeline), ==, 3);

  // Differs from the second marker in title and by fractions of a millisecond in its times, yet it
  // removes that marker at position 1; the title plays no part in the match.
  g_autoptr(VelmoraMarker) lookalike =
      velmora_marker_new(VELMORA_MARKER_TYPE_CHAPTER, "other", 10.0002, 20.0003);
  velmora_timeline_remove_marker(timeline, lookalike);
  g_assert_cmpuint(log.n_changes, ==, 1);
  g_assert_cmpuint(log.position, ==, 1);
  g_assert_cmpuint(log.removed, ==, 1);
  g_assert_cmpuint(log.added, ==, 0);
  g_assert_cmpuint(log.n_markers_notifies, ==, 1);
  g_assert_cmpuint(velmora_timeline_get_n_markers(timeline), ==, 2);
  g_assert_null(gst_object_get_parent(GST_OBJECT(inserted[1])));
  // The timeline has dropped its reference on removal, so releasing the test's own reference
  // finalizes the marker.
  g_assert_finalize_object(inserted[1]);

  g_clear_object(&item);
  g_assert_finalize_object(inserted[0]);
  g_assert_finalize_object(inserted[2]);
}

/* A marker belongs to one timeline at a time. */
void test_marker_of_other_timeline() {
  g_autoptr(VelmoraMediaItem) a = velmora_media_item_new("file:///videos/a.mkv");
  g_autoptr(VelmoraMediaItem) b = velmora_media_item_new("file:///videos/b.mkv");
  g_autoptr(VelmoraMarker) marker = velmora_marker_new(VELMORA_MARKER_TYPE_TITLE, "T", 1, 2);

  velmora_timeline_insert_marker(velmora_media_item_get_timeline(a), marker);
  // Ignored: the marker already has a parent, so b's count stays at 0 and a keeps the marker.
  velmora_timeline_insert_marker(velmora_media_item_get_timeline(b), marker);

  g_assert_cmpuint(velmora_timeline_get_n_markers(velmora_media_item_get_timeline(a)), ==, 1);
  g_assert_cmpuint(velmora_timeline_get_n_markers(velmora_media_item_get_timeline(b)), ==, 0);
  g_assert_true(gst_object_has_as_parent(GST_OBJECT(marker),
                                         GST_OBJECT(velmora_media_item_get_timeline(a))));
}

void test_marker_properties() {
  g_autoptr(VelmoraMarker) marker =
      velmora_marker_new(VELMORA_MARKER_TYPE_CUSTOM_2, "Intro", 1.25, -1);
  VelmoraMarkerType type;
  g_autofree gchar *title = nullptr;
  gdouble start, end;

  g_object_get(marker, "marker-type", &type, "title", &title, "start", &start, "end", &end,
               nullptr);
  g_assert_cmpint(type, ==, VELMORA_MARKER_TYPE_CUSTOM_2);
  g_assert_cmpint(velmora_marker_get_marker_type(marker), ==, 102);
  g_assert_cmpstr(title, ==, "Intro");
  g_assert_cmpstr(velmora_marker_get_title(marker), ==, "Intro");
  g_assert_cmpfloat(start, ==, 1.25);
  g_assert_cmpfloat(end, ==, -1);

  // The enum class must be referenced for g_enum_get_value to look up the nick, and it is released
  // afterwards.
  GEnumClass *enum_class = static_cast<GEnumClass *>(g_type_class_ref(VELMORA_TYPE_MARKER_TYPE));
  g_assert_cmpstr(g_enum_get_value(enum_class, VELMORA_MARKER_TYPE_CUSTOM_1)->value_nick, ==,
                  "custom-1");
  g_type_class_unref(enum_class);
}

/* Playback: the chapters of a file become internal markers next to the
 * application's own, and a new TOC replaces them instead of adding more. */
gchar *fixture_uri(const gchar *name) {
  g_autofree gchar *path = g_build_filename(g_getenv("VELMORA_FIXTURES_DIR"), name, nullptr);
  return gst_filename_to_uri(path, nullptr);
}

// The 10 ms timeout source wakes the blocking g_main_context_iteration, so done() and the deadline
// are rechecked even when nothing else is dispatched. With seconds = 30 the deadline lies
// 30,000,000 µs ahead, and done() is evaluated once more for the result.
gboolean wait_until(const std::function<bool()> &done, guint seconds = 30) {
  gint64 deadline = g_get_monotonic_time() + seconds * G_TIME_SPAN_SECOND;
  guint wakeup = g_timeout_add(10, [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; },
                               nullptr);
  while (!done() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wakeup);
  return done();
}

// With sync on, the fakesinks wait on the pipeline clock, so one-second chapters take real time to
// play.
VelmoraPlayer *make_player() {
  VelmoraPlayer *player = velmora_player_new();
  GstElement *audio_sink = gst_element_factory_make("fakesink", nullptr);
  GstElement *video_sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(audio_sink, "sync", TRUE, nullptr);
  g_object_set(video_sink, "sync", TRUE, nullptr);
  velmora_player_set_audio_sink(player, audio_sink);
  velmora_player_set_video_sink(player, video_sink);
  return player;
}

void test_toc_markers() {
  g_autoptr(VelmoraPlayer) player = make_player();
  VelmoraQueue *queue = velmora_player_get_queue(player);
  g_autofree gchar *uri = fixture_uri("av-chapters.mkv");
  // Not an autoptr: the test finalizes the item explicitly, after the player and its queue have
  // let go of it.
  VelmoraMediaItem *item = velmora_media_item_new(uri);
  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);
  change_log log;

  // Start 0.5 places this marker between Chapter 1 at 0 and Chapter 2 at 1, which is where the
  // expected table lists it.
  g_autoptr(VelmoraMarker) mine = velmora_marker_new(VELMORA_MARKER_TYPE_CUSTOM_1, "Mine", 0.5, -1);
  velmora_timeline_insert_marker(timeline, mine);
  // Watching only after the application marker is in place means the log counts just the changes
  // made by TOC handling.
  watch(timeline, &log);

  velmora_queue_add_item(queue, item);
  velmora_player_play(player);
  // Four markers means three chapters plus the application's own.
  g_assert_true(wait_until([&] { return velmora_timeline_get_n_markers(timeline) == 4; }));

  const struct {
    const gchar *title;
    gdouble start, end;
    VelmoraMarkerType type;
  } expected[] = {{"Chapter 1", 0, 1, VELMORA_MARKER_TYPE_CHAPTER},
                  {"Mine", 0.5, -1, VELMORA_MARKER_TYPE_CUSTOM_1},
                  {"Chapter 2", 1, 2, VELMORA_MARKER_TYPE_CHAPTER},
                  {"Chapter 3", 2, 3, VELMORA_MARKER_TYPE_CHAPTER}};
  for (guint i = 0; i < G_N_ELEMENTS(expected); i++) {
    g_autoptr(VelmoraMarker) marker = velmora_timeline_get_marker(timeline, i);
    g_assert_cmpstr(velmora_marker_get_title(marker), ==, expected[i].title);
    // Times coming from the TOC are compared with a tolerance of 0.01 s rather than exactly.
    g_assert_cmpfloat_with_epsilon(velmora_marker_get_start(marker), expected[i].start, 0.01);
    g_assert_cmpfloat_with_epsilon(velmora_marker_get_end(marker), expected[i].end, 0.01);
    g_assert_cmpint(velmora_marker_get_marker_type(marker), ==, expected[i].type);
  }
  g_assert_true(gst_object_has_as_parent(GST_OBJECT(mine), GST_OBJECT(timeline)));

  /* Loading the item again delivers a new TOC object: the chapters are
   * rebuilt, not duplicated, and the application marker stays. */
  guint changes = log.n_changes;
  // Both selections must succeed; moving off index 0 and back makes the next play load the item
  // again.
  g_assert_true(velmora_queue_select_index(queue, G_MAXUINT));
  g_assert_true(velmora_queue_select_index(queue, 0));
  velmora_player_play(player);
  // At least one change must happen after the reload, yet the count stays 4 and the application
  // marker stays at index 1.
  g_assert_true(wait_until([&] { return log.n_changes > changes; }));
  g_assert_cmpuint(velmora_timeline_get_n_markers(timeline), ==, 4);
  g_autoptr(VelmoraMarker) second = velmora_timeline_get_marker(timeline, 1);
  g_assert_true(second == mine);

  velmora_player_stop(player);
  g_assert_true(
      wait_until([&] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_STOPPED; }));
  /* Deliveries still on their way hold the player; let them arrive. */
  velmora_test::release_and_wait_finalized(g_steal_pointer(&player));
  // The queue held the item until the player was finalized, so only now can the test's reference
  // be the last one.
  g_assert_finalize_object(item);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  // Each row's data is a pointer into the static table, so it stays valid for the whole of
  // g_test_run.
  for (const auto &tc : insert_cases)
    g_test_add_data_func(tc.path, &tc, test_insert);
  g_test_add_func("/timeline/remove/by-equality", test_remove_by_equality);
  g_test_add_func("/timeline/insert/marker-of-other-timeline", test_marker_of_other_timeline);
  g_test_add_func("/timeline/marker/properties", test_marker_properties);
  g_test_add_func("/timeline/toc/markers", test_toc_markers);

  return g_test_run();
}
