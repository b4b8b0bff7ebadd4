/* Velmora: the features manager and its bus.
 *
 * Each player with at least one feature owns one manager: a threaded object
 * whose thread runs every feature slot, in the order the events were posted.
 * Triggers only build a message and post it on the features bus, so the
 * player, the queue and the media items never wait for a feature. What a
 * feature does with an event is the feature's business. */
#include "velmora-features-manager-private.h"

#include "velmora-feature-private.h"
#include "velmora-features-wait-private.h"
#include "velmora-gobject-cpp.h"

// Runs feature slots on a dedicated thread that is fed through a private GstBus. Each trigger
// wraps its arguments in GValues, packs them with an event number into an application message, and
// posts it if the bus has been published. A watch on the features thread parses each message back
// and then does one of three things: adds a feature, routes a property change to that single
// feature, or fans the event out to every listed feature. The bus pointer is the only state read
// across threads, and it is swapped under the object lock. Events triggered before thread_start
// publishes the bus, or after thread_stop clears it, are dropped.
#define GST_CAT_DEFAULT velmora_features_manager_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

// EVENT_NAME and FIELD_EVENT hold the same text: one names the message structure, the other names
// its int field carrying the event number.
static const gchar *const EVENT_NAME = "event";
static const gchar *const FIELD_EVENT = "event";
static const gchar *const FIELD_VALUE = "value";
static const gchar *const FIELD_EXTRA_VALUE = "extra-value";

/* ---- Features bus ---- */

struct _VelmoraFeaturesBus {
  GstBus parent;
};

G_DEFINE_TYPE(VelmoraFeaturesBus, velmora_features_bus, GST_TYPE_BUS)

static void velmora_features_bus_init(VelmoraFeaturesBus *) {}
static void velmora_features_bus_class_init(VelmoraFeaturesBusClass *) {}

void velmora_features_bus_initialize(void) {
  // FIELD_EVENT needs no line of its own, because its text equals EVENT_NAME and the same quark
  // serves both.
  g_quark_from_static_string(EVENT_NAME);
  g_quark_from_static_string(FIELD_VALUE);
  g_quark_from_static_string(FIELD_EXTRA_VALUE);
  // Registers the bus type now, before any manager thread creates a bus with g_object_new.
  g_type_ensure(VELMORA_TYPE_FEATURES_BUS);
}

GstMessage *velmora_features_bus_new_event(GstObject *src, VelmoraFeaturesManagerEvent event,
                                           GValue *value, GValue *extra_value) {
  // The event number travels as a plain int field. The optional values are moved into the
  // structure, so afterwards the message owns their contents.
  GstStructure *structure = gst_structure_new_static_str(EVENT_NAME, FIELD_EVENT, G_TYPE_INT,
                                                         static_cast<gint>(event), nullptr);
  if (value)
    gst_structure_take_value_static_str(structure, FIELD_VALUE, value);
  if (extra_value)
    gst_structure_take_value_static_str(structure, FIELD_EXTRA_VALUE, extra_value);

  return gst_message_new_application(src, structure);
}

VelmoraFeaturesManagerEvent velmora_features_bus_parse_event(GstMessage *msg,
                                                             const GValue **value,
                                                             const GValue **extra_value) {
  const GstStructure *structure = gst_message_get_structure(msg);
  gint event = VELMORA_FEATURES_MANAGER_EVENT_UNKNOWN;

  *value = nullptr;
  *extra_value = nullptr;

  // Anything that is not an application message named "event" with an int event field is rejected,
  // with both out values already NULL. For example, an end-of-stream message yields UNKNOWN.
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_APPLICATION || !structure ||
      !gst_structure_has_name(structure, EVENT_NAME) ||
      !gst_structure_get_int(structure, FIELD_EVENT, &event))
    return VELMORA_FEATURES_MANAGER_EVENT_UNKNOWN;

  *value = gst_structure_get_value(structure, FIELD_VALUE);
  *extra_value = gst_structure_get_value(structure, FIELD_EXTRA_VALUE);

  // The int is cast without a range check. A number outside the handled cases reaches
  // dispatch_event's default branch, which logs it.
  return static_cast<VelmoraFeaturesManagerEvent>(event);
}

/* ---- Features manager ---- */

struct _VelmoraFeaturesManager {
  VelmoraThreadedObject parent;

  GPtrArray *features; /* features thread only */
  GstBus *bus;         /* (lock): replaced on the features thread, posted to from anywhere */
  // Created in init and released in finalize, so it outlives the features thread and can be closed
  // at any time in between.
  VelmoraManagerGate *gate;
};

G_DEFINE_TYPE_WITH_CODE(VelmoraFeaturesManager, velmora_features_manager,
                        VELMORA_TYPE_THREADED_OBJECT,
                        GST_DEBUG_CATEGORY_INIT(velmora_features_manager_debug,
                                                "velmorafeaturesmanager", 0,
                                                "Velmora Features Manager"))

static void post_event(VelmoraFeaturesManager *self, VelmoraFeaturesManagerEvent event,
                       GValue *value = nullptr, GValue *extra_value = nullptr) {
  GstBus *bus;

  {
    // The bus is referenced under the lock so that thread_stop can clear and unref its own
    // reference concurrently while this post still holds a live bus.
    velmora::object_lock lock(self);
    bus = self->bus ? GST_BUS_CAST(gst_object_ref(self->bus)) : nullptr;
  }

  // The message is built even when there is no bus. This way the passed GValue contents are always
  // consumed: either posted, or freed with the message.
  GstMessage *msg = velmora_features_bus_new_event(GST_OBJECT_CAST(self), event, value,
                                                   extra_value);
  if (bus) {
    gst_bus_post(bus, msg);
    gst_object_unref(bus);
  } else {
    // Reached before thread_start publishes the bus or after thread_stop clears it.
    GST_DEBUG_OBJECT(self, "Stopped, dropping event %i", event);
    gst_message_unref(msg);
  }
}

/* Small builders of the values an event takes. */
static GValue *object_value(gpointer object) {
  // The holder must be zeroed before g_value_init. g_value_set_object adds a reference, which the
  // message then keeps until it is freed.
  GValue *value = g_new0(GValue, 1);
  g_value_init(value, G_TYPE_OBJECT);
  g_value_set_object(value, object);
  return value;
}

static GValue *int_value(gint v) {
  GValue *value = g_new0(GValue, 1);
  g_value_init(value, G_TYPE_INT);
  g_value_set_int(value, v);
  return value;
}

static GValue *uint_value(guint v) {
  GValue *value = g_new0(GValue, 1);
  g_value_init(value, G_TYPE_UINT);
  g_value_set_uint(value, v);
  return value;
}

static GValue *double_value(gdouble v) {
  GValue *value = g_new0(GValue, 1);
  g_value_init(value, G_TYPE_DOUBLE);
  g_value_set_double(value, v);
  return value;
}

static GValue *boolean_value(gboolean v) {
  GValue *value = g_new0(GValue, 1);
  g_value_init(value, G_TYPE_BOOLEAN);
  g_value_set_boolean(value, v);
  return value;
}

static GValue *param_value(GParamSpec *pspec) {
  GValue *value = g_new0(GValue, 1);
  g_value_init(value, G_TYPE_PARAM);
  g_value_set_param(value, pspec);
  return value;
}

/* gst_structure_take_value() takes the contents; the holders are ours. */
struct taken_values {
  GValue *value = nullptr;
  GValue *extra_value = nullptr;
  // Only the heap holders are freed here, since their contents now belong to the message;
  // g_free(NULL) covers events posted with fewer values.
  ~taken_values() {
    g_free(value);
    g_free(extra_value);
  }
};

static void post(VelmoraFeaturesManager *self, VelmoraFeaturesManagerEvent event,
                 GValue *value = nullptr, GValue *extra_value = nullptr) {
  // Scoping the holders frees them once post_event returns, on both the posted and the dropped
  // path.
  taken_values holders{value, extra_value};
  post_event(self, event, value, extra_value);
}

VelmoraFeaturesManager *velmora_features_manager_new(void) {
  auto *self = static_cast<VelmoraFeaturesManager *>(
      g_object_new(VELMORA_TYPE_FEATURES_MANAGER, nullptr));
  // GstObject instances start floating; sinking makes the returned reference a plain one owned by
  // the caller.
  gst_object_ref_sink(self);
  return self;
}

void velmora_features_manager_add_feature(VelmoraFeaturesManager *self, VelmoraFeature *feature,
                                          VelmoraPlayer *parent) {
  // The feature and its player travel as object values, so the message keeps both alive until the
  // features thread handles it or the message is dropped.
  post(self, VELMORA_FEATURES_MANAGER_EVENT_FEATURE_ADDED, object_value(feature),
       object_value(parent));
}

void velmora_features_manager_trigger_property_changed(VelmoraFeaturesManager *self,
                                                       VelmoraFeature *feature,
                                                       GParamSpec *pspec) {
  // The pspec travels with its feature so the features thread can call the slot of that one
  // feature only.
  post(self, VELMORA_FEATURES_MANAGER_EVENT_FEATURE_PROPERTY_CHANGED, object_value(feature),
       param_value(pspec));
}

void velmora_features_manager_trigger_state_changed(VelmoraFeaturesManager *self,
                                                    VelmoraPlayerState state) {
  // Enums travel as ints and are cast back to their types in dispatch_event.
  post(self, VELMORA_FEATURES_MANAGER_EVENT_STATE_CHANGED, int_value(state));
}

void velmora_features_manager_trigger_position_changed(VelmoraFeaturesManager *self,
                                                       gdouble position) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_POSITION_CHANGED, double_value(position));
}

void velmora_features_manager_trigger_speed_changed(VelmoraFeaturesManager *self, gdouble speed) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_SPEED_CHANGED, double_value(speed));
}

void velmora_features_manager_trigger_volume_changed(VelmoraFeaturesManager *self,
                                                     gdouble volume) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_VOLUME_CHANGED, double_value(volume));
}

void velmora_features_manager_trigger_mute_changed(VelmoraFeaturesManager *self, gboolean mute) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_MUTE_CHANGED, boolean_value(mute));
}

void velmora_features_manager_trigger_played_item_changed(VelmoraFeaturesManager *self,
                                                          VelmoraMediaItem *item) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_PLAYED_ITEM_CHANGED, object_value(item));
}

void velmora_features_manager_trigger_item_updated(VelmoraFeaturesManager *self,
                                                   VelmoraMediaItem *item) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_ITEM_UPDATED, object_value(item));
}

void velmora_features_manager_trigger_queue_item_added(VelmoraFeaturesManager *self,
                                                       VelmoraMediaItem *item, guint index) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_ADDED, object_value(item),
       uint_value(index));
}

void velmora_features_manager_trigger_queue_item_removed(VelmoraFeaturesManager *self,
                                                         VelmoraMediaItem *item, guint index) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_REMOVED, object_value(item),
       uint_value(index));
}

void velmora_features_manager_trigger_queue_item_repositioned(VelmoraFeaturesManager *self,
                                                              guint before, guint after) {
  // Both indices travel as uints: the old position in value and the new one in extra_value.
  post(self, VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_REPOSITIONED, uint_value(before),
       uint_value(after));
}

void velmora_features_manager_trigger_queue_cleared(VelmoraFeaturesManager *self) {
  // This event carries no values, only the event number.
  post(self, VELMORA_FEATURES_MANAGER_EVENT_QUEUE_CLEARED);
}

void velmora_features_manager_trigger_queue_progression_changed(VelmoraFeaturesManager *self,
                                                                VelmoraQueueProgressionMode mode) {
  post(self, VELMORA_FEATURES_MANAGER_EVENT_QUEUE_PROGRESSION_CHANGED, int_value(mode));
}

/* ---- On the features thread ---- */

static VelmoraMediaItem *item_of(const GValue *value) {
  // A missing value and a NULL object both give NULL, so an event such as played_item_changed with
  // no item still reaches the slots.
  return value ? static_cast<VelmoraMediaItem *>(g_value_get_object(value)) : nullptr;
}

static void handle_feature_added(VelmoraFeaturesManager *self, VelmoraFeature *feature,
                                 VelmoraPlayer *player) {
  // A NULL feature, or one already in the list, is ignored. Posting the same feature twice
  // therefore keeps one reference and prepares it once.
  if (!feature || g_ptr_array_find(self->features, feature, nullptr)) {
    GST_DEBUG_OBJECT(self, "Feature %" GST_PTR_FORMAT " already added", feature);
    return;
  }

  GST_DEBUG_OBJECT(self, "Adding feature %" GST_PTR_FORMAT, feature);
  // The list holds its own reference, which its free function drops when thread_stop clears the
  // list.
  g_ptr_array_add(self->features, gst_object_ref(feature));
  // Parenting to the player is what lets the feature's property notifications find this manager.
  // If the feature already has a parent, it is still listed and prepared, but its property
  // forwarding follows that other parent.
  if (player && !gst_object_set_parent(GST_OBJECT_CAST(feature), GST_OBJECT_CAST(player)))
    GST_WARNING_OBJECT(self, "Feature %" GST_PTR_FORMAT " already has a parent", feature);

  // The result is not checked. A feature whose prepare fails stays in the list, but every call_
  // wrapper skips it because its prepared flag is clear.
  velmora_feature_call_prepare(feature);
}

static void dispatch_event(VelmoraFeaturesManager *self, VelmoraFeaturesManagerEvent event,
                           const GValue *value, const GValue *extra_value) {
  // Features receive each event in the order they were added, one slot call after another on this
  // thread.
  for (guint i = 0; i < self->features->len; i++) {
    auto *feature = VELMORA_FEATURE(g_ptr_array_index(self->features, i));

    switch (event) {
    case VELMORA_FEATURES_MANAGER_EVENT_STATE_CHANGED:
      velmora_feature_call_state_changed(feature,
                                         static_cast<VelmoraPlayerState>(g_value_get_int(value)));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_POSITION_CHANGED:
      velmora_feature_call_position_changed(feature, g_value_get_double(value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_SPEED_CHANGED:
      velmora_feature_call_speed_changed(feature, g_value_get_double(value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_VOLUME_CHANGED:
      velmora_feature_call_volume_changed(feature, g_value_get_double(value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_MUTE_CHANGED:
      velmora_feature_call_mute_changed(feature, g_value_get_boolean(value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_PLAYED_ITEM_CHANGED:
      velmora_feature_call_played_item_changed(feature, item_of(value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_ITEM_UPDATED:
      velmora_feature_call_item_updated(feature, item_of(value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_ADDED:
      // Two-value events read their second argument from extra_value, in the layout the matching
      // trigger posted.
      velmora_feature_call_queue_item_added(feature, item_of(value), g_value_get_uint(extra_value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_REMOVED:
      velmora_feature_call_queue_item_removed(feature, item_of(value),
                                              g_value_get_uint(extra_value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_REPOSITIONED:
      velmora_feature_call_queue_item_repositioned(feature, g_value_get_uint(value),
                                                   g_value_get_uint(extra_value));
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_QUEUE_CLEARED:
      velmora_feature_call_queue_cleared(feature);
      break;
    case VELMORA_FEATURES_MANAGER_EVENT_QUEUE_PROGRESSION_CHANGED:
      velmora_feature_call_queue_progression_changed(
          feature, static_cast<VelmoraQueueProgressionMode>(g_value_get_int(value)));
      break;
    // The added and property-changed events never reach this function. Any other unhandled number
    // is logged once and the loop stops; with an empty list nothing is logged at all.
    default:
      GST_WARNING_OBJECT(self, "Unhandled event: %i", event);
      return;
    }
  }
}

static gboolean bus_watch(GstBus *, GstMessage *msg, gpointer user_data) noexcept {
  auto *self = VELMORA_FEATURES_MANAGER_CAST(user_data);
  const GValue *value, *extra_value;
  // The values are borrowed from the message and stay valid only during this call.
  VelmoraFeaturesManagerEvent event = velmora_features_bus_parse_event(msg, &value, &extra_value);

  GST_LOG_OBJECT(self, "Event: %i", event);

  switch (event) {
  case VELMORA_FEATURES_MANAGER_EVENT_UNKNOWN:
    GST_WARNING_OBJECT(self, "Unknown message on the features bus: %" GST_PTR_FORMAT, msg);
    break;
  case VELMORA_FEATURES_MANAGER_EVENT_FEATURE_ADDED:
    // The objects are borrowed from the message; handle_feature_added takes its own reference
    // before the message is released.
    handle_feature_added(self, VELMORA_FEATURE(g_value_get_object(value)),
                         VELMORA_PLAYER(g_value_get_object(extra_value)));
    break;
  case VELMORA_FEATURES_MANAGER_EVENT_FEATURE_PROPERTY_CHANGED: {
    auto *feature = VELMORA_FEATURE(g_value_get_object(value));
    // Only a feature this manager holds gets the slot. A change posted for a feature that is not
    // in this manager's list is ignored.
    if (g_ptr_array_find(self->features, feature, nullptr))
      velmora_feature_call_property_changed(feature, g_value_get_param(extra_value));
    break;
  }
  default:
    dispatch_event(self, event, value, extra_value);
    break;
  }

  // The watch stays installed for every message, unknown ones included; only thread_stop removes
  // it.
  return G_SOURCE_CONTINUE;
}

static void velmora_features_manager_thread_start(VelmoraThreadedObject *threaded_object) {
  auto *self = VELMORA_FEATURES_MANAGER_CAST(threaded_object);

  GST_TRACE_OBJECT(self, "Features thread start");

  // The list exists only between thread_start and thread_stop and is touched only by the features
  // thread.
  self->features = g_ptr_array_new_with_free_func(gst_object_unref);

  auto *bus = GST_BUS_CAST(g_object_new(VELMORA_TYPE_FEATURES_BUS, nullptr));
  gst_object_ref_sink(bus);
  // gst_bus_add_watch attaches to the calling thread's thread-default main context, so messages
  // are handled where this start hook runs.
  gst_bus_add_watch(bus, bus_watch, self);
  velmora_manager_gate_set_for_thread(self->gate);

  // The bus is published last, under the lock, so no trigger can post before the watch and the
  // list are ready.
  velmora::object_lock lock(self);
  self->bus = bus;
}

static void velmora_features_manager_thread_stop(VelmoraThreadedObject *threaded_object) {
  auto *self = VELMORA_FEATURES_MANAGER_CAST(threaded_object);
  GstBus *bus;

  GST_TRACE_OBJECT(self, "Features thread stop");

  {
    // Unpublishing first makes concurrent triggers drop their events rather than post to a bus
    // being torn down.
    velmora::object_lock lock(self);
    bus = self->bus;
    self->bus = nullptr;
  }

  /* Events not handled yet are dropped */
  if (bus) {
    // Flushing discards the queued messages, and the values they hold, before the watch goes away.
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
  }

  if (self->features) {
    for (guint i = 0; i < self->features->len; i++) {
      auto *feature = VELMORA_FEATURE(g_ptr_array_index(self->features, i));
      // Features are unprepared in list order before leaving the player. A failed unprepare does
      // not keep a feature in the list.
      velmora_feature_call_unprepare(feature);
      /* Only the player it was added to, never a parent set by others */
      if (GstObject *parent = gst_object_get_parent(GST_OBJECT_CAST(feature))) {
        if (VELMORA_IS_PLAYER(parent))
          gst_object_unparent(GST_OBJECT_CAST(feature));
        gst_object_unref(parent);
      }
    }
    // Clearing unrefs every feature through the list's free function and leaves the pointer NULL,
    // so a repeated stop skips this block.
    g_clear_pointer(&self->features, g_ptr_array_unref);
  }
  velmora_manager_gate_set_for_thread(nullptr);
}

void velmora_features_manager_stop(VelmoraFeaturesManager *self) {
  // Touches only the gate, which lives from init to finalize, so this is valid before the thread
  // starts or after it stops.
  velmora_manager_gate_close(self->gate);
}

static void velmora_features_manager_init(VelmoraFeaturesManager *self) {
  self->gate = velmora_manager_gate_new();
}

static void velmora_features_manager_finalize(GObject *object) {
  velmora_manager_gate_unref(VELMORA_FEATURES_MANAGER_CAST(object)->gate);
  G_OBJECT_CLASS(velmora_features_manager_parent_class)->finalize(object);
}

static void velmora_features_manager_class_init(VelmoraFeaturesManagerClass *klass) {
  auto *threaded_object_class = VELMORA_THREADED_OBJECT_CLASS(klass);

  G_OBJECT_CLASS(klass)->finalize = velmora_features_manager_finalize;
  threaded_object_class->thread_start = velmora_features_manager_thread_start;
  threaded_object_class->thread_stop = velmora_features_manager_thread_stop;
}
