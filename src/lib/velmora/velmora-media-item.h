/*
 * Declares the public interface of a final GstObject subclass that stands for one queue entry. An
 * entry can be built from a URI, from a GFile, or from a URI together with a cached location.
 * After that, accessors report the entry's id, its URIs, its cache location and what playback has
 * learnt about it: tags, title, container format, duration and timeline. The subtitle URI is the
 * only value with a public setter. Tags are merged in through populate_tags. The guard below stops
 * the header from being included except through the umbrella header or while the library itself is
 * being built.
 */
#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-timeline.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_MEDIA_ITEM (velmora_media_item_get_type())
/**
 * VelmoraMediaItem:
 *
 * One entry of a player's queue: a URI, optional external subtitles, and what is learnt about it
 * while it plays (title, tags, duration, markers).
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraMediaItem, velmora_media_item, VELMORA, MEDIA_ITEM, GstObject)

VELMORA_API
VelmoraMediaItem *velmora_media_item_new(const gchar *uri);

VELMORA_API
VelmoraMediaItem *velmora_media_item_new_from_file(GFile *file);

VELMORA_API
VelmoraMediaItem *velmora_media_item_new_cached(const gchar *uri, const gchar *location);

VELMORA_API
guint velmora_media_item_get_id(VelmoraMediaItem *item);

VELMORA_API
const gchar *velmora_media_item_get_uri(VelmoraMediaItem *item);

VELMORA_API
gchar *velmora_media_item_get_suburi(VelmoraMediaItem *item);

VELMORA_API
void velmora_media_item_set_suburi(VelmoraMediaItem *item, const gchar *suburi);

VELMORA_API
gchar *velmora_media_item_get_redirect_uri(VelmoraMediaItem *item);

VELMORA_API
gchar *velmora_media_item_get_cache_location(VelmoraMediaItem *item);

VELMORA_API
GstTagList *velmora_media_item_get_tags(VelmoraMediaItem *item);

VELMORA_API
gchar *velmora_media_item_get_title(VelmoraMediaItem *item);

VELMORA_API
gchar *velmora_media_item_get_container_format(VelmoraMediaItem *item);

VELMORA_API
gdouble velmora_media_item_get_duration(VelmoraMediaItem *item);

VELMORA_API
VelmoraTimeline *velmora_media_item_get_timeline(VelmoraMediaItem *item);

VELMORA_API
gboolean velmora_media_item_populate_tags(VelmoraMediaItem *item, const GstTagList *tags);

G_END_DECLS
