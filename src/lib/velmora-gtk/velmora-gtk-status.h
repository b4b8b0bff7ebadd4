/*
 * Declares the public API of a final container widget that shows why the current item cannot play.
 * set_error and set_missing_plugin fill its icon, title and description and make it visible; clear
 * hides it. Only the umbrella header or the library's own build may include it.
 */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-container.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_STATUS (velmora_gtk_status_get_type())

/**
 * VelmoraGtkStatus:
 *
 * A panel showing why the current item cannot play.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkStatus, velmora_gtk_status, VELMORA_GTK, STATUS, VelmoraGtkContainer)

VELMORA_GTK_API
GtkWidget *velmora_gtk_status_new(void);

VELMORA_GTK_API
void velmora_gtk_status_set_error(VelmoraGtkStatus *status, const GError *error);

VELMORA_GTK_API
void velmora_gtk_status_set_missing_plugin(VelmoraGtkStatus *status, const gchar *name);

VELMORA_GTK_API
void velmora_gtk_status_clear(VelmoraGtkStatus *status);

G_END_DECLS
