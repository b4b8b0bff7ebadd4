/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <gst/pbutils/pbutils.h>

#include "velmora-media-item.h"

G_BEGIN_DECLS

typedef struct _VelmoraPlayer VelmoraPlayer;
typedef struct _VelmoraAppBus VelmoraAppBus;

/* The URI playbin loads: an existing cached copy, else the redirect, else the
 * item's own URI. */
gchar *velmora_media_item_get_playback_uri(VelmoraMediaItem *item);

/* Shuffle memory of the queue. */
void velmora_media_item_set_used(VelmoraMediaItem *item, gboolean used);
gboolean velmora_media_item_get_used(VelmoraMediaItem *item);

/* Stores the duration (seconds) and notifies through @app_bus (or on the main
 * context when NULL). Returns TRUE when it changed. */
gboolean velmora_media_item_set_duration(VelmoraMediaItem *item, gdouble duration,
                                         VelmoraAppBus *app_bus);

/* Worker side: merges @tags; @player may be NULL. */
void velmora_media_item_update_from_tag_list(VelmoraMediaItem *item, const GstTagList *tags,
                                             gboolean allow_overwrite, VelmoraPlayer *player);

void velmora_media_item_update_from_discoverer_info(VelmoraMediaItem *item,
                                                    GstDiscovererInfo *info);

/* Takes entry 0 of @playlist as this item's replacement. */
gboolean velmora_media_item_update_from_parsed_playlist(VelmoraMediaItem *item,
                                                        GListModel *playlist, GstObject *source,
                                                        VelmoraPlayer *player);

void velmora_media_item_set_cache_location(VelmoraMediaItem *item, const gchar *location);

/* A display title made from a "file" or "dvb" URI, or NULL. */
gchar *velmora_utils_title_from_uri(const gchar *uri);

G_END_DECLS
