/* Velmora app: the "Add URI" dialog. "Add" is enabled only for text that is
 * a valid URI; a URI on the clipboard is offered when the dialog opens; the
 * entered URIs are appended to the active window's queue. */
#include "velmora-app-uri-dialog.h"

#include <glib/gi18n.h>
#include <gst/gst.h>

#include "velmora-app-application.h"
#include "velmora-gobject-cpp.h"
#include "velmora-app-config.h"
#include "velmora-app-utils.h"

gboolean velmora_app_uri_dialog_text_is_acceptable(const gchar *text) {
  if (!text || !*text)
    return FALSE;
  // g_strstrip trims in place, so it works on a copy that g_autofree releases, and the caller's
  // string is left as it was.
  g_autofree gchar *trimmed = g_strstrip(g_strdup(text));
  return *trimmed && gst_uri_is_valid(trimmed);
}

// Runs on every change of the entry's text, so the "add" response is enabled exactly while the
// current text is acceptable.
static void text_changed_cb(GtkEditable *editable, GParamSpec *, AdwAlertDialog *dialog) noexcept {
  adw_alert_dialog_set_response_enabled(dialog, "add",
                                        velmora_app_uri_dialog_text_is_acceptable(gtk_editable_get_text(editable)));
}

// Any response other than "add", such as closing, does nothing. The text is read as a URI list, so
// several lines with one URI each open together with the "add-only" hint. When no line yields a
// file, nothing is opened.
static void response_cb(AdwAlertDialog *dialog, const gchar *response, GtkApplication *app) noexcept {
  if (!g_str_equal(response, "add"))
    return;
  auto *entry = GTK_EDITABLE(g_object_get_data(G_OBJECT(dialog), "entry-row"));
  GFile **files = nullptr;
  gint n_files = 0;
  if (velmora_app_utils_files_from_string(gtk_editable_get_text(entry), &files, &n_files)) {
    g_application_open(G_APPLICATION(app), files, n_files, "add-only");
    velmora_app_utils_files_free(files);
  }
}

// Owns the dialog reference taken in velmora_app_uri_dialog_present and drops it at the end, so
// the dialog outlives the read. A clipboard without text (NOT_SUPPORTED) is silent. Other errors
// are printed, and also shown over the recorded parent when there is one.
static void clipboard_read_cb(GObject *source, GAsyncResult *result, gpointer data) noexcept {
  auto *dialog = static_cast<AdwDialog *>(data);
  g_autoptr(GError) error = nullptr;
  g_autofree gchar *text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
  if (error) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
      const gchar *message = error->message ? error->message : _("Could not read clipboard");
      g_printerr("Error: %s\n", message);
      if (GtkWidget *parent = GTK_WIDGET(g_object_get_data(G_OBJECT(dialog), "parent")))
        velmora_app_show_error_dialog(parent, message);
    }
  } else if (text && velmora_app_uri_dialog_text_is_acceptable(text)) {
    auto *entry = GTK_EDITABLE(g_object_get_data(G_OBJECT(dialog), "entry-row"));
    // The trimmed copy goes into the entry and is fully selected, so typing replaces it.
    g_autofree gchar *uri = g_strstrip(g_strdup(text));
    gtk_editable_set_text(entry, uri);
    gtk_editable_select_region(entry, 0, -1);
  }
  g_object_unref(dialog);
}

AdwDialog *velmora_app_uri_dialog_new(GtkApplication *app) {
  g_autoptr(GtkBuilder) builder =
      gtk_builder_new_from_resource(VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-uri-dialog.ui");
  // The extra reference keeps the dialog alive after the builder is freed when this function
  // returns; the caller owns that reference.
  AdwDialog *dialog = ADW_DIALOG(g_object_ref(gtk_builder_get_object(builder, "dialog")));
  GObject *entry = gtk_builder_get_object(builder, "entry_row");
  // response_cb and clipboard_read_cb find the entry through this data key.
  g_object_set_data(G_OBJECT(dialog), "entry-row", entry);
  g_signal_connect(entry, "notify::text", G_CALLBACK(text_changed_cb), dialog);
  // g_signal_connect_object disconnects the handler if app is finalized first.
  g_signal_connect_object(dialog, "response", G_CALLBACK(response_cb), app, G_CONNECT_DEFAULT);
  return dialog;
}

AdwDialog *velmora_app_uri_dialog_present(GtkApplication *app) {
  AdwDialog *dialog = velmora_app_uri_dialog_new(app);
  GtkWindow *parent = gtk_application_get_active_window(app);
  // Recorded before the clipboard read starts so clipboard_read_cb can show errors over it; it is
  // NULL when the application has no active window.
  g_object_set_data(G_OBJECT(dialog), "parent", parent);
  adw_dialog_present(dialog, parent ? GTK_WIDGET(parent) : nullptr);
  GdkClipboard *clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  gdk_clipboard_read_text_async(clipboard, nullptr, clipboard_read_cb, g_object_ref(dialog));
  // Drops the reference from velmora_app_uri_dialog_new; the pending clipboard read holds its own
  // reference.
  g_object_unref(dialog);
  return dialog;
}

void velmora_app_uri_dialog_open_uri(GtkApplication *app) {
  velmora_app_uri_dialog_present(app);
}
