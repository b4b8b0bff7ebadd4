#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gst/gst.h>
#include <velmora/velmora-visibility.h>

G_BEGIN_DECLS

/**
 * VelmoraMarkerType:
 * @VELMORA_MARKER_TYPE_UNKNOWN: unknown marker
 * @VELMORA_MARKER_TYPE_TITLE: title marker
 * @VELMORA_MARKER_TYPE_CHAPTER: chapter marker
 * @VELMORA_MARKER_TYPE_TRACK: track marker
 * @VELMORA_MARKER_TYPE_CUSTOM_1: custom marker 1
 * @VELMORA_MARKER_TYPE_CUSTOM_2: custom marker 2
 * @VELMORA_MARKER_TYPE_CUSTOM_3: custom marker 3
 *
 * Kinds of timeline markers. Custom kinds start at 101 so that more built-in
 * kinds can be added below them.
 */
typedef enum {
  VELMORA_MARKER_TYPE_UNKNOWN = 0,
  VELMORA_MARKER_TYPE_TITLE = 1,
  VELMORA_MARKER_TYPE_CHAPTER = 2,
  VELMORA_MARKER_TYPE_TRACK = 3,
  VELMORA_MARKER_TYPE_CUSTOM_1 = 101,
  VELMORA_MARKER_TYPE_CUSTOM_2 = 102,
  VELMORA_MARKER_TYPE_CUSTOM_3 = 103,
} VelmoraMarkerType;

#define VELMORA_TYPE_MARKER (velmora_marker_get_type())
/**
 * VelmoraMarker:
 *
 * A mark on an item's timeline: a chapter, a track, a title or a custom marker, with a start, an
 * end and an optional title.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraMarker, velmora_marker, VELMORA, MARKER, GstObject)

VELMORA_API
VelmoraMarker *velmora_marker_new(VelmoraMarkerType marker_type, const gchar *title, gdouble start,
                                  gdouble end);

VELMORA_API
VelmoraMarkerType velmora_marker_get_marker_type(VelmoraMarker *marker);

VELMORA_API
const gchar *velmora_marker_get_title(VelmoraMarker *marker);

VELMORA_API
gdouble velmora_marker_get_start(VelmoraMarker *marker);

VELMORA_API
gdouble velmora_marker_get_end(VelmoraMarker *marker);

G_END_DECLS
