#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-container.h>
#include <velmora-gtk/velmora-gtk-video.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_LEAD_CONTAINER (velmora_gtk_lead_container_get_type())

/**
 * VelmoraGtkLeadContainer:
 *
 * A container marking a region of the video's overlays where pointer input is its own: the
 * overlays do not fade while the pointer is there, and the actions it blocks are left to its
 * child.
 */
VELMORA_GTK_API
G_DECLARE_DERIVABLE_TYPE(VelmoraGtkLeadContainer, velmora_gtk_lead_container, VELMORA_GTK,
                         LEAD_CONTAINER, VelmoraGtkContainer)

/**
 * VelmoraGtkLeadContainerClass:
 * @parent_class: The object class structure needs to be the first element.
 */
struct _VelmoraGtkLeadContainerClass {
  VelmoraGtkContainerClass parent_class;

  /*< private >*/
  gpointer padding[4];
};

VELMORA_GTK_API
GtkWidget *velmora_gtk_lead_container_new(void);

VELMORA_GTK_API
void velmora_gtk_lead_container_set_leading(VelmoraGtkLeadContainer *lead_container, gboolean leading);

VELMORA_GTK_API
gboolean velmora_gtk_lead_container_get_leading(VelmoraGtkLeadContainer *lead_container);

VELMORA_GTK_API
void velmora_gtk_lead_container_set_blocked_actions(VelmoraGtkLeadContainer *lead_container,
                                                    VelmoraGtkVideoActionMask mask);

VELMORA_GTK_API
VelmoraGtkVideoActionMask velmora_gtk_lead_container_get_blocked_actions(VelmoraGtkLeadContainer *lead_container);

G_END_DECLS
