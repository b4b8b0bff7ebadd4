/* Velmora app: the drop-down queue panel, its selection model and the
 * progression-mode model. */
#pragma once

#include <gtk/gtk.h>
#include <velmora/velmora.h>

G_BEGIN_DECLS

#define VELMORA_APP_TYPE_QUEUE_SELECTION (velmora_app_queue_selection_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppQueueSelection, velmora_app_queue_selection, VELMORA_APP, QUEUE_SELECTION, GObject)

VelmoraAppQueueSelection *velmora_app_queue_selection_new(VelmoraQueue *queue);
VelmoraQueue *velmora_app_queue_selection_get_queue(VelmoraAppQueueSelection *selection);
void velmora_app_queue_selection_set_queue(VelmoraAppQueueSelection *selection, VelmoraQueue *queue);

#define VELMORA_APP_TYPE_QUEUE_PROGRESSION_ITEM (velmora_app_queue_progression_item_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppQueueProgressionItem, velmora_app_queue_progression_item, VELMORA_APP,
                     QUEUE_PROGRESSION_ITEM, GObject)

VelmoraAppQueueProgressionItem *velmora_app_queue_progression_item_new(const gchar *icon_name, const gchar *label);

#define VELMORA_APP_TYPE_QUEUE_PROGRESSION_MODEL (velmora_app_queue_progression_model_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppQueueProgressionModel, velmora_app_queue_progression_model, VELMORA_APP,
                     QUEUE_PROGRESSION_MODEL, GObject)

#define VELMORA_APP_TYPE_QUEUE_LIST (velmora_app_queue_list_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppQueueList, velmora_app_queue_list, VELMORA_APP, QUEUE_LIST, GtkBox)

/* Drop handling, reachable without a pointer: @gap_item (may be NULL) is the
 * row holding the drop gap, @after whether the gap is below it. */
gboolean velmora_app_queue_list_drop_value(VelmoraAppQueueList *list, const GValue *value,
                                           VelmoraMediaItem *gap_item, gboolean after);
gint velmora_app_queue_list_target_index(guint gap_index, gboolean after, gint dragged_index);

G_END_DECLS
