/*
 * Declares a final widget type built on VelmoraGtkLeadContainer. It has a constructor, a read-only
 * current title and a getter/setter pair for a fallback-to-URI flag.
 */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-lead-container.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_TITLE_HEADER (velmora_gtk_title_header_get_type())

/**
 * VelmoraGtkTitleHeader:
 *
 * An on-screen title bar for the video's fading overlays, with the title of the current item.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkTitleHeader, velmora_gtk_title_header, VELMORA_GTK, TITLE_HEADER,
                     VelmoraGtkLeadContainer)

VELMORA_GTK_API
GtkWidget *velmora_gtk_title_header_new(void);

/* The const string stays owned by the header, so callers must not free it. */
VELMORA_GTK_API
const gchar *velmora_gtk_title_header_get_current_title(VelmoraGtkTitleHeader *header);

VELMORA_GTK_API
void velmora_gtk_title_header_set_fallback_to_uri(VelmoraGtkTitleHeader *header, gboolean fallback);

VELMORA_GTK_API
gboolean velmora_gtk_title_header_get_fallback_to_uri(VelmoraGtkTitleHeader *header);

G_END_DECLS
