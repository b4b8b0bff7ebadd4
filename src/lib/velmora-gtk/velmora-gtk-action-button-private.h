/* Velmora GTK: what the action buttons share.
 *
 * Internal header: never installed, never given to the introspection scanner.
 */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* Sets the text assistive technologies read for an icon-only button. */
void velmora_gtk_action_button_set_label(GtkWidget *button, const gchar *label);

/* Ends a binding that the caller holds a reference to, and drops that
 * reference; safe when the binding already ended with its source or target. */
void velmora_gtk_action_button_clear_binding(GBinding **binding);

/* Makes the sensitivity of an item button follow the queue of @player: from
 * the queue's "n-items" (not synchronised at once) and from its
 * "current-index" (synchronised at once). @sensitive computes the value from
 * the queue's current index and number of items. The caller owns the two
 * bindings and ends them with velmora_gtk_action_button_clear_binding(). */
typedef gboolean (*VelmoraGtkItemButtonSensitivity)(guint current_index, guint n_items);

void velmora_gtk_item_button_bind_queue(GtkWidget *button, gpointer player,
                                        VelmoraGtkItemButtonSensitivity sensitive,
                                        GBinding **n_items_binding,
                                        GBinding **current_index_binding);

G_END_DECLS
