#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-feature.h>

G_BEGIN_DECLS

/**
 * VelmoraDiscovererDiscoveryMode:
 * @VELMORA_DISCOVERER_DISCOVERY_ALWAYS: Discover every queued item, the
 *   queue's current one included, and start at once.
 * @VELMORA_DISCOVERER_DISCOVERY_NONCURRENT: Skip the queue's current item
 *   (playback reads it anyway) and start after a short delay.
 *
 * Which queued items a #VelmoraDiscoverer describes, and when it starts.
 */
typedef enum {
  VELMORA_DISCOVERER_DISCOVERY_ALWAYS = 0,
  VELMORA_DISCOVERER_DISCOVERY_NONCURRENT,
} VelmoraDiscovererDiscoveryMode;

#define VELMORA_TYPE_DISCOVERER (velmora_discoverer_get_type())
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraDiscoverer, velmora_discoverer, VELMORA, DISCOVERER, VelmoraFeature)

VELMORA_API
VelmoraDiscoverer *velmora_discoverer_new(void);

VELMORA_API
void velmora_discoverer_set_discovery_mode(VelmoraDiscoverer *discoverer,
                                           VelmoraDiscovererDiscoveryMode mode);

VELMORA_API
VelmoraDiscovererDiscoveryMode velmora_discoverer_get_discovery_mode(VelmoraDiscoverer *discoverer);

G_END_DECLS
