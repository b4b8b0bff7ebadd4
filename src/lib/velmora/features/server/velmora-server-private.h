/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-server.h"

G_BEGIN_DECLS

/* Connections open at once, HTTP and WebSocket together; more are closed at
 * once without an answer. */
#define VELMORA_SERVER_MAX_CONNECTIONS 256
/* How long a request may take to arrive completely, in milliseconds. */
#define VELMORA_SERVER_REQUEST_TIMEOUT_MS 10000
/* The largest HTTP request body read; larger ones get 413. */
#define VELMORA_SERVER_MAX_REQUEST_BODY 16384
/* The largest WebSocket message read; a larger one closes its connection. */
#define VELMORA_SERVER_MAX_WS_MESSAGE 65536
/* Bytes sent to a WebSocket client that it has not taken yet; a client that
 * falls further behind (one that stops reading) is dropped, so that what is
 * queued for it stays bounded. */
#define VELMORA_SERVER_MAX_WS_UNSENT (1024 * 1024)

/* Shorter limits for tests; call before the server starts. */
void velmora_server_set_limits(VelmoraServer *server, guint request_timeout_ms,
                               guint max_connections);

/* A smaller bound on a client's unsent bytes for tests; call before the
 * clients connect. */
void velmora_server_set_max_unsent(VelmoraServer *server, guint64 max_unsent);

/* Read from the queue mirror on the features thread. */
gboolean velmora_server_is_queue_controllable(VelmoraServer *server);

G_END_DECLS
