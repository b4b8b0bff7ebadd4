/* Velmora GTK: library utilities. */
#include "velmora-gtk-utils-private.h"

#include "velmora-gtk-av.h"

/**
 * velmora_gtk_get_player_from_ancestor:
 * @widget: a #GtkWidget
 *
 * Finds the player of the nearest #VelmoraGtkAv among @widget and its
 * ancestors.
 *
 * Returns: (transfer none) (nullable): the player, or %NULL when @widget is
 * not inside an AV widget
 */
VelmoraPlayer *velmora_gtk_get_player_from_ancestor(GtkWidget *widget) {
  g_return_val_if_fail(GTK_IS_WIDGET(widget), nullptr);

  GtkWidget *av = gtk_widget_get_ancestor(widget, VELMORA_GTK_TYPE_AV);
  return av ? velmora_gtk_av_get_player(VELMORA_GTK_AV(av)) : nullptr;
}

const gchar *velmora_gtk_get_icon_name_for_volume(gfloat volume) {
  if (volume <= 0)
    return "audio-volume-muted-symbolic";
  if (volume <= 0.3f)
    return "audio-volume-low-symbolic";
  if (volume <= 0.7f)
    return "audio-volume-medium-symbolic";
  if (volume <= 1.0f)
    return "audio-volume-high-symbolic";
  return "audio-volume-overamplified-symbolic";
}

const gchar *velmora_gtk_get_icon_name_for_speed(gfloat speed) {
  if (speed < 1)
    return "velmora-gtk-speed-slow-symbolic";
  if (speed == 1)
    return "velmora-gtk-speed-normal-symbolic";
  return "velmora-gtk-speed-fast-symbolic";
}

void velmora_gtk_init_translations(void) {
  static gsize initialized = 0;

  if (g_once_init_enter(&initialized)) {
    const gchar *override_dir = g_getenv("VELMORA_GTK_OVERRIDE_LOCALEDIR");
    bindtextdomain(GETTEXT_PACKAGE,
                   override_dir && *override_dir ? override_dir : VELMORA_GTK_LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    g_once_init_leave(&initialized, 1);
  }
}

guint velmora_gtk_get_major_version(void) {
  return VELMORA_GTK_MAJOR_VERSION;
}

guint velmora_gtk_get_minor_version(void) {
  return VELMORA_GTK_MINOR_VERSION;
}

guint velmora_gtk_get_micro_version(void) {
  return VELMORA_GTK_MICRO_VERSION;
}

const gchar *velmora_gtk_get_version_s(void) {
  return VELMORA_GTK_VERSION_S;
}
