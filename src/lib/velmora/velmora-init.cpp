/* Velmora: library initialisation and version queries. */
#include "velmora-init.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <velmora/velmora-version.h>

#include "velmora-app-bus-private.h"
#include "velmora-cache-private.h"
#include "velmora-enhancers-loader-private.h"
#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-features-manager-private.h"
#include "velmora-reactables-manager-private.h"
#include "velmora-playbin-bus-private.h"
#include "velmora-utils-private.h"
#include "gst/velmora-internal-elements-private.h"

#include <cstdio>
#include <cstdlib>

#define VELMORA_ORIGIN "https://github.com/velmora/velmora"

namespace {

GMutex init_lock;
gboolean is_initialized = FALSE;
VelmoraEnhancerProxyList *global_proxies = nullptr;

gboolean velmora_internal_plugin_init(GstPlugin *plugin) noexcept {
  const gchar *paths[] = {velmora_enhancers_loader_get_default_dir(), nullptr};
  const gchar *env_vars[] = {"VELMORA_ENHANCERS_PATH", nullptr};

  /* Refreshes the registry when enhancers change. */
  gst_plugin_add_dependency(plugin, env_vars, paths, nullptr, GST_PLUGIN_DEPENDENCY_FLAG_PATHS_ARE_DEFAULT_ONLY);
  return velmora_internal_elements_register(plugin);
}

} // namespace

/**
 * velmora_init_check:
 * @argc: (inout) (nullable) (optional): pointer to application's argc
 * @argv: (inout) (array length=argc) (nullable) (optional): pointer to application's argv
 *
 * Initializes the Velmora library (and GStreamer) once; later calls return
 * the stored result. Options consumed by GStreamer are removed from @argv.
 *
 * Returns: %TRUE when Velmora could be initialized.
 */
gboolean velmora_init_check(int *argc, char **argv[]) {
  g_mutex_lock(&init_lock);

  if (is_initialized)
    goto done;

  if (!gst_init_check(argc, argv, nullptr))
    goto done;

  gst_pb_utils_init();

  velmora_cache_initialize();
  velmora_utils_initialize();
  velmora_playbin_bus_initialize();
  velmora_app_bus_initialize();
  velmora_features_bus_initialize();
  velmora_reactables_manager_initialize();

  /* Players copy these proxies, so they must exist before any player. */
  if (!global_proxies) {
    global_proxies = velmora_enhancer_proxy_list_new_named("global-proxy-list");
    velmora_enhancers_loader_initialize(global_proxies);
  }

  gst_plugin_register_static(1, 26, "velmorainternal", "Velmora elements",
                             velmora_internal_plugin_init, VELMORA_VERSION_S, "LGPL", "velmora",
                             "velmora", VELMORA_ORIGIN);

  is_initialized = TRUE;

done:
  gboolean result = is_initialized;
  g_mutex_unlock(&init_lock);

  return result;
}

/**
 * velmora_init:
 * @argc: (inout) (nullable) (optional): pointer to application's argc
 * @argv: (inout) (array length=argc) (nullable) (optional): pointer to application's argv
 *
 * Initializes the Velmora library, like velmora_init_check(), but terminates
 * the program when that fails.
 */
void velmora_init(int *argc, char **argv[]) {
  if (!velmora_init_check(argc, argv)) {
    fprintf(stderr, "Could not initialize Velmora library\n");
    exit(1);
  }
}

/**
 * velmora_get_global_enhancer_proxies:
 *
 * Get the list of enhancer proxies of every installed enhancer. Settings made
 * on these proxies apply to the whole user account.
 *
 * Returns: (transfer none) (nullable): the global #VelmoraEnhancerProxyList,
 *   or %NULL before the library was initialized.
 */
VelmoraEnhancerProxyList *velmora_get_global_enhancer_proxies(void) {
  return global_proxies;
}

/**
 * velmora_get_major_version:
 *
 * Gets the major version of the Velmora library at run time.
 *
 * Returns: the major version of the Velmora library at run time.
 */
guint velmora_get_major_version(void) {
  return VELMORA_MAJOR_VERSION;
}

/**
 * velmora_get_minor_version:
 *
 * Gets the minor version of the Velmora library at run time.
 *
 * Returns: the minor version of the Velmora library at run time.
 */
guint velmora_get_minor_version(void) {
  return VELMORA_MINOR_VERSION;
}

/**
 * velmora_get_micro_version:
 *
 * Gets the micro version of the Velmora library at run time.
 *
 * Returns: the micro version of the Velmora library at run time.
 */
guint velmora_get_micro_version(void) {
  return VELMORA_MICRO_VERSION;
}

/**
 * velmora_get_version_s:
 *
 * Gets the version of the Velmora library at run time as a string.
 *
 * Returns: the version of the Velmora library at run time as a string.
 */
const gchar *velmora_get_version_s(void) {
  return VELMORA_VERSION_S;
}
