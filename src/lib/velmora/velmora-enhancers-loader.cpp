/* Velmora: finds installed enhancers through libpeas and describes each by a
 * global proxy.
 *
 * A proxy is filled from the enhancer's cache file when it is current, so a
 * warm start loads no plug-in (and starts no Python); otherwise the plug-in
 * is loaded once, an instance is asked what it implements, and the answer is
 * cached. Loading and instantiation are serialised process-wide: libpeas and
 * its Python loader are not meant to be entered from two threads at once. */
#include "velmora-enhancers-loader-private.h"

#include <dlfcn.h>

#include <cstring>
#include <libpeas.h>

#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-enhancer-proxy-private.h"
#include "velmora-extractable.h"
#include "velmora-init.h"
#include "velmora-playlistable.h"
#include "velmora-reactable.h"
#include "velmora-ref-ptr.h"

GST_DEBUG_CATEGORY_STATIC(velmora_enhancers_loader_debug);
#define GST_CAT_DEFAULT velmora_enhancers_loader_debug

namespace {

GMutex create_lock;
PeasEngine *engine = nullptr;

/* The installation prefix, found from where this library was loaded when
 * it sits in the configured library directory; the compiled-in one
 * otherwise. */
gchar *find_prefix() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&velmora_enhancers_loader_initialize), &info) &&
      info.dli_fname) {
    g_autofree gchar *dir = g_path_get_dirname(info.dli_fname);
    g_autofree gchar *canonical = g_canonicalize_filename(dir, nullptr);
    const gchar *libdir = VELMORA_LIBDIR_RELATIVE;
    gsize len = strlen(canonical), rel = strlen(libdir);

    if (len > rel + 1 && g_str_has_suffix(canonical, libdir) &&
        canonical[len - rel - 1] == G_DIR_SEPARATOR)
      return g_strndup(canonical, len - rel - 1);
  }
  return g_strdup(VELMORA_PREFIX);
}

void add_search_paths(const gchar *paths) {
  g_auto(GStrv) elements = g_strsplit(paths, ";", -1);
  for (guint i = 0; elements[i]; i++) {
    if (!*elements[i])
      continue;
    GST_INFO("Enhancers search path: %s", elements[i]);
    peas_engine_add_search_path(engine, elements[i], nullptr);
  }
}

/* Called with create_lock held. */
GObject *force_create_enhancer(PeasPluginInfo *info, GType iface_type) {
  if (!peas_plugin_info_is_loaded(info) && !peas_engine_load_plugin(engine, info)) {
    GST_WARNING("Could not load enhancer: %s", peas_plugin_info_get_module_name(info));
    return nullptr;
  }
  if (!peas_engine_provides_extension(engine, info, iface_type))
    return nullptr;
  return peas_engine_create_extension(engine, info, iface_type, nullptr);
}

} // namespace

const gchar *velmora_enhancers_loader_get_default_dir(void) {
  return VELMORA_ENHANCERS_DIR;
}

void velmora_enhancers_loader_initialize(VelmoraEnhancerProxyList *list) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(list));
  g_return_if_fail(engine == nullptr);

  GST_DEBUG_CATEGORY_INIT(velmora_enhancers_loader_debug, "velmoraenhancersloader", 0,
                          "Velmora Enhancers Loader");

  g_autofree gchar *base_path = nullptr;
  const gchar *env = g_getenv("VELMORA_ENHANCERS_PATH");
  if (env && *env) {
    base_path = g_strdup(env);
  } else {
    g_autofree gchar *prefix = find_prefix();
    base_path = g_build_filename(prefix, "lib", "velmora-0.0", "enhancers", nullptr);
  }
  GST_INFO("Enhancers path: %s", base_path);

  engine = peas_engine_new();
  for (const gchar *loader : {"python", "gjs", "lua5.1"})
    peas_engine_enable_loader(engine, loader);

  add_search_paths(base_path);
  const gchar *extra = g_getenv("VELMORA_ENHANCERS_EXTRA_PATH");
  if (extra && *extra)
    add_search_paths(extra);

  const GType targets[] = {VELMORA_TYPE_EXTRACTABLE, VELMORA_TYPE_PLAYLISTABLE,
                           VELMORA_TYPE_REACTABLE};
  guint n_infos = g_list_model_get_n_items(G_LIST_MODEL(engine));

  for (guint i = 0; i < n_infos; i++) {
    auto *info = static_cast<PeasPluginInfo *>(g_list_model_get_item(G_LIST_MODEL(engine), i));
    auto proxy = velmora::adopt(velmora_enhancer_proxy_new_global_take(info));
    gboolean filled = velmora_enhancer_proxy_fill_from_cache(proxy.get());

    if (!filled) {
      g_mutex_lock(&create_lock);
      for (GType target : targets) {
        GObject *enhancer = force_create_enhancer(info, target);
        if (!enhancer)
          continue;
        velmora_enhancer_proxy_fill_from_instance(proxy.get(), enhancer);
        g_object_unref(enhancer);
        filled = TRUE;
        break;
      }
      g_mutex_unlock(&create_lock);
      if (filled)
        velmora_enhancer_proxy_export_to_cache(proxy.get());
    }

    if (filled) {
      GST_INFO("Found enhancer: %s (%s)", velmora_enhancer_proxy_get_friendly_name(proxy.get()),
               velmora_enhancer_proxy_get_module_name(proxy.get()));
      velmora_enhancer_proxy_list_take_proxy(list, proxy.release());
    } else {
      g_warning("Enhancer \"%s\" (%s) offers no usable interface and was dropped",
                peas_plugin_info_get_name(info), peas_plugin_info_get_module_name(info));
    }
  }

  velmora_enhancer_proxy_list_sort(list);
  GST_INFO("Total enhancers: %u", velmora_enhancer_proxy_list_get_n_proxies(list));
}

GObject *velmora_enhancers_loader_create_enhancer(VelmoraEnhancerProxy *proxy, GType iface_type) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(proxy), nullptr);

  if (!velmora_enhancer_proxy_get_target_creation_allowed(proxy)) {
    GST_DEBUG_OBJECT(proxy, "Enhancer creation is not allowed");
    return nullptr;
  }
  if (!engine)
    return nullptr;

  g_mutex_lock(&create_lock);
  GObject *enhancer = force_create_enhancer(velmora_enhancer_proxy_get_peas_info(proxy), iface_type);
  g_mutex_unlock(&create_lock);
  return enhancer;
}

const gchar *velmora_enhancers_loader_normalise_host(const gchar *host) {
  if (!host)
    return nullptr;
  gsize len = strlen(host);
  if (len >= 4 && g_ascii_strncasecmp(host, "www.", 4) == 0)
    return host + 4;
  if (len >= 2 && g_ascii_strncasecmp(host, "m.", 2) == 0)
    return host + 2;
  return host;
}

static gboolean hosts_list_host(VelmoraEnhancerProxy *proxy, const gchar *host) {
  const gchar *hosts = velmora_enhancer_proxy_get_extra_data(proxy, "X-Hosts");
  if (!hosts || !*hosts || !host || !*host)
    return FALSE;

  /* Host names are case-insensitive. */
  g_auto(GStrv) elements = g_strsplit(hosts, ";", -1);
  for (guint i = 0; elements[i]; i++) {
    if (*elements[i] && g_ascii_strcasecmp(elements[i], host) == 0)
      return TRUE;
  }
  return FALSE;
}

gboolean velmora_enhancers_loader_proxy_matches(VelmoraEnhancerProxy *proxy, GType iface_type,
                                                const gchar *scheme, const gchar *host) {
  if (!scheme || !velmora_enhancer_proxy_target_has_interface(proxy, iface_type) ||
      !velmora_enhancer_proxy_extra_data_lists_value(proxy, "X-Schemes", scheme))
    return FALSE;

  gboolean web = g_str_equal(scheme, "http") || g_str_equal(scheme, "https");
  return !web || hosts_list_host(proxy, host);
}

/**
 * velmora_enhancer_check:
 * @iface_type: an enhancer interface type, such as the type of
 *   #VelmoraExtractable
 * @scheme: a URI scheme
 * @host: (nullable): a URI host
 * @name: (out) (optional) (transfer none): the name of the matching enhancer
 *
 * Tells whether an installed enhancer implementing @iface_type handles URIs
 * of @scheme and, for "http" and "https", of @host ("www." and "m." are
 * ignored). Whether the enhancer is enabled does not matter.
 *
 * Returns: %TRUE when such an enhancer is installed.
 */
gboolean velmora_enhancer_check(GType iface_type, const gchar *scheme, const gchar *host,
                                const gchar **name) {
  g_return_val_if_fail(scheme != nullptr, FALSE);

  VelmoraEnhancerProxyList *list = velmora_get_global_enhancer_proxies();
  if (!list)
    return FALSE;

  gboolean web = g_str_equal(scheme, "http") || g_str_equal(scheme, "https");
  const gchar *normalised = velmora_enhancers_loader_normalise_host(host);
  if (web && (!normalised || !*normalised))
    return FALSE;

  guint n = velmora_enhancer_proxy_list_get_n_proxies(list);
  for (guint i = 0; i < n; i++) {
    VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_peek_proxy(list, i);
    if (velmora_enhancers_loader_proxy_matches(proxy, iface_type, scheme, normalised)) {
      if (name)
        *name = velmora_enhancer_proxy_get_friendly_name(proxy);
      return TRUE;
    }
  }
  return FALSE;
}
