/* Velmora: a mark on an item's timeline (chapter, track, title or custom). */
#include "velmora-marker-private.h"

#include "velmora-enum-types.h"
#include "velmora-gobject-cpp.h"

GST_DEBUG_CATEGORY_STATIC(velmora_marker_debug);
#define GST_CAT_DEFAULT velmora_marker_debug

struct _VelmoraMarker {
  GstObject parent;

  VelmoraMarkerType marker_type;
  gchar *title;
  gdouble start;
  gdouble end;
  gboolean is_internal;
};

enum { PROP_0, PROP_MARKER_TYPE, PROP_TITLE, PROP_START, PROP_END, N_PROPS };

static GParamSpec *props[N_PROPS];

#define parent_class velmora_marker_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraMarker, velmora_marker, GST_TYPE_OBJECT,
                              GST_DEBUG_CATEGORY_INIT(velmora_marker_debug, "velmoramarker", 0,
                                                      "Velmora Marker"))

static void velmora_marker_init(VelmoraMarker *self) {
  self->end = -1;
}

static void velmora_marker_finalize(GObject *object) {
  auto *self = VELMORA_MARKER(object);

  g_free(self->title);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_marker_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_MARKER(object);

  switch (prop_id) {
  case PROP_MARKER_TYPE:
    self->marker_type = static_cast<VelmoraMarkerType>(g_value_get_enum(value));
    break;
  case PROP_TITLE:
    g_free(self->title);
    self->title = g_value_dup_string(value);
    break;
  case PROP_START:
    self->start = g_value_get_double(value);
    break;
  case PROP_END:
    self->end = g_value_get_double(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_marker_get_property(GObject *object, guint prop_id, GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_MARKER(object);

  switch (prop_id) {
  case PROP_MARKER_TYPE:
    g_value_set_enum(value, self->marker_type);
    break;
  case PROP_TITLE:
    g_value_set_string(value, self->title);
    break;
  case PROP_START:
    g_value_set_double(value, self->start);
    break;
  case PROP_END:
    g_value_set_double(value, self->end);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_marker_class_init(VelmoraMarkerClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);
  constexpr auto flags = G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS;

  gobject_class->set_property = velmora_marker_set_property;
  gobject_class->get_property = velmora_marker_get_property;
  gobject_class->finalize = velmora_marker_finalize;

  /**
   * VelmoraMarker:marker-type:
   *
   * Kind of the marker.
   */
  props[PROP_MARKER_TYPE] =
      g_param_spec_enum("marker-type", "Marker Type", "Kind of the marker",
                        VELMORA_TYPE_MARKER_TYPE, VELMORA_MARKER_TYPE_UNKNOWN, flags);
  /**
   * VelmoraMarker:title:
   *
   * Title of the marker.
   */
  props[PROP_TITLE] = g_param_spec_string("title", "Title", "Title of the marker", nullptr, flags);
  /**
   * VelmoraMarker:start:
   *
   * Start of the marker in seconds.
   */
  props[PROP_START] = g_param_spec_double("start", "Start", "Start of the marker in seconds", 0,
                                          G_MAXDOUBLE, 0, flags);
  /**
   * VelmoraMarker:end:
   *
   * End of the marker in seconds (-1 when it has none).
   */
  props[PROP_END] = g_param_spec_double(
      "end", "End", "End of the marker in seconds (-1 when it has none)", -1, G_MAXDOUBLE, -1,
      flags);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}

/**
 * velmora_marker_new:
 * @marker_type: a #VelmoraMarkerType
 * @title: (nullable): title of the marker
 * @start: start in seconds
 * @end: end in seconds, or -1 when the marker has no end
 *
 * Creates a marker that can be inserted into a #VelmoraTimeline.
 *
 * Returns: (transfer full): a new #VelmoraMarker.
 */
VelmoraMarker *velmora_marker_new(VelmoraMarkerType marker_type, const gchar *title, gdouble start,
                                  gdouble end) {
  auto *marker = static_cast<VelmoraMarker *>(g_object_new(VELMORA_TYPE_MARKER, "marker-type",
                                                           marker_type, "title", title, "start",
                                                           start, "end", end, nullptr));
  gst_object_ref_sink(marker);
  return marker;
}

VelmoraMarker *velmora_marker_new_internal(VelmoraMarkerType marker_type, const gchar *title,
                                           gdouble start, gdouble end) {
  VelmoraMarker *marker = velmora_marker_new(marker_type, title, start, end);
  marker->is_internal = TRUE;
  return marker;
}

gboolean velmora_marker_is_internal(VelmoraMarker *self) {
  g_return_val_if_fail(VELMORA_IS_MARKER(self), FALSE);
  return self->is_internal;
}

/**
 * velmora_marker_get_marker_type:
 * @marker: a #VelmoraMarker
 *
 * Gets the kind of the marker.
 *
 * Returns: the kind of the marker.
 */
VelmoraMarkerType velmora_marker_get_marker_type(VelmoraMarker *self) {
  g_return_val_if_fail(VELMORA_IS_MARKER(self), VELMORA_MARKER_TYPE_UNKNOWN);
  return self->marker_type;
}

/**
 * velmora_marker_get_title:
 * @marker: a #VelmoraMarker
 *
 * Gets the title of the marker.
 *
 * Returns: (transfer none) (nullable): the title of the marker.
 */
const gchar *velmora_marker_get_title(VelmoraMarker *self) {
  g_return_val_if_fail(VELMORA_IS_MARKER(self), nullptr);
  return self->title;
}

/**
 * velmora_marker_get_start:
 * @marker: a #VelmoraMarker
 *
 * Gets the start of the marker in seconds.
 *
 * Returns: the start of the marker in seconds.
 */
gdouble velmora_marker_get_start(VelmoraMarker *self) {
  g_return_val_if_fail(VELMORA_IS_MARKER(self), 0);
  return self->start;
}

/**
 * velmora_marker_get_end:
 * @marker: a #VelmoraMarker
 *
 * Gets the end of the marker in seconds, or -1 when it has no end.
 *
 * Returns: the end of the marker in seconds, or -1 when it has no end.
 */
gdouble velmora_marker_get_end(VelmoraMarker *self) {
  g_return_val_if_fail(VELMORA_IS_MARKER(self), -1);
  return self->end;
}
