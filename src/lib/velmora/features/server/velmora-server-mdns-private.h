/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

#define VELMORA_SERVER_MDNS_SERVICE_TYPE "_velmora._tcp.local"

/* Announces a listening server under @name (ownership taken) and @port.
 * Starts the process-wide announcer thread when none runs. */
void velmora_server_mdns_serve(gchar *name, guint port);

/* Withdraws the server on @port: its goodbye goes out at once. When it was
 * the last one, returns once the announcer thread has ended (or another
 * server was announced meanwhile). */
void velmora_server_mdns_remove(guint port);

void velmora_server_mdns_debug_init(void);

/* The names announced for @name, as remote devices see them; for tests. */
gchar *velmora_server_mdns_make_service_link(const gchar *name);
gchar *velmora_server_mdns_make_target_host(void);

G_END_DECLS
