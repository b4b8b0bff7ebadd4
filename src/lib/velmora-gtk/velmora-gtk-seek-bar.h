#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora/velmora.h>

#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_SEEK_BAR (velmora_gtk_seek_bar_get_type())

/**
 * VelmoraGtkSeekBar:
 *
 * The position slider of the playback controls: it follows the player's position, shows the
 * position and the duration, marks the current item's markers and seeks once when a drag ends. Its
 * popover names the marker under the pointer and shows a preview frame of the video there.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkSeekBar, velmora_gtk_seek_bar, VELMORA_GTK, SEEK_BAR, GtkWidget)

VELMORA_GTK_API
GtkWidget *velmora_gtk_seek_bar_new(void);

VELMORA_GTK_API
void velmora_gtk_seek_bar_set_reveal_labels(VelmoraGtkSeekBar *seek_bar, gboolean reveal);

VELMORA_GTK_API
gboolean velmora_gtk_seek_bar_get_reveal_labels(VelmoraGtkSeekBar *seek_bar);

VELMORA_GTK_API
void velmora_gtk_seek_bar_set_seek_method(VelmoraGtkSeekBar *seek_bar,
                                          VelmoraPlayerSeekMethod method);

VELMORA_GTK_API
VelmoraPlayerSeekMethod velmora_gtk_seek_bar_get_seek_method(VelmoraGtkSeekBar *seek_bar);

VELMORA_GTK_API
void velmora_gtk_seek_bar_set_show_previews(VelmoraGtkSeekBar *seek_bar, gboolean show);

VELMORA_GTK_API
gboolean velmora_gtk_seek_bar_get_show_previews(VelmoraGtkSeekBar *seek_bar);

G_END_DECLS
