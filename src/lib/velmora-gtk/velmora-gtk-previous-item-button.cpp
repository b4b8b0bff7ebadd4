/* Velmora GTK: a button that selects the previous item of the player's queue.
 *
 * It activates "av.previous-item" of the AV widget around it and only follows the
 * queue, while mapped, to be sensitive exactly when there is a previous item.
 * Outside an AV widget it stays insensitive. */
#include "velmora-gtk-previous-item-button.h"

#include <gst/gst.h>

#include "velmora-gtk-action-button-private.h"
#include "velmora-gtk-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_previous_item_button_debug);
#define GST_CAT_DEFAULT velmora_gtk_previous_item_button_debug

struct _VelmoraGtkPreviousItemButton {
  GtkButton parent;

  GBinding *n_items_binding;
  GBinding *current_index_binding;
};

#define parent_class velmora_gtk_previous_item_button_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkPreviousItemButton, velmora_gtk_previous_item_button,
                              GTK_TYPE_BUTTON,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_previous_item_button_debug,
                                                      "velmoragtkpreviousitembutton", 0,
                                                      "Velmora GTK Previous Item Button"))

namespace {

/* Sensitive while an item precedes the current one. */
gboolean is_sensitive(guint current_index, guint n_items) noexcept {
  return current_index != 0 && current_index != G_MAXUINT;
}

} // namespace

static void velmora_gtk_previous_item_button_map(GtkWidget *widget) {
  auto *self = VELMORA_GTK_PREVIOUS_ITEM_BUTTON(widget);

  GTK_WIDGET_CLASS(parent_class)->map(widget);

  if (VelmoraPlayer *player = velmora_gtk_get_player_from_ancestor(widget)) {
    GST_DEBUG_OBJECT(self, "Following the queue of player %p", player);
    velmora_gtk_item_button_bind_queue(widget, player, is_sensitive, &self->n_items_binding,
                                       &self->current_index_binding);
  }
}

static void velmora_gtk_previous_item_button_unmap(GtkWidget *widget) {
  auto *self = VELMORA_GTK_PREVIOUS_ITEM_BUTTON(widget);

  /* The sensitivity stays as last set. */
  velmora_gtk_action_button_clear_binding(&self->n_items_binding);
  velmora_gtk_action_button_clear_binding(&self->current_index_binding);

  GTK_WIDGET_CLASS(parent_class)->unmap(widget);
}

static void velmora_gtk_previous_item_button_init(VelmoraGtkPreviousItemButton *self) {
  gtk_button_set_icon_name(GTK_BUTTON(self), "media-skip-backward-symbolic");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(self), "av.previous-item");
  gtk_widget_set_sensitive(GTK_WIDGET(self), FALSE);
  velmora_gtk_action_button_set_label(GTK_WIDGET(self), _("Previous"));
}

static void velmora_gtk_previous_item_button_dispose(GObject *object) {
  auto *self = VELMORA_GTK_PREVIOUS_ITEM_BUTTON(object);

  velmora_gtk_action_button_clear_binding(&self->n_items_binding);
  velmora_gtk_action_button_clear_binding(&self->current_index_binding);

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_gtk_previous_item_button_class_init(VelmoraGtkPreviousItemButtonClass *klass) {
  velmora_gtk_init_translations();

  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  gobject_class->dispose = velmora_gtk_previous_item_button_dispose;
  widget_class->map = velmora_gtk_previous_item_button_map;
  widget_class->unmap = velmora_gtk_previous_item_button_unmap;
}

/**
 * velmora_gtk_previous_item_button_new:
 *
 * Creates a button that selects the previous item of the queue of the player of
 * the AV widget it is put in.
 *
 * Returns: a new #VelmoraGtkPreviousItemButton
 */
GtkWidget *velmora_gtk_previous_item_button_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_PREVIOUS_ITEM_BUTTON, nullptr));
}
