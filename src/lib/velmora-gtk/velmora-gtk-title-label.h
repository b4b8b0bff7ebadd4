/*
 * Declares a widget that wraps one single-line, ellipsized GtkLabel. It shows a given item's
 * title, or, when none is given and the widget is rooted, the current item of the queue of an
 * ancestor's player. With no item it reads "No media"; an untitled item shows its URI or "Unknown
 * title".
 */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora/velmora.h>

#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_TITLE_LABEL (velmora_gtk_title_label_get_type())

/**
 * VelmoraGtkTitleLabel:
 *
 * A one-line label with the title of a media item, or of the current item of the player.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkTitleLabel, velmora_gtk_title_label, VELMORA_GTK, TITLE_LABEL,
                     GtkWidget)

VELMORA_GTK_API
GtkWidget *velmora_gtk_title_label_new(void);

/* NULL drops the given item and, when the widget is rooted, follows the ancestor's player again;
   passing the item already set does nothing. */
VELMORA_GTK_API
void velmora_gtk_title_label_set_media_item(VelmoraGtkTitleLabel *label, VelmoraMediaItem *item);

VELMORA_GTK_API
VelmoraMediaItem *velmora_gtk_title_label_get_media_item(VelmoraGtkTitleLabel *label);

/* Returns the inner label's own text, which is NULL after dispose. */
VELMORA_GTK_API
const gchar *velmora_gtk_title_label_get_current_title(VelmoraGtkTitleLabel *label);

VELMORA_GTK_API
void velmora_gtk_title_label_set_fallback_to_uri(VelmoraGtkTitleLabel *label, gboolean fallback);

VELMORA_GTK_API
gboolean velmora_gtk_title_label_get_fallback_to_uri(VelmoraGtkTitleLabel *label);

G_END_DECLS
