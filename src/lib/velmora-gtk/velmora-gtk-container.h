#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>

#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_CONTAINER (velmora_gtk_container_get_type())

/**
 * VelmoraGtkContainer:
 *
 * A container of one child with a natural size target, which can adapt to the width and height it
 * is given.
 */
VELMORA_GTK_API
G_DECLARE_DERIVABLE_TYPE(VelmoraGtkContainer, velmora_gtk_container, VELMORA_GTK, CONTAINER, GtkWidget)

/**
 * VelmoraGtkContainerClass:
 * @parent_class: The object class structure needs to be the first element.
 */
struct _VelmoraGtkContainerClass {
  GtkWidgetClass parent_class;

  /*< private >*/
  gpointer padding[4];
};

VELMORA_GTK_API
GtkWidget *velmora_gtk_container_new(void);

VELMORA_GTK_API
void velmora_gtk_container_set_child(VelmoraGtkContainer *container, GtkWidget *widget);

VELMORA_GTK_API
GtkWidget *velmora_gtk_container_get_child(VelmoraGtkContainer *container);

VELMORA_GTK_API
void velmora_gtk_container_set_width_target(VelmoraGtkContainer *container, gint width);

VELMORA_GTK_API
gint velmora_gtk_container_get_width_target(VelmoraGtkContainer *container);

VELMORA_GTK_API
void velmora_gtk_container_set_height_target(VelmoraGtkContainer *container, gint height);

VELMORA_GTK_API
gint velmora_gtk_container_get_height_target(VelmoraGtkContainer *container);

VELMORA_GTK_API
void velmora_gtk_container_set_adaptive_width(VelmoraGtkContainer *container, gint width);

VELMORA_GTK_API
gint velmora_gtk_container_get_adaptive_width(VelmoraGtkContainer *container);

VELMORA_GTK_API
void velmora_gtk_container_set_adaptive_height(VelmoraGtkContainer *container, gint height);

VELMORA_GTK_API
gint velmora_gtk_container_get_adaptive_height(VelmoraGtkContainer *container);

G_END_DECLS
