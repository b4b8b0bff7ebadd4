/* Velmora: a subtitle stream of the played item. */
#include "velmora-stream-private.h"

#include "velmora-gobject-cpp.h"

// Subtitle variant of the stream type, adding a language code and a language name read from the
// GstStream tags. velmora_subtitle_stream_new creates the object with stream-type SUBTITLE, sinks
// its floating reference and attaches the GstStream. Attaching runs the base title update and then
// this type's language update. The name getter derives its result from the code when GStreamer
// knows it, using the stored name only as a fallback.
#define GST_CAT_DEFAULT velmora_subtitle_stream_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

struct _VelmoraSubtitleStream {
  VelmoraStream parent;

  // lang_name is stored only when the tags carry no language code; when a code is present, it
  // stays NULL.
  gchar *lang_code;
  gchar *lang_name;
};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraSubtitleStream, velmora_subtitle_stream, VELMORA_TYPE_STREAM,
                              GST_DEBUG_CATEGORY_INIT(velmora_subtitle_stream_debug,
                                                      "velmorasubtitlestream", 0,
                                                      "Velmora Subtitle Stream"))

enum {
  PROP_0,
  PROP_LANG_CODE,
  PROP_LANG_NAME,
  N_PROPS,
};

static GParamSpec *props[N_PROPS] = {nullptr};

// Returns a regular reference owned by the caller. The stream has no parent yet, so the first
// update from set_gst_stream stores values without notifying.
VelmoraStream *velmora_subtitle_stream_new(GstStream *gst_stream) {
  auto *stream = VELMORA_STREAM(g_object_new(VELMORA_TYPE_SUBTITLE_STREAM, "stream-type",
                                             VELMORA_STREAM_TYPE_SUBTITLE, nullptr));
  // GstObject instances start floating; sinking makes the returned reference a regular one.
  gst_object_ref_sink(stream);
  velmora_stream_set_gst_stream(stream, gst_stream);

  return stream;
}

static void velmora_subtitle_stream_internal_stream_updated(VelmoraStream *stream, GstCaps *caps,
                                                            GstTagList *tags) {
  auto *self = VELMORA_SUBTITLE_STREAM(stream);

  // Chains up first, so the title is updated before the language fields.
  VELMORA_STREAM_CLASS(velmora_subtitle_stream_parent_class)
      ->internal_stream_updated(stream, caps, tags);

  if (tags) {
    gchar *lang_code = velmora_stream_tag_string(tags, GST_TAG_LANGUAGE_CODE);
    // The name tag is read only when there is no code tag. A code tag sets lang_code and leaves
    // lang_name NULL; a name tag alone sets lang_name with lang_code NULL; neither tag clears both
    // fields.
    gchar *lang_name = lang_code ? nullptr : velmora_stream_tag_string(tags, GST_TAG_LANGUAGE_NAME);

    // Either field may go from a value to NULL here, and each change gets its own notification
    // when a player is found.
    velmora_stream_update_string(stream, &self->lang_code, lang_code, props[PROP_LANG_CODE]);
    velmora_stream_update_string(stream, &self->lang_name, lang_name, props[PROP_LANG_NAME]);

    g_free(lang_code);
    g_free(lang_name);
  }
}

/**
 * velmora_subtitle_stream_get_lang_code:
 * @stream: a #VelmoraSubtitleStream
 *
 * Gets the ISO-639 language code.
 *
 * Returns: (transfer full) (nullable): the ISO-639 language code.
 */
gchar *velmora_subtitle_stream_get_lang_code(VelmoraSubtitleStream *self) {
  g_return_val_if_fail(VELMORA_IS_SUBTITLE_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(self->lang_code);
}

/**
 * velmora_subtitle_stream_get_lang_name:
 * @stream: a #VelmoraSubtitleStream
 *
 * Gets the language name.
 *
 * Returns: (transfer full) (nullable): the language name.
 */
gchar *velmora_subtitle_stream_get_lang_name(VelmoraSubtitleStream *self) {
  g_return_val_if_fail(VELMORA_IS_SUBTITLE_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  // Computed under the lock: a code GStreamer knows yields its language name, otherwise the stored
  // name (NULL when none). The caller frees the new string.
  return velmora_stream_make_lang_name(self->lang_code, self->lang_name);
}

// Both string fields start NULL from zeroed instance memory.
static void velmora_subtitle_stream_init(VelmoraSubtitleStream *self) {}

static void velmora_subtitle_stream_finalize(GObject *object) {
  auto *self = VELMORA_SUBTITLE_STREAM(object);

  g_free(self->lang_code);
  g_free(self->lang_name);

  G_OBJECT_CLASS(velmora_subtitle_stream_parent_class)->finalize(object);
}

static void velmora_subtitle_stream_get_property(GObject *object, guint prop_id, GValue *value,
                                                 GParamSpec *pspec) {
  auto *self = VELMORA_SUBTITLE_STREAM(object);

  switch (prop_id) {
  case PROP_LANG_CODE:
    g_value_take_string(value, velmora_subtitle_stream_get_lang_code(self));
    break;
  case PROP_LANG_NAME:
    g_value_take_string(value, velmora_subtitle_stream_get_lang_name(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_subtitle_stream_class_init(VelmoraSubtitleStreamClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  VelmoraStreamClass *stream_class = VELMORA_STREAM_CLASS(klass);
  constexpr GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  // No set_property: both properties are read-only and change only through
  // internal_stream_updated.
  gobject_class->get_property = velmora_subtitle_stream_get_property;
  gobject_class->finalize = velmora_subtitle_stream_finalize;

  stream_class->internal_stream_updated = velmora_subtitle_stream_internal_stream_updated;

  /**
   * VelmoraSubtitleStream:lang-code:
   *
   * The ISO-639 language code.
   */
  props[PROP_LANG_CODE] = g_param_spec_string("lang-code", nullptr, nullptr, nullptr, ro);

  /**
   * VelmoraSubtitleStream:lang-name:
   *
   * The language name.
   */
  props[PROP_LANG_NAME] = g_param_spec_string("lang-name", nullptr, nullptr, nullptr, ro);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}
