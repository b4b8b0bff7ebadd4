#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-media-item.h>
#include <velmora/velmora-player.h>
#include <velmora/velmora-queue.h>

G_BEGIN_DECLS

/**
 * VelmoraReactableItemUpdatedFlags:
 * @VELMORA_REACTABLE_ITEM_UPDATED_TITLE: the title changed
 * @VELMORA_REACTABLE_ITEM_UPDATED_DURATION: the duration changed
 * @VELMORA_REACTABLE_ITEM_UPDATED_TIMELINE: the timeline changed
 * @VELMORA_REACTABLE_ITEM_UPDATED_TAGS: the tags changed
 * @VELMORA_REACTABLE_ITEM_UPDATED_REDIRECT_URI: the redirect URI changed
 * @VELMORA_REACTABLE_ITEM_UPDATED_CACHE_LOCATION: the cache location changed
 *
 * What changed in a media item.
 */
typedef enum {
  VELMORA_REACTABLE_ITEM_UPDATED_TITLE = 1 << 0,
  VELMORA_REACTABLE_ITEM_UPDATED_DURATION = 1 << 1,
  VELMORA_REACTABLE_ITEM_UPDATED_TIMELINE = 1 << 2,
  VELMORA_REACTABLE_ITEM_UPDATED_TAGS = 1 << 3,
  VELMORA_REACTABLE_ITEM_UPDATED_REDIRECT_URI = 1 << 4,
  VELMORA_REACTABLE_ITEM_UPDATED_CACHE_LOCATION = 1 << 5,
} VelmoraReactableItemUpdatedFlags;

#define VELMORA_TYPE_REACTABLE (velmora_reactable_get_type())
/**
 * VelmoraReactable:
 *
 * The interface of enhancers that react to player, queue and item events.
 */
VELMORA_API
G_DECLARE_INTERFACE(VelmoraReactable, velmora_reactable, VELMORA, REACTABLE, GstObject)

/**
 * VelmoraReactableInterface:
 * @parent_iface: parent interface type.
 * @state_changed: the player state changed.
 * @position_changed: the position changed, in seconds.
 * @speed_changed: the speed changed.
 * @volume_changed: the volume changed.
 * @mute_changed: the mute state changed.
 * @played_item_changed: another item plays.
 * @item_updated: something in an item changed.
 * @queue_item_added: an item was added to the queue.
 * @queue_item_removed: an item was removed from the queue.
 * @queue_item_repositioned: an item moved in the queue.
 * @queue_cleared: the queue was cleared.
 * @queue_progression_changed: the queue progression mode changed.
 * @message_received: a message was posted to reactables.
 *
 * Interface of enhancers that react to player events. Every slot is
 * optional.
 */
struct _VelmoraReactableInterface {
  GTypeInterface parent_iface;

  void (*state_changed)(VelmoraReactable *reactable, VelmoraPlayerState state);
  void (*position_changed)(VelmoraReactable *reactable, gdouble position);
  void (*speed_changed)(VelmoraReactable *reactable, gdouble speed);
  void (*volume_changed)(VelmoraReactable *reactable, gdouble volume);
  void (*mute_changed)(VelmoraReactable *reactable, gboolean mute);
  void (*played_item_changed)(VelmoraReactable *reactable, VelmoraMediaItem *item);
  void (*item_updated)(VelmoraReactable *reactable, VelmoraMediaItem *item,
                       VelmoraReactableItemUpdatedFlags flags);
  void (*queue_item_added)(VelmoraReactable *reactable, VelmoraMediaItem *item, guint index);
  void (*queue_item_removed)(VelmoraReactable *reactable, VelmoraMediaItem *item, guint index);
  void (*queue_item_repositioned)(VelmoraReactable *reactable, guint before, guint after);
  void (*queue_cleared)(VelmoraReactable *reactable);
  void (*queue_progression_changed)(VelmoraReactable *reactable, VelmoraQueueProgressionMode mode);
  void (*message_received)(VelmoraReactable *reactable, GstMessage *msg);

  /*< private >*/
  gpointer padding[8];
};

VELMORA_API
VelmoraPlayer *velmora_reactable_get_player(VelmoraReactable *reactable);

VELMORA_API
void velmora_reactable_queue_append_sync(VelmoraReactable *reactable, VelmoraMediaItem *item);

VELMORA_API
void velmora_reactable_queue_insert_sync(VelmoraReactable *reactable, VelmoraMediaItem *item,
                                         VelmoraMediaItem *after_item);

VELMORA_API
void velmora_reactable_queue_remove_sync(VelmoraReactable *reactable, VelmoraMediaItem *item);

VELMORA_API
void velmora_reactable_queue_clear_sync(VelmoraReactable *reactable);

VELMORA_API
void velmora_reactable_timeline_insert_sync(VelmoraReactable *reactable, VelmoraTimeline *timeline,
                                            VelmoraMarker *marker);

VELMORA_API
void velmora_reactable_timeline_remove_sync(VelmoraReactable *reactable, VelmoraTimeline *timeline,
                                            VelmoraMarker *marker);

G_END_DECLS
