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

void append(velmora::PlaylistItems &items, const gchar *entry, const gchar *title,
            gdouble seconds, bool reference = false) {
  if (!entry || !*entry || items.n_items() >= max_entries)
    return;
  /* An entry that cannot be resolved is left out. */
  items.add(entry, title, seconds, nullptr, reference);
}

/* Calls @func for each line, stripped, without its line break (LF or CRLF);
 * as in a C string, a NUL byte ends it. One buffer serves every line. */
template <typename F> void for_each_line(const gchar *data, gsize size, F func) {
  std::string line;
  velmora::playlist_for_each_line(data, size, true, [&](const gchar *start, gsize len) {
    if (const auto *nul = static_cast<const gchar *>(memchr(start, '\0', len)))
      len = static_cast<gsize>(nul - start);
    /* Stripped before reading it as Latin-1 or not: ASCII spaces are the
     * same bytes either way, and never part of a UTF-8 sequence. */
    while (len > 0 && g_ascii_isspace(*start)) {
      start++;
      len--;
    }
    while (len > 0 && g_ascii_isspace(start[len - 1]))
      len--;
    line.assign(start, len);
    /* Non-UTF-8 text is read as Latin-1, as old playlists are. */
    if (!g_utf8_validate_len(line.data(), line.size(), nullptr)) {
      g_autofree gchar *converted = g_convert(line.data(), static_cast<gssize>(line.size()),
                                              "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr);
      if (!converted)
        return;
      line = converted;
    }
    func(line.c_str());
  });
}

} // namespace

gboolean velmora::playlists::parse_m3u(GUri *base, const gchar *data, gsize size,
                                       GListStore *playlist, GCancellable *cancellable) {
  velmora::PlaylistItems items(playlist, base);
  velmora::PlaylistExtinf extinf;
  for_each_line(data, size, [&](const gchar *line) {
    if (g_cancellable_is_cancelled(cancellable) || !*line)
      return;
    if (line[0] == '#') {
      velmora::playlist_parse_extinf(line, &extinf);
      return;
    }
    append(items, line, extinf.title.c_str(), extinf.seconds);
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
  /* Keys come in runs of the same number. */
  PlsEntry *last = nullptr;
  guint last_n = 0;
  std::string number;
  for_each_line(data, size, [&](const gchar *line) {
    const gchar *eq = strchr(line, '=');
    if (!eq || entries.size() >= max_entries)
      return;
    gsize key_len = static_cast<gsize>(eq - line);
    const gchar *value = eq + 1;
    for (const gchar *field : {"file", "title", "length"}) {
      gsize field_len = strlen(field);
      if (key_len < field_len || g_ascii_strncasecmp(line, field, field_len) != 0)
        continue;
      guint64 n = 0;
      number.assign(line + field_len, key_len - field_len);
      if (!g_ascii_string_to_unsigned(number.c_str(), 10, 0, G_MAXUINT, &n, nullptr))
        return;
      if (!last || last_n != n) {
        last = &entries[static_cast<guint>(n)];
        last_n = static_cast<guint>(n);
      }
      if (field[0] == 'f')
        last->file = value;
      else if (field[0] == 't')
        last->title = value;
      else
        last->seconds = g_ascii_strtod(value, nullptr);
      return;
    }
  });
  velmora::PlaylistItems items(playlist, base);
  for (auto &[n, entry] : entries) {
    if (g_cancellable_is_cancelled(cancellable))
      break;
    append(items, entry.file.c_str(), entry.title.c_str(), entry.seconds);
  }
  return TRUE;
}

namespace {

/* The element whose text is being read. */
enum class XspfElement { other, location, title, duration };

struct XspfState {
  velmora::PlaylistItems *items;
  GCancellable *cancellable;
  gboolean in_track = FALSE;
  XspfElement element = XspfElement::other;
  std::string location, title, duration;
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
  if (g_str_equal(name, "location"))
    state->element = XspfElement::location;
  else if (g_str_equal(name, "title"))
    state->element = XspfElement::title;
  else if (g_str_equal(name, "duration"))
    state->element = XspfElement::duration;
  else
    state->element = XspfElement::other;
}

void xspf_end(GMarkupParseContext *, const gchar *name, gpointer user_data, GError **) {
  auto *state = static_cast<XspfState *>(user_data);
  if (g_str_equal(name, "track") && state->in_track) {
    gdouble ms = state->duration.empty() ? -1 : g_ascii_strtod(state->duration.c_str(), nullptr);
    /* Stripped in place: a new track starts them afresh. */
    const gchar *location = g_strstrip(state->location.data());
    const gchar *title = g_strstrip(state->title.data());
    /* Locations are URIs, escaped as such; one that is not (raw spaces or
     * letters beyond ASCII, as some writers leave them) is taken as a path. */
    append(*state->items, location, title, ms > 0 ? ms / 1000 : -1,
           velmora::PlaylistResolver::is_reference(location));
    state->in_track = FALSE;
  }
  state->element = XspfElement::other;
}

void xspf_text(GMarkupParseContext *, const gchar *text, gsize len, gpointer user_data,
               GError **) {
  auto *state = static_cast<XspfState *>(user_data);
  if (!state->in_track)
    return;
  /* Only the first location of a track is played. */
  if (state->element == XspfElement::location &&
      state->location.find_first_not_of(" \t\r\n") == std::string::npos)
    state->location.append(text, len);
  else if (state->element == XspfElement::title)
    state->title.append(text, len);
  else if (state->element == XspfElement::duration)
    state->duration.append(text, len);
}

} // namespace

/* GMarkup reads no DTD and expands no external entity. */
gboolean velmora::playlists::parse_xspf(GUri *base, const gchar *data, gsize size,
                                        GListStore *playlist, GCancellable *cancellable,
                                        GError **error) {
  static const GMarkupParser parser = {xspf_start, xspf_end, xspf_text, nullptr, nullptr};
  velmora::PlaylistItems items(playlist, base);
  XspfState state;
  state.items = &items;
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
  if (!ok && items.n_items() > 0) {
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
