/* Velmora: type finders that route playlists to "velmoraplaylistdemux": the
 * library's own line format, and one per playlistable enhancer that says
 * how its documents look (X-Data-Prefix, -Contains, -Excludes, -Regex). */
#include "velmora-internal-elements-private.h"
#include "velmora-playlist-entry-private.h"

#include <cstring>

#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-init.h"
#include "velmora-playlistable.h"

GST_DEBUG_CATEGORY_STATIC(velmora_type_finders_debug);
#define GST_CAT_DEFAULT velmora_type_finders_debug

namespace {

// Number of bytes peeked for the X-Data-Contains, X-Data-Excludes and X-Data-Regex checks; a
// stream of known shorter length is read only up to its length.
constexpr guint window_size = 4096;

gboolean is_path_like(const gchar *line, gsize len) {
  auto alnum = [](gchar c) { return g_ascii_isalnum(c); };
  if (len >= 2 && line[0] == '/' && alnum(line[1]))
    return TRUE;
  if (len >= 3 && g_ascii_isalpha(line[0]) && line[1] == ':' && (line[2] == '\\' || line[2] == '/'))
    return TRUE;
  if (len >= 3 && line[0] == '\\' && line[1] == '\\' && alnum(line[2]))
    return TRUE;
  // Only letters count toward the scheme, so "svn+ssh:" stops at '+' and is rejected, and "ab:"
  // has just two letters and fails too.
  if (len >= 4) {
    gsize limit = MIN(len, 16), i = 0;
    while (i < limit && g_ascii_isalpha(line[i]))
      i++;
    if (i >= 3 && i < limit && line[i] == ':')
      return TRUE;
  }
  return FALSE;
}

void velps_type_find(GstTypeFind *tf, gpointer) {
  static GstStaticCaps caps = GST_STATIC_CAPS("text/velmora-velps");
  guint64 length = gst_type_find_get_length(tf);

  // A length of 0 means the stream length is unknown, so 16 bytes are tried; a known shorter
  // stream is peeked in full.
  guint first = length ? static_cast<guint>(MIN(length, 16)) : 16;
  const guint8 *data = gst_type_find_peek(tf, 0, first);
  // Only with unknown length does a failed peek retry with 15, 14 … 1 bytes; with a known length
  // the first failure ends the search.
  if (!data && length == 0) {
    /* Unknown length: take what there is, down to one byte. */
    for (first = 15; first > 0 && !(data = gst_type_find_peek(tf, 0, first)); first--) {
    }
  }
  if (!data)
    return;
  // Only the first line within those first bytes is tested: the newline if present, else all of
  // them.
  const gchar *nl = static_cast<const gchar *>(memchr(data, '\n', first));
  if (!is_path_like(reinterpret_cast<const gchar *>(data), nl ? nl - reinterpret_cast<const gchar *>(data) : first))
    return;

  // The window shrinks by halves but never below the size already peeked successfully, e.g. 1024,
  // 512, … down to 16.
  guint size = length ? static_cast<guint>(MIN(length, 1024)) : 1024;
  const guint8 *window = gst_type_find_peek(tf, 0, size);
  while (!window && size > first) {
    size /= 2;
    if (size < first)
      size = first;
    window = gst_type_find_peek(tf, 0, size);
  }
  if (!window)
    return;

  guint lines = 0, paths = 0;
  const gchar *text = reinterpret_cast<const gchar *>(window);
  // Empty lines are skipped, so blank lines count neither toward the total nor toward the paths.
  velmora::playlist_for_each_line(text, size, false, [&](const gchar *start, gsize len) {
    if (len == 0)
      return;
    lines++;
    paths += is_path_like(start, len);
  });

  // Two or fewer lines need 2 path-like lines, more need three quarters: 10 lines give 30/4 = 7. A
  // single path-like line still yields POSSIBLE.
  guint threshold = 3 * lines < 8 ? 2 : (3 * lines) / 4;
  guint probability =
      lines >= 2 && paths >= threshold ? GST_TYPE_FIND_LIKELY : GST_TYPE_FIND_POSSIBLE;
  gst_type_find_suggest(tf, probability, gst_static_caps_get(&caps));
}

// user_data is the proxy given at registration. Each configured check must pass, and any failure
// suggests nothing.
void enhancer_type_find(GstTypeFind *tf, gpointer user_data) {
  auto *proxy = VELMORA_ENHANCER_PROXY(user_data);

  if (!velmora_enhancer_proxy_get_target_creation_allowed(proxy))
    return;

  const gchar *prefix = velmora_enhancer_proxy_get_extra_data(proxy, "X-Data-Prefix");
  const gchar *contains = velmora_enhancer_proxy_get_extra_data(proxy, "X-Data-Contains");
  const gchar *excludes = velmora_enhancer_proxy_get_extra_data(proxy, "X-Data-Excludes");
  const gchar *regex = velmora_enhancer_proxy_get_extra_data(proxy, "X-Data-Regex");

  // An empty prefix counts as no prefix.
  if (prefix && *prefix) {
    gsize len = strlen(prefix);
    const guint8 *data = gst_type_find_peek(tf, 0, len);
    if (!data || memcmp(data, prefix, len) != 0)
      return;
  }

  if (contains || excludes || regex) {
    guint64 length = gst_type_find_get_length(tf);
    guint size = length ? static_cast<guint>(MIN(length, window_size)) : window_size;
    const guint8 *data = gst_type_find_peek(tf, 0, size);
    // Only an unknown length halves the window down to 1 byte; a known length gets one attempt.
    while (!data && length == 0 && size > 1) {
      size /= 2;
      data = gst_type_find_peek(tf, 0, size);
    }
    if (!data) {
      GST_DEBUG("Could not read data!");
      return;
    }
    /* The window as a string, for strstr and the regex. */
    g_autofree gchar *window = g_strndup(reinterpret_cast<const gchar *>(data), size);
    gsize window_len = strlen(window);
    auto has = [&](const gchar *needle) {
      return g_strstr_len(window, window_len, needle) != nullptr;
    };
    if (contains && !has(contains))
      return;
    if (excludes && has(excludes))
      return;
    if (regex) {
      GError *error = nullptr;
      // The regex is compiled again on each call; a pattern that does not compile logs an error
      // and rejects the stream.
      GRegex *compiled = g_regex_new(regex, G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, &error);
      if (!compiled) {
        GST_ERROR("Could not compile regex \"%s\": %s", regex, error->message);
        g_error_free(error);
        return;
      }
      // The match is unanchored and may be anywhere in the window.
      gboolean matched = g_regex_match(compiled, window, G_REGEX_MATCH_DEFAULT, nullptr);
      g_regex_unref(compiled);
      if (!matched)
        return;
    }
  }

  /* GStreamer's own text type finder grows surer with the length of valid
   * text and passes LIKELY on long documents: a matching prefix or regex is
   * stronger evidence than that. */
  guint probability = (prefix && *prefix) || regex ? GST_TYPE_FIND_NEARLY_CERTAIN
                                                   : GST_TYPE_FIND_LIKELY;
  // The registered caps are bare; the suggested caps add an "enhancer" field holding the proxy's
  // module name.
  GstCaps *caps = gst_caps_new_simple("application/velmora-playlist", "enhancer", G_TYPE_STRING,
                                      velmora_enhancer_proxy_get_module_name(proxy), nullptr);
  gst_type_find_suggest(tf, probability, caps);
  gst_caps_unref(caps);
}

} // namespace

// Registers the velps finder first, then one finder per playlistable proxy. It returns TRUE if any
// registration succeeded.
gboolean velmora_type_finders_register(GstPlugin *plugin) {
  GST_DEBUG_CATEGORY_INIT(velmora_type_finders_debug, "velmoratypefinders", 0,
                          "Velmora Type Finders");

  GstCaps *velps_caps = gst_caps_new_empty_simple("text/velmora-velps");
  gboolean any = gst_type_find_register(plugin, "velmora-velps", 65, velps_type_find, "velps",
                                        velps_caps, nullptr, nullptr);
  gst_caps_unref(velps_caps);
  VelmoraEnhancerProxyList *list = velmora_get_global_enhancer_proxies();
  // With no global proxy list only the velps finder is registered.
  guint n = list ? velmora_enhancer_proxy_list_get_n_proxies(list) : 0;

  for (guint i = 0; i < n; i++) {
    VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_peek_proxy(list, i);
    if (!velmora_enhancer_proxy_target_has_interface(proxy, VELMORA_TYPE_PLAYLISTABLE))
      continue;
    /* A lone "X-Data-Excludes" would claim everything else. */
    if (!velmora_enhancer_proxy_get_extra_data(proxy, "X-Data-Prefix") &&
        !velmora_enhancer_proxy_get_extra_data(proxy, "X-Data-Contains") &&
        !velmora_enhancer_proxy_get_extra_data(proxy, "X-Data-Regex"))
      continue;
    GstCaps *caps = gst_caps_new_empty_simple("application/velmora-playlist");
    // Each finder keeps its own ref on the proxy; gst_object_unref drops it when the finder is
    // freed.
    any |= gst_type_find_register(plugin, velmora_enhancer_proxy_get_module_name(proxy), 65,
                                  enhancer_type_find, nullptr, caps, gst_object_ref(proxy),
                                  gst_object_unref);
    gst_caps_unref(caps);
  }
  return any;
}
