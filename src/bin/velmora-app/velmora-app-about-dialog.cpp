/* Velmora app: the about dialog, built from the program's AppStream
 * metadata (merged with its translations) in the resources. */
#include "velmora-app-about-dialog.h"

#include <glib/gi18n.h>
#include <gst/gst.h>

#include "velmora-app-config.h"

// Returns a new dialog for the caller to present. The metainfo resource path is put together at
// compile time from the resource base and the application id.
AdwDialog *velmora_app_about_dialog_new(void) {
  AdwDialog *dialog = adw_about_dialog_new_from_appdata(
      VELMORA_APP_RESOURCE_BASE "/velmora-app/data/metainfo/" VELMORA_APP_ID ".metainfo.xml", VELMORA_APP_VERSION);
  adw_about_dialog_set_version(ADW_ABOUT_DIALOG(dialog), VELMORA_APP_VERSION);
  // Translations replace the "translator-credits" msgid with their credit lines.
  adw_about_dialog_set_translator_credits(ADW_ABOUT_DIALOG(dialog), _("translator-credits"));
  g_autofree gchar *gst_version = gst_version_string();
  // The GLib, GTK and libadwaita numbers are read at run time, so they show the libraries actually
  // loaded; GStreamer's version string follows on its own line.
  g_autofree gchar *debug_info =
      g_strdup_printf("GLib %u.%u.%u\nGTK %u.%u.%u\nAdwaita %u.%u.%u\n%s", glib_major_version, glib_minor_version,
                      glib_micro_version, gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version(),
                      adw_get_major_version(), adw_get_minor_version(), adw_get_micro_version(), gst_version);
  adw_about_dialog_set_debug_info(ADW_ABOUT_DIALOG(dialog), debug_info);
  return dialog;
}
