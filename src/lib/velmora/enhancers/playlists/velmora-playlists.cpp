/* Velmora's bundled playlistable enhancers: M3U/M3U8, PLS and XSPF. One
 * source built once per format (VELMORA_PLAYLIST_FORMAT), so that each has
 * a plug-in description of its own whose X-Data keys type its documents.
 * They use only the library's public API, as any enhancer does. */
#include <libpeas.h>
#include <velmora/velmora.h>

#include <cstring>
#include <map>
#include <string>

#define FORMAT_M3U 1
#define FORMAT_PLS 2
#define FORMAT_XSPF 3

namespace {

/* Bounds what one document may make, so a hostile one cannot exhaust memory
 * through entry numbers or nesting. */
constexpr guint max_entries = 1000000;

/* An entry as a URI: itself when it is one, else a path escaped and
 * resolved against the playlist's own location. */
gchar *resolve_entry(GUri *base, const gchar *entry) {
  if (gst_uri_is_valid(entry))
    return g_strdup(entry);
  g_autofree gchar *escaped = g_uri_escape_string(entry, "/", TRUE);
  g_autoptr(GUri) resolved = g_uri_parse_relative(base, escaped, G_URI_FLAGS_ENCODED, nullptr);
  return resolved ? g_uri_to_string(resolved) : nullptr;
}

/* Clamped before conversion: NaN, negative or huge values are undefined. */
gboolean valid_seconds(gdouble seconds) {
  return seconds > 0 && seconds < 1e9;
}

void append(GListStore *playlist, GUri *base, const gchar *entry, const gchar *title,
            gdouble seconds) {
  if (!entry || !*entry || g_list_model_get_n_items(G_LIST_MODEL(playlist)) >= max_entries)
    return;
  g_autofree gchar *uri = resolve_entry(base, entry);
  if (!uri)
    return;
  VelmoraMediaItem *item = velmora_media_item_new(uri);
  if ((title && *title) || valid_seconds(seconds)) {
    GstTagList *tags = gst_tag_list_new_empty();
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    if (title && *title)
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title, nullptr);
    if (valid_seconds(seconds))
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DURATION,
                       static_cast<guint64>(seconds * GST_SECOND), nullptr);
    velmora_media_item_populate_tags(item, tags);
    gst_tag_list_unref(tags);
  }
  g_list_store_append(playlist, item);
  gst_object_unref(item);
}

/* Calls @func for each line without its line break (LF or CRLF). */
template <typename F> void for_each_line(const gchar *data, gsize size, F func) {
  gsize pos = 0;
  while (pos < size) {
    const gchar *start = data + pos;
    const gchar *nl = static_cast<const gchar *>(memchr(start, '\n', size - pos));
    gsize len = nl ? static_cast<gsize>(nl - start) : size - pos;
    pos += len + 1;
    if (len > 0 && start[len - 1] == '\r')
      len--;
    g_autofree gchar *line = g_strndup(start, len);
    /* Non-UTF-8 text is read as Latin-1, as old playlists are. */
    if (!g_utf8_validate(line, -1, nullptr)) {
      gchar *converted = g_convert(line, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
      if (!converted)
        continue;
      g_free(line);
      line = converted;
    }
    g_strstrip(line);
    func(line);
  }
}

[[maybe_unused]] gboolean parse_m3u(GUri *base, const gchar *data, gsize size, GListStore *playlist,
                   GCancellable *cancellable) {
  std::string title;
  gdouble seconds = -1;
  for_each_line(data, size, [&](const gchar *line) {
    if (g_cancellable_is_cancelled(cancellable) || !*line)
      return;
    if (line[0] == '#') {
      if (g_str_has_prefix(line, "#EXTINF:")) {
        const gchar *rest = line + strlen("#EXTINF:");
        gchar *end = nullptr;
        gdouble value = g_ascii_strtod(rest, &end);
        seconds = end != rest ? value : -1;
        const gchar *comma = strchr(rest, ',');
        title = comma ? comma + 1 : "";
      }
      return;
    }
    append(playlist, base, line, title.c_str(), seconds);
    title.clear();
    seconds = -1;
  });
  return TRUE;
}

struct PlsEntry {
  std::string file, title;
  gdouble seconds = -1;
};

[[maybe_unused]] gboolean parse_pls(GUri *base, const gchar *data, gsize size, GListStore *playlist,
                   GCancellable *cancellable) {
  std::map<guint, PlsEntry> entries;
  for_each_line(data, size, [&](const gchar *line) {
    const gchar *eq = strchr(line, '=');
    if (!eq || entries.size() >= max_entries)
      return;
    g_autofree gchar *key = g_ascii_strdown(line, eq - line);
    const gchar *value = eq + 1;
    for (const gchar *field : {"file", "title", "length"}) {
      if (!g_str_has_prefix(key, field))
        continue;
      guint64 n = 0;
      if (!g_ascii_string_to_unsigned(key + strlen(field), 10, 0, G_MAXUINT, &n, nullptr))
        return;
      PlsEntry &entry = entries[static_cast<guint>(n)];
      if (field[0] == 'f')
        entry.file = value;
      else if (field[0] == 't')
        entry.title = value;
      else
        entry.seconds = g_ascii_strtod(value, nullptr);
      return;
    }
  });
  for (auto &[n, entry] : entries) {
    if (g_cancellable_is_cancelled(cancellable))
      break;
    append(playlist, base, entry.file.c_str(), entry.title.c_str(), entry.seconds);
  }
  return TRUE;
}

struct XspfState {
  GUri *base;
  GListStore *playlist;
  GCancellable *cancellable;
  gboolean in_track = FALSE;
  std::string element, location, title, duration;
};

void xspf_start(GMarkupParseContext *, const gchar *name, const gchar **, const gchar **,
                gpointer user_data, GError **error) {
  auto *state = static_cast<XspfState *>(user_data);
  if (g_cancellable_set_error_if_cancelled(state->cancellable, error))
    return;
  if (g_str_equal(name, "track")) {
    state->in_track = TRUE;
    state->location.clear();
    state->title.clear();
    state->duration.clear();
  }
  state->element = name;
}

void xspf_end(GMarkupParseContext *, const gchar *name, gpointer user_data, GError **) {
  auto *state = static_cast<XspfState *>(user_data);
  if (g_str_equal(name, "track") && state->in_track) {
    gdouble ms = state->duration.empty() ? -1 : g_ascii_strtod(state->duration.c_str(), nullptr);
    g_autofree gchar *location = g_strstrip(g_strdup(state->location.c_str()));
    g_autofree gchar *title = g_strstrip(g_strdup(state->title.c_str()));
    append(state->playlist, state->base, location, title, ms > 0 ? ms / 1000 : -1);
    state->in_track = FALSE;
  }
  state->element.clear();
}

void xspf_text(GMarkupParseContext *, const gchar *text, gsize len, gpointer user_data,
               GError **) {
  auto *state = static_cast<XspfState *>(user_data);
  if (!state->in_track)
    return;
  /* Only the first location of a track is played. */
  if (state->element == "location" && state->location.find_first_not_of(" \t\r\n") == std::string::npos)
    state->location.append(text, len);
  else if (state->element == "title")
    state->title.append(text, len);
  else if (state->element == "duration")
    state->duration.append(text, len);
}

/* GMarkup reads no DTD and expands no external entity. */
[[maybe_unused]] gboolean parse_xspf(GUri *base, const gchar *data, gsize size, GListStore *playlist,
                    GCancellable *cancellable, GError **error) {
  static const GMarkupParser parser = {xspf_start, xspf_end, xspf_text, nullptr, nullptr};
  XspfState state;
  state.base = base;
  state.playlist = playlist;
  state.cancellable = cancellable;
  GMarkupParseContext *context = g_markup_parse_context_new(
      &parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &state, nullptr);
  gboolean ok = g_markup_parse_context_parse(context, data, size, error) &&
                g_markup_parse_context_end_parse(context, error);
  g_markup_parse_context_free(context);
  /* What was read before an error still plays. */
  if (!ok && g_list_model_get_n_items(G_LIST_MODEL(playlist)) > 0) {
    g_clear_error(error);
    return TRUE;
  }
  return ok;
}

} // namespace

/* Each format registers a type of its own name: all three may be loaded
 * into one process. */
#if VELMORA_PLAYLIST_FORMAT == FORMAT_M3U
#define PLAYLISTS_TYPE VelmoraM3uPlaylists
#define playlists_type velmora_m3u_playlists
#elif VELMORA_PLAYLIST_FORMAT == FORMAT_PLS
#define PLAYLISTS_TYPE VelmoraPlsPlaylists
#define playlists_type velmora_pls_playlists
#else
#define PLAYLISTS_TYPE VelmoraXspfPlaylists
#define playlists_type velmora_xspf_playlists
#endif
#define PASTE2(a, b) a##b
#define PASTE(a, b) PASTE2(a, b)

struct PLAYLISTS_TYPE {
  GObject parent;
};
struct PASTE(PLAYLISTS_TYPE, Class) {
  GObjectClass parent_class;
};

static GType PASTE(playlists_type, _get_type)();
static void playlistable_init(VelmoraPlaylistableInterface *iface);

G_DEFINE_TYPE_WITH_CODE(PLAYLISTS_TYPE, playlists_type, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_PLAYLISTABLE, playlistable_init))

static void PASTE(playlists_type, _init)(PLAYLISTS_TYPE *) {}
static void PASTE(playlists_type, _class_init)(PASTE(PLAYLISTS_TYPE, Class) *) {}

static gboolean parse(VelmoraPlaylistable *, GUri *uri, GBytes *bytes, GListStore *playlist,
                      GCancellable *cancellable, GError **error) {
  gsize size = 0;
  auto *data = static_cast<const gchar *>(g_bytes_get_data(bytes, &size));
  if (!data)
    return FALSE;
#if VELMORA_PLAYLIST_FORMAT == FORMAT_M3U
  (void)error;
  return parse_m3u(uri, data, size, playlist, cancellable);
#elif VELMORA_PLAYLIST_FORMAT == FORMAT_PLS
  (void)error;
  return parse_pls(uri, data, size, playlist, cancellable);
#else
  return parse_xspf(uri, data, size, playlist, cancellable, error);
#endif
}

static void playlistable_init(VelmoraPlaylistableInterface *iface) {
  iface->parse = parse;
}

extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  peas_object_module_register_extension_type(module, VELMORA_TYPE_PLAYLISTABLE,
                                             PASTE(playlists_type, _get_type)());
}
