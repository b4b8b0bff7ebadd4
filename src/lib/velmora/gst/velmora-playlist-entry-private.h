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
#include <vector>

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

/* Whether @path has a "." or ".." segment, which resolving removes. */
inline bool playlist_path_has_dot_segment(const gchar *path) {
  for (const gchar *segment = path; segment;) {
    const gchar *slash = strchr(segment, '/');
    gsize len = slash ? static_cast<gsize>(slash - segment) : strlen(segment);
    if ((len == 1 || len == 2) && strncmp(segment, "..", len) == 0)
      return true;
    segment = slash ? slash + 1 : nullptr;
  }
  return false;
}

/* `playlist_resolve_entry` for every entry of one document. Resolving a
 * plain path (no "." or ".." segment, not "//" at the start) against a base
 * only puts the escaped path after the base's directory, or after its
 * authority for an absolute path; both prefixes are taken once from the
 * resolution of a one-letter name, so the usual entry costs one escaping
 * pass instead of a parse, a join and a print. Everything else, and every
 * base whose own path has dot segments, goes the long way. */
class PlaylistResolver {
public:
  explicit PlaylistResolver(GUri *base) : base_(base) {
    if (!base_ || playlist_path_has_dot_segment(g_uri_get_path(base_)))
      return;
    dir_ok_ = take_prefix("x", &dir_prefix_);
    root_ok_ = take_prefix("/x", &root_prefix_);
  }

  /* Puts the URI of @entry in @uri; FALSE, with @error set, when there is
   * none. */
  bool resolve(const gchar *entry, std::string *uri, GError **error) const {
    if (gst_uri_is_valid(entry)) {
      uri->assign(entry);
      return true;
    }
    const std::string *prefix = nullptr;
    if (entry[0] == '/')
      prefix = root_ok_ && entry[1] != '/' ? &root_prefix_ : nullptr;
    else if (entry[0])
      prefix = dir_ok_ ? &dir_prefix_ : nullptr;
    if (!prefix || playlist_path_has_dot_segment(entry)) {
      g_autofree gchar *resolved = playlist_resolve_entry(base_, entry, error);
      if (!resolved)
        return false;
      uri->assign(resolved);
      return true;
    }

    /* What resolving leaves of g_uri_escape_string's output: every byte
     * but the unreserved ones and "/" percent-encoded, UTF-8 included. */
    uri->assign(*prefix);
    for (const gchar *in = entry; *in; in++) {
      auto c = static_cast<guchar>(*in);
      if (kept(c)) {
        uri->push_back(static_cast<gchar>(c));
      } else {
        const gchar escaped[] = {'%', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 0xf]};
        uri->append(escaped, sizeof(escaped));
      }
    }
    return true;
  }

  /* As resolve(), for @entry a URI reference (RFC 3986), as XSPF's
   * locations are: its escapes stand, and "?" and "#" start a query and a
   * fragment. */
  bool resolve_reference(const gchar *entry, std::string *uri, GError **error) const {
    if (gst_uri_is_valid(entry)) {
      uri->assign(entry);
      return true;
    }
    /* A relative path without dot segments goes below the document's
     * directory as it is. */
    if (dir_ok_ && entry[0] && !strchr("/?#", entry[0]) && !playlist_path_has_dot_segment(entry)) {
      uri->assign(dir_prefix_);
      uri->append(entry);
      return true;
    }
    g_autofree gchar *base = base_ ? g_uri_to_string(base_) : nullptr;
    g_autofree gchar *resolved =
        base ? g_uri_resolve_relative(base, entry, G_URI_FLAGS_ENCODED, error) : nullptr;
    if (!resolved) {
      if (!base)
        g_set_error(error, G_URI_ERROR, G_URI_ERROR_FAILED, "No base to resolve %s against", entry);
      return false;
    }
    uri->assign(resolved);
    return true;
  }

  /* Whether @text is a well-formed URI reference: printable ASCII other than
   * the characters URIs never hold, every "%" starting an escape. */
  static bool is_reference(const gchar *text) {
    for (const gchar *c = text; *c; c++) {
      auto byte = static_cast<guchar>(*c);
      if (byte == '%') {
        if (!g_ascii_isxdigit(c[1]) || !g_ascii_isxdigit(c[2]))
          return false;
        c += 2;
      } else if (byte <= 0x20 || byte >= 0x7f || strchr("\"<>\\^`{|}", byte)) {
        return false;
      }
    }
    return true;
  }

private:
  static bool kept(guchar c) {
    return g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
  }

  bool take_prefix(const gchar *name, std::string *prefix) {
    g_autofree gchar *uri = playlist_resolve_entry(base_, name, nullptr);
    gsize len = uri ? strlen(uri) : 0, name_len = strlen(name);
    if (len < name_len || strcmp(uri + len - name_len, name) != 0)
      return false;
    prefix->assign(uri, len - name_len);
    return true;
  }

  GUri *base_;
  std::string dir_prefix_, root_prefix_;
  bool dir_ok_ = false, root_ok_ = false;
};

/* An item for @uri with the title (none when empty) and duration (none
 * when not valid) its playlist gave it. */
inline VelmoraMediaItem *playlist_item_new(const gchar *uri, const gchar *title, gdouble seconds) {
  VelmoraMediaItem *item = velmora_media_item_new(uri);
  bool has_title = title && *title, has_duration = playlist_seconds_valid(seconds);
  if (has_title || has_duration) {
    GstTagList *tags = gst_tag_list_new_empty();
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    /* Values, not gst_tag_list_add, which copies the title once more. */
    GValue value = G_VALUE_INIT;
    if (has_title) {
      g_value_init(&value, G_TYPE_STRING);
      g_value_set_static_string(&value, title);
      gst_tag_list_add_value(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, &value);
      g_value_unset(&value);
    }
    if (has_duration) {
      g_value_init(&value, G_TYPE_UINT64);
      g_value_set_uint64(&value, static_cast<guint64>(seconds * GST_SECOND));
      gst_tag_list_add_value(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DURATION, &value);
      g_value_unset(&value);
    }
    /* Held twice, the list can no longer be changed by anyone, and a new
     * item keeps such a list itself instead of a copy. */
    gst_tag_list_ref(tags);
    velmora_media_item_populate_tags(item, tags);
    gst_tag_list_unref(tags);
    gst_tag_list_unref(tags);
  }
  return item;
}

/* The items of one document, resolved against its location, added to the
 * playlist together when this goes out of scope: a store emits
 * "items-changed" for every change, and a document of thousands of entries
 * needs one. */
class PlaylistItems {
public:
  PlaylistItems(GListStore *playlist, GUri *base)
      : playlist_(playlist), resolver_(base),
        n_before_(g_list_model_get_n_items(G_LIST_MODEL(playlist))) {}
  PlaylistItems(const PlaylistItems &) = delete;
  PlaylistItems &operator=(const PlaylistItems &) = delete;

  ~PlaylistItems() {
    if (items_.empty())
      return;
    g_list_store_splice(playlist_, g_list_model_get_n_items(G_LIST_MODEL(playlist_)), 0,
                        reinterpret_cast<gpointer *>(items_.data()),
                        static_cast<guint>(items_.size()));
    for (VelmoraMediaItem *item : items_)
      gst_object_unref(item);
  }

  /* The playlist's length once these are in. */
  guint n_items() const { return n_before_ + static_cast<guint>(items_.size()); }

  /* FALSE, with @error set, when @entry cannot be resolved. A @reference is
   * resolved as a URI reference, else as a path. */
  bool add(const gchar *entry, const gchar *title, gdouble seconds, GError **error,
           bool reference = false) {
    if (!(reference ? resolver_.resolve_reference(entry, &uri_, error)
                    : resolver_.resolve(entry, &uri_, error)))
      return false;
    items_.push_back(playlist_item_new(uri_.c_str(), title, seconds));
    return true;
  }

private:
  GListStore *playlist_;
  PlaylistResolver resolver_;
  guint n_before_;
  std::string uri_; /* one buffer for every entry's URI */
  std::vector<VelmoraMediaItem *> items_;
};

} // namespace velmora
