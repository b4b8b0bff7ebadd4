/* Velmora: turns a playlist into media items inside the pipeline.
 *
 * Plain URI lists and the library's own line format are read here; other
 * documents go to the playlistable enhancer their type finder named. The
 * whole list is posted for the player as "VelmoraPlaylistParsed", and the
 * first entry plays in place. Nested playlists are counted through the
 * custom query "VelmoraQueryNthRedirect", so a playlist that lists itself
 * ends in an error instead of a loop. */
#include "velmora-enhancer-director-private.h"
#include "velmora-internal-elements-private.h"
#include "velmora-playlist-entry-private.h"
#include "velmora-uri-base-demux-private.h"

#include <cstring>

#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-init.h"
#include "velmora-media-item.h"

GST_DEBUG_CATEGORY_STATIC(velmora_playlist_demux_debug);
#define GST_CAT_DEFAULT velmora_playlist_demux_debug

#define VELMORA_TYPE_PLAYLIST_DEMUX (velmora_playlist_demux_get_type())
G_DECLARE_FINAL_TYPE(VelmoraPlaylistDemux, velmora_playlist_demux, VELMORA, PLAYLIST_DEMUX,
                     VelmoraUriBaseDemux)

struct _VelmoraPlaylistDemux {
  VelmoraUriBaseDemux parent;

  // Caps last received through handle_caps, read and replaced only under the object lock. Their
  // first structure's name picks the parser in process_buffer.
  GstCaps *caps;
  // Created on the first enhancer-based parse and reused after that.
  VelmoraEnhancerDirector *director;
  // Set through "enhancer-proxies"; while it is NULL, the global enhancer list is used instead.
  VelmoraEnhancerProxyList *enhancer_proxies;
};

enum { PROP_0, PROP_ENHANCER_PROXIES, N_PROPS };
static GParamSpec *props[N_PROPS];

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("application/velmora-playlist;text/velmora-velps;"
                                            "text/uri-list"));

#define parent_class velmora_playlist_demux_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraPlaylistDemux, velmora_playlist_demux,
                              VELMORA_TYPE_URI_BASE_DEMUX,
                              GST_DEBUG_CATEGORY_INIT(velmora_playlist_demux_debug,
                                                      "velmoraplaylistdemux", 0,
                                                      "Velmora Playlist Demux"))
GST_ELEMENT_REGISTER_DEFINE(velmoraplaylistdemux, "velmoraplaylistdemux", 512,
                            VELMORA_TYPE_PLAYLIST_DEMUX)

static constexpr guint max_nested = 10;

static void handle_caps(VelmoraUriBaseDemux *base, GstCaps *caps) {
  auto *self = VELMORA_PLAYLIST_DEMUX(base);
  GST_OBJECT_LOCK(self);
  // Takes a reference on the new caps and drops the old one, both under the lock that
  // process_buffer also uses.
  gst_caps_replace(&self->caps, caps);
  GST_OBJECT_UNLOCK(self);
}

static gboolean handle_custom_query(VelmoraUriBaseDemux *base, GstQuery *query) {
  const GstStructure *structure = gst_query_get_structure(query);
  // Returning FALSE for any other query leaves it to the base class.
  if (!structure || !gst_structure_has_name(structure, "VelmoraQueryNthRedirect"))
    return FALSE;

  // The query is forwarded upstream first, so each outer playlist demux adds its count before this
  // one adds its own. The forward's result is ignored, and the count then starts from whatever the
  // query already holds.
  gst_pad_peer_query(velmora_uri_base_demux_get_sink_pad(base), query);
  // If the query cannot be written, the count is left unchanged but TRUE is still returned.
  if (!gst_query_is_writable(query)) {
    GST_ERROR_OBJECT(base, "Redirect query is not writable");
    return TRUE;
  }
  GstStructure *writable = gst_query_writable_structure(query);
  guint nth = 0;
  // A missing field leaves nth at 0, so the count becomes 1.
  gst_structure_get_uint(writable, "nth-redirect", &nth);
  gst_structure_set(writable, "nth-redirect", G_TYPE_UINT, nth + 1, nullptr);
  return TRUE;
}

/* Lines follow text/uri-list rules: "#" and blank lines are skipped and a
 * carriage return before the line feed is dropped. An extended M3U's
 * "#EXTINF" gives the next entry its title and duration, so such a file
 * reads the same here as through its playlist enhancer. A line that cannot
 * be resolved is skipped. */
GListStore *velmora_playlist_demux_parse_lines(GUri *base, const gchar *data, gsize size,
                                               GCancellable *cancellable) {
  GListStore *playlist = g_list_store_new(VELMORA_TYPE_MEDIA_ITEM);
  /* Its items reach the list as this returns. */
  velmora::PlaylistItems items(playlist, base);
  velmora::PlaylistExtinf extinf;

  // true strips the carriage return before each line feed.
  velmora::playlist_for_each_line(data, size, true, [&](const gchar *start, gsize len) {
    // After cancellation, the remaining lines are still walked but skipped. Items added before
    // that still reach the list.
    if (len == 0 || g_cancellable_is_cancelled(cancellable))
      return;
    g_autofree gchar *line = g_strndup(start, len);
    // A line that is not valid UTF-8 is dropped without clearing a pending EXTINF, so that EXTINF
    // applies to the next valid entry.
    if (!g_utf8_validate(line, -1, nullptr)) {
      GST_WARNING("Skipping a playlist line that is not UTF-8");
      return;
    }
    // Every "#" line counts as a comment. Only "#EXTINF:" lines update extinf; other comments
    // leave a pending one in place.
    if (line[0] == '#') {
      velmora::playlist_parse_extinf(line, &extinf);
      return;
    }

    GError *error = nullptr;
    // No EXTINF gives an empty title and -1 seconds, so the item gets no tags. "#EXTINF:12.5,Song"
    // followed by "a.mp3" gives title "Song" and a duration of 12.5 s.
    if (!items.add(line, extinf.title.c_str(), extinf.seconds, &error)) {
      GST_WARNING("Skipping playlist line \"%s\": %s", line, error->message);
      g_error_free(error);
    }
    // Cleared after every entry, even one that failed to resolve, so an EXTINF applies only to the
    // entry line right after it.
    extinf.clear();
  });
  return playlist;
}

static guint query_nth_redirect(VelmoraUriBaseDemux *base) {
  // Each call builds a fresh query starting at 0, so when no peer answers the count is 0.
  GstQuery *query = gst_query_new_custom(
      GST_QUERY_CUSTOM,
      gst_structure_new("VelmoraQueryNthRedirect", "nth-redirect", G_TYPE_UINT, 0u, nullptr));
  guint nth = 0;
  if (gst_pad_peer_query(velmora_uri_base_demux_get_sink_pad(base), query))
    gst_structure_get_uint(gst_query_get_structure(query), "nth-redirect", &nth);
  gst_query_unref(query);
  return nth;
}

static gboolean process_buffer(VelmoraUriBaseDemux *base, GstBuffer *buffer,
                               GCancellable *cancellable) {
  auto *self = VELMORA_PLAYLIST_DEMUX(base);
  GstPad *sinkpad = velmora_uri_base_demux_get_sink_pad(base);

  GstQuery *uri_query = gst_query_new_uri();
  gchar *source_uri = nullptr;
  if (gst_pad_peer_query(sinkpad, uri_query))
    gst_query_parse_uri(uri_query, &source_uri);
  gst_query_unref(uri_query);
  // The upstream URI is the base that relative entries resolve against. Without a URI, or when it
  // does not parse, nothing can be resolved and the buffer fails.
  GUri *base_uri = source_uri ? g_uri_parse(source_uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  g_free(source_uri);
  if (!base_uri) {
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Could not query source URI"), (nullptr));
    return FALSE;
  }

  guint nth = query_nth_redirect(base);
  GST_DEBUG_OBJECT(self, "Nested below %u playlists", nth);
  if (nth > max_nested) {
    g_uri_unref(base_uri);
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Too many nested playlists"), (nullptr));
    return FALSE;
  }

  GstCaps *caps;
  GST_OBJECT_LOCK(self);
  // A reference is taken under the lock, so the caps and the structure read from them stay valid
  // even if handle_caps replaces them meanwhile.
  caps = self->caps ? gst_caps_ref(self->caps) : nullptr;
  GST_OBJECT_UNLOCK(self);
  const GstStructure *structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  // With no caps, the media type is "", which falls through to the unsupported-type error.
  const gchar *media_type = structure ? gst_structure_get_name(structure) : "";

  GListStore *playlist = nullptr;
  GError *error = nullptr;

  // The type finder's caps carry an "enhancer" field that names the module expected to parse the
  // document.
  if (g_str_equal(media_type, "application/velmora-playlist")) {
    VelmoraEnhancerProxyList *list;
    GST_OBJECT_LOCK(self);
    list = self->enhancer_proxies ? static_cast<VelmoraEnhancerProxyList *>(
                                        gst_object_ref(self->enhancer_proxies))
                                  : nullptr;
    // The director is created under the lock, so concurrent calls share one director.
    if (!self->director)
      self->director = velmora_enhancer_director_new();
    auto *director = static_cast<VelmoraEnhancerDirector *>(gst_object_ref(self->director));
    GST_OBJECT_UNLOCK(self);
    if (!list) {
      GST_WARNING_OBJECT(self, "Falling back to using global enhancer proxy list!");
      list = static_cast<VelmoraEnhancerProxyList *>(
          gst_object_ref(velmora_get_global_enhancer_proxies()));
    }
    const gchar *module = gst_structure_get_string(structure, "enhancer");
    VelmoraEnhancerProxy *proxy =
        module ? velmora_enhancer_proxy_list_get_proxy_by_module(list, module) : nullptr;
    GList *proxies = proxy ? g_list_append(nullptr, proxy) : nullptr;

    playlist = velmora_enhancer_director_parse(director, proxies, base_uri, buffer, cancellable,
                                               &error);
    // Dropping the list also drops the proxy reference it holds.
    g_list_free_full(proxies, gst_object_unref);
    gst_object_unref(list);
    gst_object_unref(director);
  } else if (g_str_equal(media_type, "text/uri-list") ||
             g_str_equal(media_type, "text/velmora-velps")) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      g_set_error(&error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                  "Could not read URI list buffer data");
    } else {
      // URI lists and the line format share one parser; it always returns a store, possibly empty.
      playlist = velmora_playlist_demux_parse_lines(base_uri, reinterpret_cast<const gchar *>(map.data), map.size,
                             cancellable);
      gst_buffer_unmap(buffer, &map);
    }
  } else {
    g_set_error(&error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                "Unsupported media type in caps");
  }
  // The caps and base URI are released here because nothing below reads structure, media_type or
  // base_uri.
  if (caps)
    gst_caps_unref(caps);
  g_uri_unref(base_uri);

  /* Cancellation (flush, stop, item change) is no error: a late error
   * would stop whatever plays next. */
  if (g_cancellable_is_cancelled(cancellable)) {
    GST_DEBUG_OBJECT(self, "Playlist parsing was cancelled");
    g_clear_error(&error);
    // A partial playlist is discarded and nothing is posted.
    g_clear_object(&playlist);
    return FALSE;
  }
  if (!playlist) {
    // A NULL playlist comes from the enhancer path or a failed map; the parser's own message is
    // used when one was set.
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", error ? error->message : "Could not parse playlist"),
                      (nullptr));
    g_clear_error(&error);
    return FALSE;
  }
  // A playlist may come back with an error set as well, and that error is discarded.
  g_clear_error(&error);
  // A document containing only comments or unresolvable lines ends up here.
  if (g_list_model_get_n_items(G_LIST_MODEL(playlist)) == 0) {
    g_object_unref(playlist);
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("This playlist appears to be empty"), (nullptr));
    return FALSE;
  }

  auto *first = static_cast<VelmoraMediaItem *>(g_list_model_get_item(G_LIST_MODEL(playlist), 0));
  // The URI is duplicated so it stays usable after the item's reference is dropped.
  g_autofree gchar *first_uri = g_strdup(velmora_media_item_get_uri(first));
  gst_object_unref(first);

  GST_DEBUG_OBJECT(self, "Parsed %u entries", g_list_model_get_n_items(G_LIST_MODEL(playlist)));
  // The whole list goes to the application in one element message. The structure value holds its
  // own reference, so the local one is dropped right after.
  gst_element_post_message(
      GST_ELEMENT(self),
      gst_message_new_element(GST_OBJECT(self),
                              gst_structure_new("VelmoraPlaylistParsed", "playlist",
                                                G_TYPE_LIST_STORE, playlist, nullptr)));
  g_object_unref(playlist);

  // Only the first entry plays in place, and unlike the harvest demux no element name is passed.
  if (!velmora_uri_base_demux_set_uri(base, first_uri, nullptr)) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Resolved item URI was rejected"), (nullptr));
    return FALSE;
  }
  return TRUE;
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_PLAYLIST_DEMUX(object);

  switch (id) {
  case PROP_ENHANCER_PROXIES: {
    // The new reference is taken before locking and the old one dropped after unlocking, so no
    // unref runs under the object lock. Setting NULL restores the fallback to the global list.
    auto *list = static_cast<VelmoraEnhancerProxyList *>(g_value_dup_object(value));
    GST_OBJECT_LOCK(self);
    VelmoraEnhancerProxyList *old = self->enhancer_proxies;
    self->enhancer_proxies = list;
    GST_OBJECT_UNLOCK(self);
    if (old)
      gst_object_unref(old);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void velmora_playlist_demux_init(VelmoraPlaylistDemux *) {}

static void velmora_playlist_demux_dispose(GObject *object) {
  auto *self = VELMORA_PLAYLIST_DEMUX(object);
  GST_OBJECT_LOCK(self);
  VelmoraEnhancerDirector *director = self->director;
  // Fields are set to NULL under the lock, so a repeated dispose finds nothing to release.
  self->director = nullptr;
  VelmoraEnhancerProxyList *list = self->enhancer_proxies;
  self->enhancer_proxies = nullptr;
  GST_OBJECT_UNLOCK(self);
  if (director)
    gst_object_unref(director);
  if (list)
    gst_object_unref(list);
  gst_caps_replace(&self->caps, nullptr);
  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_playlist_demux_class_init(VelmoraPlaylistDemuxClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);
  auto *element_class = GST_ELEMENT_CLASS(klass);
  auto *base_class = reinterpret_cast<VelmoraUriBaseDemuxClass *>(klass);

  gobject_class->set_property = set_property;
  gobject_class->dispose = velmora_playlist_demux_dispose;
  props[PROP_ENHANCER_PROXIES] = g_param_spec_object(
      "enhancer-proxies", "Enhancer Proxies", "The list of enhancer proxies to choose from",
      VELMORA_TYPE_ENHANCER_PROXY_LIST,
      static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties(gobject_class, N_PROPS, props);

  base_class->process_buffer = process_buffer;
  base_class->handle_caps = handle_caps;
  // The base class calls these three hooks for caps, buffers and custom queries on the sink pad.
  base_class->handle_custom_query = handle_custom_query;

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_set_static_metadata(element_class, "Velmora Playlist Demux", "Demuxer",
                                        "A custom demuxer for playlists",
                                        "The Velmora developers");
}
