/* Velmora: the reactables manager.
 *
 * A player whose enhancers include a reactable one owns a manager: a
 * threaded object that creates the reactable instances on its own thread
 * when the first player event arrives, then hands every event to them in
 * posting order. Per-player values ("configure"), global settings changes
 * and messages addressed to reactables are applied on the same thread, so a
 * reactable needs no locking of its own. Posting never blocks. */
#include "velmora-reactables-manager-private.h"

#include "velmora-enhancer-proxy-list.h"
#include "velmora-enhancer-proxy-private.h"
#include "velmora-enhancers-loader-private.h"
#include "velmora-enum-types.h"
#include "velmora-features-wait-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-player-private.h"
#include "velmora-utils-private.h"

#include <utility>

// This is the category used by every GST_*_OBJECT log call in this file.
#define GST_CAT_DEFAULT velmora_reactables_manager_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

// bus_watch picks a handler from the structure name. "value" and "extra-value" are shared by all
// three message kinds, and what they hold depends on the kind.
static const gchar *const NAME_EVENT = "event";
static const gchar *const NAME_CONFIGURE = "configure";
static const gchar *const NAME_USER_MESSAGE = "user-message";
static const gchar *const FIELD_EVENT = "event";
static const gchar *const FIELD_VALUE = "value";
static const gchar *const FIELD_EXTRA_VALUE = "extra-value";

namespace {

// There is one record per reactable built in prepare. The array's clear func, record_clear,
// releases every owned member.
struct reactable_record {
  GstObject *reactable;         /* owned, parented to the player */
  VelmoraEnhancerProxy *proxy;  /* owned */
  GSettings *settings;          /* owned, or NULL */
  // This is the id of the settings "changed" handler. It stays zero when settings is NULL, because
  // the record is zero-initialised.
  gulong changed_id;
};

} // namespace

struct _VelmoraReactablesManager {
  VelmoraThreadedObject parent;

  // This is NULL before thread_start and after thread_stop, so post_structure drops anything
  // posted outside that window.
  GstBus *bus;             /* (lock) */
  // Set by velmora_reactables_manager_stop or thread_stop; once TRUE, post_structure frees every
  // new payload instead of posting it.
  gboolean stopping;       /* (lock) */
  // The gate is created in init and released in finalize. It is bound to the manager thread in
  // thread_start and closed by velmora_reactables_manager_stop.
  VelmoraManagerGate *gate;

  // The array is created in thread_start and freed in thread_stop, so every record is built and
  // destroyed on the manager thread.
  GArray *array;           /* of reactable_record; manager thread only */
  // This makes prepare run once, on the first event, even when it builds nothing.
  gboolean prepare_called; /* manager thread only */
};

G_DEFINE_TYPE_WITH_CODE(VelmoraReactablesManager, velmora_reactables_manager,
                        VELMORA_TYPE_THREADED_OBJECT,
                        GST_DEBUG_CATEGORY_INIT(velmora_reactables_manager_debug,
                                                "velmorareactablesmanager", 0,
                                                "Velmora Reactables Manager"))

void velmora_reactables_manager_initialize(void) {
  // Each name is interned once using its static storage, so later quark lookups of these names
  // need no copy.
  g_quark_from_static_string(NAME_CONFIGURE);
  g_quark_from_static_string(NAME_EVENT);
  g_quark_from_static_string(NAME_USER_MESSAGE);
  g_quark_from_static_string(FIELD_VALUE);
  g_quark_from_static_string(FIELD_EXTRA_VALUE);
}

VelmoraReactablesManager *velmora_reactables_manager_new(void) {
  // g_object_new returns a floating reference for a GstObject subclass; sinking it gives the
  // caller a plain owned reference.
  auto *self = static_cast<VelmoraReactablesManager *>(
      g_object_new(VELMORA_TYPE_REACTABLES_MANAGER, nullptr));
  gst_object_ref_sink(self);
  return self;
}

/* ---- Posting (any thread) ---- */

static void post_structure(VelmoraReactablesManager *self, GstStructure *structure) {
  // post_structure consumes the structure on every path: it is either posted inside a message or
  // freed here.
  GstBus *bus;

  {
    // A bus reference is taken under the lock because thread_stop may clear and unref self->bus at
    // the same time; the local reference keeps the bus alive through gst_bus_post.
    velmora::object_lock lock(self);
    bus = self->bus && !self->stopping ? GST_BUS_CAST(gst_object_ref(self->bus)) : nullptr;
  }

  // This path covers both "thread not started yet" and "stopping". Freeing the structure also
  // releases any item, config or message it holds.
  if (!bus) {
    GST_DEBUG_OBJECT(self, "Stopped, dropping %" GST_PTR_FORMAT, structure);
    gst_structure_free(structure);
    return;
  }

  // The message takes the structure and the bus takes the message.
  gst_bus_post(bus, gst_message_new_application(GST_OBJECT_CAST(self), structure));
  gst_object_unref(bus);
}

namespace {

/* The optional fields of a message, set only when given. */
struct field {
  GType type = G_TYPE_INVALID;
  // The value stays uninitialised when no factory filled it, which is how take_into recognises an
  // absent field.
  GValue value = G_VALUE_INIT;

  field() = default;
  // g_value_set_object takes a reference, so the item stays alive until the message is handled or
  // dropped. A NULL item still produces a present field that holds NULL.
  static field object(gpointer object) {
    field f;
    g_value_init(&f.value, G_TYPE_OBJECT);
    g_value_set_object(&f.value, object);
    return f;
  }
  static field integer(gint v) {
    field f;
    g_value_init(&f.value, G_TYPE_INT);
    g_value_set_int(&f.value, v);
    return f;
  }
  static field uinteger(guint v) {
    field f;
    g_value_init(&f.value, G_TYPE_UINT);
    g_value_set_uint(&f.value, v);
    return f;
  }
  static field real(gdouble v) {
    field f;
    g_value_init(&f.value, G_TYPE_DOUBLE);
    g_value_set_double(&f.value, v);
    return f;
  }
  static field boolean(gboolean v) {
    field f;
    g_value_init(&f.value, G_TYPE_BOOLEAN);
    g_value_set_boolean(&f.value, v);
    return f;
  }
  // The value uses the flags GType so that handle_event can read it back with g_value_get_flags.
  static field flags(VelmoraReactableItemUpdatedFlags v) {
    field f;
    g_value_init(&f.value, VELMORA_TYPE_REACTABLE_ITEM_UPDATED_FLAGS);
    g_value_set_flags(&f.value, v);
    return f;
  }
  /* Moves the value into @structure (when there is one). */
  void take_into(GstStructure *structure, const gchar *name) {
    // Absent fields are skipped, so a message carries only the fields its event uses, and
    // gst_structure_get_value returns NULL for the rest.
    if (G_IS_VALUE(&value))
      gst_structure_take_value_static_str(structure, name, &value);
  }
};

} // namespace

// Fields are passed by value and moved into the structure. For example,
// trigger_queue_item_added(item, 3) posts "event" with event=8, value=item and extra-value=3u.
static void post_event(VelmoraReactablesManager *self, VelmoraReactablesManagerEvent event,
                       field value = {}, field extra_value = {}) {
  GstStructure *structure = gst_structure_new_static_str(NAME_EVENT, FIELD_EVENT, G_TYPE_INT,
                                                         static_cast<gint>(event), nullptr);
  value.take_into(structure, FIELD_VALUE);
  extra_value.take_into(structure, FIELD_EXTRA_VALUE);
  post_structure(self, structure);
}

void velmora_reactables_manager_trigger_state_changed(VelmoraReactablesManager *self,
                                                      VelmoraPlayerState state) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_STATE_CHANGED, field::integer(state));
}

void velmora_reactables_manager_trigger_position_changed(VelmoraReactablesManager *self,
                                                         gdouble position) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_POSITION_CHANGED, field::real(position));
}

void velmora_reactables_manager_trigger_speed_changed(VelmoraReactablesManager *self,
                                                      gdouble speed) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_SPEED_CHANGED, field::real(speed));
}

void velmora_reactables_manager_trigger_volume_changed(VelmoraReactablesManager *self,
                                                       gdouble volume) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_VOLUME_CHANGED, field::real(volume));
}

void velmora_reactables_manager_trigger_mute_changed(VelmoraReactablesManager *self,
                                                     gboolean mute) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_MUTE_CHANGED, field::boolean(mute));
}

void velmora_reactables_manager_trigger_played_item_changed(VelmoraReactablesManager *self,
                                                            VelmoraMediaItem *item) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_PLAYED_ITEM_CHANGED, field::object(item));
}

void velmora_reactables_manager_trigger_item_updated(VelmoraReactablesManager *self,
                                                     VelmoraMediaItem *item,
                                                     VelmoraReactableItemUpdatedFlags flags) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_ITEM_UPDATED, field::object(item),
             field::flags(flags));
}

void velmora_reactables_manager_trigger_queue_item_added(VelmoraReactablesManager *self,
                                                         VelmoraMediaItem *item, guint index) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_ADDED, field::object(item),
             field::uinteger(index));
}

void velmora_reactables_manager_trigger_queue_item_removed(VelmoraReactablesManager *self,
                                                           VelmoraMediaItem *item, guint index) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_REMOVED, field::object(item),
             field::uinteger(index));
}

void velmora_reactables_manager_trigger_queue_item_repositioned(VelmoraReactablesManager *self,
                                                                guint before, guint after) {
  // before goes in "value" and after in "extra-value", matching the order in which handle_event
  // reads them back.
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_REPOSITIONED,
             field::uinteger(before), field::uinteger(after));
}

void velmora_reactables_manager_trigger_queue_cleared(VelmoraReactablesManager *self) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_CLEARED);
}

void velmora_reactables_manager_trigger_queue_progression_changed(
    VelmoraReactablesManager *self, VelmoraQueueProgressionMode mode) {
  post_event(self, VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_PROGRESSION_CHANGED,
             field::integer(mode));
}

void velmora_reactables_manager_trigger_configure_take_config(VelmoraReactablesManager *self,
                                                              VelmoraEnhancerProxy *proxy,
                                                              GstStructure *config) {
  // Building the structure takes its own reference on proxy, so the caller keeps its reference.
  GstStructure *structure = gst_structure_new_static_str(
      NAME_CONFIGURE, FIELD_VALUE, VELMORA_TYPE_ENHANCER_PROXY, proxy, nullptr);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_STRUCTURE);
  // take_boxed hands config to the value, and the next call hands it to the structure, so config
  // is freed along with the message or on a drop.
  g_value_take_boxed(&value, config);
  gst_structure_take_value_static_str(structure, FIELD_EXTRA_VALUE, &value);
  post_structure(self, structure);
}

void velmora_reactables_manager_post_message(VelmoraReactablesManager *self, GstMessage *msg) {
  // The GstMessage is boxed into a named structure so that it travels inside an application
  // message like the events do.
  GstStructure *structure = gst_structure_new_static_str_empty(NAME_USER_MESSAGE);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_MESSAGE);
  g_value_take_boxed(&value, msg);
  gst_structure_take_value_static_str(structure, FIELD_VALUE, &value);
  post_structure(self, structure);
}

/* ---- Stopping ---- */

void velmora_reactables_manager_stop(VelmoraReactablesManager *self) {
  {
    // The flag is set under the same lock post_structure reads, so every post that starts after
    // this point is dropped.
    velmora::object_lock lock(self);
    self->stopping = TRUE;
  }
  // Closing the gate makes a reactable blocked in a synchronous helper stop waiting, so the
  // manager thread can reach its pending messages and stop.
  velmora_manager_gate_close(self->gate);
}

/* ---- On the manager's thread ---- */

static void settings_changed_cb(GSettings *settings, const gchar *key,
                                gpointer user_data) noexcept;

static void prepare(VelmoraReactablesManager *self) {
  // The flag is set before the early return, so a missing player is logged once instead of on
  // every event.
  self->prepare_called = TRUE;

  // The player is found by walking the ancestors. The returned reference is dropped after the
  // loop.
  VelmoraPlayer *player = velmora_player_get_from_ancestor(GST_OBJECT_CAST(self));
  if (!player) {
    GST_ERROR_OBJECT(self, "Could not prepare reactable enhancers!");
    return;
  }

  VelmoraEnhancerProxyList *list = velmora_player_get_enhancer_proxies(player);
  guint n = velmora_enhancer_proxy_list_get_n_proxies(list);

  for (guint i = 0; i < n; i++) {
    // get_proxy returns a reference. Every path below either unrefs it or hands it to the record.
    VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_get_proxy(list, i);

    if (!velmora_enhancer_proxy_target_has_interface(proxy, VELMORA_TYPE_REACTABLE)) {
      gst_object_unref(proxy);
      continue;
    }

    // The loader can return NULL, for example when the module fails to build an instance. Such a
    // proxy is skipped with only a debug log.
    GObject *instance = velmora_enhancers_loader_create_enhancer(proxy, VELMORA_TYPE_REACTABLE);
    if (!instance) {
      GST_DEBUG_OBJECT(self, "No reactable made from %s",
                       velmora_enhancer_proxy_get_module_name(proxy));
      gst_object_unref(proxy);
      continue;
    }
    // Sinking a floating reference leaves the record with a full reference, which record_clear
    // later drops with gst_clear_object.
    if (g_object_is_floating(instance))
      g_object_ref_sink(instance);

    reactable_record record{};
    record.reactable = GST_OBJECT_CAST(instance);
    record.proxy = proxy;
    record.settings = velmora_enhancer_proxy_get_settings(proxy);

    // The callback finds its record by looking up the settings pointer. record_clear disconnects
    // the handler before the record goes away.
    if (record.settings)
      record.changed_id = g_signal_connect(record.settings, "changed",
                                           G_CALLBACK(settings_changed_cb), self);

    // The current per-player configuration is applied before the reactable is stored, so it is in
    // place before the reactable sees its first event.
    if (GstStructure *config = velmora_enhancer_proxy_make_current_config(proxy)) {
      velmora_enhancer_proxy_apply_config_to_enhancer(proxy, config, instance);
      gst_structure_free(config);
    }

    // The struct is copied into the array by value, and ownership of its members moves to the
    // array.
    g_array_append_val(self->array, record);
    // This parent link is what velmora_reactable_get_player reads. record_clear undoes it.
    gst_object_set_parent(record.reactable, GST_OBJECT_CAST(player));

    GST_INFO_OBJECT(self, "Reactable created: %s", velmora_enhancer_proxy_get_module_name(proxy));
  }

  gst_object_unref(player);
}

static reactable_record *find_record_by_proxy(VelmoraReactablesManager *self,
                                              VelmoraEnhancerProxy *proxy) {
  for (guint i = 0; i < self->array->len; i++) {
    auto *record = &g_array_index(self->array, reactable_record, i);
    if (record->proxy == proxy)
      return record;
  }
  return nullptr;
}

static void settings_changed_cb(GSettings *settings, const gchar *key,
                                gpointer user_data) noexcept {
  auto *self = VELMORA_REACTABLES_MANAGER_CAST(user_data);
  reactable_record *record = nullptr;

  // The record is found by its settings object. A signal that matches no record is ignored.
  for (guint i = 0; i < self->array->len && !record; i++) {
    auto *r = &g_array_index(self->array, reactable_record, i);
    if (r->settings == settings)
      record = r;
  }
  if (!record)
    return;

  /* Per-player values win over global ones */
  if (velmora_enhancer_proxy_has_locally_set(record->proxy, key)) {
    GST_DEBUG_OBJECT(self, "Global \"%s\" ignored, it was set locally", key);
    return;
  }

  /* Only a GLOBAL property of the target that takes the key's value */
  GParamSpec *pspec = nullptr;
  guint n_pspecs = 0;
  // The target's properties are matched by name, since a settings key is expected to equal a
  // property name.
  GParamSpec **pspecs = velmora_enhancer_proxy_get_target_properties(record->proxy, &n_pspecs);
  for (guint i = 0; i < n_pspecs; i++) {
    if (g_strcmp0(pspecs[i]->name, key) == 0) {
      pspec = pspecs[i];
      break;
    }
  }
  // A key with no matching property and a property without the GLOBAL flag both end in the same
  // warning and are skipped.
  if (!pspec || !(static_cast<guint>(pspec->flags) & static_cast<guint>(VELMORA_ENHANCER_PARAM_GLOBAL))) {
    g_warning("Setting \"%s\" of \"%s\" is not a global property of the enhancer, skipped", key,
              velmora_enhancer_proxy_get_module_name(record->proxy));
    return;
  }

  // g_autoptr and g_auto release the variant and unset both values on every return path below.
  g_autoptr(GVariant) variant = g_settings_get_value(settings, key);
  g_auto(GValue) value = G_VALUE_INIT;
  g_auto(GValue) converted = G_VALUE_INIT;
  // converted is given the property's type so that g_value_transform knows which type to produce.
  g_value_init(&converted, pspec->value_type);

  // The variant is read in its own type and then transformed to the property type, for example an
  // int setting into a gdouble property. g_param_value_validate returns TRUE when it had to alter
  // the value: a 150 for a 0..100 range gets clamped, returns TRUE, and the change is skipped
  // instead of applied.
  if (!velmora_utils_set_value_from_variant(&value, variant) ||
      !g_value_transform(&value, &converted) || g_param_value_validate(pspec, &converted)) {
    g_warning("Setting \"%s\" of \"%s\" does not convert to its property, skipped", key,
              velmora_enhancer_proxy_get_module_name(record->proxy));
    return;
  }

  GST_DEBUG_OBJECT(self, "Applying global \"%s\"", key);
  g_object_set_property(G_OBJECT(record->reactable), key, &converted);
}

static void handle_event(VelmoraReactablesManager *self, const GstStructure *structure) {
  // If the field is missing, event stays INVALID and is rejected below.
  gint event = VELMORA_REACTABLES_MANAGER_EVENT_INVALID;
  gst_structure_get_int(structure, FIELD_EVENT, &event);
  const GValue *value = gst_structure_get_value(structure, FIELD_VALUE);
  const GValue *extra_value = gst_structure_get_value(structure, FIELD_EXTRA_VALUE);

  // Reactables are created lazily on the first event of any kind. A configure or user message that
  // arrives earlier finds no records.
  if (!self->prepare_called)
    prepare(self);

  // This check guards the switch and the typed g_value reads. Event 0, or 13 and above, is logged
  // and dropped, but only after prepare has run.
  if (event <= VELMORA_REACTABLES_MANAGER_EVENT_INVALID ||
      event > VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_PROGRESSION_CHANGED) {
    GST_ERROR_OBJECT(self, "Invalid event: %i", event);
    return;
  }

  // No reference is added here; the bus message keeps the item alive while the callbacks run.
  auto item = [&]() {
    return value ? static_cast<VelmoraMediaItem *>(g_value_get_object(value)) : nullptr;
  };

  // Each reactable receives the event in creation order. Interface callbacks are optional, and a
  // NULL callback is skipped.
  for (guint i = 0; i < self->array->len; i++) {
    auto *record = &g_array_index(self->array, reactable_record, i);
    auto *reactable = VELMORA_REACTABLE(record->reactable);
    auto *iface = VELMORA_REACTABLE_GET_IFACE(reactable);

    switch (event) {
    case VELMORA_REACTABLES_MANAGER_EVENT_STATE_CHANGED:
      if (iface->state_changed)
        iface->state_changed(reactable, static_cast<VelmoraPlayerState>(g_value_get_int(value)));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_POSITION_CHANGED:
      if (iface->position_changed)
        iface->position_changed(reactable, g_value_get_double(value));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_SPEED_CHANGED:
      if (iface->speed_changed)
        iface->speed_changed(reactable, g_value_get_double(value));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_VOLUME_CHANGED:
      if (iface->volume_changed)
        iface->volume_changed(reactable, g_value_get_double(value));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_MUTE_CHANGED:
      if (iface->mute_changed)
        iface->mute_changed(reactable, g_value_get_boolean(value));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_PLAYED_ITEM_CHANGED:
      if (iface->played_item_changed)
        iface->played_item_changed(reactable, item());
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_ITEM_UPDATED:
      if (iface->item_updated)
        iface->item_updated(reactable, item(),
                            static_cast<VelmoraReactableItemUpdatedFlags>(
                                g_value_get_flags(extra_value)));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_ADDED:
      if (iface->queue_item_added)
        iface->queue_item_added(reactable, item(), g_value_get_uint(extra_value));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_REMOVED:
      if (iface->queue_item_removed)
        iface->queue_item_removed(reactable, item(), g_value_get_uint(extra_value));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_REPOSITIONED:
      if (iface->queue_item_repositioned)
        iface->queue_item_repositioned(reactable, g_value_get_uint(value),
                                       g_value_get_uint(extra_value));
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_CLEARED:
      if (iface->queue_cleared)
        iface->queue_cleared(reactable);
      break;
    case VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_PROGRESSION_CHANGED:
      if (iface->queue_progression_changed)
        iface->queue_progression_changed(
            reactable, static_cast<VelmoraQueueProgressionMode>(g_value_get_int(value)));
      break;
    // The range check above makes this branch unreachable.
    default:
      break;
    }
  }
}

static void handle_configure(VelmoraReactablesManager *self, const GstStructure *structure) {
  const GValue *value = gst_structure_get_value(structure, FIELD_VALUE);
  const GValue *extra_value = gst_structure_get_value(structure, FIELD_EXTRA_VALUE);
  // A configure message missing either field is ignored without a log.
  if (!value || !extra_value)
    return;

  auto *proxy = static_cast<VelmoraEnhancerProxy *>(g_value_get_object(value));
  auto *config = static_cast<const GstStructure *>(g_value_get_boxed(extra_value));
  // A record exists only if prepare built a reactable for this proxy. Configs posted before the
  // first event are dropped, and prepare applies the current config itself.
  reactable_record *record = find_record_by_proxy(self, proxy);

  if (!record || !config) {
    GST_DEBUG_OBJECT(self, "No live reactable to configure");
    return;
  }
  // The config is borrowed from the message, which frees it after the watch returns.
  velmora_enhancer_proxy_apply_config_to_enhancer(proxy, config, G_OBJECT(record->reactable));
}

static void handle_user_message(VelmoraReactablesManager *self, const GstStructure *structure) {
  const GValue *value = gst_structure_get_value(structure, FIELD_VALUE);
  // The message is borrowed from the boxed value and lives as long as the bus message.
  GstMessage *msg = value ? GST_MESSAGE_CAST(g_value_get_boxed(value)) : nullptr;
  if (!msg)
    return;

  for (guint i = 0; i < self->array->len; i++) {
    auto *record = &g_array_index(self->array, reactable_record, i);
    auto *reactable = VELMORA_REACTABLE(record->reactable);
    auto *iface = VELMORA_REACTABLE_GET_IFACE(reactable);
    if (iface->message_received)
      iface->message_received(reactable, msg);
  }
}

static gboolean bus_watch(GstBus *, GstMessage *msg, gpointer user_data) noexcept {
  auto *self = VELMORA_REACTABLES_MANAGER_CAST(user_data);
  const GstStructure *structure = gst_message_get_structure(msg);

  // Messages that are not application messages, or that have no structure, are ignored. Returning
  // CONTINUE keeps the watch installed.
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_APPLICATION || !structure)
    return G_SOURCE_CONTINUE;

  if (gst_structure_has_name(structure, NAME_EVENT))
    handle_event(self, structure);
  else if (gst_structure_has_name(structure, NAME_CONFIGURE))
    handle_configure(self, structure);
  else if (gst_structure_has_name(structure, NAME_USER_MESSAGE))
    handle_user_message(self, structure);
  else
    GST_WARNING_OBJECT(self, "Unknown message: %" GST_PTR_FORMAT, msg);

  return G_SOURCE_CONTINUE;
}

static void record_clear(gpointer p) noexcept {
  auto *record = static_cast<reactable_record *>(p);

  // The handler is disconnected first so that a settings change can no longer reach this record
  // while it is torn down.
  if (record->settings) {
    g_clear_signal_handler(&record->changed_id, record->settings);
    g_clear_object(&record->settings);
  }
  // gst_object_get_parent returns a reference. Unparenting drops the link's reference on the
  // reactable, and the parent reference is then released.
  if (GstObject *parent = gst_object_get_parent(record->reactable)) {
    gst_object_unparent(record->reactable);
    gst_object_unref(parent);
  }
  // This drops the record's own reference, taken in prepare.
  gst_clear_object(&record->reactable);
  gst_clear_object(&record->proxy);
}

static void velmora_reactables_manager_thread_start(VelmoraThreadedObject *threaded_object) {
  auto *self = VELMORA_REACTABLES_MANAGER_CAST(threaded_object);

  GST_TRACE_OBJECT(self, "Reactables thread start");

  // Elements are not zero-terminated but are cleared to zero, and record_clear runs on each
  // element when the array is freed.
  self->array = g_array_new(FALSE, TRUE, sizeof(reactable_record));
  g_array_set_clear_func(self->array, record_clear);

  GstBus *bus = gst_bus_new();
  // The watch attaches to the thread-default main context current at this point, which is where
  // bus_watch then runs.
  gst_bus_add_watch(bus, bus_watch, self);
  velmora_manager_gate_set_for_thread(self->gate);

  // The bus is published last and under the lock, so posts made earlier are dropped and later ones
  // find the watch ready.
  velmora::object_lock lock(self);
  self->bus = bus;
}

static void velmora_reactables_manager_thread_stop(VelmoraThreadedObject *threaded_object) {
  auto *self = VELMORA_REACTABLES_MANAGER_CAST(threaded_object);
  GstBus *bus;

  GST_TRACE_OBJECT(self, "Reactables thread stop");

  {
    velmora::object_lock lock(self);
    // The bus is detached under the lock so that no further post can take a reference to it.
    self->stopping = TRUE;
    bus = std::exchange(self->bus, nullptr);
  }

  if (bus) {
    // Flushing discards the messages still queued and refuses new ones, so pending events never
    // reach the reactables. The watch is then removed before the bus is unreffed.
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
  }

  // The array is freed only after the watch is gone, so no handler can run against freed records.
  g_clear_pointer(&self->array, g_array_unref);
  velmora_manager_gate_set_for_thread(nullptr);
}

static void velmora_reactables_manager_init(VelmoraReactablesManager *self) {
  // The gate exists from init onward, so velmora_reactables_manager_stop can close it even if the
  // thread never started.
  self->gate = velmora_manager_gate_new();
}

static void velmora_reactables_manager_finalize(GObject *object) {
  velmora_manager_gate_unref(VELMORA_REACTABLES_MANAGER_CAST(object)->gate);
  G_OBJECT_CLASS(velmora_reactables_manager_parent_class)->finalize(object);
}

static void velmora_reactables_manager_class_init(VelmoraReactablesManagerClass *klass) {
  auto *threaded_object_class = VELMORA_THREADED_OBJECT_CLASS(klass);

  G_OBJECT_CLASS(klass)->finalize = velmora_reactables_manager_finalize;
  // These hooks are called on the manager thread; they bracket the lifetime of the bus, the watch
  // and the record array.
  threaded_object_class->thread_start = velmora_reactables_manager_thread_start;
  threaded_object_class->thread_stop = velmora_reactables_manager_thread_stop;
}
