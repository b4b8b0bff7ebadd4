/* Velmora app: file choosers for media, subtitles and settings paths. */
#pragma once

#include <adwaita.h>
#include <velmora/velmora.h>

G_BEGIN_DECLS

void velmora_app_file_dialog_open_files(GtkApplication *app);
void velmora_app_file_dialog_open_subtitles(GtkApplication *app, VelmoraMediaItem *item);
void velmora_app_file_dialog_select_prefs_file(GtkApplication *app, AdwActionRow *row);
void velmora_app_file_dialog_select_prefs_dir(GtkApplication *app, AdwActionRow *row);

G_END_DECLS
