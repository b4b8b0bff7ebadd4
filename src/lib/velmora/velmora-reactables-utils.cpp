/* Velmora: helpers for reactable enhancers.
 *
 * Reactables run on their player's reactables thread; the queue and the
 * timelines belong to the application's thread. These helpers carry one
 * change over and wait for it, unless the player is going away: then the
 * wait ends at once and the change is dropped. */
#include "velmora-reactable.h"

#include "velmora-player-private.h"
#include "velmora-features-wait-private.h"
#include "velmora-shared-utils-private.h"
#include "velmora-timeline.h"
#include "velmora-utils-private.h"

namespace {

/* Runs the change on the player's application context and waits. The caller
 * keeps every object alive for the whole call. */
void alter_on_app_sync(VelmoraPlayer *player, VelmoraUtilsListAlterData *data) {
  velmora_manager_gate_invoke_sync(velmora_player_get_app_context(player), velmora_utils_list_alter,
                                   data, FALSE);
}

void alter_queue(VelmoraReactable *reactable, VelmoraMediaItem *item, VelmoraMediaItem *after_item,
                 VelmoraUtilsListAlterMethod method) {
  VelmoraPlayer *player = velmora_reactable_get_player(reactable);
  if (!player)
    return;

  VelmoraUtilsListAlterData data{G_OBJECT(velmora_player_get_queue(player)), G_OBJECT(item),
                                 G_OBJECT(after_item), method};
  alter_on_app_sync(player, &data);
  gst_object_unref(player);
}

void alter_timeline(VelmoraReactable *reactable, VelmoraTimeline *timeline, VelmoraMarker *marker,
                    VelmoraUtilsListAlterMethod method) {
  VelmoraPlayer *player = velmora_reactable_get_player(reactable);
  if (!player)
    return;

  VelmoraUtilsListAlterData data{G_OBJECT(timeline), G_OBJECT(marker), nullptr, method};
  alter_on_app_sync(player, &data);
  gst_object_unref(player);
}

} // namespace

/**
 * velmora_reactable_get_player:
 * @reactable: a #VelmoraReactable
 *
 * Gets the player @reactable reacts to.
 *
 * Returns: (transfer full) (nullable): the #VelmoraPlayer, or %NULL.
 */
VelmoraPlayer *velmora_reactable_get_player(VelmoraReactable *reactable) {
  g_return_val_if_fail(VELMORA_IS_REACTABLE(reactable), nullptr);

  GstObject *parent = gst_object_get_parent(GST_OBJECT_CAST(reactable));
  if (parent && !VELMORA_IS_PLAYER(parent))
    gst_clear_object(&parent);

  return VELMORA_PLAYER_CAST(parent);
}

/**
 * velmora_reactable_queue_append_sync:
 * @reactable: a #VelmoraReactable
 * @item: a #VelmoraMediaItem
 *
 * Appends @item to the queue of the player of @reactable on the
 * application's main context and waits until it is done.
 */
void velmora_reactable_queue_append_sync(VelmoraReactable *reactable, VelmoraMediaItem *item) {
  g_return_if_fail(VELMORA_IS_REACTABLE(reactable));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));
  alter_queue(reactable, item, nullptr, VELMORA_UTILS_LIST_ALTER_QUEUE_APPEND);
}

/**
 * velmora_reactable_queue_insert_sync:
 * @reactable: a #VelmoraReactable
 * @item: a #VelmoraMediaItem
 * @after_item: (nullable): the item to insert after
 *
 * Inserts @item after @after_item in the queue of the player of @reactable,
 * on the application's main context, and waits until it is done. With
 * %NULL @after_item the item goes first; an @after_item that is not in the
 * queue appends it.
 */
void velmora_reactable_queue_insert_sync(VelmoraReactable *reactable, VelmoraMediaItem *item,
                                         VelmoraMediaItem *after_item) {
  g_return_if_fail(VELMORA_IS_REACTABLE(reactable));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));
  g_return_if_fail(after_item == nullptr || VELMORA_IS_MEDIA_ITEM(after_item));
  alter_queue(reactable, item, after_item, VELMORA_UTILS_LIST_ALTER_QUEUE_INSERT);
}

/**
 * velmora_reactable_queue_remove_sync:
 * @reactable: a #VelmoraReactable
 * @item: a #VelmoraMediaItem
 *
 * Removes @item from the queue of the player of @reactable on the
 * application's main context and waits until it is done.
 */
void velmora_reactable_queue_remove_sync(VelmoraReactable *reactable, VelmoraMediaItem *item) {
  g_return_if_fail(VELMORA_IS_REACTABLE(reactable));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));
  alter_queue(reactable, item, nullptr, VELMORA_UTILS_LIST_ALTER_QUEUE_REMOVE);
}

/**
 * velmora_reactable_queue_clear_sync:
 * @reactable: a #VelmoraReactable
 *
 * Clears the queue of the player of @reactable on the application's main
 * context and waits until it is done.
 */
void velmora_reactable_queue_clear_sync(VelmoraReactable *reactable) {
  g_return_if_fail(VELMORA_IS_REACTABLE(reactable));
  alter_queue(reactable, nullptr, nullptr, VELMORA_UTILS_LIST_ALTER_QUEUE_CLEAR);
}

/**
 * velmora_reactable_timeline_insert_sync:
 * @reactable: a #VelmoraReactable
 * @timeline: a #VelmoraTimeline
 * @marker: a #VelmoraMarker
 *
 * Inserts @marker into @timeline on the application's main context and waits
 * until it is done.
 */
void velmora_reactable_timeline_insert_sync(VelmoraReactable *reactable, VelmoraTimeline *timeline,
                                            VelmoraMarker *marker) {
  g_return_if_fail(VELMORA_IS_REACTABLE(reactable));
  g_return_if_fail(VELMORA_IS_TIMELINE(timeline));
  g_return_if_fail(VELMORA_IS_MARKER(marker));
  alter_timeline(reactable, timeline, marker, VELMORA_UTILS_LIST_ALTER_TIMELINE_INSERT);
}

/**
 * velmora_reactable_timeline_remove_sync:
 * @reactable: a #VelmoraReactable
 * @timeline: a #VelmoraTimeline
 * @marker: a #VelmoraMarker
 *
 * Removes @marker from @timeline on the application's main context and waits
 * until it is done.
 */
void velmora_reactable_timeline_remove_sync(VelmoraReactable *reactable, VelmoraTimeline *timeline,
                                            VelmoraMarker *marker) {
  g_return_if_fail(VELMORA_IS_REACTABLE(reactable));
  g_return_if_fail(VELMORA_IS_TIMELINE(timeline));
  g_return_if_fail(VELMORA_IS_MARKER(marker));
  alter_timeline(reactable, timeline, marker, VELMORA_UTILS_LIST_ALTER_TIMELINE_REMOVE);
}
