#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-stream.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_VIDEO_STREAM (velmora_video_stream_get_type())
/**
 * VELMORA_VIDEO_STREAM_CAST:
 * @obj: an object that is known to be a #VelmoraVideoStream
 *
 * Casts @obj to #VelmoraVideoStream without checking its type.
 */
#define VELMORA_VIDEO_STREAM_CAST(obj) ((VelmoraVideoStream *)(obj))

/**
 * VelmoraVideoStream:
 *
 * A video stream of the played item, with its codec, size, frame rate, bitrate and pixel format.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraVideoStream, velmora_video_stream, VELMORA, VIDEO_STREAM, VelmoraStream)

VELMORA_API
gchar *velmora_video_stream_get_codec(VelmoraVideoStream *stream);

VELMORA_API
gint velmora_video_stream_get_width(VelmoraVideoStream *stream);

VELMORA_API
gint velmora_video_stream_get_height(VelmoraVideoStream *stream);

VELMORA_API
gdouble velmora_video_stream_get_fps(VelmoraVideoStream *stream);

VELMORA_API
guint velmora_video_stream_get_bitrate(VelmoraVideoStream *stream);

VELMORA_API
gchar *velmora_video_stream_get_pixel_format(VelmoraVideoStream *stream);

G_END_DECLS
