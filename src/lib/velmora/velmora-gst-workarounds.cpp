/* Velmora: workarounds for deadlocks inside GStreamer's playback elements.
 *
 * Everything here runs on the player's worker thread, except the type
 * finder's emission hook and the switch probes, which run on streaming
 * threads and only read atomics or post on the bus.
 *
 * The rules, each in one place below:
 * - the source type finder's hold (urisourcebin, GStreamer 1.26.2):
 *   hold_source_type_found();
 * - a stop, item switch, subtitle reload, stream switch or flushing request
 *   waits until the item being loaded has prerolled (decodebin3 and the
 *   classic playbin's stream synchroniser, GStreamer 1.26.2):
 *   request_waits_for_load();
 * - a track switch of the classic playbin is applied only while playing, and
 *   a flushing request, pause or further switch waits until it has settled
 *   (classic playbin with matroskademux, GStreamer 1.26.2):
 *   request_waits_for_switch(), reload_after_stuck_switch();
 * - once one request waits, later ones wait behind it in order, and a request
 *   superseded by a later one is dropped: velmora_gst_workarounds_hold_request();
 * - a waiting item change, subtitle reload or stop replaces the load under way
 *   as soon as its streams started, so the replaced item never shows:
 *   velmora_gst_workarounds_drop_superseded(); an item change that repeats the
 *   load under way joins it: velmora_gst_workarounds_item_change_joins_load();
 * - a change to PLAYING that stays pending once everything else settled is
 *   unstuck by a flushing seek to where playback is (playbin3 with a sparse
 *   video stream, GStreamer 1.26.2): unstick_resume();
 * - a seek or rate change waits until a pause under way has completed (GstBin
 *   folds a flush into a state change still pending, or not, depending on
 *   timing, GStreamer 1.26.2): request_waits_for_pause();
 * - the subtitle file of a playbin3 item flows only once the main file's
 *   streams were selected (playbin3, GStreamer 1.26.2): hold_subtitle_pad().
 * Every request keeps its effect; only its timing changes. A load that does
 * not settle in time (a stalled network source) lets the requests go. */
#include "velmora-gst-workarounds-private.h"

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora-gobject-cpp.h"
#include "velmora-media-item-private.h"
#include "velmora-player-private.h"
#include "velmora-playbin-bus-private.h"
#include "velmora-queue-private.h"

#define GST_CAT_DEFAULT velmora_gst_workarounds_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

namespace {

/* How long a load or a track switch may take to settle before waiting
 * requests go anyway. Generous: a loaded machine under the sanitizers takes
 * seconds to preroll. */
constexpr gint64 load_settle_limit_us = 8 * G_USEC_PER_SEC;
/* A stuck classic switch is reloaded: the user waits this long. A playbin3
 * selection settles on its own, later on a loaded machine; a seek let go
 * before decodebin3 confirmed it fails. */
constexpr gint64 classic_switch_settle_limit_us = 1 * G_USEC_PER_SEC;
constexpr gint64 switch_settle_limit_us = 4 * G_USEC_PER_SEC;
/* A resume pending this long is taken as stuck; a pause pending this long
 * (a stalled source) lets seeks go. */
constexpr gint64 resume_stall_limit_us = 1 * G_USEC_PER_SEC;
constexpr gint64 pause_settle_limit_us = 2 * G_USEC_PER_SEC;
constexpr guint check_interval_ms = 100;

const gchar *const wake_up_name = "velmora-workarounds-settled";

struct held_request {
  GstMessage *msg;
  VelmoraGstRequest request;
};

} // namespace

struct VelmoraGstWorkarounds {
  /* A new item is on its way to preroll, or playbin3 switched URIs
   * instantly: decodebin3 may still be creating its output slots. */
  gint64 loading_since = 0;
  gboolean instant = FALSE;
  /* The item whose load started it (NULL for an instant switch), and the
   * URIs it was loaded with */
  VelmoraMediaItem *loading_item = nullptr;
  gchar *loading_uri = nullptr;
  gchar *loading_suburi = nullptr;
  /* ASYNC_DONEs of playbin posted when the load started: those belong to
   * earlier changes and do not end it. */
  guint load_async_mark = 0;
  /* The last state the worker asked for was READY or lower. */
  gboolean at_ready = TRUE;
  /* A track switch has not settled yet. */
  gint64 switching_since = 0;
  gboolean awaiting_selection_flush = FALSE;
  /* A classic switch waits for PLAYING. */
  gboolean switch_parked = FALSE;
  /* Classic switch probes still to fire; bumped by each switch so that
   * probes of an earlier one are ignored. */
  gint switch_serial = 0;
  gint probes_left = 0;
  /* PLAYING, or PAUSED, was asked and not reached yet. */
  gint64 resuming_since = 0;
  gint64 pausing_since = 0;
  guint pause_async_mark = 0;

  std::deque<held_request> held;
  GSource *check_source = nullptr;
  gboolean replaying = FALSE;

  /* The subtitle hold; streaming threads use it, under its own lock. */
  std::mutex subtitle_lock;
  std::string subtitle_uri; /* empty: the load has no subtitle file */
  gboolean main_selected = FALSE;
  std::vector<std::pair<GstPad *, gulong>> held_subtitle_pads;
};

/* ---- The urisourcebin type finder hold ----
 *
 * GStreamer 1.26.2's urisourcebin can deadlock when its type finder reports
 * the type while the worker's state change still walks urisourcebin's
 * children: that state change activates the parsebin just added and waits for
 * the type finder's stream lock, held by the streaming thread that is itself
 * waiting to bring the parsebin to its parent's state. An emission hook runs
 * before urisourcebin's own "have-type" handler, so holding the report there
 * until the state change has returned (or the type finder flushes) closes
 * the gap. The players' playbins carry their player as qdata. */

static GQuark player_quark() {
  static GQuark quark = g_quark_from_static_string("velmora-player");
  return quark;
}

static VelmoraPlayer *player_of_source_type_finder(GstElement *typefind) {
  g_autoptr(GstObject) parent = gst_object_get_parent(GST_OBJECT_CAST(typefind));
  GstElementFactory *factory = parent && GST_IS_ELEMENT(parent)
                                   ? gst_element_get_factory(GST_ELEMENT_CAST(parent))
                                   : nullptr;

  if (!factory || !g_str_equal(GST_OBJECT_NAME(factory), "urisourcebin"))
    return nullptr;

  GstObject *top = static_cast<GstObject *>(g_steal_pointer(&parent));
  while (GstObject *up = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = up;
  }
  /* Valid while the pipeline streams: the player stops it before it goes */
  auto *player = static_cast<VelmoraPlayer *>(g_object_get_qdata(G_OBJECT(top), player_quark()));
  gst_object_unref(top);
  return player;
}

static gboolean hold_source_type_found(GSignalInvocationHint *, guint n_params,
                                       const GValue *params, gpointer) noexcept {
  auto *typefind = n_params > 0 ? GST_ELEMENT(g_value_get_object(&params[0])) : nullptr;
  VelmoraPlayer *player = typefind ? player_of_source_type_finder(typefind) : nullptr;

  if (!player)
    return TRUE;

  g_autoptr(GstPad) sink = gst_element_get_static_pad(typefind, "sink");
  while (g_atomic_int_get(&player->in_state_change) && sink && !GST_PAD_IS_FLUSHING(sink))
    g_usleep(G_TIME_SPAN_MILLISECOND / 4);
  return TRUE; /* stay installed */
}

static void install_type_found_hook() {
  static gsize installed = 0;

  if (!g_once_init_enter(&installed))
    return;

  g_autoptr(GstElementFactory) factory = gst_element_factory_find("typefind");
  g_autoptr(GstPluginFeature) loaded =
      factory ? gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)) : nullptr;
  GType type = loaded ? gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded)) : 0;

  if (type) {
    g_type_class_ref(type); /* kept: the hook lives as long as the process */
    guint signal = g_signal_lookup("have-type", type);
    if (signal)
      g_signal_add_emission_hook(signal, 0, hold_source_type_found, nullptr, nullptr);
  }
  g_once_init_leave(&installed, 1);
}

/* ---- The subtitle hold ----
 *
 * Rule (playbin3, GStreamer 1.26.2): decodebin3 selects streams from the
 * first stream collection that reaches it, and merges the others in later.
 * When the subtitle file is typed before the main file (it is small, and
 * read from the page cache when an item plays again or the next episode of a
 * series follows), playbin3 selects the text stream alone and playsink is set
 * up for text without video: "Can't play a text file without video or
 * visualizations". Under load, the confirmation of the main streams' selection
 * can also come after the merged one, and playbin3 then releases the text pad
 * under the flowing subtitles. Holding everything the subtitle source sends
 * until the main streams were selected (STREAMS_SELECTED, seen on the posting
 * thread) leaves the one order that works: main streams, then the subtitles
 * merged in. A load that fails or stops flushes the hold away. */

static void release_subtitle_pads(VelmoraGstWorkarounds *w) {
  std::vector<std::pair<GstPad *, gulong>> pads;
  {
    std::lock_guard lock(w->subtitle_lock);
    pads.swap(w->held_subtitle_pads);
  }

  for (auto &[pad, probe] : pads) {
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
  }
}

static GstPadProbeReturn keep_blocked(GstPad *, GstPadProbeInfo *, gpointer) noexcept {
  return GST_PAD_PROBE_OK;
}

static void hold_subtitle_pad(GstElement *source_bin, GstPad *pad, VelmoraPlayer *player) noexcept {
  VelmoraGstWorkarounds *w = player->workarounds;
  g_autofree gchar *uri = nullptr;

  if (!w || GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
    return;

  g_object_get(source_bin, "uri", &uri, nullptr);
  std::lock_guard lock(w->subtitle_lock);
  if (!w->main_selected && uri && !w->subtitle_uri.empty() && w->subtitle_uri == uri) {
    GST_DEBUG_OBJECT(player, "Holding the subtitle source until the main streams are selected");
    gulong probe =
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
                          keep_blocked, nullptr, nullptr);
    w->held_subtitle_pads.emplace_back(GST_PAD_CAST(gst_object_ref(pad)), probe);
  }
}

void velmora_gst_workarounds_setup_element(VelmoraPlayer *player, GstElement *element,
                                           const gchar *factory_name) {
  if (player->use_playbin3 && g_str_equal(factory_name, "urisourcebin"))
    g_signal_connect(element, "pad-added", G_CALLBACK(hold_subtitle_pad), player);
}

void velmora_gst_workarounds_note_load(VelmoraPlayer *player, const gchar *suburi) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (!w)
    return;
  release_subtitle_pads(w);
  std::lock_guard lock(w->subtitle_lock);
  w->subtitle_uri = suburi ? suburi : "";
  w->main_selected = FALSE;
}

static gboolean selects_other_than_text(GstMessage *msg) {
  guint n = gst_message_streams_selected_get_size(msg);
  gboolean found = FALSE;

  for (guint i = 0; i < n && !found; i++) {
    GstStream *stream = gst_message_streams_selected_get_stream(msg, i);
    found = !(gst_stream_get_stream_type(stream) & GST_STREAM_TYPE_TEXT);
    gst_object_unref(stream);
  }
  return found;
}

void velmora_gst_workarounds_sync_message(VelmoraPlayer *player, GstMessage *msg) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (!w || !player->use_playbin3 || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_STREAMS_SELECTED ||
      !selects_other_than_text(msg))
    return;

  gboolean was_selected;
  {
    std::lock_guard lock(w->subtitle_lock);
    was_selected = std::exchange(w->main_selected, TRUE);
  }
  if (!was_selected)
    release_subtitle_pads(w);
}

/* ---- Settling ---- */

static gboolean is_loading(VelmoraGstWorkarounds *w) {
  return w->loading_since != 0;
}

static gboolean is_switching(VelmoraGstWorkarounds *w) {
  return w->switching_since != 0;
}

static gboolean is_pausing(VelmoraGstWorkarounds *w) {
  return w->pausing_since != 0;
}

static void settle_load(VelmoraPlayer *player, const gchar *why) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (is_loading(w))
    GST_DEBUG_OBJECT(player, "Load settled: %s", why);
  w->loading_since = 0;
  w->instant = FALSE;
  gst_clear_object(&w->loading_item);
  g_clear_pointer(&w->loading_uri, g_free);
  g_clear_pointer(&w->loading_suburi, g_free);
}

static void settle_switch(VelmoraPlayer *player, const gchar *why) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (is_switching(w))
    GST_DEBUG_OBJECT(player, "Track switch settled: %s", why);
  w->switching_since = 0;
  w->awaiting_selection_flush = FALSE;
  w->probes_left = 0;
  g_atomic_int_inc(&w->switch_serial);
}

/* Rule (decodebin3 and the classic playbin, GStreamer 1.26.2): no READY, item
 * switch or stream selection while the item being loaded has not settled.
 * - playbin3: decodebin3 creates an output slot for each selected stream from
 *   a streaming thread, inside its input pad probe, holding its selection
 *   lock; a change to READY meanwhile waits for a multiqueue lock that this
 *   thread holds while it waits for a lock the state change holds. So does an
 *   instant URI switch or a SELECT_STREAMS event landing in the middle.
 * - classic playbin: while the stream synchroniser waits for every stream of
 *   the new group to start, playbin's "pad-added" handler activates a pad
 *   whose stream lock a waiting streaming thread holds; a state change or a
 *   stream switch in that window never returns.
 * The load has settled when playbin prerolled (ASYNC_DONE), failed, fell to
 * READY, or, for an instant switch, when the new stream started. */
static gboolean request_waits_for_load(VelmoraGstRequest request) {
  switch (request) {
  /* Flushing requests meet a pipeline without its elements: they wait for
   * the preroll too, which then applies them in full. */
  case VELMORA_GST_REQUEST_SEEK:
  case VELMORA_GST_REQUEST_RATE:
  case VELMORA_GST_REQUEST_STEP:
  case VELMORA_GST_REQUEST_STOP:
  case VELMORA_GST_REQUEST_ITEM_CHANGE:
  case VELMORA_GST_REQUEST_SUBURI_CHANGE:
  case VELMORA_GST_REQUEST_STREAM_CHANGE:
    return TRUE;
  default:
    return FALSE;
  }
}

/* Rule (classic playbin with matroskademux, GStreamer 1.26.2): a track
 * switch is applied only while playing, and no flushing request, pause or
 * further switch follows it until it has settled. After "current-audio"
 * changed, the streaming thread of the newly active input-selector pad
 * pushes into an audio sink that waits for preroll (in PAUSED, or after a
 * pause): a flushing seek from matroskademux then blocks for ever in
 * multiqueue's gst_pad_pause_task() on the stream lock that thread holds,
 * since the FLUSH_START reaching the previously active pad is not forwarded
 * to the sink. While playing, the new pad flows at once and a seek after that
 * is safe. A switch asked while not playing is parked (it applies the stream
 * lists as they are when it runs, so nothing is lost) and applied when
 * playbin reaches PLAYING; it does not hold later requests.
 * With playbin3 the selection is applied by decodebin3 and followed by the
 * player's own flushing seek; a user's seek in between races that seek, so
 * it waits the same way.
 * A classic switch has settled when a buffer went through each input
 * selector pad that became active; a playbin3 selection when it was confirmed
 * (STREAMS_SELECTED) and the flushing seek that applies it completed. */
static gboolean request_waits_for_switch(VelmoraGstRequest request) {
  switch (request) {
  case VELMORA_GST_REQUEST_SEEK:
  case VELMORA_GST_REQUEST_RATE:
  case VELMORA_GST_REQUEST_STEP:
  case VELMORA_GST_REQUEST_PAUSE:
  case VELMORA_GST_REQUEST_STREAM_CHANGE:
    return TRUE;
  default:
    return FALSE;
  }
}

/* Rule (GstBin, GStreamer 1.26.2): no flushing seek while a pause is still
 * completing. A flush that reaches the sinks before the pause completed is
 * folded into it (one ASYNC_DONE for both); one just after it starts a change
 * of its own (two). Which happens depends on when the pause's preroll comes,
 * so the player could take the pause's ASYNC_DONE for the seek's: "seek-done"
 * then came before the seek had landed, and the seek's own completion went
 * unseen (position left where the pause was). Once the pause completed, the
 * next ASYNC_DONE is the request's. A pause that does not complete in time (a
 * stalled source) lets the requests go. */
static gboolean request_waits_for_pause(VelmoraGstRequest request) {
  return request == VELMORA_GST_REQUEST_SEEK || request == VELMORA_GST_REQUEST_RATE;
}

static gboolean classic_switch_must_park(VelmoraPlayer *player) {
  return !player->use_playbin3 &&
         (player->current_state != GST_STATE_PLAYING || player->target_state != GST_STATE_PLAYING);
}

static gboolean must_wait(VelmoraGstWorkarounds *w, VelmoraGstRequest request) {
  return (is_loading(w) && request_waits_for_load(request)) ||
         (is_switching(w) && request_waits_for_switch(request)) ||
         (is_pausing(w) && request_waits_for_pause(request));
}

static void drop_held(VelmoraGstWorkarounds *w, size_t index) {
  gst_message_unref(w->held[index].msg);
  w->held.erase(w->held.begin() + static_cast<std::ptrdiff_t>(index));
}

/* A classic track switch whose new pad never flowed (its stream ended, or
 * the sink waits for preroll) cannot take a flushing seek safely: the item is
 * loaded again where it stands instead (the stream lists apply the chosen
 * track once it starts), and the waiting requests follow once it prerolled. */
static void reload_after_stuck_switch(VelmoraPlayer *player) {
  VelmoraMediaItem *item = nullptr;
  gint64 position = -1;

  {
    velmora::object_lock lock(player);
    if (player->played_item)
      item = VELMORA_MEDIA_ITEM(gst_object_ref(player->played_item));
  }
  if (!item)
    return;

  /* A waiting seek says where: the reload lands there (the last one wins). */
  VelmoraGstWorkarounds *w = player->workarounds;
  for (size_t i = w->held.size(); i-- > 0;) {
    if (w->held[i].request != VELMORA_GST_REQUEST_SEEK)
      continue;
    gint64 wanted = -1;
    if (position < 0 &&
        gst_structure_get_int64(gst_message_get_structure(w->held[i].msg), "position", &wanted))
      position = wanted;
    drop_held(w, i);
  }
  if (position < 0 &&
      (!gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position) || position < 0))
    position = 0;
  GST_DEBUG_OBJECT(player, "Track switch stuck, reloading at %" GST_TIME_FORMAT,
                   GST_TIME_ARGS(position));
  velmora_gst_workarounds_set_state(player, GST_STATE_READY);
  velmora_player_set_pending_item(player, item, VELMORA_QUEUE_ITEM_CHANGE_NORMAL);
  player->pending_position = static_cast<gdouble>(position) / GST_SECOND;
  velmora_gst_workarounds_set_state(player, player->target_state);
  gst_object_unref(item);
}

static void check_deadlines(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;
  gint64 now = g_get_monotonic_time();

  if (is_loading(w) && now - w->loading_since > load_settle_limit_us) {
    GST_WARNING_OBJECT(player, "Load did not settle in time, letting requests go");
    settle_load(player, "time limit");
  }
  if (is_pausing(w) && now - w->pausing_since > pause_settle_limit_us) {
    GST_DEBUG_OBJECT(player, "Pause did not complete in time, letting requests go");
    w->pausing_since = 0;
  }
  gint64 switch_limit =
      player->use_playbin3 ? switch_settle_limit_us : classic_switch_settle_limit_us;
  if (is_switching(w) && now - w->switching_since > switch_limit) {
    gboolean flush_waits = FALSE;
    for (const auto &held : w->held)
      flush_waits = flush_waits || request_waits_for_switch(held.request);
    settle_switch(player, "time limit");
    if (!player->use_playbin3 && flush_waits)
      reload_after_stuck_switch(player);
  }
}

/* Rule (playbin3 with a sparse video stream, GStreamer 1.26.2): PAUSED and
 * PLAYING alternated quickly on a video track with frames minutes apart (a
 * still-image track) can leave the video sink PAUSED with PLAYING pending for
 * good: everything upstream plays and no buffer comes to complete the change
 * (gst-repro/repro-sparse-pause-play.cpp). A flushing seek to where playback
 * is makes the sink preroll again, and the pipeline goes on to PLAYING. */
static void unstick_resume(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;
  gint64 now = g_get_monotonic_time();

  if (w->resuming_since == 0)
    return;
  if (player->target_state != GST_STATE_PLAYING) {
    w->resuming_since = 0;
    return;
  }
  /* A load, a switch, a seek or waiting requests take their time: the wait
   * counts from when they are done. */
  if (player->seeking || is_loading(w) || is_switching(w) || !w->held.empty()) {
    w->resuming_since = now;
    return;
  }
  if (now - w->resuming_since <= resume_stall_limit_us)
    return;
  w->resuming_since = 0;

  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(player->playbin, &current, &pending, 0);
  if (current == GST_STATE_PAUSED && pending == GST_STATE_PLAYING) {
    GST_WARNING_OBJECT(player, "Resume stuck in PAUSED, flushing at the current position");
    velmora_playbin_bus_flush_seek(player);
  }
}

static std::vector<GstMessage *> replay(VelmoraPlayer *player);
static void release_handled(std::vector<GstMessage *> &handled);

static gboolean check_cb(gpointer data) noexcept {
  auto *player = VELMORA_PLAYER_CAST(data);
  VelmoraGstWorkarounds *w = player->workarounds;

  check_deadlines(player);
  unstick_resume(player);
  std::vector<GstMessage *> handled = replay(player);
  gboolean keep = !w->held.empty() || w->resuming_since != 0;
  if (!keep)
    g_clear_pointer(&w->check_source, g_source_unref);
  release_handled(handled); /* the player may be gone from here on */
  return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

static void ensure_check_source(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (w->check_source)
    return;
  w->check_source = g_timeout_source_new(check_interval_ms);
  g_source_set_callback(w->check_source, check_cb, player, nullptr);
  g_source_attach(w->check_source,
                  velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(player)));
}

/* Hands waiting requests to the dispatcher, in order, while the pipeline
 * lets them go; a request that starts a new load or switch stops the run.
 * The handled requests are returned, to be released by the caller once it no
 * longer touches the player's workaround state: a state request holds the
 * player, and releasing the last reference disposes it right there. */
static std::vector<GstMessage *> replay(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;
  std::vector<GstMessage *> handled;

  if (w->replaying)
    return handled;
  w->replaying = TRUE;
  while (!w->held.empty() && !must_wait(w, w->held.front().request)) {
    held_request next = w->held.front();
    w->held.pop_front();
    GST_DEBUG_OBJECT(player, "Applying waiting request (%u left)",
                     static_cast<guint>(w->held.size()));
    velmora_playbin_bus_handle_request(player, next.msg);
    handled.push_back(next.msg);
  }
  w->replaying = FALSE;
  return handled;
}

static void release_handled(std::vector<GstMessage *> &handled) {
  for (GstMessage *msg : handled)
    gst_message_unref(msg);
  handled.clear();
}

/* ---- Classic playbin switch probes ---- */

struct switch_probe {
  VelmoraPlayer *player; /* the worker outlives the pipeline's streaming */
  gint serial;
};

static GstPadProbeReturn switch_probe_cb(GstPad *, GstPadProbeInfo *, gpointer data) noexcept {
  auto *probe = static_cast<switch_probe *>(data);
  VelmoraGstWorkarounds *w = probe->player->workarounds;

  if (w && g_atomic_int_get(&w->switch_serial) == probe->serial) {
    GstBus *bus = probe->player->bus;
    if (bus) {
      gst_bus_post(bus, gst_message_new_application(
                            nullptr, gst_structure_new(wake_up_name, "serial", G_TYPE_INT,
                                                       probe->serial, nullptr)));
    }
  }
  return GST_PAD_PROBE_REMOVE;
}

static void collect_selectors(GstElement *playbin, GPtrArray *selectors) {
  g_autoptr(GstIterator) it = gst_bin_iterate_recurse(GST_BIN_CAST(playbin));
  GValue item = G_VALUE_INIT;
  gboolean done = FALSE;

  while (!done) {
    switch (gst_iterator_next(it, &item)) {
    case GST_ITERATOR_OK: {
      auto *element = GST_ELEMENT(g_value_get_object(&item));
      GstElementFactory *factory = gst_element_get_factory(element);
      if (factory && g_str_equal(GST_OBJECT_NAME(factory), "input-selector"))
        g_ptr_array_add(selectors, gst_object_ref(element));
      g_value_reset(&item);
      break;
    }
    case GST_ITERATOR_RESYNC:
      g_ptr_array_set_size(selectors, 0);
      gst_iterator_resync(it);
      break;
    default:
      done = TRUE;
      break;
    }
  }
  g_value_unset(&item);
}

static GstPad *active_pad(GstElement *selector) {
  GstPad *pad = nullptr;
  g_object_get(selector, "active-pad", &pad, nullptr);
  return pad;
}

/* Coalescing: the waiting requests that @request supersedes go, so that a
 * burst never piles up behind a slow load and still ends where its last
 * requests say.
 * - an item change: waiting item changes, seeks, frame steps and stream
 *   changes concern an item that will not play; of the state requests only
 *   the last one counts (it sets the state the new item loads in);
 * - a stop: the play, pause, seek and frame step requests since the last item
 *   or subtitle change are undone by it, and so is an earlier stop;
 * - play or pause: the play and pause requests since the last item change,
 *   subtitle change or stop;
 * - a seek: the seeks since the last item change, subtitle change, stop or
 *   frame step;
 * - a rate change: every waiting rate change (the last rate wins). */
static gboolean is_barrier(VelmoraGstRequest r, std::initializer_list<VelmoraGstRequest> kinds) {
  for (VelmoraGstRequest kind : kinds) {
    if (r == kind)
      return TRUE;
  }
  return FALSE;
}

static void coalesce(VelmoraPlayer *player, VelmoraGstRequest request) {
  VelmoraGstWorkarounds *w = player->workarounds;
  guint before = static_cast<guint>(w->held.size());

  auto drop_back_to = [w](std::initializer_list<VelmoraGstRequest> barriers,
                          std::initializer_list<VelmoraGstRequest> superseded) {
    for (size_t i = w->held.size(); i-- > 0;) {
      VelmoraGstRequest r = w->held[i].request;
      if (is_barrier(r, barriers))
        break;
      if (is_barrier(r, superseded))
        drop_held(w, i);
    }
  };

  switch (request) {
  case VELMORA_GST_REQUEST_ITEM_CHANGE: {
    gboolean last_state_kept = FALSE;
    for (size_t i = w->held.size(); i-- > 0;) {
      VelmoraGstRequest r = w->held[i].request;
      gboolean is_state = is_barrier(
          r, {VELMORA_GST_REQUEST_PLAY, VELMORA_GST_REQUEST_PAUSE, VELMORA_GST_REQUEST_STOP});
      if (is_state && !last_state_kept) {
        last_state_kept = TRUE;
        continue;
      }
      if (is_state || is_barrier(r, {VELMORA_GST_REQUEST_ITEM_CHANGE, VELMORA_GST_REQUEST_SEEK,
                                     VELMORA_GST_REQUEST_STEP, VELMORA_GST_REQUEST_STREAM_CHANGE}))
        drop_held(w, i);
    }
    break;
  }
  case VELMORA_GST_REQUEST_STOP:
    drop_back_to({VELMORA_GST_REQUEST_ITEM_CHANGE, VELMORA_GST_REQUEST_SUBURI_CHANGE},
                 {VELMORA_GST_REQUEST_PLAY, VELMORA_GST_REQUEST_PAUSE, VELMORA_GST_REQUEST_SEEK,
                  VELMORA_GST_REQUEST_STEP, VELMORA_GST_REQUEST_STOP});
    break;
  case VELMORA_GST_REQUEST_PLAY:
  case VELMORA_GST_REQUEST_PAUSE:
    drop_back_to({VELMORA_GST_REQUEST_ITEM_CHANGE, VELMORA_GST_REQUEST_SUBURI_CHANGE,
                  VELMORA_GST_REQUEST_STOP},
                 {VELMORA_GST_REQUEST_PLAY, VELMORA_GST_REQUEST_PAUSE});
    break;
  case VELMORA_GST_REQUEST_SEEK:
    drop_back_to({VELMORA_GST_REQUEST_ITEM_CHANGE, VELMORA_GST_REQUEST_SUBURI_CHANGE,
                  VELMORA_GST_REQUEST_STOP, VELMORA_GST_REQUEST_STEP},
                 {VELMORA_GST_REQUEST_SEEK});
    break;
  case VELMORA_GST_REQUEST_RATE:
    drop_back_to({}, {VELMORA_GST_REQUEST_RATE});
    break;
  default:
    break;
  }

  if (w->held.size() != before)
    GST_LOG_OBJECT(player, "Coalesced %u waiting request(s)",
                   before - static_cast<guint>(w->held.size()));
}

/* ---- Interface ---- */

void velmora_gst_workarounds_attach(VelmoraPlayer *player) {
  static gsize category = 0;
  if (g_once_init_enter(&category)) {
    GST_DEBUG_CATEGORY_INIT(velmora_gst_workarounds_debug, "velmoragstworkarounds", 0,
                            "Velmora GStreamer Workarounds");
    g_once_init_leave(&category, 1);
  }

  player->workarounds = new VelmoraGstWorkarounds();
  install_type_found_hook();
  g_object_set_qdata(G_OBJECT(player->playbin), player_quark(), player);
}

void velmora_gst_workarounds_detach(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (player->playbin)
    g_object_set_qdata(G_OBJECT(player->playbin), player_quark(), nullptr);
  if (!w)
    return;

  if (w->check_source) {
    g_source_destroy(w->check_source);
    g_clear_pointer(&w->check_source, g_source_unref);
  }
  for (auto &held : w->held)
    gst_message_unref(held.msg);
  settle_load(player, "detached");
  release_subtitle_pads(w);
  player->workarounds = nullptr;
  delete w;
}

GstStateChangeReturn velmora_gst_workarounds_set_state(VelmoraPlayer *player, GstState state) {
  VelmoraGstWorkarounds *w = player->workarounds;

  /* Read before the change: its own ASYNC_DONE may come at once */
  guint async_mark = static_cast<guint>(g_atomic_int_get(&player->async_done_posted));

  g_atomic_int_set(&player->in_state_change, TRUE);
  GstStateChangeReturn ret = gst_element_set_state(player->playbin, state);
  g_atomic_int_set(&player->in_state_change, FALSE);

  /* Every state change of the worker comes here: what the elements just
   * taken down posted is numbered before this, and the ASYNC_DONE an
   * asynchronous change owes is known. */
  if (state <= GST_STATE_READY) {
    player->teardown_seqnum = gst_util_seqnum_next();
    player->async_pending = player->async_done_owed = FALSE;
  } else if (ret == GST_STATE_CHANGE_ASYNC) {
    player->async_pending = TRUE;
  }

  if (!w)
    return ret;

  w->resuming_since = w->pausing_since = 0;
  if (state == GST_STATE_PLAYING && ret == GST_STATE_CHANGE_ASYNC) {
    w->resuming_since = g_get_monotonic_time();
    ensure_check_source(player);
  } else if (state == GST_STATE_PAUSED && ret == GST_STATE_CHANGE_ASYNC) {
    w->pausing_since = g_get_monotonic_time();
    w->pause_async_mark = async_mark;
  }

  if (state <= GST_STATE_READY) {
    w->at_ready = TRUE;
    settle_load(player, "stopped");
    settle_switch(player, "stopped");
  } else if (w->at_ready) {
    w->at_ready = FALSE;
    if (ret == GST_STATE_CHANGE_ASYNC) {
      w->loading_since = g_get_monotonic_time();
      w->load_async_mark = async_mark;
      {
        velmora::object_lock lock(player);
        gst_object_replace(reinterpret_cast<GstObject **>(&w->loading_item),
                           GST_OBJECT_CAST(player->pending_item));
      }
      g_free(w->loading_uri);
      g_free(w->loading_suburi);
      w->loading_uri = nullptr;
      w->loading_suburi = nullptr;
      if (w->loading_item) {
        w->loading_uri = velmora_media_item_get_playback_uri(w->loading_item);
        w->loading_suburi = velmora_media_item_get_suburi(w->loading_item);
      }
      GST_DEBUG_OBJECT(player, "Loading until preroll");
    }
  }
  return ret;
}

void velmora_gst_workarounds_note_instant_switch(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (!w || w->at_ready)
    return;
  w->loading_since = g_get_monotonic_time();
  w->instant = TRUE;
  GST_DEBUG_OBJECT(player, "Loading until the new stream starts");
}

void velmora_gst_workarounds_note_stream_selection(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (!w)
    return;
  w->switching_since = g_get_monotonic_time();
  w->awaiting_selection_flush = FALSE;
}

void velmora_gst_workarounds_note_selection_flush(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (!w)
    return;
  w->switching_since = g_get_monotonic_time();
  w->awaiting_selection_flush = TRUE;
}

void velmora_gst_workarounds_switch_classic_stream(VelmoraPlayer *player, const gchar *property,
                                                   gint index) {
  VelmoraGstWorkarounds *w = player->workarounds;
  g_autoptr(GPtrArray) selectors = g_ptr_array_new_with_free_func(gst_object_unref);
  g_autoptr(GPtrArray) before = g_ptr_array_new_with_free_func([](gpointer pad) noexcept {
    if (pad)
      gst_object_unref(pad);
  });

  collect_selectors(player->playbin, selectors);
  for (guint i = 0; i < selectors->len; i++)
    g_ptr_array_add(before, active_pad(GST_ELEMENT(g_ptr_array_index(selectors, i))));

  g_object_set(player->playbin, property, index, nullptr);

  if (!w)
    return;

  gint serial = g_atomic_int_add(&w->switch_serial, 1) + 1;
  gint probes = 0;
  for (guint i = 0; i < selectors->len; i++) {
    g_autoptr(GstPad) now = active_pad(GST_ELEMENT(g_ptr_array_index(selectors, i)));
    if (!now || now == g_ptr_array_index(before, i))
      continue;
    auto *probe = g_new(switch_probe, 1);
    *probe = {player, serial};
    gst_pad_add_probe(now, GST_PAD_PROBE_TYPE_BUFFER, switch_probe_cb, probe, g_free);
    probes++;
  }

  if (probes > 0) {
    w->probes_left = probes;
    w->switching_since = g_get_monotonic_time();
    GST_DEBUG_OBJECT(player, "Track switch (%s = %d) until %d pad(s) flow", property, index,
                     probes);
  }
}

gboolean velmora_gst_workarounds_hold_request(VelmoraPlayer *player, GstMessage *msg,
                                              VelmoraGstRequest request) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (!w || w->replaying)
    return FALSE;

  check_deadlines(player);

  if (request == VELMORA_GST_REQUEST_STREAM_CHANGE && classic_switch_must_park(player)) {
    GST_DEBUG_OBJECT(player, "Track switch parked until playing");
    w->switch_parked = TRUE;
    return TRUE;
  }

  /* Once one request waits, the later ones wait behind it: their effects
   * build on one another (stop then play, select then seek). */
  if (w->held.empty() && !must_wait(w, request))
    return FALSE;

  if (request == VELMORA_GST_REQUEST_STREAM_CHANGE) {
    /* It applies the stream lists as they are when it runs: one is enough. */
    for (const auto &held : w->held) {
      if (held.request == VELMORA_GST_REQUEST_STREAM_CHANGE) {
        GST_DEBUG_OBJECT(player, "Stream change already waiting");
        return TRUE;
      }
    }
  }
  coalesce(player, request);

  GST_DEBUG_OBJECT(player, "Request %d waits (loading: %d, switching: %d, %u waiting)", request,
                   is_loading(w), is_switching(w), static_cast<guint>(w->held.size()));
  w->held.push_back({gst_message_ref(msg), request});
  ensure_check_source(player);
  return TRUE;
}

/* A load whose item a waiting request replaces (an item change, a subtitle
 * reload or a stop) need not preroll: once its streams started, decodebin3
 * has created its output slots and the classic playbin's synchroniser has
 * seen every stream start, so the replacing requests go now, before the
 * replaced item plays or shows a frame. */
gboolean velmora_gst_workarounds_drop_superseded(VelmoraPlayer *player, GstMessage *msg) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (!w || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_STREAM_START ||
      GST_MESSAGE_SRC(msg) != GST_OBJECT_CAST(player->playbin) || !is_loading(w) || w->instant)
    return FALSE;

  gboolean superseded = FALSE;
  for (const auto &held : w->held) {
    superseded = superseded || is_barrier(held.request, {VELMORA_GST_REQUEST_ITEM_CHANGE,
                                                         VELMORA_GST_REQUEST_SUBURI_CHANGE,
                                                         VELMORA_GST_REQUEST_STOP});
  }
  if (!superseded)
    return FALSE;

  settle_load(player, "replaced once its streams started");
  std::vector<GstMessage *> handled = replay(player);
  release_handled(handled); /* the player may be gone from here on */
  return TRUE;
}

gboolean velmora_gst_workarounds_handle_message(VelmoraPlayer *player, GstMessage *msg) {
  VelmoraGstWorkarounds *w = player->workarounds;
  gboolean own = FALSE;

  if (!w)
    return FALSE;

  switch (GST_MESSAGE_TYPE(msg)) {
  case GST_MESSAGE_ASYNC_DONE:
    if (GST_MESSAGE_SRC(msg) == GST_OBJECT_CAST(player->playbin)) {
      /* The dispatcher counted this one already */
      if (!w->instant && player->async_done_dispatched > w->load_async_mark)
        settle_load(player, "prerolled");
      if (w->awaiting_selection_flush)
        settle_switch(player, "selection flushed");
      if (player->async_done_dispatched > w->pause_async_mark)
        w->pausing_since = 0;
    }
    break;
  case GST_MESSAGE_STREAM_START:
    if (w->instant && GST_MESSAGE_SRC(msg) == GST_OBJECT_CAST(player->playbin))
      settle_load(player, "stream started");
    break;
  case GST_MESSAGE_STREAMS_SELECTED:
    /* The classic playbin posts it too, before its switch took effect */
    if (player->use_playbin3 && is_switching(w) && !w->awaiting_selection_flush)
      settle_switch(player, "selected");
    break;
  case GST_MESSAGE_STATE_CHANGED:
    if (GST_MESSAGE_SRC(msg) == GST_OBJECT_CAST(player->playbin)) {
      GstState new_state = GST_STATE_VOID_PENDING;
      gst_message_parse_state_changed(msg, nullptr, &new_state, nullptr);
      if (new_state == GST_STATE_PLAYING)
        w->resuming_since = 0;
    }
    if (w->switch_parked && GST_MESSAGE_SRC(msg) == GST_OBJECT_CAST(player->playbin) &&
        !classic_switch_must_park(player)) {
      GST_DEBUG_OBJECT(player, "Applying parked track switch");
      w->switch_parked = FALSE;
      velmora_playbin_bus_post_stream_change(player->bus);
    }
    break;
  case GST_MESSAGE_ERROR:
    settle_load(player, "failed");
    settle_switch(player, "failed");
    break;
  case GST_MESSAGE_APPLICATION: {
    const GstStructure *s = gst_message_get_structure(msg);
    gint serial = 0;
    if (s && gst_structure_has_name(s, wake_up_name)) {
      own = TRUE;
      if (gst_structure_get_int(s, "serial", &serial) &&
          serial == g_atomic_int_get(&w->switch_serial) && w->probes_left > 0 &&
          --w->probes_left == 0)
        settle_switch(player, "new pads flow");
    }
    break;
  }
  default:
    break;
  }

  std::vector<GstMessage *> handled;
  if (!w->held.empty()) {
    check_deadlines(player);
    handled = replay(player);
  }
  release_handled(handled); /* the player may be gone from here on */
  return own;
}

gboolean velmora_gst_workarounds_item_change_joins_load(VelmoraPlayer *player,
                                                        VelmoraMediaItem *item, gint mode) {
  VelmoraGstWorkarounds *w = player->workarounds;

  if (!w || !item || item != w->loading_item || w->instant || !w->held.empty() ||
      mode != VELMORA_QUEUE_ITEM_CHANGE_NORMAL || player->pending_position != 0)
    return FALSE;

  g_autofree gchar *uri = velmora_media_item_get_playback_uri(item);
  g_autofree gchar *suburi = velmora_media_item_get_suburi(item);
  return g_strcmp0(uri, w->loading_uri) == 0 && g_strcmp0(suburi, w->loading_suburi) == 0;
}

guint velmora_gst_workarounds_n_held(VelmoraPlayer *player) {
  VelmoraGstWorkarounds *w = player->workarounds;
  return w ? static_cast<guint>(w->held.size()) : 0;
}
