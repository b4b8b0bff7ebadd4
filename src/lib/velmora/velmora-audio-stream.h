#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-stream.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_AUDIO_STREAM (velmora_audio_stream_get_type())
/**
 * VELMORA_AUDIO_STREAM_CAST:
 * @obj: an object that is known to be a #VelmoraAudioStream
 *
 * Casts @obj to #VelmoraAudioStream without checking its type.
 */
#define VELMORA_AUDIO_STREAM_CAST(obj) ((VelmoraAudioStream *)(obj))

/**
 * VelmoraAudioStream:
 *
 * An audio stream of the played item, with its codec, bitrate, sample format and rate, channels
 * and language.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraAudioStream, velmora_audio_stream, VELMORA, AUDIO_STREAM, VelmoraStream)

VELMORA_API
gchar *velmora_audio_stream_get_codec(VelmoraAudioStream *stream);

VELMORA_API
guint velmora_audio_stream_get_bitrate(VelmoraAudioStream *stream);

VELMORA_API
gchar *velmora_audio_stream_get_sample_format(VelmoraAudioStream *stream);

VELMORA_API
gint velmora_audio_stream_get_sample_rate(VelmoraAudioStream *stream);

VELMORA_API
gint velmora_audio_stream_get_channels(VelmoraAudioStream *stream);

VELMORA_API
gchar *velmora_audio_stream_get_lang_code(VelmoraAudioStream *stream);

VELMORA_API
gchar *velmora_audio_stream_get_lang_name(VelmoraAudioStream *stream);

G_END_DECLS
