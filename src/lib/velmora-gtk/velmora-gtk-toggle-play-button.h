/* Velmora GTK: a button that plays or pauses the player of the AV widget it sits in. */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_TOGGLE_PLAY_BUTTON (velmora_gtk_toggle_play_button_get_type())

/**
 * VelmoraGtkTogglePlayButton:
 *
 * A button that plays or pauses the player of the AV widget it sits in.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkTogglePlayButton, velmora_gtk_toggle_play_button, VELMORA_GTK,
                     TOGGLE_PLAY_BUTTON, GtkButton)

VELMORA_GTK_API
GtkWidget *velmora_gtk_toggle_play_button_new(void);

G_END_DECLS
