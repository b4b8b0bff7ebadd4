/* Velmora GTK: a menu button with volume, speed and stream choices. */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_EXTRA_MENU_BUTTON (velmora_gtk_extra_menu_button_get_type())

/**
 * VelmoraGtkExtraMenuButton:
 *
 * A menu button with volume, speed and stream choices for the player of the widget it sits in.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkExtraMenuButton, velmora_gtk_extra_menu_button, VELMORA_GTK,
                     EXTRA_MENU_BUTTON, GtkWidget)

VELMORA_GTK_API
GtkWidget *velmora_gtk_extra_menu_button_new(void);

VELMORA_GTK_API
void velmora_gtk_extra_menu_button_set_volume_visible(VelmoraGtkExtraMenuButton *button,
                                                      gboolean visible);

VELMORA_GTK_API
gboolean velmora_gtk_extra_menu_button_get_volume_visible(VelmoraGtkExtraMenuButton *button);

VELMORA_GTK_API
void velmora_gtk_extra_menu_button_set_speed_visible(VelmoraGtkExtraMenuButton *button,
                                                     gboolean visible);

VELMORA_GTK_API
gboolean velmora_gtk_extra_menu_button_get_speed_visible(VelmoraGtkExtraMenuButton *button);

VELMORA_GTK_API
void velmora_gtk_extra_menu_button_set_can_open_subtitles(VelmoraGtkExtraMenuButton *button,
                                                          gboolean allowed);

VELMORA_GTK_API
gboolean velmora_gtk_extra_menu_button_get_can_open_subtitles(VelmoraGtkExtraMenuButton *button);

G_END_DECLS
