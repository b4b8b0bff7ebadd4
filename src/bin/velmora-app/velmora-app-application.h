/* Velmora app: the single-instance application object. */
#pragma once

#include <gtk/gtk.h>

/* Gives these declarations C linkage, so the C++ sources, such as the file dialog and the info
   window, can include this header. */
G_BEGIN_DECLS

#define VELMORA_APP_TYPE_APPLICATION (velmora_app_application_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppApplication, velmora_app_application, VELMORA_APP, APPLICATION, GtkApplication)

VelmoraAppApplication *velmora_app_application_new(void);
GSettings *velmora_app_application_get_settings(VelmoraAppApplication *app);
/* Takes a plain GtkApplication rather than this type, so the info window code, which holds only a
   GtkApplication, can call it and use the result as its transient parent. */
GtkWindow *velmora_app_application_get_active_main_window(GtkApplication *app);
gboolean velmora_app_application_is_primary(VelmoraAppApplication *app);

gboolean velmora_app_application_apply_options(GtkWindow *window, GVariantDict *options, GtkWindow *source,
                                               GSettings *settings, GApplicationCommandLine *cmd_line);
void velmora_app_application_store_settings(VelmoraAppApplication *app, GtkWindow *window);

gchar *velmora_app_application_get_saved_queue_path(void);
void velmora_app_application_save_queue(VelmoraAppApplication *app, GtkWindow *window);
gboolean velmora_app_application_restore_queue(VelmoraAppApplication *app, GtkWindow *window);

/* The file choosers call this with the active window as the parent, passing the same text they
   also print to stderr. */
void velmora_app_show_error_dialog(GtkWidget *parent, const gchar *message);

G_END_DECLS
