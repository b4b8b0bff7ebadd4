/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include <velmora/velmora-enum-types.h>

#include "velmora-stream.h"
#include "velmora-video-stream.h"
#include "velmora-audio-stream.h"
#include "velmora-subtitle-stream.h"

G_BEGIN_DECLS

VelmoraStream *velmora_video_stream_new(GstStream *gst_stream);
VelmoraStream *velmora_audio_stream_new(GstStream *gst_stream);
VelmoraStream *velmora_subtitle_stream_new(GstStream *gst_stream);

/* Borrowed. */
GstStream *velmora_stream_get_gst_stream(VelmoraStream *stream);
void velmora_stream_set_gst_stream(VelmoraStream *stream, GstStream *gst_stream);

G_END_DECLS

G_BEGIN_DECLS

/* Property updates for stream subclasses: each compares under the stream's
 * lock, stores a change and notifies it on the application context. */
void velmora_stream_update_string(VelmoraStream *stream, gchar **field, const gchar *value,
                                  GParamSpec *pspec);
void velmora_stream_update_int(VelmoraStream *stream, gint *field, gint value, GParamSpec *pspec);
void velmora_stream_update_uint(VelmoraStream *stream, guint *field, guint value,
                                GParamSpec *pspec);
void velmora_stream_update_double(VelmoraStream *stream, gdouble *field, gdouble value,
                                  GParamSpec *pspec);

/* Language name for a code GStreamer knows, else @fallback; new string. */
gchar *velmora_stream_make_lang_name(const gchar *lang_code, const gchar *fallback);

/* First value of a tag, or NULL / 0 when missing. */
gchar *velmora_stream_tag_string(const GstTagList *tags, const gchar *tag);
guint velmora_stream_tag_uint(const GstTagList *tags, const gchar *tag);

G_END_DECLS
