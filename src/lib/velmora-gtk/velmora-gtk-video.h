#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <gtk/gtk.h>
#include <velmora/velmora.h>

#include <velmora-gtk/velmora-gtk-av.h>
#include <velmora-gtk/velmora-gtk-visibility.h>

G_BEGIN_DECLS

/**
 * VelmoraGtkVideoActionMask:
 * @VELMORA_GTK_VIDEO_ACTION_NONE: No action.
 * @VELMORA_GTK_VIDEO_ACTION_REVEAL_OVERLAYS: Reveal the fading overlays on pointer motion.
 * @VELMORA_GTK_VIDEO_ACTION_TOGGLE_PLAY: Toggle playback on a single click.
 * @VELMORA_GTK_VIDEO_ACTION_TOGGLE_FULLSCREEN: Emit "toggle-fullscreen" on a double click.
 * @VELMORA_GTK_VIDEO_ACTION_SEEK_REQUEST: Emit "seek-request" on taps in the side areas.
 * @VELMORA_GTK_VIDEO_ACTION_ANY: Every action.
 *
 * Reactions of #VelmoraGtkVideo to input, which a #VelmoraGtkLeadContainer can block.
 */
typedef enum /*< flags >*/ {
  VELMORA_GTK_VIDEO_ACTION_NONE = 0,
  VELMORA_GTK_VIDEO_ACTION_REVEAL_OVERLAYS = (1 << 0),
  VELMORA_GTK_VIDEO_ACTION_TOGGLE_PLAY = (1 << 1),
  VELMORA_GTK_VIDEO_ACTION_TOGGLE_FULLSCREEN = (1 << 2),
  VELMORA_GTK_VIDEO_ACTION_SEEK_REQUEST = (1 << 3),
  VELMORA_GTK_VIDEO_ACTION_ANY = 0x3FFFFFF,
} VelmoraGtkVideoActionMask;

/* Registered in the generated velmora-gtk-enum-types.h. */
#define VELMORA_GTK_TYPE_VIDEO_ACTION_MASK (velmora_gtk_video_action_mask_get_type())

#define VELMORA_GTK_TYPE_VIDEO (velmora_gtk_video_get_type())

/**
 * VelmoraGtkVideo:
 *
 * The video widget: it owns a player, shows the picture of the "velmorasink" video sink and lays
 * overlays, fading or not, over it.
 */
VELMORA_GTK_API
G_DECLARE_FINAL_TYPE(VelmoraGtkVideo, velmora_gtk_video, VELMORA_GTK, VIDEO, VelmoraGtkAv)

VELMORA_GTK_API
GtkWidget *velmora_gtk_video_new(void);

VELMORA_GTK_API
void velmora_gtk_video_add_overlay(VelmoraGtkVideo *video, GtkWidget *widget);

VELMORA_GTK_API
void velmora_gtk_video_add_fading_overlay(VelmoraGtkVideo *video, GtkWidget *widget);

VELMORA_GTK_API
VelmoraPlayer *velmora_gtk_video_get_player(VelmoraGtkVideo *video);

VELMORA_GTK_API
void velmora_gtk_video_set_fade_delay(VelmoraGtkVideo *video, guint delay);

VELMORA_GTK_API
guint velmora_gtk_video_get_fade_delay(VelmoraGtkVideo *video);

VELMORA_GTK_API
void velmora_gtk_video_set_touch_fade_delay(VelmoraGtkVideo *video, guint delay);

VELMORA_GTK_API
guint velmora_gtk_video_get_touch_fade_delay(VelmoraGtkVideo *video);

VELMORA_GTK_API
void velmora_gtk_video_set_auto_inhibit(VelmoraGtkVideo *video, gboolean inhibit);

VELMORA_GTK_API
gboolean velmora_gtk_video_get_auto_inhibit(VelmoraGtkVideo *video);

VELMORA_GTK_API
gboolean velmora_gtk_video_get_inhibited(VelmoraGtkVideo *video);

G_END_DECLS
