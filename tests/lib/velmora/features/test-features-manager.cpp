/* Features attached to real players: every trigger from real playback and
 * real queue, item and timeline changes reaches the features on one thread of
 * their own, in posting order; the prepare rules; no thread without features;
 * disposal unprepares on that thread and clears parents. */
#include <velmora/velmora.h>

#include <string>
#include <vector>

#include "../velmora-test-utils.h"
#include "velmora-utils-private.h"

using velmora_test::wait_until;

namespace {

/* ---- A feature that records every slot call ---- */

struct call {
  std::string what; /* slot name and its arguments */
  // Filled from g_thread_self() in record; test_trigger compares every entry with the thread of
  // the first one.
  GThread *thread;
};

/* How the test feature answers prepare. */
enum prepare_answer { PREPARE_TRUE, PREPARE_FALSE };

// The slots append to calls on the features thread while the test thread reads them through
// calls_of, so every access takes lock.
struct TestFeature {
  VelmoraFeature parent;
  GMutex lock;
  // GObject allocates instance memory without running C++ constructors, so the vector is created
  // with new in test_feature_init and deleted in test_feature_finalize.
  std::vector<call> *calls; /* (lock) */
  // Set by new_feature after construction and before the feature is added, so tf_prepare reads it;
  // only PREPARE_TRUE makes prepare succeed.
  prepare_answer answer;
  // Backs the "value" property; setting it is the change that reaches property_changed in
  // test_prepare_rules.
  gint value;
  gboolean append_on_mute; /* mute_changed appends to the queue and waits */
};
struct TestFeatureClass {
  VelmoraFeatureClass parent_class;
};

// GObject property ids must be nonzero, so PROP_0 takes 0 and PROP_VALUE gets 1.
enum { PROP_0, PROP_VALUE };

GType test_feature_get_type();
G_DEFINE_TYPE(TestFeature, test_feature, VELMORA_TYPE_FEATURE)
#define TEST_FEATURE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), test_feature_get_type(), TestFeature))

/* The same without a prepare slot: it counts as prepared. */
struct TestFeatureNoPrepare {
  // It inherits every slot of TestFeature, and its class_init clears only prepare.
  TestFeature parent;
};
struct TestFeatureNoPrepareClass {
  TestFeatureClass parent_class;
};
GType test_feature_no_prepare_get_type();
G_DEFINE_TYPE(TestFeatureNoPrepare, test_feature_no_prepare, test_feature_get_type())

std::string item_name(VelmoraMediaItem *item) {
  // A change to no item is recorded as "played:none".
  if (!item)
    return "none";
  // Only the file name is kept, e.g. a fixture URI ending in "/tone.flac" gives "tone.flac", which
  // is what trigger_cases compares with.
  g_autofree gchar *base = g_path_get_basename(velmora_media_item_get_uri(item));
  // The std::string copy is made before g_autofree frees base.
  return base;
}

void record(VelmoraFeature *feature, std::string what) {
  auto *self = TEST_FEATURE(feature);
  g_mutex_lock(&self->lock);
  self->calls->push_back({std::move(what), g_thread_self()});
  g_mutex_unlock(&self->lock);
}

gboolean tf_prepare(VelmoraFeature *f) {
  record(f, "prepare");
  // The call is recorded even when the answer is FALSE, so a refused feature ends with exactly one
  // entry, "prepare".
  return TEST_FEATURE(f)->answer == PREPARE_TRUE;
}
gboolean tf_unprepare(VelmoraFeature *f) {
  record(f, "unprepare");
  return TRUE;
}
void tf_property_changed(VelmoraFeature *f, GParamSpec *pspec) {
  record(f, std::string("property:") + pspec->name);
}
void tf_state_changed(VelmoraFeature *f, VelmoraPlayerState state) {
  record(f, "state:" + std::to_string(state));
}
void tf_position_changed(VelmoraFeature *f, gdouble) {
  record(f, "position");
}
void tf_speed_changed(VelmoraFeature *f, gdouble speed) {
  // Truncated to hundredths: 1.5 gives "speed:150".
  record(f, "speed:" + std::to_string(static_cast<gint>(speed * 100)));
}
void tf_volume_changed(VelmoraFeature *f, gdouble volume) {
  // Adding 0.5 before truncating rounds, so a stored volume slightly below 0.5 still gives
  // "volume:50", and 0.25 gives "volume:25".
  record(f, "volume:" + std::to_string(static_cast<gint>(volume * 100 + 0.5)));
}
void tf_mute_changed(VelmoraFeature *f, gboolean mute) {
  record(f, "mute:" + std::to_string(mute));
  if (!TEST_FEATURE(f)->append_on_mute)
    return;

  // gst_object_get_parent returns a new reference, dropped at the end; the parent is the player
  // the feature was added to.
  auto *player = VELMORA_PLAYER(gst_object_get_parent(GST_OBJECT(f)));
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///late.ogg");
  // "append-start" and "append-returned" bracket the blocking append, so
  // test_dispose_while_waiting can tell that the feature was waiting and that the wait ended.
  record(f, "append-start");
  velmora_utils_queue_append_on_main_sync(velmora_player_get_queue(player), item);
  record(f, "append-returned");
  gst_object_unref(player);
}
void tf_played_item_changed(VelmoraFeature *f, VelmoraMediaItem *item) {
  record(f, "played:" + item_name(item));
}
void tf_item_updated(VelmoraFeature *f, VelmoraMediaItem *item) {
  record(f, "updated:" + item_name(item));
}
// The index is the item's position, so the second of two queued items gives ":1".
void tf_queue_item_added(VelmoraFeature *f, VelmoraMediaItem *item, guint index) {
  record(f, "added:" + item_name(item) + ":" + std::to_string(index));
}
void tf_queue_item_removed(VelmoraFeature *f, VelmoraMediaItem *item, guint index) {
  record(f, "removed:" + item_name(item) + ":" + std::to_string(index));
}
void tf_queue_item_repositioned(VelmoraFeature *f, guint before, guint after) {
  record(f, "moved:" + std::to_string(before) + ":" + std::to_string(after));
}
void tf_queue_cleared(VelmoraFeature *f) {
  record(f, "cleared");
}
void tf_queue_progression_changed(VelmoraFeature *f, VelmoraQueueProgressionMode mode) {
  record(f, "progression:" + std::to_string(mode));
}

void test_feature_set_property(GObject *object, guint prop_id, const GValue *value,
                               GParamSpec *pspec) {
  auto *self = TEST_FEATURE(object);
  // Only PROP_VALUE is installed; any other id is reported and ignored.
  if (prop_id != PROP_VALUE) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  self->value = g_value_get_int(value);
}

void test_feature_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  if (prop_id != PROP_VALUE) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  g_value_set_int(value, TEST_FEATURE(object)->value);
}

void test_feature_finalize(GObject *object) {
  auto *self = TEST_FEATURE(object);
  // This frees the vector made in test_feature_init before chaining up, while the instance is
  // still whole.
  delete self->calls;
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(test_feature_parent_class)->finalize(object);
}

void test_feature_init(TestFeature *self) {
  g_mutex_init(&self->lock);
  self->calls = new std::vector<call>();
}

void test_feature_class_init(TestFeatureClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  auto *feature_class = VELMORA_FEATURE_CLASS(klass);

  object_class->set_property = test_feature_set_property;
  object_class->get_property = test_feature_get_property;
  object_class->finalize = test_feature_finalize;

  // Every slot is set so that each kind of trigger leaves a named entry; the first entry always
  // comes from prepare.
  feature_class->prepare = tf_prepare;
  feature_class->unprepare = tf_unprepare;
  feature_class->property_changed = tf_property_changed;
  feature_class->state_changed = tf_state_changed;
  feature_class->position_changed = tf_position_changed;
  feature_class->speed_changed = tf_speed_changed;
  feature_class->volume_changed = tf_volume_changed;
  feature_class->mute_changed = tf_mute_changed;
  feature_class->played_item_changed = tf_played_item_changed;
  feature_class->item_updated = tf_item_updated;
  feature_class->queue_item_added = tf_queue_item_added;
  feature_class->queue_item_removed = tf_queue_item_removed;
  feature_class->queue_item_repositioned = tf_queue_item_repositioned;
  feature_class->queue_cleared = tf_queue_cleared;
  feature_class->queue_progression_changed = tf_queue_progression_changed;

  // The range is 0 to 100 and the default is 0; the tests set 7.
  g_object_class_install_property(
      object_class, PROP_VALUE,
      g_param_spec_int("value", "Value", "A value", 0, 100, 0,
                       static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void test_feature_no_prepare_init(TestFeatureNoPrepare *) {}
void test_feature_no_prepare_class_init(TestFeatureNoPrepareClass *klass) {
  // Clearing the inherited prepare slot makes this type the case without one, which
  // test_prepare_rules expects to count as prepared with no "prepare" entry.
  VELMORA_FEATURE_CLASS(klass)->prepare = nullptr;
}

TestFeature *new_feature(prepare_answer answer = PREPARE_TRUE, GType type = G_TYPE_INVALID) {
  // G_TYPE_INVALID is 0, so the default argument selects the base test type.
  auto *self = TEST_FEATURE(g_object_new(type ? type : test_feature_get_type(), nullptr));
  // ref_sink turns the floating reference into one owned by the caller. The player keeps its own
  // reference, and the caller later drops this one with g_assert_finalize_object.
  gst_object_ref_sink(self);
  self->answer = answer;
  return self;
}

// Returning a copy lets callers look through the calls without holding lock while the features
// thread keeps appending.
std::vector<call> calls_of(TestFeature *self) {
  g_mutex_lock(&self->lock);
  std::vector<call> copy = *self->calls;
  g_mutex_unlock(&self->lock);
  return copy;
}

/* Index of the first call named exactly @what, or -1. */
gint find_call(TestFeature *self, const std::string &what) {
  // Names must match exactly, so "state:3" does not match "state:30".
  auto calls = calls_of(self);
  for (gsize i = 0; i < calls.size(); i++) {
    if (calls[i].what == what)
      return static_cast<gint>(i);
  }
  return -1;
}

gint count_calls(TestFeature *self, const std::string &what) {
  gint n = 0;
  for (auto &c : calls_of(self))
    n += c.what == what;
  return n;
}

// This polls find_call through wait_until and returns its result.
bool wait_for_call(TestFeature *self, const std::string &what) {
  return wait_until([&] { return find_call(self, what) >= 0; });
}

/* The thread that runs the player's worker. */
GThread *worker_thread_of(VelmoraPlayer *player) {
  GThread *thread = nullptr;
  // The worker's context comes from the player's VelmoraThreadedObject base.
  GMainContext *context = velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(player));
  // The callback runs on whichever thread iterates the worker's context and stores that thread.
  // The store is atomic because the caller polls it from another thread.
  g_main_context_invoke(
      context,
      [](gpointer data) noexcept -> gboolean {
        g_atomic_pointer_set(static_cast<GThread **>(data), g_thread_self());
        return G_SOURCE_REMOVE;
      },
      &thread);
  g_assert_true(wait_until([&] { return g_atomic_pointer_get(&thread) != nullptr; }));
  return thread;
}

/* Threads of this process whose name starts with @prefix. */
guint count_threads_named(const gchar *prefix) {
  guint n = 0;
  // This reads Linux's per-thread /proc entries, so the count is a snapshot that can change while
  // it is taken.
  g_autoptr(GDir) dir = g_dir_open("/proc/self/task", 0, nullptr);
  g_assert_nonnull(dir);
  while (const gchar *tid = g_dir_read_name(dir)) {
    g_autofree gchar *path = g_build_filename("/proc/self/task", tid, "comm", nullptr);
    g_autofree gchar *name = nullptr;
    // A thread may exit between listing and reading, so a failed read is skipped. comm ends with a
    // newline and holds at most 15 characters, which fits "velmorafeatures" exactly, so a prefix
    // match is used.
    if (g_file_get_contents(path, &name, nullptr, nullptr) && g_str_has_prefix(name, prefix))
      n++;
  }
  return n;
}

/* ---- Fixture: a player with one recording feature ---- */

struct fixture {
  VelmoraPlayer *player;
  VelmoraQueue *queue;
  TestFeature *feature;
};

void setup(fixture *f, gconstpointer) {
  velmora_test::tolerate_gstreamer_warnings();
  f->player = velmora_test::new_player();
  f->queue = velmora_player_get_queue(f->player);
  f->feature = new_feature();
  velmora_player_add_feature(f->player, VELMORA_FEATURE(f->feature));
  // Waiting for prepare means calls is never empty afterwards, and test_trigger takes its first
  // entry as the features thread.
  g_assert_true(wait_for_call(f->feature, "prepare"));
}

void teardown(fixture *f, gconstpointer) {
  // test_order releases the player itself and sets it to null.
  if (f->player)
    velmora_test::release_and_wait_finalized(f->player);
  // This drops the test's reference and asserts that it was the last one, so the player must no
  // longer hold the feature.
  g_assert_finalize_object(f->feature);
}

VelmoraMediaItem *queue_fixture(fixture *f, const gchar *name) {
  VelmoraMediaItem *item = velmora_test::fixture_item(name);
  velmora_queue_add_item(f->queue, item);
  // The item is returned after unref, so the pointer stays usable only while the queue keeps its
  // own reference to it.
  g_object_unref(item);
  return item;
}

void play_fixture(fixture *f, const gchar *name) {
  queue_fixture(f, name);
  velmora_player_play(f->player);
}

/* ---- One row per trigger ---- */

struct trigger_case {
  const gchar *path;
  void (*act)(fixture *f);
  const gchar *expected; /* the call the action must cause */
};

// act_state, act_position, act_played_item and act_duration do the same thing and differ only in
// the expected call of their row.
void act_state(fixture *f) {
  play_fixture(f, "tone.flac");
}
void act_position(fixture *f) {
  play_fixture(f, "tone.flac");
}
void act_speed(fixture *f) {
  play_fixture(f, "tone.flac");
  // The speed is changed only after "state:3" is recorded, once playback has started.
  g_assert_true(wait_for_call(f->feature, "state:3"));
  velmora_player_set_speed(f->player, 1.5);
}
void act_volume(fixture *f) {
  velmora_player_set_volume(f->player, 0.5);
}
void act_mute(fixture *f) {
  velmora_player_set_mute(f->player, TRUE);
}
void act_played_item(fixture *f) {
  play_fixture(f, "tone.flac");
}
void act_duration(fixture *f) {
  play_fixture(f, "tone.flac");
}
void act_timeline(fixture *f) {
  VelmoraMediaItem *item = velmora_test::fixture_item("tone.ogg");
  velmora_queue_add_item(f->queue, item);
  g_autoptr(VelmoraMarker) marker =
      velmora_marker_new(VELMORA_MARKER_TYPE_CHAPTER, "Chapter", 0.5, 1.0);
  // The marker is inserted after the item is queued, so it arrives as an update of a queued item.
  velmora_timeline_insert_marker(velmora_media_item_get_timeline(item), marker);
  g_object_unref(item);
}
void act_tags(fixture *f) {
  VelmoraMediaItem *item = velmora_test::fixture_item("tone.ogg");
  velmora_queue_add_item(f->queue, item);
  g_autoptr(GstTagList) tags = gst_tag_list_new(GST_TAG_TITLE, "Given", nullptr);
  // The tags get global scope before populate_tags, which must accept them.
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  g_assert_true(velmora_media_item_populate_tags(item, tags));
  g_object_unref(item);
}
void act_added(fixture *f) {
  queue_fixture(f, "tone.flac");
  queue_fixture(f, "tone.ogg");
}
void act_removed(fixture *f) {
  queue_fixture(f, "tone.flac");
  VelmoraMediaItem *item = queue_fixture(f, "tone.ogg");
  // The removed item was second, so the expected call is "removed:tone.ogg:1".
  velmora_queue_remove_item(f->queue, item);
}
void act_moved(fixture *f) {
  queue_fixture(f, "tone.flac");
  queue_fixture(f, "tone.ogg");
  VelmoraMediaItem *item = queue_fixture(f, "h264-aac.mp4");
  // The third item, at index 2, moves to the front, giving "moved:2:0".
  velmora_queue_reposition_item(f->queue, item, 0);
}
void act_cleared(fixture *f) {
  queue_fixture(f, "tone.flac");
  queue_fixture(f, "tone.ogg");
  velmora_queue_clear(f->queue);
}
void act_progression(fixture *f) {
  velmora_queue_set_progression_mode(f->queue, VELMORA_QUEUE_PROGRESSION_SHUFFLE);
}

// Each row becomes its own test case, with a pointer to the row as test data; expected must match
// one recorded call exactly.
const trigger_case trigger_cases[] = {
    {"/features/trigger/state", act_state, "state:3"},
    {"/features/trigger/position", act_position, "position"},
    {"/features/trigger/speed", act_speed, "speed:150"},
    {"/features/trigger/volume", act_volume, "volume:50"},
    {"/features/trigger/mute", act_mute, "mute:1"},
    {"/features/trigger/played-item", act_played_item, "played:tone.flac"},
    {"/features/trigger/item-updated/duration", act_duration, "updated:tone.flac"},
    {"/features/trigger/item-updated/timeline", act_timeline, "updated:tone.ogg"},
    {"/features/trigger/item-updated/tags", act_tags, "updated:tone.ogg"},
    {"/features/trigger/queue-item-added", act_added, "added:tone.ogg:1"},
    {"/features/trigger/queue-item-removed", act_removed, "removed:tone.ogg:1"},
    {"/features/trigger/queue-item-repositioned", act_moved, "moved:2:0"},
    {"/features/trigger/queue-cleared", act_cleared, "cleared"},
    {"/features/trigger/queue-progression-changed", act_progression, "progression:4"},
};

void test_trigger(fixture *f, gconstpointer data) {
  auto *tc = static_cast<const trigger_case *>(data);

  tc->act(f);
  g_assert_true(wait_for_call(f->feature, tc->expected));

  /* Every slot ran on the features thread: neither main nor the worker */
  GThread *worker = worker_thread_of(f->player);
  auto calls = calls_of(f->feature);
  // The first entry is the "prepare" that setup waited for.
  GThread *features_thread = calls.front().thread;
  g_assert_true(features_thread != g_thread_self());
  g_assert_true(features_thread != worker);
  for (auto &c : calls) {
    // g_error aborts the test and names the call that ran elsewhere.
    if (c.thread != features_thread)
      g_error("\"%s\" ran on another thread", c.what.c_str());
  }
}

/* Both features see the same events in the order they were posted: the queue
 * addition before the played-item change, the state after both. */
void test_order(fixture *f, gconstpointer) {
  // The test owns this second feature and finalizes it itself; teardown knows only f->feature.
  TestFeature *second = new_feature();
  velmora_player_add_feature(f->player, VELMORA_FEATURE(second));

  play_fixture(f, "tone.flac");
  // Each feature's slots may lag behind the other's, so the test waits for both before reading.
  g_assert_true(wait_for_call(second, "state:3"));
  g_assert_true(wait_for_call(f->feature, "state:3"));

  for (TestFeature *feature : {f->feature, second}) {
    gint added = find_call(feature, "added:tone.flac:0");
    gint played = find_call(feature, "played:tone.flac");
    gint playing = find_call(feature, "state:3");
    g_assert_cmpint(added, >=, 0);
    g_assert_cmpint(added, <, played);
    g_assert_cmpint(played, <, playing);
  }

  /* The same sequence for both, from the first event on */
  velmora_player_stop(f->player);
  g_assert_true(wait_for_call(second, "state:0"));
  g_assert_true(wait_for_call(f->feature, "state:0"));
  auto a = calls_of(f->feature), b = calls_of(second);
  std::vector<std::string> seq_a, seq_b;
  // The sequences are compared from each feature's first addition on, because what came before,
  // such as each prepare, was recorded at different times.
  for (gsize i = find_call(f->feature, "added:tone.flac:0"); i < a.size(); i++)
    seq_a.push_back(a[i].what);
  for (gsize i = find_call(second, "added:tone.flac:0"); i < b.size(); i++)
    seq_b.push_back(b[i].what);
  g_assert_true(seq_a == seq_b);

  // The player goes first so that second can be finalized here; the null player makes teardown
  // skip the release.
  velmora_test::release_and_wait_finalized(f->player);
  f->player = nullptr;
  g_assert_finalize_object(second);
}

/* ---- Prepare rules ---- */

void test_prepare_rules(void) {
  g_autoptr(VelmoraPlayer) player = velmora_test::new_player();
  TestFeature *twice = new_feature();
  TestFeature *refuses = new_feature(PREPARE_FALSE);
  TestFeature *no_slot = new_feature(PREPARE_TRUE, test_feature_no_prepare_get_type());

  velmora_player_add_feature(player, VELMORA_FEATURE(twice));
  // Adding the same feature again must change nothing: the counts below require one prepare and
  // one delivery of each event.
  velmora_player_add_feature(player, VELMORA_FEATURE(twice));
  velmora_player_add_feature(player, VELMORA_FEATURE(refuses));
  velmora_player_add_feature(player, VELMORA_FEATURE(no_slot));

  /* A property change of one feature reaches that feature only */
  g_assert_true(wait_for_call(refuses, "prepare"));
  g_object_set(twice, "value", 7, nullptr);
  g_object_set(refuses, "value", 7, nullptr);
  velmora_player_set_mute(player, TRUE);

  g_assert_true(wait_for_call(twice, "mute:1"));
  g_assert_true(wait_for_call(no_slot, "mute:1"));
  g_assert_cmpint(count_calls(twice, "prepare"), ==, 1);
  g_assert_cmpint(count_calls(twice, "mute:1"), ==, 1);
  g_assert_cmpint(count_calls(twice, "property:value"), ==, 1);
  // no_slot's own value was never set, so it gets no property call, while twice gets exactly one
  // for its own change.
  g_assert_cmpint(find_call(no_slot, "property:value"), ==, -1);

  /* Prepared without a slot: parented and receiving events */
  g_assert_true(gst_object_has_as_parent(GST_OBJECT(no_slot), GST_OBJECT(player)));

  /* Refused preparation: nothing at all afterwards, not even its own
   * property change */
  auto refused = calls_of(refuses);
  g_assert_cmpuint(refused.size(), ==, 1);
  g_assert_cmpstr(refused[0].what.c_str(), ==, "prepare");

  /* Disposal unprepares the prepared ones on the features thread (never the
   * refused one) and clears every parent */
  GThread *features_thread = calls_of(twice).front().thread;
  // g_steal_pointer empties player, so g_autoptr does not unref it a second time.
  velmora_test::release_and_wait_finalized(g_steal_pointer(&player));

  auto after = calls_of(twice);
  g_assert_cmpstr(after.back().what.c_str(), ==, "unprepare");
  g_assert_true(after.back().thread == features_thread);
  g_assert_cmpint(find_call(refuses, "unprepare"), ==, -1);
  for (TestFeature *feature : {twice, refuses, no_slot})
    g_assert_null(gst_object_get_parent(GST_OBJECT(feature)));

  g_assert_finalize_object(twice);
  g_assert_finalize_object(refuses);
  g_assert_finalize_object(no_slot);
}

/* The features thread exists only once a feature was added, and goes with
 * the player. */
void test_thread_lifetime(void) {
  // The count is taken relative to a baseline, since other threads with that prefix may already
  // exist in the process.
  guint before = count_threads_named("velmorafeatures");
  VelmoraPlayer *player = velmora_test::new_player();
  // This gives the player time to start any threads it would start on its own; none may carry the
  // features name.
  velmora_test::run_for(100);
  g_assert_cmpuint(count_threads_named("velmorafeatures"), ==, before);

  TestFeature *feature = new_feature();
  velmora_player_add_feature(player, VELMORA_FEATURE(feature));
  g_assert_true(wait_for_call(feature, "prepare"));
  g_assert_cmpuint(count_threads_named("velmorafeatures"), ==, before + 1);

  velmora_test::release_and_wait_finalized(player);
  g_assert_cmpuint(count_threads_named("velmorafeatures"), ==, before);
  g_assert_finalize_object(feature);
}

/* A feature belongs to one player: another player refuses it. */
void test_other_player(void) {
  VelmoraPlayer *first = velmora_test::new_player();
  VelmoraPlayer *second = velmora_test::new_player();
  TestFeature *feature = new_feature();

  velmora_player_add_feature(first, VELMORA_FEATURE(feature));
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "*belongs to another player*");
  // The second add must warn and leave the feature with the first player.
  velmora_player_add_feature(second, VELMORA_FEATURE(feature));
  g_test_assert_expected_messages();

  /* The first still drives it; the second never does */
  velmora_player_set_volume(second, 0.25);
  velmora_player_set_volume(first, 0.5);
  g_assert_true(wait_for_call(feature, "volume:50"));
  g_assert_cmpint(find_call(feature, "volume:25"), ==, -1);
  g_assert_true(gst_object_has_as_parent(GST_OBJECT(feature), GST_OBJECT(first)));

  velmora_test::release_and_wait_finalized(second);
  velmora_test::release_and_wait_finalized(first);
  g_assert_finalize_object(feature);
}

/* A feature waiting for the application's thread while the player is
 * disposed there stops waiting; its change is dropped, nothing deadlocks.
 * The disposal runs from a callback of the application's context, as in an
 * application, so the feature cannot take that context over. */
void test_dispose_while_waiting(fixture *f, gconstpointer) {
  // Muting now makes the feature block in the queue append from its mute slot.
  f->feature->append_on_mute = TRUE;

  gboolean done = FALSE;
  // The callback runs on the main context and sleeps there instead of iterating, so the append the
  // feature waits for cannot run. Disposal then happens inside the callback, while the feature is
  // still waiting; the 30 s deadline bounds the wait for "append-start".
  g_idle_add_once(
      [](gpointer data) noexcept {
        auto *fx = static_cast<fixture *>(data);
        velmora_player_set_mute(fx->player, TRUE);
        gint64 deadline = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
        while (find_call(fx->feature, "append-start") < 0 && g_get_monotonic_time() < deadline)
          g_usleep(10000);
        g_assert_cmpint(find_call(fx->feature, "append-start"), >=, 0);
        g_object_run_dispose(G_OBJECT(fx->player));
      },
      f);
  // Idle sources of equal priority run in the order they were added, so done is set only after the
  // disposing callback has returned.
  g_idle_add_once([](gpointer data) noexcept { *static_cast<gboolean *>(data) = TRUE; }, &done);
  g_assert_true(wait_until([&] { return done; }));

  g_assert_cmpint(find_call(f->feature, "append-returned"), >=, 0);
  // The wait ends before unprepare, which runs on the features thread after the slot returns.
  g_assert_cmpint(find_call(f->feature, "unprepare"), >, find_call(f->feature, "append-returned"));

  /* Iterating now must not run the dropped change */
  velmora_test::run_for(200);
  // The append that was dropped must not run even once the main context is iterated again, so the
  // queue stays empty.
  g_assert_cmpuint(velmora_queue_get_n_items(f->queue), ==, 0);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  for (const auto &tc : trigger_cases)
    g_test_add(tc.path, fixture, &tc, setup, test_trigger, teardown);
  g_test_add("/features/order", fixture, nullptr, setup, test_order, teardown);
  g_test_add("/features/dispose-while-waiting", fixture, nullptr, setup,
             test_dispose_while_waiting, teardown);
  g_test_add_func("/features/prepare-rules", test_prepare_rules);
  g_test_add_func("/features/thread-lifetime", test_thread_lifetime);
  g_test_add_func("/features/other-player", test_other_player);

  return g_test_run();
}
