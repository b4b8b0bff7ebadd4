/* Velmora GTK: a button that selects the previous item of the player's queue. */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_PREVIOUS_ITEM_BUTTON (velmora_gtk_previous_item_button_get_type())

/**
 * VelmoraGtkPreviousItemButton:
 *
 * A button that selects the previous item of the player's queue.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkPreviousItemButton, velmora_gtk_previous_item_button, VELMORA_GTK,
                     PREVIOUS_ITEM_BUTTON, GtkButton)

VELMORA_GTK_API
GtkWidget *velmora_gtk_previous_item_button_new(void);

G_END_DECLS
