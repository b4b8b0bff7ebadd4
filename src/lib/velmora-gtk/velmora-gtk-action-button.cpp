/* Velmora GTK: what the action buttons share.
 *
 * The next and previous item buttons only differ in how the queue's position
 * decides their sensitivity, so both bind the queue here. */
#include "velmora-gtk-action-button-private.h"

#include <velmora/velmora.h>

void velmora_gtk_action_button_set_label(GtkWidget *button, const gchar *label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
}

void velmora_gtk_action_button_clear_binding(GBinding **binding) {
  GBinding *held = *binding;

  if (!held)
    return;
  *binding = nullptr;
  g_binding_unbind(held);
  g_object_unref(held);
}

namespace {

/* Ignores the transported value: both bindings read the whole queue. */
gboolean transform_queue_to_sensitive(GBinding *binding, const GValue *, GValue *to,
                                      gpointer user_data) noexcept {
  auto sensitive = reinterpret_cast<VelmoraGtkItemButtonSensitivity>(user_data);
  g_autoptr(GObject) source = g_binding_dup_source(binding);

  if (!source)
    return FALSE;

  VelmoraQueue *queue = VELMORA_QUEUE(source);
  g_value_set_boolean(
      to, sensitive(velmora_queue_get_current_index(queue), velmora_queue_get_n_items(queue)));
  return TRUE;
}

GBinding *bind_queue_property(GtkWidget *button, VelmoraQueue *queue, const gchar *property,
                              GBindingFlags flags, VelmoraGtkItemButtonSensitivity sensitive) {
  GBinding *binding = g_object_bind_property_full(queue, property, button, "sensitive", flags,
                                                  transform_queue_to_sensitive, nullptr,
                                                  reinterpret_cast<gpointer>(sensitive), nullptr);
  /* The binding lives with its source and target; the button holds it too,
   * so that ending it later is safe whichever went first. */
  return static_cast<GBinding *>(g_object_ref(binding));
}

} // namespace

void velmora_gtk_item_button_bind_queue(GtkWidget *button, gpointer player,
                                        VelmoraGtkItemButtonSensitivity sensitive,
                                        GBinding **n_items_binding,
                                        GBinding **current_index_binding) {
  VelmoraQueue *queue = velmora_player_get_queue(VELMORA_PLAYER(player));

  velmora_gtk_action_button_clear_binding(n_items_binding);
  velmora_gtk_action_button_clear_binding(current_index_binding);
  *n_items_binding = bind_queue_property(button, queue, "n-items", G_BINDING_DEFAULT, sensitive);
  *current_index_binding =
      bind_queue_property(button, queue, "current-index", G_BINDING_SYNC_CREATE, sensitive);
}
