/*
 * Declares the public side of the per-item marker timeline, a GstObject that the implementation
 * also registers as a GListModel of its markers, with lookups by index and count and changes that
 * match markers by value.
 */
#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-marker.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_TIMELINE (velmora_timeline_get_type())
/**
 * VelmoraTimeline:
 *
 * The markers of one media item, sorted by their start.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraTimeline, velmora_timeline, VELMORA, TIMELINE, GstObject)

VELMORA_API
void velmora_timeline_insert_marker(VelmoraTimeline *timeline, VelmoraMarker *marker);

/* The argument only needs the same millisecond start, end and type as the stored marker. */
VELMORA_API
void velmora_timeline_remove_marker(VelmoraTimeline *timeline, VelmoraMarker *marker);

VELMORA_API
VelmoraMarker *velmora_timeline_get_marker(VelmoraTimeline *timeline, guint index);

VELMORA_API
guint velmora_timeline_get_n_markers(VelmoraTimeline *timeline);

G_END_DECLS
