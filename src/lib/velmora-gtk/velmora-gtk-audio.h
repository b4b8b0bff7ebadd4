#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-av.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_AUDIO (velmora_gtk_audio_get_type())

/**
 * VelmoraGtkAudio:
 *
 * An audio-only player widget: it owns a player and shows one child, such as a cover or the
 * controls.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkAudio, velmora_gtk_audio, VELMORA_GTK, AUDIO, VelmoraGtkAv)

VELMORA_GTK_API
GtkWidget *velmora_gtk_audio_new(void);

VELMORA_GTK_API
void velmora_gtk_audio_set_child(VelmoraGtkAudio *audio, GtkWidget *child);

VELMORA_GTK_API
GtkWidget *velmora_gtk_audio_get_child(VelmoraGtkAudio *audio);

G_END_DECLS
