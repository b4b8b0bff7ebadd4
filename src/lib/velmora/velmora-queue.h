#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-media-item.h>

G_BEGIN_DECLS

/**
 * VelmoraQueueProgressionMode:
 * @VELMORA_QUEUE_PROGRESSION_NONE: nothing follows; playback stops
 * @VELMORA_QUEUE_PROGRESSION_CONSECUTIVE: the following item; nothing after the last
 * @VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM: the current item again
 * @VELMORA_QUEUE_PROGRESSION_CAROUSEL: the following item; the first after the last
 * @VELMORA_QUEUE_PROGRESSION_SHUFFLE: a random item not yet played in this shuffle cycle
 *
 * Which item the queue plays after the current one ends.
 */
typedef enum {
  VELMORA_QUEUE_PROGRESSION_NONE = 0,
  VELMORA_QUEUE_PROGRESSION_CONSECUTIVE = 1,
  VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM = 2,
  VELMORA_QUEUE_PROGRESSION_CAROUSEL = 3,
  VELMORA_QUEUE_PROGRESSION_SHUFFLE = 4,
} VelmoraQueueProgressionMode;

#define VELMORA_TYPE_QUEUE (velmora_queue_get_type())
/**
 * VelmoraQueue:
 *
 * The ordered media items of one player, which one is current, and which one follows it by the
 * progression mode.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraQueue, velmora_queue, VELMORA, QUEUE, GstObject)

VELMORA_API
void velmora_queue_add_item(VelmoraQueue *queue, VelmoraMediaItem *item);

VELMORA_API
void velmora_queue_insert_item(VelmoraQueue *queue, VelmoraMediaItem *item, gint index);

VELMORA_API
void velmora_queue_insert_item_after(VelmoraQueue *queue, VelmoraMediaItem *item,
                                     VelmoraMediaItem *after_item);

VELMORA_API
void velmora_queue_reposition_item(VelmoraQueue *queue, VelmoraMediaItem *item, gint index);

VELMORA_API
VelmoraMediaItem *velmora_queue_steal_index(VelmoraQueue *queue, guint index);

VELMORA_API
void velmora_queue_remove_index(VelmoraQueue *queue, guint index);

VELMORA_API
void velmora_queue_remove_item(VelmoraQueue *queue, VelmoraMediaItem *item);

VELMORA_API
void velmora_queue_clear(VelmoraQueue *queue);

VELMORA_API
gboolean velmora_queue_select_index(VelmoraQueue *queue, guint index);

VELMORA_API
gboolean velmora_queue_select_item(VelmoraQueue *queue, VelmoraMediaItem *item);

VELMORA_API
gboolean velmora_queue_select_next_item(VelmoraQueue *queue);

VELMORA_API
gboolean velmora_queue_select_previous_item(VelmoraQueue *queue);

VELMORA_API
VelmoraMediaItem *velmora_queue_get_item(VelmoraQueue *queue, guint index);

VELMORA_API
VelmoraMediaItem *velmora_queue_get_current_item(VelmoraQueue *queue);

VELMORA_API
guint velmora_queue_get_current_index(VelmoraQueue *queue);

VELMORA_API
gboolean velmora_queue_item_is_current(VelmoraQueue *queue, VelmoraMediaItem *item);

VELMORA_API
gboolean velmora_queue_find_item(VelmoraQueue *queue, VelmoraMediaItem *item, guint *index);

VELMORA_API
guint velmora_queue_get_n_items(VelmoraQueue *queue);

VELMORA_API
void velmora_queue_set_progression_mode(VelmoraQueue *queue, VelmoraQueueProgressionMode mode);

VELMORA_API
VelmoraQueueProgressionMode velmora_queue_get_progression_mode(VelmoraQueue *queue);

VELMORA_API
void velmora_queue_set_gapless(VelmoraQueue *queue, gboolean gapless);

VELMORA_API
gboolean velmora_queue_get_gapless(VelmoraQueue *queue);

VELMORA_API
void velmora_queue_set_instant(VelmoraQueue *queue, gboolean instant);

VELMORA_API
gboolean velmora_queue_get_instant(VelmoraQueue *queue);

G_END_DECLS
