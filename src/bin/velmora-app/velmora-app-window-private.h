/* Velmora app: what the application and the tests reach inside a window. */
#pragma once

#include "velmora-app-window.h"

G_BEGIN_DECLS

gboolean velmora_app_window_key_pressed(VelmoraAppWindow *window, guint keyval, GdkModifierType state);
void velmora_app_window_key_released(VelmoraAppWindow *window, guint keyval);
gboolean velmora_app_window_scroll(VelmoraAppWindow *window, gdouble dx, gdouble dy);
GtkWidget *velmora_app_window_show_context_menu(VelmoraAppWindow *window, gdouble x, gdouble y);
gboolean velmora_app_window_drop_value(VelmoraAppWindow *window, const GValue *value);
void velmora_app_window_compute_auto_size(gint video_width, gint video_height, gint width, gint height,
                                          gint max_width, gint max_height, gint *target_width,
                                          gint *target_height);

/* Turns resuming items where they were stopped off for this window (one
 * launch's --no-resume); where items stop is still noted. */
void velmora_app_window_set_resume_skipped(VelmoraAppWindow *window, gboolean skipped);

/* Whether windows attach the remote-control server to their players (and
 * so whether "server-enabled" means anything). */
gboolean velmora_app_window_attaches_server(void);
/* The window's remote-control server, if it attached one. */
VelmoraServer *velmora_app_window_get_server(VelmoraAppWindow *window);

G_END_DECLS
