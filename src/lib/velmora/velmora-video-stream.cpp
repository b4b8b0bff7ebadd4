/* Velmora: a video stream of the played item. */
#include "velmora-stream-private.h"

#include "velmora-gobject-cpp.h"

#define GST_CAT_DEFAULT velmora_video_stream_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

struct _VelmoraVideoStream {
  VelmoraStream parent;

  gchar *codec;
  gint width;
  gint height;
  gdouble fps;
  guint bitrate;
  gchar *pixel_format;
};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraVideoStream, velmora_video_stream, VELMORA_TYPE_STREAM,
                              GST_DEBUG_CATEGORY_INIT(velmora_video_stream_debug,
                                                      "velmoravideostream", 0,
                                                      "Velmora Video Stream"))

enum {
  PROP_0,
  PROP_CODEC,
  PROP_WIDTH,
  PROP_HEIGHT,
  PROP_FPS,
  PROP_BITRATE,
  PROP_PIXEL_FORMAT,
  N_PROPS,
};

static GParamSpec *props[N_PROPS] = {nullptr};

// Builds the object with its stream type fixed to video, sinks the floating reference so the
// caller holds the returned reference, and then attaches @gst_stream through the base class.
VelmoraStream *velmora_video_stream_new(GstStream *gst_stream) {
  auto *stream = VELMORA_STREAM(
      g_object_new(VELMORA_TYPE_VIDEO_STREAM, "stream-type", VELMORA_STREAM_TYPE_VIDEO, nullptr));
  gst_object_ref_sink(stream);
  velmora_stream_set_gst_stream(stream, gst_stream);

  return stream;
}

// Chains to the base class first, then refreshes the video fields. A null @caps leaves width,
// height, fps and pixel format as they were, and a null @tags leaves codec and bitrate as they
// were.
static void velmora_video_stream_internal_stream_updated(VelmoraStream *stream, GstCaps *caps,
                                                         GstTagList *tags) {
  auto *self = VELMORA_VIDEO_STREAM(stream);

  VELMORA_STREAM_CLASS(velmora_video_stream_parent_class)
      ->internal_stream_updated(stream, caps, tags);

  if (caps) {
    // Only the first structure is read. Empty caps give a null structure, so every field falls
    // back to the defaults below.
    const GstStructure *structure =
        gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    // These defaults reach the fields whenever the caps lack an entry. For example, caps with a
    // width but no height set height to 0, and caps without a framerate give 0/1, which is fps 0.
    gint width = 0, height = 0, fps_n = 0, fps_d = 1;
    const gchar *format = nullptr;

    if (structure) {
      gst_structure_get_int(structure, "width", &width);
      gst_structure_get_int(structure, "height", &height);
      // If there is no framerate fraction, the numerator is forced to 0 so the frame rate reads as
      // unknown.
      if (!gst_structure_get_fraction(structure, "framerate", &fps_n, &fps_d))
        fps_n = 0;
      format = gst_structure_get_string(structure, "format");
    }
    // Guards the division below. A framerate of 30000/1001 gives about 29.97, while 0/0 becomes
    // 0/1, which is fps 0.
    if (fps_d == 0)
      fps_d = 1;

    velmora_stream_update_int(stream, &self->width, width, props[PROP_WIDTH]);
    velmora_stream_update_int(stream, &self->height, height, props[PROP_HEIGHT]);
    velmora_stream_update_double(stream, &self->fps, static_cast<gdouble>(fps_n) / fps_d,
                                 props[PROP_FPS]);
    velmora_stream_update_string(stream, &self->pixel_format, format, props[PROP_PIXEL_FORMAT]);
  }

  // Codec and bitrate come from tags and not from caps, so they change only when a tag list
  // arrives.
  if (tags) {
    gchar *codec = velmora_stream_tag_string(tags, GST_TAG_VIDEO_CODEC);

    velmora_stream_update_string(stream, &self->codec, codec, props[PROP_CODEC]);
    velmora_stream_update_uint(stream, &self->bitrate,
                               velmora_stream_tag_uint(tags, GST_TAG_BITRATE), props[PROP_BITRATE]);
    // The tag string is freed only after the update, so the helper is handed a string this
    // function still owns.
    g_free(codec);
  }
}

/**
 * velmora_video_stream_get_codec:
 * @stream: a #VelmoraVideoStream
 *
 * Gets the codec name.
 *
 * Returns: (transfer full) (nullable): the codec name.
 */
gchar *velmora_video_stream_get_codec(VelmoraVideoStream *self) {
  // Copies the string while holding the object lock, so the read cannot interleave with an update.
  // The caller frees the copy, which may be null.
  g_return_val_if_fail(VELMORA_IS_VIDEO_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(self->codec);
}

/**
 * velmora_video_stream_get_width:
 * @stream: a #VelmoraVideoStream
 *
 * Gets the width in pixels.
 *
 * Returns: the width in pixels.
 */
gint velmora_video_stream_get_width(VelmoraVideoStream *self) {
  g_return_val_if_fail(VELMORA_IS_VIDEO_STREAM(self), 0);

  velmora::object_lock lock(self);
  return self->width;
}

/**
 * velmora_video_stream_get_height:
 * @stream: a #VelmoraVideoStream
 *
 * Gets the height in pixels.
 *
 * Returns: the height in pixels.
 */
gint velmora_video_stream_get_height(VelmoraVideoStream *self) {
  g_return_val_if_fail(VELMORA_IS_VIDEO_STREAM(self), 0);

  velmora::object_lock lock(self);
  return self->height;
}

/**
 * velmora_video_stream_get_fps:
 * @stream: a #VelmoraVideoStream
 *
 * Gets the frame rate, 0 when unknown.
 *
 * Returns: the frame rate, 0 when unknown.
 */
gdouble velmora_video_stream_get_fps(VelmoraVideoStream *self) {
  // A wrong instance type returns 0, the same value as an unknown frame rate.
  g_return_val_if_fail(VELMORA_IS_VIDEO_STREAM(self), 0);

  velmora::object_lock lock(self);
  return self->fps;
}

/**
 * velmora_video_stream_get_bitrate:
 * @stream: a #VelmoraVideoStream
 *
 * Gets the bitrate in bits per second, 0 when unknown.
 *
 * Returns: the bitrate in bits per second, 0 when unknown.
 */
guint velmora_video_stream_get_bitrate(VelmoraVideoStream *self) {
  g_return_val_if_fail(VELMORA_IS_VIDEO_STREAM(self), 0);

  velmora::object_lock lock(self);
  return self->bitrate;
}

/**
 * velmora_video_stream_get_pixel_format:
 * @stream: a #VelmoraVideoStream
 *
 * Gets the pixel format.
 *
 * Returns: (transfer full) (nullable): the pixel format.
 */
gchar *velmora_video_stream_get_pixel_format(VelmoraVideoStream *self) {
  g_return_val_if_fail(VELMORA_IS_VIDEO_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(self->pixel_format);
}

// The instance starts zero-filled, so the strings are null and the numbers are 0 until the first
// update.
static void velmora_video_stream_init(VelmoraVideoStream *self) {}

// Frees the two owned strings before chaining, because the parent finalize ends the instance.
static void velmora_video_stream_finalize(GObject *object) {
  auto *self = VELMORA_VIDEO_STREAM(object);

  g_free(self->codec);
  g_free(self->pixel_format);

  G_OBJECT_CLASS(velmora_video_stream_parent_class)->finalize(object);
}

// Each case goes through the public getter and so takes the object lock. The string getters
// already return new copies, so take_string hands them to the GValue without copying again.
static void velmora_video_stream_get_property(GObject *object, guint prop_id, GValue *value,
                                              GParamSpec *pspec) {
  auto *self = VELMORA_VIDEO_STREAM(object);

  switch (prop_id) {
  case PROP_CODEC:
    g_value_take_string(value, velmora_video_stream_get_codec(self));
    break;
  case PROP_WIDTH:
    g_value_set_int(value, velmora_video_stream_get_width(self));
    break;
  case PROP_HEIGHT:
    g_value_set_int(value, velmora_video_stream_get_height(self));
    break;
  case PROP_FPS:
    g_value_set_double(value, velmora_video_stream_get_fps(self));
    break;
  case PROP_BITRATE:
    g_value_set_uint(value, velmora_video_stream_get_bitrate(self));
    break;
  case PROP_PIXEL_FORMAT:
    g_value_take_string(value, velmora_video_stream_get_pixel_format(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_video_stream_class_init(VelmoraVideoStreamClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  VelmoraStreamClass *stream_class = VELMORA_STREAM_CLASS(klass);
  // Every property is read-only. G_PARAM_EXPLICIT_NOTIFY means notify is emitted only when code
  // explicitly asks for it with a pspec, as the update calls do with props[...].
  constexpr GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  gobject_class->get_property = velmora_video_stream_get_property;
  gobject_class->finalize = velmora_video_stream_finalize;

  // This hook is how the base class passes new caps and tags to this type.
  stream_class->internal_stream_updated = velmora_video_stream_internal_stream_updated;

  /**
   * VelmoraVideoStream:codec:
   *
   * The codec name.
   */
  props[PROP_CODEC] = g_param_spec_string("codec", nullptr, nullptr, nullptr, ro);

  /**
   * VelmoraVideoStream:width:
   *
   * The width in pixels.
   */
  props[PROP_WIDTH] = g_param_spec_int("width", nullptr, nullptr, 0, G_MAXINT, 0, ro);

  /**
   * VelmoraVideoStream:height:
   *
   * The height in pixels.
   */
  props[PROP_HEIGHT] = g_param_spec_int("height", nullptr, nullptr, 0, G_MAXINT, 0, ro);

  /**
   * VelmoraVideoStream:fps:
   *
   * The frame rate.
   */
  props[PROP_FPS] = g_param_spec_double("fps", nullptr, nullptr, 0, G_MAXDOUBLE, 0, ro);

  /**
   * VelmoraVideoStream:bitrate:
   *
   * The bitrate in bits per second.
   */
  props[PROP_BITRATE] = g_param_spec_uint("bitrate", nullptr, nullptr, 0, G_MAXUINT, 0, ro);

  /**
   * VelmoraVideoStream:pixel-format:
   *
   * The pixel format.
   */
  props[PROP_PIXEL_FORMAT] = g_param_spec_string("pixel-format", nullptr, nullptr, nullptr, ro);

  // props[PROP_0] stays null, as g_object_class_install_properties requires for index 0 of an
  // N_PROPS-sized array.
  g_object_class_install_properties(gobject_class, N_PROPS, props);
}
