/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include "velmora-feature.h"
#include "velmora-media-item.h"
#include "velmora-player.h"
#include "velmora-queue.h"
#include "velmora-threaded-object.h"

G_BEGIN_DECLS

typedef enum {
  VELMORA_FEATURES_MANAGER_EVENT_UNKNOWN = 0,
  VELMORA_FEATURES_MANAGER_EVENT_FEATURE_ADDED = 1,
  VELMORA_FEATURES_MANAGER_EVENT_FEATURE_PROPERTY_CHANGED = 2,
  VELMORA_FEATURES_MANAGER_EVENT_STATE_CHANGED = 3,
  VELMORA_FEATURES_MANAGER_EVENT_POSITION_CHANGED = 4,
  VELMORA_FEATURES_MANAGER_EVENT_SPEED_CHANGED = 5,
  VELMORA_FEATURES_MANAGER_EVENT_VOLUME_CHANGED = 6,
  VELMORA_FEATURES_MANAGER_EVENT_MUTE_CHANGED = 7,
  VELMORA_FEATURES_MANAGER_EVENT_PLAYED_ITEM_CHANGED = 8,
  VELMORA_FEATURES_MANAGER_EVENT_ITEM_UPDATED = 9,
  VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_ADDED = 10,
  VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_REMOVED = 11,
  VELMORA_FEATURES_MANAGER_EVENT_QUEUE_ITEM_REPOSITIONED = 12,
  VELMORA_FEATURES_MANAGER_EVENT_QUEUE_CLEARED = 13,
  VELMORA_FEATURES_MANAGER_EVENT_QUEUE_PROGRESSION_CHANGED = 14,
} VelmoraFeaturesManagerEvent;

/* ---- Features bus: a GstBus watched on the features thread ---- */

#define VELMORA_TYPE_FEATURES_BUS (velmora_features_bus_get_type())
G_DECLARE_FINAL_TYPE(VelmoraFeaturesBus, velmora_features_bus, VELMORA, FEATURES_BUS, GstBus)

/* Interns the message vocabulary; called once by library initialisation. */
void velmora_features_bus_initialize(void);

/* Builds the "event" message of @src; @value and @extra_value are taken
 * (either may be NULL). */
GstMessage *velmora_features_bus_new_event(GstObject *src, VelmoraFeaturesManagerEvent event,
                                           GValue *value, GValue *extra_value);

/* Reads an "event" message back; returns UNKNOWN for anything else. The
 * values are borrowed from the message (NULL when absent). */
VelmoraFeaturesManagerEvent velmora_features_bus_parse_event(GstMessage *msg,
                                                             const GValue **value,
                                                             const GValue **extra_value);

/* ---- Features manager ---- */

#define VELMORA_TYPE_FEATURES_MANAGER (velmora_features_manager_get_type())
#define VELMORA_FEATURES_MANAGER_CAST(obj) ((VelmoraFeaturesManager *)(obj))
G_DECLARE_FINAL_TYPE(VelmoraFeaturesManager, velmora_features_manager, VELMORA, FEATURES_MANAGER,
                     VelmoraThreadedObject)

VelmoraFeaturesManager *velmora_features_manager_new(void);

/* Every call below only posts one event and never blocks; any thread. */
void velmora_features_manager_add_feature(VelmoraFeaturesManager *manager, VelmoraFeature *feature,
                                          VelmoraPlayer *parent);
void velmora_features_manager_trigger_property_changed(VelmoraFeaturesManager *manager,
                                                       VelmoraFeature *feature, GParamSpec *pspec);
void velmora_features_manager_trigger_state_changed(VelmoraFeaturesManager *manager,
                                                    VelmoraPlayerState state);
void velmora_features_manager_trigger_position_changed(VelmoraFeaturesManager *manager,
                                                       gdouble position);
void velmora_features_manager_trigger_speed_changed(VelmoraFeaturesManager *manager, gdouble speed);
void velmora_features_manager_trigger_volume_changed(VelmoraFeaturesManager *manager,
                                                     gdouble volume);
void velmora_features_manager_trigger_mute_changed(VelmoraFeaturesManager *manager, gboolean mute);
void velmora_features_manager_trigger_played_item_changed(VelmoraFeaturesManager *manager,
                                                          VelmoraMediaItem *item);
void velmora_features_manager_trigger_item_updated(VelmoraFeaturesManager *manager,
                                                   VelmoraMediaItem *item);
void velmora_features_manager_trigger_queue_item_added(VelmoraFeaturesManager *manager,
                                                       VelmoraMediaItem *item, guint index);
void velmora_features_manager_trigger_queue_item_removed(VelmoraFeaturesManager *manager,
                                                         VelmoraMediaItem *item, guint index);
void velmora_features_manager_trigger_queue_item_repositioned(VelmoraFeaturesManager *manager,
                                                              guint before, guint after);
void velmora_features_manager_trigger_queue_cleared(VelmoraFeaturesManager *manager);
void velmora_features_manager_trigger_queue_progression_changed(VelmoraFeaturesManager *manager,
                                                                VelmoraQueueProgressionMode mode);

/* Called by the player before it releases the manager: a feature waiting for
 * the application's context stops waiting (its change is dropped), so
 * stopping the manager from that context never deadlocks. */
void velmora_features_manager_stop(VelmoraFeaturesManager *manager);

G_END_DECLS
