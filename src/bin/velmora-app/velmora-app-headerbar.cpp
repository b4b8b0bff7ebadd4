/* Velmora app: the main window's top overlay: the title between previous and
 * next item buttons, a toggle that drops the queue list down, an info button,
 * and the window state buttons on both sides. Media dropped on it plays now;
 * the window takes drops anywhere else and only enqueues them. */
#include "velmora-app-headerbar.h"

#include "velmora-app-config.h"
#include "velmora-app-queue-list.h"
#include "velmora-app-utils.h"
#include "velmora-app-window-state-buttons.h"
#include "velmora-gobject-cpp.h"

// The four revealers and the drop target come from the template. adapt mirrors the last value
// adapt_cb received and, together with the queue revealer's state, decides whether the window
// buttons show.
struct _VelmoraAppHeaderbar {
  VelmoraGtkContainer parent;

  GtkWidget *queue_revealer;
  GtkWidget *previous_item_revealer;
  GtkWidget *next_item_revealer;
  GtkWidget *win_buttons_revealer;
  GtkDropTarget *drop_target;
  gboolean adapt;
};

G_DEFINE_FINAL_TYPE(VelmoraAppHeaderbar, velmora_app_headerbar, VELMORA_GTK_TYPE_CONTAINER)

static void refresh_win_buttons(VelmoraAppHeaderbar *self) {
  // The window buttons hide only while the queue is revealed in adaptive mode. For example, adapt
  // TRUE with the queue shown gives FALSE, and any other pair gives TRUE.
  const gboolean queue_shown = gtk_revealer_get_reveal_child(GTK_REVEALER(self->queue_revealer));
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->win_buttons_revealer), !(queue_shown && self->adapt));
}

// In adaptive mode the previous and next buttons hide. The window buttons are recomputed here too,
// because their rule also depends on adapt.
static void adapt_cb(VelmoraAppHeaderbar *self, gboolean adapt) noexcept {
  self->adapt = adapt;
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->previous_item_revealer), !adapt);
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->next_item_revealer), !adapt);
  refresh_win_buttons(self);
}

// Runs when the queue revealer's reveal state changes, so the window buttons track the queue
// opening and closing.
static void queue_reveal_cb(GtkRevealer *, GParamSpec *, VelmoraAppHeaderbar *self) noexcept {
  refresh_win_buttons(self);
}

// Rejects the drop as soon as its value is known and does not describe an item, so the drop is
// refused before release. A value that has not loaded yet is left alone.
static void drop_value_cb(GtkDropTarget *target, GParamSpec *, VelmoraAppHeaderbar *) noexcept {
  const GValue *value = gtk_drop_target_get_value(target);
  if (value && !velmora_app_utils_value_for_item_is_valid(value))
    gtk_drop_target_reject(target);
}

/* Appends the dropped media and plays the first of them. */
gboolean velmora_app_headerbar_drop_value(VelmoraAppHeaderbar *self, const GValue *value) {
  // Without a player in an ancestor the drop is refused and nothing is queued.
  VelmoraPlayer *player = velmora_gtk_get_player_from_ancestor(GTK_WIDGET(self));
  if (!player)
    return FALSE;
  GFile **files = nullptr;
  gint n_files = 0;
  if (!velmora_app_utils_files_from_value(value, &files, &n_files))
    return FALSE;
  VelmoraQueue *queue = velmora_player_get_queue(player);
  // The old item count is the index the first new item will get. For example, with 3 items queued
  // and 2 dropped, the new ones land at 3 and 4, and index 3 is selected.
  const guint first = velmora_queue_get_n_items(queue);
  for (gint i = 0; i < n_files; i++) {
    VelmoraMediaItem *item = velmora_media_item_new_from_file(files[i]);
    velmora_queue_add_item(queue, item);
    gst_object_unref(item);
  }
  velmora_app_utils_files_free(files);
  velmora_queue_select_index(queue, first);
  return TRUE;
}

static gboolean drop_cb(GtkDropTarget *, const GValue *value, gdouble, gdouble, VelmoraAppHeaderbar *self) noexcept {
  return velmora_app_headerbar_drop_value(self, value);
}

static void velmora_app_headerbar_init(VelmoraAppHeaderbar *self) {
  gtk_widget_init_template(GTK_WIDGET(self));
  // Accepts file lists, single files and strings; drop_value_cb then rejects any value that does
  // not convert to items.
  GType types[] = {GDK_TYPE_FILE_LIST, G_TYPE_FILE, G_TYPE_STRING};
  gtk_drop_target_set_gtypes(self->drop_target, types, G_N_ELEMENTS(types));
}

static void velmora_app_headerbar_dispose(GObject *object) {
  // Releases the template children bound to the fields before the parent class disposes.
  gtk_widget_dispose_template(GTK_WIDGET(object), VELMORA_APP_TYPE_HEADERBAR);
  G_OBJECT_CLASS(velmora_app_headerbar_parent_class)->dispose(object);
}

static void velmora_app_headerbar_class_init(VelmoraAppHeaderbarClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  object_class->dispose = velmora_app_headerbar_dispose;

  // The template uses these types, so they are registered before it is parsed.
  g_type_ensure(VELMORA_APP_TYPE_WINDOW_STATE_BUTTONS);
  g_type_ensure(VELMORA_APP_TYPE_QUEUE_LIST);
  gtk_widget_class_set_template_from_resource(widget_class,
                                              VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-headerbar.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppHeaderbar, queue_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppHeaderbar, previous_item_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppHeaderbar, next_item_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppHeaderbar, win_buttons_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppHeaderbar, drop_target);
  gtk_widget_class_bind_template_callback(widget_class, adapt_cb);
  gtk_widget_class_bind_template_callback(widget_class, queue_reveal_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_value_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_cb);
  gtk_widget_class_set_css_name(widget_class, "velmora-app-headerbar");
}
