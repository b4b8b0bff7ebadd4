/*
 * Declares a final GObject type derived from VelmoraFeature, with a constructor and getters and
 * setters for an enabled flag, a port and queue controllability, plus read-only running and
 * current-port getters. The guard above lets only the umbrella header or the library's own build
 * include it.
 */
#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-feature.h>

/* Gives the declarations C linkage when compiled as C++, so the exported symbols keep their C
   names. */
G_BEGIN_DECLS

#define VELMORA_TYPE_SERVER (velmora_server_get_type())

VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraServer, velmora_server, VELMORA, SERVER, VelmoraFeature)

VELMORA_API
VelmoraServer *velmora_server_new(void);

VELMORA_API
void velmora_server_set_enabled(VelmoraServer *server, gboolean enabled);

VELMORA_API
gboolean velmora_server_get_enabled(VelmoraServer *server);

VELMORA_API
gboolean velmora_server_get_running(VelmoraServer *server);

VELMORA_API
void velmora_server_set_port(VelmoraServer *server, guint port);

VELMORA_API
guint velmora_server_get_port(VelmoraServer *server);

VELMORA_API
guint velmora_server_get_current_port(VelmoraServer *server);

VELMORA_API
void velmora_server_set_queue_controllable(VelmoraServer *server, gboolean controllable);

VELMORA_API
gboolean velmora_server_get_queue_controllable(VelmoraServer *server);

G_END_DECLS
