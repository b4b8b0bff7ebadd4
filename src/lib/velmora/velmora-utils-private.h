/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

G_BEGIN_DECLS

void velmora_utils_initialize(void);

/* Emits the notifications, in order, on the default main context in one
 * trip; blocks unless the calling thread already owns that context. */
void velmora_utils_props_notify_on_main_sync(GObject *object, GParamSpec *const *pspecs,
                                             guint n_pspecs);

/* Fills @value from a variant of type "b", "d", "i", "s" or "u". */
gboolean velmora_utils_set_value_from_variant(GValue *value, GVariant *variant);

/* ---- Main-context list helpers (queue and timeline) ----
 * This section belongs to the media model; it is filled in there. */

typedef struct _VelmoraQueue VelmoraQueue;
typedef struct _VelmoraMediaItem VelmoraMediaItem;
typedef struct _VelmoraTimeline VelmoraTimeline;
typedef struct _VelmoraMarker VelmoraMarker;

typedef enum {
  VELMORA_UTILS_LIST_ALTER_QUEUE_APPEND = 1,
  VELMORA_UTILS_LIST_ALTER_QUEUE_INSERT = 2,
  VELMORA_UTILS_LIST_ALTER_QUEUE_REMOVE = 3,
  VELMORA_UTILS_LIST_ALTER_QUEUE_CLEAR = 4,
  VELMORA_UTILS_LIST_ALTER_TIMELINE_INSERT = 5,
  VELMORA_UTILS_LIST_ALTER_TIMELINE_REMOVE = 6,
} VelmoraUtilsListAlterMethod;

/* One change to run on the default main context. No references are taken:
 * the caller keeps the objects alive, which the blocking wait guarantees. */
typedef struct {
  GObject *list;        /* the queue or the timeline */
  GObject *item;        /* the media item or the marker */
  GObject *after_item;  /* queue insert only; NULL inserts at the front */
  VelmoraUtilsListAlterMethod method;
} VelmoraUtilsListAlterData;

/* Applies @data (a VelmoraUtilsListAlterData) on the calling thread, which
 * must own the list's context: the function the helpers below invoke there.
 * Returns NULL. */
gpointer velmora_utils_list_alter(gpointer data);

/* Each runs the queue or timeline operation on the default main context and
 * returns once it has run. Meant for worker and streaming threads. */
void velmora_utils_queue_append_on_main_sync(VelmoraQueue *queue, VelmoraMediaItem *item);
void velmora_utils_queue_insert_on_main_sync(VelmoraQueue *queue, VelmoraMediaItem *item,
                                             VelmoraMediaItem *after_item);
void velmora_utils_queue_remove_on_main_sync(VelmoraQueue *queue, VelmoraMediaItem *item);
void velmora_utils_queue_clear_on_main_sync(VelmoraQueue *queue);
void velmora_utils_timeline_insert_on_main_sync(VelmoraTimeline *timeline, VelmoraMarker *marker);
void velmora_utils_timeline_remove_on_main_sync(VelmoraTimeline *timeline, VelmoraMarker *marker);

/* ---- End of main-context list helpers ---- */

G_END_DECLS
