/* Velmora GTK: a ready-made bar of playback controls for a video widget. */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora/velmora.h>
#include <velmora-gtk/velmora-gtk-visibility.h>
#include <velmora-gtk/velmora-gtk-container.h>
#include <velmora-gtk/velmora-gtk-extra-menu-button.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_SIMPLE_CONTROLS (velmora_gtk_simple_controls_get_type())

/**
 * VelmoraGtkSimpleControls:
 *
 * A ready-made bar of playback controls for a video widget: play button, seek bar, extra menu and
 * fullscreen button.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkSimpleControls, velmora_gtk_simple_controls, VELMORA_GTK,
                     SIMPLE_CONTROLS, VelmoraGtkContainer)

VELMORA_GTK_API
GtkWidget *velmora_gtk_simple_controls_new(void);

VELMORA_GTK_API
void velmora_gtk_simple_controls_set_fullscreenable(VelmoraGtkSimpleControls *controls,
                                                    gboolean fullscreenable);

VELMORA_GTK_API
gboolean velmora_gtk_simple_controls_get_fullscreenable(VelmoraGtkSimpleControls *controls);

VELMORA_GTK_API
void velmora_gtk_simple_controls_set_seek_method(VelmoraGtkSimpleControls *controls,
                                                 VelmoraPlayerSeekMethod seek_method);

VELMORA_GTK_API
VelmoraPlayerSeekMethod
velmora_gtk_simple_controls_get_seek_method(VelmoraGtkSimpleControls *controls);

VELMORA_GTK_API
VelmoraGtkExtraMenuButton *
velmora_gtk_simple_controls_get_extra_menu_button(VelmoraGtkSimpleControls *controls);

G_END_DECLS
