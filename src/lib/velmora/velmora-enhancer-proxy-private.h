/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <libpeas.h>

#include "velmora-enhancer-proxy.h"

G_BEGIN_DECLS

/* A global proxy describing @peas_info (taken). */
VelmoraEnhancerProxy *velmora_enhancer_proxy_new_global_take(PeasPluginInfo *peas_info);

/* A local copy of @proxy for one player's list, named @name. */
VelmoraEnhancerProxy *velmora_enhancer_proxy_copy(VelmoraEnhancerProxy *proxy, const gchar *name);

/* Learns the target interfaces and configurable properties from a live
 * enhancer instance. */
void velmora_enhancer_proxy_fill_from_instance(VelmoraEnhancerProxy *proxy, GObject *enhancer);

/* The enhancer's cache file: filling succeeds only from a current, valid
 * file; exporting writes what an instance told. */
gboolean velmora_enhancer_proxy_fill_from_cache(VelmoraEnhancerProxy *proxy);
void velmora_enhancer_proxy_export_to_cache(VelmoraEnhancerProxy *proxy);

PeasPluginInfo *velmora_enhancer_proxy_get_peas_info(VelmoraEnhancerProxy *proxy);

gboolean velmora_enhancer_proxy_has_locally_set(VelmoraEnhancerProxy *proxy, const gchar *prop_name);

/* The values to apply to a fresh instance, or NULL when every value is the
 * enhancer's own default. */
GstStructure *velmora_enhancer_proxy_make_current_config(VelmoraEnhancerProxy *proxy);

void velmora_enhancer_proxy_apply_config_to_enhancer(VelmoraEnhancerProxy *proxy,
                                                     const GstStructure *config, GObject *enhancer);

/* Serialise work on the same input per enhancer, across every player's copy.
 * FALSE (and no slot taken) when @cancellable was cancelled while waiting. */
gboolean velmora_enhancer_proxy_await_job_start(VelmoraEnhancerProxy *proxy, guint job_id,
                                               GCancellable *cancellable);
void velmora_enhancer_proxy_remove_job(VelmoraEnhancerProxy *proxy, guint job_id);

G_END_DECLS
