/*
 * Declares a final widget type derived from VelmoraGtkContainer, with a constructor and start and
 * stop calls for its pulsing-dot buffering display. The include guard above the declarations
 * rejects direct inclusion unless the umbrella header or the library's own build defines the
 * marker macro.
 */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-container.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_BUFFERING_ANIMATION (velmora_gtk_buffering_animation_get_type())

/**
 * VelmoraGtkBufferingAnimation:
 *
 * Pulsing dots shown while the player buffers.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkBufferingAnimation, velmora_gtk_buffering_animation, VELMORA_GTK,
                     BUFFERING_ANIMATION, VelmoraGtkContainer)

VELMORA_GTK_API
GtkWidget *velmora_gtk_buffering_animation_new(void);

VELMORA_GTK_API
void velmora_gtk_buffering_animation_start(VelmoraGtkBufferingAnimation *animation);

VELMORA_GTK_API
void velmora_gtk_buffering_animation_stop(VelmoraGtkBufferingAnimation *animation);

G_END_DECLS
