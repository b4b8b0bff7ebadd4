/* Velmora: a feature that fills in titles, durations and container tags of
 * queued items before they play.
 *
 * It runs GStreamer's discoverer asynchronously on the features thread, one
 * item at a time, oldest first. Items that already have tags were described
 * by playback or an earlier pass and are skipped; so are items gone from the
 * queue, and (by default) the queue's current item, which the pipeline reads
 * anyway. A failed discovery is only logged and never retried. What the
 * result means for the item is the media item's business. */
#include "velmora-discoverer.h"

#include <gst/pbutils/pbutils.h>

#include <utility>

#include "velmora-discoverer-workarounds-private.h"
#include "velmora-enum-types.h"
#include "velmora-feature-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-media-item-private.h"
#include "velmora-queue.h"

// The GST_DEBUG_OBJECT and GST_ERROR_OBJECT calls below log to this category, which the type
// registration initialises.
#define GST_CAT_DEFAULT velmora_discoverer_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

// Also returned by the getter when it is called on something that is not a discoverer.
#define DEFAULT_DISCOVERY_MODE VELMORA_DISCOVERER_DISCOVERY_NONCURRENT

/* GstDiscoverer's own limit for one item */
#define DISCOVERY_TIMEOUT (15 * GST_SECOND)
/* A burst of additions starts one pass this long after the last of them */
#define DELAYED_START_MS 50

/* Everything but discovery_mode is touched only on the features thread. */
struct _VelmoraDiscoverer {
  VelmoraFeature parent;

  // Can be NULL after a failed replacement in stop_discoverer; run_discovery checks it before
  // handing over a URI.
  GstDiscoverer *discoverer;
  // Owns one reference per item, released by gst_object_unref; index 0 is the oldest addition and
  // is taken first.
  GPtrArray *pending_items;
  // Holds the reference taken from pending_items at hand-over; NULL once the item is unqueued or
  // its result has been handled.
  VelmoraMediaItem *discovered_item;
  VelmoraMediaItem *abandoned_item; /* unqueued while its result is due */
  // Set when gst_discoverer_start() is called for the first item that needs discovery, and cleared
  // by stop_discoverer.
  gboolean running;
  gboolean processing; /* a URI was handed over and its result is due */
  // Owned reference to the pending delayed start; NULL when no start is scheduled.
  GSource *timeout_source;

  // Read through velmora_discoverer_get_discovery_mode under the object lock, since the setter may
  // run on any thread.
  VelmoraDiscovererDiscoveryMode discovery_mode; /* (lock) */
};

enum {
  PROP_0,
  PROP_DISCOVERY_MODE,
  N_PROPS,
};

static GParamSpec *props[N_PROPS] = {nullptr};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraDiscoverer, velmora_discoverer, VELMORA_TYPE_FEATURE,
                              GST_DEBUG_CATEGORY_INIT(velmora_discoverer_debug,
                                                      "velmoradiscoverer", 0,
                                                      "Velmora Discoverer"))

static void run_discovery(VelmoraDiscoverer *self);
static void discovered_cb(GstDiscoverer *, GstDiscovererInfo *info, GError *error,
                          gpointer user_data) noexcept;
static void finished_cb(GstDiscoverer *, gpointer user_data) noexcept;

// Handlers are connected with self as their data, so release_gst_discoverer can disconnect all of
// them in one call. The workaround watch comes before any discovery, so the pipeline is noted at
// the first "source-setup".
static gboolean make_gst_discoverer(VelmoraDiscoverer *self, GError **error) {
  self->discoverer = gst_discoverer_new(DISCOVERY_TIMEOUT, error);
  if (!self->discoverer)
    return FALSE;

  g_object_set(self->discoverer, "use-cache", FALSE, nullptr);
  velmora_discoverer_workarounds_watch(self->discoverer);
  g_signal_connect(self->discoverer, "discovered", G_CALLBACK(discovered_cb), self);
  g_signal_connect(self->discoverer, "finished", G_CALLBACK(finished_cb), self);
  return TRUE;
}

static void release_gst_discoverer(VelmoraDiscoverer *self) {
  if (!self->discoverer)
    return;
  // Disconnected before the reference is dropped, so a signal emitted during teardown never
  // reaches self.
  g_signal_handlers_disconnect_by_data(self->discoverer, self);
  gst_clear_object(&self->discoverer);
}

static void cancel_delayed_start(VelmoraDiscoverer *self) {
  if (!self->timeout_source)
    return;
  // Destroying the source detaches it from its context so its callback cannot run; the unref then
  // drops the reference this object holds.
  g_source_destroy(self->timeout_source);
  g_clear_pointer(&self->timeout_source, g_source_unref);
}

static void stop_discoverer(VelmoraDiscoverer *self) {
  if (!self->running)
    return;
  GST_DEBUG_OBJECT(self, "Stopping discovery");
  /* Cleared first: stopping may emit "finished", which stops again */
  self->running = FALSE;
  /* No result is due any more */
  gst_clear_object(&self->abandoned_item);
  // Reads and clears the flag in one step; the workaround needs to know whether a URI was in
  // flight.
  gboolean processing = std::exchange(self->processing, FALSE);
  // TRUE only when a URI was in flight, in which case the old discoverer cannot be restarted.
  if (velmora_discoverer_workarounds_stop(self->discoverer, processing)) {
    GST_DEBUG_OBJECT(self, "Replacing the discoverer stopped mid-discovery");
    release_gst_discoverer(self);
    GError *error = nullptr;
    // On failure self->discoverer stays NULL, and run_discovery hands no URI over until a later
    // prepare.
    if (!make_gst_discoverer(self, &error)) {
      GST_ERROR_OBJECT(self, "Could not replace the discoverer, reason: %s",
                       error ? error->message : "unknown");
      g_clear_error(&error);
    }
  }
}

/* Drops everything queued and in flight. */
static void clear_all(VelmoraDiscoverer *self) {
  // The array's free function unrefs each pending item.
  g_ptr_array_set_size(self->pending_items, 0);
  // Cleared before stopping, so a result that still arrives finds neither discovered_item nor
  // abandoned_item and is ignored.
  gst_clear_object(&self->discovered_item);
  stop_discoverer(self);
}

// Example: item A is being discovered, is removed, then added again. A moves to abandoned_item,
// the addition puts it back in pending_items, and discovered_cb finds it there and applies the
// result, so A is not discovered twice.
static void unqueue_item(VelmoraDiscoverer *self, VelmoraMediaItem *item) {
  if (!item)
    return;

  /* Its result, when it arrives, is ignored, unless the item is queued
   * again by then */
  if (item == self->discovered_item) {
    GST_DEBUG_OBJECT(self, "Forgetting item being discovered: %" GST_PTR_FORMAT, item);
    gst_object_replace(reinterpret_cast<GstObject **>(&self->abandoned_item),
                       GST_OBJECT_CAST(item));
    gst_clear_object(&self->discovered_item);
    return;
  }

  guint index;
  if (g_ptr_array_find(self->pending_items, item, &index)) {
    GST_DEBUG_OBJECT(self, "Unqueued pending item: %" GST_PTR_FORMAT, item);
    g_ptr_array_remove_index(self->pending_items, index);
  }
}

// A NULL or empty tag list counts as no tags; the list returned by the getter is unreffed here.
static gboolean item_has_tags(VelmoraMediaItem *item) {
  GstTagList *tags = velmora_media_item_get_tags(item);
  gboolean empty = !tags || gst_tag_list_is_empty(tags);
  if (tags)
    gst_tag_list_unref(tags);
  return !empty;
}

// Takes items oldest first and hands at most one URI to the discoverer per call. Skipped items and
// failed requests are dropped for good, and the loop moves on. The next call comes from
// discovered_cb once the result arrives. The mode is read once, so a change applies from the next
// call.
static void run_discovery(VelmoraDiscoverer *self) {
  VelmoraDiscovererDiscoveryMode mode = velmora_discoverer_get_discovery_mode(self);

  while (self->pending_items->len > 0) {
    // Stealing transfers the list's reference to this function, to be dropped at the loop's end or
    // passed to discovered_item.
    auto *item = static_cast<VelmoraMediaItem *>(g_ptr_array_steal_index(self->pending_items, 0));
    // gst_object_get_parent returns a new reference, released at every exit from this iteration.
    GstObject *queue = gst_object_get_parent(GST_OBJECT_CAST(item));

    // An item without a queue as parent was removed since it was added.
    if (!queue || !VELMORA_IS_QUEUE(queue)) {
      GST_DEBUG_OBJECT(self, "Skipping item no longer queued: %" GST_PTR_FORMAT, item);
    } else if (mode == VELMORA_DISCOVERER_DISCOVERY_NONCURRENT &&
               velmora_queue_item_is_current(VELMORA_QUEUE(queue), item)) {
      GST_DEBUG_OBJECT(self, "Skipping current item: %" GST_PTR_FORMAT, item);
    } else if (item_has_tags(item)) {
      GST_DEBUG_OBJECT(self, "Skipping item that already has tags: %" GST_PTR_FORMAT, item);
    } else {
      // Started lazily, so a pass in which every item is skipped never starts the discoverer.
      if (!self->running) {
        GST_DEBUG_OBJECT(self, "Starting discovery");
        gst_discoverer_start(self->discoverer);
        self->running = TRUE;
      }

      const gchar *uri = velmora_media_item_get_uri(item);
      // A refused request is logged and the item dropped; the loop then tries the next one.
      if (self->discoverer && gst_discoverer_discover_uri_async(self->discoverer, uri)) {
        self->processing = TRUE;
        GST_DEBUG_OBJECT(self, "Discovering %" GST_PTR_FORMAT ", URI: %s", item, uri);
        self->discovered_item = item; /* takes the pending list's reference */
        gst_clear_object(&queue);
        return;
      }
      GST_ERROR_OBJECT(self, "Could not request discovery of %" GST_PTR_FORMAT ", URI: %s", item,
                       uri);
    }

    gst_clear_object(&queue);
    gst_object_unref(item);
  }
}

static gboolean delayed_start_cb(gpointer user_data) noexcept {
  auto *self = VELMORA_DISCOVERER(user_data);

  // Cleared before running, so cancel_delayed_start never destroys a source that has already
  // fired; returning G_SOURCE_REMOVE lets the context drop its own reference.
  g_clear_pointer(&self->timeout_source, g_source_unref);
  run_discovery(self);

  return G_SOURCE_REMOVE;
}

static void discovered_cb(GstDiscoverer *, GstDiscovererInfo *info, GError *error,
                          gpointer user_data) noexcept {
  auto *self = VELMORA_DISCOVERER(user_data);

  self->processing = FALSE;
  // Both fields are taken out; g_autoptr releases whatever is left of them on return.
  g_autoptr(VelmoraMediaItem) item = std::exchange(self->discovered_item, nullptr);
  g_autoptr(VelmoraMediaItem) abandoned = std::exchange(self->abandoned_item, nullptr);
  guint index;
  /* Queued again while it was being discovered: this result is its own */
  if (!item && abandoned && g_ptr_array_find(self->pending_items, abandoned, &index)) {
    GST_DEBUG_OBJECT(self, "Taking the result of an item queued again: %" GST_PTR_FORMAT,
                     abandoned);
    item = static_cast<VelmoraMediaItem *>(g_ptr_array_steal_index(self->pending_items, index));
  }

  if (item) {
    if (!error) {
      GST_DEBUG_OBJECT(self, "Discovered %" GST_PTR_FORMAT, item);
      velmora_media_item_update_from_discoverer_info(item, info);
    } else {
      GST_ERROR_OBJECT(self, "Could not discover %" GST_PTR_FORMAT ", reason: %s", item,
                       error->message);
    }
  } else {
    GST_DEBUG_OBJECT(self, "Ignoring result of an item no longer wanted");
  }

  // Chains to the next pending item; this is what keeps discovery to one item at a time.
  run_discovery(self);
}

static void finished_cb(GstDiscoverer *, gpointer user_data) noexcept {
  auto *self = VELMORA_DISCOVERER(user_data);

  // Anything still pending is dropped with a warning, so those items are not discovered in this
  // pass.
  if (self->pending_items->len > 0) {
    GST_WARNING_OBJECT(self, "Discovery stopped, but still had %u pending items!",
                       self->pending_items->len);
    g_ptr_array_set_size(self->pending_items, 0);
  }
  // The running check in stop_discoverer makes this harmless when "finished" is emitted from
  // inside a stop.
  stop_discoverer(self);
}

/* ---- Feature slots (features thread) ---- */

static gboolean velmora_discoverer_prepare(VelmoraFeature *feature) {
  auto *self = VELMORA_DISCOVERER(feature);
  GError *error = nullptr;

  if (!make_gst_discoverer(self, &error)) {
    GST_ERROR_OBJECT(self, "Could not prepare, reason: %s",
                     error ? error->message : "unknown");
    g_clear_error(&error);
    return FALSE;
  }
  return TRUE;
}

static gboolean velmora_discoverer_unprepare(VelmoraFeature *feature) {
  auto *self = VELMORA_DISCOVERER(feature);

  // The timer goes first, so it cannot fire into a released discoverer. clear_all may create a
  // replacement discoverer, which release_gst_discoverer then drops.
  cancel_delayed_start(self);
  clear_all(self);
  release_gst_discoverer(self);

  return TRUE;
}

static void velmora_discoverer_played_item_changed(VelmoraFeature *feature,
                                                   VelmoraMediaItem *item) {
  // The item that starts playing leaves the pending list, or its result is ignored if it is being
  // discovered.
  unqueue_item(VELMORA_DISCOVERER(feature), item);
}

static void velmora_discoverer_queue_item_added(VelmoraFeature *feature, VelmoraMediaItem *item,
                                                guint) {
  auto *self = VELMORA_DISCOVERER(feature);

  // Every addition is queued with its own reference, even items that already have tags;
  // run_discovery filters them later.
  g_ptr_array_add(self->pending_items, gst_object_ref(item));

  // A running pass picks the item up through the discovered_cb chain.
  if (self->running)
    return;

  // Restarting the timer on each addition delays one pass until the burst ends. For example,
  // additions at 0, 20 and 40 ms start the pass at about 90 ms.
  cancel_delayed_start(self);

  if (velmora_discoverer_get_discovery_mode(self) == VELMORA_DISCOVERER_DISCOVERY_ALWAYS) {
    run_discovery(self);
    return;
  }

  GSource *source = g_timeout_source_new(DELAYED_START_MS);
  // Idle priority lets pending default-priority work on this context run before the pass.
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(source, delayed_start_cb, self, nullptr);
  // Attached to the calling thread's default context, so the callback runs on the thread that
  // added the item.
  g_source_attach(source, g_main_context_get_thread_default());
  self->timeout_source = source;
}

static void velmora_discoverer_queue_item_removed(VelmoraFeature *feature, VelmoraMediaItem *item,
                                                  guint) {
  unqueue_item(VELMORA_DISCOVERER(feature), item);
}

static void velmora_discoverer_queue_cleared(VelmoraFeature *feature) {
  clear_all(VELMORA_DISCOVERER(feature));
}

/* ---- GObject ---- */

/**
 * velmora_discoverer_new:
 *
 * Creates a discoverer; add it to a player with velmora_player_add_feature().
 *
 * Returns: (transfer full): a new #VelmoraDiscoverer.
 */
VelmoraDiscoverer *velmora_discoverer_new(void) {
  auto *self = VELMORA_DISCOVERER(g_object_new(VELMORA_TYPE_DISCOVERER, nullptr));
  // Sinks the floating reference, so the caller owns the full reference the annotation promises.
  gst_object_ref_sink(self);
  return self;
}

/**
 * velmora_discoverer_set_discovery_mode:
 * @discoverer: a #VelmoraDiscoverer
 * @mode: a #VelmoraDiscovererDiscoveryMode
 *
 * Sets which queued items are discovered. Any thread.
 */
void velmora_discoverer_set_discovery_mode(VelmoraDiscoverer *self,
                                           VelmoraDiscovererDiscoveryMode mode) {
  g_return_if_fail(VELMORA_IS_DISCOVERER(self));

  {
    // Only the mode is guarded by the lock. Notification happens after it is released, and only on
    // a real change, as the property's explicit-notify flag expects.
    velmora::object_lock lock(self);
    if (self->discovery_mode == mode)
      return;
    self->discovery_mode = mode;
  }

  GST_DEBUG_OBJECT(self, "Discovery mode: %i", mode);
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_DISCOVERY_MODE]);
}

/**
 * velmora_discoverer_get_discovery_mode:
 * @discoverer: a #VelmoraDiscoverer
 *
 * Returns: the #VelmoraDiscovererDiscoveryMode. Any thread.
 */
VelmoraDiscovererDiscoveryMode velmora_discoverer_get_discovery_mode(VelmoraDiscoverer *self) {
  g_return_val_if_fail(VELMORA_IS_DISCOVERER(self), DEFAULT_DISCOVERY_MODE);

  velmora::object_lock lock(self);
  return self->discovery_mode;
}

static void velmora_discoverer_init(VelmoraDiscoverer *self) {
  self->pending_items = g_ptr_array_new_with_free_func(gst_object_unref);
  self->discovery_mode = DEFAULT_DISCOVERY_MODE;
}

static void velmora_discoverer_dispose(GObject *object) {
  auto *self = VELMORA_DISCOVERER(object);

  /* Normally released by unprepare on the features thread already */
  cancel_delayed_start(self);
  // Disconnects first, so stopping here emits nothing into an object being disposed.
  if (self->discoverer) {
    g_signal_handlers_disconnect_by_data(self->discoverer, self);
    if (self->running)
      gst_discoverer_stop(self->discoverer);
    self->running = FALSE;
    gst_clear_object(&self->discoverer);
  }
  gst_clear_object(&self->discovered_item);
  gst_clear_object(&self->abandoned_item);
  // The array itself is kept until finalize, since dispose may run more than once.
  g_ptr_array_set_size(self->pending_items, 0);

  G_OBJECT_CLASS(velmora_discoverer_parent_class)->dispose(object);
}

static void velmora_discoverer_finalize(GObject *object) {
  auto *self = VELMORA_DISCOVERER(object);

  g_ptr_array_unref(self->pending_items);

  G_OBJECT_CLASS(velmora_discoverer_parent_class)->finalize(object);
}

static void velmora_discoverer_set_property(GObject *object, guint prop_id, const GValue *value,
                                            GParamSpec *pspec) {
  auto *self = VELMORA_DISCOVERER(object);

  switch (prop_id) {
  case PROP_DISCOVERY_MODE:
    // Routed through the public setter, so locking and change-only notification apply to property
    // writes too.
    velmora_discoverer_set_discovery_mode(
        self, static_cast<VelmoraDiscovererDiscoveryMode>(g_value_get_enum(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_discoverer_get_property(GObject *object, guint prop_id, GValue *value,
                                            GParamSpec *pspec) {
  auto *self = VELMORA_DISCOVERER(object);

  switch (prop_id) {
  case PROP_DISCOVERY_MODE:
    g_value_set_enum(value, velmora_discoverer_get_discovery_mode(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_discoverer_class_init(VelmoraDiscovererClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  VelmoraFeatureClass *feature_class = VELMORA_FEATURE_CLASS(klass);

  gobject_class->set_property = velmora_discoverer_set_property;
  gobject_class->get_property = velmora_discoverer_get_property;
  gobject_class->dispose = velmora_discoverer_dispose;
  gobject_class->finalize = velmora_discoverer_finalize;

  feature_class->prepare = velmora_discoverer_prepare;
  feature_class->unprepare = velmora_discoverer_unprepare;
  feature_class->played_item_changed = velmora_discoverer_played_item_changed;
  feature_class->queue_item_added = velmora_discoverer_queue_item_added;
  feature_class->queue_item_removed = velmora_discoverer_queue_item_removed;
  feature_class->queue_cleared = velmora_discoverer_queue_cleared;

  // With G_PARAM_EXPLICIT_NOTIFY, "notify" fires only from the setter's own call, when the value
  // actually changes.
  props[PROP_DISCOVERY_MODE] = g_param_spec_enum(
      "discovery-mode", "Discovery Mode", "Which queued items are discovered",
      VELMORA_TYPE_DISCOVERER_DISCOVERY_MODE, DEFAULT_DISCOVERY_MODE,
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                               G_PARAM_EXPLICIT_NOTIFY));

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}
