/* Velmora app: GLib 2.84 (seen with 2.84.4) emits the busy state on a NULL
 * D-Bus connection when the application runs without a session bus, which
 * logs a critical. Busy is only a hint to the desktop, so without a bus the
 * program skips it. Delete this file once GLib checks the connection. */
#include "velmora-app-glib-busy-without-bus.h"

void velmora_app_set_busy(GApplication *app, gboolean busy) {
  if (!g_application_get_dbus_connection(app))
    return;
  if (busy)
    g_application_mark_busy(app);
  else
    g_application_unmark_busy(app);
}
