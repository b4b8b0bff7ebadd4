/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include "velmora-player.h"
#include "velmora-queue-private.h"

G_BEGIN_DECLS

typedef struct _VelmoraMediaItem VelmoraMediaItem;

/* The bits of playbin's "flags" property, as the player names them. */
typedef enum {
  VELMORA_PLAYER_PLAY_FLAG_VIDEO = (1 << 0),
  VELMORA_PLAYER_PLAY_FLAG_AUDIO = (1 << 1),
  VELMORA_PLAYER_PLAY_FLAG_TEXT = (1 << 2),
  VELMORA_PLAYER_PLAY_FLAG_VIS = (1 << 3),
  VELMORA_PLAYER_PLAY_FLAG_SOFT_VOLUME = (1 << 4),
  VELMORA_PLAYER_PLAY_FLAG_NATIVE_AUDIO = (1 << 5),
  VELMORA_PLAYER_PLAY_FLAG_NATIVE_VIDEO = (1 << 6),
  VELMORA_PLAYER_PLAY_FLAG_DOWNLOAD = (1 << 7),
  VELMORA_PLAYER_PLAY_FLAG_BUFFERING = (1 << 8),
  VELMORA_PLAYER_PLAY_FLAG_DEINTERLACE = (1 << 9),
  VELMORA_PLAYER_PLAY_FLAG_SOFT_COLORBALANCE = (1 << 10),
  VELMORA_PLAYER_PLAY_FLAG_FORCE_FILTERS = (1 << 11),
  VELMORA_PLAYER_PLAY_FLAG_FORCE_SW_DECODERS = (1 << 12),
} VelmoraPlayerPlayFlags;

/* Interns the request vocabulary; called once by library initialisation. */
void velmora_playbin_bus_initialize(void);

/* Requests for the player's worker. Callable from any thread; each one posts
 * a message on @bus (the playbin's bus) and returns at once. */
void velmora_playbin_bus_post_set_prop(GstBus *bus, GstObject *src, const gchar *name,
                                       GValue *value);

void velmora_playbin_bus_post_set_volume(GstBus *bus, GstElement *playbin, gdouble volume);

void velmora_playbin_bus_post_set_play_flag(GstBus *bus, VelmoraPlayerPlayFlags flag,
                                            gboolean enabled);

void velmora_playbin_bus_post_request_state(GstBus *bus, VelmoraPlayer *player, GstState state);

void velmora_playbin_bus_post_seek(GstBus *bus, gdouble position, VelmoraPlayerSeekMethod method);

void velmora_playbin_bus_post_rate_change(GstBus *bus, gdouble rate);

void velmora_playbin_bus_post_advance_frame(GstBus *bus);

void velmora_playbin_bus_post_stream_change(GstBus *bus);

void velmora_playbin_bus_post_current_item_change(GstBus *bus, VelmoraMediaItem *item,
                                                  VelmoraQueueItemChangeMode mode);

void velmora_playbin_bus_post_item_suburi_change(GstBus *bus, VelmoraMediaItem *item);

void velmora_playbin_bus_post_user_message(GstBus *bus, GstMessage *msg);

/* Handles a control request (a state request of the player or one of its
 * APPLICATION requests) at once; the GStreamer workarounds hand back the
 * requests they held this way. Worker thread. */
void velmora_playbin_bus_handle_request(VelmoraPlayer *player, GstMessage *msg);

/* A flushing seek to where playback is, at the current rate (worker
 * thread); FALSE when the position is unknown or the seek was refused. */
gboolean velmora_playbin_bus_flush_seek(VelmoraPlayer *player);

/* The worker's bus watch. */
gboolean velmora_playbin_bus_message_func(GstBus *bus, GstMessage *msg, gpointer player);

/* Runs on the posting thread; only counts, never blocks. */
GstBusSyncReply velmora_playbin_bus_sync_handler(GstBus *bus, GstMessage *msg, gpointer player);

G_END_DECLS
