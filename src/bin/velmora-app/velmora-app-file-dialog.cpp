/* Velmora app: file choosers, modal to the active window, for adding media,
 * attaching a subtitle file to an item, and choosing the file or folder an
 * enhancer setting holds. Failures other than the user dismissing a chooser
 * are printed and shown in the error dialog. */
#include "velmora-app-file-dialog.h"

#include <glib/gi18n.h>

#include "velmora-app-application.h"
#include "velmora-gobject-cpp.h"
#include "velmora-app-utils.h"

// Prints every reported error to stderr, but shows the dialog only when the application has an
// active window. A null error, or one without a message, falls back to the generic translated
// text.
static void report_error(GtkApplication *app, const GError *error) {
  const gchar *message = error && error->message ? error->message : _("Could not open file dialog");
  g_printerr("Error: %s\n", message);
  if (GtkWindow *window = gtk_application_get_active_window(app))
    velmora_app_show_error_dialog(GTK_WIDGET(window), message);
}

// Both the dismissed and the cancelled codes count as the user backing out, so the callbacks stay
// silent for them instead of reporting an error.
static bool dismissed(const GError *error) {
  return g_error_matches(error, GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED) ||
         g_error_matches(error, GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_CANCELLED);
}

// Builds a one-entry list store whose filter matches any of the given suffixes or MIME types.
// Either array may be null, and each must end with a null entry. The store keeps its own reference
// to the filter, so the local one is dropped, and the caller owns the returned model.
static GListModel *single_filter(const gchar *name, const gchar *const *suffixes, const gchar *const *mime_types) {
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const gchar *const *suffix = suffixes; suffix && *suffix; suffix++)
    gtk_file_filter_add_suffix(filter, *suffix);
  for (const gchar *const *mime = mime_types; mime && *mime; mime++)
    gtk_file_filter_add_mime_type(filter, *mime);
  GListStore *filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
  g_list_store_append(filters, filter);
  g_object_unref(filter);
  return G_LIST_MODEL(filters);
}

// Completes the multi-select chooser by handing the chosen files to the application's open path
// with the hint "add-only". The application reference taken when the chooser started is released
// at the end on every outcome.
static void open_files_done(GObject *source, GAsyncResult *result, gpointer data) noexcept {
  auto *app = GTK_APPLICATION(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GListModel) list = gtk_file_dialog_open_multiple_finish(GTK_FILE_DIALOG(source), result, &error);
  if (list) {
    GFile **files = nullptr;
    gint n_files = 0;
    // Files are passed on only when the list converts, and the converted array is freed right
    // after the open call.
    if (velmora_app_utils_files_from_list_model(list, &files, &n_files)) {
      g_application_open(G_APPLICATION(app), files, n_files, "add-only");
      velmora_app_utils_files_free(files);
    }
  } else if (!dismissed(error)) {
    report_error(app, error);
  }
  g_object_unref(app);
}

/* "Media Files" takes the known extensions and any video or audio type. */
void velmora_app_file_dialog_open_files(GtkApplication *app) {
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, "Add Files");
  gtk_file_dialog_set_modal(dialog, TRUE);
  static const gchar *const mime_types[] = {"video/*", "audio/*", nullptr};
  g_autoptr(GListModel) filters =
      single_filter(_("Media Files"), velmora_app_utils_get_extensions(), mime_types);
  gtk_file_dialog_set_filters(dialog, filters);
  // The extra application reference passed as user data keeps the application alive until
  // open_files_done releases it.
  gtk_file_dialog_open_multiple(dialog, gtk_application_get_active_window(app), nullptr, open_files_done,
                                g_object_ref(app));
  g_object_unref(dialog);
}

// Holds what a subtitles chooser needs until its callback: the application, for error reporting,
// and the item that receives the chosen URI. open_subtitles_done releases both and frees the
// struct.
struct SubtitlesRequest {
  GtkApplication *app;
  VelmoraMediaItem *item;
};

static void open_subtitles_done(GObject *source, GAsyncResult *result, gpointer data) noexcept {
  auto *request = static_cast<SubtitlesRequest *>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GFile) file = gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), result, &error);
  if (file) {
    g_autofree gchar *uri = g_file_get_uri(file);
    // The item gets the chosen file as a URI, unlike select_path_done, which insists on a local
    // path.
    velmora_media_item_set_suburi(request->item, uri);
  } else if (!dismissed(error)) {
    report_error(request->app, error);
  }
  // The item was referenced with gst_object_ref, so it is released with the matching GStreamer
  // call.
  gst_object_unref(request->item);
  g_object_unref(request->app);
  g_free(request);
}

void velmora_app_file_dialog_open_subtitles(GtkApplication *app, VelmoraMediaItem *item) {
  // A call with anything other than a media item returns before any chooser or request is created,
  // so nothing needs releasing.
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, "Open Subtitles");
  gtk_file_dialog_set_modal(dialog, TRUE);
  g_autoptr(GListModel) filters =
      single_filter(_("Subtitles"), velmora_app_utils_get_subtitles_extensions(), nullptr);
  gtk_file_dialog_set_filters(dialog, filters);
  auto *request = g_new0(SubtitlesRequest, 1);
  request->app = GTK_APPLICATION(g_object_ref(app));
  request->item = VELMORA_MEDIA_ITEM(gst_object_ref(item));
  gtk_file_dialog_open(dialog, gtk_application_get_active_window(app), nullptr, open_subtitles_done, request);
  g_object_unref(dialog);
}

// Carries the settings row whose subtitle shows the chosen path, plus whether a folder or a file
// was asked for; select_path_done reads that flag to pick the finish call.
struct PathRequest {
  GtkApplication *app;
  AdwActionRow *row;
  gboolean folder;
};

/* Only a local path can be stored in a setting that holds a path. */
static void select_path_done(GObject *source, GAsyncResult *result, gpointer data) noexcept {
  auto *request = static_cast<PathRequest *>(data);
  g_autoptr(GError) error = nullptr;
  // The finish call must match the start call made in select_path, which is why the stored flag
  // chooses between them.
  g_autoptr(GFile) file = request->folder ? gtk_file_dialog_select_folder_finish(GTK_FILE_DIALOG(source), result, &error)
                                          : gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), result, &error);
  if (file) {
    g_autofree gchar *path = g_file_get_path(file);
    // g_file_get_path returns null for a file that has no local path. In that case the row keeps
    // its old subtitle and the user sees a not-supported error instead.
    if (path) {
      adw_action_row_set_subtitle(request->row, path);
    } else {
      g_autoptr(GError) local = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                                                    _("Only a local file or folder can be chosen here"));
      report_error(request->app, local);
    }
  } else if (!dismissed(error)) {
    report_error(request->app, error);
  }
  g_object_unref(request->row);
  g_object_unref(request->app);
  g_free(request);
}

// Shared by the file and folder variants. The request holds references to the application and the
// row until the callback runs, so both stay valid even if the row's owner drops it while the
// chooser is open.
static void select_path(GtkApplication *app, AdwActionRow *row, gboolean folder) {
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, folder ? "Select Folder" : "Select File");
  gtk_file_dialog_set_modal(dialog, TRUE);
  auto *request = g_new0(PathRequest, 1);
  request->app = GTK_APPLICATION(g_object_ref(app));
  request->row = ADW_ACTION_ROW(g_object_ref(row));
  request->folder = folder;
  if (folder)
    gtk_file_dialog_select_folder(dialog, gtk_application_get_active_window(app), nullptr, select_path_done, request);
  else
    gtk_file_dialog_open(dialog, gtk_application_get_active_window(app), nullptr, select_path_done, request);
  g_object_unref(dialog);
}

void velmora_app_file_dialog_select_prefs_file(GtkApplication *app, AdwActionRow *row) {
  select_path(app, row, FALSE);
}

void velmora_app_file_dialog_select_prefs_dir(GtkApplication *app, AdwActionRow *row) {
  select_path(app, row, TRUE);
}
