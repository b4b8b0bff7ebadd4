/*
 * Public declarations for the enhancer proxy list, a final GstObject subclass. Read access comes
 * in two forms: get_proxy and get_proxy_by_module return new references or NULL, while peek_proxy
 * lends the stored pointer and requires a valid index. The header may only be reached through the
 * umbrella velmora.h or while building the library.
 */
#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-enhancer-proxy.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_ENHANCER_PROXY_LIST (velmora_enhancer_proxy_list_get_type())
/**
 * VelmoraEnhancerProxyList:
 *
 * A list of enhancer proxies: the global one built at initialisation, or a player's copies of it.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraEnhancerProxyList, velmora_enhancer_proxy_list, VELMORA,
                     ENHANCER_PROXY_LIST, GstObject)

VELMORA_API
guint velmora_enhancer_proxy_list_get_n_proxies(VelmoraEnhancerProxyList *list);

VELMORA_API
VelmoraEnhancerProxy *velmora_enhancer_proxy_list_get_proxy(VelmoraEnhancerProxyList *list,
                                                            guint index);

VELMORA_API
VelmoraEnhancerProxy *velmora_enhancer_proxy_list_peek_proxy(VelmoraEnhancerProxyList *list,
                                                             guint index);

VELMORA_API
VelmoraEnhancerProxy *velmora_enhancer_proxy_list_get_proxy_by_module(VelmoraEnhancerProxyList *list,
                                                                      const gchar *module_name);

G_END_DECLS
