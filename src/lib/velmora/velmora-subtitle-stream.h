#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-stream.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_SUBTITLE_STREAM (velmora_subtitle_stream_get_type())
/**
 * VELMORA_SUBTITLE_STREAM_CAST:
 * @obj: an object that is known to be a #VelmoraSubtitleStream
 *
 * Casts @obj to #VelmoraSubtitleStream without checking its type.
 */
#define VELMORA_SUBTITLE_STREAM_CAST(obj) ((VelmoraSubtitleStream *)(obj))

/**
 * VelmoraSubtitleStream:
 *
 * A subtitle stream of the played item, with its language.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraSubtitleStream, velmora_subtitle_stream, VELMORA, SUBTITLE_STREAM,
                     VelmoraStream)

VELMORA_API
gchar *velmora_subtitle_stream_get_lang_code(VelmoraSubtitleStream *stream);

VELMORA_API
gchar *velmora_subtitle_stream_get_lang_name(VelmoraSubtitleStream *stream);

G_END_DECLS
