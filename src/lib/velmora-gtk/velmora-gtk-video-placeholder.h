/*
 * Declares the final placeholder widget type, a subclass of the library container, and its
 * constructor. The video widget puts one in place of the video whenever its sink offers no widget;
 * include it only through the umbrella header.
 */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-container.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_VIDEO_PLACEHOLDER (velmora_gtk_video_placeholder_get_type())

/**
 * VelmoraGtkVideoPlaceholder:
 *
 * Shown instead of the video when the video sink gives no widget.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkVideoPlaceholder, velmora_gtk_video_placeholder, VELMORA_GTK,
                     VIDEO_PLACEHOLDER, VelmoraGtkContainer)

VELMORA_GTK_API
GtkWidget *velmora_gtk_video_placeholder_new(void);

G_END_DECLS
