/* Internal header: never installed, never given to the introspection scanner.
 *
 * Workarounds for deadlocks inside GStreamer's own playback elements (seen
 * with GStreamer 1.26.2). Each rule lives in velmora-gst-workarounds.cpp
 * beside a description of the behaviour it avoids, so that it can go once
 * GStreamer no longer shows it; tests/lib/velmora/gst-repro/ holds a program
 * per deadlock that shows it on a plain playbin. */
#pragma once

#include <gst/gst.h>

#include "velmora-media-item.h"
#include "velmora-player.h"

G_BEGIN_DECLS

/* The worker's control requests, as far as the rules tell them apart. */
typedef enum {
  VELMORA_GST_REQUEST_PLAY,          /* state request to PLAYING */
  VELMORA_GST_REQUEST_PAUSE,         /* state request to PAUSED */
  VELMORA_GST_REQUEST_STOP,          /* state request to READY or lower */
  VELMORA_GST_REQUEST_SEEK,
  VELMORA_GST_REQUEST_RATE,
  VELMORA_GST_REQUEST_STEP,
  VELMORA_GST_REQUEST_STREAM_CHANGE,
  VELMORA_GST_REQUEST_ITEM_CHANGE,
  VELMORA_GST_REQUEST_SUBURI_CHANGE,
} VelmoraGstRequest;

/* Worker start and stop: set up and drop the player's workaround state. */
void velmora_gst_workarounds_attach(VelmoraPlayer *player);
void velmora_gst_workarounds_detach(VelmoraPlayer *player);

/* Every pipeline state change of the worker goes through here. */
GstStateChangeReturn velmora_gst_workarounds_set_state(VelmoraPlayer *player, GstState state);

/* playbin3 added @element, made by the factory @factory_name (its
 * "element-setup"): watches the sources. */
void velmora_gst_workarounds_setup_element(VelmoraPlayer *player, GstElement *element,
                                           const gchar *factory_name);

/* The worker set the URIs of a new load, before its state change: @suburi
 * is its subtitle file, or NULL. */
void velmora_gst_workarounds_note_load(VelmoraPlayer *player, const gchar *suburi);

/* The playbin's bus sync handler passes every message here (any thread). */
void velmora_gst_workarounds_sync_message(VelmoraPlayer *player, GstMessage *msg);

/* The worker switched playbin3 to a new URI without a state change. */
void velmora_gst_workarounds_note_instant_switch(VelmoraPlayer *player);

/* The worker sent a SELECT_STREAMS event that playbin3 accepted. */
void velmora_gst_workarounds_note_stream_selection(VelmoraPlayer *player);

/* The worker sent the flushing seek that applies a changed selection. */
void velmora_gst_workarounds_note_selection_flush(VelmoraPlayer *player);

/* Sets the classic playbin's "current-video", "current-audio" or
 * "current-text" property to @index and watches the switch settle. */
void velmora_gst_workarounds_switch_classic_stream(VelmoraPlayer *player, const gchar *property,
                                                   gint index);

/* Called by the dispatcher with a control request of the player: returns
 * TRUE when the request must wait; it is then kept (a reference is taken)
 * and handed to velmora_playbin_bus_handle_request() later, in order. */
gboolean velmora_gst_workarounds_hold_request(VelmoraPlayer *player, GstMessage *msg,
                                              VelmoraGstRequest request);

/* Called by the dispatcher before it handles @msg: TRUE when @msg is the
 * stream start of a load that a waiting item change or stop replaces. The
 * waiting requests have then been applied, and @msg must not be handled:
 * the replaced item never shows. */
gboolean velmora_gst_workarounds_drop_superseded(VelmoraPlayer *player, GstMessage *msg);

/* Called by the dispatcher after it handled any message: lets waiting
 * requests go once the pipeline settled. Returns TRUE when @msg was the
 * workarounds' own wake-up message. */
gboolean velmora_gst_workarounds_handle_message(VelmoraPlayer *player, GstMessage *msg);

/* TRUE when an item change to @item in @mode repeats the load under way:
 * the same item with the same URIs, from its start, nothing waiting. The
 * change then joins that load rather than restarting the pipeline once it
 * prerolled (without the wait for preroll it would have restarted the load
 * before anything showed). */
gboolean velmora_gst_workarounds_item_change_joins_load(VelmoraPlayer *player,
                                                        VelmoraMediaItem *item, gint mode);

/* Number of requests waiting (worker; for tests). */
guint velmora_gst_workarounds_n_held(VelmoraPlayer *player);

G_END_DECLS
