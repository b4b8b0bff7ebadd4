/* Internal header: never installed, never given to the introspection scanner.
 *
 * How one playlist entry becomes a media item, shared by the line parser of
 * "velmoraplaylistdemux" and the bundled M3U, PLS and XSPF enhancers, so
 * that a document reads the same whichever of them it reaches. Header-only
 * and limited to the public API: the enhancers are modules of their own
 * that link the shared library. */
#pragma once

#ifdef VELMORA_COMPILATION
#include "velmora-media-item.h"
#else
#include <velmora/velmora.h>
#endif

#include <cstring>
#include <string>

namespace velmora {

/* Calls @func with the start and length of each line of @data, without its
 * "\n" (and, with @strip_cr, without a carriage return before it); the text
 * after the last "\n" is a line when not empty. */
template <typename F>
void playlist_for_each_line(const gchar *data, gsize size, bool strip_cr, F func) {
  gsize pos = 0;
  while (pos < size) {
    const gchar *start = data + pos;
    const gchar *nl = static_cast<const gchar *>(memchr(start, '\n', size - pos));
    gsize len = nl ? static_cast<gsize>(nl - start) : size - pos;
    pos += len + 1;
    if (strip_cr && len > 0 && start[len - 1] == '\r')
      len--;
    func(start, len);
  }
}

/* Seconds are clamped before conversion: NaN, negative or huge values have
 * no defined integer conversion. */
inline bool playlist_seconds_valid(gdouble seconds) {
  return seconds > 0 && seconds < 1e9;
}

/* What an "#EXTINF" line says about the entry that follows it. */
struct PlaylistExtinf {
  gdouble seconds = -1;
  std::string title;

  void clear() {
    seconds = -1;
    title.clear();
  }
};

/* "#EXTINF:<seconds>[ attributes],<title>"; FALSE for any other line. */
inline bool playlist_parse_extinf(const gchar *line, PlaylistExtinf *info) {
  constexpr const gchar prefix[] = "#EXTINF:";
  if (strncmp(line, prefix, sizeof(prefix) - 1) != 0)
    return false;
  const gchar *rest = line + sizeof(prefix) - 1;
  gchar *end = nullptr;
  gdouble seconds = g_ascii_strtod(rest, &end);
  info->seconds = end != rest && playlist_seconds_valid(seconds) ? seconds : -1;
  const gchar *comma = strchr(rest, ',');
  info->title = comma ? comma + 1 : "";
  return true;
}

/* An entry as a URI: itself when it is one, else a path escaped (so "%",
 * "#" and "?" stay part of the name) and resolved against the playlist's
 * own location. NULL with @error set when it cannot be resolved. */
inline gchar *playlist_resolve_entry(GUri *base, const gchar *entry, GError **error) {
  if (gst_uri_is_valid(entry))
    return g_strdup(entry);
  g_autofree gchar *escaped = g_uri_escape_string(entry, "/", TRUE);
  g_autoptr(GUri) resolved = g_uri_parse_relative(base, escaped, G_URI_FLAGS_ENCODED, error);
  return resolved ? g_uri_to_string(resolved) : nullptr;
}

/* An item for @uri with the title (none when empty) and duration (none
 * when not valid) its playlist gave it. */
inline VelmoraMediaItem *playlist_item_new(const gchar *uri, const gchar *title, gdouble seconds) {
  VelmoraMediaItem *item = velmora_media_item_new(uri);
  bool has_title = title && *title, has_duration = playlist_seconds_valid(seconds);
  if (has_title || has_duration) {
    GstTagList *tags = gst_tag_list_new_empty();
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    if (has_title)
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title, nullptr);
    if (has_duration)
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DURATION,
                       static_cast<guint64>(seconds * GST_SECOND), nullptr);
    velmora_media_item_populate_tags(item, tags);
    gst_tag_list_unref(tags);
  }
  return item;
}

} // namespace velmora
