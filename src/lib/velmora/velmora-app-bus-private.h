/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include "velmora-player.h"

G_BEGIN_DECLS

typedef struct _VelmoraMediaItem VelmoraMediaItem;

#define VELMORA_TYPE_APP_BUS (velmora_app_bus_get_type())
#define VELMORA_APP_BUS_CAST(obj) ((VelmoraAppBus *)(obj))

G_DECLARE_FINAL_TYPE(VelmoraAppBus, velmora_app_bus, VELMORA, APP_BUS, GstBus)

/* Interns the message vocabulary; called once by library initialisation. */
void velmora_app_bus_initialize(void);

/* The watch lands on the calling thread's thread-default main context. */
VelmoraAppBus *velmora_app_bus_new(void);

/* Each post is thread-safe; delivery happens on the app bus context, in
 * posting order. The message keeps @src alive until it was delivered. */
void velmora_app_bus_post_prop_notify(VelmoraAppBus *app_bus, GstObject *src, GParamSpec *pspec);

void velmora_app_bus_post_refresh_streams(VelmoraAppBus *app_bus, VelmoraPlayer *player);

void velmora_app_bus_post_refresh_timeline(VelmoraAppBus *app_bus, VelmoraMediaItem *item);

void velmora_app_bus_post_insert_playlist(VelmoraAppBus *app_bus, VelmoraPlayer *player,
                                          VelmoraMediaItem *playlist_item, GObject *playlist);

void velmora_app_bus_post_simple_signal(VelmoraAppBus *app_bus, GstObject *src, guint signal_id);

void velmora_app_bus_post_object_desc_signal(VelmoraAppBus *app_bus, GstObject *src,
                                             guint signal_id, GstObject *object,
                                             const gchar *desc);

void velmora_app_bus_post_desc_with_details_signal(VelmoraAppBus *app_bus, GstObject *src,
                                                   guint signal_id, const gchar *desc,
                                                   const gchar *details);

/* Posts only when someone listens to @signal_id for the message's structure
 * name (or to all details), so unobserved element messages stay put. */
void velmora_app_bus_post_message_signal(VelmoraAppBus *app_bus, GstObject *src, guint signal_id,
                                         GstMessage *msg);

void velmora_app_bus_post_error_signal(VelmoraAppBus *app_bus, GstObject *src, guint signal_id,
                                       const GError *error, const gchar *debug_info);

G_END_DECLS
