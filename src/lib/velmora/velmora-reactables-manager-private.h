/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include "velmora-enhancer-proxy.h"
#include "velmora-media-item.h"
#include "velmora-player.h"
#include "velmora-queue.h"
#include "velmora-reactable.h"
#include "velmora-threaded-object.h"

G_BEGIN_DECLS

typedef enum {
  /* Zero is what handle_event keeps when a message has no event field, so it is refused there.
     handle_event accepts only values from 1 up to QUEUE_PROGRESSION_CHANGED, so a new event must
     be numbered past it and that upper bound moved. */
  VELMORA_REACTABLES_MANAGER_EVENT_INVALID = 0,
  /* The player state travels as a gint in the "value" field and is cast back to VelmoraPlayerState
     before delivery. */
  VELMORA_REACTABLES_MANAGER_EVENT_STATE_CHANGED = 1,
  VELMORA_REACTABLES_MANAGER_EVENT_POSITION_CHANGED = 2,
  VELMORA_REACTABLES_MANAGER_EVENT_SPEED_CHANGED = 3,
  VELMORA_REACTABLES_MANAGER_EVENT_VOLUME_CHANGED = 4,
  VELMORA_REACTABLES_MANAGER_EVENT_MUTE_CHANGED = 5,
  /* The item travels as an object in "value"; a NULL item reaches the reactables as NULL. */
  VELMORA_REACTABLES_MANAGER_EVENT_PLAYED_ITEM_CHANGED = 6,
  /* The item goes in "value" and the update flags, typed with their own flags GType, go in
     "extra-value". */
  VELMORA_REACTABLES_MANAGER_EVENT_ITEM_UPDATED = 7,
  VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_ADDED = 8,
  VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_REMOVED = 9,
  /* The old index goes in "value" and the new one in "extra-value"; handle_event passes them to
     the reactable in that order. */
  VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_ITEM_REPOSITIONED = 10,
  VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_CLEARED = 11,
  /* This is the highest value handle_event accepts; anything above it is logged and dropped. */
  VELMORA_REACTABLES_MANAGER_EVENT_QUEUE_PROGRESSION_CHANGED = 12,
} VelmoraReactablesManagerEvent;

#define VELMORA_TYPE_REACTABLES_MANAGER (velmora_reactables_manager_get_type())
/* This is an unchecked cast, used where the pointer is already known to be a manager, such as
   callback user data. */
#define VELMORA_REACTABLES_MANAGER_CAST(obj) ((VelmoraReactablesManager *)(obj))
G_DECLARE_FINAL_TYPE(VelmoraReactablesManager, velmora_reactables_manager, VELMORA,
                     REACTABLES_MANAGER, VelmoraThreadedObject)

/* Interns the message vocabulary; called once by library initialisation. */
void velmora_reactables_manager_initialize(void);

/* The floating reference is sunk before returning, so the caller owns one full reference and drops
   it with gst_object_unref. */
VelmoraReactablesManager *velmora_reactables_manager_new(void);

/* Every call below only posts one message and never blocks; any thread. */
void velmora_reactables_manager_trigger_state_changed(VelmoraReactablesManager *manager,
                                                      VelmoraPlayerState state);
/* The position is carried as a gdouble in "value". */
void velmora_reactables_manager_trigger_position_changed(VelmoraReactablesManager *manager,
                                                         gdouble position);
void velmora_reactables_manager_trigger_speed_changed(VelmoraReactablesManager *manager,
                                                      gdouble speed);
void velmora_reactables_manager_trigger_volume_changed(VelmoraReactablesManager *manager,
                                                       gdouble volume);
/* Mute is carried as a gboolean in "value". */
void velmora_reactables_manager_trigger_mute_changed(VelmoraReactablesManager *manager,
                                                     gboolean mute);
void velmora_reactables_manager_trigger_played_item_changed(VelmoraReactablesManager *manager,
                                                            VelmoraMediaItem *item);
void velmora_reactables_manager_trigger_item_updated(VelmoraReactablesManager *manager,
                                                     VelmoraMediaItem *item,
                                                     VelmoraReactableItemUpdatedFlags flags);
/* The item goes in "value" and its queue index, as a guint, in "extra-value". */
void velmora_reactables_manager_trigger_queue_item_added(VelmoraReactablesManager *manager,
                                                         VelmoraMediaItem *item, guint index);
void velmora_reactables_manager_trigger_queue_item_removed(VelmoraReactablesManager *manager,
                                                           VelmoraMediaItem *item, guint index);
void velmora_reactables_manager_trigger_queue_item_repositioned(VelmoraReactablesManager *manager,
                                                                guint before, guint after);
/* This message carries no value; reactables get only the notification. */
void velmora_reactables_manager_trigger_queue_cleared(VelmoraReactablesManager *manager);
void velmora_reactables_manager_trigger_queue_progression_changed(
    VelmoraReactablesManager *manager, VelmoraQueueProgressionMode mode);
/* Ownership of config passes to the manager, whether the message is delivered or dropped. It is
   applied only if a reactable was already created for proxy; otherwise it is discarded. */
void velmora_reactables_manager_trigger_configure_take_config(VelmoraReactablesManager *manager,
                                                              VelmoraEnhancerProxy *proxy,
                                                              GstStructure *config);
/* Ownership of msg passes to the manager. Every reactable whose interface has message_received
   gets the same message, in creation order. */
void velmora_reactables_manager_post_message(VelmoraReactablesManager *manager, GstMessage *msg);

/* Called by the player on its application thread before it releases the
 * manager: the manager drops everything still posted, and a reactable that
 * waits for the application's context stops waiting (its change is dropped),
 * so releasing the manager never deadlocks. */
void velmora_reactables_manager_stop(VelmoraReactablesManager *manager);

G_END_DECLS
