/* Velmora app: the drop-down queue panel.
 *
 * A row of buttons (add media, a menu with add and clear entries, the
 * progression-mode selector) over a list of the queue's items. Rows can be
 * dragged to another place, onto the trash area that replaces the buttons
 * while a row is dragged, or into another window's queue list; files and
 * URIs dropped on the list are inserted where the gap opens. The list's
 * model mirrors the queue, and its selection is the queue's current item. */
#include "velmora-app-queue-list.h"

#include "velmora-app-config.h"
#include "velmora-app-media-item-box.h"
#include "velmora-app-utils.h"
#include "velmora-gobject-cpp.h"

#include <velmora-gtk/velmora-gtk.h>

/* Queue selection */

struct _VelmoraAppQueueSelection {
  GObject parent;
  // The queue whose items and current index this model mirrors; a reference is held while it is
  // set, and it is NULL when no queue is attached.
  VelmoraQueue *queue;
  // Position of the queue's current item, or G_MAXUINT when there is none; it changes only through
  // selection_current_index_cb, never in select_item.
  guint current_position;
};

// Declared ahead because the type macro below names these interface initializers before their
// definitions.
static void selection_list_model_init(GListModelInterface *iface);
static void selection_selection_model_init(GtkSelectionModelInterface *iface);

// One object serves as both the list model and the single-item selection model, so the list view
// can take it directly and its positions are queue positions.
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraAppQueueSelection, velmora_app_queue_selection, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, selection_list_model_init)
                                  G_IMPLEMENT_INTERFACE(GTK_TYPE_SELECTION_MODEL, selection_selection_model_init))

enum { SEL_PROP_0, SEL_PROP_QUEUE, SEL_N_PROPS };
static GParamSpec *selection_props[SEL_N_PROPS];
// item-selected carries the chosen position; the queue list uses it to close the panel.
enum { SIGNAL_ITEM_SELECTED, N_SIGNALS };
static guint selection_signals[N_SIGNALS];

static GType selection_get_item_type(GListModel *) {
  return VELMORA_TYPE_MEDIA_ITEM;
}

// Without a queue the model is empty, so the list view shows no rows.
static guint selection_get_n_items(GListModel *model) {
  auto *self = VELMORA_APP_QUEUE_SELECTION(model);
  return self->queue ? velmora_queue_get_n_items(self->queue) : 0;
}

static gpointer selection_get_item(GListModel *model, guint position) {
  auto *self = VELMORA_APP_QUEUE_SELECTION(model);
  return self->queue ? velmora_queue_get_item(self->queue, position) : nullptr;
}

static void selection_list_model_init(GListModelInterface *iface) {
  iface->get_item_type = selection_get_item_type;
  iface->get_n_items = selection_get_n_items;
  iface->get_item = selection_get_item;
}

// Exactly one row counts as selected: the queue's current index. With no current item,
// current_position is G_MAXUINT and no row position matches it.
static gboolean selection_is_selected(GtkSelectionModel *model, guint position) {
  return VELMORA_APP_QUEUE_SELECTION(model)->current_position == position;
}

// Example: current 7, range 5 with n 4 covers 5..8, so 7 goes into the set; range 0 with n 4
// covers 0..3 and returns an empty set.
static GtkBitset *selection_get_selection_in_range(GtkSelectionModel *model, guint position, guint n) {
  auto *self = VELMORA_APP_QUEUE_SELECTION(model);
  GtkBitset *set = gtk_bitset_new_empty();
  if (self->current_position != G_MAXUINT && self->current_position >= position &&
      self->current_position < position + n)
    gtk_bitset_add(set, self->current_position);
  return set;
}

// The third argument (unselect the rest) is ignored because only one row can ever be selected.
// Clicking the already-current row skips the queue call but still emits item-selected, so the
// panel closes anyway. A refused index returns FALSE with no signal. The highlight moves later,
// when the queue notifies current-index.
static gboolean selection_select_item(GtkSelectionModel *model, guint position, gboolean) {
  auto *self = VELMORA_APP_QUEUE_SELECTION(model);
  if (!self->queue)
    return FALSE;
  if (position != self->current_position && !velmora_queue_select_index(self->queue, position))
    return FALSE;
  g_signal_emit(self, selection_signals[SIGNAL_ITEM_SELECTED], 0, position);
  return TRUE;
}

// Unselecting is always refused; the selection can only move to another row, never become empty
// from the view.
static gboolean selection_unselect_item(GtkSelectionModel *, guint) {
  return FALSE;
}

static void selection_selection_model_init(GtkSelectionModelInterface *iface) {
  iface->is_selected = selection_is_selected;
  iface->get_selection_in_range = selection_get_selection_in_range;
  iface->select_item = selection_select_item;
  iface->unselect_item = selection_unselect_item;
}

// Positions match queue positions one to one, so the queue's change is forwarded unchanged.
static void selection_items_changed_cb(VelmoraQueue *, guint position, guint removed, guint added,
                                       VelmoraAppQueueSelection *self) noexcept {
  g_list_model_items_changed(G_LIST_MODEL(self), position, removed, added);
}

// The changed range covers both old and new rows. Example: old 2, new 5 gives position 2, count 4
// (rows 2..5). From none to 3 gives (3, 1); from 4 to none gives (4, 1).
static void selection_current_index_cb(VelmoraQueue *queue, GParamSpec *, VelmoraAppQueueSelection *self) noexcept {
  const guint index = velmora_queue_get_current_index(queue);
  const guint old = self->current_position;
  if (index == old)
    return;
  self->current_position = index;
  if (old == G_MAXUINT)
    gtk_selection_model_selection_changed(GTK_SELECTION_MODEL(self), index, 1);
  else if (index == G_MAXUINT)
    gtk_selection_model_selection_changed(GTK_SELECTION_MODEL(self), old, 1);
  else
    gtk_selection_model_selection_changed(GTK_SELECTION_MODEL(self), MIN(old, index),
                                          MAX(old, index) - MIN(old, index) + 1);
}

// The steps run in order: read the old count, drop the old queue, take and connect the new one,
// notify, then clear current_position before items-changed so no row of the old queue stays
// marked. Last, the current index is synced. Because old is now G_MAXUINT, only the new current
// row is reported.
void velmora_app_queue_selection_set_queue(VelmoraAppQueueSelection *self, VelmoraQueue *queue) {
  g_return_if_fail(VELMORA_APP_IS_QUEUE_SELECTION(self));
  if (self->queue == queue)
    return;
  guint old_count = 0;
  if (self->queue) {
    old_count = velmora_queue_get_n_items(self->queue);
    // Removes both handlers this object connected (items-changed and notify::current-index) in one
    // call.
    g_signal_handlers_disconnect_by_data(self->queue, self);
    gst_object_unref(self->queue);
  }
  self->queue = queue ? VELMORA_QUEUE(gst_object_ref(queue)) : nullptr;
  if (queue) {
    g_signal_connect(queue, "items-changed", G_CALLBACK(selection_items_changed_cb), self);
    g_signal_connect(queue, "notify::current-index", G_CALLBACK(selection_current_index_cb), self);
  }
  g_object_notify_by_pspec(G_OBJECT(self), selection_props[SEL_PROP_QUEUE]);
  self->current_position = G_MAXUINT;
  g_list_model_items_changed(G_LIST_MODEL(self), 0, old_count, queue ? velmora_queue_get_n_items(queue) : 0);
  if (queue)
    selection_current_index_cb(queue, nullptr, self);
}

// Returns the queue without adding a reference; it is NULL before a queue is set.
VelmoraQueue *velmora_app_queue_selection_get_queue(VelmoraAppQueueSelection *self) {
  return self->queue;
}

// Start with no current item, matching an empty model.
static void velmora_app_queue_selection_init(VelmoraAppQueueSelection *self) {
  self->current_position = G_MAXUINT;
}

// dispose may run more than once; gst_clear_object nulls the pointer, so a second run skips the
// disconnect.
static void velmora_app_queue_selection_dispose(GObject *object) {
  auto *self = VELMORA_APP_QUEUE_SELECTION(object);
  if (self->queue) {
    g_signal_handlers_disconnect_by_data(self->queue, self);
    gst_clear_object(&self->queue);
  }
  G_OBJECT_CLASS(velmora_app_queue_selection_parent_class)->dispose(object);
}

static void velmora_app_queue_selection_set_property(GObject *object, guint prop_id, const GValue *value,
                                                     GParamSpec *pspec) {
  // Routing the property through set_queue means a queue given at construction also gets its
  // signals connected and its rows announced.
  if (prop_id == SEL_PROP_QUEUE)
    velmora_app_queue_selection_set_queue(VELMORA_APP_QUEUE_SELECTION(object),
                                          VELMORA_QUEUE(g_value_get_object(value)));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

static void velmora_app_queue_selection_get_property(GObject *object, guint prop_id, GValue *value,
                                                     GParamSpec *pspec) {
  if (prop_id == SEL_PROP_QUEUE)
    g_value_set_object(value, VELMORA_APP_QUEUE_SELECTION(object)->queue);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

static void velmora_app_queue_selection_class_init(VelmoraAppQueueSelectionClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = velmora_app_queue_selection_dispose;
  object_class->set_property = velmora_app_queue_selection_set_property;
  object_class->get_property = velmora_app_queue_selection_get_property;
  // EXPLICIT_NOTIFY: notify is emitted only by set_queue, which returns early when the queue is
  // unchanged.
  selection_props[SEL_PROP_QUEUE] =
      g_param_spec_object("queue", nullptr, nullptr, VELMORA_TYPE_QUEUE,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  g_object_class_install_properties(object_class, SEL_N_PROPS, selection_props);
  // Because of NO_RECURSE, emitting again during an emission on the same object restarts the first
  // emission instead of nesting.
  selection_signals[SIGNAL_ITEM_SELECTED] =
      g_signal_new("item-selected", G_TYPE_FROM_CLASS(klass),
                   G_SIGNAL_RUN_LAST | G_SIGNAL_NO_RECURSE | G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 1, G_TYPE_UINT);
}

VelmoraAppQueueSelection *velmora_app_queue_selection_new(VelmoraQueue *queue) {
  // The queue may be NULL; it can be attached later through set_queue or the property.
  return VELMORA_APP_QUEUE_SELECTION(g_object_new(VELMORA_APP_TYPE_QUEUE_SELECTION, "queue", queue, nullptr));
}

/* Progression items and model */

struct _VelmoraAppQueueProgressionItem {
  GObject parent;
  // Owned copy made in _new and freed in finalize; may be NULL.
  gchar *icon_name;
  gchar *label;
};

G_DEFINE_FINAL_TYPE(VelmoraAppQueueProgressionItem, velmora_app_queue_progression_item, G_TYPE_OBJECT)

enum { ITEM_PROP_0, ITEM_PROP_ICON_NAME, ITEM_PROP_LABEL, ITEM_N_PROPS };
// Both properties are read-only; their values are set once by _new rather than through construct
// properties.
static GParamSpec *item_props[ITEM_N_PROPS];

static void velmora_app_queue_progression_item_init(VelmoraAppQueueProgressionItem *) {}

// Frees the two strings owned since _new.
static void velmora_app_queue_progression_item_finalize(GObject *object) {
  auto *self = VELMORA_APP_QUEUE_PROGRESSION_ITEM(object);
  g_free(self->icon_name);
  g_free(self->label);
  G_OBJECT_CLASS(velmora_app_queue_progression_item_parent_class)->finalize(object);
}

// There is only a getter; with both properties read-only, no set_property is installed.
static void velmora_app_queue_progression_item_get_property(GObject *object, guint prop_id, GValue *value,
                                                            GParamSpec *pspec) {
  auto *self = VELMORA_APP_QUEUE_PROGRESSION_ITEM(object);
  switch (prop_id) {
  case ITEM_PROP_ICON_NAME:
    g_value_set_string(value, self->icon_name);
    break;
  case ITEM_PROP_LABEL:
    g_value_set_string(value, self->label);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_app_queue_progression_item_class_init(VelmoraAppQueueProgressionItemClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = velmora_app_queue_progression_item_finalize;
  object_class->get_property = velmora_app_queue_progression_item_get_property;
  item_props[ITEM_PROP_ICON_NAME] =
      g_param_spec_string("icon-name", nullptr, nullptr, nullptr, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  item_props[ITEM_PROP_LABEL] =
      g_param_spec_string("label", nullptr, nullptr, nullptr, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_properties(object_class, ITEM_N_PROPS, item_props);
}

// Both strings are copied with g_strdup, so callers keep their own; a NULL argument stays NULL.
VelmoraAppQueueProgressionItem *velmora_app_queue_progression_item_new(const gchar *icon_name, const gchar *label) {
  auto *item = VELMORA_APP_QUEUE_PROGRESSION_ITEM(g_object_new(VELMORA_APP_TYPE_QUEUE_PROGRESSION_ITEM, nullptr));
  item->icon_name = g_strdup(icon_name);
  item->label = g_strdup(label);
  return item;
}

struct _VelmoraAppQueueProgressionModel {
  GObject parent;
  // Owns one reference per progression item; the free function drops it when the array goes.
  GPtrArray *items;
};

static void progression_model_list_init(GListModelInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraAppQueueProgressionModel, velmora_app_queue_progression_model, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, progression_model_list_init))

static GType progression_model_get_item_type(GListModel *) {
  return VELMORA_APP_TYPE_QUEUE_PROGRESSION_ITEM;
}

// The array is filled once in init and never changes, so the count is fixed.
static guint progression_model_get_n_items(GListModel *model) {
  return VELMORA_APP_QUEUE_PROGRESSION_MODEL(model)->items->len;
}

static gpointer progression_model_get_item(GListModel *model, guint position) {
  auto *self = VELMORA_APP_QUEUE_PROGRESSION_MODEL(model);
  // Positions past the end give NULL, as GListModel expects. Valid positions return a new
  // reference that the caller owns.
  return position < self->items->len ? g_object_ref(g_ptr_array_index(self->items, position)) : nullptr;
}

static void progression_model_list_init(GListModelInterface *iface) {
  iface->get_item_type = progression_model_get_item_type;
  iface->get_n_items = progression_model_get_n_items;
  iface->get_item = progression_model_get_item;
}

static void velmora_app_queue_progression_model_init(VelmoraAppQueueProgressionModel *self) {
  self->items = g_ptr_array_new_with_free_func(g_object_unref);
  // One entry per mode value 0..4, in order, so an item's position equals its mode number. The
  // binding in realize relies on this, since it converts between mode and drop-down position by a
  // plain cast.
  for (guint mode = 0; mode < 5; mode++) {
    const gchar *icon, *label;
    velmora_app_utils_parse_progression(mode, &icon, &label);
    g_ptr_array_add(self->items, velmora_app_queue_progression_item_new(icon, label));
  }
}

static void velmora_app_queue_progression_model_finalize(GObject *object) {
  // Unrefs the array, which through its free function releases every item.
  g_ptr_array_unref(VELMORA_APP_QUEUE_PROGRESSION_MODEL(object)->items);
  G_OBJECT_CLASS(velmora_app_queue_progression_model_parent_class)->finalize(object);
}

static void velmora_app_queue_progression_model_class_init(VelmoraAppQueueProgressionModelClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = velmora_app_queue_progression_model_finalize;
}

/* Queue list */

struct DragData {
  // Reference to the dragged row's media item; same_queue moves are recognised by comparing it
  // with the dropped box's item.
  VelmoraMediaItem *item;
  // The dragged media item box, referenced so its opacity can be restored at drag end.
  GtkWidget *widget;
  // Pointer position inside the dragged row, used as the drag icon's hotspot.
  gdouble x, y;
  // Snapshot of the row used as the drag icon.
  GdkPaintable *paintable;
};

struct _VelmoraAppQueueList {
  GtkBox parent;

  GtkWidget *progression_drop_down;
  GtkWidget *list_view;
  GtkWidget *stack;
  GtkWidget *stack_default_page;
  GtkWidget *stack_trash_page;
  GtkDropTarget *trash_drop_target;
  GtkDropTarget *drop_target;
  GtkDragSource *drag_source;

  // Two-way link between the queue's progression mode and the drop-down; it exists only between
  // realize and unrealize.
  GBinding *queue_progression_binding;
  // Model and selection for the list view, created in realize once a player is found.
  VelmoraAppQueueSelection *selection;
  // The row currently given margins to open a drop gap; it is not referenced, so dispose only
  // nulls it.
  GtkWidget *list_target;
  // TRUE when the gap is below list_target, so a drop lands after that row.
  gboolean drop_after;
};

G_DEFINE_FINAL_TYPE(VelmoraAppQueueList, velmora_app_queue_list, GTK_TYPE_BOX)

static void drag_data_free(gpointer data) {
  auto *drag = static_cast<DragData *>(data);
  gst_clear_object(&drag->item);
  g_clear_object(&drag->widget);
  g_clear_object(&drag->paintable);
  g_free(drag);
}

// NULL unless a drag started from this list is in progress; a row dragged in from another window
// has no DragData here.
static DragData *get_drag_data(VelmoraAppQueueList *self) {
  return static_cast<DragData *>(g_object_get_data(G_OBJECT(self), "drag-data"));
}

// NULL before realize, after unrealize, or when no player ancestor was found.
static VelmoraQueue *get_queue(VelmoraAppQueueList *self) {
  return self->selection ? velmora_app_queue_selection_get_queue(self->selection) : nullptr;
}

// Closes any open gap by zeroing the remembered row's margins, then forgets that row.
static void forget_gap(VelmoraAppQueueList *self) {
  if (self->list_target) {
    gtk_widget_set_margin_top(self->list_target, 0);
    gtk_widget_set_margin_bottom(self->list_target, 0);
    self->list_target = nullptr;
  }
  self->drop_after = FALSE;
}

// A row's first child is expected to be a media item box. Anything else, or a NULL row such as a
// missing sibling, gives NULL.
static VelmoraAppMediaItemBox *box_of_row(GtkWidget *row) {
  GtkWidget *child = row ? gtk_widget_get_first_child(row) : nullptr;
  return child && VELMORA_APP_IS_MEDIA_ITEM_BOX(child) ? VELMORA_APP_MEDIA_ITEM_BOX(child) : nullptr;
}

/* The row box under a picked widget (the drag handle, the box itself). */
static GtkWidget *find_box(GtkWidget *picked, GtkWidget *stop) {
  // Walks up from the picked widget, stopping before `stop`, so a click on a child such as the
  // drag handle still finds its box.
  for (GtkWidget *w = picked; w && w != stop; w = gtk_widget_get_parent(w)) {
    if (VELMORA_APP_IS_MEDIA_ITEM_BOX(w))
      return w;
  }
  return nullptr;
}

static void item_selected_cb(VelmoraAppQueueSelection *, guint, VelmoraAppQueueList *self) noexcept {
  // Closes the enclosing revealer, the drop-down panel, once an item is chosen; without a revealer
  // ancestor nothing happens.
  if (GtkWidget *revealer = gtk_widget_get_ancestor(self->list_view, GTK_TYPE_REVEALER))
    gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), FALSE);
}

static gboolean mode_to_selected(GBinding *, const GValue *from, GValue *to, gpointer) noexcept {
  g_value_set_uint(to, static_cast<guint>(g_value_get_enum(from)));
  return TRUE;
}

static gboolean selected_to_mode(GBinding *, const GValue *from, GValue *to, gpointer) noexcept {
  const guint selected = g_value_get_uint(from);
  // With nothing selected in the drop-down, returning FALSE leaves the queue's mode as it was.
  if (selected == GTK_INVALID_LIST_POSITION)
    return FALSE;
  g_value_set_enum(to, static_cast<gint>(selected));
  return TRUE;
}

// Setup waits for realize because the player is found through the widget's ancestors, which exist
// only once the list is placed in a window. With no player, the list keeps no model and stays
// empty.
static void velmora_app_queue_list_realize(GtkWidget *widget) {
  auto *self = VELMORA_APP_QUEUE_LIST(widget);
  GTK_WIDGET_CLASS(velmora_app_queue_list_parent_class)->realize(widget);
  VelmoraPlayer *player = velmora_gtk_get_player_from_ancestor(widget);
  if (!player)
    return;
  VelmoraQueue *queue = velmora_player_get_queue(player);
  self->selection = velmora_app_queue_selection_new(queue);
  g_signal_connect(self->selection, "item-selected", G_CALLBACK(item_selected_cb), self);
  // SYNC_CREATE copies the queue's current mode into the drop-down at once; after that, changes
  // flow both ways.
  self->queue_progression_binding = g_object_bind_property_full(
      queue, "progression-mode", self->progression_drop_down, "selected",
      static_cast<GBindingFlags>(G_BINDING_BIDIRECTIONAL | G_BINDING_SYNC_CREATE), mode_to_selected, selected_to_mode, nullptr, nullptr);
  gtk_list_view_set_model(GTK_LIST_VIEW(self->list_view), GTK_SELECTION_MODEL(self->selection));
}

// Undoes realize in reverse order: unbind first, then detach the model from the view, then
// disconnect and release the selection.
static void velmora_app_queue_list_unrealize(GtkWidget *widget) {
  auto *self = VELMORA_APP_QUEUE_LIST(widget);
  if (self->queue_progression_binding) {
    // Unbinding releases the binding itself, so the pointer is cleared to prevent a second unbind.
    g_binding_unbind(self->queue_progression_binding);
    self->queue_progression_binding = nullptr;
  }
  gtk_list_view_set_model(GTK_LIST_VIEW(self->list_view), nullptr);
  if (self->selection) {
    g_signal_handlers_disconnect_by_data(self->selection, self);
    g_clear_object(&self->selection);
  }
  GTK_WIDGET_CLASS(velmora_app_queue_list_parent_class)->unrealize(widget);
}

/* Dragging rows */

static GdkContentProvider *drag_prepare_cb(GtkDragSource *, gdouble x, gdouble y, VelmoraAppQueueList *self) noexcept {
  forget_gap(self);
  GtkWidget *picked = find_box(gtk_widget_pick(self->list_view, x, y, GTK_PICK_DEFAULT), self->list_view);
  if (!picked)
    return nullptr;
  auto *box = VELMORA_APP_MEDIA_ITEM_BOX(picked);
  GtkWidget *row = gtk_widget_get_parent(picked);
  VelmoraMediaItem *item = velmora_app_media_item_box_get_media_item(box);
  if (!item || !row)
    return nullptr;
  graphene_point_t in_row;
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  if (!gtk_widget_compute_point(self->list_view, row, &point, &in_row))
    in_row = point;

  auto *drag = g_new0(DragData, 1);
  drag->item = VELMORA_MEDIA_ITEM(gst_object_ref(item));
  drag->widget = GTK_WIDGET(g_object_ref(picked));
  drag->x = in_row.x;
  drag->y = in_row.y;
  drag->paintable = gtk_widget_paintable_new(row);
  // Storing the data under the key frees any DragData left from an earlier drag.
  g_object_set_data_full(G_OBJECT(self), "drag-data", drag, drag_data_free);

  // The dragged content is the box widget itself; both the trash target and the list target accept
  // that widget type and read the media item from it.
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GTK_TYPE_WIDGET);
  g_value_set_object(&value, picked);
  GdkContentProvider *provider = gdk_content_provider_new_for_value(&value);
  g_value_unset(&value);
  return provider;
}

// Only acts when prepare stored DragData. It fades the source row, marks the list with the "dnd"
// class, and swaps the buttons for the trash area.
static void drag_begin_cb(GtkDragSource *source, GdkDrag *, VelmoraAppQueueList *self) noexcept {
  DragData *drag = get_drag_data(self);
  if (!drag)
    return;
  gtk_drag_source_set_icon(source, drag->paintable, static_cast<int>(drag->x), static_cast<int>(drag->y));
  gtk_widget_set_opacity(drag->widget, 0.3);
  gtk_widget_add_css_class(self->list_view, "dnd");
  gtk_stack_set_visible_child(GTK_STACK(self->stack), self->stack_trash_page);
}

static void drag_end_cb(GtkDragSource *source, GdkDrag *, gboolean, VelmoraAppQueueList *self) noexcept {
  // Opacity is restored before the data is cleared, because clearing drops the reference to the
  // widget.
  if (DragData *drag = get_drag_data(self))
    gtk_widget_set_opacity(drag->widget, 1.0);
  g_object_set_data(G_OBJECT(self), "drag-data", nullptr);
  gtk_widget_remove_css_class(self->list_view, "dnd");
  gtk_stack_set_visible_child(GTK_STACK(self->stack), self->stack_default_page);
  // Resets the drag source controller after each drag, whether it finished or was cancelled.
  gtk_event_controller_reset(GTK_EVENT_CONTROLLER(source));
}

// Accepts only dragged media item boxes. The item is removed from whichever queue is its GstObject
// parent, so rows dragged from another window's list are trashed too.
static gboolean trash_drop_cb(GtkDropTarget *, const GValue *value, gdouble, gdouble, VelmoraAppQueueList *) noexcept {
  if (!G_VALUE_HOLDS(value, GTK_TYPE_WIDGET) || !VELMORA_APP_IS_MEDIA_ITEM_BOX(g_value_get_object(value)))
    return FALSE;
  VelmoraMediaItem *item =
      velmora_app_media_item_box_get_media_item(VELMORA_APP_MEDIA_ITEM_BOX(g_value_get_object(value)));
  if (!item)
    return FALSE;
  // gst_object_get_parent returns a new reference, which is released after the removal.
  GstObject *parent = gst_object_get_parent(GST_OBJECT(item));
  if (!parent)
    return FALSE;
  if (VELMORA_IS_QUEUE(parent))
    velmora_queue_remove_item(VELMORA_QUEUE(parent), item);
  gst_object_unref(parent);
  return TRUE;
}

/* Dropping on the list */

static void drop_value_cb(GtkDropTarget *target, GParamSpec *, VelmoraAppQueueList *self) noexcept {
  const GValue *value = gtk_drop_target_get_value(target);
  if (!value)
    forget_gap(self);
  else if (!velmora_app_utils_value_for_item_is_valid(value))
    gtk_drop_target_reject(target);
}

static GdkDragAction drop_motion_cb(GtkDropTarget *target, gdouble x, gdouble y, VelmoraAppQueueList *self) noexcept {
  DragData *drag = get_drag_data(self);
  GtkWidget *picked = find_box(gtk_widget_pick(self->list_view, x, y, GTK_PICK_DEFAULT), self->list_view);
  GtkWidget *row = picked ? gtk_widget_get_parent(picked) : nullptr;
  gint top = 0, bottom = 0;
  gboolean after = FALSE;
  // No gap opens over the dragged row itself. Over the upper half of a row the gap opens above, by
  // a top margin equal to the row height; over the lower half it opens below, with after set.
  // Example: row height 48 and pointer y 20 inside it gives 20 < 24, so the top margin is 48. A
  // gap next to the dragged row is skipped, because dropping there would leave the row where it
  // is.
  if (row && !(drag && drag->widget == picked)) {
    graphene_point_t in_row;
    const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    if (gtk_widget_compute_point(self->list_view, row, &point, &in_row)) {
      const gint h = gtk_widget_get_height(row);
      if (in_row.y < h * 0.5) {
        VelmoraAppMediaItemBox *above = box_of_row(gtk_widget_get_prev_sibling(row));
        if (!(drag && above && GTK_WIDGET(above) == drag->widget))
          top = h;
      } else {
        VelmoraAppMediaItemBox *below = box_of_row(gtk_widget_get_next_sibling(row));
        if (!(drag && below && GTK_WIDGET(below) == drag->widget)) {
          bottom = h;
          after = TRUE;
        }
      }
    }
  }
  // Moving to another row closes the old gap before the new row gets margins.
  if (self->list_target && self->list_target != row)
    forget_gap(self);
  // The hovered row is remembered even when no gap opened. Over the dragged row itself, that makes
  // drop_value see gap_item equal to the item and refuse.
  if (row) {
    gtk_widget_set_margin_top(row, top);
    gtk_widget_set_margin_bottom(row, bottom);
    self->list_target = row;
    self->drop_after = after;
  }
  GdkDrop *drop = gtk_drop_target_get_current_drop(target);
  // Dragged rows are moved; files and URIs are copied into the queue.
  if (drop && gdk_content_formats_contain_gtype(gdk_drop_get_formats(drop), GTK_TYPE_WIDGET))
    return GDK_ACTION_MOVE;
  return GDK_ACTION_COPY;
}

static void drop_leave_cb(GtkDropTarget *, VelmoraAppQueueList *self) noexcept {
  forget_gap(self);
}

/* Where a drop lands: the gap row's position (one more below it), one less
 * when the moved row came from above. */
gint velmora_app_queue_list_target_index(guint gap_index, gboolean after, gint dragged_index) {
  gint index = static_cast<gint>(gap_index) + (after ? 1 : 0);
  if (dragged_index >= 0 && dragged_index < index)
    index--;
  return index;
}

gboolean velmora_app_queue_list_drop_value(VelmoraAppQueueList *self, const GValue *value,
                                           VelmoraMediaItem *gap_item, gboolean after) {
  VelmoraQueue *queue = get_queue(self);
  if (!queue)
    return FALSE;
  // With no gap row, the drop appends: the index starts at the item count and `after` is forced
  // FALSE, so nothing is added to it.
  guint gap_index = velmora_queue_get_n_items(queue);
  // A gap item that is no longer in the queue refuses the drop.
  if (gap_item && !velmora_queue_find_item(queue, gap_item, &gap_index))
    return FALSE;
  if (!gap_item)
    after = FALSE;

  if (G_VALUE_HOLDS(value, GTK_TYPE_WIDGET)) {
    GObject *widget = G_OBJECT(g_value_get_object(value));
    if (!VELMORA_APP_IS_MEDIA_ITEM_BOX(widget))
      return FALSE;
    VelmoraMediaItem *item = velmora_app_media_item_box_get_media_item(VELMORA_APP_MEDIA_ITEM_BOX(widget));
    if (!item)
      return FALSE;
    DragData *drag = get_drag_data(self);
    // Same-list move, recognised by the DragData item. Dropping onto the dragged row's own slot is
    // refused.
    if (drag && drag->item == item) {
      if (gap_item == item)
        return FALSE;
      guint position;
      if (!velmora_queue_find_item(queue, item, &position))
        return FALSE;
      velmora_queue_reposition_item(queue, item,
                                    velmora_app_queue_list_target_index(gap_index, after, static_cast<gint>(position)));
      return TRUE;
    }
    /* A row of another window's queue moves here. */
    GstObject *owner = gst_object_get_parent(GST_OBJECT(item));
    if (!owner || !VELMORA_IS_QUEUE(owner)) {
      if (owner)
        gst_object_unref(owner);
      return FALSE;
    }
    // The extra reference keeps the item alive between its removal from the other queue and its
    // insertion here.
    gst_object_ref(item);
    velmora_queue_remove_item(VELMORA_QUEUE(owner), item);
    gst_object_unref(owner);
    velmora_queue_insert_item(queue, item, velmora_app_queue_list_target_index(gap_index, after, -1));
    gst_object_unref(item);
    return TRUE;
  }

  GFile **files = nullptr;
  gint n_files = 0;
  if (!velmora_app_utils_files_from_value(value, &files, &n_files))
    return FALSE;
  // Files are inserted at consecutive positions in drop order; for example, index 3 with two files
  // fills 3 and 4.
  gint index = velmora_app_queue_list_target_index(gap_index, after, -1);
  for (gint i = 0; i < n_files; i++) {
    VelmoraMediaItem *item = velmora_media_item_new_from_file(files[i]);
    velmora_queue_insert_item(queue, item, index++);
    gst_object_unref(item);
  }
  velmora_app_utils_files_free(files);
  return TRUE;
}

// The gap remembered by drop_motion_cb decides the position, and it is closed before the queue
// changes. If the remembered row has no item, the drop is refused. With no remembered row, the
// value is appended.
static gboolean drop_cb(GtkDropTarget *, const GValue *value, gdouble, gdouble, VelmoraAppQueueList *self) noexcept {
  VelmoraMediaItem *gap_item = nullptr;
  gboolean after = self->drop_after;
  if (self->list_target) {
    VelmoraAppMediaItemBox *box = box_of_row(self->list_target);
    gap_item = box ? velmora_app_media_item_box_get_media_item(box) : nullptr;
    forget_gap(self);
    if (!gap_item)
      return FALSE;
  }
  return velmora_app_queue_list_drop_value(self, value, gap_item, after);
}

static void velmora_app_queue_list_init(VelmoraAppQueueList *self) {
  gtk_widget_init_template(GTK_WIDGET(self));
  // Removes the template's "view" style class from the list view.
  gtk_widget_remove_css_class(self->list_view, "view");
  GType trash_types[] = {GTK_TYPE_WIDGET};
  // The trash accepts only dragged rows. The list also takes file lists, single files and strings,
  // which utils turns into items.
  gtk_drop_target_set_gtypes(self->trash_drop_target, trash_types, 1);
  GType types[] = {GTK_TYPE_WIDGET, GDK_TYPE_FILE_LIST, G_TYPE_FILE, G_TYPE_STRING};
  gtk_drop_target_set_gtypes(self->drop_target, types, G_N_ELEMENTS(types));
}

static void velmora_app_queue_list_dispose(GObject *object) {
  auto *self = VELMORA_APP_QUEUE_LIST(object);
  // Clearing the drag data first frees its references before the template children are disposed;
  // list_target is only nulled because it is not owned.
  g_object_set_data(object, "drag-data", nullptr);
  self->list_target = nullptr;
  gtk_widget_dispose_template(GTK_WIDGET(self), VELMORA_APP_TYPE_QUEUE_LIST);
  // Also released in unrealize; g_clear_object leaves NULL, so whichever runs second does nothing.
  g_clear_object(&self->selection);
  G_OBJECT_CLASS(velmora_app_queue_list_parent_class)->dispose(object);
}

static void velmora_app_queue_list_class_init(VelmoraAppQueueListClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  object_class->dispose = velmora_app_queue_list_dispose;
  widget_class->realize = velmora_app_queue_list_realize;
  widget_class->unrealize = velmora_app_queue_list_unrealize;

  // Registers the types the template names before it is parsed.
  g_type_ensure(VELMORA_APP_TYPE_QUEUE_PROGRESSION_MODEL);
  g_type_ensure(VELMORA_APP_TYPE_QUEUE_PROGRESSION_ITEM);
  g_type_ensure(VELMORA_APP_TYPE_MEDIA_ITEM_BOX);
  g_type_ensure(VELMORA_GTK_TYPE_TITLE_LABEL);
  gtk_widget_class_set_template_from_resource(widget_class,
                                              VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-queue-list.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppQueueList, progression_drop_down);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppQueueList, list_view);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppQueueList, stack);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppQueueList, stack_default_page);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppQueueList, stack_trash_page);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppQueueList, trash_drop_target);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppQueueList, drop_target);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppQueueList, drag_source);
  // Binds the signal handlers by name so the template's controllers can connect them.
  gtk_widget_class_bind_template_callback(widget_class, drag_prepare_cb);
  gtk_widget_class_bind_template_callback(widget_class, drag_begin_cb);
  gtk_widget_class_bind_template_callback(widget_class, drag_end_cb);
  gtk_widget_class_bind_template_callback(widget_class, trash_drop_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_value_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_motion_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_leave_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_cb);
  gtk_widget_class_set_css_name(widget_class, "velmora-app-queue-list");
}
