/* Velmora app: the player window.
 *
 * A borderless window whose content is a video widget with a billboard, the
 * simple controls fading in at the bottom and the header bar at the top. The
 * window owns the keyboard, scroll, click and drag handling of the player,
 * incremental seeking (keys, double taps, touchpad), drops of media, the
 * automatic resize that fits the window to the video, and the wiring of
 * settings to its player. The application creates windows, applies options
 * to them and stores the last one's state when it goes away. */
#include "velmora-app-window.h"
#include "velmora-app-window-private.h"

#include <glib/gi18n.h>

#include <cmath>

#include "velmora-app-application.h"
#include "velmora-app-config.h"
#include "velmora-app-file-dialog.h"
#include "velmora-app-headerbar.h"
#include "velmora-app-resume.h"
#include "velmora-app-sidecar.h"
#include "velmora-app-utils.h"
#include "velmora-gobject-cpp.h"

// Lets these enum types take part in the flag expressions used below, such as the modifier mask
// built from many GdkModifierType values and the toplevel state test.
VELMORA_DEFINE_FLAG_OPERATORS(GdkModifierType)
VELMORA_DEFINE_FLAG_OPERATORS(GdkToplevelState)

GST_DEBUG_CATEGORY_STATIC(velmora_app_window_debug);
// Makes the GST_* logging macros in this file write to the window's own debug category without
// naming it at each call.
#define GST_CAT_DEFAULT velmora_app_window_debug

// Smallest window size. It is set as the size request at init and is the floor that
// velmora_app_window_compute_auto_size keeps the target above.
#define MIN_WIDTH 352
#define MIN_HEIGHT 198
// Delay after the last seek tap before the collected offset is applied; each new tap restarts it.
#define SEEK_TAP_END_MS 500

// Instance data. The first five widget fields are filled from the template before constructed
// runs; the rest is state for resume, seeking, resizing and announcements.
struct _VelmoraAppWindow {
  GtkApplicationWindow parent;

  // Holds the video page and, once shown, the "initial_state" page; drags and the context menu are
  // placed relative to it.
  GtkWidget *stack;
  GtkWidget *video;
  VelmoraGtkBillboard *billboard;
  GtkWidget *simple_controls;
  GtkDropTarget *drop_target;

  // Per-window stylesheet, added for the display on realize and removed on unrealize.
  GtkCssProvider *provider;
  // Owned reference to the queue's current item, swapped in current_item_cb and dropped in
  // dispose; title_handler is connected on it.
  VelmoraMediaItem *current_item;
  GSettings *settings;

  // Source id of the pending tap-end timeout, or 0; cleared by the timeout itself and in dispose.
  guint seek_timeout;
  // Tick callback id while an animated resize runs, or 0; a middle click or the auto-resize action
  // starts a new resize only when it is 0.
  guint resize_tick_id;
  gint resize_target_width, resize_target_height;
  gint64 resize_last_step;

  // Set by any handled key press and cleared by any release, so auto-repeat presses of one-shot
  // keys are ignored.
  gboolean key_held;
  // True between the begin and end of a scroll sequence; horizontal scrolling seeks only then.
  gboolean scrolling;
  // True while offsets accumulate; pending_position, current_duration and was_playing are
  // meaningful only during that time.
  gboolean seeking;
  gboolean was_playing;
  gdouble pending_position;
  gdouble current_duration;
  // Last volume announced, rounded to hundredths, so notifications that do not change the rounded
  // value stay silent.
  gdouble last_volume;

  // Start bitrate last handed to the player, 80 % of the measured adaptive bandwidth; 0 until a
  // measurement arrives.
  guint measured_start_bitrate;
  /* Where the current item was last seen playing, to resume it there. Ticks
   * that arrive just after an item change may still be the previous item's:
   * they count once the player told a new state or a moment has passed. */
  gdouble stop_position;
  // Whether stop_position belongs to the current item; cleared on each item change and after
  // dispose stores it.
  gboolean stop_position_known;
  // Set on an item change, cleared by the next state notification or by a position tick at least
  // one second later.
  gboolean awaiting_item_state;
  gint64 item_changed_at;
  // When set, items are not moved to a stored resume position.
  gboolean resume_skipped;
  /* Borrowed: the player keeps its features. */
  VelmoraServer *server;
  // Signal handler ids; 0 means not connected. The volume and speed handlers live only while the
  // video is mapped.
  gulong volume_handler, speed_handler, title_handler;
  // Owned strings, freed in finalize.
  VelmoraAppWindowExtraOptions extra_options;
};

// Registers the type and creates the debug category once, when the type is first used.
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraAppWindow, velmora_app_window, GTK_TYPE_APPLICATION_WINDOW,
                              GST_DEBUG_CATEGORY_INIT(velmora_app_window_debug, "velmoraappwindow", 0,
                                                      "Velmora App Window"))

static guint16 window_counter = 0;

// Rounds to the nearest hundredth, e.g. 0.456 becomes 0.46 and 1.234 becomes 1.23, up to
// floating-point representation.
static gdouble round_hundredth(gdouble value) {
  return std::round(value / 0.01) * 0.01;
}

// Both getters check the type; the player comes from the video widget, so it lives as long as that
// widget.
VelmoraGtkVideo *velmora_app_window_get_video(VelmoraAppWindow *self) {
  g_return_val_if_fail(VELMORA_APP_IS_WINDOW(self), nullptr);
  return VELMORA_GTK_VIDEO(self->video);
}

VelmoraPlayer *velmora_app_window_get_player(VelmoraAppWindow *self) {
  g_return_val_if_fail(VELMORA_APP_IS_WINDOW(self), nullptr);
  return velmora_gtk_av_get_player(VELMORA_GTK_AV(self->video));
}

VelmoraGtkBillboard *velmora_app_window_get_billboard(VelmoraAppWindow *self) {
  return self->billboard;
}

VelmoraAppWindowExtraOptions *velmora_app_window_get_extra_options(VelmoraAppWindow *self) {
  g_return_val_if_fail(VELMORA_APP_IS_WINDOW(self), nullptr);
  return &self->extra_options;
}

guint velmora_app_window_get_measured_start_bitrate(VelmoraAppWindow *self) {
  return self->measured_start_bitrate;
}

// Queue of this window's player; used by open, item step and progression.
static VelmoraQueue *get_queue(VelmoraAppWindow *self) {
  return velmora_player_get_queue(velmora_app_window_get_player(self));
}

// Right-to-left layouts swap the meaning of forward and backward for seeking, chapters and items.
static bool is_rtl(VelmoraAppWindow *self) {
  return gtk_widget_get_direction(GTK_WIDGET(self)) == GTK_TEXT_DIR_RTL;
}

/* Initial-state page */

void velmora_app_window_show_initial_state(VelmoraAppWindow *self) {
  // The initial-state page is built from its resource the first time only; the stack keeps the
  // page after the builder is freed.
  if (!gtk_stack_get_child_by_name(GTK_STACK(self->stack), "initial_state")) {
    g_autoptr(GtkBuilder) builder =
        gtk_builder_new_from_resource(VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-initial-state.ui");
    GtkWidget *page = GTK_WIDGET(gtk_builder_get_object(builder, "initial_state"));
    gtk_stack_add_named(GTK_STACK(self->stack), page, "initial_state");
  }
  gtk_stack_set_visible_child_name(GTK_STACK(self->stack), "initial_state");
}

gboolean velmora_app_window_get_shows_initial_state(VelmoraAppWindow *self) {
  // g_strcmp0 copes with a stack that has no visible child name yet.
  return g_strcmp0(gtk_stack_get_visible_child_name(GTK_STACK(self->stack)), "initial_state") == 0;
}

// Brings the video page back only if the initial-state page is the one showing.
void velmora_app_window_ensure_no_initial_state(VelmoraAppWindow *self) {
  if (velmora_app_window_get_shows_initial_state(self))
    gtk_stack_set_visible_child(GTK_STACK(self->stack), self->video);
}

/* Opening files: two files of which one is subtitles make one item with
 * subtitles; a lone subtitle file goes to the current item; anything else
 * becomes one item a file, with the subtitle file beside it if there is one
 * (unless turned off). Unless only adding, the first new item plays. */
gboolean velmora_app_window_open_files(VelmoraAppWindow *self, GFile **files, gint n_files,
                                       gboolean select_first) {
  // Counted before anything is added, so this index is the position of the first new item.
  VelmoraQueue *queue = get_queue(self);
  const guint before = velmora_queue_get_n_items(queue);
  if (n_files <= 0)
    return FALSE;

  // A lone subtitle file attaches to the current item; with nothing current it is refused and
  // FALSE is returned. The item reference from the queue is released after use.
  if (n_files == 1 && velmora_app_utils_is_subtitles_file(files[0])) {
    VelmoraMediaItem *current = velmora_queue_get_current_item(queue);
    if (!current)
      return FALSE;
    g_autofree gchar *uri = g_file_get_uri(files[0]);
    velmora_media_item_set_suburi(current, uri);
    gst_object_unref(current);
    return TRUE;
  }

  // Exactly one of the two files must be subtitles: the other becomes the item and the subtitle
  // URI goes with it. Two media files or two subtitle files fall through to the loop.
  if (n_files == 2) {
    const gboolean sub0 = velmora_app_utils_is_subtitles_file(files[0]);
    const gboolean sub1 = velmora_app_utils_is_subtitles_file(files[1]);
    if (sub0 != sub1) {
      VelmoraMediaItem *item = velmora_media_item_new_from_file(sub0 ? files[1] : files[0]);
      g_autofree gchar *suburi = g_file_get_uri(sub0 ? files[0] : files[1]);
      velmora_media_item_set_suburi(item, suburi);
      velmora_queue_add_item(queue, item);
      gst_object_unref(item);
      // With an empty queue beforehand no item is selected here; otherwise the first added item is
      // selected.
      if (select_first && before > 0)
        velmora_queue_select_index(queue, before);
      return TRUE;
    }
  }

  // Read once for the whole batch. Subtitle files in a larger batch become items of their own and
  // get no sidecar search.
  const gboolean sidecars = g_settings_get_boolean(self->settings, "sidecar-subtitles");
  for (gint i = 0; i < n_files; i++) {
    VelmoraMediaItem *item = velmora_media_item_new_from_file(files[i]);
    if (sidecars && !velmora_app_utils_is_subtitles_file(files[i])) {
      // The sidecar is searched with the user's language names; when one is found its URI becomes
      // the item's subtitles, and the GFile is freed at the end of the block.
      if (g_autoptr(GFile) subtitles = velmora_app_sidecar_find(files[i], g_get_language_names())) {
        g_autofree gchar *suburi = g_file_get_uri(subtitles);
        velmora_media_item_set_suburi(item, suburi);
      }
    }
    velmora_queue_add_item(queue, item);
    gst_object_unref(item);
  }
  if (select_first && before > 0)
    velmora_queue_select_index(queue, before);
  return TRUE;
}

/* Title */

static void refresh_title(VelmoraAppWindow *self) {
  // Falls back to "Velmora" when there is no current item or its title is null or empty.
  g_autofree gchar *title = self->current_item ? velmora_media_item_get_title(self->current_item) : nullptr;
  gtk_window_set_title(GTK_WINDOW(self), title && *title ? title : "Velmora");
}

static void item_title_cb(VelmoraMediaItem *, GParamSpec *, VelmoraAppWindow *self) noexcept {
  refresh_title(self);
}

/* Resume positions */

static gboolean resume_enabled(VelmoraAppWindow *self) {
  return g_settings_get_boolean(self->settings, "resume-playback");
}

/* Notes where the current item stopped (or that it finished). */
static void remember_stop_position(VelmoraAppWindow *self) {
  // Nothing is stored without an item, without a position seen for this item, or with resume
  // turned off in settings.
  if (!self->current_item || !self->stop_position_known || !resume_enabled(self)) {
    GST_DEBUG_OBJECT(self, "No stop position to note (item %p, known %d)", self->current_item,
                     self->stop_position_known);
    return;
  }
  // Stores the item's URI with its last position and duration in the shared resume store.
  velmora_app_resume_store_record(velmora_app_resume_store_get_default(),
                                  velmora_media_item_get_uri(self->current_item), self->stop_position,
                                  velmora_media_item_get_duration(self->current_item));
}

/* A seek requested before the new item prerolls waits for the preroll (the
 * player applies it there), so playback begins where the item stopped. */
static void resume_current_item(VelmoraAppWindow *self) {
  // Only items the store knows are resumed; an unknown URI, a skipped resume or resume turned off
  // leaves playback at the start.
  gdouble position = 0;
  if (!self->current_item || self->resume_skipped || !resume_enabled(self) ||
      !velmora_app_resume_store_lookup(velmora_app_resume_store_get_default(),
                                       velmora_media_item_get_uri(self->current_item), &position))
    return;
  GST_INFO_OBJECT(self, "Resuming %s at %.3f", velmora_media_item_get_uri(self->current_item), position);
  velmora_player_seek(velmora_app_window_get_player(self), position);
  g_autofree gchar *time = velmora_app_utils_format_time(position);
  g_autofree gchar *text = g_strdup_printf(_("Resuming from %s"), time);
  // Tells the user where playback resumes, with the time formatted as elsewhere in the window.
  velmora_gtk_billboard_post_message(self->billboard, "media-playback-start-symbolic", text);
}

static void position_cb(VelmoraPlayer *player, GParamSpec *, VelmoraAppWindow *self) noexcept {
  /* A stopped player's position says nothing of the item: the worker may
   * have reset it for an item change this thread hears of next. */
  if (velmora_player_get_state(player) == VELMORA_PLAYER_STATE_STOPPED)
    return;
  // Ticks in the first second after an item change are dropped until the player reports a state;
  // e.g. a tick 0.4 s after the change with no state notification is ignored, one 1.2 s after is
  // kept.
  if (self->awaiting_item_state && g_get_monotonic_time() - self->item_changed_at < G_USEC_PER_SEC)
    return;
  self->awaiting_item_state = FALSE;
  // Only positions from a non-stopped player reach here, so stop_position is the last playing or
  // paused place of the current item.
  self->stop_position = velmora_player_get_position(player);
  self->stop_position_known = TRUE;
}

static void state_cb(VelmoraPlayer *player, GParamSpec *, VelmoraAppWindow *self) noexcept {
  // Any state change means the player has caught up with the item change, so later ticks are
  // trusted.
  self->awaiting_item_state = FALSE;
  /* A pause is a stop too: the position survives a crash while paused. */
  if (velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PAUSED)
    remember_stop_position(self);
}

// Read by resume_current_item on each item change, so it should be set before the item that must
// not resume becomes current.
void velmora_app_window_set_resume_skipped(VelmoraAppWindow *self, gboolean skipped) {
  g_return_if_fail(VELMORA_APP_IS_WINDOW(self));
  self->resume_skipped = skipped;
}

static void current_item_cb(VelmoraQueue *queue, GParamSpec *, VelmoraAppWindow *self) noexcept {
  // The outgoing item's position is stored first, while current_item and stop_position still
  // describe it; clearing them first would lose it.
  remember_stop_position(self);
  self->stop_position_known = FALSE;
  self->awaiting_item_state = TRUE;
  self->item_changed_at = g_get_monotonic_time();
  // The title handler is removed before the reference is dropped, so the old item cannot call back
  // into this window.
  if (self->current_item) {
    g_clear_signal_handler(&self->title_handler, self->current_item);
    gst_clear_object(&self->current_item);
  }
  // The queue returns a new reference, which current_item keeps until the next change or dispose.
  self->current_item = velmora_queue_get_current_item(queue);
  if (self->current_item)
    self->title_handler =
        g_signal_connect(self->current_item, "notify::title", G_CALLBACK(item_title_cb), self);
  // Title and resume follow the new item; with no item the title becomes "Velmora" and nothing is
  // resumed.
  refresh_title(self);
  resume_current_item(self);
}

/* The next adaptive stream starts near the bandwidth measured last. */
static void adaptive_bandwidth_cb(VelmoraPlayer *player, GParamSpec *, VelmoraAppWindow *self) noexcept {
  // A bandwidth of 0 means nothing measured yet and leaves the start bitrate as it is.
  const guint bandwidth = velmora_player_get_adaptive_bandwidth(player);
  if (bandwidth == 0)
    return;
  // Starts below the measured value: e.g. 5,000,000 measured gives 4,000,000.
  const guint bitrate = static_cast<guint>(bandwidth * 0.8);
  self->measured_start_bitrate = bitrate;
  velmora_player_set_adaptive_start_bitrate(player, bitrate);
}

/* Announcements */

static void volume_cb(VelmoraPlayer *player, GParamSpec *, VelmoraAppWindow *self) noexcept {
  // Compared at hundredth precision, so a change from 0.501 to 0.504 (both 0.50) is not announced.
  const gdouble volume = round_hundredth(velmora_player_get_volume(player));
  if (std::fabs(volume - self->last_volume) < 0.001)
    return;
  self->last_volume = volume;
  velmora_gtk_billboard_announce_volume(self->billboard);
}

static void speed_cb(VelmoraPlayer *, GParamSpec *, VelmoraAppWindow *self) noexcept {
  velmora_gtk_billboard_announce_speed(self->billboard);
}

// Volume and speed are announced only while the video is shown; the ids guard against connecting
// twice on repeated maps.
static void video_map_cb(GtkWidget *, VelmoraAppWindow *self) noexcept {
  VelmoraPlayer *player = velmora_app_window_get_player(self);
  if (!self->volume_handler)
    self->volume_handler = g_signal_connect(player, "notify::volume", G_CALLBACK(volume_cb), self);
  if (!self->speed_handler)
    self->speed_handler = g_signal_connect(player, "notify::speed", G_CALLBACK(speed_cb), self);
  // A non-normal speed is announced when the video appears, so the user sees it after returning to
  // the window.
  if (std::fabs(velmora_player_get_speed(player) - 1.0) >= 1.0 / (1 << 23))
    velmora_gtk_billboard_announce_speed(self->billboard);
}

static void video_unmap_cb(GtkWidget *, VelmoraAppWindow *self) noexcept {
  VelmoraPlayer *player = velmora_app_window_get_player(self);
  // The player may already be gone during teardown, in which case there is nothing to disconnect.
  if (player) {
    g_clear_signal_handler(&self->volume_handler, player);
    g_clear_signal_handler(&self->speed_handler, player);
  }
}

/* Seek operation: offsets collect while keys are held or taps come, and one
 * seek runs at the end. */

static gboolean seek_begin(VelmoraAppWindow *self) {
  // Repeated calls during one seek keep the first snapshot, so offsets keep adding to
  // pending_position.
  if (self->seeking)
    return TRUE;
  VelmoraPlayer *player = velmora_app_window_get_player(self);
  VelmoraMediaItem *item = velmora_queue_get_current_item(velmora_player_get_queue(player));
  // Items with unknown or zero duration cannot be seeked: the call fails and nothing is paused.
  self->current_duration = item ? velmora_media_item_get_duration(item) : 0;
  if (item)
    gst_object_unref(item);
  if (self->current_duration <= 0) {
    self->current_duration = 0;
    return FALSE;
  }
  // Playback pauses while offsets collect and seek_end restarts it only if it was playing.
  self->was_playing = velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING;
  if (self->was_playing)
    velmora_player_pause(player);
  // Offsets start from where the player is now.
  self->pending_position = velmora_player_get_position(player);
  self->seeking = TRUE;
  return TRUE;
}

// Shows the target and the duration as "position / duration" with a forward or backward icon.
static void seek_announce(VelmoraAppWindow *self, gboolean forward) {
  g_autofree gchar *position = velmora_app_utils_format_time(self->pending_position);
  g_autofree gchar *duration = velmora_app_utils_format_time(self->current_duration);
  g_autofree gchar *text = g_strdup_printf("%s / %s", position, duration);
  velmora_gtk_billboard_post_message(self->billboard,
                                     forward ? "media-seek-forward-symbolic" : "media-seek-backward-symbolic",
                                     text);
}

// Adds one step in the chosen direction, clamped to the item; e.g. value 10, unit 0, at 95 of 100
// gives 100 forward and 85 backward.
static void seek_step(VelmoraAppWindow *self, gboolean forward) {
  if (!seek_begin(self))
    return;
  // Unit 1 multiplies the value by 60; unit 2 takes that many hundredths of the duration, e.g. 5
  // of 600 gives 30; other units use the value as it is.
  gdouble offset = g_settings_get_int(self->settings, "seek-value");
  switch (g_settings_get_int(self->settings, "seek-unit")) {
  case 1:
    offset *= 60;
    break;
  case 2:
    offset = self->current_duration * offset / 100.0;
    break;
  default:
    break;
  }
  // The flip happens before the announcement, so the icon shows the direction actually taken.
  if (is_rtl(self))
    forward = !forward;
  if (forward)
    self->pending_position = MIN(self->pending_position + offset, self->current_duration);
  else
    self->pending_position = MAX(self->pending_position - offset, 0);
  seek_announce(self, forward);
}

// Runs one seek to the collected position with the method from settings, then resumes playback if
// seek_begin paused it. The fields are reset in every case, so a call outside a seek is harmless.
static void seek_end(VelmoraAppWindow *self) {
  if (self->seeking && self->current_duration > 0) {
    VelmoraPlayer *player = velmora_app_window_get_player(self);
    velmora_player_seek_custom(player, self->pending_position,
                               static_cast<VelmoraPlayerSeekMethod>(g_settings_get_int(self->settings, "seek-method")));
    if (self->was_playing)
      velmora_player_play(player);
  }
  self->seeking = FALSE;
  self->was_playing = FALSE;
  self->pending_position = 0;
  self->current_duration = 0;
}

// Clears its own id first, since returning G_SOURCE_REMOVE already removes the source.
static gboolean seek_tap_end_cb(gpointer data) noexcept {
  auto *self = VELMORA_APP_WINDOW(data);
  self->seek_timeout = 0;
  seek_end(self);
  return G_SOURCE_REMOVE;
}

// Each tap cancels the pending end, adds a step and waits again; taps within 500 ms of each other
// collect into one seek.
static void video_seek_request_cb(VelmoraGtkVideo *, gboolean forward, VelmoraAppWindow *self) noexcept {
  g_clear_handle_id(&self->seek_timeout, g_source_remove);
  seek_step(self, forward);
  self->seek_timeout = g_timeout_add(SEEK_TAP_END_MS, seek_tap_end_cb, self);
}

/* Chapters and items */

static void chapter_step(VelmoraAppWindow *self, gboolean forward) {
  // Jumps to the previous or next marker of the current item and announces it; items without a
  // timeline do nothing.
  VelmoraPlayer *player = velmora_app_window_get_player(self);
  VelmoraMediaItem *item = velmora_queue_get_current_item(velmora_player_get_queue(player));
  if (!item)
    return;
  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);
  const guint n = timeline ? velmora_timeline_get_n_markers(timeline) : 0;
  if (is_rtl(self))
    forward = !forward;
  const gdouble position = velmora_player_get_position(player);
  VelmoraMarker *target = nullptr;
  // Walks markers from last to first. Markers of type above 100 are skipped. The early breaks rely
  // on markers being ordered by start.
  for (guint i = n; i-- > 0;) {
    VelmoraMarker *marker = velmora_timeline_get_marker(timeline, i);
    if (velmora_marker_get_marker_type(marker) > 100) {
      gst_object_unref(marker);
      continue;
    }
    const gdouble start = velmora_marker_get_start(marker);
    // Backward takes the last marker at least 1.5 s before the position: at 10.5 with markers at 0
    // and 10, marker 10 is too close, so 0 is chosen.
    if (!forward) {
      if (start <= position - 1.5) {
        target = marker;
        break;
      }
      gst_object_unref(marker);
    } else {
      // Forward keeps replacing target while markers lie after the position and stops at the first
      // one not after it: at 30 with markers 0, 60, 120 it ends on 60.
      if (start > position) {
        // Each marker from the timeline is a reference; the replaced target and every skipped
        // marker are released, and the chosen one after seeking.
        if (target)
          gst_object_unref(target);
        target = marker;
      } else {
        gst_object_unref(marker);
        break;
      }
    }
  }
  if (target) {
    g_autofree gchar *start = velmora_app_utils_format_time(velmora_marker_get_start(target));
    g_autofree gchar *duration = velmora_app_utils_format_time(velmora_media_item_get_duration(item));
    const gchar *title = velmora_marker_get_title(target);
    // In right-to-left layouts the duration and start swap places in the "a / b" line under the
    // title.
    g_autofree gchar *text = is_rtl(self) ? g_strdup_printf("%s\n%s / %s", title ? title : "", duration, start)
                                          : g_strdup_printf("%s\n%s / %s", title ? title : "", start, duration);
    velmora_gtk_billboard_post_message(self->billboard, "user-bookmarks-symbolic", text);
    velmora_player_seek(player, velmora_marker_get_start(target));
    gst_object_unref(target);
  }
  gst_object_unref(item);
}

// Runs the video widget's next or previous item action; the title is posted only if the index
// actually changed, so stepping past either end says nothing.
static void item_step(VelmoraAppWindow *self, gboolean forward) {
  VelmoraQueue *queue = get_queue(self);
  const guint before = velmora_queue_get_current_index(queue);
  if (is_rtl(self))
    forward = !forward;
  gtk_widget_activate_action(self->video, forward ? "av.next-item" : "av.previous-item", nullptr);
  if (velmora_queue_get_current_index(queue) != before)
    velmora_gtk_billboard_post_message(self->billboard, "applications-multimedia-symbolic",
                                       gtk_window_get_title(GTK_WINDOW(self)));
}

/* Keys */

static void toggle_fullscreen(VelmoraAppWindow *self) {
  if (gtk_window_is_fullscreen(GTK_WINDOW(self)))
    gtk_window_unfullscreen(GTK_WINDOW(self));
  else
    gtk_window_fullscreen(GTK_WINDOW(self));
}

static void video_toggle_fullscreen_cb(VelmoraAppWindow *self) noexcept {
  toggle_fullscreen(self);
}

static void cycle_progression(VelmoraAppWindow *self) {
  VelmoraQueue *queue = get_queue(self);
  // Five modes in a ring: mode 4 steps to 0.
  const guint mode = (velmora_queue_get_progression_mode(queue) + 1) % 5;
  velmora_queue_set_progression_mode(queue, static_cast<VelmoraQueueProgressionMode>(mode));
  const gchar *icon, *label;
  // Fills icon and label for the new mode, which are posted on the billboard.
  velmora_app_utils_parse_progression(mode, &icon, &label);
  velmora_gtk_billboard_post_message(self->billboard, icon, label);
}

/* Whether the key event is meant for a text field (a spin button in a
 * popover, an entry): single letters must type there. */
static bool key_goes_to_text(GtkEventController *controller) {
  // A key from another surface (a popover has its own) belongs to that surface's widgets, so the
  // window does not handle it.
  GdkEvent *event = gtk_event_controller_get_current_event(controller);
  GtkWidget *widget = gtk_event_controller_get_widget(controller);
  GtkNative *native = gtk_widget_get_native(widget);
  if (event && native && gdk_event_get_surface(event) != gtk_native_get_surface(native))
    return true;
  // Otherwise only a focused editable or text widget takes the key.
  GtkWidget *focus = gtk_root_get_focus(gtk_widget_get_root(widget));
  return focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT(focus));
}

gboolean velmora_app_window_key_pressed(VelmoraAppWindow *self, guint keyval, GdkModifierType state) {
  // Mouse buttons count too, so a key pressed while a button is held is not plain.
  const GdkModifierType modifier_mask =
      GDK_SHIFT_MASK | GDK_LOCK_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK |
      GDK_META_MASK | GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  const bool plain = (state & modifier_mask) == 0;
  // Read before the switch: a repeat of a held key arrives with held set, so one-shot actions fire
  // once per press while seeking and volume keys repeat.
  const bool held = self->key_held;
  VelmoraPlayer *player = velmora_app_window_get_player(self);

  switch (keyval) {
  case GDK_KEY_space:
  case GDK_KEY_k:
    if (plain && !held)
      gtk_widget_activate_action(self->video, "av.toggle-play", nullptr);
    break;
  // The speed keys do not require plain, so they also act with modifiers held; right-to-left
  // layouts swap them.
  case GDK_KEY_less:
    if (!held)
      gtk_widget_activate_action(self->video, is_rtl(self) ? "av.speed-up" : "av.speed-down", nullptr);
    break;
  case GDK_KEY_greater:
    if (!held)
      gtk_widget_activate_action(self->video, is_rtl(self) ? "av.speed-down" : "av.speed-up", nullptr);
    break;
  case GDK_KEY_e:
    // Frame stepping is attempted only in the paused or playing state.
    if (plain) {
      const VelmoraPlayerState player_state = velmora_player_get_state(player);
      if (player_state == VELMORA_PLAYER_STATE_PAUSED || player_state == VELMORA_PLAYER_STATE_PLAYING)
        velmora_player_advance_frame(player);
    }
    break;
  case GDK_KEY_j:
  case GDK_KEY_l:
    // L is forward, J backward; repeats add steps and release ends the seek.
    if (plain)
      seek_step(self, keyval == GDK_KEY_l);
    break;
  case GDK_KEY_m:
    if (plain && !held)
      gtk_widget_activate_action(self->video, "av.toggle-mute", nullptr);
    break;
  case GDK_KEY_p:
    if (plain && !held)
      cycle_progression(self);
    break;
  case GDK_KEY_f:
    if (plain && !held)
      toggle_fullscreen(self);
    break;
  case GDK_KEY_q:
    if (plain && !held)
      gtk_widget_activate_action(GTK_WIDGET(self), "window.close", nullptr);
    break;
  case GDK_KEY_Left:
  // Plain arrows seek, Shift jumps to a chapter once per press, Control steps through items with
  // repeat; other modifier combinations are claimed but do nothing.
  case GDK_KEY_Right: {
    const gboolean forward = keyval == GDK_KEY_Right;
    if (plain)
      seek_step(self, forward);
    else if ((state & GDK_SHIFT_MASK) && !held)
      chapter_step(self, forward);
    else if (state & GDK_CONTROL_MASK)
      item_step(self, forward);
    break;
  }
  case GDK_KEY_Up:
    if (plain)
      gtk_widget_activate_action(self->video, "av.volume-up", nullptr);
    break;
  case GDK_KEY_Down:
    if (plain)
      gtk_widget_activate_action(self->video, "av.volume-down", nullptr);
    break;
  default:
    // Unhandled keys propagate and leave key_held untouched.
    return FALSE;
  }
  self->key_held = TRUE;
  return TRUE;
}

static gboolean key_pressed_cb(GtkEventControllerKey *controller, guint keyval, guint, GdkModifierType state,
                               VelmoraAppWindow *self) noexcept {
  // Keys meant for text are declined so they reach the field.
  if (key_goes_to_text(GTK_EVENT_CONTROLLER(controller)))
    return FALSE;
  return velmora_app_window_key_pressed(self, keyval, state);
}

// Releasing any seek key ends the accumulated seek; any release clears key_held, even of a
// different key.
void velmora_app_window_key_released(VelmoraAppWindow *self, guint keyval) {
  switch (keyval) {
  case GDK_KEY_Left:
  case GDK_KEY_Right:
  case GDK_KEY_j:
  case GDK_KEY_l:
    seek_end(self);
    break;
  default:
    break;
  }
  self->key_held = FALSE;
}

static void key_released_cb(GtkEventControllerKey *, guint keyval, guint, GdkModifierType,
                            VelmoraAppWindow *self) noexcept {
  velmora_app_window_key_released(self, keyval);
}

/* Scroll: vertical changes the volume, horizontal seeks (touchpads, in a
 * begin/end sequence only). Scrollable widgets and ranges keep theirs. */

static void scroll_begin_cb(GtkEventControllerScroll *, VelmoraAppWindow *self) noexcept {
  // Begin and end come from devices that send scroll sequences, such as touchpads; a mouse wheel
  // leaves the flag false.
  self->scrolling = TRUE;
}

// Ending the sequence applies the seek collected from horizontal deltas.
static void scroll_end_cb(GtkEventControllerScroll *, VelmoraAppWindow *self) noexcept {
  self->scrolling = FALSE;
  if (self->seeking)
    seek_end(self);
}

static gboolean scroll_cb(GtkEventControllerScroll *controller, gdouble dx, gdouble dy,
                          VelmoraAppWindow *self) noexcept {
  // Without a current event the deltas are used unscaled and unpicked.
  GdkEvent *event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
  if (event) {
    double x, y;
    // The event position is in surface coordinates; subtracting the surface transform gives
    // native-widget coordinates for picking.
    if (gdk_event_get_position(event, &x, &y)) {
      GtkNative *native = gtk_widget_get_native(self->video);
      double sx, sy;
      gtk_native_get_surface_transform(native, &sx, &sy);
      GtkWidget *picked = gtk_widget_pick(GTK_WIDGET(native), x - sx, y - sy, GTK_PICK_DEFAULT);
      // A scrolled window or range between the picked widget and the video keeps the scroll, so
      // lists and sliders scroll normally.
      for (GtkWidget *w = picked; w && w != self->video; w = gtk_widget_get_parent(w)) {
        if (GTK_IS_SCROLLED_WINDOW(w) || GTK_IS_RANGE(w))
          return FALSE;
      }
    }
    GdkDevice *device = gdk_event_get_device(event);
    const GdkInputSource source = device ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
    // Touch sources send larger deltas; they are scaled to 40 %, e.g. dy 2.5 becomes 1.0.
    if (source == GDK_SOURCE_TOUCHSCREEN || source == GDK_SOURCE_TOUCHPAD) {
      dx *= 0.4;
      dy *= 0.4;
    }
  }
  return velmora_app_window_scroll(self, dx, dy);
}

gboolean velmora_app_window_scroll(VelmoraAppWindow *self, gdouble dx, gdouble dy) {
  // Vertical wins when dy leads dx by more than 0.3: dy 1, dx 0 changes volume; dx 1, dy 0.8
  // matches neither axis and is declined.
  if ((dy > 0 && dx < dy - 0.3) || (dy < 0 && dx > dy + 0.3)) {
    VelmoraPlayer *player = velmora_app_window_get_player(self);
    // Scrolling down lowers the volume by 0.02 per unit, with dy clamped to ±2, so one event moves
    // it by at most 0.04.
    const gdouble volume = velmora_player_get_volume(player) - 0.02 * CLAMP(dy, -2.0, 2.0);
    // The result stays within 0 to 2; values in range are rounded to hundredths.
    velmora_player_set_volume(player, volume > 2 ? 2 : round_hundredth(MAX(volume, 0)));
    return TRUE;
  }
  if ((dx > 0 && dy < dx - 0.3) || (dx < 0 && dy > dx + 0.3)) {
    // Horizontal scroll is claimed even outside a sequence but seeks only within one; each unit of
    // dx moves the target by one unit of position.
    if (self->scrolling && seek_begin(self)) {
      self->pending_position = CLAMP(self->pending_position + dx, 0, self->current_duration);
      seek_announce(self, dx > 0);
    }
    return TRUE;
  }
  return FALSE;
}

/* Auto resize: the largest whole multiple of the video's reduced ratio that
 * fits the window, never beyond the monitor. */

static guint gcd(guint a, guint b) {
  while (b) {
    const guint t = a % b;
    a = b;
    b = t;
  }
  return a;
}

static gboolean resize_tick_cb(GtkWidget *widget, GdkFrameClock *clock, gpointer) noexcept {
  auto *self = VELMORA_APP_WINDOW(widget);
  // Frame time is in microseconds; steps come at most every 12,000 of them, whatever the frame
  // rate.
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (now - self->resize_last_step < 12000)
    return G_SOURCE_CONTINUE;
  self->resize_last_step = now;
  gint width, height;
  gtk_window_get_default_size(GTK_WINDOW(self), &width, &height);
  // Far off, the size moves 120 px a step; nearer, a quarter of the gap; within 7 px, one pixel.
  // From 1000 to 1300: 1120, then 1165 (180 is not above 180), then 1194.
  auto step = [](gint current, gint target) {
    const gint distance = ABS(target - current);
    const gint sign = target > current ? 1 : -1;
    if (distance > 180)
      return current + sign * 120;
    if (distance > 7)
      return current + sign * (distance / 4);
    if (distance > 0)
      return current + sign;
    return current;
  };
  width = step(width, self->resize_target_width);
  height = step(height, self->resize_target_height);
  gtk_window_set_default_size(GTK_WINDOW(self), width, height);
  // The callback removes itself once both sides match and clears its id so a later resize may
  // start.
  if (width == self->resize_target_width && height == self->resize_target_height) {
    self->resize_tick_id = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

/* The target size for a video of @video_width × @video_height in a window of
 * @width × @height on a monitor of @max_width × @max_height (0: unknown). */
void velmora_app_window_compute_auto_size(gint video_width, gint video_height, gint width, gint height,
                                          gint max_width, gint max_height, gint *target_width,
                                          gint *target_height) {
  // Example: 1920 × 1080 reduces to 16:9. In a 1000 × 600 window m is min(62, 66) = 62, above both
  // minimum multiples (22), giving 992 × 558.
  const guint divisor = gcd(video_width, video_height);
  const gint aw = video_width / divisor, ah = video_height / divisor;
  gint m = MIN(width / aw, height / ah);
  // Rounding up keeps the result at or above the minimum height and width.
  m = MAX(m, (MIN_HEIGHT + ah - 1) / ah);
  m = MAX(m, (MIN_WIDTH + aw - 1) / aw);
  gint tw = aw * m, th = ah * m;
  /* Ratios that do not reduce make even one step larger than the screen:
   * the size is then scaled down to the monitor, keeping the ratio. */
  if (max_width > 0 && max_height > 0 && (tw > max_width || th > max_height)) {
    // With a ratio that does not reduce, e.g. 1921 × 1080, m is 1; on a 1920 × 1080 monitor the
    // factor is 1920/1921, giving 1920 × 1079.
    const gdouble factor = MIN(static_cast<gdouble>(max_width) / tw, static_cast<gdouble>(max_height) / th);
    // The scaled size is kept at least at the window minimum, unless the monitor itself is
    // smaller.
    tw = MAX(static_cast<gint>(tw * factor), MIN(MIN_WIDTH, max_width));
    th = MAX(static_cast<gint>(th * factor), MIN(MIN_HEIGHT, max_height));
  }
  *target_width = tw;
  *target_height = th;
}

static void auto_resize(VelmoraAppWindow *self) {
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(self));
  // Only a toplevel surface can be resized; before realize there is none.
  if (!surface || !GDK_IS_TOPLEVEL(surface))
    return;
  const GdkToplevelState state = gdk_toplevel_get_state(GDK_TOPLEVEL(surface));
  // In these states the compositor dictates the size, so no resize is attempted.
  if (state & (GDK_TOPLEVEL_STATE_MINIMIZED | GDK_TOPLEVEL_STATE_MAXIMIZED | GDK_TOPLEVEL_STATE_FULLSCREEN |
               GDK_TOPLEVEL_STATE_TILED)) {
    GST_INFO("Cannot resize window in disallowed state");
    return;
  }
  VelmoraPlayer *player = velmora_app_window_get_player(self);
  // The current video stream gives the size; no stream or a non-positive dimension means nothing
  // to fit.
  VelmoraStream *stream = velmora_stream_list_get_current_stream(velmora_player_get_video_streams(player));
  if (!stream)
    return;
  const gint vw = velmora_video_stream_get_width(VELMORA_VIDEO_STREAM(stream));
  const gint vh = velmora_video_stream_get_height(VELMORA_VIDEO_STREAM(stream));
  gst_object_unref(stream);
  if (vw <= 0 || vh <= 0)
    return;
  gint width, height;
  gtk_window_get_default_size(GTK_WINDOW(self), &width, &height);
  gint max_width = 0, max_height = 0;
  // The monitor under the window bounds the target; without one both limits stay 0 and no bound
  // applies.
  if (GdkMonitor *monitor = gdk_display_get_monitor_at_surface(gtk_widget_get_display(GTK_WIDGET(self)), surface)) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    max_width = area.width;
    max_height = area.height;
  }
  velmora_app_window_compute_auto_size(vw, vh, width, height, max_width, max_height,
                                       &self->resize_target_width, &self->resize_target_height);
  // Already at the target: no tick is added.
  if (self->resize_target_width == width && self->resize_target_height == height)
    return;
  // Zero makes the first tick step at once, since any frame time is more than 12,000 past it.
  self->resize_last_step = 0;
  self->resize_tick_id = gtk_widget_add_tick_callback(GTK_WIDGET(self), resize_tick_cb, nullptr, nullptr);
}

/* Clicks and drags on the stack */

static GMenuModel *context_menu_model() {
  // Three sections: adding media, a new window, and preferences, shortcuts and about. The caller
  // takes the returned reference.
  GMenu *menu = g_menu_new();
  GMenu *media = g_menu_new();
  g_menu_append(media, _("Add Files…"), "app.add-files");
  g_menu_append(media, _("Add URI…"), "app.add-uri");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(media));
  g_object_unref(media);
  GMenu *windows = g_menu_new();
  g_menu_append(windows, _("New Window"), "app.new-window");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(windows));
  g_object_unref(windows);
  GMenu *other = g_menu_new();
  g_menu_append(other, _("Preferences"), "app.preferences");
  g_menu_append(other, _("Keyboard Shortcuts"), "win.show-help-overlay");
  g_menu_append(other, _("About Velmora"), "app.about");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(other));
  g_object_unref(other);
  return G_MENU_MODEL(menu);
}

/* Where the desktop shows no window menu, ours appears at the pointer. */
GtkWidget *velmora_app_window_show_context_menu(VelmoraAppWindow *self, gdouble x, gdouble y) {
  g_autoptr(GMenuModel) model = context_menu_model();
  GtkWidget *popover = gtk_popover_menu_new_from_model(model);
  // The popover is parented to the stack, so x and y are in stack coordinates.
  gtk_widget_set_parent(popover, self->stack);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  // Anchored on the start side of the pointer for the text direction.
  gtk_widget_set_halign(popover, gtk_widget_get_direction(GTK_WIDGET(self)) == GTK_TEXT_DIR_RTL ? GTK_ALIGN_END
                                                                                                 : GTK_ALIGN_START);
  const GdkRectangle rect = {static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &rect);
  // Unparenting is deferred to idle, with a reference held until then, so the popover is not torn
  // down inside its own closed signal.
  g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkPopover *p, gpointer) noexcept {
                     g_idle_add_once([](gpointer p) noexcept { gtk_widget_unparent(GTK_WIDGET(p)); g_object_unref(p); },
                                     g_object_ref(p));
                   }),
                   nullptr);
  gtk_popover_popup(GTK_POPOVER(popover));
  return popover;
}

static void click_pressed_cb(GtkGestureClick *gesture, gint, gdouble, gdouble, VelmoraAppWindow *self) noexcept {
  // A hidden pointer (cursor "none") is shown again on right press, so the menu that follows can
  // be used.
  if (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)) != GDK_BUTTON_SECONDARY)
    return;
  GdkCursor *cursor = gtk_widget_get_cursor(self->video);
  if (cursor && g_strcmp0(gdk_cursor_get_name(cursor), "none") == 0)
    gtk_widget_set_cursor_from_name(self->video, "default");
}

static void click_released_cb(GtkGestureClick *gesture, gint, gdouble x, gdouble y, VelmoraAppWindow *self) noexcept {
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  // Middle click fits the window to the video unless a resize is already running.
  if (button == GDK_BUTTON_MIDDLE) {
    if (!self->resize_tick_id)
      auto_resize(self);
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  } else if (button == GDK_BUTTON_SECONDARY) {
    GdkEvent *event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(self));
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    // The desktop's own window menu is tried first; with no event, no toplevel, or a refusal, the
    // app's context menu appears instead.
    if (!event || !GDK_IS_TOPLEVEL(surface) || !gdk_toplevel_show_window_menu(GDK_TOPLEVEL(surface), event))
      velmora_app_window_show_context_menu(self, x, y);
  }
}

static void drag_begin_cb(GtkGestureDrag *gesture, gdouble x, gdouble y, VelmoraAppWindow *self) noexcept {
  // Drags starting inside a list view are denied so the list keeps its own dragging.
  GtkWidget *picked = gtk_widget_pick(self->stack, x, y, GTK_PICK_DEFAULT);
  for (GtkWidget *w = picked; w; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_LIST_VIEW(w)) {
      gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
      return;
    }
  }
}

static void drag_update_cb(GtkGestureDrag *gesture, gdouble offset_x, gdouble offset_y,
                           VelmoraAppWindow *self) noexcept {
  // The threshold comes from GTK settings, 8 px when unset or non-positive; movement within it
  // stays a click.
  gint threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(self)), "gtk-dnd-drag-threshold", &threshold, nullptr);
  if (threshold <= 0)
    threshold = 8;
  if (ABS(offset_x) <= threshold && ABS(offset_y) <= threshold)
    return;
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  gdouble start_x, start_y;
  gtk_gesture_drag_get_start_point(gesture, &start_x, &start_y);
  graphene_point_t in_native;
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(start_x), static_cast<float>(start_y));
  // The start point is converted from stack to window coordinates, then the surface transform is
  // added for the compositor.
  if (!gtk_widget_compute_point(self->stack, GTK_WIDGET(self), &point, &in_native))
    return;
  double sx, sy;
  gtk_native_get_surface_transform(GTK_NATIVE(self), &sx, &sy);
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(self));
  if (GDK_IS_TOPLEVEL(surface))
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), gtk_gesture_get_device(GTK_GESTURE(gesture)), GDK_BUTTON_PRIMARY,
                            in_native.x + sx, in_native.y + sy,
                            gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture)));
  // The compositor owns the pointer during the move, so the gesture is reset.
  gtk_event_controller_reset(GTK_EVENT_CONTROLLER(gesture));
}

/* Drops on the window enqueue. */

static void drop_value_cb(GtkDropTarget *target, GParamSpec *, VelmoraAppWindow *self) noexcept {
  // A null value means the drag left or ended, so the hint is unpinned.
  const GValue *value = gtk_drop_target_get_value(target);
  if (!value) {
    velmora_gtk_billboard_unpin_pinned_message(self->billboard);
    return;
  }
  // Values that cannot become queue items are rejected while hovering, before any drop.
  if (!velmora_app_utils_value_for_item_is_valid(value)) {
    gtk_drop_target_reject(target);
    return;
  }
  // The hint is pinned only while the video page is visible.
  if (gtk_stack_get_visible_child(GTK_STACK(self->stack)) == self->video)
    velmora_gtk_billboard_pin_message(self->billboard, "insert-object-symbolic",
                                      _("Drop on title bar to play now or anywhere else to enqueue."));
}

gboolean velmora_app_window_drop_value(VelmoraAppWindow *self, const GValue *value) {
  GFile **files = nullptr;
  gint n_files = 0;
  // Values that yield no files are refused.
  if (!velmora_app_utils_files_from_value(value, &files, &n_files))
    return FALSE;
  // Drops only enqueue: the first added item is not selected.
  velmora_app_window_ensure_no_initial_state(self);
  const gboolean done = velmora_app_window_open_files(self, files, n_files, FALSE);
  velmora_app_utils_files_free(files);
  return done;
}

static gboolean drop_cb(GtkDropTarget *, const GValue *value, gdouble, gdouble, VelmoraAppWindow *self) noexcept {
  return velmora_app_window_drop_value(self, value);
}

/* Window actions */

static void toggle_fullscreen_action(GSimpleAction *, GVariant *, gpointer self) noexcept {
  toggle_fullscreen(VELMORA_APP_WINDOW(self));
}

static void unfullscreen_action(GSimpleAction *, GVariant *, gpointer self) noexcept {
  if (gtk_window_is_fullscreen(GTK_WINDOW(self)))
    gtk_window_unfullscreen(GTK_WINDOW(self));
}

static void auto_resize_action(GSimpleAction *, GVariant *, gpointer self) noexcept {
  if (!VELMORA_APP_WINDOW(self)->resize_tick_id)
    auto_resize(VELMORA_APP_WINDOW(self));
}

static void show_help_overlay_action(GSimpleAction *, GVariant *, gpointer self) noexcept {
  g_autoptr(GtkBuilder) builder =
      gtk_builder_new_from_resource(VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-help-overlay.ui");
  GtkWindow *overlay = GTK_WINDOW(gtk_builder_get_object(builder, "help_overlay"));
  gtk_window_set_transient_for(overlay, GTK_WINDOW(self));
  gtk_window_present(overlay);
}

// Added to the window's action map, so they are reached as "win.*", as the menu does with the help
// overlay.
static const GActionEntry win_actions[] = {
    {"toggle-fullscreen", toggle_fullscreen_action, nullptr, nullptr, nullptr, {}},
    {"unfullscreen", unfullscreen_action, nullptr, nullptr, nullptr, {}},
    {"auto-resize", auto_resize_action, nullptr, nullptr, nullptr, {}},
    {"show-help-overlay", show_help_overlay_action, nullptr, nullptr, nullptr, {}},
};

static void open_subtitles_cb(VelmoraGtkExtraMenuButton *, VelmoraMediaItem *item, VelmoraAppWindow *self) noexcept {
  if (GtkApplication *app = gtk_window_get_application(GTK_WINDOW(self)))
    velmora_app_file_dialog_open_subtitles(app, item);
}

// Values outside the player's seek method range report failure instead of being set on the
// controls.
static gboolean seek_method_mapping(GValue *value, GVariant *variant, gpointer) noexcept {
  const gint method = g_variant_get_int32(variant);
  if (method < VELMORA_PLAYER_SEEK_METHOD_ACCURATE || method > VELMORA_PLAYER_SEEK_METHOD_FAST)
    return FALSE;
  g_value_set_enum(value, method);
  return TRUE;
}

/* The remote-control server listens only while "server-enabled" is on (off
 * by default: no open port unless asked for). The player keeps it. */
static void attach_server(VelmoraAppWindow *self, VelmoraPlayer *player) {
  VelmoraServer *server = velmora_server_new();
  velmora_server_set_queue_controllable(server, TRUE);
  // Bound one way, settings to server, so the server's state does not write back.
  g_settings_bind(self->settings, "server-enabled", server, "enabled", G_SETTINGS_BIND_GET);
  velmora_player_add_feature(player, VELMORA_FEATURE(server));
  // Kept as a borrowed pointer and cleared in dispose; the player holds the reference after
  // add_feature.
  self->server = server;
  gst_object_unref(server);
}

/* The discoverer fills in titles and durations of queued items before
 * they play. */
static void attach_discoverer(VelmoraPlayer *player) {
  VelmoraDiscoverer *discoverer = velmora_discoverer_new();
  velmora_player_add_feature(player, VELMORA_FEATURE(discoverer));
  gst_object_unref(discoverer);
}

/* Windows attach the server unless an enhancer takes over remote control:
 * the preferences then show its switch. */
gboolean velmora_app_window_attaches_server(void) {
  return TRUE;
}

VelmoraServer *velmora_app_window_get_server(VelmoraAppWindow *self) {
  g_return_val_if_fail(VELMORA_APP_IS_WINDOW(self), nullptr);
  return self->server;
}

/* The desktop's media controls (the MPRIS enhancer) ask the window to come
 * forward, or the application to end: every window closes, the last one
 * storing the state as a closing window does. */
static void mpris_raise_cb(VelmoraPlayer *, GstMessage *, VelmoraAppWindow *self) noexcept {
  gtk_window_present(GTK_WINDOW(self));
}

static void mpris_quit_cb(VelmoraPlayer *, GstMessage *, VelmoraAppWindow *self) noexcept {
  /* Not from within the signal of a player that goes with its window. */
  GtkApplication *app = gtk_window_get_application(GTK_WINDOW(self));
  GObject *target = app ? G_OBJECT(app) : G_OBJECT(self);
  // The work runs from idle with a reference on its target, dropped after the callback.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        // Without an application only this window is destroyed.
        if (GTK_IS_WINDOW(data)) {
          gtk_window_destroy(GTK_WINDOW(data));
          return G_SOURCE_REMOVE;
        }
        // The list is copied because destroying a window removes it from the application's list.
        g_autoptr(GList) windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(data)));
        for (GList *l = windows; l; l = l->next)
          gtk_window_destroy(GTK_WINDOW(l->data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(target), g_object_unref);
}

static void configure_enhancers(VelmoraAppWindow *self, VelmoraPlayer *player, guint16 instance) {
  VelmoraEnhancerProxyList *proxies = velmora_player_get_enhancer_proxies(player);
  // Without enhancer proxies both built-in features are attached.
  if (!proxies) {
    attach_server(self, player);
    attach_discoverer(player);
    return;
  }
  if (VelmoraEnhancerProxy *mpris = velmora_enhancer_proxy_list_get_proxy_by_module(proxies, "velmora-mpris")) {
    // The instance number keeps bus names distinct per window: the first window gets ".instance0",
    // the second ".instance1".
    g_autofree gchar *bus_name = g_strdup_printf("org.mpris.MediaPlayer2.Velmora.instance%hu", instance);
    velmora_enhancer_proxy_set_locally(mpris, "app-id", VELMORA_APP_ID, "own-name", bus_name, "identity", "Velmora",
                                       "desktop-entry", VELMORA_APP_ID, "queue-controllable", TRUE, nullptr);
    gst_object_unref(mpris);
    // Connected with the window as object, so the handlers go away with the window.
    g_signal_connect_object(player, "message::velmora-mpris-raise", G_CALLBACK(mpris_raise_cb), self,
                            G_CONNECT_DEFAULT);
    g_signal_connect_object(player, "message::velmora-mpris-quit", G_CALLBACK(mpris_quit_cb), self,
                            G_CONNECT_DEFAULT);
  }
  // A control hub takes over queue control; only without one does the built-in server attach.
  if (VelmoraEnhancerProxy *hub = velmora_enhancer_proxy_list_get_proxy_by_module(proxies, "velmora-control-hub")) {
    velmora_enhancer_proxy_set_locally(hub, "queue-controllable", TRUE, nullptr);
    gst_object_unref(hub);
  } else {
    attach_server(self, player);
  }
  // A media scanner replaces the discoverer; only the lookup's reference is released.
  if (VelmoraEnhancerProxy *scanner =
          velmora_enhancer_proxy_list_get_proxy_by_module(proxies, "velmora-media-scanner"))
    gst_object_unref(scanner);
  else
    attach_discoverer(player);
}

/* Life cycle */

static void velmora_app_window_init(VelmoraAppWindow *self) {
  // The minimum size is set before the template is applied, which fills the child fields.
  gtk_widget_set_size_request(GTK_WIDGET(self), MIN_WIDTH, MIN_HEIGHT);
  gtk_widget_init_template(GTK_WIDGET(self));
}

static void velmora_app_window_constructed(GObject *object) {
  auto *self = VELMORA_APP_WINDOW(object);
  G_OBJECT_CLASS(velmora_app_window_parent_class)->constructed(object);

  GtkSettings *gtk_settings = gtk_widget_get_settings(self->video);
  gint distance = 0;
  g_object_get(gtk_settings, "gtk-double-click-distance", &distance, nullptr);
  // The double-click distance is raised to at least 32 px on the GtkSettings the video uses, which
  // double taps rely on; higher values are kept.
  if (distance < 32)
    g_object_set(gtk_settings, "gtk-double-click-distance", 32, nullptr);

  // An empty hidden box as titlebar replaces the system decoration; the header bar in the content
  // takes its place.
  GtkWidget *titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_visible(titlebar, FALSE);
  gtk_widget_set_focusable(titlebar, FALSE);
  gtk_window_set_titlebar(GTK_WINDOW(self), titlebar);
  gtk_window_set_title(GTK_WINDOW(self), "Velmora");
  gtk_widget_remove_css_class(GTK_WIDGET(self), "background");
  GType types[] = {GDK_TYPE_FILE_LIST, G_TYPE_FILE, G_TYPE_STRING};
  gtk_drop_target_set_gtypes(self->drop_target, types, G_N_ELEMENTS(types));
  // Own window group, so grabs by other windows' dialogs do not block this one; the window keeps
  // the group after the local reference is dropped.
  GtkWindowGroup *group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(self));
  g_object_unref(group);

  VelmoraPlayer *player = velmora_app_window_get_player(self);
  VelmoraQueue *queue = velmora_player_get_queue(player);
  // Each window gets the next instance number; as a guint16 it wraps after 65535.
  const guint16 instance = window_counter++;

  // Settings must exist before configure_enhancers, which binds the server to them, and before
  // current_item_cb reads resume settings.
  self->settings = g_settings_new(VELMORA_APP_ID);
  // Seeded from the stored volume so the first notification with the same volume is not announced.
  self->last_volume = round_hundredth(g_settings_get_double(self->settings, "volume"));

  configure_enhancers(self, player, instance);
  velmora_player_set_autoplay(player, TRUE);

  g_signal_connect(queue, "notify::current-item", G_CALLBACK(current_item_cb), self);
  g_signal_connect(player, "notify::adaptive-bandwidth", G_CALLBACK(adaptive_bandwidth_cb), self);
  g_signal_connect(player, "notify::position", G_CALLBACK(position_cb), self);
  g_signal_connect(player, "notify::state", G_CALLBACK(state_cb), self);

  g_settings_bind(self->settings, "audio-offset", player, "audio-offset", G_SETTINGS_BIND_GET);
  g_settings_bind(self->settings, "subtitle-offset", player, "subtitle-offset", G_SETTINGS_BIND_GET);
  g_settings_bind(self->settings, "subtitle-font-desc", player, "subtitle-font-desc", G_SETTINGS_BIND_GET);
  g_settings_bind_with_mapping(self->settings, "seek-method", self->simple_controls, "seek-method",
                               G_SETTINGS_BIND_GET, seek_method_mapping, nullptr, nullptr, nullptr);

  VelmoraGtkExtraMenuButton *extra =
      velmora_gtk_simple_controls_get_extra_menu_button(VELMORA_GTK_SIMPLE_CONTROLS(self->simple_controls));
  g_signal_connect(extra, "open-subtitles", G_CALLBACK(open_subtitles_cb), self);
  velmora_gtk_extra_menu_button_set_can_open_subtitles(extra, TRUE);

  adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_FORCE_DARK);
  self->provider = gtk_css_provider_new();
  gtk_css_provider_load_from_resource(self->provider, VELMORA_APP_RESOURCE_BASE "/velmora-app/css/styles.css");
  g_action_map_add_action_entries(G_ACTION_MAP(self), win_actions, G_N_ELEMENTS(win_actions), self);

  // Picks up an item that is already current, setting title, ref and resume as a change would.
  current_item_cb(queue, nullptr, self);
}

static void velmora_app_window_realize(GtkWidget *widget) {
  auto *self = VELMORA_APP_WINDOW(widget);
  GTK_WIDGET_CLASS(velmora_app_window_parent_class)->realize(widget);
  // The provider is added when the display is known and removed on unrealize.
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(self->provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

static void velmora_app_window_unrealize(GtkWidget *widget) {
  auto *self = VELMORA_APP_WINDOW(widget);
  gtk_style_context_remove_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(self->provider));
  GTK_WIDGET_CLASS(velmora_app_window_parent_class)->unrealize(widget);
}

static void velmora_app_window_dispose(GObject *object) {
  auto *self = VELMORA_APP_WINDOW(object);
  // Stops an animated resize and a pending tap seek so neither fires on a disposing window.
  if (self->resize_tick_id) {
    gtk_widget_remove_tick_callback(GTK_WIDGET(self), self->resize_tick_id);
    self->resize_tick_id = 0;
  }
  g_clear_handle_id(&self->seek_timeout, g_source_remove);
  if (self->video) {
    if (VelmoraPlayer *player = velmora_app_window_get_player(self)) {
      // Stores the current item's position before teardown; clearing stop_position_known
      // afterwards keeps a repeated dispose from storing it again.
      if (self->settings)
        remember_stop_position(self);
      self->stop_position_known = FALSE;
      // Every handler connected with this window as data goes, and the ids are zeroed to match.
      g_signal_handlers_disconnect_by_data(player, self);
      g_signal_handlers_disconnect_by_data(velmora_player_get_queue(player), self);
      self->volume_handler = self->speed_handler = 0;
    }
  }
  self->server = nullptr;
  if (self->current_item) {
    g_clear_signal_handler(&self->title_handler, self->current_item);
    gst_clear_object(&self->current_item);
  }
  /* The window disposes its child (the stack) itself: disposing the
   * template would unparent the stack behind the window's back. */
  G_OBJECT_CLASS(velmora_app_window_parent_class)->dispose(object);
}

static void velmora_app_window_finalize(GObject *object) {
  auto *self = VELMORA_APP_WINDOW(object);
  g_clear_object(&self->settings);
  g_clear_object(&self->provider);
  // The extra options own their strings; they are freed here with the settings and provider.
  g_free(self->extra_options.video_filter);
  g_free(self->extra_options.audio_filter);
  g_free(self->extra_options.video_sink);
  g_free(self->extra_options.audio_sink);
  G_OBJECT_CLASS(velmora_app_window_parent_class)->finalize(object);
}

static void velmora_app_window_class_init(VelmoraAppWindowClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  object_class->constructed = velmora_app_window_constructed;
  object_class->dispose = velmora_app_window_dispose;
  object_class->finalize = velmora_app_window_finalize;
  widget_class->realize = velmora_app_window_realize;
  widget_class->unrealize = velmora_app_window_unrealize;

  // Makes the template's custom types known before the builder needs them.
  g_type_ensure(VELMORA_GTK_TYPE_VIDEO);
  g_type_ensure(VELMORA_GTK_TYPE_BILLBOARD);
  g_type_ensure(VELMORA_GTK_TYPE_SIMPLE_CONTROLS);
  g_type_ensure(VELMORA_APP_TYPE_HEADERBAR);

  gtk_widget_class_set_template_from_resource(widget_class,
                                              VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-window.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppWindow, stack);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppWindow, video);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppWindow, billboard);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppWindow, simple_controls);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppWindow, drop_target);
  // Callbacks named in the template are bound by name, so renaming one here requires changing the
  // template.
  gtk_widget_class_bind_template_callback(widget_class, video_toggle_fullscreen_cb);
  gtk_widget_class_bind_template_callback(widget_class, video_seek_request_cb);
  gtk_widget_class_bind_template_callback(widget_class, video_map_cb);
  gtk_widget_class_bind_template_callback(widget_class, video_unmap_cb);
  gtk_widget_class_bind_template_callback(widget_class, scroll_begin_cb);
  gtk_widget_class_bind_template_callback(widget_class, scroll_cb);
  gtk_widget_class_bind_template_callback(widget_class, scroll_end_cb);
  gtk_widget_class_bind_template_callback(widget_class, key_pressed_cb);
  gtk_widget_class_bind_template_callback(widget_class, key_released_cb);
  gtk_widget_class_bind_template_callback(widget_class, click_pressed_cb);
  gtk_widget_class_bind_template_callback(widget_class, click_released_cb);
  gtk_widget_class_bind_template_callback(widget_class, drag_begin_cb);
  gtk_widget_class_bind_template_callback(widget_class, drag_update_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_value_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_cb);
}

GtkWidget *velmora_app_window_new(GtkApplication *app) {
  // The window joins the given application through its "application" property.
  return GTK_WIDGET(g_object_new(VELMORA_APP_TYPE_WINDOW, "application", app, nullptr));
}
