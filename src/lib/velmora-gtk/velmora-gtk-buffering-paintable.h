/*
 * Declares a final GObject type for a three-dot paintable, its constructor, and step and reset
 * calls. The paintable has no timer: it changes only when step or reset is called, each of which
 * invalidates its contents, so a caller must keep calling step to animate it.
 */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_BUFFERING_PAINTABLE (velmora_gtk_buffering_paintable_get_type())

/**
 * VelmoraGtkBufferingPaintable:
 *
 * A paintable of three pulsing dots, advanced one step at a time.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkBufferingPaintable, velmora_gtk_buffering_paintable, VELMORA_GTK,
                     BUFFERING_PAINTABLE, GObject)

VELMORA_GTK_API
VelmoraGtkBufferingPaintable *velmora_gtk_buffering_paintable_new(void);

VELMORA_GTK_API
void velmora_gtk_buffering_paintable_step(VelmoraGtkBufferingPaintable *paintable);

VELMORA_GTK_API
void velmora_gtk_buffering_paintable_reset(VelmoraGtkBufferingPaintable *paintable);

G_END_DECLS
