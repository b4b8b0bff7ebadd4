/* Velmora: the player, its pipeline and its properties. */
#include "velmora-player-private.h"

#include <gst/audio/audio.h>
#include <gst/pbutils/pbutils.h>
#include <glib/gstdio.h>

#include <cfloat>
#include <cmath>
#include <utility>

#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-feature-private.h"
#include "velmora-features-triggers-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-gst-workarounds-private.h"
#include "velmora-media-item-private.h"
#include "velmora-queue-private.h"
#include "velmora-shared-utils-private.h"
#include "velmora-stream-list-private.h"
#include "velmora-stream-private.h"

#define GST_CAT_DEFAULT velmora_player_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

#define DEFAULT_AUTOPLAY FALSE
#define DEFAULT_MUTE FALSE
#define DEFAULT_VOLUME 1.0
#define DEFAULT_SPEED 1.0
#define DEFAULT_STATE VELMORA_PLAYER_STATE_STOPPED
#define DEFAULT_VIDEO_ENABLED TRUE
#define DEFAULT_AUDIO_ENABLED TRUE
#define DEFAULT_SUBTITLES_ENABLED TRUE
#define DEFAULT_DOWNLOAD_ENABLED FALSE
#define DEFAULT_ADAPTIVE_START_BITRATE 1600000
#define DEFAULT_ADAPTIVE_MIN_BITRATE 0
#define DEFAULT_ADAPTIVE_MAX_BITRATE 0

#define DEMUXER_LOW_WATERMARK_TIME (3 * GST_SECOND)
#define DEMUXER_HIGH_WATERMARK_TIME (10 * GST_SECOND)

/* Tick interval of the position timer. */
#define POSITION_TICK_MS 100

G_DEFINE_TYPE_WITH_CODE(VelmoraPlayer, velmora_player, VELMORA_TYPE_THREADED_OBJECT,
                        GST_DEBUG_CATEGORY_INIT(velmora_player_debug, "velmoraplayer", 0,
                                                "Velmora Player"))

enum {
  PROP_0,
  PROP_QUEUE,
  PROP_VIDEO_STREAMS,
  PROP_AUDIO_STREAMS,
  PROP_SUBTITLE_STREAMS,
  PROP_ENHANCER_PROXIES,
  PROP_AUTOPLAY,
  PROP_POSITION,
  PROP_SPEED,
  PROP_STATE,
  PROP_MUTE,
  PROP_VOLUME,
  PROP_VIDEO_SINK,
  PROP_AUDIO_SINK,
  PROP_VIDEO_FILTER,
  PROP_AUDIO_FILTER,
  PROP_CURRENT_VIDEO_DECODER,
  PROP_CURRENT_AUDIO_DECODER,
  PROP_VIDEO_ENABLED,
  PROP_AUDIO_ENABLED,
  PROP_SUBTITLES_ENABLED,
  PROP_DOWNLOAD_DIR,
  PROP_DOWNLOAD_ENABLED,
  PROP_ADAPTIVE_START_BITRATE,
  PROP_ADAPTIVE_MIN_BITRATE,
  PROP_ADAPTIVE_MAX_BITRATE,
  PROP_ADAPTIVE_BANDWIDTH,
  PROP_AUDIO_OFFSET,
  PROP_SUBTITLE_OFFSET,
  PROP_SUBTITLE_FONT_DESC,
  N_PROPS,
};

enum {
  SIGNAL_SEEK_DONE,
  SIGNAL_DOWNLOAD_COMPLETE,
  SIGNAL_MISSING_PLUGIN,
  SIGNAL_MESSAGE,
  SIGNAL_WARNING,
  SIGNAL_ERROR,
  N_SIGNALS,
};

static GParamSpec *props[N_PROPS] = {nullptr};
static guint signals[N_SIGNALS] = {0};

namespace {

inline gboolean doubles_equal(gdouble a, gdouble b) {
  return G_APPROX_VALUE(a, b, FLT_EPSILON);
}

inline const gchar *yes_no(gboolean value) {
  return value ? "yes" : "no";
}

void notify(VelmoraPlayer *self, guint prop_id) {
  velmora_player_notify_on_app_context(self, GST_OBJECT_CAST(self), props[prop_id]);
}

} // namespace

/* ---- Library-internal ---- */

VelmoraFeaturesManager *velmora_player_ref_features_manager(VelmoraPlayer *self) {
  if (g_atomic_int_get(&self->have_features) != 1)
    return nullptr;

  velmora::object_lock lock(self);
  return self->features_manager
             ? static_cast<VelmoraFeaturesManager *>(gst_object_ref(self->features_manager))
             : nullptr;
}

VelmoraReactablesManager *velmora_player_ref_reactables_manager(VelmoraPlayer *self) {
  velmora::object_lock lock(self);
  return self->reactables_manager
             ? static_cast<VelmoraReactablesManager *>(gst_object_ref(self->reactables_manager))
             : nullptr;
}

GMainContext *velmora_player_get_app_context(VelmoraPlayer *self) {
  return self->app_context;
}

VelmoraAppBus *velmora_player_get_app_bus(VelmoraPlayer *self) {
  return self->app_bus;
}

GstBus *velmora_player_get_playbin_bus(VelmoraPlayer *self) {
  return self->bus;
}

gboolean velmora_player_get_eos(VelmoraPlayer *self) {
  return g_atomic_int_get(&self->eos);
}

void velmora_player_notify_on_app_context(VelmoraPlayer *self, GstObject *object,
                                          GParamSpec *pspec) {
  if (g_main_context_is_owner(self->app_context)) {
    g_object_notify_by_pspec(G_OBJECT(object), pspec);
    return;
  }
  velmora_app_bus_post_prop_notify(self->app_bus, object, pspec);
}

/* Switches without leaving the current pipeline state. Kept out of line: the
 * leak checker's suppression for playbin3's own per-switch leak names it. */
static G_GNUC_NO_INLINE void switch_uri_instantly(GstElement *playbin, const gchar *uri) {
  g_object_set(playbin, "instant-uri", TRUE, nullptr);
  g_object_set(playbin, "uri", uri, nullptr);
  g_object_set(playbin, "instant-uri", FALSE, nullptr);
}

void velmora_player_set_pending_item(VelmoraPlayer *self, VelmoraMediaItem *item,
                                     VelmoraQueueItemChangeMode mode) {
  gchar *uri = nullptr;
  gchar *suburi = nullptr;

  /* Only playbin3 can switch instantly */
  if (mode == VELMORA_QUEUE_ITEM_CHANGE_INSTANT && !self->use_playbin3)
    mode = VELMORA_QUEUE_ITEM_CHANGE_NORMAL;

  if (mode == VELMORA_QUEUE_ITEM_CHANGE_INSTANT || mode == VELMORA_QUEUE_ITEM_CHANGE_GAPLESS) {
    gchar *current_suburi = nullptr;

    /* An external subtitle can only be replaced with a normal load. */
    g_object_get(self->playbin, "suburi", &current_suburi, nullptr);
    if (current_suburi)
      mode = VELMORA_QUEUE_ITEM_CHANGE_NORMAL;
    g_free(current_suburi);
  }

  if (item) {
    uri = velmora_media_item_get_playback_uri(item);
    suburi = velmora_media_item_get_suburi(item);
  }

  GST_DEBUG_OBJECT(self, "Changing item with mode %u, URI: \"%s\", SUBURI: \"%s\"", mode,
                   GST_STR_NULL(uri), GST_STR_NULL(suburi));

  {
    velmora::object_lock lock(self);
    gst_object_replace(reinterpret_cast<GstObject **>(&self->pending_item), GST_OBJECT_CAST(item));
  }

  switch (mode) {
  case VELMORA_QUEUE_ITEM_CHANGE_NORMAL:
    velmora_gst_workarounds_note_load(self, suburi);
    g_object_set(self->playbin, "suburi", suburi, nullptr);
    if (uri)
      g_object_set(self->playbin, "uri", uri, nullptr);
    break;
  case VELMORA_QUEUE_ITEM_CHANGE_INSTANT:
    if (uri) {
      switch_uri_instantly(self->playbin, uri);
      velmora_gst_workarounds_note_instant_switch(self);
    }
    break;
  case VELMORA_QUEUE_ITEM_CHANGE_GAPLESS:
    if (uri)
      g_object_set(self->playbin, "uri", uri, nullptr);
    break;
  default:
    break;
  }

  g_free(uri);
  g_free(suburi);
}

gboolean velmora_player_refresh_position(VelmoraPlayer *self) {
  gint64 cur = 0;

  if (gst_element_query(self->playbin, self->position_query))
    gst_query_parse_position(self->position_query, nullptr, &cur);
  if (cur < 0)
    cur = 0;

  gdouble position = static_cast<gdouble>(cur) / GST_SECOND;

  {
    velmora::object_lock lock(self);
    if (doubles_equal(position, self->position))
      return TRUE;
    self->position = position;
  }

  GST_LOG_OBJECT(self, "Position: %02u:%02u:%02u.%03u", static_cast<guint>(cur / (GST_SECOND * 3600)),
                 static_cast<guint>((cur / (GST_SECOND * 60)) % 60),
                 static_cast<guint>((cur / GST_SECOND) % 60),
                 static_cast<guint>((cur % GST_SECOND) / GST_MSECOND));
  notify(self, PROP_POSITION);
  velmora::tell_managers(
      self,
      [=](VelmoraReactablesManager *m) {
        velmora_reactables_manager_trigger_position_changed(m, position);
      },
      [=](VelmoraFeaturesManager *m) {
        velmora_features_manager_trigger_position_changed(m, position);
      });

  return TRUE;
}

static gboolean tick_cb(gpointer user_data) noexcept {
  return velmora_player_refresh_position(VELMORA_PLAYER_CAST(user_data));
}

void velmora_player_add_tick_source(VelmoraPlayer *self) {
  velmora::object_lock lock(self);

  if (self->tick_source)
    return;

  GST_TRACE_OBJECT(self, "Adding position tick");
  self->tick_source = velmora_shared_utils_context_timeout_add_full(
      velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(self)), G_PRIORITY_DEFAULT_IDLE,
      POSITION_TICK_MS, tick_cb, self, nullptr);
}

void velmora_player_remove_tick_source(VelmoraPlayer *self) {
  GSource *source;

  {
    velmora::object_lock lock(self);
    source = self->tick_source;
    self->tick_source = nullptr;
  }

  if (source) {
    GST_TRACE_OBJECT(self, "Removing position tick");
    g_source_destroy(source);
    g_source_unref(source);
  }
}

void velmora_player_handle_rate_changed(VelmoraPlayer *self, gdouble speed) {
  {
    velmora::object_lock lock(self);
    if (doubles_equal(speed, self->speed))
      return;
    self->speed = speed;
  }

  GST_INFO_OBJECT(self, "Speed: %.2lf", speed);
  notify(self, PROP_SPEED);
  velmora::tell_managers(
      self,
      [=](VelmoraReactablesManager *m) { velmora_reactables_manager_trigger_speed_changed(m, speed); },
      [=](VelmoraFeaturesManager *m) { velmora_features_manager_trigger_speed_changed(m, speed); });
}

static void set_current_decoder(VelmoraPlayer *self, GstElement **slot, GstElement *decoder,
                                guint prop_id) {
  gboolean changed;

  {
    velmora::object_lock lock(self);
    changed = gst_object_replace(reinterpret_cast<GstObject **>(slot), GST_OBJECT_CAST(decoder));
  }

  if (changed) {
    GST_DEBUG_OBJECT(self, "Current %s decoder: %" GST_PTR_FORMAT,
                     prop_id == PROP_CURRENT_VIDEO_DECODER ? "video" : "audio", decoder);
    notify(self, prop_id);
  }
}

static void disconnect_adaptive_demuxer_unlocked(VelmoraPlayer *self) {
  if (!self->adaptive_demuxer)
    return;

  if (self->adaptive_bandwidth_id) {
    g_signal_handler_disconnect(self->adaptive_demuxer, self->adaptive_bandwidth_id);
    self->adaptive_bandwidth_id = 0;
  }
  gst_clear_object(&self->adaptive_demuxer);
}

void velmora_player_reset(VelmoraPlayer *self, gboolean pending_dispose) {
  {
    velmora::object_lock lock(self);

    GST_DEBUG_OBJECT(self, "Reset");
    self->had_error = FALSE;
    self->pending_flush = FALSE;
    gst_clear_object(&self->played_item);

    if (pending_dispose) {
      gst_clear_object(&self->video_decoder);
      gst_clear_object(&self->audio_decoder);
    }
    disconnect_adaptive_demuxer_unlocked(self);
  }

  self->stream_tags_allowed = FALSE;
  g_clear_pointer(&self->pending_tags, gst_tag_list_unref);
  if (self->pending_toc) {
    gst_toc_unref(self->pending_toc);
    self->pending_toc = nullptr;
  }

  if (!pending_dispose) {
    set_current_decoder(self, &self->video_decoder, nullptr, PROP_CURRENT_VIDEO_DECODER);
    set_current_decoder(self, &self->audio_decoder, nullptr, PROP_CURRENT_AUDIO_DECODER);
  }
}

void velmora_player_refresh_state(VelmoraPlayer *self) {
  VelmoraPlayerState state;

  if (self->is_buffering) {
    state = VELMORA_PLAYER_STATE_BUFFERING;
  } else {
    switch (self->current_state) {
    case GST_STATE_PAUSED:
      state = VELMORA_PLAYER_STATE_PAUSED;
      break;
    case GST_STATE_PLAYING:
      state = VELMORA_PLAYER_STATE_PLAYING;
      break;
    default:
      state = VELMORA_PLAYER_STATE_STOPPED;
      break;
    }
  }

  {
    velmora::object_lock lock(self);
    if (self->state == state)
      return;
    self->state = state;
  }

  GST_INFO_OBJECT(self, "State changed, now: %i", state);
  notify(self, PROP_STATE);
  velmora::tell_managers(
      self,
      [=](VelmoraReactablesManager *m) { velmora_reactables_manager_trigger_state_changed(m, state); },
      [=](VelmoraFeaturesManager *m) { velmora_features_manager_trigger_state_changed(m, state); });
}

/* ---- Caches fed by playbin (worker) ---- */

void velmora_player_handle_playbin_volume_changed(VelmoraPlayer *self, const GValue *value) {
  gdouble volume = gst_stream_volume_convert_volume(GST_STREAM_VOLUME_FORMAT_LINEAR,
                                                    GST_STREAM_VOLUME_FORMAT_CUBIC,
                                                    g_value_get_double(value));
  {
    velmora::object_lock lock(self);
    if (doubles_equal(volume, self->volume))
      return;
    self->volume = volume;
  }

  GST_INFO_OBJECT(self, "Volume: %.2lf", volume);
  notify(self, PROP_VOLUME);
  velmora::tell_managers(
      self,
      [=](VelmoraReactablesManager *m) {
        velmora_reactables_manager_trigger_volume_changed(m, volume);
      },
      [=](VelmoraFeaturesManager *m) { velmora_features_manager_trigger_volume_changed(m, volume); });
}

void velmora_player_handle_playbin_mute_changed(VelmoraPlayer *self, const GValue *value) {
  gboolean mute = g_value_get_boolean(value);

  {
    velmora::object_lock lock(self);
    if (self->mute == mute)
      return;
    self->mute = mute;
  }

  GST_INFO_OBJECT(self, "Mute: %s", yes_no(mute));
  notify(self, PROP_MUTE);
  velmora::tell_managers(
      self,
      [=](VelmoraReactablesManager *m) { velmora_reactables_manager_trigger_mute_changed(m, mute); },
      [=](VelmoraFeaturesManager *m) { velmora_features_manager_trigger_mute_changed(m, mute); });
}

void velmora_player_handle_playbin_flags_changed(VelmoraPlayer *self, const GValue *value) {
  guint flags = g_value_get_flags(value);
  gboolean video_enabled = (flags & VELMORA_PLAYER_PLAY_FLAG_VIDEO) != 0;
  gboolean audio_enabled = (flags & VELMORA_PLAYER_PLAY_FLAG_AUDIO) != 0;
  gboolean subtitles_enabled = (flags & VELMORA_PLAYER_PLAY_FLAG_TEXT) != 0;
  gboolean download_enabled = (flags & VELMORA_PLAYER_PLAY_FLAG_DOWNLOAD) != 0;
  gboolean video_changed, audio_changed, subtitles_changed, download_changed;

  {
    velmora::object_lock lock(self);

    if ((video_changed = self->video_enabled != video_enabled))
      self->video_enabled = video_enabled;
    if ((audio_changed = self->audio_enabled != audio_enabled))
      self->audio_enabled = audio_enabled;
    if ((subtitles_changed = self->subtitles_enabled != subtitles_enabled))
      self->subtitles_enabled = subtitles_enabled;
    if ((download_changed = self->download_enabled != download_enabled))
      self->download_enabled = download_enabled;
  }

  if (video_changed) {
    GST_INFO_OBJECT(self, "Video enabled: %s", yes_no(video_enabled));
    notify(self, PROP_VIDEO_ENABLED);
  }
  if (audio_changed) {
    GST_INFO_OBJECT(self, "Audio enabled: %s", yes_no(audio_enabled));
    notify(self, PROP_AUDIO_ENABLED);
  }
  if (subtitles_changed) {
    GST_INFO_OBJECT(self, "Subtitles enabled: %s", yes_no(subtitles_enabled));
    notify(self, PROP_SUBTITLES_ENABLED);
  }
  if (download_changed) {
    GST_INFO_OBJECT(self, "Download enabled: %s", yes_no(download_enabled));
    notify(self, PROP_DOWNLOAD_ENABLED);
  }
}

static void handle_offset_changed(VelmoraPlayer *self, const GValue *value, gdouble *field,
                                  guint prop_id, const gchar *label) {
  gdouble offset = static_cast<gdouble>(g_value_get_int64(value)) / GST_SECOND;

  {
    velmora::object_lock lock(self);
    if (doubles_equal(offset, *field))
      return;
    *field = offset;
  }

  GST_INFO_OBJECT(self, "%s offset: %.2lf", label, offset);
  notify(self, prop_id);
}

void velmora_player_handle_playbin_av_offset_changed(VelmoraPlayer *self, const GValue *value) {
  handle_offset_changed(self, value, &self->audio_offset, PROP_AUDIO_OFFSET, "Audio");
}

void velmora_player_handle_playbin_text_offset_changed(VelmoraPlayer *self,
                                                       const GValue *value) {
  handle_offset_changed(self, value, &self->subtitle_offset, PROP_SUBTITLE_OFFSET, "Subtitles");
}

void velmora_player_handle_playbin_common_prop_changed(VelmoraPlayer *self, const gchar *name) {
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(self), name);

  if (pspec)
    velmora_player_notify_on_app_context(self, GST_OBJECT_CAST(self), pspec);
}

void velmora_player_handle_subtitle_font_desc_applied(VelmoraPlayer *self,
                                                     const gchar *font_desc) {
  {
    velmora::object_lock lock(self);
    if (g_strcmp0(self->subtitle_font_desc, font_desc) == 0)
      return;
    g_free(self->subtitle_font_desc);
    self->subtitle_font_desc = g_strdup(font_desc);
  }

  GST_INFO_OBJECT(self, "Subtitle font: %s", GST_STR_NULL(font_desc));
  notify(self, PROP_SUBTITLE_FONT_DESC);
}

/* ---- Active decoders (worker) ---- */

static gboolean element_has_src_stream_id(GstElement *element, const gchar *stream_id) {
  gboolean found = FALSE;
  GstIterator *iter = gst_element_iterate_src_pads(element);
  GValue item = G_VALUE_INIT;

  while (!found && gst_iterator_next(iter, &item) == GST_ITERATOR_OK) {
    auto *pad = GST_PAD(g_value_get_object(&item));
    gchar *pad_stream_id = gst_pad_get_stream_id(pad);

    found = (g_strcmp0(pad_stream_id, stream_id) == 0);
    g_free(pad_stream_id);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(iter);

  return found;
}

gboolean velmora_player_find_active_decoder_with_stream_id(VelmoraPlayer *self,
                                                          GstElementFactoryListType type,
                                                          const gchar *stream_id) {
  GstElement *found = nullptr;
  GstIterator *iter;
  GValue item = G_VALUE_INIT;
  gboolean done = FALSE;

  if (!stream_id)
    return FALSE;

  iter = gst_bin_iterate_recurse(GST_BIN_CAST(self->playbin));
  while (!done && !found) {
    switch (gst_iterator_next(iter, &item)) {
    case GST_ITERATOR_OK: {
      auto *element = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory *factory = gst_element_get_factory(element);

      if (factory &&
          gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER | type) &&
          element_has_src_stream_id(element, stream_id))
        found = GST_ELEMENT_CAST(gst_object_ref(element));
      g_value_reset(&item);
      break;
    }
    case GST_ITERATOR_RESYNC:
      gst_iterator_resync(iter);
      break;
    default:
      done = TRUE;
      break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(iter);

  if (!found)
    return FALSE;

  if (type & GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO)
    set_current_decoder(self, &self->video_decoder, found, PROP_CURRENT_VIDEO_DECODER);
  else
    set_current_decoder(self, &self->audio_decoder, found, PROP_CURRENT_AUDIO_DECODER);

  gst_object_unref(found);
  return TRUE;
}

void velmora_player_find_active_decoders(VelmoraPlayer *self) {
  gboolean video_found = FALSE, audio_found = FALSE, done = FALSE;
  GstIterator *iter;
  GValue item = G_VALUE_INIT;

  iter = gst_bin_iterate_recurse(GST_BIN_CAST(self->playbin));
  while (!done && !(video_found && audio_found)) {
    switch (gst_iterator_next(iter, &item)) {
    case GST_ITERATOR_OK: {
      auto *element = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory *factory = gst_element_get_factory(element);

      if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "input-selector") == 0) {
        GstPad *active_pad = nullptr;

        g_object_get(element, "active-pad", &active_pad, nullptr);
        if (active_pad) {
          gchar *stream_id = gst_pad_get_stream_id(active_pad);

          if (!video_found) {
            video_found = velmora_player_find_active_decoder_with_stream_id(
                self, GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, stream_id);
          }
          if (!audio_found) {
            audio_found = velmora_player_find_active_decoder_with_stream_id(
                self, GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, stream_id);
          }
          g_free(stream_id);
          gst_object_unref(active_pad);
        }
      }
      g_value_reset(&item);
      break;
    }
    case GST_ITERATOR_RESYNC:
      gst_iterator_resync(iter);
      break;
    default:
      done = TRUE;
      break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(iter);

  if (!video_found)
    GST_DEBUG_OBJECT(self, "Active video decoder not found");
  if (!audio_found)
    GST_DEBUG_OBJECT(self, "Active audio decoder not found");
}

/* ---- Streams ---- */

static void collection_stream_notify_cb(GstStreamCollection *collection, GstStream *gst_stream,
                                        GParamSpec *pspec, VelmoraPlayer *self) noexcept {
  gboolean is_caps = (g_strcmp0(pspec->name, "caps") == 0);

  if (!is_caps && g_strcmp0(pspec->name, "tags") != 0)
    return;

  GstStreamType type = gst_stream_get_stream_type(gst_stream);
  VelmoraStreamList *list;

  if (type & GST_STREAM_TYPE_VIDEO)
    list = self->video_streams;
  else if (type & GST_STREAM_TYPE_AUDIO)
    list = self->audio_streams;
  else if (type & GST_STREAM_TYPE_TEXT)
    list = self->subtitle_streams;
  else
    return;

  VelmoraStream *stream = velmora_stream_list_get_stream_for_gst_stream(list, gst_stream);
  if (!stream)
    return;

  GstCaps *caps = is_caps ? gst_stream_get_caps(gst_stream) : nullptr;
  GstTagList *tags = is_caps ? nullptr : gst_stream_get_tags(gst_stream);

  VELMORA_STREAM_GET_CLASS(stream)->internal_stream_updated(stream, caps, tags);

  if (caps)
    gst_caps_unref(caps);
  if (tags)
    gst_tag_list_unref(tags);
  gst_object_unref(stream);
}

static void disconnect_collection_unlocked(VelmoraPlayer *self) {
  if (self->collection && self->stream_notify_id) {
    g_signal_handler_disconnect(self->collection, self->stream_notify_id);
  }
  self->stream_notify_id = 0;
}

void velmora_player_take_stream_collection(VelmoraPlayer *self,
                                           GstStreamCollection *collection) {
  velmora::object_lock lock(self);

  if (self->collection == collection)
    return;

  disconnect_collection_unlocked(self);
  gst_object_replace(reinterpret_cast<GstObject **>(&self->collection),
                     GST_OBJECT_CAST(collection));
}

void velmora_player_refresh_streams(VelmoraPlayer *self) {
  GList *videos = nullptr, *audios = nullptr, *subtitles = nullptr;

  {
    velmora::object_lock lock(self);

    if (self->collection) {
      if (!self->stream_notify_id) {
        self->stream_notify_id = g_signal_connect(
            self->collection, "stream-notify", G_CALLBACK(collection_stream_notify_cb), self);
      }

      guint n = gst_stream_collection_get_size(self->collection);
      for (guint i = 0; i < n; ++i) {
        GstStream *gst_stream = gst_stream_collection_get_stream(self->collection, i);
        GstStreamType type = gst_stream_get_stream_type(gst_stream);

        if (type & GST_STREAM_TYPE_VIDEO) {
          videos = g_list_prepend(videos, velmora_video_stream_new(gst_stream));
        } else if (type & GST_STREAM_TYPE_AUDIO) {
          audios = g_list_prepend(audios, velmora_audio_stream_new(gst_stream));
        } else if (type & GST_STREAM_TYPE_TEXT) {
          subtitles = g_list_prepend(subtitles, velmora_subtitle_stream_new(gst_stream));
        } else {
          GST_WARNING_OBJECT(self, "Unhandled stream type: %s",
                             gst_stream_type_get_name(type));
        }
      }
    }
  }

  velmora_stream_list_replace_streams(self->video_streams, g_list_reverse(videos));
  velmora_stream_list_replace_streams(self->audio_streams, g_list_reverse(audios));
  velmora_stream_list_replace_streams(self->subtitle_streams, g_list_reverse(subtitles));

  /* Let the pipeline follow the lists' initial selection */
  velmora_playbin_bus_post_stream_change(self->bus);
}

/* ---- Classic playbin: stream collection emulation (streaming threads) ---- */

static void classic_streams_changed_cb(GstElement *playbin, VelmoraPlayer *self) noexcept {
  gint n_video = 0, n_audio = 0, n_text = 0;

  g_object_get(playbin, "n-video", &n_video, "n-audio", &n_audio, "n-text", &n_text, nullptr);

  GstStreamCollection *collection = gst_stream_collection_new(nullptr);
  const struct {
    gint count;
    GstStreamType type;
  } kinds[] = {
      {n_video, GST_STREAM_TYPE_VIDEO},
      {n_audio, GST_STREAM_TYPE_AUDIO},
      {n_text, GST_STREAM_TYPE_TEXT},
  };
  for (const auto &kind : kinds) {
    for (gint i = 0; i < kind.count; ++i) {
      gst_stream_collection_add_stream(
          collection, gst_stream_new(nullptr, nullptr, kind.type, GST_STREAM_FLAG_NONE));
    }
  }

  {
    velmora::object_lock lock(self);
    self->n_video = n_video;
    self->n_audio = n_audio;
    self->n_text = n_text;
  }

  GST_DEBUG_OBJECT(self, "Classic streams changed, video: %i, audio: %i, text: %i", n_video,
                   n_audio, n_text);
  /* Taken here already so that the tags that follow find their streams; the
   * worker also sees it like a playbin3 collection (which stream tags it
   * may take as the item's depends on it). */
  velmora_player_take_stream_collection(self, collection);
  gst_bus_post(self->bus, gst_message_new_stream_collection(GST_OBJECT_CAST(playbin), collection));
  gst_object_unref(collection);
}

static void classic_tags_changed(VelmoraPlayer *self, GstStreamType type, gint index) {
  const gchar *tags_signal, *pad_signal;
  guint position;
  GstStreamCollection *collection = nullptr;

  {
    velmora::object_lock lock(self);

    switch (type) {
    case GST_STREAM_TYPE_VIDEO:
      position = index;
      break;
    case GST_STREAM_TYPE_AUDIO:
      position = self->n_video + index;
      break;
    default:
      position = self->n_video + self->n_audio + index;
      break;
    }
    if (self->collection)
      collection = GST_STREAM_COLLECTION(gst_object_ref(self->collection));
  }

  if (!collection)
    return;

  switch (type) {
  case GST_STREAM_TYPE_VIDEO:
    tags_signal = "get-video-tags";
    pad_signal = "get-video-pad";
    break;
  case GST_STREAM_TYPE_AUDIO:
    tags_signal = "get-audio-tags";
    pad_signal = "get-audio-pad";
    break;
  default:
    tags_signal = "get-text-tags";
    pad_signal = "get-text-pad";
    break;
  }

  if (position < gst_stream_collection_get_size(collection)) {
    GstStream *gst_stream = gst_stream_collection_get_stream(collection, position);
    GstTagList *tags = nullptr;
    GstPad *pad = nullptr;

    g_signal_emit_by_name(self->playbin, tags_signal, index, &tags);
    g_signal_emit_by_name(self->playbin, pad_signal, index, &pad);

    GstCaps *caps = pad ? gst_pad_get_current_caps(pad) : nullptr;

    gst_stream_set_tags(gst_stream, tags);
    gst_stream_set_caps(gst_stream, caps);

    if (caps)
      gst_caps_unref(caps);
    if (pad)
      gst_object_unref(pad);
    if (tags)
      gst_tag_list_unref(tags);
  }

  gst_object_unref(collection);
}

static void classic_video_tags_changed_cb(GstElement *playbin, gint index,
                                          VelmoraPlayer *self) noexcept {
  classic_tags_changed(self, GST_STREAM_TYPE_VIDEO, index);
}

static void classic_audio_tags_changed_cb(GstElement *playbin, gint index,
                                          VelmoraPlayer *self) noexcept {
  classic_tags_changed(self, GST_STREAM_TYPE_AUDIO, index);
}

static void classic_text_tags_changed_cb(GstElement *playbin, gint index,
                                         VelmoraPlayer *self) noexcept {
  classic_tags_changed(self, GST_STREAM_TYPE_TEXT, index);
}

static void classic_current_stream_notify_cb(GstElement *playbin, GParamSpec *pspec,
                                             VelmoraPlayer *self) noexcept {
  gint video = -1, audio = -1, text = -1;
  gint n_video, n_audio, n_text;
  GstStreamCollection *collection = nullptr;

  g_object_get(playbin, "current-video", &video, "current-audio", &audio, "current-text", &text,
               nullptr);

  {
    velmora::object_lock lock(self);
    n_video = self->n_video;
    n_audio = self->n_audio;
    n_text = self->n_text;
    if (self->collection)
      collection = GST_STREAM_COLLECTION(gst_object_ref(self->collection));
  }

  if (!collection)
    return;

  GstMessage *msg = gst_message_new_streams_selected(GST_OBJECT_CAST(playbin), collection);
  guint n_collection = gst_stream_collection_get_size(collection);
  guint n_selected = 0;
  const gint positions[] = {
      (video >= 0 && video < n_video) ? video : -1,
      (audio >= 0 && audio < n_audio) ? n_video + audio : -1,
      (text >= 0 && text < n_text) ? n_video + n_audio + text : -1,
  };

  for (gint position : positions) {
    if (position >= 0 && static_cast<guint>(position) < n_collection) {
      gst_message_streams_selected_add(msg, gst_stream_collection_get_stream(collection, position));
      n_selected++;
    }
  }

  GST_DEBUG_OBJECT(self, "Selected streams changed, video: %i, audio: %i, text: %i", video, audio,
                   text);

  if (n_selected > 0)
    gst_bus_post(self->bus, msg);
  else
    gst_message_unref(msg);

  gst_object_unref(collection);
}

/* ---- Pipeline set-up (streaming threads) ---- */

static void adaptive_bandwidth_cb(GstElement *demuxer, GParamSpec *pspec,
                                  VelmoraPlayer *self) noexcept {
  guint bandwidth = 0;

  g_object_get(demuxer, "current-bandwidth", &bandwidth, nullptr);
  if (bandwidth == 0)
    return;

  {
    velmora::object_lock lock(self);
    if (self->bandwidth == bandwidth)
      return;
    self->bandwidth = bandwidth;
  }

  GST_LOG_OBJECT(self, "Adaptive bandwidth: %u", bandwidth);
  notify(self, PROP_ADAPTIVE_BANDWIDTH);
}

static void element_setup_cb(GstElement *playbin, GstElement *element,
                             VelmoraPlayer *self) noexcept {
  GstElementFactory *factory = gst_element_get_factory(element);

  if (!factory)
    return;

  const gchar *factory_name = GST_OBJECT_NAME(factory);
  GST_INFO_OBJECT(self, "Element setup: %s", factory_name);
  velmora_gst_workarounds_setup_element(self, element, factory_name);

  if (g_str_equal(factory_name, "velmoraextractablesrc") ||
      g_str_equal(factory_name, "velmoraplaylistdemux")) {
    g_object_set(element, "enhancer-proxies", self->enhancer_proxies, nullptr);
  } else if (g_str_equal(factory_name, "downloadbuffer")) {
    velmora::object_lock lock(self);

    if (self->download_enabled && self->download_dir) {
      if (g_mkdir_with_parents(self->download_dir, 0755) == 0) {
        gchar *tmpl = g_build_filename(self->download_dir, "XXXXXX", nullptr);

        g_object_set(element, "temp-template", tmpl, "temp-remove", FALSE, nullptr);
        g_free(tmpl);
      } else {
        GST_ERROR_OBJECT(self, "Could not create download dir: \"%s\"", self->download_dir);
      }
    }
  } else if (g_str_equal(factory_name, "dashdemux2") || g_str_equal(factory_name, "hlsdemux2")) {
    guint start_bitrate, min_bitrate, max_bitrate;

    {
      velmora::object_lock lock(self);

      start_bitrate = self->start_bitrate;
      min_bitrate = self->min_bitrate;
      max_bitrate = self->max_bitrate;

      disconnect_adaptive_demuxer_unlocked(self);
      self->adaptive_demuxer = GST_ELEMENT_CAST(gst_object_ref(element));
      self->adaptive_bandwidth_id = g_signal_connect(
          element, "notify::current-bandwidth", G_CALLBACK(adaptive_bandwidth_cb), self);
    }

    g_object_set(element, "low-watermark-time", DEMUXER_LOW_WATERMARK_TIME,
                 "high-watermark-time", DEMUXER_HIGH_WATERMARK_TIME, "start-bitrate",
                 start_bitrate, "min-bitrate", min_bitrate, "max-bitrate", max_bitrate, nullptr);
  }
}

static void about_to_finish_cb(GstElement *playbin, VelmoraPlayer *self) noexcept {
  GST_INFO_OBJECT(self, "About to finish");

  {
    velmora::object_lock lock(self);
    if (self->had_error)
      return;
  }

  velmora_queue_handle_about_to_finish(self->queue, self);
}

/* ---- Threaded object hooks (worker) ---- */

static const gchar *choose_playbin(gboolean *use_playbin3) {
  static const gchar *const env_names[] = {"USE_PLAYBIN3", "VELMORA_USE_PLAYBIN3",
                                           "GST_VELMORA_USE_PLAYBIN3"};

  for (const gchar *env_name : env_names) {
    const gchar *value = g_getenv(env_name);

    if (value) {
      *use_playbin3 = g_str_has_prefix(value, "1");
      return *use_playbin3 ? "playbin3" : "playbin";
    }
  }

  *use_playbin3 = TRUE;
  return "playbin3";
}

static void velmora_player_thread_start(VelmoraThreadedObject *threaded_object) {
  auto *self = VELMORA_PLAYER_CAST(threaded_object);
  static const gchar *const watched_props[] = {
      "volume",       "mute",         "flags",     "audio-sink", "video-sink",
      "audio-filter", "video-filter", "av-offset", "text-offset",
  };

  GST_TRACE_OBJECT(self, "Player thread start");

  const gchar *playbin_name = choose_playbin(&self->use_playbin3);

  self->playbin = gst_element_factory_make(playbin_name, nullptr);
  if (G_UNLIKELY(!self->playbin))
    g_error("Velmora: \"%s\" element not found, please check your setup", playbin_name);

  gst_object_ref_sink(self->playbin);
  GST_INFO_OBJECT(self, "Using %s", playbin_name);
  velmora_gst_workarounds_attach(self);

  for (const gchar *prop : watched_props)
    gst_element_add_property_notify_watch(self->playbin, prop, TRUE);

  g_signal_connect(self->playbin, "element-setup", G_CALLBACK(element_setup_cb), self);
  g_signal_connect(self->playbin, "about-to-finish", G_CALLBACK(about_to_finish_cb), self);

  if (!self->use_playbin3) {
    g_signal_connect(self->playbin, "video-changed", G_CALLBACK(classic_streams_changed_cb), self);
    g_signal_connect(self->playbin, "audio-changed", G_CALLBACK(classic_streams_changed_cb), self);
    g_signal_connect(self->playbin, "text-changed", G_CALLBACK(classic_streams_changed_cb), self);
    g_signal_connect(self->playbin, "video-tags-changed",
                     G_CALLBACK(classic_video_tags_changed_cb), self);
    g_signal_connect(self->playbin, "audio-tags-changed",
                     G_CALLBACK(classic_audio_tags_changed_cb), self);
    g_signal_connect(self->playbin, "text-tags-changed", G_CALLBACK(classic_text_tags_changed_cb),
                     self);
    g_signal_connect(self->playbin, "notify::current-video",
                     G_CALLBACK(classic_current_stream_notify_cb), self);
    g_signal_connect(self->playbin, "notify::current-audio",
                     G_CALLBACK(classic_current_stream_notify_cb), self);
    g_signal_connect(self->playbin, "notify::current-text",
                     G_CALLBACK(classic_current_stream_notify_cb), self);
  }

  self->bus = gst_element_get_bus(self->playbin);
  gst_bus_set_sync_handler(self->bus, velmora_playbin_bus_sync_handler, self, nullptr);
  gst_bus_add_watch(self->bus, velmora_playbin_bus_message_func, self);
}

static void velmora_player_thread_stop(VelmoraThreadedObject *threaded_object) {
  auto *self = VELMORA_PLAYER_CAST(threaded_object);

  GST_TRACE_OBJECT(self, "Player thread stop");

  velmora_player_remove_tick_source(self);

  gst_bus_set_flushing(self->bus, TRUE);
  gst_bus_remove_watch(self->bus);
  gst_bus_set_sync_handler(self->bus, nullptr, nullptr, nullptr);

  gst_bus_set_flushing(GST_BUS_CAST(self->app_bus), TRUE);
  gst_bus_remove_watch(GST_BUS_CAST(self->app_bus));

  velmora_player_reset(self, TRUE);

  gst_element_set_state(self->playbin, GST_STATE_NULL);
  velmora_gst_workarounds_detach(self);

  gst_clear_object(&self->bus);
  gst_clear_object(&self->app_bus);
  gst_clear_object(&self->playbin);

  velmora::object_lock lock(self);
  gst_clear_object(&self->collection);
}

/* ---- GObject ---- */

/* Children are kept with a reference of our own besides the parent's. */
template <typename T> static T *adopt_child(VelmoraPlayer *self, T *child) {
  if (g_object_is_floating(child))
    gst_object_ref_sink(child);
  gst_object_set_parent(GST_OBJECT_CAST(child), GST_OBJECT_CAST(self));
  return child;
}

template <typename T> static void drop_child(T *child) {
  gst_object_unparent(GST_OBJECT_CAST(child));
  gst_object_unref(child);
}

static void velmora_player_init(VelmoraPlayer *self) {
  self->queue = adopt_child(self, velmora_queue_new());
  self->video_streams = adopt_child(self, velmora_stream_list_new());
  self->audio_streams = adopt_child(self, velmora_stream_list_new());
  self->subtitle_streams = adopt_child(self, velmora_stream_list_new());

  self->enhancer_proxies = adopt_child(self, velmora_enhancer_proxy_list_new_named(nullptr));
  velmora_enhancer_proxy_list_fill_from_global_proxies(self->enhancer_proxies);
  if (velmora_enhancer_proxy_list_has_proxy_with_interface(self->enhancer_proxies,
                                                           VELMORA_TYPE_REACTABLE))
    self->reactables_manager = adopt_child(self, velmora_reactables_manager_new());

  self->position_query = gst_query_new_position(GST_FORMAT_TIME);
  self->selected_stream_ids = g_ptr_array_new_with_free_func(g_free);
  self->preroll_hidden = g_ptr_array_new_with_free_func(gst_object_unref);
  self->missing_plugins = g_ptr_array_new_with_free_func(g_free);

  self->current_state = GST_STATE_NULL;
  self->target_state = GST_STATE_READY;

  self->autoplay = DEFAULT_AUTOPLAY;
  self->mute = DEFAULT_MUTE;
  self->volume = DEFAULT_VOLUME;
  self->speed = DEFAULT_SPEED;
  self->state = DEFAULT_STATE;
  self->video_enabled = DEFAULT_VIDEO_ENABLED;
  self->audio_enabled = DEFAULT_AUDIO_ENABLED;
  self->subtitles_enabled = DEFAULT_SUBTITLES_ENABLED;
  self->download_enabled = DEFAULT_DOWNLOAD_ENABLED;
  self->start_bitrate = DEFAULT_ADAPTIVE_START_BITRATE;
  self->min_bitrate = DEFAULT_ADAPTIVE_MIN_BITRATE;
  self->max_bitrate = DEFAULT_ADAPTIVE_MAX_BITRATE;
}

static void velmora_player_constructed(GObject *object) {
  auto *self = VELMORA_PLAYER_CAST(object);

  {
    velmora::object_lock lock(self);

    /* Everything the application observes is delivered on this context */
    self->app_context = g_main_context_ref_thread_default();
    self->app_thread = g_thread_self();
    self->app_bus = velmora_app_bus_new();
  }

  G_OBJECT_CLASS(velmora_player_parent_class)->constructed(object);
}

static gboolean drop_hand_over_reference(gpointer user_data) noexcept;

/* Called by GLib each time the hand-over reference becomes the only one or
 * stops being so. Only then has the foreign thread's unref returned, so
 * releasing it earlier could let that unref finalize the player without
 * disposing it (and its worker would never stop). */
static void hand_over_toggled(gpointer, GObject *object, gboolean is_last_ref) noexcept {
  auto *self = VELMORA_PLAYER_CAST(object);

  if (!is_last_ref || !g_atomic_int_compare_and_exchange(&self->release_posted, FALSE, TRUE))
    return;

  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(source, drop_hand_over_reference, self, nullptr);
  g_source_attach(source, velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(self)));
  g_source_unref(source);
}

static gboolean drop_hand_over_reference(gpointer user_data) noexcept {
  /* Usually the last reference: dispose now runs here, on the worker */
  g_object_remove_toggle_ref(G_OBJECT(user_data), hand_over_toggled, nullptr);
  return G_SOURCE_REMOVE;
}

static void velmora_player_dispose(GObject *object) {
  auto *self = VELMORA_PLAYER_CAST(object);
  GMainContext *worker_context = velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(self));

  /* A streaming thread that briefly held the last reference must not stop
   * the pipeline it is running in: keep the player alive with a toggle
   * reference and let the worker drop it once this unref has returned. */
  if (self->playbin && g_thread_self() != self->app_thread &&
      !g_main_context_is_owner(worker_context)) {
    GST_DEBUG_OBJECT(self, "Last reference dropped on a foreign thread, releasing on worker");
    g_atomic_int_set(&self->release_posted, FALSE);
    g_object_add_toggle_ref(object, hand_over_toggled, nullptr);
    return;
  }

  VelmoraReactablesManager *reactables_manager;
  VelmoraFeaturesManager *features_manager;

  {
    velmora::object_lock lock(self);
    disconnect_collection_unlocked(self);
    reactables_manager = std::exchange(self->reactables_manager, nullptr);
    features_manager = std::exchange(self->features_manager, nullptr);
  }

  /* Both managers stop while the player is still whole: their threads
   * unprepare and release what they hold, and events posted from now on go
   * nowhere. A reactable waiting for this thread is let go first, or joining
   * its thread would wait for ever. */
  /* Events in flight hold references to their manager, so releasing ours
   * alone would not stop it: dispose stops the thread and drops them. */
  if (reactables_manager) {
    velmora_reactables_manager_stop(reactables_manager);
    gst_object_unparent(GST_OBJECT_CAST(reactables_manager));
    g_object_run_dispose(G_OBJECT(reactables_manager));
    gst_object_unref(reactables_manager);
  }
  if (features_manager) {
    velmora_features_manager_stop(features_manager);
    g_object_run_dispose(G_OBJECT(features_manager));
    gst_object_unref(features_manager);
  }

  G_OBJECT_CLASS(velmora_player_parent_class)->dispose(object);
}

static void velmora_player_finalize(GObject *object) {
  auto *self = VELMORA_PLAYER_CAST(object);

  GST_TRACE_OBJECT(self, "Finalize");

  drop_child(self->queue);
  drop_child(self->video_streams);
  drop_child(self->audio_streams);
  drop_child(self->subtitle_streams);
  drop_child(self->enhancer_proxies);

  gst_query_unref(self->position_query);
  g_ptr_array_unref(self->selected_stream_ids);
  g_ptr_array_unref(self->preroll_hidden);
  g_ptr_array_unref(self->missing_plugins);
  gst_clear_object(&self->collection);
  gst_clear_object(&self->pending_item);
  gst_clear_object(&self->played_item);
  gst_clear_object(&self->video_decoder);
  gst_clear_object(&self->audio_decoder);
  gst_clear_object(&self->adaptive_demuxer);
  g_clear_pointer(&self->app_context, g_main_context_unref);
  g_free(self->download_dir);
  g_free(self->subtitle_font_desc);

  G_OBJECT_CLASS(velmora_player_parent_class)->finalize(object);
}

static GstElement *get_playbin_element(VelmoraPlayer *self, const gchar *name) {
  GstElement *element = nullptr;

  g_object_get(self->playbin, name, &element, nullptr);
  return element;
}

static void velmora_player_get_property(GObject *object, guint prop_id, GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_PLAYER_CAST(object);

  switch (prop_id) {
  case PROP_QUEUE:
    g_value_set_object(value, velmora_player_get_queue(self));
    break;
  case PROP_VIDEO_STREAMS:
    g_value_set_object(value, velmora_player_get_video_streams(self));
    break;
  case PROP_AUDIO_STREAMS:
    g_value_set_object(value, velmora_player_get_audio_streams(self));
    break;
  case PROP_SUBTITLE_STREAMS:
    g_value_set_object(value, velmora_player_get_subtitle_streams(self));
    break;
  case PROP_ENHANCER_PROXIES:
    g_value_set_object(value, velmora_player_get_enhancer_proxies(self));
    break;
  case PROP_AUTOPLAY:
    g_value_set_boolean(value, velmora_player_get_autoplay(self));
    break;
  case PROP_POSITION:
    g_value_set_double(value, velmora_player_get_position(self));
    break;
  case PROP_SPEED:
    g_value_set_double(value, velmora_player_get_speed(self));
    break;
  case PROP_STATE:
    g_value_set_enum(value, velmora_player_get_state(self));
    break;
  case PROP_MUTE:
    g_value_set_boolean(value, velmora_player_get_mute(self));
    break;
  case PROP_VOLUME:
    g_value_set_double(value, velmora_player_get_volume(self));
    break;
  case PROP_VIDEO_SINK:
    g_value_take_object(value, velmora_player_get_video_sink(self));
    break;
  case PROP_AUDIO_SINK:
    g_value_take_object(value, velmora_player_get_audio_sink(self));
    break;
  case PROP_VIDEO_FILTER:
    g_value_take_object(value, velmora_player_get_video_filter(self));
    break;
  case PROP_AUDIO_FILTER:
    g_value_take_object(value, velmora_player_get_audio_filter(self));
    break;
  case PROP_CURRENT_VIDEO_DECODER:
    g_value_take_object(value, velmora_player_get_current_video_decoder(self));
    break;
  case PROP_CURRENT_AUDIO_DECODER:
    g_value_take_object(value, velmora_player_get_current_audio_decoder(self));
    break;
  case PROP_VIDEO_ENABLED:
    g_value_set_boolean(value, velmora_player_get_video_enabled(self));
    break;
  case PROP_AUDIO_ENABLED:
    g_value_set_boolean(value, velmora_player_get_audio_enabled(self));
    break;
  case PROP_SUBTITLES_ENABLED:
    g_value_set_boolean(value, velmora_player_get_subtitles_enabled(self));
    break;
  case PROP_DOWNLOAD_DIR:
    g_value_take_string(value, velmora_player_get_download_dir(self));
    break;
  case PROP_DOWNLOAD_ENABLED:
    g_value_set_boolean(value, velmora_player_get_download_enabled(self));
    break;
  case PROP_ADAPTIVE_START_BITRATE:
    g_value_set_uint(value, velmora_player_get_adaptive_start_bitrate(self));
    break;
  case PROP_ADAPTIVE_MIN_BITRATE:
    g_value_set_uint(value, velmora_player_get_adaptive_min_bitrate(self));
    break;
  case PROP_ADAPTIVE_MAX_BITRATE:
    g_value_set_uint(value, velmora_player_get_adaptive_max_bitrate(self));
    break;
  case PROP_ADAPTIVE_BANDWIDTH:
    g_value_set_uint(value, velmora_player_get_adaptive_bandwidth(self));
    break;
  case PROP_AUDIO_OFFSET:
    g_value_set_double(value, velmora_player_get_audio_offset(self));
    break;
  case PROP_SUBTITLE_OFFSET:
    g_value_set_double(value, velmora_player_get_subtitle_offset(self));
    break;
  case PROP_SUBTITLE_FONT_DESC:
    g_value_take_string(value, velmora_player_get_subtitle_font_desc(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_player_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_PLAYER_CAST(object);

  switch (prop_id) {
  case PROP_AUTOPLAY:
    velmora_player_set_autoplay(self, g_value_get_boolean(value));
    break;
  case PROP_SPEED:
    velmora_player_set_speed(self, g_value_get_double(value));
    break;
  case PROP_MUTE:
    velmora_player_set_mute(self, g_value_get_boolean(value));
    break;
  case PROP_VOLUME:
    velmora_player_set_volume(self, g_value_get_double(value));
    break;
  case PROP_VIDEO_SINK:
    velmora_player_set_video_sink(self, GST_ELEMENT(g_value_get_object(value)));
    break;
  case PROP_AUDIO_SINK:
    velmora_player_set_audio_sink(self, GST_ELEMENT(g_value_get_object(value)));
    break;
  case PROP_VIDEO_FILTER:
    velmora_player_set_video_filter(self, GST_ELEMENT(g_value_get_object(value)));
    break;
  case PROP_AUDIO_FILTER:
    velmora_player_set_audio_filter(self, GST_ELEMENT(g_value_get_object(value)));
    break;
  case PROP_VIDEO_ENABLED:
    velmora_player_set_video_enabled(self, g_value_get_boolean(value));
    break;
  case PROP_AUDIO_ENABLED:
    velmora_player_set_audio_enabled(self, g_value_get_boolean(value));
    break;
  case PROP_SUBTITLES_ENABLED:
    velmora_player_set_subtitles_enabled(self, g_value_get_boolean(value));
    break;
  case PROP_DOWNLOAD_DIR:
    velmora_player_set_download_dir(self, g_value_get_string(value));
    break;
  case PROP_DOWNLOAD_ENABLED:
    velmora_player_set_download_enabled(self, g_value_get_boolean(value));
    break;
  case PROP_ADAPTIVE_START_BITRATE:
    velmora_player_set_adaptive_start_bitrate(self, g_value_get_uint(value));
    break;
  case PROP_ADAPTIVE_MIN_BITRATE:
    velmora_player_set_adaptive_min_bitrate(self, g_value_get_uint(value));
    break;
  case PROP_ADAPTIVE_MAX_BITRATE:
    velmora_player_set_adaptive_max_bitrate(self, g_value_get_uint(value));
    break;
  case PROP_AUDIO_OFFSET:
    velmora_player_set_audio_offset(self, g_value_get_double(value));
    break;
  case PROP_SUBTITLE_OFFSET:
    velmora_player_set_subtitle_offset(self, g_value_get_double(value));
    break;
  case PROP_SUBTITLE_FONT_DESC:
    velmora_player_set_subtitle_font_desc(self, g_value_get_string(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_player_class_init(VelmoraPlayerClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  VelmoraThreadedObjectClass *threaded_object_class = VELMORA_THREADED_OBJECT_CLASS(klass);

  gobject_class->constructed = velmora_player_constructed;
  gobject_class->get_property = velmora_player_get_property;
  gobject_class->set_property = velmora_player_set_property;
  gobject_class->dispose = velmora_player_dispose;
  gobject_class->finalize = velmora_player_finalize;

  threaded_object_class->thread_start = velmora_player_thread_start;
  threaded_object_class->thread_stop = velmora_player_thread_stop;

  constexpr GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;
  constexpr GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;
  constexpr gdouble offset_limit = 9223372036854775808.0;

  /**
   * VelmoraPlayer:queue:
   *
   * The #VelmoraQueue of this player.
   */
  props[PROP_QUEUE] =
      g_param_spec_object("queue", nullptr, nullptr, VELMORA_TYPE_QUEUE, ro);

  /**
   * VelmoraPlayer:video-streams:
   *
   * The list of video streams of the played item.
   */
  props[PROP_VIDEO_STREAMS] =
      g_param_spec_object("video-streams", nullptr, nullptr, VELMORA_TYPE_STREAM_LIST, ro);

  /**
   * VelmoraPlayer:audio-streams:
   *
   * The list of audio streams of the played item.
   */
  props[PROP_AUDIO_STREAMS] =
      g_param_spec_object("audio-streams", nullptr, nullptr, VELMORA_TYPE_STREAM_LIST, ro);

  /**
   * VelmoraPlayer:subtitle-streams:
   *
   * The list of subtitle streams of the played item.
   */
  props[PROP_SUBTITLE_STREAMS] =
      g_param_spec_object("subtitle-streams", nullptr, nullptr, VELMORA_TYPE_STREAM_LIST, ro);

  /**
   * VelmoraPlayer:enhancer-proxies:
   *
   * This player's copies of the installed enhancers' proxies.
   */
  props[PROP_ENHANCER_PROXIES] = g_param_spec_object("enhancer-proxies", nullptr, nullptr,
                                                     VELMORA_TYPE_ENHANCER_PROXY_LIST, ro);

  /**
   * VelmoraPlayer:autoplay:
   *
   * Whether a newly loaded item starts playing on its own.
   */
  props[PROP_AUTOPLAY] = g_param_spec_boolean("autoplay", nullptr, nullptr, DEFAULT_AUTOPLAY, rw);

  /**
   * VelmoraPlayer:position:
   *
   * The playback position in seconds.
   */
  props[PROP_POSITION] =
      g_param_spec_double("position", nullptr, nullptr, 0, G_MAXDOUBLE, 0, ro);

  /**
   * VelmoraPlayer:speed:
   *
   * The playback speed; velmora_player_set_speed() also accepts negative
   * values for reverse playback.
   */
  props[PROP_SPEED] = g_param_spec_double("speed", nullptr, nullptr, G_MINDOUBLE, G_MAXDOUBLE,
                                          DEFAULT_SPEED, rw);

  /**
   * VelmoraPlayer:state:
   *
   * The current #VelmoraPlayerState.
   */
  props[PROP_STATE] = g_param_spec_enum("state", nullptr, nullptr, VELMORA_TYPE_PLAYER_STATE,
                                        DEFAULT_STATE, ro);

  /**
   * VelmoraPlayer:mute:
   *
   * Whether the audio is muted.
   */
  props[PROP_MUTE] = g_param_spec_boolean("mute", nullptr, nullptr, DEFAULT_MUTE, rw);

  /**
   * VelmoraPlayer:volume:
   *
   * The volume on a cubic scale: 1.0 is 100 %, 2.0 is the maximum.
   */
  props[PROP_VOLUME] =
      g_param_spec_double("volume", nullptr, nullptr, 0, 2.0, DEFAULT_VOLUME, rw);

  /**
   * VelmoraPlayer:video-sink:
   *
   * The video sink element (%NULL for the default one).
   */
  props[PROP_VIDEO_SINK] =
      g_param_spec_object("video-sink", nullptr, nullptr, GST_TYPE_ELEMENT, rw);

  /**
   * VelmoraPlayer:audio-sink:
   *
   * The audio sink element (%NULL for the default one).
   */
  props[PROP_AUDIO_SINK] =
      g_param_spec_object("audio-sink", nullptr, nullptr, GST_TYPE_ELEMENT, rw);

  /**
   * VelmoraPlayer:video-filter:
   *
   * An element that processes video before the sink.
   */
  props[PROP_VIDEO_FILTER] =
      g_param_spec_object("video-filter", nullptr, nullptr, GST_TYPE_ELEMENT, rw);

  /**
   * VelmoraPlayer:audio-filter:
   *
   * An element that processes audio before the sink.
   */
  props[PROP_AUDIO_FILTER] =
      g_param_spec_object("audio-filter", nullptr, nullptr, GST_TYPE_ELEMENT, rw);

  /**
   * VelmoraPlayer:current-video-decoder:
   *
   * The decoder of the selected video stream.
   */
  props[PROP_CURRENT_VIDEO_DECODER] =
      g_param_spec_object("current-video-decoder", nullptr, nullptr, GST_TYPE_ELEMENT, ro);

  /**
   * VelmoraPlayer:current-audio-decoder:
   *
   * The decoder of the selected audio stream.
   */
  props[PROP_CURRENT_AUDIO_DECODER] =
      g_param_spec_object("current-audio-decoder", nullptr, nullptr, GST_TYPE_ELEMENT, ro);

  /**
   * VelmoraPlayer:video-enabled:
   *
   * Whether video is decoded and shown.
   */
  props[PROP_VIDEO_ENABLED] =
      g_param_spec_boolean("video-enabled", nullptr, nullptr, DEFAULT_VIDEO_ENABLED, rw);

  /**
   * VelmoraPlayer:audio-enabled:
   *
   * Whether audio is decoded and played.
   */
  props[PROP_AUDIO_ENABLED] =
      g_param_spec_boolean("audio-enabled", nullptr, nullptr, DEFAULT_AUDIO_ENABLED, rw);

  /**
   * VelmoraPlayer:subtitles-enabled:
   *
   * Whether subtitles are shown.
   */
  props[PROP_SUBTITLES_ENABLED] =
      g_param_spec_boolean("subtitles-enabled", nullptr, nullptr, DEFAULT_SUBTITLES_ENABLED, rw);

  /**
   * VelmoraPlayer:download-dir:
   *
   * The directory where downloaded media is stored.
   */
  props[PROP_DOWNLOAD_DIR] =
      g_param_spec_string("download-dir", nullptr, nullptr, nullptr, rw);

  /**
   * VelmoraPlayer:download-enabled:
   *
   * Whether progressive downloads are stored in #VelmoraPlayer:download-dir.
   */
  props[PROP_DOWNLOAD_ENABLED] =
      g_param_spec_boolean("download-enabled", nullptr, nullptr, DEFAULT_DOWNLOAD_ENABLED, rw);

  /**
   * VelmoraPlayer:adaptive-start-bitrate:
   *
   * The bitrate adaptive streams start with.
   */
  props[PROP_ADAPTIVE_START_BITRATE] =
      g_param_spec_uint("adaptive-start-bitrate", nullptr, nullptr, 0, G_MAXUINT,
                        DEFAULT_ADAPTIVE_START_BITRATE, rw);

  /**
   * VelmoraPlayer:adaptive-min-bitrate:
   *
   * The lowest bitrate adaptive streams may use (0: no limit).
   */
  props[PROP_ADAPTIVE_MIN_BITRATE] =
      g_param_spec_uint("adaptive-min-bitrate", nullptr, nullptr, 0, G_MAXUINT,
                        DEFAULT_ADAPTIVE_MIN_BITRATE, rw);

  /**
   * VelmoraPlayer:adaptive-max-bitrate:
   *
   * The highest bitrate adaptive streams may use (0: no limit).
   */
  props[PROP_ADAPTIVE_MAX_BITRATE] =
      g_param_spec_uint("adaptive-max-bitrate", nullptr, nullptr, 0, G_MAXUINT,
                        DEFAULT_ADAPTIVE_MAX_BITRATE, rw);

  /**
   * VelmoraPlayer:adaptive-bandwidth:
   *
   * The last bandwidth measured while playing an adaptive stream.
   */
  props[PROP_ADAPTIVE_BANDWIDTH] =
      g_param_spec_uint("adaptive-bandwidth", nullptr, nullptr, 0, G_MAXUINT, 0, ro);

  /**
   * VelmoraPlayer:audio-offset:
   *
   * The audio offset in seconds.
   */
  props[PROP_AUDIO_OFFSET] = g_param_spec_double("audio-offset", nullptr, nullptr, -offset_limit,
                                                 offset_limit, 0, rw);

  /**
   * VelmoraPlayer:subtitle-offset:
   *
   * The subtitle offset in seconds.
   */
  props[PROP_SUBTITLE_OFFSET] = g_param_spec_double("subtitle-offset", nullptr, nullptr,
                                                    -offset_limit, offset_limit, 0, rw);

  /**
   * VelmoraPlayer:subtitle-font-desc:
   *
   * The Pango font description of subtitles.
   */
  props[PROP_SUBTITLE_FONT_DESC] =
      g_param_spec_string("subtitle-font-desc", nullptr, nullptr, nullptr, rw);

  g_object_class_install_properties(gobject_class, N_PROPS, props);

  constexpr GSignalFlags flags = G_SIGNAL_RUN_LAST | G_SIGNAL_NO_RECURSE | G_SIGNAL_NO_HOOKS;

  /**
   * VelmoraPlayer::seek-done:
   * @player: a #VelmoraPlayer
   *
   * A seek requested through the player completed.
   */
  signals[SIGNAL_SEEK_DONE] = g_signal_new("seek-done", G_TYPE_FROM_CLASS(klass), flags, 0,
                                           nullptr, nullptr, nullptr, G_TYPE_NONE, 0);

  /**
   * VelmoraPlayer::download-complete:
   * @player: a #VelmoraPlayer
   * @item: the downloaded #VelmoraMediaItem
   * @location: the file the data was stored in
   *
   * The data of @item was downloaded completely.
   */
  signals[SIGNAL_DOWNLOAD_COMPLETE] =
      g_signal_new("download-complete", G_TYPE_FROM_CLASS(klass), flags, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 2, VELMORA_TYPE_MEDIA_ITEM, G_TYPE_STRING);

  /**
   * VelmoraPlayer::missing-plugin:
   * @player: a #VelmoraPlayer
   * @description: a description of what is missing
   * @installer_detail: the detail string for a plug-in installer
   *
   * A GStreamer plug-in needed to play the current item is missing.
   */
  signals[SIGNAL_MISSING_PLUGIN] =
      g_signal_new("missing-plugin", G_TYPE_FROM_CLASS(klass), flags, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);

  /**
   * VelmoraPlayer::message:
   * @player: a #VelmoraPlayer
   * @msg: a #GstMessage
   *
   * An element message nobody else handled, or a message posted with
   * %VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION. The detail is the name
   * of the message's structure.
   */
  signals[SIGNAL_MESSAGE] =
      g_signal_new("message", G_TYPE_FROM_CLASS(klass), flags | G_SIGNAL_DETAILED, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 1, GST_TYPE_MESSAGE);

  /**
   * VelmoraPlayer::warning:
   * @player: a #VelmoraPlayer
   * @error: a #GError
   * @debug_info: (nullable): additional debug information
   *
   * The pipeline posted a warning.
   */
  signals[SIGNAL_WARNING] =
      g_signal_new("warning", G_TYPE_FROM_CLASS(klass), flags, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_ERROR, G_TYPE_STRING);

  /**
   * VelmoraPlayer::error:
   * @player: a #VelmoraPlayer
   * @error: a #GError
   * @debug_info: (nullable): additional debug information
   *
   * The pipeline posted an error; playback stopped.
   */
  signals[SIGNAL_ERROR] =
      g_signal_new("error", G_TYPE_FROM_CLASS(klass), flags, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 2, G_TYPE_ERROR, G_TYPE_STRING);
}

/* ---- Public API ---- */

/**
 * velmora_player_new:
 *
 * Creates a new #VelmoraPlayer. Its notifications and signals are delivered
 * on the thread-default main context of the calling thread, normally the
 * application's main context.
 *
 * Returns: (transfer full): a new #VelmoraPlayer.
 */
VelmoraPlayer *velmora_player_new(void) {
  auto *player = VELMORA_PLAYER(g_object_new(VELMORA_TYPE_PLAYER, nullptr));
  gst_object_ref_sink(player);

  return player;
}

/**
 * velmora_player_get_from_ancestor:
 * @object: a #GstObject
 *
 * Finds the nearest #VelmoraPlayer among the parents of @object.
 *
 * Returns: (transfer full) (nullable): the #VelmoraPlayer, or %NULL.
 */
VelmoraPlayer *velmora_player_get_from_ancestor(GstObject *object) {
  g_return_val_if_fail(GST_IS_OBJECT(object), nullptr);

  GstObject *parent = gst_object_get_parent(object);

  while (parent && !VELMORA_IS_PLAYER(parent)) {
    GstObject *next = gst_object_get_parent(parent);
    gst_object_unref(parent);
    parent = next;
  }

  return VELMORA_PLAYER_CAST(parent);
}

/**
 * velmora_player_get_queue:
 * @player: a #VelmoraPlayer
 *
 * Gets the #VelmoraQueue of @player.
 *
 * Returns: (transfer none): the #VelmoraQueue of @player.
 */
VelmoraQueue *velmora_player_get_queue(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return self->queue;
}

/**
 * velmora_player_get_video_streams:
 * @player: a #VelmoraPlayer
 *
 * Gets the video #VelmoraStreamList of @player.
 *
 * Returns: (transfer none): the video #VelmoraStreamList of @player.
 */
VelmoraStreamList *velmora_player_get_video_streams(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return self->video_streams;
}

/**
 * velmora_player_get_audio_streams:
 * @player: a #VelmoraPlayer
 *
 * Gets the audio #VelmoraStreamList of @player.
 *
 * Returns: (transfer none): the audio #VelmoraStreamList of @player.
 */
VelmoraStreamList *velmora_player_get_audio_streams(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return self->audio_streams;
}

/**
 * velmora_player_get_subtitle_streams:
 * @player: a #VelmoraPlayer
 *
 * Gets the subtitle #VelmoraStreamList of @player.
 *
 * Returns: (transfer none): the subtitle #VelmoraStreamList of @player.
 */
VelmoraStreamList *velmora_player_get_subtitle_streams(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return self->subtitle_streams;
}

/**
 * velmora_player_get_enhancer_proxies:
 * @player: a #VelmoraPlayer
 *
 * Gets the #VelmoraEnhancerProxyList of @player.
 *
 * Returns: (transfer none): the #VelmoraEnhancerProxyList of @player.
 */
VelmoraEnhancerProxyList *velmora_player_get_enhancer_proxies(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return self->enhancer_proxies;
}

/**
 * velmora_player_set_autoplay:
 * @player: a #VelmoraPlayer
 * @enabled: whether loaded items start playing on their own
 *
 * Sets whether loaded items start playing on their own.
 */
void velmora_player_set_autoplay(VelmoraPlayer *self, gboolean enabled) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));

  enabled = !!enabled;
  {
    velmora::object_lock lock(self);
    if (self->autoplay == enabled)
      return;
    self->autoplay = enabled;
  }

  GST_INFO_OBJECT(self, "Autoplay: %s", yes_no(enabled));
  notify(self, PROP_AUTOPLAY);
}

/**
 * velmora_player_get_autoplay:
 * @player: a #VelmoraPlayer
 *
 * Tells whether loaded items start playing on their own.
 *
 * Returns: whether loaded items start playing on their own.
 */
gboolean velmora_player_get_autoplay(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), FALSE);

  velmora::object_lock lock(self);
  return self->autoplay;
}

/**
 * velmora_player_get_position:
 * @player: a #VelmoraPlayer
 *
 * Gets the playback position in seconds.
 *
 * Returns: the playback position in seconds.
 */
gdouble velmora_player_get_position(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), 0);

  velmora::object_lock lock(self);
  return self->position;
}

/**
 * velmora_player_get_state:
 * @player: a #VelmoraPlayer
 *
 * Gets the current #VelmoraPlayerState.
 *
 * Returns: the current #VelmoraPlayerState.
 */
VelmoraPlayerState velmora_player_get_state(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), DEFAULT_STATE);

  velmora::object_lock lock(self);
  return self->state;
}

/**
 * velmora_player_set_mute:
 * @player: a #VelmoraPlayer
 * @mute: whether to mute the audio
 *
 * The change is applied by the player's thread; #VelmoraPlayer:mute follows
 * once the pipeline took it.
 */
void velmora_player_set_mute(VelmoraPlayer *self, gboolean mute) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));

  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_BOOLEAN);
  g_value_set_boolean(&value, mute);
  velmora_playbin_bus_post_set_prop(self->bus, GST_OBJECT_CAST(self->playbin), "mute", &value);
}

/**
 * velmora_player_get_mute:
 * @player: a #VelmoraPlayer
 *
 * Tells whether the audio is muted.
 *
 * Returns: whether the audio is muted.
 */
gboolean velmora_player_get_mute(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), FALSE);

  velmora::object_lock lock(self);
  return self->mute;
}

/**
 * velmora_player_set_volume:
 * @player: a #VelmoraPlayer
 * @volume: the volume on a cubic scale, from 0 to 2.0
 *
 * The change is applied by the player's thread; #VelmoraPlayer:volume
 * follows once the pipeline took it.
 */
void velmora_player_set_volume(VelmoraPlayer *self, gdouble volume) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(volume >= 0 && volume <= 2.0);

  velmora_playbin_bus_post_set_volume(self->bus, self->playbin, volume);
}

/**
 * velmora_player_get_volume:
 * @player: a #VelmoraPlayer
 *
 * Gets the volume on a cubic scale.
 *
 * Returns: the volume on a cubic scale.
 */
gdouble velmora_player_get_volume(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), DEFAULT_VOLUME);

  velmora::object_lock lock(self);
  return self->volume;
}

/**
 * velmora_player_set_speed:
 * @player: a #VelmoraPlayer
 * @speed: the playback speed; negative values play backwards
 *
 * #VelmoraPlayer:speed follows once the pipeline applied the new rate.
 */
void velmora_player_set_speed(VelmoraPlayer *self, gdouble speed) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(speed != 0);

  velmora_playbin_bus_post_rate_change(self->bus, speed);
}

/**
 * velmora_player_get_speed:
 * @player: a #VelmoraPlayer
 *
 * Gets the playback speed.
 *
 * Returns: the playback speed.
 */
gdouble velmora_player_get_speed(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), DEFAULT_SPEED);

  velmora::object_lock lock(self);
  return self->speed;
}

static void post_set_element(VelmoraPlayer *self, const gchar *name, GstElement *element) {
  GValue value = G_VALUE_INIT;

  /* The message owns the element from here: if the player goes before the
   * worker reads it, flushing the bus must free a floating sink too. */
  g_value_init(&value, GST_TYPE_ELEMENT);
  if (element)
    g_value_take_object(&value, gst_object_ref_sink(element));
  velmora_playbin_bus_post_set_prop(self->bus, GST_OBJECT_CAST(self->playbin), name, &value);
}

/**
 * velmora_player_set_video_sink:
 * @player: a #VelmoraPlayer
 * @element: (nullable) (transfer floating): a video sink, or %NULL for the default
 *
 * Sets the video sink, or %NULL for the default.
 */
void velmora_player_set_video_sink(VelmoraPlayer *self, GstElement *element) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(element == nullptr || GST_IS_ELEMENT(element));
  post_set_element(self, "video-sink", element);
}

/**
 * velmora_player_get_video_sink:
 * @player: a #VelmoraPlayer
 *
 * Gets the video sink.
 *
 * Returns: (transfer full) (nullable): the video sink.
 */
GstElement *velmora_player_get_video_sink(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return get_playbin_element(self, "video-sink");
}

/**
 * velmora_player_set_audio_sink:
 * @player: a #VelmoraPlayer
 * @element: (nullable) (transfer floating): an audio sink, or %NULL for the default
 *
 * Sets the audio sink, or %NULL for the default.
 */
void velmora_player_set_audio_sink(VelmoraPlayer *self, GstElement *element) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(element == nullptr || GST_IS_ELEMENT(element));
  post_set_element(self, "audio-sink", element);
}

/**
 * velmora_player_get_audio_sink:
 * @player: a #VelmoraPlayer
 *
 * Gets the audio sink.
 *
 * Returns: (transfer full) (nullable): the audio sink.
 */
GstElement *velmora_player_get_audio_sink(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return get_playbin_element(self, "audio-sink");
}

/**
 * velmora_player_set_video_filter:
 * @player: a #VelmoraPlayer
 * @element: (nullable) (transfer floating): a video filter, or %NULL
 *
 * Sets the video filter, or %NULL for none.
 */
void velmora_player_set_video_filter(VelmoraPlayer *self, GstElement *element) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(element == nullptr || GST_IS_ELEMENT(element));
  post_set_element(self, "video-filter", element);
}

/**
 * velmora_player_get_video_filter:
 * @player: a #VelmoraPlayer
 *
 * Gets the video filter.
 *
 * Returns: (transfer full) (nullable): the video filter.
 */
GstElement *velmora_player_get_video_filter(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return get_playbin_element(self, "video-filter");
}

/**
 * velmora_player_set_audio_filter:
 * @player: a #VelmoraPlayer
 * @element: (nullable) (transfer floating): an audio filter, or %NULL
 *
 * Sets the audio filter, or %NULL for none.
 */
void velmora_player_set_audio_filter(VelmoraPlayer *self, GstElement *element) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(element == nullptr || GST_IS_ELEMENT(element));
  post_set_element(self, "audio-filter", element);
}

/**
 * velmora_player_get_audio_filter:
 * @player: a #VelmoraPlayer
 *
 * Gets the audio filter.
 *
 * Returns: (transfer full) (nullable): the audio filter.
 */
GstElement *velmora_player_get_audio_filter(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return get_playbin_element(self, "audio-filter");
}

/**
 * velmora_player_get_current_video_decoder:
 * @player: a #VelmoraPlayer
 *
 * Gets the decoder of the selected video stream.
 *
 * Returns: (transfer full) (nullable): the decoder of the selected video stream.
 */
GstElement *velmora_player_get_current_video_decoder(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);

  velmora::object_lock lock(self);
  return self->video_decoder ? GST_ELEMENT_CAST(gst_object_ref(self->video_decoder)) : nullptr;
}

/**
 * velmora_player_get_current_audio_decoder:
 * @player: a #VelmoraPlayer
 *
 * Gets the decoder of the selected audio stream.
 *
 * Returns: (transfer full) (nullable): the decoder of the selected audio stream.
 */
GstElement *velmora_player_get_current_audio_decoder(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);

  velmora::object_lock lock(self);
  return self->audio_decoder ? GST_ELEMENT_CAST(gst_object_ref(self->audio_decoder)) : nullptr;
}

/**
 * velmora_player_set_video_enabled:
 * @player: a #VelmoraPlayer
 * @enabled: whether video is decoded and shown
 *
 * Sets whether video is decoded and shown.
 */
void velmora_player_set_video_enabled(VelmoraPlayer *self, gboolean enabled) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  velmora_playbin_bus_post_set_play_flag(self->bus, VELMORA_PLAYER_PLAY_FLAG_VIDEO, enabled);
}

/**
 * velmora_player_get_video_enabled:
 * @player: a #VelmoraPlayer
 *
 * Tells whether video is enabled.
 *
 * Returns: whether video is enabled.
 */
gboolean velmora_player_get_video_enabled(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), FALSE);

  velmora::object_lock lock(self);
  return self->video_enabled;
}

/**
 * velmora_player_set_audio_enabled:
 * @player: a #VelmoraPlayer
 * @enabled: whether audio is decoded and played
 *
 * Sets whether audio is decoded and played.
 */
void velmora_player_set_audio_enabled(VelmoraPlayer *self, gboolean enabled) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  velmora_playbin_bus_post_set_play_flag(self->bus, VELMORA_PLAYER_PLAY_FLAG_AUDIO, enabled);
}

/**
 * velmora_player_get_audio_enabled:
 * @player: a #VelmoraPlayer
 *
 * Tells whether audio is enabled.
 *
 * Returns: whether audio is enabled.
 */
gboolean velmora_player_get_audio_enabled(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), FALSE);

  velmora::object_lock lock(self);
  return self->audio_enabled;
}

/**
 * velmora_player_set_subtitles_enabled:
 * @player: a #VelmoraPlayer
 * @enabled: whether subtitles are shown
 *
 * Sets whether subtitles are shown.
 */
void velmora_player_set_subtitles_enabled(VelmoraPlayer *self, gboolean enabled) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  velmora_playbin_bus_post_set_play_flag(self->bus, VELMORA_PLAYER_PLAY_FLAG_TEXT, enabled);
}

/**
 * velmora_player_get_subtitles_enabled:
 * @player: a #VelmoraPlayer
 *
 * Tells whether subtitles are enabled.
 *
 * Returns: whether subtitles are enabled.
 */
gboolean velmora_player_get_subtitles_enabled(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), FALSE);

  velmora::object_lock lock(self);
  return self->subtitles_enabled;
}

/**
 * velmora_player_set_download_dir:
 * @player: a #VelmoraPlayer
 * @path: (type filename) (nullable): a directory for downloads
 *
 * Takes effect the next time a download starts.
 */
void velmora_player_set_download_dir(VelmoraPlayer *self, const gchar *path) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));

  {
    velmora::object_lock lock(self);
    if (g_strcmp0(self->download_dir, path) == 0)
      return;
    g_free(self->download_dir);
    self->download_dir = g_strdup(path);
  }

  GST_INFO_OBJECT(self, "Download dir: %s", GST_STR_NULL(path));
  notify(self, PROP_DOWNLOAD_DIR);
}

/**
 * velmora_player_get_download_dir:
 * @player: a #VelmoraPlayer
 *
 * Gets the download directory.
 *
 * Returns: (type filename) (transfer full) (nullable): the download directory.
 */
gchar *velmora_player_get_download_dir(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(self->download_dir);
}

/**
 * velmora_player_set_download_enabled:
 * @player: a #VelmoraPlayer
 * @enabled: whether progressive downloads are stored
 *
 * Sets whether progressive downloads are stored.
 */
void velmora_player_set_download_enabled(VelmoraPlayer *self, gboolean enabled) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  velmora_playbin_bus_post_set_play_flag(self->bus, VELMORA_PLAYER_PLAY_FLAG_DOWNLOAD, enabled);
}

/**
 * velmora_player_get_download_enabled:
 * @player: a #VelmoraPlayer
 *
 * Tells whether progressive downloads are stored.
 *
 * Returns: whether progressive downloads are stored.
 */
gboolean velmora_player_get_download_enabled(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), FALSE);

  velmora::object_lock lock(self);
  return self->download_enabled;
}

static void set_adaptive_bitrate(VelmoraPlayer *self, guint *field, guint bitrate,
                                 const gchar *name, guint prop_id) {
  GstElement *demuxer = nullptr;

  if (!self->use_playbin3)
    GST_WARNING_OBJECT(self, "Setting adaptive-%s when using playbin2 has no effect", name);

  {
    velmora::object_lock lock(self);
    if (*field == bitrate)
      return;
    *field = bitrate;
    if (self->adaptive_demuxer)
      demuxer = GST_ELEMENT_CAST(gst_object_ref(self->adaptive_demuxer));
  }

  if (demuxer) {
    g_object_set(demuxer, name, bitrate, nullptr);
    gst_object_unref(demuxer);
  }

  notify(self, prop_id);
}

/**
 * velmora_player_set_adaptive_start_bitrate:
 * @player: a #VelmoraPlayer
 * @bitrate: the bitrate adaptive streams start with
 *
 * Sets the bitrate adaptive streams start with.
 */
void velmora_player_set_adaptive_start_bitrate(VelmoraPlayer *self, guint bitrate) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  set_adaptive_bitrate(self, &self->start_bitrate, bitrate, "start-bitrate",
                       PROP_ADAPTIVE_START_BITRATE);
}

/**
 * velmora_player_get_adaptive_start_bitrate:
 * @player: a #VelmoraPlayer
 *
 * Gets the bitrate adaptive streams start with.
 *
 * Returns: the bitrate adaptive streams start with.
 */
guint velmora_player_get_adaptive_start_bitrate(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), 0);

  velmora::object_lock lock(self);
  return self->start_bitrate;
}

/**
 * velmora_player_set_adaptive_min_bitrate:
 * @player: a #VelmoraPlayer
 * @bitrate: the lowest bitrate adaptive streams may use (0: no limit)
 *
 * Sets the lowest bitrate adaptive streams may use (0: no limit).
 */
void velmora_player_set_adaptive_min_bitrate(VelmoraPlayer *self, guint bitrate) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  set_adaptive_bitrate(self, &self->min_bitrate, bitrate, "min-bitrate",
                       PROP_ADAPTIVE_MIN_BITRATE);
}

/**
 * velmora_player_get_adaptive_min_bitrate:
 * @player: a #VelmoraPlayer
 *
 * Gets the lowest bitrate adaptive streams may use.
 *
 * Returns: the lowest bitrate adaptive streams may use.
 */
guint velmora_player_get_adaptive_min_bitrate(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), 0);

  velmora::object_lock lock(self);
  return self->min_bitrate;
}

/**
 * velmora_player_set_adaptive_max_bitrate:
 * @player: a #VelmoraPlayer
 * @bitrate: the highest bitrate adaptive streams may use (0: no limit)
 *
 * Sets the highest bitrate adaptive streams may use (0: no limit).
 */
void velmora_player_set_adaptive_max_bitrate(VelmoraPlayer *self, guint bitrate) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  set_adaptive_bitrate(self, &self->max_bitrate, bitrate, "max-bitrate",
                       PROP_ADAPTIVE_MAX_BITRATE);
}

/**
 * velmora_player_get_adaptive_max_bitrate:
 * @player: a #VelmoraPlayer
 *
 * Gets the highest bitrate adaptive streams may use.
 *
 * Returns: the highest bitrate adaptive streams may use.
 */
guint velmora_player_get_adaptive_max_bitrate(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), 0);

  velmora::object_lock lock(self);
  return self->max_bitrate;
}

/**
 * velmora_player_get_adaptive_bandwidth:
 * @player: a #VelmoraPlayer
 *
 * Gets the last bandwidth measured while playing an adaptive stream.
 *
 * Returns: the last bandwidth measured while playing an adaptive stream.
 */
guint velmora_player_get_adaptive_bandwidth(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), 0);

  velmora::object_lock lock(self);
  return self->bandwidth;
}

static void post_set_offset(VelmoraPlayer *self, const gchar *name, gdouble offset) {
  GValue value = G_VALUE_INIT;

  g_value_init(&value, G_TYPE_INT64);
  g_value_set_int64(&value, static_cast<gint64>(offset * GST_SECOND));
  velmora_playbin_bus_post_set_prop(self->bus, GST_OBJECT_CAST(self->playbin), name, &value);
}

/**
 * velmora_player_set_audio_offset:
 * @player: a #VelmoraPlayer
 * @offset: the audio offset in seconds
 *
 * Sets the audio offset in seconds.
 */
void velmora_player_set_audio_offset(VelmoraPlayer *self, gdouble offset) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  post_set_offset(self, "av-offset", offset);
}

/**
 * velmora_player_get_audio_offset:
 * @player: a #VelmoraPlayer
 *
 * Gets the audio offset in seconds.
 *
 * Returns: the audio offset in seconds.
 */
gdouble velmora_player_get_audio_offset(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), 0);

  velmora::object_lock lock(self);
  return self->audio_offset;
}

/**
 * velmora_player_set_subtitle_offset:
 * @player: a #VelmoraPlayer
 * @offset: the subtitle offset in seconds
 *
 * Sets the subtitle offset in seconds.
 */
void velmora_player_set_subtitle_offset(VelmoraPlayer *self, gdouble offset) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  post_set_offset(self, "text-offset", offset);
}

/**
 * velmora_player_get_subtitle_offset:
 * @player: a #VelmoraPlayer
 *
 * Gets the subtitle offset in seconds.
 *
 * Returns: the subtitle offset in seconds.
 */
gdouble velmora_player_get_subtitle_offset(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), 0);

  velmora::object_lock lock(self);
  return self->subtitle_offset;
}

/**
 * velmora_player_set_subtitle_font_desc:
 * @player: a #VelmoraPlayer
 * @font_desc: (nullable): a Pango font description
 *
 * Sets the Pango font description of subtitles.
 */
void velmora_player_set_subtitle_font_desc(VelmoraPlayer *self, const gchar *font_desc) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));

  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_set_string(&value, font_desc);
  velmora_playbin_bus_post_set_prop(self->bus, GST_OBJECT_CAST(self->playbin),
                                    "subtitle-font-desc", &value);
}

/**
 * velmora_player_get_subtitle_font_desc:
 * @player: a #VelmoraPlayer
 *
 * Gets the Pango font description of subtitles.
 *
 * Returns: (transfer full) (nullable): the Pango font description of subtitles.
 */
gchar *velmora_player_get_subtitle_font_desc(VelmoraPlayer *self) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(self->subtitle_font_desc);
}

/**
 * velmora_player_play:
 * @player: a #VelmoraPlayer
 *
 * Starts or resumes playback of the queue's current item.
 */
void velmora_player_play(VelmoraPlayer *self) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  velmora_playbin_bus_post_request_state(self->bus, self, GST_STATE_PLAYING);
}

/**
 * velmora_player_pause:
 * @player: a #VelmoraPlayer
 *
 * Pauses playback.
 */
void velmora_player_pause(VelmoraPlayer *self) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  velmora_playbin_bus_post_request_state(self->bus, self, GST_STATE_PAUSED);
}

/**
 * velmora_player_stop:
 * @player: a #VelmoraPlayer
 *
 * Stops playback.
 */
void velmora_player_stop(VelmoraPlayer *self) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  velmora_playbin_bus_post_request_state(self->bus, self, GST_STATE_READY);
}

/**
 * velmora_player_seek:
 * @player: a #VelmoraPlayer
 * @position: the position in seconds
 *
 * Seeks with %VELMORA_PLAYER_SEEK_METHOD_NORMAL.
 */
void velmora_player_seek(VelmoraPlayer *self, gdouble position) {
  velmora_player_seek_custom(self, position, VELMORA_PLAYER_SEEK_METHOD_NORMAL);
}

/**
 * velmora_player_seek_custom:
 * @player: a #VelmoraPlayer
 * @position: the position in seconds
 * @method: a #VelmoraPlayerSeekMethod
 *
 * Seeks with the given method. #VelmoraPlayer::seek-done is emitted when the
 * seek completed. Asked for while an item loads, the seek is applied once the
 * item has prerolled, and playback starts there: no frame or sound from before
 * @position is played (a video sink with a "show-preroll-frame" property does
 * not show the first preroll).
 */
void velmora_player_seek_custom(VelmoraPlayer *self, gdouble position,
                                VelmoraPlayerSeekMethod method) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(position >= 0);

  velmora_playbin_bus_post_seek(self->bus, position, method);
}

/**
 * velmora_player_advance_frame:
 * @player: a #VelmoraPlayer
 *
 * Pauses playback when needed and steps one video frame forward.
 */
void velmora_player_advance_frame(VelmoraPlayer *self) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  velmora_playbin_bus_post_advance_frame(self->bus);
}

/**
 * velmora_player_post_message:
 * @player: a #VelmoraPlayer
 * @msg: (transfer full): a #GstMessage
 * @destination: a #VelmoraPlayerMessageDestination
 *
 * Sends @msg to @destination.
 */
void velmora_player_post_message(VelmoraPlayer *self, GstMessage *msg,
                                 VelmoraPlayerMessageDestination destination) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(GST_IS_MESSAGE(msg));

  switch (destination) {
  case VELMORA_PLAYER_MESSAGE_DESTINATION_PLAYER:
    velmora_playbin_bus_post_user_message(self->bus, msg);
    return;
  case VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION:
    velmora_app_bus_post_message_signal(self->app_bus, GST_OBJECT_CAST(self),
                                        signals[SIGNAL_MESSAGE], msg);
    break;
  case VELMORA_PLAYER_MESSAGE_DESTINATION_REACTABLES:
    if (VelmoraReactablesManager *manager = velmora_player_ref_reactables_manager(self)) {
      velmora_reactables_manager_post_message(manager, msg);
      gst_object_unref(manager);
      return;
    }
    GST_DEBUG_OBJECT(self, "No reactables, dropping message");
    break;
  default:
    break;
  }

  gst_message_unref(msg);
}

/**
 * velmora_player_add_feature:
 * @player: a #VelmoraPlayer
 * @feature: (transfer none): a #VelmoraFeature
 *
 * Attaches @feature to @player. From then on the feature receives the
 * player's events on a thread of its own; the player keeps it until it is
 * disposed. Adding the same feature again does nothing; a feature already
 * attached to another player is refused.
 */
void velmora_player_add_feature(VelmoraPlayer *self, VelmoraFeature *feature) {
  g_return_if_fail(VELMORA_IS_PLAYER(self));
  g_return_if_fail(VELMORA_IS_FEATURE(feature));

  if (!velmora_feature_claim(feature, self)) {
    g_warning("Feature %s belongs to another player", GST_OBJECT_NAME(feature));
    return;
  }

  VelmoraFeaturesManager *manager;

  {
    velmora::object_lock lock(self);
    if (!self->features_manager) {
      GST_DEBUG_OBJECT(self, "Creating features manager");
      self->features_manager = velmora_features_manager_new();
    }
    manager = static_cast<VelmoraFeaturesManager *>(gst_object_ref(self->features_manager));
    g_atomic_int_set(&self->have_features, 1);
  }

  velmora_features_manager_add_feature(manager, feature, self);
  gst_object_unref(manager);
}

/**
 * velmora_player_make_pipeline_graph:
 * @player: a #VelmoraPlayer
 * @details: a #GstDebugGraphDetails
 *
 * Describes the player's pipeline in the Graphviz dot format.
 *
 * Returns: (transfer full): the graph.
 */
gchar *velmora_player_make_pipeline_graph(VelmoraPlayer *self, GstDebugGraphDetails details) {
  g_return_val_if_fail(VELMORA_IS_PLAYER(self), nullptr);
  return gst_debug_bin_to_dot_data(GST_BIN_CAST(self->playbin), details);
}
