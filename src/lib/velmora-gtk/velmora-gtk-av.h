#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora/velmora.h>

#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_AV (velmora_gtk_av_get_type())

/**
 * VelmoraGtkAv:
 *
 * The base of the playback widgets: it owns a player, offers the "av." actions and inhibits idling
 * while playing.
 */
VELMORA_GTK_API
G_DECLARE_DERIVABLE_TYPE(VelmoraGtkAv, velmora_gtk_av, VELMORA_GTK, AV, GtkWidget)

/**
 * VelmoraGtkAvClass:
 * @parent_class: The object class structure needs to be the first element.
 */
struct _VelmoraGtkAvClass {
  GtkWidgetClass parent_class;

  /*< private >*/
  gpointer padding[4];
};

VELMORA_GTK_API
VelmoraPlayer *velmora_gtk_av_get_player(VelmoraGtkAv *av);

VELMORA_GTK_API
void velmora_gtk_av_set_auto_inhibit(VelmoraGtkAv *av, gboolean inhibit);

VELMORA_GTK_API
gboolean velmora_gtk_av_get_auto_inhibit(VelmoraGtkAv *av);

VELMORA_GTK_API
gboolean velmora_gtk_av_get_inhibited(VelmoraGtkAv *av);

G_END_DECLS
