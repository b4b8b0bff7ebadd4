/* Velmora: an audio stream of the played item. */
#include "velmora-stream-private.h"

#include "velmora-gobject-cpp.h"

#define GST_CAT_DEFAULT velmora_audio_stream_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

struct _VelmoraAudioStream {
  VelmoraStream parent;

  gchar *codec;
  guint bitrate;
  gchar *sample_format;
  gint sample_rate;
  gint channels;
  gchar *lang_code;
  gchar *lang_name;
};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraAudioStream, velmora_audio_stream, VELMORA_TYPE_STREAM,
                              GST_DEBUG_CATEGORY_INIT(velmora_audio_stream_debug,
                                                      "velmoraaudiostream", 0,
                                                      "Velmora Audio Stream"))

enum {
  PROP_0,
  PROP_CODEC,
  PROP_BITRATE,
  PROP_SAMPLE_FORMAT,
  PROP_SAMPLE_RATE,
  PROP_CHANNELS,
  PROP_LANG_CODE,
  PROP_LANG_NAME,
  N_PROPS,
};

static GParamSpec *props[N_PROPS] = {nullptr};

VelmoraStream *velmora_audio_stream_new(GstStream *gst_stream) {
  auto *stream = VELMORA_STREAM(
      g_object_new(VELMORA_TYPE_AUDIO_STREAM, "stream-type", VELMORA_STREAM_TYPE_AUDIO, nullptr));
  gst_object_ref_sink(stream);
  velmora_stream_set_gst_stream(stream, gst_stream);

  return stream;
}

static void velmora_audio_stream_internal_stream_updated(VelmoraStream *stream, GstCaps *caps,
                                                         GstTagList *tags) {
  auto *self = VELMORA_AUDIO_STREAM(stream);

  VELMORA_STREAM_CLASS(velmora_audio_stream_parent_class)
      ->internal_stream_updated(stream, caps, tags);

  if (caps) {
    const GstStructure *structure =
        gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    gint rate = 0, channels = 0;
    const gchar *format = nullptr;

    if (structure) {
      format = gst_structure_get_string(structure, "format");
      gst_structure_get_int(structure, "rate", &rate);
      gst_structure_get_int(structure, "channels", &channels);
    }

    velmora_stream_update_string(stream, &self->sample_format, format, props[PROP_SAMPLE_FORMAT]);
    velmora_stream_update_int(stream, &self->sample_rate, rate, props[PROP_SAMPLE_RATE]);
    velmora_stream_update_int(stream, &self->channels, channels, props[PROP_CHANNELS]);
  }

  if (tags) {
    gchar *codec = velmora_stream_tag_string(tags, GST_TAG_AUDIO_CODEC);
    gchar *lang_code = velmora_stream_tag_string(tags, GST_TAG_LANGUAGE_CODE);
    gchar *lang_name = lang_code ? nullptr : velmora_stream_tag_string(tags, GST_TAG_LANGUAGE_NAME);

    velmora_stream_update_string(stream, &self->codec, codec, props[PROP_CODEC]);
    velmora_stream_update_uint(stream, &self->bitrate,
                               velmora_stream_tag_uint(tags, GST_TAG_BITRATE), props[PROP_BITRATE]);
    velmora_stream_update_string(stream, &self->lang_code, lang_code, props[PROP_LANG_CODE]);
    velmora_stream_update_string(stream, &self->lang_name, lang_name, props[PROP_LANG_NAME]);

    g_free(codec);
    g_free(lang_code);
    g_free(lang_name);
  }
}

/**
 * velmora_audio_stream_get_codec:
 * @stream: a #VelmoraAudioStream
 *
 * Gets the codec name.
 *
 * Returns: (transfer full) (nullable): the codec name.
 */
gchar *velmora_audio_stream_get_codec(VelmoraAudioStream *self) {
  g_return_val_if_fail(VELMORA_IS_AUDIO_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(self->codec);
}

/**
 * velmora_audio_stream_get_bitrate:
 * @stream: a #VelmoraAudioStream
 *
 * Gets the bitrate in bits per second, 0 when unknown.
 *
 * Returns: the bitrate in bits per second, 0 when unknown.
 */
guint velmora_audio_stream_get_bitrate(VelmoraAudioStream *self) {
  g_return_val_if_fail(VELMORA_IS_AUDIO_STREAM(self), 0);

  velmora::object_lock lock(self);
  return self->bitrate;
}

/**
 * velmora_audio_stream_get_sample_format:
 * @stream: a #VelmoraAudioStream
 *
 * Gets the sample format.
 *
 * Returns: (transfer full) (nullable): the sample format.
 */
gchar *velmora_audio_stream_get_sample_format(VelmoraAudioStream *self) {
  g_return_val_if_fail(VELMORA_IS_AUDIO_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(self->sample_format);
}

/**
 * velmora_audio_stream_get_sample_rate:
 * @stream: a #VelmoraAudioStream
 *
 * Gets the sample rate in Hz, 0 when unknown.
 *
 * Returns: the sample rate in Hz, 0 when unknown.
 */
gint velmora_audio_stream_get_sample_rate(VelmoraAudioStream *self) {
  g_return_val_if_fail(VELMORA_IS_AUDIO_STREAM(self), 0);

  velmora::object_lock lock(self);
  return self->sample_rate;
}

/**
 * velmora_audio_stream_get_channels:
 * @stream: a #VelmoraAudioStream
 *
 * Gets the number of channels, 0 when unknown.
 *
 * Returns: the number of channels, 0 when unknown.
 */
gint velmora_audio_stream_get_channels(VelmoraAudioStream *self) {
  g_return_val_if_fail(VELMORA_IS_AUDIO_STREAM(self), 0);

  velmora::object_lock lock(self);
  return self->channels;
}

/**
 * velmora_audio_stream_get_lang_code:
 * @stream: a #VelmoraAudioStream
 *
 * Gets the ISO-639 language code.
 *
 * Returns: (transfer full) (nullable): the ISO-639 language code.
 */
gchar *velmora_audio_stream_get_lang_code(VelmoraAudioStream *self) {
  g_return_val_if_fail(VELMORA_IS_AUDIO_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(self->lang_code);
}

/**
 * velmora_audio_stream_get_lang_name:
 * @stream: a #VelmoraAudioStream
 *
 * Gets the language name.
 *
 * Returns: (transfer full) (nullable): the language name.
 */
gchar *velmora_audio_stream_get_lang_name(VelmoraAudioStream *self) {
  g_return_val_if_fail(VELMORA_IS_AUDIO_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  return velmora_stream_make_lang_name(self->lang_code, self->lang_name);
}

static void velmora_audio_stream_init(VelmoraAudioStream *self) {}

static void velmora_audio_stream_finalize(GObject *object) {
  auto *self = VELMORA_AUDIO_STREAM(object);

  g_free(self->codec);
  g_free(self->sample_format);
  g_free(self->lang_code);
  g_free(self->lang_name);

  G_OBJECT_CLASS(velmora_audio_stream_parent_class)->finalize(object);
}

static void velmora_audio_stream_get_property(GObject *object, guint prop_id, GValue *value,
                                              GParamSpec *pspec) {
  auto *self = VELMORA_AUDIO_STREAM(object);

  switch (prop_id) {
  case PROP_CODEC:
    g_value_take_string(value, velmora_audio_stream_get_codec(self));
    break;
  case PROP_BITRATE:
    g_value_set_uint(value, velmora_audio_stream_get_bitrate(self));
    break;
  case PROP_SAMPLE_FORMAT:
    g_value_take_string(value, velmora_audio_stream_get_sample_format(self));
    break;
  case PROP_SAMPLE_RATE:
    g_value_set_int(value, velmora_audio_stream_get_sample_rate(self));
    break;
  case PROP_CHANNELS:
    g_value_set_int(value, velmora_audio_stream_get_channels(self));
    break;
  case PROP_LANG_CODE:
    g_value_take_string(value, velmora_audio_stream_get_lang_code(self));
    break;
  case PROP_LANG_NAME:
    g_value_take_string(value, velmora_audio_stream_get_lang_name(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_audio_stream_class_init(VelmoraAudioStreamClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  VelmoraStreamClass *stream_class = VELMORA_STREAM_CLASS(klass);
  constexpr GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  gobject_class->get_property = velmora_audio_stream_get_property;
  gobject_class->finalize = velmora_audio_stream_finalize;

  stream_class->internal_stream_updated = velmora_audio_stream_internal_stream_updated;

  /**
   * VelmoraAudioStream:codec:
   *
   * The codec name.
   */
  props[PROP_CODEC] = g_param_spec_string("codec", nullptr, nullptr, nullptr, ro);

  /**
   * VelmoraAudioStream:bitrate:
   *
   * The bitrate in bits per second.
   */
  props[PROP_BITRATE] = g_param_spec_uint("bitrate", nullptr, nullptr, 0, G_MAXUINT, 0, ro);

  /**
   * VelmoraAudioStream:sample-format:
   *
   * The sample format.
   */
  props[PROP_SAMPLE_FORMAT] = g_param_spec_string("sample-format", nullptr, nullptr, nullptr, ro);

  /**
   * VelmoraAudioStream:sample-rate:
   *
   * The sample rate in Hz.
   */
  props[PROP_SAMPLE_RATE] = g_param_spec_int("sample-rate", nullptr, nullptr, 0, G_MAXINT, 0, ro);

  /**
   * VelmoraAudioStream:channels:
   *
   * The number of channels.
   */
  props[PROP_CHANNELS] = g_param_spec_int("channels", nullptr, nullptr, 0, G_MAXINT, 0, ro);

  /**
   * VelmoraAudioStream:lang-code:
   *
   * The ISO-639 language code.
   */
  props[PROP_LANG_CODE] = g_param_spec_string("lang-code", nullptr, nullptr, nullptr, ro);

  /**
   * VelmoraAudioStream:lang-name:
   *
   * The language name.
   */
  props[PROP_LANG_NAME] = g_param_spec_string("lang-name", nullptr, nullptr, nullptr, ro);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}
