/*
 * Declares the billboard, a final widget derived from VelmoraGtkContainer that shows short
 * messages and a side panel for volume and speed. A posted message hides after a reading time. A
 * pinned message stays until it is unpinned, and new messages are dropped while one is pinned. The
 * announce calls read the player of an enclosing widget and do nothing when there is none.
 */
#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-container.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_BILLBOARD (velmora_gtk_billboard_get_type())

/**
 * VelmoraGtkBillboard:
 *
 * Transient on-screen messages over the video, such as the volume or the speed just set.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkBillboard, velmora_gtk_billboard, VELMORA_GTK, BILLBOARD, VelmoraGtkContainer)

VELMORA_GTK_API
GtkWidget *velmora_gtk_billboard_new(void);

VELMORA_GTK_API
void velmora_gtk_billboard_post_message(VelmoraGtkBillboard *billboard, const gchar *icon_name,
                                        const gchar *text);

/* The only way to lift a pin is velmora_gtk_billboard_unpin_pinned_message. */
VELMORA_GTK_API
void velmora_gtk_billboard_pin_message(VelmoraGtkBillboard *billboard, const gchar *icon_name,
                                       const gchar *text);

VELMORA_GTK_API
void velmora_gtk_billboard_unpin_pinned_message(VelmoraGtkBillboard *billboard);

VELMORA_GTK_API
void velmora_gtk_billboard_announce_volume(VelmoraGtkBillboard *billboard);

VELMORA_GTK_API
void velmora_gtk_billboard_announce_speed(VelmoraGtkBillboard *billboard);

G_END_DECLS
