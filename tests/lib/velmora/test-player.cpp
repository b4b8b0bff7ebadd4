/* The player's properties, their caches and notifications, the choice of
 * pipeline and messages posted through the player. Nothing is played here. */
#include <velmora/velmora.h>

#include "velmora-test-utils.h"

#include <string>
#include <vector>

using namespace velmora_test;

namespace {

struct prop_case {
  const gchar *name;
  GType type;
  const gchar *value; /* serialized */
};

// Each row holds a value that differs from the default test_defaults checks for that property,
// where it checks one, so the first set is a real change and must notify exactly once.
const prop_case prop_cases[] = {
    {"autoplay", G_TYPE_BOOLEAN, "true"},
    {"mute", G_TYPE_BOOLEAN, "true"},
    {"volume", G_TYPE_DOUBLE, "0.5"},
    {"speed", G_TYPE_DOUBLE, "1.5"},
    {"video-enabled", G_TYPE_BOOLEAN, "false"},
    {"audio-enabled", G_TYPE_BOOLEAN, "false"},
    {"subtitles-enabled", G_TYPE_BOOLEAN, "false"},
    {"download-enabled", G_TYPE_BOOLEAN, "true"},
    {"download-dir", G_TYPE_STRING, "/tmp/velmora-test-downloads"},
    {"adaptive-start-bitrate", G_TYPE_UINT, "800000"},
    {"adaptive-min-bitrate", G_TYPE_UINT, "100000"},
    {"adaptive-max-bitrate", G_TYPE_UINT, "5000000"},
    {"audio-offset", G_TYPE_DOUBLE, "0.5"},
    {"subtitle-offset", G_TYPE_DOUBLE, "-1.25"},
    {"subtitle-font-desc", G_TYPE_STRING, "Sans Bold 24"},
};

/* Waits until every request posted so far went through the player's thread:
 * changes one more property there and waits for its notification, which the
 * app bus delivers after anything posted before it. */
void flush_player(VelmoraPlayer *player, const gchar *tested_name) {
  // The sentinel must differ from the property under test, or its own change would add to that
  // test's notify count; with an empty name, as test_commands_without_item passes, audio-offset is
  // used.
  const gchar *sentinel = g_str_equal(tested_name, "audio-offset") ? "subtitle-offset"
                                                                   : "audio-offset";
  gdouble offset = 0;
  signal_counter counter;
  g_autofree gchar *detailed = g_strdup_printf("notify::%s", sentinel);

  // Setting the current value plus one is always a real change, so a notification must follow: an
  // offset of 0.5 becomes 1.5.
  g_object_get(player, sentinel, &offset, nullptr);
  counter.connect(player, detailed);
  g_object_set(player, sentinel, offset + 1.0, nullptr);
  // Once the sentinel's notification arrives, a notification from any earlier request would
  // already have been counted, so the caller may check its counts afterwards.
  g_assert_true(counter.wait_for(1));
  counter.disconnect();
}

/* Setting a property is applied (by the player's thread for most of them),
 * read back from the cache and notified once on the main thread; setting the
 * same value again notifies nothing. */
void test_property(gconstpointer data) {
  // data points into prop_cases, one static row per test path registered in main.
  auto *c = static_cast<const prop_case *>(data);
  VelmoraPlayer *player = velmora_player_new();
  GValue value = G_VALUE_INIT;
  signal_counter counter;
  g_autofree gchar *detailed = g_strdup_printf("notify::%s", c->name);

  // A table string that does not parse as the row's type fails the test here, before anything is
  // set.
  g_value_init(&value, c->type);
  g_assert_true(gst_value_deserialize(&value, c->value));

  // Connecting before the set means the notification cannot be missed even if the player's thread
  // applies it at once.
  counter.connect(player, detailed);
  g_object_set_property(G_OBJECT(player), c->name, &value);

  // The read-back must match before the count is checked, so a notification that comes without the
  // value reaching the cache still fails.
  g_assert_true(wait_for_property(player, c->name, &value));
  g_assert_true(counter.wait_for(1));
  // The counter records the thread of the emission; it must be the test's own thread, not the
  // player's.
  g_assert_true(counter.thread == g_thread_self());

  // Setting the same value a second time must not notify; flushing makes sure a late notification
  // would have been counted before the count is checked.
  g_object_set_property(G_OBJECT(player), c->name, &value);
  flush_player(player, c->name);
  g_assert_cmpint(counter.count, ==, 1);

  counter.disconnect();
  g_value_unset(&value);
  release_and_wait_finalized(player);
}

// Checks the freshly created player's getters, its child objects and their link back to the
// player, without playing anything.
void test_defaults() {
  VelmoraPlayer *player = velmora_player_new();

  g_assert_false(velmora_player_get_autoplay(player));
  g_assert_false(velmora_player_get_mute(player));
  g_assert_cmpfloat(velmora_player_get_volume(player), ==, 1.0);
  g_assert_cmpfloat(velmora_player_get_speed(player), ==, 1.0);
  g_assert_cmpfloat(velmora_player_get_position(player), ==, 0);
  g_assert_cmpint(velmora_player_get_state(player), ==, VELMORA_PLAYER_STATE_STOPPED);
  g_assert_true(velmora_player_get_video_enabled(player));
  g_assert_true(velmora_player_get_audio_enabled(player));
  g_assert_true(velmora_player_get_subtitles_enabled(player));
  g_assert_false(velmora_player_get_download_enabled(player));
  g_assert_null(velmora_player_get_download_dir(player));
  g_assert_cmpuint(velmora_player_get_adaptive_start_bitrate(player), ==, 1600000);
  g_assert_cmpuint(velmora_player_get_adaptive_min_bitrate(player), ==, 0);
  g_assert_cmpuint(velmora_player_get_adaptive_max_bitrate(player), ==, 0);
  g_assert_cmpuint(velmora_player_get_adaptive_bandwidth(player), ==, 0);
  g_assert_null(velmora_player_get_current_video_decoder(player));
  g_assert_null(velmora_player_get_current_audio_decoder(player));

  /* Children are owned by the player and know it as their ancestor */
  VelmoraQueue *queue = velmora_player_get_queue(player);
  g_assert_true(VELMORA_IS_QUEUE(queue));
  VelmoraStreamList *lists[] = {velmora_player_get_video_streams(player),
                                velmora_player_get_audio_streams(player),
                                velmora_player_get_subtitle_streams(player)};
  for (VelmoraStreamList *list : lists) {
    g_assert_true(VELMORA_IS_STREAM_LIST(list));
    g_assert_cmpuint(velmora_stream_list_get_n_streams(list), ==, 0);
    // With no streams, the current index is G_MAXUINT.
    g_assert_cmpuint(velmora_stream_list_get_current_index(list), ==, G_MAXUINT);

    g_autoptr(VelmoraPlayer) ancestor = velmora_player_get_from_ancestor(GST_OBJECT(list));
    g_assert_true(ancestor == player);
  }
  g_autoptr(VelmoraPlayer) from_queue = velmora_player_get_from_ancestor(GST_OBJECT(queue));
  g_assert_true(from_queue == player);
  // The player has no player above it, so looking one up from the player itself yields NULL.
  g_assert_null(velmora_player_get_from_ancestor(GST_OBJECT(player)));

  VelmoraEnhancerProxyList *proxies = velmora_player_get_enhancer_proxies(player);
  g_assert_true(VELMORA_IS_ENHANCER_PROXY_LIST(proxies));
  // A new player starts with as many enhancer proxies as the global list holds.
  g_assert_cmpuint(velmora_enhancer_proxy_list_get_n_proxies(proxies), ==,
                   velmora_enhancer_proxy_list_get_n_proxies(
                       velmora_get_global_enhancer_proxies()));

  // from_queue is dropped by hand because its automatic release would come only after
  // release_and_wait_finalized, which waits for the last reference to go.
  g_clear_object(&from_queue);
  release_and_wait_finalized(player);
}

/* Elements set on the player are playbin's own, read back from it. */
void test_sink_property() {
  VelmoraPlayer *player = velmora_player_new();
  GstElement *sink = gst_element_factory_make("fakesink", "my-sink");
  signal_counter counter;

  counter.connect(player, "notify::video-sink");
  // The extra reference keeps sink alive for the comparison after the player takes it over; it is
  // dropped once the test is done.
  gst_object_ref(sink);
  velmora_player_set_video_sink(player, sink);

  g_assert_true(counter.wait_for(1));
  g_autoptr(GstElement) read_back = velmora_player_get_video_sink(player);
  g_assert_true(read_back == sink);

  counter.disconnect();
  gst_object_unref(sink);
  release_and_wait_finalized(player);
}

/* The speed property refuses 0 and negative values; the method accepts a
 * negative speed (reverse playback). */
void test_speed_range() {
  VelmoraPlayer *player = velmora_player_new();
  signal_counter counter;

  counter.connect(player, "notify::speed");

  // The property's range rejects 0 and -1.0 with a GObject critical; expecting that message keeps
  // the critical from failing the test.
  g_test_expect_message("GLib-GObject", G_LOG_LEVEL_CRITICAL, "*speed*");
  g_object_set(player, "speed", 0.0, nullptr);
  g_test_assert_expected_messages();

  g_test_expect_message("GLib-GObject", G_LOG_LEVEL_CRITICAL, "*speed*");
  g_object_set(player, "speed", -1.0, nullptr);
  g_test_assert_expected_messages();

  // velmora_player_set_speed bypasses the property range, so -2.0 is stored and notified.
  velmora_player_set_speed(player, -2.0);
  g_assert_true(counter.wait_for(1));
  g_assert_cmpfloat(velmora_player_get_speed(player), ==, -2.0);

  counter.disconnect();
  release_and_wait_finalized(player);
}

/* Volume crosses the API on the cubic scale; a value set while stopped is
 * reported back at once. */
void test_volume_cubic() {
  VelmoraPlayer *player = velmora_player_new();
  signal_counter counter;

  counter.connect(player, "notify::volume");
  velmora_player_set_volume(player, 2.0);
  g_assert_true(counter.wait_for(1));
  // An epsilon is used for 2.0 because converting between volume scales need not round-trip
  // exactly; 0.0 is compared exactly.
  g_assert_cmpfloat_with_epsilon(velmora_player_get_volume(player), 2.0, 1e-6);

  velmora_player_set_volume(player, 0.0);
  // The counter is cumulative: the second notification brings it to 2.
  g_assert_true(counter.wait_for(2));
  g_assert_cmpfloat(velmora_player_get_volume(player), ==, 0.0);

  counter.disconnect();
  release_and_wait_finalized(player);
}

// Values for the three environment variables, where nullptr means unset, and whether playbin3 is
// expected.
struct playbin_case {
  const gchar *use_playbin3;
  const gchar *velmora_use_playbin3;
  const gchar *gst_velmora_use_playbin3;
  gboolean expect_playbin3;
};

// The rows fix the priority: {"0","1","1"} gives playbin, so USE_PLAYBIN3 wins; {nullptr,"10","0"}
// gives playbin3, so the second variable beats the third and any non-zero number counts; "yes"
// counts as false, and nothing set gives playbin3.
const playbin_case playbin_cases[] = {
    {nullptr, nullptr, nullptr, TRUE},
    {nullptr, "0", nullptr, FALSE},
    {nullptr, "1", nullptr, TRUE},
    {nullptr, nullptr, "0", FALSE},
    {"1", "0", "0", TRUE},
    {"0", "1", "1", FALSE},
    {nullptr, "10", "0", TRUE},
    {nullptr, "yes", nullptr, FALSE},
};

void set_or_unset(const gchar *name, const gchar *value) {
  if (value)
    g_setenv(name, value, TRUE);
  else
    g_unsetenv(name);
}

/* The first of the three variables that is set chooses the pipeline. */
void test_playbin_choice(gconstpointer data) {
  auto *c = static_cast<const playbin_case *>(data);
  // Only VELMORA_USE_PLAYBIN3 is restored from the outer environment; the other two are simply
  // unset at the end, so later tests run with them unset.
  g_autofree gchar *saved = g_strdup(g_getenv("VELMORA_USE_PLAYBIN3"));

  set_or_unset("USE_PLAYBIN3", c->use_playbin3);
  set_or_unset("VELMORA_USE_PLAYBIN3", c->velmora_use_playbin3);
  set_or_unset("GST_VELMORA_USE_PLAYBIN3", c->gst_velmora_use_playbin3);

  VelmoraPlayer *player = velmora_player_new();
  // The element types appear in the graph as <GstPlayBin3> or <GstPlayBin>; both are checked so
  // that exactly one is present.
  g_autofree gchar *graph = velmora_player_make_pipeline_graph(player, GST_DEBUG_GRAPH_SHOW_ALL);

  g_assert_nonnull(graph);
  g_assert_cmpint(strstr(graph, "<GstPlayBin3>") != nullptr, ==, c->expect_playbin3);
  g_assert_cmpint(strstr(graph, "<GstPlayBin>") != nullptr, ==, !c->expect_playbin3);

  g_unsetenv("USE_PLAYBIN3");
  g_unsetenv("GST_VELMORA_USE_PLAYBIN3");
  set_or_unset("VELMORA_USE_PLAYBIN3", saved);
  release_and_wait_finalized(player);
}

// Structure names in arrival order, and the thread of the most recent delivery.
struct message_record {
  std::vector<std::string> names;
  GThread *thread = nullptr;
};

void on_message(VelmoraPlayer *player, GstMessage *msg, message_record *record) {
  record->names.emplace_back(gst_structure_get_name(gst_message_get_structure(msg)));
  record->thread = g_thread_self();
}

// The structure name is what a detailed "message::name" handler is matched against.
GstMessage *new_app_message(VelmoraPlayer *player, const gchar *name) {
  return gst_message_new_application(GST_OBJECT(player), gst_structure_new_empty(name));
}

/* Messages for the application arrive as the detailed "message" signal on
 * the main thread; a handler connected with a detail gets only those. */
void test_post_message_to_application() {
  VelmoraPlayer *player = velmora_player_new();
  message_record all, only_foo;

  gulong foo_id = g_signal_connect(player, "message::foo", G_CALLBACK(on_message), &only_foo);

  /* Without any handler for "bar", nothing is delivered to anyone */
  velmora_player_post_message(player, new_app_message(player, "bar"),
                              VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION);
  // The first "bar" has no handler yet, so only the "foo" reaches only_foo.
  velmora_player_post_message(player, new_app_message(player, "foo"),
                              VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION);
  g_assert_true(wait_until([&] { return only_foo.names.size() == 1; }));

  gulong all_id = g_signal_connect(player, "message", G_CALLBACK(on_message), &all);
  velmora_player_post_message(player, new_app_message(player, "bar"),
                              VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION);
  velmora_player_post_message(player, new_app_message(player, "foo"),
                              VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION);
  g_assert_true(wait_until([&] { return all.names.size() == 2; }));

  // all saw only the second pair, because it was connected after the first; only_foo saw the "foo"
  // of both pairs.
  const std::vector<std::string> expected_all = {"bar", "foo"};
  const std::vector<std::string> expected_foo = {"foo", "foo"};
  g_assert_true(all.names == expected_all);
  g_assert_true(only_foo.names == expected_foo);
  g_assert_true(all.thread == g_thread_self());

  /* Messages for reactables are dropped when there are none */
  velmora_player_post_message(player, new_app_message(player, "foo"),
                              VELMORA_PLAYER_MESSAGE_DESTINATION_REACTABLES);
  // A message for reactables is dropped without reaching the application handlers, so only_foo's
  // count stays at two after the wait.
  run_for(100);
  g_assert_cmpuint(only_foo.names.size(), ==, 2);

  g_signal_handler_disconnect(player, foo_id);
  g_signal_handler_disconnect(player, all_id);
  release_and_wait_finalized(player);
}

/* Requests that need a loaded item do nothing on an empty player. */
void test_commands_without_item() {
  // Each request needs a loaded item; with an empty queue none may change the state or report a
  // seek.
  VelmoraPlayer *player = velmora_player_new();
  signal_counter state, seek_done;

  state.connect(player, "notify::state");
  seek_done.connect(player, "seek-done");

  velmora_player_play(player);
  velmora_player_pause(player);
  velmora_player_seek(player, 1.0);
  velmora_player_advance_frame(player);
  // The flush ensures all four requests have gone through the player's thread before the zero
  // counts are checked.
  flush_player(player, "");

  g_assert_cmpint(state.count, ==, 0);
  g_assert_cmpint(seek_done.count, ==, 0);
  g_assert_cmpint(velmora_player_get_state(player), ==, VELMORA_PLAYER_STATE_STOPPED);

  state.disconnect();
  seek_done.disconnect();
  release_and_wait_finalized(player);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  // velmora_init comes after g_test_init and before any player is created by the tests.
  velmora_init(&argc, &argv);

  g_test_add_func("/player/defaults", test_defaults);
  for (const auto &c : prop_cases) {
    g_autofree gchar *path = g_strdup_printf("/player/property/%s", c.name);
    // The data pointer refers to the static table, so it stays valid for the whole test run.
    g_test_add_data_func(path, &c, test_property);
  }
  g_test_add_func("/player/property/video-sink", test_sink_property);
  g_test_add_func("/player/speed-range", test_speed_range);
  g_test_add_func("/player/volume-cubic", test_volume_cubic);
  for (guint i = 0; i < G_N_ELEMENTS(playbin_cases); ++i) {
    // Playbin cases are named by their index in playbin_cases.
    g_autofree gchar *path = g_strdup_printf("/player/playbin-choice/%u", i);
    g_test_add_data_func(path, &playbin_cases[i], test_playbin_choice);
  }
  g_test_add_func("/player/post-message/application", test_post_message_to_application);
  g_test_add_func("/player/commands-without-item", test_commands_without_item);

  return g_test_run();
}
