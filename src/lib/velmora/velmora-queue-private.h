/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-queue.h"

G_BEGIN_DECLS

typedef struct _VelmoraPlayer VelmoraPlayer;
typedef struct _VelmoraAppBus VelmoraAppBus;

/* How a newly current item is handed to playbin. */
typedef enum {
  VELMORA_QUEUE_ITEM_CHANGE_NORMAL = 1,
  VELMORA_QUEUE_ITEM_CHANGE_INSTANT = 2,
  VELMORA_QUEUE_ITEM_CHANGE_GAPLESS = 3,
} VelmoraQueueItemChangeMode;

VelmoraQueue *velmora_queue_new(void);

/* Worker thread, at end of stream. Returns TRUE when the queue continued with
 * another item (or restarted the current one). */
gboolean velmora_queue_handle_eos(VelmoraQueue *queue, VelmoraPlayer *player);

/* playbin's streaming thread: with "gapless" on, hands the next item to the
 * player without selecting it. */
void velmora_queue_handle_about_to_finish(VelmoraQueue *queue, VelmoraPlayer *player);

/* Worker thread, on stream start: adopts @played_item as current without
 * asking the player to load it. */
void velmora_queue_handle_played_item_changed(VelmoraQueue *queue, VelmoraMediaItem *played_item,
                                              VelmoraAppBus *app_bus);

/* Application context: inserts the playlist entries after the first one
 * directly after @playlist_item. */
void velmora_queue_handle_playlist(VelmoraQueue *queue, VelmoraMediaItem *playlist_item,
                                   GListModel *playlist);

G_END_DECLS
