/* Velmora GTK: a button that asks the video widget it sits in to toggle fullscreen. */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_TOGGLE_FULLSCREEN_BUTTON (velmora_gtk_toggle_fullscreen_button_get_type())

/**
 * VelmoraGtkToggleFullscreenButton:
 *
 * A button that asks the video widget it sits in to toggle fullscreen.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkToggleFullscreenButton, velmora_gtk_toggle_fullscreen_button,
                     VELMORA_GTK, TOGGLE_FULLSCREEN_BUTTON, GtkButton)

VELMORA_GTK_API
GtkWidget *velmora_gtk_toggle_fullscreen_button_new(void);

G_END_DECLS
