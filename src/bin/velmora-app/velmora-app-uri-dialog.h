/* Velmora app: the "Add URI" dialog. */
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS

void velmora_app_uri_dialog_open_uri(GtkApplication *app);
AdwDialog *velmora_app_uri_dialog_new(GtkApplication *app);
AdwDialog *velmora_app_uri_dialog_present(GtkApplication *app);
/* TRUE when the trimmed text is non-empty and a valid URI; the same test gates the dialog's "add"
   response. */
gboolean velmora_app_uri_dialog_text_is_acceptable(const gchar *text);

G_END_DECLS
