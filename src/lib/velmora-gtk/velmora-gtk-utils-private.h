/* Internal helpers of libvelmora-gtk: icon names, translations, versions.
 *
 * Never installed, never given to the introspection scanner. */
#pragma once

#include <glib/gi18n-lib.h>
#include <gtk/gtk.h>

#include "velmora-gtk-utils.h"

G_BEGIN_DECLS

/* The icon showing a volume on the cubic scale 0..2 (0 for muted). */
const gchar *velmora_gtk_get_icon_name_for_volume(gfloat volume);

/* The icon showing a playback rate (1.0 is normal speed). */
const gchar *velmora_gtk_get_icon_name_for_speed(gfloat speed);

/* Binds the "velmora-gtk" text domain once per process, to
 * VELMORA_GTK_OVERRIDE_LOCALEDIR when set. Call it from class_init of every
 * type with translatable texts. */
void velmora_gtk_init_translations(void);

guint velmora_gtk_get_major_version(void);
guint velmora_gtk_get_minor_version(void);
guint velmora_gtk_get_micro_version(void);
const gchar *velmora_gtk_get_version_s(void);

G_END_DECLS
