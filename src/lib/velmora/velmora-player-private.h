/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include <velmora/velmora-enum-types.h>

#include "velmora-player.h"
#include "velmora-threaded-object.h"
#include "velmora-app-bus-private.h"
#include "velmora-playbin-bus-private.h"
#include "velmora-queue-private.h"

G_BEGIN_DECLS

typedef struct _VelmoraMediaItem VelmoraMediaItem;
typedef struct _VelmoraFeaturesManager VelmoraFeaturesManager;
typedef struct _VelmoraReactablesManager VelmoraReactablesManager;

/* (lock): guarded by the player's object lock; (worker): touched only on the
 * player's worker thread. */
struct _VelmoraPlayer {
  VelmoraThreadedObject parent;

  VelmoraQueue *queue;
  VelmoraStreamList *video_streams;
  VelmoraStreamList *audio_streams;
  VelmoraStreamList *subtitle_streams;

  /* Set to 1 atomically once a feature was added; read without the lock. */
  gint have_features;
  VelmoraFeaturesManager *features_manager;     /* (lock) */
  VelmoraReactablesManager *reactables_manager; /* (lock) child; only with reactable enhancers */

  VelmoraEnhancerProxyList *enhancer_proxies;

  VelmoraMediaItem *played_item;  /* (lock) */
  VelmoraMediaItem *pending_item; /* (lock) */

  gboolean stream_tags_allowed; /* (worker) */
  GstTagList *pending_tags;     /* (worker) */
  GstToc *pending_toc;          /* (worker) */

  GstElement *playbin;
  GstBus *bus;
  VelmoraAppBus *app_bus;
  GMainContext *app_context; /* where the app bus delivers */
  GThread *app_thread;       /* the thread that made the player */
  gint release_posted;       /* the worker was asked to drop the hand-over reference, atomic */
  gint in_state_change;      /* the worker is inside a playbin state change, atomic */
  struct VelmoraGstWorkarounds *workarounds; /* (worker) */

  GSource *tick_source; /* (lock) */
  GstQuery *position_query;

  GstState current_state; /* (worker) */
  GstState target_state;  /* (worker) */
  gboolean is_buffering;  /* (worker) */

  gdouble pending_position; /* (worker) */
  /* The pipeline waits at PAUSED for the pending position's seek before it
   * plays (worker) */
  gboolean position_hold;
  GPtrArray *preroll_hidden; /* video sinks told not to show their preroll (worker) */
  gdouble requested_speed;  /* (worker) */
  gdouble pending_speed;    /* (worker) */

  GstStreamCollection *collection; /* (lock) */
  gulong stream_notify_id;         /* (lock) */

  gboolean use_playbin3;
  gboolean had_error; /* (lock) */
  /* Messages numbered before this were posted before the worker last took
   * the pipeline down to READY or NULL (worker) */
  guint32 teardown_seqnum;

  /* Seek, step and rate completions are told by ASYNC_DONE; one that playbin
   * posted before the request was sent belongs to something earlier. */
  gint async_done_posted;      /* counted as posted, atomic */
  guint async_done_dispatched; /* (worker) */
  guint async_done_barrier;    /* (worker) */
  gboolean async_pending;      /* a state change returned ASYNC (worker) */
  gboolean async_done_owed;    /* it completed, its ASYNC_DONE follows (worker) */

  gboolean seeking;        /* (worker) */
  gboolean stepping;       /* (worker) */
  gboolean speed_changing; /* (worker) */
  gboolean pending_eos;    /* (worker) */
  gboolean pending_flush;  /* (worker) */
  GPtrArray *selected_stream_ids; /* last selection playbin3 confirmed (worker) */
  GPtrArray *missing_plugins;     /* installer details reported for this item (worker) */

  /* New references, or NULL when the player has no such manager (any more);
 * the features manager only once a feature was added. Any thread. */
VelmoraFeaturesManager *velmora_player_ref_features_manager(VelmoraPlayer *player);
VelmoraReactablesManager *velmora_player_ref_reactables_manager(VelmoraPlayer *player);

/* The player's application context (borrowed). */
GMainContext *velmora_player_get_app_context(VelmoraPlayer *player);

/* TRUE while the pipeline rests paused at the end of the queue; written
   * atomically on the worker, read by the queue. */
  gint eos;

  GstElement *adaptive_demuxer; /* (lock) */
  gulong adaptive_bandwidth_id; /* (lock) */

  gint n_video, n_audio, n_text; /* classic playbin stream counts */

  /* Cached property values (lock) */
  gboolean autoplay;
  gboolean mute;
  gdouble volume;
  gdouble speed;
  gdouble position;
  VelmoraPlayerState state;
  GstElement *video_decoder;
  GstElement *audio_decoder;
  gboolean video_enabled;
  gboolean audio_enabled;
  gboolean subtitles_enabled;
  gchar *download_dir;
  gboolean download_enabled;
  guint start_bitrate;
  guint min_bitrate;
  guint max_bitrate;
  guint bandwidth;
  gdouble audio_offset;
  gdouble subtitle_offset;
  /* playbin cannot report it back (write-only), so it is kept here once
   * playbin took it */
  gchar *subtitle_font_desc;
};

/* Borrowed; valid for the life of the player. */
VelmoraAppBus *velmora_player_get_app_bus(VelmoraPlayer *player);

/* The playbin's bus, which also carries the player's own requests. Borrowed;
 * valid for the life of the player. */
GstBus *velmora_player_get_playbin_bus(VelmoraPlayer *player);

/* New references, or NULL when the player has no such manager (any more);
 * the features manager only once a feature was added. Any thread. */
VelmoraFeaturesManager *velmora_player_ref_features_manager(VelmoraPlayer *player);
VelmoraReactablesManager *velmora_player_ref_reactables_manager(VelmoraPlayer *player);

/* The player's application context (borrowed). */
GMainContext *velmora_player_get_app_context(VelmoraPlayer *player);

/* TRUE while the pipeline rests paused at the end of the queue. */
gboolean velmora_player_get_eos(VelmoraPlayer *player);

/* Notifies @pspec of @object on the player's application context: at once
 * when the calling thread runs that context, through the app bus otherwise. */
void velmora_player_notify_on_app_context(VelmoraPlayer *player, GstObject *object,
                                          GParamSpec *pspec);

/* Hands @item to playbin without touching the pipeline state; @mode says how.
 * Worker thread, or playbin's streaming thread in "about-to-finish". */
void velmora_player_set_pending_item(VelmoraPlayer *player, VelmoraMediaItem *item,
                                     VelmoraQueueItemChangeMode mode);

/* Worker-side operations. */
gboolean velmora_player_refresh_position(VelmoraPlayer *player);
void velmora_player_add_tick_source(VelmoraPlayer *player);
void velmora_player_remove_tick_source(VelmoraPlayer *player);
void velmora_player_handle_rate_changed(VelmoraPlayer *player, gdouble speed);
void velmora_player_reset(VelmoraPlayer *player, gboolean pending_dispose);
void velmora_player_refresh_state(VelmoraPlayer *player);

/* Caches fed by playbin's property notifications (worker). */
void velmora_player_handle_playbin_volume_changed(VelmoraPlayer *player, const GValue *value);
void velmora_player_handle_playbin_mute_changed(VelmoraPlayer *player, const GValue *value);
void velmora_player_handle_playbin_flags_changed(VelmoraPlayer *player, const GValue *value);
void velmora_player_handle_playbin_av_offset_changed(VelmoraPlayer *player, const GValue *value);
void velmora_player_handle_playbin_text_offset_changed(VelmoraPlayer *player,
                                                       const GValue *value);
void velmora_player_handle_playbin_common_prop_changed(VelmoraPlayer *player, const gchar *name);
void velmora_player_handle_subtitle_font_desc_applied(VelmoraPlayer *player,
                                                     const gchar *font_desc);

/* Active decoders (worker). */
gboolean velmora_player_find_active_decoder_with_stream_id(VelmoraPlayer *player,
                                                          GstElementFactoryListType type,
                                                          const gchar *stream_id);
void velmora_player_find_active_decoders(VelmoraPlayer *player);

/* Streams: the collection is taken on the worker, the lists are rebuilt on
 * the application context. */
void velmora_player_take_stream_collection(VelmoraPlayer *player,
                                           GstStreamCollection *collection);
void velmora_player_refresh_streams(VelmoraPlayer *player);

G_END_DECLS
