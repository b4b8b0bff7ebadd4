/* Velmora app: minimize, maximize and close buttons for a window without a
 * system title bar. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VELMORA_APP_TYPE_WINDOW_STATE_BUTTONS (velmora_app_window_state_buttons_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppWindowStateButtons, velmora_app_window_state_buttons, VELMORA_APP,
                     WINDOW_STATE_BUTTONS, GtkBox)

void velmora_app_window_state_buttons_parse_layout(const gchar *layout, GtkPositionType position,
                                                   gchar *order, gsize order_size);

G_END_DECLS
