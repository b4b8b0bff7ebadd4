/* Velmora: the program's entry. Sets up translations, the playback and
 * widget libraries, makes every installed enhancer active, and runs the
 * single-instance application. */
#include <adwaita.h>
#include <glib/gi18n.h>
#include <locale.h>
#include <velmora-gtk/velmora-gtk.h>

#include "velmora-app-application.h"
#include "velmora-app-config.h"
#include "velmora-app-headerbar.h"
#include "velmora-app-info-window.h"
#include "velmora-app-media-item-box.h"
#include "velmora-app-queue-list.h"
#include "velmora-app-utils.h"
#include "velmora-app-window-state-buttons.h"

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  const gchar *localedir = g_getenv("VELMORA_APP_OVERRIDE_LOCALEDIR");
  bindtextdomain(VELMORA_APP_GETTEXT_PACKAGE, localedir && *localedir ? localedir : VELMORA_APP_LOCALEDIR);
  bind_textdomain_codeset(VELMORA_APP_GETTEXT_PACKAGE, "UTF-8");
  textdomain(VELMORA_APP_GETTEXT_PACKAGE);

  velmora_init(&argc, &argv);

  /* GLib would abort on a missing schema; say what is wrong instead. */
  GSettingsSchemaSource *source = g_settings_schema_source_get_default();
  GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, VELMORA_APP_ID, TRUE) : nullptr;
  if (!schema) {
    g_printerr(_("velmora: the settings schema \"%s\" is not installed\n"), VELMORA_APP_ID);
    return 1;
  }
  g_settings_schema_unref(schema);

  gtk_init();
  adw_init();

  g_type_ensure(VELMORA_APP_TYPE_HEADERBAR);
  g_type_ensure(VELMORA_APP_TYPE_MEDIA_ITEM_BOX);
  g_type_ensure(VELMORA_APP_TYPE_PROPERTY_ROW);
  g_type_ensure(VELMORA_APP_TYPE_QUEUE_LIST);
  g_type_ensure(VELMORA_APP_TYPE_QUEUE_PROGRESSION_MODEL);
  g_type_ensure(VELMORA_APP_TYPE_WINDOW_STATE_BUTTONS);

  g_set_application_name("Velmora");

  /* Every installed enhancer, reactable ones too, is active in this program. */
  if (VelmoraEnhancerProxyList *proxies = velmora_get_global_enhancer_proxies()) {
    const guint n = velmora_enhancer_proxy_list_get_n_proxies(proxies);
    for (guint i = 0; i < n; i++)
      velmora_enhancer_proxy_set_target_creation_allowed(velmora_enhancer_proxy_list_peek_proxy(proxies, i), TRUE);
  }

  VelmoraAppApplication *app = velmora_app_application_new();
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  /* A launch that only handed its command line to the running instance
   * leaves that instance's temporary files alone. */
  const gboolean primary = velmora_app_application_is_primary(app);
  g_object_unref(app);

  if (primary)
    velmora_app_utils_delete_tmp_dir();
  return status;
}
