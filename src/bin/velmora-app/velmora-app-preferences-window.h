/* Velmora app: the preferences window. */
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS

#define VELMORA_APP_TYPE_PREFERENCES_WINDOW (velmora_app_preferences_window_get_type())
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
G_DECLARE_FINAL_TYPE(VelmoraAppPreferencesWindow, velmora_app_preferences_window, VELMORA_APP, PREFERENCES_WINDOW,
                     AdwPreferencesWindow)
G_GNUC_END_IGNORE_DEPRECATIONS

GtkWidget *velmora_app_preferences_window_new(GtkApplication *app);

/* Rank overrides: the rows shown, and what leaving the page stores. */
void velmora_app_preferences_window_open_plugins_page(VelmoraAppPreferencesWindow *window);
void velmora_app_preferences_window_save_overrides(VelmoraAppPreferencesWindow *window);
guint velmora_app_preferences_window_get_n_rank_rows(VelmoraAppPreferencesWindow *window);
AdwSpinRow *velmora_app_preferences_window_get_rank_row(VelmoraAppPreferencesWindow *window, guint index);
gboolean velmora_app_preferences_window_add_override(VelmoraAppPreferencesWindow *window, const gchar *feature);

/* Enhancers: the page, the selected enhancer (by module name) and the rows
 * of its persistent properties. */
void velmora_app_preferences_window_open_enhancers_page(VelmoraAppPreferencesWindow *window);
gboolean velmora_app_preferences_window_select_enhancer(VelmoraAppPreferencesWindow *window, const gchar *module);
GList *velmora_app_preferences_window_get_enhancer_rows(VelmoraAppPreferencesWindow *window);

G_END_DECLS
