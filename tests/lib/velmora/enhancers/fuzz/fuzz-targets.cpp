/* The fuzz targets. Each writes its input where the library reads it from
 * (a cache file) or hands it to the reading function directly, then reads
 * back whatever came out, so that a result built from bad input is used as
 * the program would use it. */
#include "fuzz-targets.h"

#include <glib/gstdio.h>

#include <cstring>
#include <initializer_list>

#include "velmora-cache-private.h"
#include "velmora-enhancer-proxy-private.h"
#include "velmora-harvest-private.h"
#include "velmora-init.h"
#include "velmora-internal-elements-private.h"
#include "velmora-playlist-formats.h"
#include "velmora-uri-base-demux-private.h"
#include "velmora-enhancer-director-private.h"

namespace {

constexpr const char *module_name = "fuzz-enhancer";
VelmoraEnhancerProxy *fuzz_proxy; /* the global proxy of the built-in enhancer */
GUri *file_base, *web_base;

void write_file(const gchar *path, const guint8 *data, gsize size) {
  g_autofree gchar *dir = g_path_get_dirname(path);
  g_mkdir_with_parents(dir, 0700);
  g_assert_true(g_file_set_contents(path, reinterpret_cast<const gchar *>(data),
                                    static_cast<gssize>(size), nullptr));
}

void use_items(GListStore *playlist) {
  guint n = g_list_model_get_n_items(G_LIST_MODEL(playlist));
  for (guint i = 0; i < n; i++) {
    auto *item = static_cast<VelmoraMediaItem *>(g_list_model_get_item(G_LIST_MODEL(playlist), i));
    g_assert_true(g_utf8_validate(velmora_media_item_get_uri(item), -1, nullptr));
    g_autofree gchar *title = velmora_media_item_get_title(item);
    g_assert_true(!title || g_utf8_validate(title, -1, nullptr));
    gst_object_unref(item);
  }
}

/* The enhancer's description: "cache.bin", read by a fresh global proxy
 * as a start-up would. */
void cache_reader(const guint8 *data, gsize size) {
  g_autofree gchar *path = velmora_cache_build_path(module_name, "cache.bin", nullptr);
  write_file(path, data, size);
  VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_new_global_take(
      static_cast<PeasPluginInfo *>(g_object_ref(velmora_enhancer_proxy_get_peas_info(fuzz_proxy))));
  if (velmora_enhancer_proxy_fill_from_cache(proxy)) {
    guint n = 0;
    GParamSpec **pspecs = velmora_enhancer_proxy_get_target_properties(proxy, &n);
    for (guint i = 0; i < n; i++) {
      GValue value = G_VALUE_INIT;
      g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(pspecs[i]));
      g_param_value_set_default(pspecs[i], &value);
      g_assert_false(g_param_value_validate(pspecs[i], &value));
      g_value_unset(&value);
    }
    velmora_enhancer_proxy_get_target_interfaces(proxy, &n);
  }
  gst_object_unref(proxy);
}

/* A cached harvest of one URI, filled and unpacked as the source would. */
void harvest_cache(const guint8 *data, gsize size) {
  g_autoptr(GUri) uri = g_uri_parse("fuzz://example.com/watch?v=1", G_URI_FLAGS_ENCODED, nullptr);
  g_autofree gchar *path = velmora_harvest_cache_filename(fuzz_proxy, uri);
  write_file(path, data, size);
  VelmoraHarvest *harvest = velmora_harvest_new();
  if (velmora_harvest_fill_from_cache(harvest, fuzz_proxy, nullptr, uri)) {
    GstBuffer *buffer = nullptr;
    gsize buf_size = 0;
    GstCaps *caps = nullptr;
    GstTagList *tags = nullptr;
    GstToc *toc = nullptr;
    GstStructure *headers = nullptr;
    g_assert_true(velmora_harvest_unpack(harvest, &buffer, &buf_size, &caps, &tags, &toc, &headers));
    g_assert_cmpuint(gst_buffer_get_size(buffer), ==, buf_size);
    gst_buffer_unref(buffer);
    gst_clear_caps(&caps);
    if (tags)
      gst_tag_list_unref(tags);
    if (toc)
      gst_toc_unref(toc);
    if (headers)
      gst_structure_free(headers);
  }
  gst_object_unref(harvest);
}

/* "cleanup.bin" (the first byte says how many of the next bytes it gets)
 * and one harvest file (the rest) as the cleanup finds them. */
void cleanup_bin(const guint8 *data, gsize size) {
  if (size < 1)
    return;
  gsize stamp_size = MIN(static_cast<gsize>(data[0]), size - 1);
  g_autofree gchar *stamp = velmora_cache_build_path("cleanup.bin", nullptr);
  g_autofree gchar *harvest = velmora_cache_build_path(module_name, "harvests", "1.bin", nullptr);
  write_file(stamp, data + 1, stamp_size);
  write_file(harvest, data + 1 + stamp_size, size - 1 - stamp_size);
  velmora_enhancer_director_cleanup_harvests();
  g_unlink(harvest);
}

/* Type finding over the input; the first byte chooses whether the length
 * is known, as it is for files but not for network streams. */
void type_find(const char *factory_name, const guint8 *data, gsize size) {
  if (size < 1)
    return;
  struct Input {
    const guint8 *data;
    gsize size;
    gboolean known_length;
    guint suggestions;
  } input = {data + 1, size - 1, data[0] & 1, 0};
  GstTypeFind find = {};
  find.data = &input;
  find.peek = [](gpointer d, gint64 offset, guint len) -> const guint8 * {
    auto *in = static_cast<Input *>(d);
    if (offset < 0 || static_cast<guint64>(offset) + len > in->size)
      return nullptr;
    return in->data + offset;
  };
  find.suggest = [](gpointer d, guint probability, GstCaps *caps) {
    auto *in = static_cast<Input *>(d);
    g_assert_true(probability <= GST_TYPE_FIND_MAXIMUM);
    g_assert_true(GST_IS_CAPS(caps));
    in->suggestions++;
  };
  find.get_length = [](gpointer d) -> guint64 {
    auto *in = static_cast<Input *>(d);
    return in->known_length ? in->size : 0;
  };
  GstTypeFindFactory *factory = GST_TYPE_FIND_FACTORY(
      gst_registry_find_feature(gst_registry_get(), factory_name, GST_TYPE_TYPE_FIND_FACTORY));
  g_assert_nonnull(factory);
  gst_type_find_factory_call_function(factory, &find);
  g_assert_cmpuint(input.suggestions, <=, 1);
  gst_object_unref(factory);
}

void velps_type_finder(const guint8 *data, gsize size) {
  type_find("velmora-velps", data, size);
}

void enhancer_type_finder(const guint8 *data, gsize size) {
  type_find(module_name, data, size);
}

/* A URI list as "velmoraplaylistdemux" reads it, from a file and from the web. */
void line_parser(const guint8 *data, gsize size) {
  for (GUri *base : {file_base, web_base}) {
    GListStore *playlist = velmora_playlist_demux_parse_lines(
        base, reinterpret_cast<const gchar *>(data), size, nullptr);
    use_items(playlist);
    g_object_unref(playlist);
  }
}

/* A harvested URI as "velmoraharvesturidemux" takes it: an inner source is
 * made for it (in READY, so nothing is read), then replaced by another. */
void harvested_uri(const guint8 *data, gsize size) {
  GstElement *demux = gst_element_factory_make("velmoraharvesturidemux", nullptr);
  g_assert_nonnull(demux);
  gst_object_ref_sink(demux);
  gst_element_set_state(demux, GST_STATE_READY);
  g_autofree gchar *text = g_strndup(reinterpret_cast<const gchar *>(data), size);
  g_strstrip(text);
  auto *base = reinterpret_cast<VelmoraUriBaseDemux *>(demux);
  velmora_uri_base_demux_set_uri(base, text, "velmoraextractablesrc");
  velmora_uri_base_demux_set_uri(base, "http://127.0.0.1:9/other", "velmoraextractablesrc");
  gst_element_set_state(demux, GST_STATE_NULL);
  gst_object_unref(demux);
}

/* `velmora_enhancer_check` with scheme and host from the input (split at
 * the first line break, no host without one) and from the input read as a
 * URI; the first byte picks the interface. */
void enhancer_check(const guint8 *data, gsize size) {
  if (size < 1)
    return;
  const GType ifaces[] = {VELMORA_TYPE_EXTRACTABLE, VELMORA_TYPE_PLAYLISTABLE,
                          VELMORA_TYPE_REACTABLE, G_TYPE_OBJECT};
  GType iface = ifaces[data[0] % G_N_ELEMENTS(ifaces)];
  g_autofree gchar *text = g_strndup(reinterpret_cast<const gchar *>(data + 1), size - 1);
  gchar *nl = strchr(text, '\n');
  if (nl)
    *nl = '\0';
  const gchar *name = nullptr;
  if (velmora_enhancer_check(iface, text, nl ? nl + 1 : nullptr, &name))
    g_assert_cmpstr(name, ==, "Fuzz Enhancer");

  if (nl)
    *nl = '\n';
  g_autoptr(GUri) uri = g_uri_parse(text, G_URI_FLAGS_ENCODED, nullptr);
  if (uri && velmora_enhancer_check(iface, g_uri_get_scheme(uri), g_uri_get_host(uri), &name))
    g_assert_cmpstr(name, ==, "Fuzz Enhancer");
}

template <typename F> void bundled_parser(F parse, const guint8 *data, gsize size) {
  GListStore *playlist = g_list_store_new(VELMORA_TYPE_MEDIA_ITEM);
  parse(file_base, reinterpret_cast<const gchar *>(data), size, playlist);
  use_items(playlist);
  g_object_unref(playlist);
}

void m3u_parser(const guint8 *data, gsize size) {
  bundled_parser([](GUri *base, const gchar *d, gsize s, GListStore *p) {
    velmora::playlists::parse_m3u(base, d, s, p, nullptr);
  }, data, size);
}

void pls_parser(const guint8 *data, gsize size) {
  bundled_parser([](GUri *base, const gchar *d, gsize s, GListStore *p) {
    velmora::playlists::parse_pls(base, d, s, p, nullptr);
  }, data, size);
}

void xspf_parser(const guint8 *data, gsize size) {
  bundled_parser([](GUri *base, const gchar *d, gsize s, GListStore *p) {
    GError *error = nullptr;
    gboolean ok = velmora::playlists::parse_xspf(base, d, s, p, nullptr, &error);
    g_assert_true(ok == (error == nullptr));
    g_clear_error(&error);
  }, data, size);
}

} // namespace

const VelmoraFuzzTarget velmora_fuzz_targets[] = {
    {"cache-reader", cache_reader},
    {"harvest-cache", harvest_cache},
    {"cleanup-bin", cleanup_bin},
    {"velps-type-finder", velps_type_finder},
    {"enhancer-type-finder", enhancer_type_finder},
    {"line-parser", line_parser},
    {"harvested-uri", harvested_uri},
    {"enhancer-check", enhancer_check},
    {"m3u-parser", m3u_parser},
    {"pls-parser", pls_parser},
    {"xspf-parser", xspf_parser},
    {nullptr, nullptr},
};

const VelmoraFuzzTarget *velmora_fuzz_find_target(const char *name) {
  for (const VelmoraFuzzTarget *t = velmora_fuzz_targets; t->name; t++) {
    if (g_str_equal(t->name, name))
      return t;
  }
  return nullptr;
}

void velmora_fuzz_setup() {
  static gsize done = 0;
  if (!g_once_init_enter(&done))
    return;

  /* Everything the targets write stays in a directory of their own. */
  gchar *home = g_dir_make_tmp("velmora-fuzz-XXXXXX", nullptr);
  g_assert_nonnull(home);
  g_autofree gchar *cache = g_build_filename(home, "cache", nullptr);
  g_autofree gchar *config = g_build_filename(home, "config", nullptr);
  g_setenv("XDG_CACHE_HOME", cache, TRUE);
  g_setenv("XDG_CONFIG_HOME", config, TRUE);
  if (!g_getenv("GST_REGISTRY")) {
    g_autofree gchar *registry = g_build_filename(home, "registry.bin", nullptr);
    g_setenv("GST_REGISTRY", registry, TRUE);
  }
  /* Only the enhancer built into this program. */
  g_setenv("VELMORA_ENHANCERS_PATH", "resource:///org/velmora/fuzz/enhancers", TRUE);
  g_unsetenv("VELMORA_ENHANCERS_EXTRA_PATH");
  g_unsetenv("VELMORA_DISABLE_CACHE");
  g_free(home);

  velmora_init(nullptr, nullptr);
  VelmoraEnhancerProxyList *list = velmora_get_global_enhancer_proxies();
  fuzz_proxy = velmora_enhancer_proxy_list_get_proxy_by_module(list, module_name);
  g_assert_nonnull(fuzz_proxy);
  file_base = g_uri_parse("file:///tmp/fuzz/lists/list.m3u", G_URI_FLAGS_ENCODED, nullptr);
  web_base = g_uri_parse("http://example.com/lists/list.m3u?x=1", G_URI_FLAGS_ENCODED, nullptr);
  g_once_init_leave(&done, 1);
}
