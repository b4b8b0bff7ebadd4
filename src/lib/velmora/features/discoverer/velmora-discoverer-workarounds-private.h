/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <gst/pbutils/pbutils.h>

G_BEGIN_DECLS

/* Follows @discoverer from its creation, so that it can be stopped safely. */
void velmora_discoverer_workarounds_watch(GstDiscoverer *discoverer);

/* Stops @discoverer, which must be watched. Returns TRUE when it cannot be
 * started again and must be replaced by a new one: GStreamer 1.26.2's
 * GstDiscoverer keeps its "processing" mark when stopped in the middle of a
 * discovery, and after a restart refuses every URI as "Already processing a
 * file". */
gboolean velmora_discoverer_workarounds_stop(GstDiscoverer *discoverer, gboolean processing);

G_END_DECLS
