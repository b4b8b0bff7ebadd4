/* Velmora app: helpers shared by the windows and dialogs of the program. */
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <velmora/velmora.h>

G_BEGIN_DECLS

typedef void (*VelmoraAppUtilsRankFunc)(const gchar *feature_name, guint rank, gboolean from_env,
                                        gpointer user_data);

/* Returns a floating element for a factory name or a space-holding bin description, and NULL for
   "none", NULL or any error. */
GstElement *velmora_app_utils_make_element(const gchar *description, GError **error);

/* Returns FALSE, leaving *rank untouched, unless the text is a whole decimal up to G_MAXINT or a
   rank name. */
gboolean velmora_app_utils_parse_rank(const gchar *text, guint *rank);
void velmora_app_utils_iterate_rank_string(const gchar *text, gboolean from_env,
                                           VelmoraAppUtilsRankFunc callback, gpointer user_data);
void velmora_app_utils_iterate_plugin_feature_ranks(GSettings *settings, VelmoraAppUtilsRankFunc callback,
                                                    gpointer user_data);

/* Each files_from_* function fills *files with a NULL-terminated array for
   velmora_app_utils_files_free. It returns FALSE with *files NULL when nothing was found. n_files
   may be NULL. */
gboolean velmora_app_utils_files_from_command_line(GApplicationCommandLine *cmd_line, GFile ***files,
                                                   gint *n_files);
gboolean velmora_app_utils_files_from_list_model(GListModel *list, GFile ***files, gint *n_files);
gboolean velmora_app_utils_files_from_slist(GSList *slist, GFile ***files, gint *n_files);
gboolean velmora_app_utils_files_from_string(const gchar *string, GFile ***files, gint *n_files);
gboolean velmora_app_utils_files_from_value(const GValue *value, GFile ***files, gint *n_files);
void velmora_app_utils_files_free(GFile **files);

gboolean velmora_app_utils_value_for_item_is_valid(const GValue *value);
/* Decided by content type; the file-name extension is used only when no content type is known. */
gboolean velmora_app_utils_is_subtitles_file(GFile *file);

const gchar *const *velmora_app_utils_get_extensions(void);
const gchar *const *velmora_app_utils_get_subtitles_extensions(void);
const gchar *const *velmora_app_utils_get_mime_types(void);
const gchar *const *velmora_app_utils_get_subtitles_mime_types(void);

void velmora_app_utils_parse_progression(guint mode, const gchar **icon, const gchar **label);

gchar *velmora_app_utils_format_time(gdouble seconds);

/* Completes in a worker thread with a new SVG file of the player's pipeline graph, or an error
   when "dot" is not installed. */
void velmora_app_utils_create_pipeline_svg_file_async(VelmoraPlayer *player, GCancellable *cancellable,
                                                      GAsyncReadyCallback callback, gpointer user_data);
GFile *velmora_app_utils_create_pipeline_svg_file_finish(GAsyncResult *result, GError **error);

gchar *velmora_app_utils_get_tmp_dir_path(void);
/* Removes the directory from velmora_app_utils_get_tmp_dir_path with everything in it; a missing
   directory is not reported. */
void velmora_app_utils_delete_tmp_dir(void);

G_END_DECLS
