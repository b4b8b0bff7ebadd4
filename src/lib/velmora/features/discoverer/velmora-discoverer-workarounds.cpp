/* Velmora: a fault of GstDiscoverer, seen with GStreamer 1.26.2.
 *
 * gst_discoverer_stop() during an asynchronous discovery resets the pending
 * URIs but not the mark that a URI is being processed, so after
 * gst_discoverer_start() no URI is ever processed again. A discoverer
 * stopped that way is replaced. Delete this file once no supported
 * GStreamer has the fault. */
#include "velmora-discoverer-workarounds-private.h"

gboolean velmora_discoverer_workarounds_stop(GstDiscoverer *discoverer, gboolean processing) {
  gst_discoverer_stop(discoverer);
  return processing;
}
