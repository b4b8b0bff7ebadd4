#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-threaded-object.h>

G_BEGIN_DECLS

typedef struct _VelmoraQueue VelmoraQueue;
typedef struct _VelmoraStreamList VelmoraStreamList;
typedef struct _VelmoraEnhancerProxyList VelmoraEnhancerProxyList;
typedef struct _VelmoraFeature VelmoraFeature;

/**
 * VelmoraPlayerState:
 * @VELMORA_PLAYER_STATE_STOPPED: Player is stopped.
 * @VELMORA_PLAYER_STATE_BUFFERING: Player is buffering.
 * @VELMORA_PLAYER_STATE_PAUSED: Player is paused.
 * @VELMORA_PLAYER_STATE_PLAYING: Player is playing.
 *
 * The state the player is in.
 */
typedef enum {
  VELMORA_PLAYER_STATE_STOPPED = 0,
  VELMORA_PLAYER_STATE_BUFFERING,
  VELMORA_PLAYER_STATE_PAUSED,
  VELMORA_PLAYER_STATE_PLAYING,
} VelmoraPlayerState;

/**
 * VelmoraPlayerSeekMethod:
 * @VELMORA_PLAYER_SEEK_METHOD_ACCURATE: Seek to the exact position (slow).
 * @VELMORA_PLAYER_SEEK_METHOD_NORMAL: Default seek method.
 * @VELMORA_PLAYER_SEEK_METHOD_FAST: Seek to the nearest key frame (fast).
 *
 * How a seek lands on its target.
 */
typedef enum {
  VELMORA_PLAYER_SEEK_METHOD_ACCURATE = 0,
  VELMORA_PLAYER_SEEK_METHOD_NORMAL,
  VELMORA_PLAYER_SEEK_METHOD_FAST,
} VelmoraPlayerSeekMethod;

/**
 * VelmoraPlayerMessageDestination:
 * @VELMORA_PLAYER_MESSAGE_DESTINATION_PLAYER: Handled by the player itself.
 * @VELMORA_PLAYER_MESSAGE_DESTINATION_REACTABLES: Delivered to reactable enhancers.
 * @VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION: Emitted as the "message" signal.
 *
 * Where a message posted with velmora_player_post_message() goes.
 */
typedef enum {
  VELMORA_PLAYER_MESSAGE_DESTINATION_PLAYER = 0,
  VELMORA_PLAYER_MESSAGE_DESTINATION_REACTABLES,
  VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION,
} VelmoraPlayerMessageDestination;

#define VELMORA_TYPE_PLAYER (velmora_player_get_type())
/**
 * VELMORA_PLAYER_CAST:
 * @obj: an object that is known to be a #VelmoraPlayer
 *
 * Casts @obj to #VelmoraPlayer without checking its type.
 */
#define VELMORA_PLAYER_CAST(obj) ((VelmoraPlayer *)(obj))

/**
 * VelmoraPlayer:
 *
 * Plays the items of its queue through a playbin pipeline driven from a worker thread of its own.
 * Everything it learns (state, position, speed, volume, streams, markers, errors) arrives as
 * property notifications and signals on the main context of the thread that created it.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraPlayer, velmora_player, VELMORA, PLAYER, VelmoraThreadedObject)

VELMORA_API
VelmoraPlayer *velmora_player_new(void);

VELMORA_API
VelmoraPlayer *velmora_player_get_from_ancestor(GstObject *object);

VELMORA_API
VelmoraQueue *velmora_player_get_queue(VelmoraPlayer *player);

VELMORA_API
VelmoraStreamList *velmora_player_get_video_streams(VelmoraPlayer *player);

VELMORA_API
VelmoraStreamList *velmora_player_get_audio_streams(VelmoraPlayer *player);

VELMORA_API
VelmoraStreamList *velmora_player_get_subtitle_streams(VelmoraPlayer *player);

VELMORA_API
VelmoraEnhancerProxyList *velmora_player_get_enhancer_proxies(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_autoplay(VelmoraPlayer *player, gboolean enabled);

VELMORA_API
gboolean velmora_player_get_autoplay(VelmoraPlayer *player);

VELMORA_API
gdouble velmora_player_get_position(VelmoraPlayer *player);

VELMORA_API
VelmoraPlayerState velmora_player_get_state(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_mute(VelmoraPlayer *player, gboolean mute);

VELMORA_API
gboolean velmora_player_get_mute(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_volume(VelmoraPlayer *player, gdouble volume);

VELMORA_API
gdouble velmora_player_get_volume(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_speed(VelmoraPlayer *player, gdouble speed);

VELMORA_API
gdouble velmora_player_get_speed(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_video_sink(VelmoraPlayer *player, GstElement *element);

VELMORA_API
GstElement *velmora_player_get_video_sink(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_audio_sink(VelmoraPlayer *player, GstElement *element);

VELMORA_API
GstElement *velmora_player_get_audio_sink(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_video_filter(VelmoraPlayer *player, GstElement *element);

VELMORA_API
GstElement *velmora_player_get_video_filter(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_audio_filter(VelmoraPlayer *player, GstElement *element);

VELMORA_API
GstElement *velmora_player_get_audio_filter(VelmoraPlayer *player);

VELMORA_API
GstElement *velmora_player_get_current_video_decoder(VelmoraPlayer *player);

VELMORA_API
GstElement *velmora_player_get_current_audio_decoder(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_video_enabled(VelmoraPlayer *player, gboolean enabled);

VELMORA_API
gboolean velmora_player_get_video_enabled(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_audio_enabled(VelmoraPlayer *player, gboolean enabled);

VELMORA_API
gboolean velmora_player_get_audio_enabled(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_subtitles_enabled(VelmoraPlayer *player, gboolean enabled);

VELMORA_API
gboolean velmora_player_get_subtitles_enabled(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_download_dir(VelmoraPlayer *player, const gchar *path);

VELMORA_API
gchar *velmora_player_get_download_dir(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_download_enabled(VelmoraPlayer *player, gboolean enabled);

VELMORA_API
gboolean velmora_player_get_download_enabled(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_adaptive_start_bitrate(VelmoraPlayer *player, guint bitrate);

VELMORA_API
guint velmora_player_get_adaptive_start_bitrate(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_adaptive_min_bitrate(VelmoraPlayer *player, guint bitrate);

VELMORA_API
guint velmora_player_get_adaptive_min_bitrate(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_adaptive_max_bitrate(VelmoraPlayer *player, guint bitrate);

VELMORA_API
guint velmora_player_get_adaptive_max_bitrate(VelmoraPlayer *player);

VELMORA_API
guint velmora_player_get_adaptive_bandwidth(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_audio_offset(VelmoraPlayer *player, gdouble offset);

VELMORA_API
gdouble velmora_player_get_audio_offset(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_subtitle_offset(VelmoraPlayer *player, gdouble offset);

VELMORA_API
gdouble velmora_player_get_subtitle_offset(VelmoraPlayer *player);

VELMORA_API
void velmora_player_set_subtitle_font_desc(VelmoraPlayer *player, const gchar *font_desc);

VELMORA_API
gchar *velmora_player_get_subtitle_font_desc(VelmoraPlayer *player);

VELMORA_API
void velmora_player_play(VelmoraPlayer *player);

VELMORA_API
void velmora_player_pause(VelmoraPlayer *player);

VELMORA_API
void velmora_player_stop(VelmoraPlayer *player);

VELMORA_API
void velmora_player_seek(VelmoraPlayer *player, gdouble position);

VELMORA_API
void velmora_player_seek_custom(VelmoraPlayer *player, gdouble position,
                                VelmoraPlayerSeekMethod method);

VELMORA_API
void velmora_player_advance_frame(VelmoraPlayer *player);

VELMORA_API
void velmora_player_post_message(VelmoraPlayer *player, GstMessage *msg,
                                 VelmoraPlayerMessageDestination destination);

VELMORA_API
void velmora_player_add_feature(VelmoraPlayer *player, VelmoraFeature *feature);

VELMORA_API
gchar *velmora_player_make_pipeline_graph(VelmoraPlayer *player, GstDebugGraphDetails details);

G_END_DECLS
