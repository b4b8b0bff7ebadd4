/* Velmora: library-wide helpers. */
#include "velmora-utils-private.h"

#include "velmora-shared-utils-private.h"
#include "velmora-features-wait-private.h"

#define GST_CAT_DEFAULT velmora_utils_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

// Must run before any function below logs, since it creates the category their GST_DEBUG and
// GST_ERROR calls write to.
void velmora_utils_initialize(void) {
  GST_DEBUG_CATEGORY_INIT(velmora_utils_debug, "velmorautils", 0, "Velmora Utilities");
}

namespace {

// Lives on the caller's stack with borrowed pointers, which holds because the caller does not
// return before the notifications have run.
struct notify_data {
  GObject *object;
  GParamSpec *const *pspecs;
  guint n_pspecs;
};

gpointer props_notify_func(gpointer user_data) noexcept {
  auto *data = static_cast<notify_data *>(user_data);
  for (guint i = 0; i < data->n_pspecs; i++)
    g_object_notify_by_pspec(data->object, data->pspecs[i]);
  return nullptr;
}

} // namespace

void velmora_utils_props_notify_on_main_sync(GObject *object, GParamSpec *const *pspecs,
                                             guint n_pspecs) {
  notify_data data{object, pspecs, n_pspecs};
  GMainContext *context = g_main_context_default();

  // A thread that already owns the default context emits directly: handing the work to that
  // context and waiting would block the only thread able to run it.
  if (g_main_context_is_owner(context)) {
    props_notify_func(&data);
    return;
  }

  GST_DEBUG("Notifying %u properties on main context", n_pspecs);
  velmora_shared_utils_context_invoke_sync(context, props_notify_func, &data);
}

gboolean velmora_utils_set_value_from_variant(GValue *value, GVariant *variant) {
  const gchar *type = g_variant_get_type_string(variant);

  // Only one-character type strings select a case: u picks 'u', while au or (ii) fall to '\0' and
  // so to the error below.
  switch (type[0] != '\0' && type[1] == '\0' ? type[0] : '\0') {
  case 'b':
    // g_value_init requires an uninitialised, zero-filled value; on the unsupported path @value is
    // left untouched.
    g_value_init(value, G_TYPE_BOOLEAN);
    g_value_set_boolean(value, g_variant_get_boolean(variant));
    return TRUE;
  case 'd':
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, g_variant_get_double(variant));
    return TRUE;
  case 'i':
    g_value_init(value, G_TYPE_INT);
    g_value_set_int(value, g_variant_get_int32(variant));
    return TRUE;
  case 's':
    g_value_init(value, G_TYPE_STRING);
    // g_value_set_string copies the string, so @value does not depend on @variant afterwards.
    g_value_set_string(value, g_variant_get_string(variant, nullptr));
    return TRUE;
  case 'u':
    g_value_init(value, G_TYPE_UINT);
    g_value_set_uint(value, g_variant_get_uint32(variant));
    return TRUE;
  default:
    break;
  }

  GST_ERROR("Unsupported conversion for variant type: %s", type);
  return FALSE;
}

/* ---- Main-context list helpers (queue and timeline) ----
 * This section belongs to the media model; it is filled in there. */

#include "velmora-queue.h"
#include "velmora-timeline.h"

// Runs on the thread that owns the default main context, so the queue and timeline calls it makes
// emit their signals there.
gpointer velmora_utils_list_alter(gpointer user_data) {
  auto *data = static_cast<VelmoraUtilsListAlterData *>(user_data);

  switch (data->method) {
  case VELMORA_UTILS_LIST_ALTER_QUEUE_APPEND:
    velmora_queue_add_item(VELMORA_QUEUE(data->list), VELMORA_MEDIA_ITEM(data->item));
    break;
  case VELMORA_UTILS_LIST_ALTER_QUEUE_INSERT: {
    auto *queue = VELMORA_QUEUE(data->list);
    // Without after_item the index stays 0, the front of the queue.
    gint index = 0;

    /* The position is found here, on the main context, so that it matches
     * the queue the insertion sees. */
    if (data->after_item) {
      guint found;
      // Found at position 2 gives index 3, right after it; an after_item not in the queue gives
      // -1, passed on as is.
      index = velmora_queue_find_item(queue, VELMORA_MEDIA_ITEM(data->after_item), &found)
                  ? static_cast<gint>(found) + 1
                  : -1;
    }
    velmora_queue_insert_item(queue, VELMORA_MEDIA_ITEM(data->item), index);
    break;
  }
  case VELMORA_UTILS_LIST_ALTER_QUEUE_REMOVE:
    velmora_queue_remove_item(VELMORA_QUEUE(data->list), VELMORA_MEDIA_ITEM(data->item));
    break;
  case VELMORA_UTILS_LIST_ALTER_QUEUE_CLEAR:
    velmora_queue_clear(VELMORA_QUEUE(data->list));
    break;
  case VELMORA_UTILS_LIST_ALTER_TIMELINE_INSERT:
    velmora_timeline_insert_marker(VELMORA_TIMELINE(data->list), VELMORA_MARKER(data->item));
    break;
  case VELMORA_UTILS_LIST_ALTER_TIMELINE_REMOVE:
    velmora_timeline_remove_marker(VELMORA_TIMELINE(data->list), VELMORA_MARKER(data->item));
    break;
  }

  return nullptr;
}

namespace {

void list_alter_on_main_sync(GObject *list, GObject *item, GObject *after_item,
                             VelmoraUtilsListAlterMethod method) {
  // Heap allocated and freed only after the blocking call returns, so the main context never reads
  // freed data while the caller waits.
  auto *data = g_new0(VelmoraUtilsListAlterData, 1);
  data->list = list;
  data->item = item;
  data->after_item = after_item;
  data->method = method;

  GST_DEBUG("List alter method %i on main context", method);
  /* From a features or reactables thread, the wait ends when the player
   * stops that manager (the change is then dropped) */
  velmora_manager_gate_invoke_sync(g_main_context_default(), velmora_utils_list_alter, data, TRUE);
  g_free(data);
}

} // namespace

void velmora_utils_queue_append_on_main_sync(VelmoraQueue *queue, VelmoraMediaItem *item) {
  // The argument checks run on the calling thread, before anything is sent to the main context, so
  // a bad argument never reaches velmora_utils_list_alter.
  g_return_if_fail(VELMORA_IS_QUEUE(queue));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));
  list_alter_on_main_sync(G_OBJECT(queue), G_OBJECT(item), nullptr,
                          VELMORA_UTILS_LIST_ALTER_QUEUE_APPEND);
}

void velmora_utils_queue_insert_on_main_sync(VelmoraQueue *queue, VelmoraMediaItem *item,
                                             VelmoraMediaItem *after_item) {
  g_return_if_fail(VELMORA_IS_QUEUE(queue));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));
  // A NULL after_item is allowed and means insertion at the front.
  g_return_if_fail(after_item == nullptr || VELMORA_IS_MEDIA_ITEM(after_item));
  list_alter_on_main_sync(G_OBJECT(queue), G_OBJECT(item), G_OBJECT(after_item),
                          VELMORA_UTILS_LIST_ALTER_QUEUE_INSERT);
}

void velmora_utils_queue_remove_on_main_sync(VelmoraQueue *queue, VelmoraMediaItem *item) {
  g_return_if_fail(VELMORA_IS_QUEUE(queue));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));
  list_alter_on_main_sync(G_OBJECT(queue), G_OBJECT(item), nullptr,
                          VELMORA_UTILS_LIST_ALTER_QUEUE_REMOVE);
}

void velmora_utils_queue_clear_on_main_sync(VelmoraQueue *queue) {
  g_return_if_fail(VELMORA_IS_QUEUE(queue));
  // Clear needs no item; both item slots stay NULL.
  list_alter_on_main_sync(G_OBJECT(queue), nullptr, nullptr, VELMORA_UTILS_LIST_ALTER_QUEUE_CLEAR);
}

void velmora_utils_timeline_insert_on_main_sync(VelmoraTimeline *timeline, VelmoraMarker *marker) {
  g_return_if_fail(VELMORA_IS_TIMELINE(timeline));
  g_return_if_fail(VELMORA_IS_MARKER(marker));
  // Timeline changes travel the same route, so the duplicate check and the sorted insertion happen
  // on the main context.
  list_alter_on_main_sync(G_OBJECT(timeline), G_OBJECT(marker), nullptr,
                          VELMORA_UTILS_LIST_ALTER_TIMELINE_INSERT);
}

void velmora_utils_timeline_remove_on_main_sync(VelmoraTimeline *timeline, VelmoraMarker *marker) {
  g_return_if_fail(VELMORA_IS_TIMELINE(timeline));
  g_return_if_fail(VELMORA_IS_MARKER(marker));
  list_alter_on_main_sync(G_OBJECT(timeline), G_OBJECT(marker), nullptr,
                          VELMORA_UTILS_LIST_ALTER_TIMELINE_REMOVE);
}

/* ---- End of main-context list helpers ---- */
