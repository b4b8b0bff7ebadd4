#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>

G_BEGIN_DECLS

/**
 * VelmoraEnhancerParamFlags:
 * @VELMORA_ENHANCER_PARAM_GLOBAL: part of the enhancer's persistent settings
 * @VELMORA_ENHANCER_PARAM_LOCAL: may be set per player through a local proxy
 * @VELMORA_ENHANCER_PARAM_FILEPATH: a string property holding a file path
 * @VELMORA_ENHANCER_PARAM_DIRPATH: a string property holding a directory path
 *
 * Bits an enhancer sets in the flags of its own property specifications,
 * above the bits GLib uses.
 */
typedef enum {
  VELMORA_ENHANCER_PARAM_GLOBAL = 1 << 17,
  VELMORA_ENHANCER_PARAM_LOCAL = 1 << 18,
  VELMORA_ENHANCER_PARAM_FILEPATH = 1 << 19,
  VELMORA_ENHANCER_PARAM_DIRPATH = 1 << 20,
} VelmoraEnhancerParamFlags;

#define VELMORA_TYPE_ENHANCER_PROXY (velmora_enhancer_proxy_get_type())
/**
 * VelmoraEnhancerProxy:
 *
 * What the library knows about one installed enhancer: its names, version, description, the
 * interfaces its plug-in implements and its settings. Proxies of the global list describe
 * enhancers for every player; a player's own copies carry values set for that player alone.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraEnhancerProxy, velmora_enhancer_proxy, VELMORA, ENHANCER_PROXY,
                     GstObject)

VELMORA_API
const gchar *velmora_enhancer_proxy_get_friendly_name(VelmoraEnhancerProxy *proxy);

VELMORA_API
const gchar *velmora_enhancer_proxy_get_module_name(VelmoraEnhancerProxy *proxy);

VELMORA_API
const gchar *velmora_enhancer_proxy_get_module_dir(VelmoraEnhancerProxy *proxy);

VELMORA_API
const gchar *velmora_enhancer_proxy_get_description(VelmoraEnhancerProxy *proxy);

VELMORA_API
const gchar *velmora_enhancer_proxy_get_version(VelmoraEnhancerProxy *proxy);

VELMORA_API
const gchar *velmora_enhancer_proxy_get_extra_data(VelmoraEnhancerProxy *proxy, const gchar *key);

VELMORA_API
gboolean velmora_enhancer_proxy_extra_data_lists_value(VelmoraEnhancerProxy *proxy,
                                                       const gchar *key, const gchar *value);

VELMORA_API
GType *velmora_enhancer_proxy_get_target_interfaces(VelmoraEnhancerProxy *proxy, guint *n_interfaces);

VELMORA_API
gboolean velmora_enhancer_proxy_target_has_interface(VelmoraEnhancerProxy *proxy, GType iface_type);

VELMORA_API
GParamSpec **velmora_enhancer_proxy_get_target_properties(VelmoraEnhancerProxy *proxy,
                                                          guint *n_props);

VELMORA_API
GSettings *velmora_enhancer_proxy_get_settings(VelmoraEnhancerProxy *proxy);

VELMORA_API
void velmora_enhancer_proxy_set_locally(VelmoraEnhancerProxy *proxy,
                                        const gchar *first_prop_name, ...) G_GNUC_NULL_TERMINATED;

VELMORA_API
void velmora_enhancer_proxy_set_locally_with_table(VelmoraEnhancerProxy *proxy, GHashTable *table);

VELMORA_API
void velmora_enhancer_proxy_set_target_creation_allowed(VelmoraEnhancerProxy *proxy,
                                                        gboolean allowed);

VELMORA_API
gboolean velmora_enhancer_proxy_get_target_creation_allowed(VelmoraEnhancerProxy *proxy);

VELMORA_API
gboolean velmora_enhancer_check(GType iface_type, const gchar *scheme, const gchar *host,
                                const gchar **name);

G_END_DECLS
