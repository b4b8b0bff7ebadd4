/* Velmora: the player's requests and the handling of pipeline messages.
 *
 * Everything here except the posting functions runs on the player's worker
 * thread, one message at a time. */
#include "velmora-playbin-bus-private.h"

#include "velmora-bus-vocabulary-private.h"
#include <gst/audio/audio.h>
#include <gst/pbutils/pbutils.h>

#include <cfloat>

#include "velmora-features-triggers-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-gst-workarounds-private.h"
#include "velmora-media-item-private.h"
#include "velmora-player-private.h"
#include "velmora-queue-private.h"
#include "velmora-stream-list-private.h"
#include "velmora-stream-private.h"
#include "velmora-timeline-private.h"

// Debug category for this file. It is registered in velmora_playbin_bus_initialize, so no logging
// here happens before that call.
#define GST_CAT_DEFAULT velmora_playbin_bus_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

namespace {

// Ids of the request structures. Each value indexes structure_names, so both must keep the same
// order. control_request_of and handle_application treat STRUCTURE_UNKNOWN and any unmatched id as
// no request.
enum struct_id {
  STRUCTURE_UNKNOWN = 0,
  STRUCTURE_SET_PROP,
  STRUCTURE_SET_PLAY_FLAG,
  STRUCTURE_SEEK,
  STRUCTURE_RATE_CHANGE,
  STRUCTURE_ADVANCE_FRAME,
  STRUCTURE_STREAM_CHANGE,
  STRUCTURE_CURRENT_ITEM_CHANGE,
  STRUCTURE_ITEM_SUBURI_CHANGE,
  STRUCTURE_USER_MESSAGE,
  N_STRUCTURES,
};

// Field ids. Each value indexes field_names, so a new field needs its name added at the same
// position.
enum field_id {
  FIELD_UNKNOWN = 0,
  FIELD_NAME,
  FIELD_VALUE,
  FIELD_FLAG,
  FIELD_POSITION,
  FIELD_SEEK_METHOD,
  FIELD_RATE,
  FIELD_MEDIA_ITEM,
  FIELD_ITEM_CHANGE_MODE,
  N_FIELDS,
};

// Names carried by the application messages, in struct_id order. The posting functions and the
// handlers both read them through sname, so the two sides always agree.
const gchar *const structure_names[N_STRUCTURES] = {
    "unknown",       "set-prop",      "set-play-flag",       "seek",
    "rate-change",   "advance-frame", "stream-change",       "current-item-change",
    "item-suburi-change", "user-message",
};

const gchar *const field_names[N_FIELDS] = {
    "unknown", "name", "value", "flag", "position", "seek-method", "rate", "media-item",
    "item-change-mode",
};

// Lookup between structure names and struct_id. It is filled in by structures.init() in
// velmora_playbin_bus_initialize.
velmora::bus_vocabulary<struct_id, N_STRUCTURES> structures(structure_names);

inline const gchar *sname(struct_id id) {
  return structures.name(id);
}

// Indexes field_names directly, so the same static key is used for both writing and reading a
// field.
inline const gchar *fname(field_id id) {
  return field_names[id];
}

struct_id structure_id_of(const GstStructure *structure) {
  return structures.id_of(structure);
}

// Compares within FLT_EPSILON (about 1.19e-7). A rate of 1.00000005 therefore counts as 1.0, while
// 1.001 does not.
inline gboolean doubles_equal(gdouble a, gdouble b) {
  return G_APPROX_VALUE(a, b, FLT_EPSILON);
}

inline gboolean is_playing_or_paused(GstState state) {
  return state == GST_STATE_PAUSED || state == GST_STATE_PLAYING;
}

// The application message takes ownership of @structure. @src may be nullptr, which every posting
// function except set_prop passes.
void post(GstBus *bus, GstObject *src, GstStructure *structure) {
  gst_bus_post(bus, gst_message_new_application(src, structure));
}

// Names the DOT file after the player's address plus @suffix, so graphs from several players don't
// mix. Anything beyond the 40-byte buffer is cut off by g_snprintf. The macro writes a file only
// when GStreamer's dump directory is configured.
void dump_graph(VelmoraPlayer *player, const gchar *suffix) {
  gchar name[40];

  g_snprintf(name, sizeof(name), "velmora.%p.%s", static_cast<gpointer>(player), suffix);
  GST_DEBUG_BIN_TO_DOT_FILE_WITH_TS(GST_BIN_CAST(player->playbin), GST_DEBUG_GRAPH_SHOW_ALL,
                                    name);
}

// Returns 0 when the player type has no signal by that name.
guint signal_id(const gchar *name) {
  return g_signal_lookup(name, VELMORA_TYPE_PLAYER);
}

// Reads the player's speed under the object lock.
gdouble get_speed(VelmoraPlayer *player) {
  velmora::object_lock lock(player);
  return player->speed;
}

// -1 stands for an unknown position. It covers both a failed query and an unset value, and callers
// test for a negative result.
gint64 query_position(VelmoraPlayer *player) {
  gint64 position = -1;

  if (!gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position))
    position = -1;
  return position;
}

// Takes a reference while the lock is held, so the item outlives a later replacement of
// played_item. The caller must unref a non-null result.
VelmoraMediaItem *ref_played_item(VelmoraPlayer *player) {
  velmora::object_lock lock(player);
  return player->played_item ? VELMORA_MEDIA_ITEM(gst_object_ref(player->played_item)) : nullptr;
}

// Declared ahead because set_pipeline_state ends a position hold.
void release_position_hold(VelmoraPlayer *player, gboolean resume);

/* Taking the pipeline down ends a hold for a position. */
GstStateChangeReturn set_pipeline_state(VelmoraPlayer *player, GstState state) {
  // Any request for READY or lower, such as a stop, an error or a reload, drops a pending hold.
  // The hold is released without resuming, so a PAUSED hold cannot later push the pipeline to
  // PLAYING.
  GstStateChangeReturn ret = velmora_gst_workarounds_set_state(player, state);

  if (state <= GST_STATE_READY)
    release_position_hold(player, FALSE);
  return ret;
}

/* Called right before sending an event whose completion ASYNC_DONE tells:
 * the ASYNC_DONEs posted but not handled yet, and the one a completed state
 * change still owes (playbin posts it just after its STATE_CHANGED), belong
 * to earlier changes. */
void set_async_done_barrier(VelmoraPlayer *player) {
  // Example: with posted=7 and dispatched=5, two ASYNC_DONEs are still queued, so stale=2 and
  // barrier=7. handle_async_done ignores the 6th and 7th, and the 8th is this request's. With
  // nothing queued but async_done_owed set, stale=1. The unsigned subtraction stays correct when
  // the counter wraps.
  guint posted = static_cast<guint>(g_atomic_int_get(&player->async_done_posted));
  guint waiting = posted - player->async_done_dispatched;
  guint stale = MAX(waiting, player->async_done_owed ? 1u : 0u);

  player->async_done_barrier = player->async_done_dispatched + stale;
}

// Logs only an actual change of the target.
void set_target_state(VelmoraPlayer *player, GstState state) {
  if (player->target_state != state) {
    GST_DEBUG_OBJECT(player, "Target state: %s", gst_element_state_get_name(state));
    player->target_state = state;
  }
}

/* A new load starts clean, whether or not a reset ran since a failure. */
void clear_error_mark(VelmoraPlayer *player) {
  // Cleared under the lock because had_error is read by handle_eos and tested-and-set by
  // handle_error.
  velmora::object_lock lock(player);
  player->had_error = FALSE;
}

/* ---- Playback control (requests from the player) ---- */

void handle_request_state(VelmoraPlayer *player, GstMessage *msg) {
  // Requests for PAUSED or PLAYING first make sure that something is loaded. Requests that come
  // from the player also move target_state. Requests from other sources only drive the pipeline.
  GstState state = GST_STATE_VOID_PENDING;
  gboolean from_player = (GST_MESSAGE_SRC(msg) == GST_OBJECT_CAST(player));

  gst_message_parse_request_state(msg, &state);

  // Only PAUSED and PLAYING need an item; lower states are applied directly.
  if (state >= GST_STATE_PAUSED) {
    gboolean has_item;

    {
      velmora::object_lock lock(player);
      // The pending_item check covers a load that was asked for but has not reached STREAM_START
      // yet.
      has_item = (player->played_item || player->pending_item);
    }

    if (!has_item) {
      /* Stopping, an error or the end of the queue let go of the played
       * item; play the queue's current item again when there is one. */
      VelmoraMediaItem *current = velmora_queue_get_current_item(player->queue);

      if (!current) {
        GST_DEBUG_OBJECT(player, "Ignoring state request without a media item");
        return;
      }
      GST_DEBUG_OBJECT(player, "Reloading current item");
      clear_error_mark(player);
      /* A reload is a normal load: handed to a running classic playbin, the
       * URI would wait as the next group and switch in at the end of the
       * stream. */
      GstState pipeline_state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
      // A timeout of 0 reads the pipeline's state without waiting for a pending change to finish.
      gst_element_get_state(player->playbin, &pipeline_state, &pending, 0);
      // Checks the pending state as well, so a load that is still heading to PAUSED is also taken
      // down before the new URI is set.
      if (pipeline_state > GST_STATE_READY || pending > GST_STATE_READY)
        set_pipeline_state(player, GST_STATE_READY);
      velmora_player_set_pending_item(player, current, VELMORA_QUEUE_ITEM_CHANGE_NORMAL);
      gst_object_unref(current);
    }

    // The target is recorded before the buffering check, so handle_buffering knows what to resume
    // to once buffering ends.
    if (from_player)
      set_target_state(player, state);

    // While buffering, the pipeline is left paused. handle_buffering sets PLAYING when the buffer
    // reaches 100%, provided the target is then above PAUSED.
    if (player->is_buffering) {
      GST_DEBUG_OBJECT(player, "Buffering, %s applied when done",
                       gst_element_state_get_name(state));
      return;
    }
  } else if (from_player) {
    set_target_state(player, state);
  }

  GST_INFO_OBJECT(player, "Changing state to: %s", gst_element_state_get_name(state));
  // Reached for lower states, and for PAUSED/PLAYING when not buffering.
  set_pipeline_state(player, state);
}

/* ---- Starting at a position ----
 * A seek asked for while an item loads runs once it prerolled; until then
 * the pipeline waits at PAUSED and video sinks keep the preroll frame to
 * themselves, so neither a frame nor a sound from before the position gets
 * out. */

void set_preroll_frames_hidden(VelmoraPlayer *player, gboolean hidden) {
  // Showing again restores only the sinks this function switched off, then empties the record, so
  // sinks that were already hiding their preroll stay that way.
  if (!hidden) {
    for (guint i = 0; i < player->preroll_hidden->len; i++)
      g_object_set(g_ptr_array_index(player->preroll_hidden, i), "show-preroll-frame", TRUE,
                   nullptr);
    g_ptr_array_set_size(player->preroll_hidden, 0);
    return;
  }

  GstElement *sink = nullptr;
  // g_object_get hands back a reference, which the unref at the end drops.
  g_object_get(player->playbin, "video-sink", &sink, nullptr);
  if (!sink)
    return;

  // Touches only elements with a boolean show-preroll-frame that is currently TRUE. Only those go
  // into preroll_hidden, so that showing them again restores exactly what was changed.
  auto hide = [player](GstElement *element) {
    GParamSpec *pspec =
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "show-preroll-frame");
    gboolean shown = FALSE;
    if (!pspec || pspec->value_type != G_TYPE_BOOLEAN)
      return;
    g_object_get(element, "show-preroll-frame", &shown, nullptr);
    if (!shown)
      return;
    g_object_set(element, "show-preroll-frame", FALSE, nullptr);
    g_ptr_array_add(player->preroll_hidden, gst_object_ref(element));
  };
  hide(sink);
  // For a bin sink, every nested element is checked too, since the actual video sink may sit
  // inside it.
  if (GST_IS_BIN(sink)) {
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(sink));
    // A captureless lambda converts to the iterator's C callback. The stateful hide lambda reaches
    // it through the data pointer.
    gst_iterator_foreach(
        it,
        [](const GValue *value, gpointer data) noexcept {
          (*static_cast<decltype(hide) *>(data))(GST_ELEMENT(g_value_get_object(value)));
        },
        &hide);
    gst_iterator_free(it);
  }
  gst_object_unref(sink);
}

/* A seek to @position waits for the load under way to preroll. */
void hold_until_seek(VelmoraPlayer *player, gint64 position) {
  // Nothing is done if a hold is already running, if there is no positive position to reach, or if
  // the pipeline has already prerolled (a prerolled pipeline gets the seek straight away).
  if (player->position_hold || position <= 0 || player->current_state > GST_STATE_READY)
    return;
  // Frames are hidden even when no hold follows, so a load going only to PAUSED does not show a
  // frame from before the position.
  set_preroll_frames_hidden(player, TRUE);

  GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(player->playbin, &state, &pending, 0);
  // Only a load heading to PLAYING has to be stopped at PAUSED. A load whose target is PAUSED
  // stays there on its own.
  if (pending != GST_STATE_PLAYING)
    return;
  GST_DEBUG_OBJECT(player, "Holding at PAUSED until the seek to %" GST_TIME_FORMAT,
                   GST_TIME_ARGS(position));
  // Set before the state change so that release_position_hold knows there is a hold to end.
  player->position_hold = TRUE;
  set_pipeline_state(player, GST_STATE_PAUSED);
}

/* The pipeline goes on to the target state; a cut-short hold (stop, new
 * item) just forgets it. */
void release_position_hold(VelmoraPlayer *player, gboolean resume) {
  // Always shows the frames again, even when there was no hold, because hold_until_seek may have
  // hidden them without holding.
  set_preroll_frames_hidden(player, FALSE);
  if (!player->position_hold)
    return;
  player->position_hold = FALSE;
  // Resumes only if the target is still PLAYING. While buffering, handle_buffering does the resume
  // instead.
  if (resume && player->target_state == GST_STATE_PLAYING && !player->is_buffering) {
    GST_DEBUG_OBJECT(player, "Position reached, playing");
    set_pipeline_state(player, GST_STATE_PLAYING);
  }
}

// Declared ahead for handle_seek.
void seek_to(VelmoraPlayer *player, gint64 position, gint method);

void handle_seek(VelmoraPlayer *player, const GstStructure *structure) {
  // These defaults are kept when a field is missing.
  gint64 position = 0;
  gint method = VELMORA_PLAYER_SEEK_METHOD_NORMAL;

  gst_structure_get(structure, fname(FIELD_POSITION), G_TYPE_INT64, &position,
                    fname(FIELD_SEEK_METHOD), G_TYPE_INT, &method, nullptr);

  // A seek is meaningful only when the player means to be paused or playing.
  if (!is_playing_or_paused(player->target_state)) {
    GST_DEBUG_OBJECT(player, "Ignoring seek while stopped");
    return;
  }

  // Before preroll the position is stored in seconds, e.g. 2500000000 ns becomes 2.5.
  // handle_state_changed posts it again after READY→PAUSED. The method given here is not stored.
  if (player->current_state <= GST_STATE_READY) {
    player->pending_position = static_cast<gdouble>(position) / GST_SECOND;
    GST_DEBUG_OBJECT(player, "Seek deferred until preroll: %.3lf", player->pending_position);
    hold_until_seek(player, position);
    return;
  }

  // The pipeline has prerolled, so the seek is sent now.
  seek_to(player, position, method);
}

void seek_to(VelmoraPlayer *player, gint64 position, gint method) {
  /* The seek's own preroll is at the position: that one shows. */
  set_preroll_frames_hidden(player, FALSE);

  GstSeekFlags flags;
  // ACCURATE decodes up to the exact position. FAST snaps to the nearest key unit. Any other value
  // gives a plain flushing seek.
  switch (method) {
  case VELMORA_PLAYER_SEEK_METHOD_ACCURATE:
    flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE;
    break;
  case VELMORA_PLAYER_SEEK_METHOD_FAST:
    flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST;
    break;
  default:
    flags = GST_SEEK_FLAG_FLUSH;
    break;
  }

  // Any rate other than 1.0 asks for trick mode as well.
  gdouble speed = get_speed(player);
  if (speed != 1.0)
    flags |= GST_SEEK_FLAG_TRICKMODE;

  GstEvent *event;
  // Forward playback covers [position, end). Backward playback uses the segment [0, position] and
  // plays from position down towards 0.
  if (speed >= 0) {
    event = gst_event_new_seek(speed, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, position,
                               GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE);
  } else {
    event = gst_event_new_seek(speed, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0,
                               GST_SEEK_TYPE_SET, position);
  }

  GST_INFO_OBJECT(player, "Seeking with rate %.2lf to: %" GST_TIME_FORMAT, speed,
                  GST_TIME_ARGS(position));

  // The tick is stopped while the seek flushes. handle_state_changed adds it back once the
  // pipeline reports PLAYING.
  velmora_player_remove_tick_source(player);
  // Must come before the send, so that ASYNC_DONEs already queued are not taken as this seek's
  // completion.
  set_async_done_barrier(player);
  // seeking stays TRUE until handle_async_done sees an ASYNC_DONE past the barrier.
  player->seeking = gst_element_send_event(player->playbin, event);

  if (!player->seeking) {
    GST_ERROR_OBJECT(player, "Could not seek");
    // If the seek is refused, a hold is released with resume, so the load continues to its target
    // instead of staying paused.
    release_position_hold(player, TRUE);
  } else if (player->pending_flush) {
    /* This seek flushes the streams a selection replaced as well; the
     * selection's own flush, after it, would take the position while this
     * seek runs (none yet) and undo it. */
    GST_DEBUG_OBJECT(player, "Seek flushes the pending stream selection too");
    // Cleared so that handle_streams_selected does not send a second flushing seek.
    player->pending_flush = FALSE;
  }
}

void apply_rate(VelmoraPlayer *player, gdouble rate) {
  // If nothing has prerolled or the player is stopped, the rate is only recorded.
  // handle_state_changed applies a non-1.0 speed through velmora_player_set_speed after the next
  // preroll.
  if (player->current_state <= GST_STATE_READY || player->target_state <= GST_STATE_READY) {
    /* Applied after the next preroll */
    velmora_player_handle_rate_changed(player, rate);
    return;
  }

  // An unknown position (-1) becomes GST_CLOCK_TIME_NONE below, which leaves that segment edge
  // unset.
  gint64 position = query_position(player);
  GstSeekFlags flags;

  // Snaps values close to 1 (e.g. 0.99999999) to exactly 1.0, so normal speed runs without trick
  // mode.
  if (doubles_equal(rate, 1.0)) {
    rate = 1.0;
    flags = GST_SEEK_FLAG_FLUSH;
  } else {
    flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_TRICKMODE;
  }

  GstEvent *event;
  // Same segment layout as seek_to: forward from the current position, or backward from the
  // current position down to 0.
  if (rate >= 0) {
    event = gst_event_new_seek(rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                               position >= 0 ? position : static_cast<gint64>(GST_CLOCK_TIME_NONE),
                               GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE);
  } else {
    event = gst_event_new_seek(rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                               position >= 0 ? 0 : static_cast<gint64>(GST_CLOCK_TIME_NONE),
                               GST_SEEK_TYPE_SET,
                               position >= 0 ? position : static_cast<gint64>(GST_CLOCK_TIME_NONE));
  }

  GST_INFO_OBJECT(player, "Changing rate to: %.2lf", rate);

  velmora_player_remove_tick_source(player);
  set_async_done_barrier(player);
  // speed_changing and requested_speed are set only when the event is accepted. handle_async_done
  // then reports requested_speed or applies pending_speed.
  if (gst_element_send_event(player->playbin, event)) {
    player->speed_changing = TRUE;
    player->requested_speed = rate;
  } else {
    GST_ERROR_OBJECT(player, "Could not change rate");
  }
}

void handle_rate_change(VelmoraPlayer *player, const GstStructure *structure) {
  gdouble rate = 1.0;

  gst_structure_get_double(structure, fname(FIELD_RATE), &rate);

  // Only the latest request is kept while a change is running. Asking for 1.5 and then 2.0 during
  // one change leaves pending_speed at 2.0.
  if (player->speed_changing) {
    GST_DEBUG_OBJECT(player, "Rate change in progress, remembering: %.2lf", rate);
    player->pending_speed = rate;
    return;
  }
  apply_rate(player, rate);
}

gboolean video_sink_can_step(VelmoraPlayer *player) {
  // g_autoptr releases the reference that g_object_get returns, on both exits.
  g_autoptr(GstElement) sink = nullptr;

  g_object_get(player->playbin, "video-sink", &sink, nullptr);
  if (!sink)
    return TRUE; /* no video chain: the step goes to the audio sink */

  // GST_STATE is read under the sink's own object lock.
  velmora::object_lock lock(sink);
  return GST_STATE(sink) >= GST_STATE_PAUSED;
}

void handle_advance_frame(VelmoraPlayer *player) {
  // Stepping needs a prerolled pipeline and a player that means to stay paused or playing.
  if (!is_playing_or_paused(player->current_state) ||
      !is_playing_or_paused(player->target_state)) {
    GST_DEBUG_OBJECT(player, "Ignoring frame step while stopped");
    return;
  }

  /* playbin hands the step to its video sink even when the media has no
   * video and that sink sits idle in NULL; a flushing step there leaves the
   * sink waiting for a preroll that never comes, and no later video plays. */
  if (!video_sink_can_step(player)) {
    GST_DEBUG_OBJECT(player, "Ignoring frame step without video");
    return;
  }

  // A step works only in PAUSED, so a playing player is paused first and stays paused afterwards.
  if (player->target_state != GST_STATE_PAUSED) {
    set_target_state(player, GST_STATE_PAUSED);
    set_pipeline_state(player, GST_STATE_PAUSED);
  }

  // One buffer at rate 1.0, flushing, and not intermediate.
  GstEvent *event = gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE);

  GST_DEBUG_OBJECT(player, "Advancing frame");

  velmora_player_remove_tick_source(player);
  set_async_done_barrier(player);
  // stepping stays TRUE until handle_async_done sees the step's ASYNC_DONE.
  player->stepping = gst_element_send_event(player->playbin, event);

  if (!player->stepping)
    GST_ERROR_OBJECT(player, "Could not advance frame");
}

void handle_async_done(VelmoraPlayer *player, GstMessage *msg) {
  // ASYNC_DONEs from child elements are ignored. Only playbin's are counted in sync with
  // async_done_posted.
  if (GST_MESSAGE_SRC(msg) != GST_OBJECT_CAST(player->playbin))
    return;

  // Any ASYNC_DONE from playbin settles the pending commit noted by handle_state_changed.
  player->async_pending = player->async_done_owed = FALSE;

  // Counts every ASYNC_DONE from playbin, including ignored ones, so the count keeps pace with
  // async_done_posted. Example: barrier 5 and dispatched 4 → this one becomes 5 and is ignored;
  // the next is 6 and is handled.
  if (++player->async_done_dispatched <= player->async_done_barrier) {
    GST_DEBUG_OBJECT(player, "Async done of an earlier change");
    return;
  }

  /* One that no request waits for ends a state change; or, if a state
   * change's completion was taken for a flushing request's (GstBin folds
   * the two into one, or not, by timing), it is that request's own: either
   * way the pipeline has settled where it now says. */
  if (!player->seeking && !player->stepping && !player->speed_changing)
    velmora_player_refresh_position(player);

  // The seek has finished: the position is refreshed, the application gets seek-done, and a
  // position hold lets the pipeline go on to PLAYING.
  if (player->seeking) {
    player->seeking = FALSE;
    GST_DEBUG_OBJECT(player, "Seek done");
    velmora_player_refresh_position(player);
    velmora_app_bus_post_simple_signal(player->app_bus, GST_OBJECT_CAST(player),
                                       signal_id("seek-done"));
    release_position_hold(player, TRUE);
  }

  // A finished step updates the position, since one frame has moved it.
  if (player->stepping) {
    player->stepping = FALSE;
    GST_DEBUG_OBJECT(player, "Frame advanced");
    velmora_player_refresh_position(player);
  }

  /* The states a flushing request passed through were not reported (see
   * handle_state_changed). Bound for PLAYING, the pipeline goes on and says
   * so; otherwise it stays where it is now (a pause asked meanwhile), and
   * nothing else would report it. */
  if (player->target_state != GST_STATE_PLAYING)
    velmora_player_refresh_state(player);

  if (player->speed_changing) {
    // A pending_speed of 0 means no rate is waiting.
    gdouble pending = player->pending_speed;

    /* The change is closed before a pending rate starts the next one, so no
     * later ASYNC_DONE can report a cleared request. */
    player->speed_changing = FALSE;
    player->pending_speed = 0;
    // A waiting rate starts a new change at once, and its own ASYNC_DONE reports it later.
    // Example: requested 1.5 with 2.0 pending → 2.0 is applied and 1.5 is never reported.
    if (pending != 0) {
      GST_DEBUG_OBJECT(player, "Changing rate to pending value: %.2lf -> %.2lf",
                       player->requested_speed, pending);
      player->requested_speed = 0;
      apply_rate(player, pending);
    } else {
      // Without a pending rate, the rate that was reached is reported.
      velmora_player_handle_rate_changed(player, player->requested_speed);
      player->requested_speed = 0;
    }
  }
}

// Runs when the queue's current item changes. The mode decides whether the pipeline is first taken
// to READY.
void handle_current_item_change(VelmoraPlayer *player, const GstStructure *structure) {
  VelmoraMediaItem *item = nullptr;
  gint mode = VELMORA_QUEUE_ITEM_CHANGE_NORMAL;

  gst_structure_get(structure, fname(FIELD_MEDIA_ITEM), VELMORA_TYPE_MEDIA_ITEM, &item,
                    fname(FIELD_ITEM_CHANGE_MODE), G_TYPE_INT, &mode, nullptr);

  // Decided first, on the player's state as the request found it, before the clearing steps below.
  gboolean joins_load = velmora_gst_workarounds_item_change_joins_load(player, item, mode);

  // A new item starts with no deferred seek, no hold, no missing-plugin records and no error mark.
  player->pending_position = 0;
  release_position_hold(player, FALSE);
  // Emptying the record lets a plug-in that the new item also lacks be reported again.
  g_ptr_array_set_size(player->missing_plugins, 0);
  clear_error_mark(player);

  if (joins_load) {
    GST_DEBUG_OBJECT(player, "Item change joins the load under way");
    GstState target = player->target_state;
    {
      velmora::object_lock lock(player);
      // With autoplay on, the target is forced to PLAYING, under the lock that guards autoplay.
      if (player->autoplay)
        target = player->target_state = GST_STATE_PLAYING;
    }
    if (target != player->current_state)
      set_pipeline_state(player, target);
    // gst_structure_get returned a reference to the item, which is dropped on this path as well.
    gst_object_unref(item);
    return;
  }

  // A NORMAL change, or a pipeline still at NULL, is loaded from READY. In other modes the
  // pipeline keeps running when the item is handed over.
  if (player->current_state <= GST_STATE_NULL || mode == VELMORA_QUEUE_ITEM_CHANGE_NORMAL)
    set_pipeline_state(player, GST_STATE_READY);

  velmora_player_set_pending_item(player, item, static_cast<VelmoraQueueItemChangeMode>(mode));

  if (item) {
    {
      velmora::object_lock lock(player);
      if (player->autoplay)
        player->target_state = GST_STATE_PLAYING;
    }

    // Example: a NORMAL change with target PAUSED and current PAUSED still sets PAUSED, so the
    // item reloaded from READY prerolls. In another mode, only a difference between target and
    // current triggers a state change.
    if ((mode == VELMORA_QUEUE_ITEM_CHANGE_NORMAL && is_playing_or_paused(player->target_state)) ||
        player->target_state != player->current_state) {
      GST_INFO_OBJECT(player, "Changing state to: %s",
                      gst_element_state_get_name(player->target_state));
      set_pipeline_state(player, player->target_state);
    }
    gst_object_unref(item);
  } else {
    // No item means nothing to play: the player stops at READY.
    set_target_state(player, GST_STATE_READY);
    if (player->current_state != GST_STATE_READY)
      set_pipeline_state(player, GST_STATE_READY);
  }
}

void handle_item_suburi_change(VelmoraPlayer *player, const GstStructure *structure) {
  VelmoraMediaItem *item = nullptr;
  gboolean is_played;

  // A missing item field gives nullptr, and the request is then ignored.
  gst_structure_get(structure, fname(FIELD_MEDIA_ITEM), VELMORA_TYPE_MEDIA_ITEM, &item, nullptr);
  if (!item)
    return;

  {
    velmora::object_lock lock(player);
    // Compares pointers under the lock: only the item that is playing now needs a reload.
    is_played = (player->played_item == item);
  }

  // The item is reloaded through READY so that playback picks up the new subtitle URI, then goes
  // back to the target state.
  if (is_played) {
    GST_DEBUG_OBJECT(player, "Reloading played item with new subtitles");
    set_pipeline_state(player, GST_STATE_READY);
    velmora_player_set_pending_item(player, item, VELMORA_QUEUE_ITEM_CHANGE_NORMAL);
    set_pipeline_state(player, player->target_state);
  }

  gst_object_unref(item);
}

/* ---- Property requests ---- */

void handle_set_prop(VelmoraPlayer *player, GstMessage *msg, const GstStructure *structure) {
  // Properties are set on the object that posted the request, which may be playbin or another
  // element.
  GstObject *src = GST_MESSAGE_SRC(msg);
  const gchar *name = gst_structure_get_string(structure, fname(FIELD_NAME));
  const GValue *value = gst_structure_get_value(structure, fname(FIELD_VALUE));

  // A request without a source, a name or a value is dropped.
  if (!src || !name || !value)
    return;

  // Before preroll, playbin's volume and mute are stored in the player's cache instead of being
  // set. handle_state_changed applies them after preroll.
  if (src == GST_OBJECT_CAST(player->playbin) && player->current_state <= GST_STATE_READY) {
    /* playbin forgets these before preroll; they are applied afterwards */
    if (g_str_equal(name, "volume")) {
      velmora_player_handle_playbin_volume_changed(player, value);
      return;
    }
    if (g_str_equal(name, "mute")) {
      velmora_player_handle_playbin_mute_changed(player, value);
      return;
    }
  }

  // Serialising the value costs an allocation, so it is done only when LOG is enabled.
  if (GST_LEVEL_LOG <= _gst_debug_min) {
    gchar *value_str = gst_value_serialize(value);
    GST_LOG_OBJECT(player, "Setting %s property: %s", name, GST_STR_NULL(value_str));
    g_free(value_str);
  }
  g_object_set_property(G_OBJECT(src), name, value);

  // After playbin accepts a new subtitle font, the player is told which one is in use.
  if (src == GST_OBJECT_CAST(player->playbin) && g_str_equal(name, "subtitle-font-desc"))
    velmora_player_handle_subtitle_font_desc_applied(player, g_value_get_string(value));
}

void handle_set_play_flag(VelmoraPlayer *player, const GstStructure *structure) {
  // Handles a request to switch playbin "flags" bits on or off.
  guint flag = 0;
  gboolean enabled = FALSE;
  guint flags = 0;

  gst_structure_get(structure, fname(FIELD_FLAG), G_TYPE_UINT, &flag, fname(FIELD_VALUE),
                    G_TYPE_BOOLEAN, &enabled, nullptr);

  g_object_get(player->playbin, "flags", &flags, nullptr);

  // Example: flags 0x3 and flag 0x2 with enabled → all_set is TRUE, so nothing is written. @flag
  // may hold several bits, and they count as set only if every one of them is set.
  gboolean all_set = ((flags & flag) == flag);
  if (all_set == !!enabled)
    return;

  if (enabled)
    flags |= flag;
  else
    flags &= ~flag;

  GST_DEBUG_OBJECT(player, "%sabling play flag: %i", enabled ? "En" : "Dis", flag);
  // Writing "flags" back makes playbin post a property notify, which handle_property_notify passes
  // to the player.
  g_object_set(player->playbin, "flags", flags, nullptr);
}

// Turns playbin's property notifications into updates of the player's cached values.
void handle_property_notify(VelmoraPlayer *player, GstMessage *msg) {
  GstObject *src = nullptr;
  const gchar *name = nullptr;
  const GValue *value = nullptr;

  gst_message_parse_property_notify(msg, &src, &name, &value);

  // Only notifications from playbin itself are handled.
  if (src != GST_OBJECT_CAST(player->playbin) || !name)
    return;

  if (GST_LEVEL_LOG <= _gst_debug_min) {
    gchar *value_str = value ? gst_value_serialize(value) : nullptr;
    GST_LOG_OBJECT(player, "Received info about changed %s property: %s", name,
                   GST_STR_NULL(value_str));
    g_free(value_str);
  }

  // Until preroll, volume and mute notifications are ignored.
  if ((g_str_equal(name, "volume") || g_str_equal(name, "mute")) &&
      player->current_state <= GST_STATE_READY) {
    /* Until preroll the cached value wins: playbin reports its defaults while
     * it builds the pipeline, and the cache is applied right after preroll. */
    return;
  }

  // For the known properties, a notification without a value is dropped. Any other name is passed
  // on by name only.
  if (g_str_equal(name, "volume")) {
    if (value)
      velmora_player_handle_playbin_volume_changed(player, value);
  } else if (g_str_equal(name, "mute")) {
    if (value)
      velmora_player_handle_playbin_mute_changed(player, value);
  } else if (g_str_equal(name, "flags")) {
    if (value)
      velmora_player_handle_playbin_flags_changed(player, value);
  } else if (g_str_equal(name, "av-offset")) {
    if (value)
      velmora_player_handle_playbin_av_offset_changed(player, value);
  } else if (g_str_equal(name, "text-offset")) {
    if (value)
      velmora_player_handle_playbin_text_offset_changed(player, value);
  } else {
    velmora_player_handle_playbin_common_prop_changed(player, name);
  }
}

/* ---- Pipeline states ---- */

void update_duration(VelmoraPlayer *player) {
  // Stores the queried duration on the played item and tells the managers when it changes.
  gint64 duration = 0;

  // If the query fails, the stored duration is left as it is.
  if (!gst_element_query_duration(player->playbin, GST_FORMAT_TIME, &duration))
    return;
  // A negative result is stored as 0 seconds.
  if (duration < 0)
    duration = 0;

  VelmoraMediaItem *item = ref_played_item(player);
  if (!item)
    return;

  // Example: 90500000000 ns is stored as 90.5 s. The managers hear of it only when set_duration
  // returns TRUE.
  if (velmora_media_item_set_duration(item, static_cast<gdouble>(duration) / GST_SECOND,
                                      player->app_bus))
    velmora::tell_managers(
        player,
        [=](VelmoraReactablesManager *m) {
          velmora_reactables_manager_trigger_item_updated(m, item,
                                                          VELMORA_REACTABLE_ITEM_UPDATED_DURATION);
        },
        [=](VelmoraFeaturesManager *m) { velmora_features_manager_trigger_item_updated(m, item); });
  gst_object_unref(item);
}

void handle_state_changed(VelmoraPlayer *player, GstMessage *msg) {
  // Tracks playbin's state changes and derives the player's reported state, EOS mark, tick and
  // post-preroll setup from them.
  GstState old_state, new_state, pending_state;
  gboolean eos_mark;

  // Child elements' state changes are not followed.
  if (GST_MESSAGE_SRC(msg) != GST_OBJECT_CAST(player->playbin))
    return;

  gst_message_parse_state_changed(msg, &old_state, &new_state, &pending_state);
  // current_state mirrors playbin's state as reported, and the other handlers test it.
  player->current_state = new_state;

  /* An asynchronous change commits when it reaches PAUSED (or its target);
   * the ASYNC_DONE comes right after this message */
  if (player->async_pending &&
      (new_state == GST_STATE_PAUSED ||
       (new_state == GST_STATE_PLAYING && pending_state == GST_STATE_VOID_PENDING))) {
    // The commit is noted here. set_async_done_barrier then counts the ASYNC_DONE still owed as
    // stale for a seek sent in between.
    player->async_pending = FALSE;
    player->async_done_owed = TRUE;
  }

  GST_DEBUG_OBJECT(player, "Pipeline state: %s -> %s (pending %s)",
                   gst_element_state_get_name(old_state), gst_element_state_get_name(new_state),
                   gst_element_state_get_name(pending_state));
  // Each state gets its own DOT graph, named after the state.
  dump_graph(player, gst_element_state_get_name(new_state));

  // During a flushing seek or rate change, PAUSED and PLAYING are the seek's own transient states
  // and are not reported. The EOS mark is cleared.
  if (player->seeking || player->speed_changing) {
    /* The transient pause of a flushing seek is not for the application */
    if (is_playing_or_paused(new_state))
      return;
    eos_mark = FALSE;
  } else {
    // handle_eos asked for PAUSED, so that PAUSED is the end of the stream. The mark is consumed
    // once.
    eos_mark = (player->pending_eos && new_state == GST_STATE_PAUSED);
    if (eos_mark)
      player->pending_eos = FALSE;
  }
  // Written atomically because the EOS mark is read outside this thread.
  g_atomic_int_set(&player->eos, eos_mark);

  if (new_state <= GST_STATE_READY) {
    // At READY or below the player is reset, and any operation waiting for ASYNC_DONE is dropped.
    velmora_player_reset(player, FALSE);
    /* Operations awaiting ASYNC_DONE were cut short */
    player->seeking = player->stepping = player->speed_changing = FALSE;
    player->requested_speed = player->pending_speed = 0;
  }

  // The position tick runs only in PLAYING.
  if (new_state == GST_STATE_PLAYING)
    velmora_player_add_tick_source(player);
  else
    velmora_player_remove_tick_source(player);

  // When going down, the position is refreshed before the state is reported; when going up, after
  // it. A same-level change refreshes only the state.
  if (new_state < old_state)
    velmora_player_refresh_position(player);
  velmora_player_refresh_state(player);
  if (new_state > old_state)
    velmora_player_refresh_position(player);

  // A finished preroll from READY, at its final state or on the way to PLAYING. This is the point
  // where the values playbin forgot before preroll are applied.
  if (old_state == GST_STATE_READY && new_state == GST_STATE_PAUSED &&
      (pending_state == GST_STATE_VOID_PENDING || pending_state == GST_STATE_PLAYING)) {
    gdouble volume, speed;
    gboolean mute;

    GST_DEBUG_OBJECT(player, "Setting cached playbin props after preroll");

    {
      velmora::object_lock lock(player);
      volume = player->volume;
      mute = player->mute;
      speed = player->speed;
    }

    // The cached volume and mute are applied now, which also overrides the defaults playbin
    // reported while building.
    velmora_player_set_volume(player, volume);
    velmora_player_set_mute(player, mute);
    // Normal speed needs no seek, so only a different speed is applied.
    if (!doubles_equal(speed, 1.0))
      velmora_player_set_speed(player, speed);

    /* Posted: it waits, like any seek, until the load has settled */
    if (!doubles_equal(player->pending_position, 0)) {
      // The seek deferred by handle_seek is posted as a request. pending_position is then cleared
      // so it runs only once.
      velmora_player_seek(player, player->pending_position);
      player->pending_position = 0;
    }

    // The duration is known after preroll.
    update_duration(player);

    // The classic playbin's decoders are found here. With playbin3 they are found from the stream
    // selection instead.
    if (!player->use_playbin3)
      velmora_player_find_active_decoders(player);
  }
}

// Pauses the pipeline while buffering and resumes it afterwards, for a player whose target is
// PLAYING.
void handle_buffering(VelmoraPlayer *player, GstMessage *msg) {
  gint percent = 0;

  gst_message_parse_buffering(msg, &percent);
  GST_LOG_OBJECT(player, "Buffering: %i%%", percent);

  // Any value below 100% counts as buffering. Only a change between buffering and not buffering
  // does anything.
  gboolean is_buffering = (percent < 100);
  if (is_buffering == player->is_buffering)
    return;
  player->is_buffering = is_buffering;

  // The application hears the start of buffering, and its end only when the pipeline will not
  // change state (target PAUSED or lower). With a PLAYING target, the new state's own message
  // reports it.
  if (is_buffering || player->target_state <= GST_STATE_PAUSED)
    velmora_player_refresh_state(player);

  // With a target of PAUSED or lower, buffering never moves the pipeline.
  if (player->target_state <= GST_STATE_PAUSED)
    return;

  // Example: 40% while playing → PAUSED; the later 100% → PLAYING.
  GstState state = is_buffering ? GST_STATE_PAUSED : GST_STATE_PLAYING;
  if (set_pipeline_state(player, state) == GST_STATE_CHANGE_FAILURE)
    GST_WARNING_OBJECT(player, "HANDLE BUFFERING STATE CHANGE ERROR");
}

void handle_eos(VelmoraPlayer *player, GstMessage *msg) {
  /* playbin's EOS carries the number of the sinks' EOS events: one numbered
   * before the worker last took the pipeline down ended the item before. */
  if (gst_util_seqnum_compare(GST_MESSAGE_SEQNUM(msg), player->teardown_seqnum) < 0) {
    // An EOS older than the last teardown belongs to the item that was taken down.
    GST_DEBUG_OBJECT(player, "Ignoring EOS of the earlier item");
    return;
  }
  GST_INFO_OBJECT(player, "EOS");

  {
    velmora::object_lock lock(player);
    // After an error, the EOS that follows it is not handled.
    if (player->had_error)
      return;
  }

  // TRUE means the queue has taken care of the end, for example by moving to the next item, so
  // nothing here pauses.
  if (velmora_queue_handle_eos(player->queue, player))
    return;

  // The PAUSED this causes is reported through the EOS mark in handle_state_changed.
  player->pending_eos = TRUE;
  set_pipeline_state(player, GST_STATE_PAUSED);
}

void stop_after_error(VelmoraPlayer *player) {
  // Brings the pipeline to READY after an error and makes sure the player is reset even when no
  // state change reports it.
  GstState state = GST_STATE_VOID_PENDING;

  set_pipeline_state(player, GST_STATE_READY);
  // playbin's own state after the READY request, read without waiting.
  gst_element_get_state(player->playbin, &state, nullptr, 0);

  // If the pipeline was above READY, the READY change itself resets the player through
  // handle_state_changed.
  if (player->current_state > GST_STATE_READY || state > GST_STATE_READY)
    return;

  /* A failure while prerolling leaves playbin at READY: setting READY again
   * changes nothing, so no state change will reset the player. */
  GST_DEBUG_OBJECT(player, "Failed before preroll");
  if (player->use_playbin3) {
    velmora_player_reset(player, FALSE);
    /* Follow-up errors of this failure are still on their way */
    velmora::object_lock lock(player);
    // The mark makes handle_error keep quiet about follow-up errors and handle_eos ignore EOS,
    // until clear_error_mark runs at the next load.
    player->had_error = TRUE;
  } else {
    /* The classic playbin also keeps the elements that failed running;
     * going through NULL brings them down (and resets the player). */
    set_pipeline_state(player, GST_STATE_NULL);
    set_pipeline_state(player, GST_STATE_READY);
  }
}

/* A message posted before the worker last took the pipeline down, by an
 * element that has left playbin since, came from the chain of an earlier item
 * that the item change or stop tore down (the worker meets it only after that
 * change returned): it says nothing about what plays now. The classic
 * playbin's multiqueue and matroskademux, for two, fail with "not-negotiated"
 * when their item goes to READY under them. An element dropped by its own
 * failure (a source that cannot open) posted after that: its error is the
 * new item's. */
gboolean posted_by_earlier_item(VelmoraPlayer *player, GstMessage *msg) {
  // TRUE only for an element outside playbin whose message is older than the last teardown.
  GstObject *src = GST_MESSAGE_SRC(msg);

  // playbin itself and its present descendants are always current. An element that has left
  // playbin counts as stale only if its message came before the teardown.
  return gst_util_seqnum_compare(GST_MESSAGE_SEQNUM(msg), player->teardown_seqnum) < 0 &&
         GST_IS_ELEMENT(src) && src != GST_OBJECT_CAST(player->playbin) &&
         !gst_object_has_as_ancestor(src, GST_OBJECT_CAST(player->playbin));
}

void handle_error(VelmoraPlayer *player, GstMessage *msg) {
  // Reports the first error of a failure to the application and stops the pipeline. Later errors
  // are only logged.
  GError *error = nullptr;
  gchar *debug_info = nullptr;
  gboolean had_error;

  // Errors from the chain of an item that was torn down are dropped before they can mark the
  // player.
  if (posted_by_earlier_item(player, msg)) {
    GST_DEBUG_OBJECT(player, "Ignoring error of the earlier item's %s", GST_MESSAGE_SRC_NAME(msg));
    return;
  }

  gst_message_parse_error(msg, &error, &debug_info);
  GST_ERROR_OBJECT(player, "Error: %s", error ? error->message : "unknown");
  GST_DEBUG_OBJECT(player, "Error from %s: %s", GST_MESSAGE_SRC_NAME(msg),
                   GST_STR_NULL(debug_info));
  dump_graph(player, "ERROR");

  {
    // Test-and-set under the lock: the first error sees FALSE and is reported. Every later one
    // sees TRUE until a new load clears the mark.
    velmora::object_lock lock(player);
    had_error = player->had_error;
    player->had_error = TRUE;
  }

  // The tick is stopped first, so no position updates run while the pipeline is being stopped.
  velmora_player_remove_tick_source(player);
  stop_after_error(player);

  /* A failure often makes several elements post errors before the pipeline
   * stopped; the application hears about the first one. */
  if (!had_error) {
    velmora_app_bus_post_error_signal(player->app_bus, GST_OBJECT_CAST(player), signal_id("error"),
                                      error, debug_info);
  } else {
    GST_DEBUG_OBJECT(player, "Not reporting follow-up error");
  }

  g_clear_error(&error);
  g_free(debug_info);
}

void handle_warning(VelmoraPlayer *player, GstMessage *msg) {
  // Forwards every current warning to the application. Unlike errors, warnings are neither counted
  // nor deduplicated.
  GError *error = nullptr;
  gchar *debug_info = nullptr;

  if (posted_by_earlier_item(player, msg)) {
    GST_DEBUG_OBJECT(player, "Ignoring warning of the earlier item's %s",
                     GST_MESSAGE_SRC_NAME(msg));
    return;
  }

  gst_message_parse_warning(msg, &error, &debug_info);
  GST_WARNING_OBJECT(player, "Warning: %s", error ? error->message : "unknown");
  dump_graph(player, "WARNING");

  velmora_app_bus_post_error_signal(player->app_bus, GST_OBJECT_CAST(player), signal_id("warning"),
                                    error, debug_info);

  g_clear_error(&error);
  g_free(debug_info);
}

void handle_clock_lost(VelmoraPlayer *player) {
  // The usual recovery is to pause and then play again, so the pipeline selects a new clock. This
  // applies only to a player that means to play.
  if (player->target_state != GST_STATE_PLAYING)
    return;

  GST_DEBUG_OBJECT(player, "Clock lost");

  // If pausing fails, PLAYING is not tried. Either failure becomes an error.
  if (set_pipeline_state(player, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
      set_pipeline_state(player, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The synthetic error goes through handle_error, so the first-error-only rule and
    // stop_after_error apply to it. Its fresh seqnum keeps it from counting as an earlier item's.
    GError *error = g_error_new(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE,
                                "Could not recover with changing state after clock was lost");
    GstMessage *msg = gst_message_new_error(GST_OBJECT_CAST(player), error, nullptr);

    handle_error(player, msg);

    gst_message_unref(msg);
    g_error_free(error);
  }
}

/* ---- Tags, TOC, streams ---- */

gboolean is_element_of_factory(GstObject *object, const gchar *factory_name) {
  // The factory name is compared, not the element name, so any instance of the factory matches.
  if (!GST_IS_ELEMENT(object))
    return FALSE;
  GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(object));
  return factory && g_str_equal(GST_OBJECT_NAME(factory), factory_name);
}

gboolean is_extractable_src(GstObject *object) {
  return is_element_of_factory(object, "velmoraextractablesrc");
}

// Merges tags into the played item, or keeps them aside when they come from the extractable
// source.
void handle_tag(VelmoraPlayer *player, GstMessage *msg) {
  GstTagList *tags = nullptr;

  if (!GST_MESSAGE_SRC(msg))
    return;

  gst_message_parse_tag(msg, &tags);
  GST_LOG_OBJECT(player, "Tags from %s: %" GST_PTR_FORMAT, GST_MESSAGE_SRC_NAME(msg), tags);
  /* Tags of the enhancer source describe an item that is not playing yet. */
  if (is_extractable_src(GST_MESSAGE_SRC(msg))) {
    // The newest tags replace the older ones, and this list's reference moves into pending_tags
    // without an unref here. handle_stream_start applies them.
    gst_clear_tag_list(&player->pending_tags);
    player->pending_tags = tags;
    return;
  }

  VelmoraMediaItem *item = ref_played_item(player);
  if (item) {
    // Global tags always apply. Stream-scoped tags apply only when the collection has a single
    // stream, where they describe the whole item.
    gboolean is_global = (gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_GLOBAL);

    if (is_global || player->stream_tags_allowed)
      velmora_media_item_update_from_tag_list(item, tags, is_global, player);
    gst_object_unref(item);
  }

  // The list was taken from the message with a reference, dropped here on every path except the
  // pending one.
  gst_tag_list_unref(tags);
}

// Puts a TOC on the played item's timeline, or keeps it aside for the item that is not playing
// yet.
void handle_toc(VelmoraPlayer *player, GstMessage *msg) {
  GstToc *toc = nullptr;
  gboolean updated = FALSE;

  if (!GST_MESSAGE_SRC(msg))
    return;

  gst_message_parse_toc(msg, &toc, &updated);
  /* A TOC of the enhancer source waits for the item it describes. */
  if (is_extractable_src(GST_MESSAGE_SRC(msg))) {
    // Only the newest pending TOC is kept. Its reference is held until handle_stream_start.
    if (player->pending_toc)
      gst_toc_unref(player->pending_toc);
    player->pending_toc = toc;
    return;
  }

  VelmoraMediaItem *item = ref_played_item(player);
  if (item) {
    // The application is told only when the timeline actually changed.
    if (velmora_timeline_set_toc(velmora_media_item_get_timeline(item), toc, updated))
      velmora_app_bus_post_refresh_timeline(player->app_bus, item);
    gst_object_unref(item);
  }

  gst_toc_unref(toc);
}

void handle_stream_collection(VelmoraPlayer *player, GstMessage *msg) {
  // Counts a new collection's streams and hands the collection to the player.
  GstStreamCollection *collection = nullptr;
  guint n_video = 0, n_audio = 0, n_text = 0;

  GST_DEBUG_OBJECT(player, "Stream collection");
  gst_message_parse_stream_collection(msg, &collection);
  if (!collection)
    return;

  guint n = gst_stream_collection_get_size(collection);
  for (guint i = 0; i < n; ++i) {
    GstStreamType type =
        gst_stream_get_stream_type(gst_stream_collection_get_stream(collection, i));

    // The checks are in precedence order: a stream flagged both video and audio counts once, as
    // video. Other types count as none of the three.
    if (type & GST_STREAM_TYPE_VIDEO)
      n_video++;
    else if (type & GST_STREAM_TYPE_AUDIO)
      n_audio++;
    else if (type & GST_STREAM_TYPE_TEXT)
      n_text++;
  }

  // Example: an audio file with one audio stream → allowed. A video with audio → 2 streams → not
  // allowed, so per-stream tags are ignored.
  player->stream_tags_allowed = (n_video + n_audio + n_text == 1);
  GST_DEBUG_OBJECT(player, "Stream tags allowed: %s",
                   player->stream_tags_allowed ? "yes" : "no");

  velmora_player_take_stream_collection(player, collection);
  gst_object_unref(collection);
}

void handle_streams_selected(VelmoraPlayer *player, GstMessage *msg) {
  // Records playbin3's actual selection and finds its decoders, then performs the flush that a
  // user stream change left pending.
  GST_DEBUG_OBJECT(player, "Streams selected");

  if (player->use_playbin3) {
    guint n = gst_message_streams_selected_get_size(msg);

    // The list is rebuilt from this selection. handle_stream_change compares the next request
    // against it.
    g_ptr_array_set_size(player->selected_stream_ids, 0);
    for (guint i = 0; i < n; ++i) {
      GstStream *stream = gst_message_streams_selected_get_stream(msg, i);
      GstStreamType type = gst_stream_get_stream_type(stream);
      const gchar *stream_id = gst_stream_get_stream_id(stream);

      if (stream_id)
        g_ptr_array_add(player->selected_stream_ids, g_strdup(stream_id));

      if (type & GST_STREAM_TYPE_VIDEO) {
        if (!velmora_player_find_active_decoder_with_stream_id(
                player, GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, stream_id))
          GST_DEBUG_OBJECT(player, "Active video decoder not found");
      } else if (type & GST_STREAM_TYPE_AUDIO) {
        if (!velmora_player_find_active_decoder_with_stream_id(
                player, GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, stream_id))
          GST_DEBUG_OBJECT(player, "Active audio decoder not found");
      }
      gst_object_unref(stream);
    }
  } else {
    // The classic playbin has no stream ids, so all active decoders are looked up.
    velmora_player_find_active_decoders(player);
  }

  // Set by handle_stream_change. seek_to clears it when a seek already flushed.
  if (player->pending_flush) {
    player->pending_flush = FALSE;
    // The flush only makes sense for a prerolled pipeline. Only a flush that was sent is reported
    // to the workarounds.
    if (is_playing_or_paused(player->current_state) && velmora_playbin_bus_flush_seek(player))
      velmora_gst_workarounds_note_selection_flush(player);
  }
}

// Compares the ids regardless of order, e.g. {a, b} against {b, a} → TRUE. Lists of different
// lengths never match.
gboolean same_stream_ids(GList *ids, GPtrArray *selected) {
  if (g_list_length(ids) != selected->len)
    return FALSE;

  for (GList *iter = ids; iter; iter = iter->next) {
    if (!g_ptr_array_find_with_equal_func(selected, iter->data, g_str_equal, nullptr))
      return FALSE;
  }
  return TRUE;
}

void handle_stream_change(VelmoraPlayer *player) {
  // Sends the streams chosen in the three lists to playbin: by stream id to playbin3, by index to
  // the classic playbin.
  VelmoraStreamList *lists[] = {player->video_streams, player->audio_streams,
                                player->subtitle_streams};

  GST_DEBUG_OBJECT(player, "Requested stream change");

  if (player->use_playbin3) {
    GList *stream_ids = nullptr;

    // Lists with no current stream, or whose stream has no id, add nothing to the selection.
    for (VelmoraStreamList *list : lists) {
      VelmoraStream *stream = velmora_stream_list_get_current_stream(list);
      if (!stream)
        continue;

      GstStream *gst_stream = velmora_stream_get_gst_stream(stream);
      const gchar *stream_id = gst_stream ? gst_stream_get_stream_id(gst_stream) : nullptr;
      if (stream_id)
        stream_ids = g_list_append(stream_ids, g_strdup(stream_id));
      // The list returned a reference, which is dropped once the id has been copied.
      gst_object_unref(stream);
    }

    // Nothing chosen means nothing to send.
    if (!stream_ids)
      return;

    if (same_stream_ids(stream_ids, player->selected_stream_ids)) {
      /* Re-selecting what plays would only cost a needless flushing seek */
      GST_DEBUG_OBJECT(player, "Stream selection unchanged");
      g_list_free_full(stream_ids, g_free);
      return;
    }

    GstEvent *event = gst_event_new_select_streams(stream_ids);
    g_list_free_full(stream_ids, g_free);

    // Only an accepted selection is reported to the workarounds. The flush is left to
    // handle_streams_selected, and only if the pipeline has prerolled.
    if (gst_element_send_event(player->playbin, event)) {
      velmora_gst_workarounds_note_stream_selection(player);
      if (is_playing_or_paused(player->current_state))
        player->pending_flush = TRUE;
    }
  } else {
    static const gchar *const prop_names[] = {"current-video", "current-audio", "current-text"};

    for (guint i = 0; i < G_N_ELEMENTS(lists); ++i) {
      guint index = velmora_stream_list_get_current_index(lists[i]);
      gint current = -1;

      // G_MAXUINT is the lists' value for no current stream. That kind of stream is left alone.
      if (index == G_MAXUINT)
        continue;

      g_object_get(player->playbin, prop_names[i], &current, nullptr);
      // Only an index that differs from playbin's current one is switched.
      if (current != static_cast<gint>(index))
        velmora_gst_workarounds_switch_classic_stream(player, prop_names[i],
                                                      static_cast<gint>(index));
    }
  }
}

void find_selected_decoders(VelmoraPlayer *player) {
  // Looks for the first selected id that has an active video decoder and the first with an audio
  // decoder. Once a kind is found, it is not searched again.
  gboolean video_found = FALSE, audio_found = FALSE;

  for (guint i = 0; i < player->selected_stream_ids->len; ++i) {
    auto *stream_id = static_cast<const gchar *>(g_ptr_array_index(player->selected_stream_ids, i));

    if (!video_found) {
      video_found = velmora_player_find_active_decoder_with_stream_id(
          player, GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, stream_id);
    }
    if (!audio_found) {
      audio_found = velmora_player_find_active_decoder_with_stream_id(
          player, GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, stream_id);
    }
  }
}

void handle_stream_start(VelmoraPlayer *player, GstMessage *msg) {
  // Promotes the pending item to the played item when playbin starts a stream group, and then
  // applies what arrived for it early.
  guint group_id = 0;

  // Only playbin's own stream-start with a group id marks a new group.
  if (GST_MESSAGE_SRC(msg) != GST_OBJECT_CAST(player->playbin) ||
      !gst_message_parse_group_id(msg, &group_id))
    return;

  GST_INFO_OBJECT(player, "Stream start, group: %u", group_id);

  VelmoraMediaItem *played = nullptr;
  gboolean changed;

  {
    velmora::object_lock lock(player);

    if (!player->pending_item) {
      GST_ERROR_OBJECT(player, "Starting some stream, but there was no pending one!");
      return;
    }

    // FALSE when the same item starts again, as in a subtitle reload, so the queue and managers
    // are not told of a change.
    changed = (player->played_item != player->pending_item);
    // The reference moves from pending_item into played_item: replace takes a reference and the
    // clear drops the pending one.
    gst_object_replace(reinterpret_cast<GstObject **>(&player->played_item),
                       GST_OBJECT_CAST(player->pending_item));
    gst_clear_object(&player->pending_item);
    // An extra reference keeps the item alive after the lock is released and for the rest of this
    // function.
    played = VELMORA_MEDIA_ITEM(gst_object_ref(player->played_item));
  }

  if (changed) {
    velmora_queue_handle_played_item_changed(player->queue, played, player->app_bus);
    velmora::tell_managers(
        player,
        [=](VelmoraReactablesManager *m) {
          velmora_reactables_manager_trigger_played_item_changed(m, played);
        },
        [=](VelmoraFeaturesManager *m) {
          velmora_features_manager_trigger_played_item_changed(m, played);
        });
  }

  // Streams and position are refreshed for each new group, even for the same item.
  velmora_app_bus_post_refresh_streams(player->app_bus, player);
  velmora_player_refresh_position(player);

  if (!player->use_playbin3) {
    velmora_player_find_active_decoders(player);
  } else {
    /* At the selection the decoders may not carry their stream ids yet;
     * by now they do. */
    find_selected_decoders(player);
  }

  // Tags held back from the extractable source are applied now, as global tags.
  if (player->pending_tags) {
    velmora_media_item_update_from_tag_list(played, player->pending_tags, TRUE, player);
    g_clear_pointer(&player->pending_tags, gst_tag_list_unref);
  }
  // A TOC held back is applied now, as not updated, and then dropped.
  if (player->pending_toc) {
    if (velmora_timeline_set_toc(velmora_media_item_get_timeline(played), player->pending_toc,
                                 FALSE))
      velmora_app_bus_post_refresh_timeline(player->app_bus, played);
    gst_toc_unref(player->pending_toc);
    player->pending_toc = nullptr;
  }

  gst_object_unref(played);
}

/* ---- Element and user messages ---- */

void handle_playlist_parsed(VelmoraPlayer *player, GstMessage *msg) {
  // Applies a parsed playlist to its item and, for more than one entry, asks for the playlist to
  // be inserted into the queue.
  GstObject *src = GST_MESSAGE_SRC(msg);
  const GstStructure *structure = gst_message_get_structure(msg);
  VelmoraMediaItem *item = nullptr;
  GListModel *playlist = nullptr;

  if (!src) {
    GST_WARNING_OBJECT(player, "Ignoring playlist parsed message without a source");
    return;
  }

  const GValue *value = gst_structure_get_value(structure, "item");
  // g_value_dup_object gives this function its own reference, dropped at the end.
  if (value && G_VALUE_HOLDS(value, VELMORA_TYPE_MEDIA_ITEM))
    item = VELMORA_MEDIA_ITEM(g_value_dup_object(value));
  /* Without an "item" field, a playlist demuxer's message concerns the
   * item about to play. */
  if (!item && is_element_of_factory(src, "velmoraplaylistdemux")) {
    // The playlist demuxer's message refers to the item that is loading.
    velmora::object_lock lock(player);
    if (player->pending_item)
      item = VELMORA_MEDIA_ITEM(gst_object_ref(player->pending_item));
  }

  if (!item) {
    GST_WARNING_OBJECT(player, "Playlist parsed without media item set");
    return;
  }

  // Anything that is not a GListModel is ignored, and the item then gets no update.
  value = gst_structure_get_value(structure, "playlist");
  if (value && G_VALUE_HOLDS_OBJECT(value) && G_IS_LIST_MODEL(g_value_get_object(value)))
    playlist = G_LIST_MODEL(g_value_dup_object(value));

  GST_DEBUG_OBJECT(player, "Playlist parsed for %" GST_PTR_FORMAT ", URI: %s", item,
                   velmora_media_item_get_uri(item));

  if (playlist) {
    guint n_items = g_list_model_get_n_items(playlist);

    // Example: 1 entry → only the item is updated. 3 entries → updated, then inserted. 0 entries,
    // or an update that returns FALSE → nothing is posted.
    if (n_items > 0 &&
        velmora_media_item_update_from_parsed_playlist(item, playlist, src, player) &&
        n_items > 1)
      velmora_app_bus_post_insert_playlist(player->app_bus, player, item, G_OBJECT(playlist));
    g_object_unref(playlist);
  }

  gst_object_unref(item);
}

void handle_download_complete(VelmoraPlayer *player, GstMessage *msg) {
  VelmoraMediaItem *item = nullptr;

  {
    velmora::object_lock lock(player);
    // The loading item is preferred, because a download belongs to the URI being loaded. The
    // played item is the fallback.
    GstObject *found = GST_OBJECT_CAST(player->pending_item ? player->pending_item
                                                            : player->played_item);
    if (found)
      item = VELMORA_MEDIA_ITEM(gst_object_ref(found));
  }

  if (!item) {
    GST_WARNING_OBJECT(player, "Download completed without media item set");
    return;
  }

  // location may be nullptr. It is passed on as it is.
  const gchar *location = gst_structure_get_string(gst_message_get_structure(msg), "location");
  GST_DEBUG_OBJECT(player, "Download of %" GST_PTR_FORMAT " complete: %s", item,
                   GST_STR_NULL(location));

  // The cache location is stored on the item before the application is told, so a handler of the
  // signal can read it.
  velmora_media_item_set_cache_location(item, location);
  velmora_app_bus_post_object_desc_signal(player->app_bus, GST_OBJECT_CAST(player),
                                          signal_id("download-complete"), GST_OBJECT_CAST(item),
                                          location);
  gst_object_unref(item);
}

void handle_element(VelmoraPlayer *player, GstMessage *msg) {
  // Handles missing-plugin messages once per plug-in per item, handles the two known structures,
  // and forwards any other element message to the application.
  const GstStructure *structure = gst_message_get_structure(msg);

  if (gst_is_missing_plugin_message(msg)) {
    gchar *description = gst_missing_plugin_message_get_description(msg);
    gchar *installer_detail = gst_missing_plugin_message_get_installer_detail(msg);

    /* Several elements may miss the same plug-in for one item; the
     * application is asked to install it once. */
    if (installer_detail && g_ptr_array_find_with_equal_func(player->missing_plugins,
                                                             installer_detail, g_str_equal, nullptr)) {
      // A duplicate is not stored, so its string is freed here.
      GST_DEBUG_OBJECT(player, "Missing plugin already reported: %s", installer_detail);
      g_free(installer_detail);
    } else {
      GST_WARNING_OBJECT(player, "Missing plugin: %s", GST_STR_NULL(description));
      velmora_app_bus_post_desc_with_details_signal(player->app_bus, GST_OBJECT_CAST(player),
                                                    signal_id("missing-plugin"), description,
                                                    installer_detail);
      // The array keeps the string until the next item change empties it.
      if (installer_detail)
        g_ptr_array_add(player->missing_plugins, installer_detail);
    }
    g_free(description);
  } else if (structure && gst_structure_has_name(structure, "VelmoraPlaylistParsed")) {
    handle_playlist_parsed(player, msg);
  } else if (structure && gst_structure_has_name(structure, "GstCacheDownloadComplete")) {
    handle_download_complete(player, msg);
  } else {
    // Any other element message reaches the application through the "message" signal.
    velmora_app_bus_post_message_signal(player->app_bus, GST_OBJECT_CAST(player),
                                        signal_id("message"), msg);
  }
}

void handle_user_message(VelmoraPlayer *player, const GstStructure *structure) {
  GstMessage *msg = nullptr;

  // gst_structure_get returns a reference to the wrapped message, which is dropped at the end.
  gst_structure_get(structure, fname(FIELD_VALUE), GST_TYPE_MESSAGE, &msg, nullptr);
  if (!msg)
    return;

  GST_DEBUG_OBJECT(player, "User message: %" GST_PTR_FORMAT, msg);

  const GstStructure *msg_structure = gst_message_get_structure(msg);
  // Of the user messages, only playlist-parsed ones are acted on.
  if (msg_structure && gst_structure_has_name(msg_structure, "VelmoraPlaylistParsed"))
    handle_playlist_parsed(player, msg);

  gst_message_unref(msg);
}

/* The control requests whose order the GStreamer workarounds may hold;
 * FALSE for any other message. */
gboolean control_request_of(VelmoraPlayer *player, GstMessage *msg, VelmoraGstRequest *request) {
  // Maps a message to the workarounds' request kinds.
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_REQUEST_STATE) {
    GstState state = GST_STATE_VOID_PENDING;

    // Only the player's own state requests count. State requests from elements are never held.
    if (GST_MESSAGE_SRC(msg) != GST_OBJECT_CAST(player))
      return FALSE;
    gst_message_parse_request_state(msg, &state);
    // Example: PLAYING → PLAY, PAUSED → PAUSE, READY or NULL → STOP.
    if (state >= GST_STATE_PLAYING)
      *request = VELMORA_GST_REQUEST_PLAY;
    else if (state == GST_STATE_PAUSED)
      *request = VELMORA_GST_REQUEST_PAUSE;
    else
      *request = VELMORA_GST_REQUEST_STOP;
    return TRUE;
  }

  // Property requests, flags and user messages are not control requests and are never held.
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_APPLICATION || !gst_message_get_structure(msg))
    return FALSE;

  switch (structure_id_of(gst_message_get_structure(msg))) {
  case STRUCTURE_SEEK:
    *request = VELMORA_GST_REQUEST_SEEK;
    return TRUE;
  case STRUCTURE_RATE_CHANGE:
    *request = VELMORA_GST_REQUEST_RATE;
    return TRUE;
  case STRUCTURE_ADVANCE_FRAME:
    *request = VELMORA_GST_REQUEST_STEP;
    return TRUE;
  case STRUCTURE_STREAM_CHANGE:
    *request = VELMORA_GST_REQUEST_STREAM_CHANGE;
    return TRUE;
  case STRUCTURE_CURRENT_ITEM_CHANGE:
    *request = VELMORA_GST_REQUEST_ITEM_CHANGE;
    return TRUE;
  case STRUCTURE_ITEM_SUBURI_CHANGE:
    *request = VELMORA_GST_REQUEST_SUBURI_CHANGE;
    return TRUE;
  default:
    return FALSE;
  }
}

/* An item change that joins the load under way is applied at once: it
 * changes nothing the load needs to wait for. */
gboolean item_change_joins_load(VelmoraPlayer *player, GstMessage *msg) {
  const GstStructure *structure = gst_message_get_structure(msg);
  // g_autoptr drops the reference gst_structure_get returns for the item.
  g_autoptr(VelmoraMediaItem) item = nullptr;
  gint mode = VELMORA_QUEUE_ITEM_CHANGE_NORMAL;

  gst_structure_get(structure, fname(FIELD_MEDIA_ITEM), VELMORA_TYPE_MEDIA_ITEM, &item,
                    fname(FIELD_ITEM_CHANGE_MODE), G_TYPE_INT, &mode, nullptr);
  return velmora_gst_workarounds_item_change_joins_load(player, item, mode);
}

// Routes the player's requests by structure name. Unknown names are ignored.
void handle_application(VelmoraPlayer *player, GstMessage *msg) {
  const GstStructure *structure = gst_message_get_structure(msg);

  if (!structure)
    return;

  switch (structure_id_of(structure)) {
  case STRUCTURE_SET_PROP:
    handle_set_prop(player, msg, structure);
    break;
  case STRUCTURE_SET_PLAY_FLAG:
    handle_set_play_flag(player, structure);
    break;
  case STRUCTURE_SEEK:
    handle_seek(player, structure);
    break;
  case STRUCTURE_RATE_CHANGE:
    handle_rate_change(player, structure);
    break;
  case STRUCTURE_ADVANCE_FRAME:
    handle_advance_frame(player);
    break;
  case STRUCTURE_STREAM_CHANGE:
    handle_stream_change(player);
    break;
  case STRUCTURE_CURRENT_ITEM_CHANGE:
    handle_current_item_change(player, structure);
    break;
  case STRUCTURE_ITEM_SUBURI_CHANGE:
    handle_item_suburi_change(player, structure);
    break;
  case STRUCTURE_USER_MESSAGE:
    handle_user_message(player, structure);
    break;
  default:
    break;
  }
}

void dispatch(VelmoraPlayer *player, GstMessage *msg) {
  switch (GST_MESSAGE_TYPE(msg)) {
  case GST_MESSAGE_EOS:
    handle_eos(player, msg);
    break;
  case GST_MESSAGE_ERROR:
    handle_error(player, msg);
    break;
  case GST_MESSAGE_WARNING:
    handle_warning(player, msg);
    break;
  case GST_MESSAGE_TAG:
    handle_tag(player, msg);
    break;
  case GST_MESSAGE_BUFFERING:
    handle_buffering(player, msg);
    break;
  case GST_MESSAGE_STATE_CHANGED:
    handle_state_changed(player, msg);
    break;
  case GST_MESSAGE_CLOCK_LOST:
    handle_clock_lost(player);
    break;
  case GST_MESSAGE_APPLICATION:
    handle_application(player, msg);
    break;
  case GST_MESSAGE_ELEMENT:
    handle_element(player, msg);
    break;
  case GST_MESSAGE_DURATION_CHANGED:
    update_duration(player);
    break;
  case GST_MESSAGE_LATENCY:
    GST_DEBUG_OBJECT(player, "Latency changed");
    // Recomputes the latency on the worker thread, once an element reports a change.
    gst_bin_recalculate_latency(GST_BIN_CAST(player->playbin));
    break;
  case GST_MESSAGE_ASYNC_DONE:
    handle_async_done(player, msg);
    break;
  case GST_MESSAGE_REQUEST_STATE:
    handle_request_state(player, msg);
    break;
  case GST_MESSAGE_TOC:
    handle_toc(player, msg);
    break;
  case GST_MESSAGE_STREAM_START:
    handle_stream_start(player, msg);
    break;
  case GST_MESSAGE_PROPERTY_NOTIFY:
    handle_property_notify(player, msg);
    break;
  case GST_MESSAGE_STREAM_COLLECTION:
    handle_stream_collection(player, msg);
    break;
  case GST_MESSAGE_STREAMS_SELECTED:
    handle_streams_selected(player, msg);
    break;
  default:
    break;
  }
}

} // namespace

/* A flushing seek to where playback is, at the current rate. */
gboolean velmora_playbin_bus_flush_seek(VelmoraPlayer *player) {
  // The current rate is kept, so the flush changes neither speed nor direction.
  gdouble speed = get_speed(player);
  gint64 position = query_position(player);
  GstEvent *event;

  /* A seek to an unknown position would start the item over: the caller
   * does without the flush. */
  if (position < 0) {
    // A negative position means the query failed.
    GST_DEBUG_OBJECT(player, "Position unknown, no flush");
    return FALSE;
  }

  // Like seek_to: forward from the position, or backward from the position down to 0. A negative
  // rate always needs trick mode.
  if (speed >= 0) {
    GstSeekFlags flags = GST_SEEK_FLAG_FLUSH;
    if (speed != 1.0)
      flags |= GST_SEEK_FLAG_TRICKMODE;
    event = gst_event_new_seek(speed, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, position,
                               GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE);
  } else {
    event = gst_event_new_seek(speed, GST_FORMAT_TIME,
                               GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_TRICKMODE, GST_SEEK_TYPE_SET, 0,
                               GST_SEEK_TYPE_SET, position);
  }

  velmora_player_remove_tick_source(player);
  GST_DEBUG_OBJECT(player, "Flush seeking with rate %.2lf to: %" GST_TIME_FORMAT, speed,
                   GST_TIME_ARGS(position));

  // The barrier is placed before the send, as for any request that completes with ASYNC_DONE.
  set_async_done_barrier(player);
  if (gst_element_send_event(player->playbin, event))
    return TRUE;
  GST_WARNING_OBJECT(player, "Could not perform a flush seek");
  return FALSE;
}

void velmora_playbin_bus_initialize(void) {
  // Must run before any posting, because the structure names and field names are interned here.
  GST_DEBUG_CATEGORY_INIT(velmora_playbin_bus_debug, "velmoraplaybinbus", 0,
                          "Velmora Playbin Bus");

  structures.init();
  // The field names are interned as static quarks.
  for (guint i = 0; i < N_FIELDS; ++i)
    g_quark_from_static_string(field_names[i]);
}

// Entry point used by the workarounds to release a request they held earlier.
void velmora_playbin_bus_handle_request(VelmoraPlayer *player, GstMessage *msg) {
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_REQUEST_STATE)
    handle_request_state(player, msg);
  else
    handle_application(player, msg);
}

gboolean velmora_playbin_bus_message_func(GstBus *bus, GstMessage *msg, gpointer user_data) {
  // Worker dispatch of each message: held control requests wait, superseded ones are dropped, and
  // the rest are handled and then shown to the workarounds.
  auto *player = VELMORA_PLAYER_CAST(user_data);
  VelmoraGstRequest request;

  GST_TRACE_OBJECT(player, "Message: %s from %s", GST_MESSAGE_TYPE_NAME(msg),
                   GST_MESSAGE_SRC_NAME(msg));

  // A request is held only if it is a control request, is not an item change that joins the load
  // under way, and is accepted by the workarounds.
  if (control_request_of(player, msg, &request) &&
      !(request == VELMORA_GST_REQUEST_ITEM_CHANGE && item_change_joins_load(player, msg)) &&
      velmora_gst_workarounds_hold_request(player, msg, request)) {
    // A held seek still puts the load on hold, so nothing from before its position plays while the
    // seek waits.
    if (request == VELMORA_GST_REQUEST_SEEK) {
      gint64 position = 0;
      gst_structure_get_int64(gst_message_get_structure(msg), fname(FIELD_POSITION), &position);
      hold_until_seek(player, position);
    }
    return TRUE;
  }
  // A message the workarounds report as superseded is not dispatched.
  if (velmora_gst_workarounds_drop_superseded(player, msg))
    return TRUE;

  // Handling comes first, so the workarounds see each message after the player's state reflects
  // it.
  dispatch(player, msg);
  velmora_gst_workarounds_handle_message(player, msg);
  return TRUE;
}

GstBusSyncReply velmora_playbin_bus_sync_handler(GstBus *bus, GstMessage *msg,
                                                 gpointer user_data) {
  // Counts playbin's ASYNC_DONEs as they are posted. set_async_done_barrier compares this count
  // with what has been dispatched.
  auto *player = VELMORA_PLAYER_CAST(user_data);

  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ASYNC_DONE &&
      GST_MESSAGE_SRC(msg) == GST_OBJECT_CAST(player->playbin))
    g_atomic_int_inc(&player->async_done_posted);
  velmora_gst_workarounds_sync_message(player, msg);

  // Every message still goes on to the worker's watch.
  return GST_BUS_PASS;
}

/* ---- Posting (any thread) ---- */

void velmora_playbin_bus_post_set_prop(GstBus *bus, GstObject *src, const gchar *name,
                                       GValue *value) {
  // Posted with @src as its source, so handle_set_prop sets the property on that object.
  GstStructure *structure = gst_structure_new_static_str(sname(STRUCTURE_SET_PROP),
                                                         fname(FIELD_NAME), G_TYPE_STRING, name,
                                                         nullptr);
  // The structure takes over the GValue's contents, so the caller must not unset @value
  // afterwards.
  gst_structure_take_value_static_str(structure, fname(FIELD_VALUE), value);
  post(bus, src, structure);
}

void velmora_playbin_bus_post_set_volume(GstBus *bus, GstElement *playbin, gdouble volume) {
  GValue value = G_VALUE_INIT;

  g_value_init(&value, G_TYPE_DOUBLE);
  // The volume comes in on a cubic scale and is converted to playbin's linear one, e.g. 0.5 →
  // 0.125.
  g_value_set_double(&value, gst_stream_volume_convert_volume(GST_STREAM_VOLUME_FORMAT_CUBIC,
                                                              GST_STREAM_VOLUME_FORMAT_LINEAR,
                                                              volume));
  velmora_playbin_bus_post_set_prop(bus, GST_OBJECT_CAST(playbin), "volume", &value);
}

void velmora_playbin_bus_post_set_play_flag(GstBus *bus, VelmoraPlayerPlayFlags flag,
                                            gboolean enabled) {
  // The flag is stored as a plain uint. handle_set_play_flag tests it bitwise against playbin's
  // flags.
  post(bus, nullptr,
       gst_structure_new_static_str(sname(STRUCTURE_SET_PLAY_FLAG), fname(FIELD_FLAG),
                                    G_TYPE_UINT, static_cast<guint>(flag), fname(FIELD_VALUE),
                                    G_TYPE_BOOLEAN, !!enabled, nullptr));
}

void velmora_playbin_bus_post_request_state(GstBus *bus, VelmoraPlayer *player, GstState state) {
  gst_bus_post(bus, gst_message_new_request_state(GST_OBJECT_CAST(player), state));
}

void velmora_playbin_bus_post_seek(GstBus *bus, gdouble position, VelmoraPlayerSeekMethod method) {
  // Seconds are converted to nanoseconds, e.g. 2.5 → 2500000000.
  post(bus, nullptr,
       gst_structure_new_static_str(sname(STRUCTURE_SEEK), fname(FIELD_POSITION), G_TYPE_INT64,
                                    static_cast<gint64>(position * GST_SECOND),
                                    fname(FIELD_SEEK_METHOD), G_TYPE_INT,
                                    static_cast<gint>(method), nullptr));
}

void velmora_playbin_bus_post_rate_change(GstBus *bus, gdouble rate) {
  post(bus, nullptr,
       gst_structure_new_static_str(sname(STRUCTURE_RATE_CHANGE), fname(FIELD_RATE),
                                    G_TYPE_DOUBLE, rate, nullptr));
}

void velmora_playbin_bus_post_advance_frame(GstBus *bus) {
  post(bus, nullptr, gst_structure_new_static_str_empty(sname(STRUCTURE_ADVANCE_FRAME)));
}

void velmora_playbin_bus_post_stream_change(GstBus *bus) {
  post(bus, nullptr, gst_structure_new_static_str_empty(sname(STRUCTURE_STREAM_CHANGE)));
}

void velmora_playbin_bus_post_current_item_change(GstBus *bus, VelmoraMediaItem *item,
                                                  VelmoraQueueItemChangeMode mode) {
  // The mode travels as an int and is cast back in handle_current_item_change.
  post(bus, nullptr,
       gst_structure_new_static_str(sname(STRUCTURE_CURRENT_ITEM_CHANGE), fname(FIELD_MEDIA_ITEM),
                                    VELMORA_TYPE_MEDIA_ITEM, item, fname(FIELD_ITEM_CHANGE_MODE),
                                    G_TYPE_INT, static_cast<gint>(mode), nullptr));
}

void velmora_playbin_bus_post_item_suburi_change(GstBus *bus, VelmoraMediaItem *item) {
  post(bus, nullptr,
       gst_structure_new_static_str(sname(STRUCTURE_ITEM_SUBURI_CHANGE), fname(FIELD_MEDIA_ITEM),
                                    VELMORA_TYPE_MEDIA_ITEM, item, nullptr));
}

void velmora_playbin_bus_post_user_message(GstBus *bus, GstMessage *msg) {
  // The structure holds its own reference to @msg. The unref below consumes the caller's
  // reference, so the function takes ownership of @msg.
  GstStructure *structure = gst_structure_new_static_str(
      sname(STRUCTURE_USER_MESSAGE), fname(FIELD_VALUE), GST_TYPE_MESSAGE, msg, nullptr);
  gst_message_unref(msg);
  post(bus, nullptr, structure);
}
