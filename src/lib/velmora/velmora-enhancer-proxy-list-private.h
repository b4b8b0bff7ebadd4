/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-enhancer-proxy-list.h"

G_BEGIN_DECLS

/* @name may be NULL. */
VelmoraEnhancerProxyList *velmora_enhancer_proxy_list_new_named(const gchar *name);

/* Appends @proxy (taken) and becomes its parent. */
void velmora_enhancer_proxy_list_take_proxy(VelmoraEnhancerProxyList *list,
                                            VelmoraEnhancerProxy *proxy);

/* Fills a player's list with local copies of the global proxies. */
void velmora_enhancer_proxy_list_fill_from_global_proxies(VelmoraEnhancerProxyList *list);

/* Sorts by friendly name, ASCII case-insensitive. */
void velmora_enhancer_proxy_list_sort(VelmoraEnhancerProxyList *list);

gboolean velmora_enhancer_proxy_list_has_proxy_with_interface(VelmoraEnhancerProxyList *list,
                                                              GType iface_type);

G_END_DECLS
