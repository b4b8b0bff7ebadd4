/*
 * Declares the public lookup that returns the player of a widget's nearest enclosing AV widget;
 * reachable only through the umbrella header.
 */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora/velmora.h>

#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

VELMORA_GTK_API
VelmoraPlayer *velmora_gtk_get_player_from_ancestor(GtkWidget *widget);

G_END_DECLS
