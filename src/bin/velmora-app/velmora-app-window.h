/* Velmora app: the player window. */
#pragma once

#include <adwaita.h>
#include <velmora-gtk/velmora-gtk.h>

G_BEGIN_DECLS

#define VELMORA_APP_TYPE_WINDOW (velmora_app_window_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppWindow, velmora_app_window, VELMORA_APP, WINDOW, GtkApplicationWindow)

/* The element descriptions last applied to a window's player. */
typedef struct {
  /* Filters and sinks are kept as separate text fields, one each for video and audio, so each
     description can be set on its own. */
  gchar *video_filter;
  gchar *audio_filter;
  gchar *video_sink;
  gchar *audio_sink;
} VelmoraAppWindowExtraOptions;

GtkWidget *velmora_app_window_new(GtkApplication *app);
VelmoraGtkVideo *velmora_app_window_get_video(VelmoraAppWindow *window);
VelmoraPlayer *velmora_app_window_get_player(VelmoraAppWindow *window);
VelmoraGtkBillboard *velmora_app_window_get_billboard(VelmoraAppWindow *window);
VelmoraAppWindowExtraOptions *velmora_app_window_get_extra_options(VelmoraAppWindow *window);
/* Together with the next two calls this forms the initial-state API: one shows that state, one
   reports whether it is shown, and one makes sure it is gone. */
void velmora_app_window_show_initial_state(VelmoraAppWindow *window);
gboolean velmora_app_window_get_shows_initial_state(VelmoraAppWindow *window);
void velmora_app_window_ensure_no_initial_state(VelmoraAppWindow *window);
guint velmora_app_window_get_measured_start_bitrate(VelmoraAppWindow *window);
/* Takes @files as an array of @n_files entries, with a flag chosen by the caller, and reports the
   outcome as a gboolean. */
gboolean velmora_app_window_open_files(VelmoraAppWindow *window, GFile **files, gint n_files,
                                       gboolean select_first);

G_END_DECLS
