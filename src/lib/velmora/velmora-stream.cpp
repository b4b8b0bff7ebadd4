/* Velmora: an elementary stream of the played item. */
#include "velmora-stream-private.h"

#include <gst/tag/tag.h>

#include <cfloat>

#include "velmora-gobject-cpp.h"
#include "velmora-player-private.h"

// Base type for the played item's elementary streams: it wraps a GstStream reference and keeps the
// title taken from its tags. velmora_stream_set_gst_stream stores the GstStream and, when it
// changed, hands its caps and tags to the internal_stream_updated virtual, which subclasses
// override and chain up from. The update helpers compare and store a field under the object lock,
// then post a notification through the app bus of the player found among the stream's ancestors. A
// stream with no such player is updated silently.
#define GST_CAT_DEFAULT velmora_stream_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

// gst_stream holds a reference; stream_type is set once at construction; title is an owned copy,
// NULL until a title tag is seen.
struct VelmoraStreamPrivate {
  GstStream *gst_stream;
  VelmoraStreamType stream_type;
  gchar *title;
};

G_DEFINE_TYPE_WITH_CODE(VelmoraStream, velmora_stream, GST_TYPE_OBJECT,
                        G_ADD_PRIVATE(VelmoraStream)
                        GST_DEBUG_CATEGORY_INIT(velmora_stream_debug, "velmorastream", 0,
                                                "Velmora Stream"))

enum {
  PROP_0,
  PROP_STREAM_TYPE,
  PROP_TITLE,
  N_PROPS,
};

static GParamSpec *props[N_PROPS] = {nullptr};

static inline VelmoraStreamPrivate *get_priv(VelmoraStream *self) {
  return static_cast<VelmoraStreamPrivate *>(velmora_stream_get_instance_private(self));
}

// Without a player ancestor, for example a stream not yet added to a list, the change is stored
// but nothing is notified; there is no direct g_object_notify fallback.
static void notify_changed(VelmoraStream *self, GParamSpec *pspec) {
  VelmoraPlayer *player = velmora_player_get_from_ancestor(GST_OBJECT_CAST(self));

  if (player) {
    velmora_app_bus_post_prop_notify(velmora_player_get_app_bus(player), GST_OBJECT_CAST(self),
                                     pspec);
    gst_object_unref(player);
  }
}

void velmora_stream_update_string(VelmoraStream *self, gchar **field, const gchar *value,
                                  GParamSpec *pspec) {
  {
    velmora::object_lock lock(self);
    // g_strcmp0 treats two NULLs as equal, so clearing an already empty field does nothing; the
    // guard releases the lock on this early return.
    if (g_strcmp0(*field, value) == 0)
      return;
    // The field gets its own copy; the caller keeps ownership of value.
    g_free(*field);
    *field = g_strdup(value);
  }

  GST_DEBUG_OBJECT(self, "%s: %s", pspec->name, GST_STR_NULL(value));
  notify_changed(self, pspec);
}

void velmora_stream_update_int(VelmoraStream *self, gint *field, gint value, GParamSpec *pspec) {
  {
    velmora::object_lock lock(self);
    if (*field == value)
      return;
    *field = value;
  }

  GST_DEBUG_OBJECT(self, "%s: %i", pspec->name, value);
  notify_changed(self, pspec);
}

void velmora_stream_update_uint(VelmoraStream *self, guint *field, guint value,
                                GParamSpec *pspec) {
  {
    velmora::object_lock lock(self);
    if (*field == value)
      return;
    *field = value;
  }

  GST_DEBUG_OBJECT(self, "%s: %u", pspec->name, value);
  notify_changed(self, pspec);
}

void velmora_stream_update_double(VelmoraStream *self, gdouble *field, gdouble value,
                                  GParamSpec *pspec) {
  {
    velmora::object_lock lock(self);
    // G_APPROX_VALUE compares the absolute difference with FLT_EPSILON, about 1.2e-7: 1.0 against
    // 1.0000001 counts as unchanged and is neither stored nor notified.
    if (G_APPROX_VALUE(*field, value, FLT_EPSILON))
      return;
    *field = value;
  }

  GST_DEBUG_OBJECT(self, "%s: %.3lf", pspec->name, value);
  notify_changed(self, pspec);
}

gchar *velmora_stream_make_lang_name(const gchar *lang_code, const gchar *fallback) {
  // gst_tag_get_language_name gives NULL for a code it does not know, so the result is then a copy
  // of fallback, which may itself be NULL.
  const gchar *known = lang_code ? gst_tag_get_language_name(lang_code) : nullptr;
  return g_strdup(known ? known : fallback);
}

gchar *velmora_stream_tag_string(const GstTagList *tags, const gchar *tag) {
  gchar *value = nullptr;

  // Missing tags or a missing tag give NULL; on success value is a newly allocated copy that the
  // caller frees.
  if (tags && !gst_tag_list_get_string_index(tags, tag, 0, &value))
    value = nullptr;
  return value;
}

guint velmora_stream_tag_uint(const GstTagList *tags, const gchar *tag) {
  guint value = 0;

  // A missing tag and a real value of 0 both return 0.
  if (tags && !gst_tag_list_get_uint_index(tags, tag, 0, &value))
    value = 0;
  return value;
}

// Read without the lock; the pointer is borrowed and stays valid only while the stream keeps that
// GstStream.
GstStream *velmora_stream_get_gst_stream(VelmoraStream *self) {
  return get_priv(self)->gst_stream;
}

void velmora_stream_set_gst_stream(VelmoraStream *self, GstStream *gst_stream) {
  auto *priv = get_priv(self);
  gboolean changed;

  {
    // Only the reference swap needs the lock; changed is FALSE when the same GstStream is set
    // again, which skips the update.
    velmora::object_lock lock(self);
    changed = gst_object_replace(reinterpret_cast<GstObject **>(&priv->gst_stream),
                                 GST_OBJECT_CAST(gst_stream));
  }

  // Setting NULL releases the old GstStream but leaves the title and subclass fields as they were.
  if (!changed || !gst_stream)
    return;

  GstCaps *caps = gst_stream_get_caps(gst_stream);
  GstTagList *tags = gst_stream_get_tags(gst_stream);

  // The virtual runs without the lock held, because the update helpers it calls take that same
  // lock themselves.
  if (caps || tags)
    VELMORA_STREAM_GET_CLASS(self)->internal_stream_updated(self, caps, tags);

  // The caps and tags are references from the GstStream getters, dropped here once the virtual
  // returns.
  if (caps)
    gst_caps_unref(caps);
  if (tags)
    gst_tag_list_unref(tags);
}

static void velmora_stream_real_internal_stream_updated(VelmoraStream *self, GstCaps *caps,
                                                        GstTagList *tags) {
  // Only the tags matter here; a tag list without a title clears an earlier title to NULL.
  if (tags) {
    gchar *title = velmora_stream_tag_string(tags, GST_TAG_TITLE);
    velmora_stream_update_string(self, &get_priv(self)->title, title, props[PROP_TITLE]);
    g_free(title);
  }
}

/**
 * velmora_stream_get_stream_type:
 * @stream: a #VelmoraStream
 *
 * Gets the #VelmoraStreamType of @stream.
 *
 * Returns: the #VelmoraStreamType of @stream.
 */
VelmoraStreamType velmora_stream_get_stream_type(VelmoraStream *self) {
  g_return_val_if_fail(VELMORA_IS_STREAM(self), VELMORA_STREAM_TYPE_UNKNOWN);
  return get_priv(self)->stream_type;
}

/**
 * velmora_stream_get_title:
 * @stream: a #VelmoraStream
 *
 * Gets the title of @stream.
 *
 * Returns: (transfer full) (nullable): the title of @stream.
 */
gchar *velmora_stream_get_title(VelmoraStream *self) {
  g_return_val_if_fail(VELMORA_IS_STREAM(self), nullptr);

  velmora::object_lock lock(self);
  return g_strdup(get_priv(self)->title);
}

// The stream-type construct property overrides this default when passed.
static void velmora_stream_init(VelmoraStream *self) {
  get_priv(self)->stream_type = VELMORA_STREAM_TYPE_UNKNOWN;
}

static void velmora_stream_finalize(GObject *object) {
  auto *priv = get_priv(VELMORA_STREAM(object));

  gst_clear_object(&priv->gst_stream);
  g_free(priv->title);

  G_OBJECT_CLASS(velmora_stream_parent_class)->finalize(object);
}

static void velmora_stream_get_property(GObject *object, guint prop_id, GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_STREAM(object);

  switch (prop_id) {
  case PROP_STREAM_TYPE:
    g_value_set_enum(value, velmora_stream_get_stream_type(self));
    break;
  case PROP_TITLE:
    g_value_take_string(value, velmora_stream_get_title(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_stream_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_STREAM(object);

  switch (prop_id) {
  case PROP_STREAM_TYPE:
    // Construct-only, so this runs once during g_object_new, before other threads can see the
    // object, and takes no lock.
    get_priv(self)->stream_type = static_cast<VelmoraStreamType>(g_value_get_enum(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_stream_class_init(VelmoraStreamClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);

  gobject_class->get_property = velmora_stream_get_property;
  gobject_class->set_property = velmora_stream_set_property;
  gobject_class->finalize = velmora_stream_finalize;

  klass->internal_stream_updated = velmora_stream_real_internal_stream_updated;

  /**
   * VelmoraStream:stream-type:
   *
   * The kind of stream.
   */
  props[PROP_STREAM_TYPE] = g_param_spec_enum(
      "stream-type", nullptr, nullptr, VELMORA_TYPE_STREAM_TYPE, VELMORA_STREAM_TYPE_UNKNOWN,
      G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);

  /**
   * VelmoraStream:title:
   *
   * The title of the stream.
   */
  props[PROP_TITLE] =
      g_param_spec_string("title", nullptr, nullptr, nullptr,
                          G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}
