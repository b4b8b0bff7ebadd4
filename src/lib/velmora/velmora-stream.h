#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>

G_BEGIN_DECLS

/**
 * VelmoraStreamType:
 * @VELMORA_STREAM_TYPE_UNKNOWN: Unknown stream type.
 * @VELMORA_STREAM_TYPE_VIDEO: Stream is a #VelmoraVideoStream.
 * @VELMORA_STREAM_TYPE_AUDIO: Stream is a #VelmoraAudioStream.
 * @VELMORA_STREAM_TYPE_SUBTITLE: Stream is a #VelmoraSubtitleStream.
 *
 * The kind of an elementary stream.
 */
typedef enum {
  VELMORA_STREAM_TYPE_UNKNOWN = 0,
  VELMORA_STREAM_TYPE_VIDEO,
  VELMORA_STREAM_TYPE_AUDIO,
  VELMORA_STREAM_TYPE_SUBTITLE,
} VelmoraStreamType;

#define VELMORA_TYPE_STREAM (velmora_stream_get_type())
/**
 * VELMORA_STREAM_CAST:
 * @obj: an object that is known to be a #VelmoraStream
 *
 * Casts @obj to #VelmoraStream without checking its type.
 */
#define VELMORA_STREAM_CAST(obj) ((VelmoraStream *)(obj))

/**
 * VelmoraStream:
 *
 * An elementary stream of the played item; subclasses describe audio, video and subtitle streams.
 */
VELMORA_API
G_DECLARE_DERIVABLE_TYPE(VelmoraStream, velmora_stream, VELMORA, STREAM, GstObject)

/**
 * VelmoraStreamClass:
 * @parent_class: The object class structure.
 * @internal_stream_updated: Called when the caps or the tags of the wrapped
 *   GStreamer stream changed; subclasses chain up first.
 */
struct _VelmoraStreamClass {
  GstObjectClass parent_class;

  void (*internal_stream_updated)(VelmoraStream *stream, GstCaps *caps, GstTagList *tags);

  /*< private >*/
  gpointer padding[4];
};

VELMORA_API
VelmoraStreamType velmora_stream_get_stream_type(VelmoraStream *stream);

VELMORA_API
gchar *velmora_stream_get_title(VelmoraStream *stream);

G_END_DECLS
