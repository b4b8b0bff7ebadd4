/* Velmora app: works around GLib 2.84's g_application_mark_busy() without a
 * session bus. */
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

void velmora_app_set_busy(GApplication *app, gboolean busy);

G_END_DECLS
