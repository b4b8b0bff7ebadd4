/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-marker.h"

G_BEGIN_DECLS

/* A marker made from a table of contents; such markers are replaced on every
 * new TOC while application markers stay. */
VelmoraMarker *velmora_marker_new_internal(VelmoraMarkerType marker_type, const gchar *title,
                                           gdouble start, gdouble end);

gboolean velmora_marker_is_internal(VelmoraMarker *marker);

G_END_DECLS
