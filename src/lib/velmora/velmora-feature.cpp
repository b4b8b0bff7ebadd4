/* Velmora: base of features, optional add-ons attached to one player.
 *
 * A feature only implements the slots it needs. Which thread calls them and
 * in which order is the features manager's business: this file keeps the
 * "prepared" state that gates every slot, and turns property changes made on
 * any thread into events for the features thread. */
#include "velmora-feature-private.h"

#include "velmora-features-manager-private.h"
#include "velmora-player-private.h"

// Holds two pieces of per-feature state: the prepared flag, touched only on the features thread,
// and the owning player pointer, guarded by the object lock. Prepare and unprepare flip the flag
// through the optional class slots. Every other call_ wrapper checks both the flag and the slot
// pointer, so a feature that is unprepared or lacks a slot sees nothing. Claim binds the feature
// to one player under the lock. Property notifications are handed to the parent player's features
// manager before the normal GObject dispatch runs.
#define GST_CAT_DEFAULT velmora_feature_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

typedef struct {
  gboolean prepared;     /* features thread only */
  VelmoraPlayer *player; /* (lock) the player it was added to; not a reference */
} VelmoraFeaturePrivate;

G_DEFINE_TYPE_WITH_CODE(VelmoraFeature, velmora_feature, GST_TYPE_OBJECT,
                        G_ADD_PRIVATE(VelmoraFeature)
                        GST_DEBUG_CATEGORY_INIT(velmora_feature_debug, "velmorafeature", 0,
                                                "Velmora Feature"))

static inline VelmoraFeaturePrivate *get_priv(VelmoraFeature *self) {
  return static_cast<VelmoraFeaturePrivate *>(velmora_feature_get_instance_private(self));
}

static inline VelmoraFeatureClass *klass_of(VelmoraFeature *self) {
  return VELMORA_FEATURE_GET_CLASS(self);
}

gboolean velmora_feature_call_prepare(VelmoraFeature *self) {
  auto *priv = get_priv(self);

  // Already prepared: report success without running the slot a second time.
  if (priv->prepared)
    return TRUE;

  auto *klass = klass_of(self);
  // A class without a prepare slot counts as prepared at once. A slot returning FALSE leaves the
  // flag clear, so the feature gets no slot calls, and a later call_prepare will run the slot
  // again.
  priv->prepared = klass->prepare ? klass->prepare(self) : TRUE;
  GST_DEBUG_OBJECT(self, "Prepared: %s", priv->prepared ? "yes" : "no");

  return priv->prepared;
}

gboolean velmora_feature_call_unprepare(VelmoraFeature *self) {
  auto *priv = get_priv(self);

  if (!priv->prepared)
    return TRUE;

  auto *klass = klass_of(self);
  // The flag is the negation of the slot's result. If unprepare returns FALSE, the feature stays
  // prepared and keeps receiving slot calls. A class without the slot is simply marked unprepared.
  // The return value is TRUE exactly when the flag ended up clear.
  priv->prepared = klass->unprepare ? !klass->unprepare(self) : FALSE;
  GST_DEBUG_OBJECT(self, "Unprepared: %s", priv->prepared ? "no" : "yes");

  return !priv->prepared;
}

gboolean velmora_feature_claim(VelmoraFeature *self, VelmoraPlayer *player) {
  auto *priv = get_priv(self);
  GST_OBJECT_LOCK(self);
  // Succeeds when no player is bound yet or when the same player claims again. For example, once
  // player A has claimed the feature, a claim by player B returns FALSE and A stays bound.
  gboolean claimed = !priv->player || priv->player == player;
  if (claimed)
    priv->player = player;
  GST_OBJECT_UNLOCK(self);
  return claimed;
}

gboolean velmora_feature_is_prepared(VelmoraFeature *self) {
  // Read without the lock; only the features thread writes this flag, so readers on that thread
  // see a consistent value.
  return get_priv(self)->prepared;
}

/* Calls @slot when the feature is prepared and implements it. */
#define CALL_SLOT(self, slot, ...)                                                             \
  G_STMT_START {                                                                               \
    auto *klass = klass_of(self);                                                              \
    if (get_priv(self)->prepared && klass->slot)                                               \
      klass->slot(self __VA_OPT__(, ) __VA_ARGS__);                                            \
  }                                                                                            \
  G_STMT_END

void velmora_feature_call_property_changed(VelmoraFeature *self, GParamSpec *pspec) {
  CALL_SLOT(self, property_changed, pspec);
}

void velmora_feature_call_state_changed(VelmoraFeature *self, VelmoraPlayerState state) {
  CALL_SLOT(self, state_changed, state);
}

void velmora_feature_call_position_changed(VelmoraFeature *self, gdouble position) {
  CALL_SLOT(self, position_changed, position);
}

void velmora_feature_call_speed_changed(VelmoraFeature *self, gdouble speed) {
  CALL_SLOT(self, speed_changed, speed);
}

void velmora_feature_call_volume_changed(VelmoraFeature *self, gdouble volume) {
  CALL_SLOT(self, volume_changed, volume);
}

void velmora_feature_call_mute_changed(VelmoraFeature *self, gboolean mute) {
  CALL_SLOT(self, mute_changed, mute);
}

void velmora_feature_call_played_item_changed(VelmoraFeature *self, VelmoraMediaItem *item) {
  CALL_SLOT(self, played_item_changed, item);
}

void velmora_feature_call_item_updated(VelmoraFeature *self, VelmoraMediaItem *item) {
  CALL_SLOT(self, item_updated, item);
}

void velmora_feature_call_queue_item_added(VelmoraFeature *self, VelmoraMediaItem *item,
                                           guint index) {
  CALL_SLOT(self, queue_item_added, item, index);
}

void velmora_feature_call_queue_item_removed(VelmoraFeature *self, VelmoraMediaItem *item,
                                             guint index) {
  CALL_SLOT(self, queue_item_removed, item, index);
}

void velmora_feature_call_queue_item_repositioned(VelmoraFeature *self, guint before,
                                                  guint after) {
  CALL_SLOT(self, queue_item_repositioned, before, after);
}

void velmora_feature_call_queue_cleared(VelmoraFeature *self) {
  CALL_SLOT(self, queue_cleared);
}

void velmora_feature_call_queue_progression_changed(VelmoraFeature *self,
                                                    VelmoraQueueProgressionMode mode) {
  CALL_SLOT(self, queue_progression_changed, mode);
}

#undef CALL_SLOT

/* Property changes made on any thread reach the feature's own slot on the
 * features thread, after everything posted before them. */
static void velmora_feature_dispatch_properties_changed(GObject *object, guint n_pspecs,
                                                        GParamSpec **pspecs) {
  auto *self = VELMORA_FEATURE(object);
  // Returns a new reference, or NULL when the feature has no parent; that reference is dropped at
  // the end of the block. The features manager sets the parent when it handles the added feature.
  GstObject *parent = gst_object_get_parent(GST_OBJECT_CAST(self));

  if (parent) {
    // Only a player parent leads to a features manager. A feature with no parent, or with a parent
    // of another type, or whose player returns no manager, forwards nothing and gets no
    // property_changed slot call.
    if (VELMORA_IS_PLAYER(parent)) {
      VelmoraFeaturesManager *manager =
          velmora_player_ref_features_manager(VELMORA_PLAYER_CAST(parent));
      if (manager) {
        for (guint i = 0; i < n_pspecs; i++) {
          /* "name" and "parent" belong to every object, not to the feature */
          if (pspecs[i]->owner_type != GST_TYPE_OBJECT)
            velmora_features_manager_trigger_property_changed(manager, self, pspecs[i]);
        }
        gst_object_unref(manager);
      }
    }
    gst_object_unref(parent);
  }

  // The chain-up always runs afterwards, so ordinary notify signals are still emitted
  // synchronously on the thread that changed the property.
  G_OBJECT_CLASS(velmora_feature_parent_class)->dispatch_properties_changed(object, n_pspecs,
                                                                            pspecs);
}

static void velmora_feature_init(VelmoraFeature *) {}

static void velmora_feature_class_init(VelmoraFeatureClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);

  gobject_class->dispatch_properties_changed = velmora_feature_dispatch_properties_changed;
}
