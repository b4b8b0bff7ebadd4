/* The document parsers of the bundled M3U/M3U8, PLS and XSPF enhancers. */
#include "velmora-playlist-formats.h"

#include <cstring>
#include <map>
#include <string>

#include "velmora-playlist-entry-private.h"

namespace {

/* Bounds what one document may make, so a hostile one cannot exhaust memory
 * through entry numbers or nesting. */
constexpr guint max_entries = 1000000;

void append(GListStore *playlist, GUri *base, const gchar *entry, const gchar *title,
            gdouble seconds) {
  if (!entry || !*entry || g_list_model_get_n_items(G_LIST_MODEL(playlist)) >= max_entries)
    return;
  g_autofree gchar *uri = velmora::playlist_resolve_entry(base, entry, nullptr);
  if (!uri)
    return;
  VelmoraMediaItem *item = velmora::playlist_item_new(uri, title, seconds);
  g_list_store_append(playlist, item);
  gst_object_unref(item);
}

/* Calls @func for each line, stripped, without its line break (LF or CRLF). */
template <typename F> void for_each_line(const gchar *data, gsize size, F func) {
  velmora::playlist_for_each_line(data, size, true, [&](const gchar *start, gsize len) {
    g_autofree gchar *line = g_strndup(start, len);
    /* Non-UTF-8 text is read as Latin-1, as old playlists are. */
    if (!g_utf8_validate(line, -1, nullptr)) {
      gchar *converted = g_convert(line, -1, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
      if (!converted)
        return;
      g_free(line);
      line = converted;
    }
    g_strstrip(line);
    func(line);
  });
}

} // namespace

gboolean velmora::playlists::parse_m3u(GUri *base, const gchar *data, gsize size,
                                       GListStore *playlist, GCancellable *cancellable) {
  velmora::PlaylistExtinf extinf;
  for_each_line(data, size, [&](const gchar *line) {
    if (g_cancellable_is_cancelled(cancellable) || !*line)
      return;
    if (line[0] == '#') {
      velmora::playlist_parse_extinf(line, &extinf);
      return;
    }
    append(playlist, base, line, extinf.title.c_str(), extinf.seconds);
    extinf.clear();
  });
  return TRUE;
}

namespace {

struct PlsEntry {
  std::string file, title;
  gdouble seconds = -1;
};

} // namespace

gboolean velmora::playlists::parse_pls(GUri *base, const gchar *data, gsize size,
                                       GListStore *playlist, GCancellable *cancellable) {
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

namespace {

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

} // namespace

/* GMarkup reads no DTD and expands no external entity. */
gboolean velmora::playlists::parse_xspf(GUri *base, const gchar *data, gsize size,
                                        GListStore *playlist, GCancellable *cancellable,
                                        GError **error) {
  static const GMarkupParser parser = {xspf_start, xspf_end, xspf_text, nullptr, nullptr};
  XspfState state;
  state.base = base;
  state.playlist = playlist;
  state.cancellable = cancellable;
  GMarkupParseContext *context = g_markup_parse_context_new(
      &parser, G_MARKUP_TREAT_CDATA_AS_TEXT, &state, nullptr);
  /* GLib 2.84 can set an error yet return TRUE (invalid UTF-8 inside a
   * CDATA section): an error counts whatever the return value says. */
  GError *local_error = nullptr;
  gboolean ok = g_markup_parse_context_parse(context, data, size, &local_error) && !local_error &&
                g_markup_parse_context_end_parse(context, &local_error) && !local_error;
  g_markup_parse_context_free(context);
  /* What was read before an error still plays. */
  if (!ok && g_list_model_get_n_items(G_LIST_MODEL(playlist)) > 0) {
    g_clear_error(&local_error);
    return TRUE;
  }
  if (!ok) {
    if (!local_error)
      local_error = g_error_new_literal(G_MARKUP_ERROR, G_MARKUP_ERROR_PARSE, "Invalid XSPF document");
    g_propagate_error(error, local_error);
  }
  return ok;
}
