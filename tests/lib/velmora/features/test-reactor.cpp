/* A compiled reactable enhancer for the tests. It logs every slot call and
 * property change with the thread it ran on, and on request (a user message
 * naming an action) changes its player's queue or an item's timeline through
 * the synchronous reactable helpers. The tests read the log through the
 * exported test_reactor_* functions. */
#include <libpeas.h>
#include <cstring>
#include <velmora/velmora.h>

namespace {

// Guards log_text and n_instances, which the slots write from the reactables thread while the test
// program reads them from its own thread through the exported functions.
GMutex log_lock;
// Created on the first log_line and only truncated by test_reactor_reset. The thread is printed
// with %p after the last '@', and %p output holds no '@', so a reader that splits each line at its
// last '@' gets the whole "what" part back even if that part contains one.
GString *log_text = nullptr; /* one "what@thread" line per entry */
// Counts instance inits since the last reset. Finalize never lowers it, so it counts creations,
// not live instances.
guint n_instances = 0;

void log_line(const gchar *format, ...) G_GNUC_PRINTF(1, 2);
// Formats the entry before taking the lock, so the lock is held only for the append.
void log_line(const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  g_autofree gchar *what = g_strdup_vprintf(format, args);
  va_end(args);

  g_mutex_lock(&log_lock);
  if (!log_text)
    log_text = g_string_new(nullptr);
  // For example, volume_changed(0.5) appends "volume:50@" followed by the calling thread's pointer
  // and a newline.
  g_string_append_printf(log_text, "%s@%p\n", what, static_cast<void *>(g_thread_self()));
  g_mutex_unlock(&log_lock);
}

const gchar *name_of(VelmoraMediaItem *item) {
  if (!item)
    return "none";
  const gchar *uri = velmora_media_item_get_uri(item);
  const gchar *slash = strrchr(uri, '/');
  return slash ? slash + 1 : uri;
}

} // namespace

// The four ints and the string back the properties installed in class_init. test_reactor_init sets
// them to the same defaults the param specs declare.
struct TestReactor {
  GstObject parent;
  gchar *label;
  gint level;
  gint quality;
  gint limit;
};
struct TestReactorClass {
  GstObjectClass parent_class;
};

// PROP_0 only takes the value 0, which GObject does not accept as a property id.
enum { PROP_0, PROP_LABEL, PROP_LEVEL, PROP_QUALITY, PROP_LIMIT };

static GType test_reactor_get_type();
static void reactable_init(VelmoraReactableInterface *iface);

// Registers the type as a GstObject subclass implementing the reactable interface, with the slots
// wired up in reactable_init.
G_DEFINE_TYPE_WITH_CODE(TestReactor, test_reactor, GST_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_REACTABLE, reactable_init))

#define TEST_REACTOR(obj) (reinterpret_cast<TestReactor *>(obj))

static void state_changed(VelmoraReactable *, VelmoraPlayerState state) {
  log_line("state:%d", state);
}
static void position_changed(VelmoraReactable *, gdouble) {
  log_line("position");
}
static void speed_changed(VelmoraReactable *, gdouble speed) {
  // Truncates toward zero, so a speed of 1.0 logs "speed:100".
  log_line("speed:%d", static_cast<gint>(speed * 100));
}
static void volume_changed(VelmoraReactable *, gdouble volume) {
  // Rounds rather than truncates: a 0.5 volume logs "volume:50", and a value just under .5 after
  // scaling is not cut down by one.
  log_line("volume:%d", static_cast<gint>(volume * 100 + 0.5));
}
static void mute_changed(VelmoraReactable *, gboolean mute) {
  log_line("mute:%d", mute);
}
static void played_item_changed(VelmoraReactable *, VelmoraMediaItem *item) {
  log_line("played:%s", name_of(item));
}
static void item_updated(VelmoraReactable *, VelmoraMediaItem *item,
                         VelmoraReactableItemUpdatedFlags flags) {
  log_line("updated:%s:%u", name_of(item), static_cast<guint>(flags));
}
static void queue_item_added(VelmoraReactable *, VelmoraMediaItem *item, guint index) {
  log_line("added:%s:%u", name_of(item), index);
}
static void queue_item_removed(VelmoraReactable *, VelmoraMediaItem *item, guint index) {
  log_line("removed:%s:%u", name_of(item), index);
}
static void queue_item_repositioned(VelmoraReactable *, guint before, guint after) {
  log_line("moved:%u:%u", before, after);
}
static void queue_cleared(VelmoraReactable *) {
  log_line("cleared");
}
static void queue_progression_changed(VelmoraReactable *, VelmoraQueueProgressionMode mode) {
  log_line("progression:%d", mode);
}

/* Actions the tests ask for, by the message's structure name; the item to
 * work on is the queue's item at "index", or a new one from "uri". */
static void message_received(VelmoraReactable *reactable, GstMessage *msg) {
  const GstStructure *s = gst_message_get_structure(msg);
  // A message with no structure logs "message:none".
  const gchar *action = s ? gst_structure_get_name(s) : "none";
  log_line("message:%s", action);

  // A new reference, released at the end of the scope. Without a player, only the "message:" line
  // is logged and no action runs.
  g_autoptr(VelmoraPlayer) player = velmora_reactable_get_player(reactable);
  if (!player)
    return;
  VelmoraQueue *queue = velmora_player_get_queue(player);

  // index stays 0 when the structure has no "index" field. g_list_model_get_item returns null for
  // an index past the end of the queue, so queued can be null.
  guint index = 0;
  gst_structure_get_uint(s, "index", &index);
  const gchar *uri = gst_structure_get_string(s, "uri");
  g_autoptr(VelmoraMediaItem) new_item = uri ? velmora_media_item_new(uri) : nullptr;
  g_autoptr(VelmoraMediaItem) queued =
      static_cast<VelmoraMediaItem *>(g_list_model_get_item(G_LIST_MODEL(queue), index));

  // Logged before the helper call, so a test can see that the reactable has reached the point of
  // calling into the application's thread.
  log_line("start:%s", action);
  if (g_str_equal(action, "append")) {
    // With two queued items, "done:append:n=3" follows once the helper returns.
    velmora_reactable_queue_append_sync(reactable, new_item);
  } else if (g_str_equal(action, "insert-after")) {
    // The new item goes after the item at index. With index 0 the queue becomes tone.flac,
    // new.ogg, tone.ogg.
    velmora_reactable_queue_insert_sync(reactable, new_item, queued);
  } else if (g_str_equal(action, "insert-first")) {
    // A null anchor puts the new item at the front of the queue.
    velmora_reactable_queue_insert_sync(reactable, new_item, nullptr);
  } else if (g_str_equal(action, "remove")) {
    velmora_reactable_queue_remove_sync(reactable, queued);
  } else if (g_str_equal(action, "clear")) {
    velmora_reactable_queue_clear_sync(reactable);
  } else if (g_str_equal(action, "add-marker") || g_str_equal(action, "remove-marker")) {
    // Takes the timeline of the item at index; the add-marker case in the tests uses index 1, the
    // second queued item.
    VelmoraTimeline *timeline = velmora_media_item_get_timeline(queued);
    if (g_str_equal(action, "add-marker")) {
      g_autoptr(VelmoraMarker) marker =
          velmora_marker_new(VELMORA_MARKER_TYPE_CHAPTER, "Added", 1.0, 2.0);
      // A chapter marker titled "Added" that spans 1.0 to 2.0.
      velmora_reactable_timeline_insert_sync(reactable, timeline, marker);
    } else {
      g_autoptr(VelmoraMarker) marker = velmora_timeline_get_marker(timeline, 0);
      velmora_reactable_timeline_remove_sync(reactable, timeline, marker);
    }
    // Marker actions report the timeline's marker count instead of the queue length, and return
    // early so the "n=" line is not logged as well.
    log_line("done:%s:markers=%u", action, velmora_timeline_get_n_markers(timeline));
    return;
  }
  // Queue actions log the queue length after the helper returns. If the player was disposed during
  // the wait, this logs n=0.
  log_line("done:%s:n=%u", action, velmora_queue_get_n_items(queue));
}

// Each of the thirteen slots is filled, so every event the interface delivers leaves a log line.
static void reactable_init(VelmoraReactableInterface *iface) {
  iface->state_changed = state_changed;
  iface->position_changed = position_changed;
  iface->speed_changed = speed_changed;
  iface->volume_changed = volume_changed;
  iface->mute_changed = mute_changed;
  iface->played_item_changed = played_item_changed;
  iface->item_updated = item_updated;
  iface->queue_item_added = queue_item_added;
  iface->queue_item_removed = queue_item_removed;
  iface->queue_item_repositioned = queue_item_repositioned;
  iface->queue_cleared = queue_cleared;
  iface->queue_progression_changed = queue_progression_changed;
  iface->message_received = message_received;
}

static void test_reactor_set_property(GObject *object, guint prop_id, const GValue *value,
                                      GParamSpec *pspec) {
  auto *self = TEST_REACTOR(object);
  switch (prop_id) {
  case PROP_LABEL:
    // Frees the previous label before taking a copy of the new one; finalize frees the last copy.
    g_free(self->label);
    self->label = g_value_dup_string(value);
    log_line("set:label=%s", self->label);
    break;
  case PROP_LEVEL:
    self->level = g_value_get_int(value);
    log_line("set:level=%d", self->level);
    break;
  case PROP_QUALITY:
    self->quality = g_value_get_int(value);
    log_line("set:quality=%d", self->quality);
    break;
  case PROP_LIMIT:
    self->limit = g_value_get_int(value);
    log_line("set:limit=%d", self->limit);
    break;
  default:
    // An id outside the four installed properties only produces GObject's warning.
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void test_reactor_get_property(GObject *object, guint prop_id, GValue *value,
                                      GParamSpec *pspec) {
  auto *self = TEST_REACTOR(object);
  switch (prop_id) {
  case PROP_LABEL:
    g_value_set_string(value, self->label);
    break;
  case PROP_LEVEL:
    g_value_set_int(value, self->level);
    break;
  case PROP_QUALITY:
    g_value_set_int(value, self->quality);
    break;
  case PROP_LIMIT:
    g_value_set_int(value, self->limit);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void test_reactor_finalize(GObject *object) {
  g_free(TEST_REACTOR(object)->label);
  // teardown waits for this line to confirm that the instance went away with its player.
  log_line("finalized");
  G_OBJECT_CLASS(test_reactor_parent_class)->finalize(object);
}

static void test_reactor_init(TestReactor *self) {
  self->label = g_strdup("plain");
  self->level = 1;
  self->quality = 5;
  self->limit = 10;
  // The counter is changed under the same lock that test_reactor_count_instances takes.
  g_mutex_lock(&log_lock);
  n_instances++;
  g_mutex_unlock(&log_lock);
  log_line("created");
}

static void test_reactor_class_init(TestReactorClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  auto rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
  // label is both global and local, level and limit are global only, and quality is local only. A
  // global "quality" change therefore cannot apply, and is skipped with a warning.
  auto global = static_cast<GParamFlags>(rw | guint{VELMORA_ENHANCER_PARAM_GLOBAL});
  auto local = static_cast<GParamFlags>(rw | guint{VELMORA_ENHANCER_PARAM_LOCAL});
  // Built from global, so both already has the read-write and static-string flags.
  auto both = static_cast<GParamFlags>(global | guint{VELMORA_ENHANCER_PARAM_LOCAL});

  object_class->set_property = test_reactor_set_property;
  object_class->get_property = test_reactor_get_property;
  object_class->finalize = test_reactor_finalize;

  g_object_class_install_property(
      object_class, PROP_LABEL, g_param_spec_string("label", "Label", "A label", "plain", both));
  g_object_class_install_property(
      object_class, PROP_LEVEL, g_param_spec_int("level", "Level", "A level", 0, 100, 1, global));
  g_object_class_install_property(
      object_class, PROP_QUALITY,
      g_param_spec_int("quality", "Quality", "A quality", 0, 100, 5, local));
  g_object_class_install_property(
      object_class, PROP_LIMIT, g_param_spec_int("limit", "Limit", "A limit", 0, 100, 10, global));
}

/* ---- For the tests ---- */

extern "C" G_MODULE_EXPORT gchar *test_reactor_dup_log(void) {
  g_mutex_lock(&log_lock);
  // The caller frees the copy. Before any entry has been logged, the copy is an empty string.
  gchar *copy = g_strdup(log_text ? log_text->str : "");
  g_mutex_unlock(&log_lock);
  return copy;
}

extern "C" G_MODULE_EXPORT guint test_reactor_count_instances(void) {
  g_mutex_lock(&log_lock);
  guint n = n_instances;
  g_mutex_unlock(&log_lock);
  return n;
}

extern "C" G_MODULE_EXPORT void test_reactor_reset(void) {
  g_mutex_lock(&log_lock);
  // Keeps the GString allocated and only empties it.
  if (log_text)
    g_string_truncate(log_text, 0);
  n_instances = 0;
  g_mutex_unlock(&log_lock);
}

// libpeas entry point: registers TestReactor as an implementation of the reactable interface for
// this module.
extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  peas_object_module_register_extension_type(module, VELMORA_TYPE_REACTABLE,
                                             test_reactor_get_type());
}
