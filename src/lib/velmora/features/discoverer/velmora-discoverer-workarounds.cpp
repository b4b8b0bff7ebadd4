/* Velmora: faults of GstDiscoverer, seen with GStreamer 1.26.2.
 *
 * - gst_discoverer_stop() during an asynchronous discovery resets the pending
 *   URIs but not the mark that a URI is being processed, so after
 *   gst_discoverer_start() no URI is ever processed again. A discoverer
 *   stopped that way is replaced.
 * - gst_discoverer_stop() during a discovery sets its pipeline to READY while
 *   holding the discoverer's lock. Once the decoding bin has exposed pads,
 *   READY removes them, and the discoverer's own "pad-removed" handler takes
 *   the same lock: the stopping thread deadlocks on itself
 *   (gst-repro/repro-discoverer-stop-mid-discovery.cpp). The pipeline, found
 *   from the source the discoverer sets up, is set to READY first, outside
 *   that lock, so the stop finds no pads left to remove.
 *
 * Delete this file once no supported GStreamer has the faults. */
#include "velmora-discoverer-workarounds-private.h"

static GQuark pipeline_quark() {
  static GQuark quark = g_quark_from_static_string("velmora-discoverer-pipeline");
  return quark;
}

static void free_weak_ref(gpointer data) {
  auto *ref = static_cast<GWeakRef *>(data);
  g_weak_ref_clear(ref);
  g_free(ref);
}

/* The discoverer keeps one pipeline for all its URIs: the top of the source's
 * parents, noted at the first source. */
static void source_setup_cb(GstDiscoverer *discoverer, GstElement *source, gpointer) noexcept {
  if (g_object_get_qdata(G_OBJECT(discoverer), pipeline_quark()))
    return;
  GstObject *top = GST_OBJECT(gst_object_ref(source));
  while (GstObject *parent = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = parent;
  }
  auto *ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, top);
  g_object_set_qdata_full(G_OBJECT(discoverer), pipeline_quark(), ref, free_weak_ref);
  gst_object_unref(top);
}

void velmora_discoverer_workarounds_watch(GstDiscoverer *discoverer) {
  g_signal_connect(discoverer, "source-setup", G_CALLBACK(source_setup_cb), nullptr);
}

gboolean velmora_discoverer_workarounds_stop(GstDiscoverer *discoverer, gboolean processing) {
  if (processing) {
    auto *ref = static_cast<GWeakRef *>(g_object_get_qdata(G_OBJECT(discoverer), pipeline_quark()));
    if (auto *pipeline = ref ? static_cast<GstElement *>(g_weak_ref_get(ref)) : nullptr) {
      gst_element_set_state(pipeline, GST_STATE_READY);
      gst_object_unref(pipeline);
    }
  }
  gst_discoverer_stop(discoverer);
  return processing;
}
