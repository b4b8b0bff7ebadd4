/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-enhancer-proxy-list.h"
#include "velmora-enhancer-proxy.h"

G_BEGIN_DECLS

/* Fills @list (the global list) from the installed enhancers; once. */
void velmora_enhancers_loader_initialize(VelmoraEnhancerProxyList *list);

/* A new instance of the enhancer for @iface_type, or NULL when the proxy's
 * "target-creation-allowed" is off or the plug-in cannot provide one. */
GObject *velmora_enhancers_loader_create_enhancer(VelmoraEnhancerProxy *proxy, GType iface_type);

/* Whether @proxy handles @scheme and @host the way velmora_enhancer_check()
 * matches; @host must already be normalised. */
gboolean velmora_enhancers_loader_proxy_matches(VelmoraEnhancerProxy *proxy, GType iface_type,
                                                const gchar *scheme, const gchar *host);

/* Drops a leading "www." or "m."; the result points into @host. */
const gchar *velmora_enhancers_loader_normalise_host(const gchar *host);

/* The compiled-in default enhancers directory. */
const gchar *velmora_enhancers_loader_get_default_dir(void);

G_END_DECLS
