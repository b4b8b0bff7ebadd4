/* Velmora GTK: the video widget. It shows the widget of the video sink,
 * stacks overlays on the video, fades the fading ones and the pointer after
 * a period without input, and turns clicks and taps into playback requests. */
#include "velmora-gtk-video-private.h"

#include <gst/gst.h>
#include <velmora-gobject-cpp.h>
#include <velmora-ref-ptr.h>

#include <cstring>

#include "velmora-gtk-buffering-animation.h"
#include "velmora-gtk-enum-types.h"
#include "velmora-gtk-lead-container.h"
#include "velmora-gtk-status.h"
#include "velmora-gtk-utils-private.h"
#include "velmora-gtk-video-placeholder.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_video_debug);
#define GST_CAT_DEFAULT velmora_gtk_video_debug

namespace {
// Motion events that arrive less than 100000 µs (100 ms) after the last accepted one are dropped
// by handle_motion.
constexpr gint64 motion_interval_us = 100000;
// Length of each fading revealer's crossfade; the fade timer starts only once this transition has
// finished revealing.
constexpr guint reveal_transition_ms = 800;
// Share of the width at each edge that counts as a side area; with a width of 800 the areas are x
// ≤ 200 and x ≥ 600.
constexpr gdouble side_area_fraction = 0.25;
} // namespace

enum { PROP_0, PROP_FADE_DELAY, PROP_TOUCH_FADE_DELAY, N_PROPS };

enum { SIGNAL_TOGGLE_FULLSCREEN, SIGNAL_SEEK_REQUEST, N_SIGNALS };

static GParamSpec *props[N_PROPS] = {nullptr};
static guint signals[N_SIGNALS] = {0};

// The overlay holds the sink's widget or a placeholder as its child, with plain and fading
// overlays on top. Input callbacks update the pointer and touch fields, reveal the fading overlays
// and restart the fade timer, whose callback fades them when can_fade allows.
struct _VelmoraGtkVideo {
  VelmoraGtkAv parent;

  // Created in init and parented directly to this widget, before the template, so it is the first
  // child; unparented in dispose.
  GtkWidget *overlay;
  VelmoraGtkStatus *status;
  VelmoraGtkBufferingAnimation *buffering_animation;
  GtkGesture *touch_gesture;
  GtkGesture *click_gesture;

  guint fade_delay;
  guint touch_fade_delay;

  // Only pointers: the GtkOverlay owns the widgets; dispose empties the array.
  GPtrArray *overlays;        /* not owning */
  // Index 0 is the revealer that carries the child-revealed handler stored in notify_revealed_id.
  GPtrArray *fading_overlays; /* the revealers; not owning */

  // Mirrors whether the buffering animation is shown and running.
  gboolean buffering;
  // Set by the first error or missing plugin shown; later ones are ignored until the current item
  // changes and clears the status.
  gboolean showing_status;

  // Handler on the first fading revealer only; zero when none is connected.
  gulong notify_revealed_id;
  // Source id of the pending fade timeout; zero when none is pending.
  guint fade_timeout;
  // reveal is the requested state of the fading overlays; revealed tracks whether the first
  // revealer has finished showing its child.
  gboolean reveal;
  gboolean revealed;

  // Last pointer or touch position in widget coordinates; -1 for both while the pointer is
  // outside.
  gdouble x, y;
  gboolean is_touch;
  gboolean touching;
  // Monotonic time, in µs, of the last motion event handle_motion accepted.
  gint64 last_motion_time;
  // Set by a single click or tap and cancelled by the next press, so a double click does not
  // toggle play.
  gboolean pending_toggle_play;

  // Read only by device_is_touch, where it makes every device count as a touchscreen.
  gboolean touch_override;
  GtkWindow *window; /* while rooted in a window; not referenced */
};

// Kept so add_child can pass children that are not widgets on to the parent's implementation.
static GtkBuildableIface *parent_buildable_iface = nullptr;

static void velmora_gtk_video_buildable_init(GtkBuildableIface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkVideo, velmora_gtk_video, VELMORA_GTK_TYPE_AV,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE, velmora_gtk_video_buildable_init)
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_video_debug, "velmoragtkvideo", 0,
                                                      "Velmora GTK Video"))

static void velmora_gtk_video_buildable_add_child(GtkBuildable *buildable, GtkBuilder *builder,
                                                  GObject *child, const char *type) {
  // Widget children need the "overlay" or "fading-overlay" type; a widget child with any other
  // type, or none, is rejected with a critical warning.
  auto *self = VELMORA_GTK_VIDEO(buildable);

  if (!GTK_IS_WIDGET(child)) {
    parent_buildable_iface->add_child(buildable, builder, child, type);
  } else if (g_strcmp0(type, "overlay") == 0) {
    velmora_gtk_video_add_overlay(self, GTK_WIDGET(child));
  } else if (g_strcmp0(type, "fading-overlay") == 0) {
    velmora_gtk_video_add_fading_overlay(self, GTK_WIDGET(child));
  } else {
    g_critical("'%s' is not a valid child type of '%s'", type ? type : "(null)",
               G_OBJECT_TYPE_NAME(self));
  }
}

static void velmora_gtk_video_buildable_init(GtkBuildableIface *iface) {
  // Peeked before the override is installed, so the chained call reaches GtkWidget's own
  // add_child.
  parent_buildable_iface = static_cast<GtkBuildableIface *>(g_type_interface_peek_parent(iface));
  iface->add_child = velmora_gtk_video_buildable_add_child;
}

static VelmoraPlayer *get_player(VelmoraGtkVideo *self) {
  return velmora_gtk_av_get_player(VELMORA_GTK_AV(self));
}

/* Video sink */

namespace {

/* Whether the sink would rather take frames in GL memory: its caps list GL
 * memory first only where GTK's GL runs on a GPU. Where GL is rendered in
 * software the sink lists system memory first, and converting on the CPU is
 * the cheaper path, so glsinkbin (which always converts in GL) stays out. */
bool sink_prefers_gl_memory(GstElement *sink) {
  // Only the first structure of the queried caps is checked; no pad, empty caps or ANY caps all
  // give false.
  velmora::ref_ptr<GstPad> pad = velmora::adopt(gst_element_get_static_pad(sink, "sink"));
  if (!pad)
    return false;
  velmora::ref_ptr<GstCaps> caps = velmora::adopt(gst_pad_query_caps(pad.get(), nullptr));
  if (!caps || gst_caps_is_empty(caps.get()) || gst_caps_is_any(caps.get()))
    return false;
  GstCapsFeatures *features = gst_caps_get_features(caps.get(), 0);
  return features && gst_caps_features_contains(features, "memory:GLMemory");
}

/* The widget an element offers through "widget", or a picture of the
 * paintable it offers through "paintable"; a new reference, or null. */
GtkWidget *widget_from_element(GstElement *element) {
  // The "widget" property is tried first, then "paintable"; each counts only when its value type
  // fits.
  GObjectClass *klass = G_OBJECT_GET_CLASS(element);

  GParamSpec *pspec = g_object_class_find_property(klass, "widget");
  if (pspec && g_type_is_a(pspec->value_type, GTK_TYPE_WIDGET)) {
    GtkWidget *widget = nullptr;
    // An object property read with g_object_get comes back as a new reference, which the caller
    // then owns.
    g_object_get(element, "widget", &widget, nullptr);
    GST_DEBUG_OBJECT(element, "Video sink provides a widget");
    return widget;
  }

  pspec = g_object_class_find_property(klass, "paintable");
  if (pspec && G_TYPE_IS_OBJECT(pspec->value_type)) {
    GObject *paintable = nullptr;
    g_object_get(element, "paintable", &paintable, nullptr);
    GST_DEBUG_OBJECT(element, "Video sink provides a paintable");
    GtkWidget *picture = nullptr;
    // The picture starts floating; ref_sink turns it into an owned reference, matching the widget
    // branch, and the picture keeps its own reference to the paintable.
    if (GDK_IS_PAINTABLE(paintable))
      picture = GTK_WIDGET(g_object_ref_sink(gtk_picture_new_for_paintable(GDK_PAINTABLE(paintable))));
    g_clear_object(&paintable);
    return picture;
  }
  // No suitable property, or a paintable property holding something that is not a GdkPaintable,
  // gives null.
  return nullptr;
}

// Tries the sink itself first, then every element inside it, at any depth, that carries the sink
// flag, stopping at the first one that yields a widget.
GtkWidget *widget_from_sink(GstElement *sink) {
  if (GtkWidget *widget = widget_from_element(sink))
    return widget;
  if (!GST_IS_BIN(sink))
    return nullptr;

  GtkWidget *widget = nullptr;
  GstIterator *iter = gst_bin_iterate_recurse(GST_BIN(sink));
  GValue item = G_VALUE_INIT;
  // Any result other than OK, including a resync, ends the search, which then returns whatever was
  // found so far.
  while (!widget && gst_iterator_next(iter, &item) == GST_ITERATOR_OK) {
    auto *element = GST_ELEMENT(g_value_get_object(&item));
    if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK))
      widget = widget_from_element(element);
    // Drops the iterator's reference to the current element before the next step.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(iter);
  return widget;
}

} // namespace

static void on_video_sink_changed(VelmoraGtkVideo *self) noexcept {
  // Adopts the new reference the player returns, so it is dropped when this handler ends.
  velmora::ref_ptr<GstElement> sink = velmora::adopt(velmora_player_get_video_sink(get_player(self)));
  GST_DEBUG_OBJECT(self, "Video sink changed to: %p", sink.get());

  GtkWidget *widget = sink ? widget_from_sink(sink.get()) : nullptr;
  if (!widget) {
    GST_DEBUG_OBJECT(self, "No widget from video sink, using placeholder");
    // Sunk so both branches hold exactly one owned reference, which is dropped after the overlay
    // has taken its own.
    widget = GTK_WIDGET(g_object_ref_sink(velmora_gtk_video_placeholder_new()));
  }
  // Replaces the overlay's previous child, which the overlay then releases.
  gtk_overlay_set_child(GTK_OVERLAY(self->overlay), widget);
  g_object_unref(widget);
  GST_DEBUG_OBJECT(self, "Set new video widget");
}

/* Player and queue */

static void on_player_state_changed(VelmoraGtkVideo *self) noexcept {
  // Acts only on transitions into or out of buffering, so repeated notifications with the same
  // state do nothing.
  const gboolean buffering = velmora_player_get_state(get_player(self)) == VELMORA_PLAYER_STATE_BUFFERING;
  if (buffering == self->buffering)
    return;

  self->buffering = buffering;
  gtk_widget_set_visible(GTK_WIDGET(self->buffering_animation), buffering);
  if (buffering)
    velmora_gtk_buffering_animation_start(self->buffering_animation);
  else
    velmora_gtk_buffering_animation_stop(self->buffering_animation);
}

// Reaches the same end state as leaving buffering without asking the player; error paths use it.
static void stop_buffering_animation(VelmoraGtkVideo *self) {
  if (!self->buffering)
    return;
  self->buffering = FALSE;
  velmora_gtk_buffering_animation_stop(self->buffering_animation);
  gtk_widget_set_visible(GTK_WIDGET(self->buffering_animation), FALSE);
}

static void on_player_error(VelmoraPlayer *, GError *error, const gchar *, VelmoraGtkVideo *self) noexcept {
  // The animation stops even when an earlier status stays in place.
  stop_buffering_animation(self);
  if (self->showing_status)
    return;
  velmora_gtk_status_set_error(self->status, error);
  self->showing_status = TRUE;
}

static void on_player_missing_plugin(VelmoraPlayer *player, const gchar *name, const gchar *,
                                     VelmoraGtkVideo *self) noexcept {
  // A null name or one containing "meta/" is ignored; any other missing plugin stops playback even
  // when the status already shows something.
  if (!name || strstr(name, "meta/"))
    return;
  stop_buffering_animation(self);
  velmora_player_stop(player);
  if (self->showing_status)
    return;
  velmora_gtk_status_set_missing_plugin(self->status, name);
  self->showing_status = TRUE;
}

static void on_current_item_changed(VelmoraGtkVideo *self) noexcept {
  // A new current item starts with no status, so its own first error or missing plugin can be
  // shown.
  velmora_gtk_status_clear(self->status);
  self->showing_status = FALSE;
}

/* Input helpers */

static gboolean device_is_touch(VelmoraGtkVideo *self, GtkEventController *controller) {
  // The override answers first, ahead of the device of the current event.
  if (self->touch_override)
    return TRUE;
  GdkDevice *device = gtk_event_controller_get_current_event_device(controller);
  return device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN;
}

/* Whether a leading lead container under the stored position blocks @action. */
static gboolean is_action_blocked(VelmoraGtkVideo *self, VelmoraGtkVideoActionMask action) {
  // The pick starts at the stored position; a position outside the widget picks nothing, so no
  // action counts as blocked.
  GtkWidget *widget = gtk_widget_pick(GTK_WIDGET(self), self->x, self->y, GTK_PICK_DEFAULT);

  // Walks up to this widget; the first leading lead container whose blocked mask includes the
  // action blocks it.
  for (; widget && widget != GTK_WIDGET(self); widget = gtk_widget_get_parent(widget)) {
    if (!VELMORA_GTK_IS_LEAD_CONTAINER(widget))
      continue;
    auto *lead = VELMORA_GTK_LEAD_CONTAINER(widget);
    if (velmora_gtk_lead_container_get_leading(lead) &&
        (velmora_gtk_lead_container_get_blocked_actions(lead) & action)) {
      GST_LOG_OBJECT(self, "Action %u blocked", static_cast<guint>(action));
      return TRUE;
    }
  }
  return FALSE;
}

/* Which way a touch in a side area seeks; FALSE when it is in no side area. */
static gboolean get_side_area(VelmoraGtkVideo *self, gboolean *forward) {
  // With a width of 800 the area is 200: x = 150 seeks backward, x = 700 forward and x = 400 is in
  // no side area.
  const gdouble width = gtk_widget_get_width(GTK_WIDGET(self));
  const gdouble area = side_area_fraction * width;

  if (self->x <= area)
    *forward = FALSE;
  else if (self->x >= width - area)
    *forward = TRUE;
  else
    return FALSE;

  // Follows the default text direction, so under RTL the same x = 700 seeks backward.
  if (gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL)
    *forward = !*forward;
  return TRUE;
}

/* Reveal and fade */

static gboolean is_fading_revealer(VelmoraGtkVideo *self, GtkWidget *widget) {
  // True when the widget or any ancestor up to this video is one of the fading revealers.
  for (; widget && widget != GTK_WIDGET(self); widget = gtk_widget_get_parent(widget)) {
    if (g_ptr_array_find(self->fading_overlays, widget, nullptr))
      return TRUE;
  }
  return FALSE;
}

static gboolean can_fade_by_focus(VelmoraGtkVideo *self) {
  GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(self));
  // Unrooted, the video never fades.
  if (!root)
    return FALSE;

  GtkWidget *focus = gtk_root_get_focus(root);
  // Fading is allowed when nothing inside the video holds focus.
  if (!focus || !gtk_widget_has_focus(focus) || !gtk_widget_is_ancestor(focus, GTK_WIDGET(self))) {
    GST_LOG_OBJECT(self, "Can fade, since no focused child in video");
    return TRUE;
  }
  // Focus inside the video on the same surface allows fading; focus on another surface, such as a
  // popover opened from an overlay, keeps the overlays shown.
  if (gtk_widget_get_native(focus) == gtk_widget_get_native(GTK_WIDGET(self)))
    return TRUE;

  GST_LOG_OBJECT(self, "Cannot fade while another surface is open");
  return FALSE;
}

static gboolean can_fade(VelmoraGtkVideo *self) {
  // Touch input skips the pointer checks: only an ongoing touch and the focus rules decide.
  if (self->is_touch) {
    if (self->touching) {
      GST_LOG_OBJECT(self, "Cannot fade while interacting with touchscreen");
      return FALSE;
    }
    return can_fade_by_focus(self);
  }

  // Needs a position strictly inside the widget; with the pointer outside (-1, -1) or on the 0
  // edge only the focus rules apply.
  if (self->x > 0 && self->y > 0) {
    GtkWidget *picked = gtk_widget_pick(GTK_WIDGET(self), self->x, self->y, GTK_PICK_DEFAULT);
    if (!picked) {
      GST_LOG_OBJECT(self, "Can fade, since no widget under pointer");
      return TRUE;
    }
    if (!is_fading_revealer(self, picked)) {
      GST_LOG_OBJECT(self, "Can fade, since pointer not within fading overlay");
      return TRUE;
    }
    // From the picked widget up to this video, any hovered or pressed actionable widget, drop
    // target, list, slider or scrollbar keeps the overlays shown.
    for (GtkWidget *widget = picked; widget && widget != GTK_WIDGET(self);
         widget = gtk_widget_get_parent(widget)) {
      const GtkStateFlags flags = gtk_widget_get_state_flags(widget);
      if (GTK_IS_ACTIONABLE(widget) &&
          (flags & (GTK_STATE_FLAG_ACTIVE | GTK_STATE_FLAG_PRELIGHT))) {
        GST_LOG_OBJECT(self, "Cannot fade while on activatable widget");
        return FALSE;
      }
      if (flags & GTK_STATE_FLAG_DROP_ACTIVE) {
        GST_LOG_OBJECT(self, "Cannot fade on drop-active widget");
        return FALSE;
      }
      if (gtk_widget_get_can_target(widget)) {
        const GtkAccessibleRole role = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget));
        if (role == GTK_ACCESSIBLE_ROLE_LIST) {
          GST_LOG_OBJECT(self, "Cannot fade while browsing list");
          return FALSE;
        }
        if (role == GTK_ACCESSIBLE_ROLE_SLIDER || role == GTK_ACCESSIBLE_ROLE_SCROLLBAR) {
          GST_LOG_OBJECT(self, "Cannot fade while on slider/scrollbar");
          return FALSE;
        }
      }
    }
  }
  return can_fade_by_focus(self);
}

static void set_reveal(VelmoraGtkVideo *self, gboolean reveal) {
  self->reveal = reveal;
  // The pointer is hidden along with the faded overlays and restored when they reveal.
  gtk_widget_set_cursor_from_name(GTK_WIDGET(self), reveal ? "default" : "none");
  GST_DEBUG_OBJECT(self, "%s requested", reveal ? "Reveal" : "Fade");

  // Each revealer is made visible again before revealing, since its binding hid it when it last
  // finished fading.
  for (guint i = 0; i < self->fading_overlays->len; i++) {
    auto *revealer = GTK_REVEALER(g_ptr_array_index(self->fading_overlays, i));
    /* A faded revealer turns invisible through its binding once its
     * transition ends, so it takes no input. */
    if (reveal)
      gtk_widget_set_visible(GTK_WIDGET(revealer), TRUE);
    gtk_revealer_set_reveal_child(revealer, reveal);
  }
}

static gboolean fade_timeout_cb(gpointer data) noexcept {
  auto *self = VELMORA_GTK_VIDEO(data);

  // Cleared first because returning G_SOURCE_REMOVE destroys the source, and later checks read
  // zero as no pending timeout.
  self->fade_timeout = 0;
  if (!self->reveal)
    return G_SOURCE_REMOVE;
  /* When fading is not allowed now, the next input restarts the timer. */
  if (can_fade(self))
    set_reveal(self, FALSE);
  return G_SOURCE_REMOVE;
}

static void restart_fade_timer(VelmoraGtkVideo *self) {
  // Any pending timeout is removed before a new one is added, so at most one is pending.
  g_clear_handle_id(&self->fade_timeout, g_source_remove);
  // The delay follows is_touch as it is when restarting: with defaults, 5000 ms after touch input
  // and 3000 ms after pointer input.
  self->fade_timeout =
      g_timeout_add(self->is_touch ? self->touch_fade_delay : self->fade_delay, fade_timeout_cb, self);
}

static void on_first_revealer_child_revealed(GtkRevealer *revealer, GParamSpec *,
                                             VelmoraGtkVideo *self) noexcept {
  // Only the first revealer is watched, so the timer counts from the end of its reveal transition
  // rather than from the input that caused it.
  self->revealed = gtk_revealer_get_child_revealed(revealer);
  if (self->revealed)
    restart_fade_timer(self);
}

static void reveal_unless_blocked(VelmoraGtkVideo *self) {
  // Nothing happens while already revealing, or while a lead container under the stored position
  // blocks revealing.
  if (!self->reveal && !is_action_blocked(self, VELMORA_GTK_VIDEO_ACTION_REVEAL_OVERLAYS))
    set_reveal(self, TRUE);
}

/* Pointer, drop and touch input */

static void handle_motion(VelmoraGtkVideo *self, GtkEventController *controller, gdouble x, gdouble y) {
  // An event at exactly the stored position changes nothing and does not count towards the
  // interval.
  if (x == self->x && y == self->y)
    return;

  const gint64 now = g_get_monotonic_time();
  // Throttled events are dropped before the position is stored.
  if (now - self->last_motion_time < motion_interval_us)
    return;

  // A move of more than 1 pixel on either axis is needed to reveal: going from (10, 10) to (11,
  // 10) only updates the position and device.
  const gboolean moved = ABS(x - self->x) > 1 || ABS(y - self->y) > 1;
  self->x = x;
  self->y = y;
  self->is_touch = device_is_touch(self, controller);
  if (moved) {
    reveal_unless_blocked(self);
    if (self->revealed)
      restart_fade_timer(self);
  }
  self->last_motion_time = now;
}

// -1 marks the pointer as outside for can_fade and click_released.
static void handle_leave(VelmoraGtkVideo *self) {
  self->x = -1;
  self->y = -1;
  // A timer is started only when none is pending, so leaving never pushes back a fade already
  // scheduled.
  if (self->revealed && !self->fade_timeout)
    restart_fade_timer(self);
}

static void motion_enter_cb(GtkEventControllerMotion *controller, gdouble, gdouble,
                            VelmoraGtkVideo *self) noexcept {
  // Touch input is only recorded here; touch reveals come from a tap in click_released.
  if (device_is_touch(self, GTK_EVENT_CONTROLLER(controller))) {
    self->is_touch = TRUE;
    return;
  }
  self->is_touch = FALSE;
  reveal_unless_blocked(self);
  if (self->revealed)
    restart_fade_timer(self);
}

static void motion_cb(GtkEventControllerMotion *controller, gdouble x, gdouble y,
                      VelmoraGtkVideo *self) noexcept {
  handle_motion(self, GTK_EVENT_CONTROLLER(controller), x, y);
}

static void motion_leave_cb(GtkEventControllerMotion *, VelmoraGtkVideo *self) noexcept {
  handle_leave(self);
}

static void drop_motion_cb(GtkDropControllerMotion *controller, gdouble x, gdouble y,
                           VelmoraGtkVideo *self) noexcept {
  handle_motion(self, GTK_EVENT_CONTROLLER(controller), x, y);
}

static void drop_leave_cb(GtkDropControllerMotion *, VelmoraGtkVideo *self) noexcept {
  handle_leave(self);
}

static void touch_pressed_cb(GtkGestureClick *, gint, gdouble, gdouble, VelmoraGtkVideo *self) noexcept {
  // touching keeps can_fade false until release or until the window turns inactive.
  self->is_touch = TRUE;
  self->touching = TRUE;
  if (self->revealed)
    restart_fade_timer(self);
}

static void touch_released_cb(GtkGestureClick *, gint, gdouble, gdouble, VelmoraGtkVideo *self) noexcept {
  self->touching = FALSE;
  if (self->revealed)
    restart_fade_timer(self);
}

static void click_pressed_cb(GtkGestureClick *gesture, gint, gdouble x, gdouble y,
                             VelmoraGtkVideo *self) noexcept {
  GST_LOG_OBJECT(self, "Left click pressed");
  // A new press cancels any toggle left by an earlier release of the same sequence, which is how a
  // double click keeps play unchanged.
  self->pending_toggle_play = FALSE;
  // Stored so the release can tell whether the pointer left the video in between, and so blocking
  // checks use this point.
  self->x = x;
  self->y = y;
  self->is_touch = device_is_touch(self, GTK_EVENT_CONTROLLER(gesture));
}

static void click_released_cb(GtkGestureClick *gesture, gint n_press, gdouble x, gdouble y,
                              VelmoraGtkVideo *self) noexcept {
  GST_LOG_OBJECT(self, "Left click released");

  // A leave after the press sets the position to -1, so the release is ignored.
  if (self->x < 0 || self->y < 0) {
    GST_LOG_OBJECT(self, "Ignoring click release outside of video");
    return;
  }
  self->x = x;
  self->y = y;

  gboolean forward = FALSE;
  // A touch single tap while the overlays are faded only reveals them; any other single click or
  // tap schedules a play toggle for when the sequence ends.
  if (n_press == 1) {
    if (device_is_touch(self, GTK_EVENT_CONTROLLER(gesture)) && !self->reveal &&
        !is_action_blocked(self, VELMORA_GTK_VIDEO_ACTION_REVEAL_OVERLAYS)) {
      /* A first tap on faded overlays only reveals them. */
      set_reveal(self, TRUE);
      gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    } else if (!is_action_blocked(self, VELMORA_GTK_VIDEO_ACTION_TOGGLE_PLAY)) {
      /* Toggled once the sequence ends, so a double click does not. */
      self->pending_toggle_play = TRUE;
      gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    }
  } else if (n_press == 2) {
    if (self->is_touch && get_side_area(self, &forward) &&
        !is_action_blocked(self, VELMORA_GTK_VIDEO_ACTION_SEEK_REQUEST) &&
        g_signal_has_handler_pending(self, signals[SIGNAL_SEEK_REQUEST], 0, FALSE)) {
      g_signal_emit(self, signals[SIGNAL_SEEK_REQUEST], 0, forward);
      gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    } else if (!is_action_blocked(self, VELMORA_GTK_VIDEO_ACTION_TOGGLE_FULLSCREEN)) {
      g_signal_emit(self, signals[SIGNAL_TOGGLE_FULLSCREEN], 0);
      gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    }
  } else if (get_side_area(self, &forward) &&
             !is_action_blocked(self, VELMORA_GTK_VIDEO_ACTION_SEEK_REQUEST)) {
    g_signal_emit(self, signals[SIGNAL_SEEK_REQUEST], 0, forward);
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  }

  // Any handled or ignored release inside the video keeps revealed overlays shown for a full
  // delay.
  if (self->revealed)
    restart_fade_timer(self);
}

static void click_stopped_cb(GtkGestureClick *, VelmoraGtkVideo *self) noexcept {
  GST_LOG_OBJECT(self, "Left click stopped");
  // Runs when the click sequence ends, so the toggle happens only when no further press cancelled
  // it.
  if (!self->pending_toggle_play)
    return;
  self->pending_toggle_play = FALSE;
  // Goes through the AV widget's toggle-play action rather than the player.
  gtk_widget_activate_action_variant(GTK_WIDGET(self), "av.toggle-play", nullptr);
}

/* Window activity */

static void on_window_active_changed(VelmoraGtkVideo *self) noexcept {
  const gboolean active = gtk_window_is_active(self->window);
  GST_DEBUG_OBJECT(self, "Window is now %sactive", active ? "" : "in");
  if (active)
    return;
  // An inactive window may never deliver the touch release, so the touch flag is cleared here.
  self->touching = FALSE;
  // Starts a fade timer only when none is pending, so revealed overlays still fade while the
  // window is in the background.
  if (self->revealed && !self->fade_timeout)
    restart_fade_timer(self);
}

static void velmora_gtk_video_root(GtkWidget *widget) {
  auto *self = VELMORA_GTK_VIDEO(widget);

  // Chained up first so the root is set before it is read.
  GTK_WIDGET_CLASS(velmora_gtk_video_parent_class)->root(widget);

  GtkRoot *root = gtk_widget_get_root(widget);
  // Only a GtkWindow root is tracked; it is held without a reference and cleared in unroot.
  if (GTK_IS_WINDOW(root)) {
    self->window = GTK_WINDOW(root);
    g_signal_connect_swapped(self->window, "notify::is-active", G_CALLBACK(on_window_active_changed), self);
    // Called once right away to apply the window's current activity.
    on_window_active_changed(self);
  }
}

static void velmora_gtk_video_unroot(GtkWidget *widget) {
  auto *self = VELMORA_GTK_VIDEO(widget);

  if (self->window) {
    // Handlers are disconnected before chaining up, while the window is still the root.
    g_signal_handlers_disconnect_by_data(self->window, self);
    self->window = nullptr;
  }

  GTK_WIDGET_CLASS(velmora_gtk_video_parent_class)->unroot(widget);
}

/* Actions: "video." forwards its parameter to the AV action of the same name. */

static void forward_action_cb(GtkWidget *widget, const char *action_name, GVariant *parameter) noexcept {
  // Strips the "video." prefix and keeps the rest: "video.seek" with parameter 5.0 becomes
  // "av.seek" with 5.0. Every name in the action table starts with "video.".
  g_autofree gchar *av_action = g_strconcat("av.", action_name + strlen("video."), nullptr);
  gtk_widget_activate_action_variant(widget, av_action, parameter);
}

/* Object */

static void velmora_gtk_video_constructed(GObject *object) {
  auto *self = VELMORA_GTK_VIDEO(object);

  // Chained up first so the AV parent's player exists before handlers are connected.
  G_OBJECT_CLASS(velmora_gtk_video_parent_class)->constructed(object);

  VelmoraPlayer *player = get_player(self);
  // Connected before the sink is set, so a video-sink notification from setting it reaches
  // on_video_sink_changed.
  g_signal_connect_swapped(player, "notify::state", G_CALLBACK(on_player_state_changed), self);
  g_signal_connect_swapped(player, "notify::video-sink", G_CALLBACK(on_video_sink_changed), self);
  g_signal_connect(player, "error", G_CALLBACK(on_player_error), self);
  g_signal_connect(player, "missing-plugin", G_CALLBACK(on_player_missing_plugin), self);
  g_signal_connect_swapped(velmora_player_get_queue(player), "notify::current-item",
                           G_CALLBACK(on_current_item_changed), self);

  GstElement *sink = gst_element_factory_make("velmorasink", nullptr);
  if (!sink) {
    GST_WARNING_OBJECT(self, "No \"velmorasink\" element");
    // Without the sink element, the current video sink is shown right away, which is a placeholder
    // when it gives no widget.
    on_video_sink_changed(self);
    return;
  }

  guint major, minor, micro, nano;
  gst_version(&major, &minor, &micro, &nano);
  /* glsinkbin negotiates GL memory only; where the sink cannot take it (no
   * GL importer, GL disabled) it would leave the video black, and where GL
   * is rendered in software it would convert at several times the cost. */
  if (major == 1 && minor > 23 && sink_prefers_gl_memory(sink)) {
    if (GstElement *glsinkbin = gst_element_factory_make("glsinkbin", nullptr)) {
      g_object_set(glsinkbin, "sink", sink, nullptr);
      sink = glsinkbin;
    }
  }
  GST_DEBUG_OBJECT(self, "Using video sink %" GST_PTR_FORMAT, sink);
  velmora_player_set_video_sink(player, sink);
}

static void velmora_gtk_video_dispose(GObject *object) {
  auto *self = VELMORA_GTK_VIDEO(object);

  // Disconnected while the first revealer is still at index 0, before the arrays are emptied.
  if (self->notify_revealed_id && self->fading_overlays->len > 0) {
    g_signal_handler_disconnect(g_ptr_array_index(self->fading_overlays, 0), self->notify_revealed_id);
  }
  // Zeroed unconditionally so a second dispose does not disconnect again.
  self->notify_revealed_id = 0;
  // The timeout is removed so its callback cannot run on a disposed widget.
  g_clear_handle_id(&self->fade_timeout, g_source_remove);

  if (VelmoraPlayer *player = get_player(self)) {
    g_signal_handlers_disconnect_by_data(player, self);
    g_signal_handlers_disconnect_by_data(velmora_player_get_queue(player), self);
  }

  gtk_widget_dispose_template(GTK_WIDGET(self), VELMORA_GTK_TYPE_VIDEO);
  // g_clear_pointer also nulls the field, so a repeated dispose skips the unparent; the overlay
  // releases the video widget and overlays.
  g_clear_pointer(&self->overlay, gtk_widget_unparent);
  // The arrays only point to widgets the overlay owned, so they are emptied here and freed in
  // finalize.
  g_ptr_array_set_size(self->overlays, 0);
  g_ptr_array_set_size(self->fading_overlays, 0);

  G_OBJECT_CLASS(velmora_gtk_video_parent_class)->dispose(object);
}

static void velmora_gtk_video_finalize(GObject *object) {
  auto *self = VELMORA_GTK_VIDEO(object);

  g_ptr_array_unref(self->overlays);
  g_ptr_array_unref(self->fading_overlays);

  G_OBJECT_CLASS(velmora_gtk_video_parent_class)->finalize(object);
}

static void velmora_gtk_video_set_property(GObject *object, guint prop_id, const GValue *value,
                                           GParamSpec *pspec) {
  auto *self = VELMORA_GTK_VIDEO(object);

  switch (prop_id) {
  case PROP_FADE_DELAY:
    velmora_gtk_video_set_fade_delay(self, g_value_get_uint(value));
    break;
  case PROP_TOUCH_FADE_DELAY:
    velmora_gtk_video_set_touch_fade_delay(self, g_value_get_uint(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_video_get_property(GObject *object, guint prop_id, GValue *value,
                                           GParamSpec *pspec) {
  auto *self = VELMORA_GTK_VIDEO(object);

  switch (prop_id) {
  case PROP_FADE_DELAY:
    g_value_set_uint(value, velmora_gtk_video_get_fade_delay(self));
    break;
  case PROP_TOUCH_FADE_DELAY:
    g_value_set_uint(value, velmora_gtk_video_get_touch_fade_delay(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_video_init(VelmoraGtkVideo *self) {
  self->overlay = gtk_overlay_new();
  // Hidden overflow clips the video and overlays to the widget's bounds.
  gtk_widget_set_overflow(self->overlay, GTK_OVERFLOW_HIDDEN);
  gtk_widget_set_parent(self->overlay, GTK_WIDGET(self));

  self->overlays = g_ptr_array_new();
  self->fading_overlays = g_ptr_array_new();
  // Defaults match the property defaults declared in class_init.
  self->fade_delay = 3000;
  self->touch_fade_delay = 5000;
  // Starts with the pointer marked outside.
  self->x = -1;
  self->y = -1;

  // Registers the template's custom types before the template is parsed.
  g_type_ensure(VELMORA_GTK_TYPE_STATUS);
  g_type_ensure(VELMORA_GTK_TYPE_BUFFERING_ANIMATION);
  gtk_widget_init_template(GTK_WIDGET(self));

  // Grouping makes both gestures share each event sequence, so claiming it in the click gesture
  // also claims it for the touch gesture.
  gtk_gesture_group(self->touch_gesture, self->click_gesture);
}

static void velmora_gtk_video_class_init(VelmoraGtkVideoClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  velmora_gtk_init_translations();

  object_class->constructed = velmora_gtk_video_constructed;
  object_class->dispose = velmora_gtk_video_dispose;
  object_class->finalize = velmora_gtk_video_finalize;
  object_class->set_property = velmora_gtk_video_set_property;
  object_class->get_property = velmora_gtk_video_get_property;

  widget_class->root = velmora_gtk_video_root;
  widget_class->unroot = velmora_gtk_video_unroot;

  /**
   * VelmoraGtkVideo:fade-delay:
   *
   * Milliseconds without input before the fading overlays fade.
   */
  props[PROP_FADE_DELAY] = g_param_spec_uint("fade-delay", nullptr, nullptr, 1, G_MAXUINT, 3000, flags);
  /**
   * VelmoraGtkVideo:touch-fade-delay:
   *
   * Milliseconds without touch input before the fading overlays fade.
   */
  props[PROP_TOUCH_FADE_DELAY] =
      g_param_spec_uint("touch-fade-delay", nullptr, nullptr, 1, G_MAXUINT, 5000, flags);
  // Installs both properties from the table; slot 0 stays null as GObject requires.
  g_object_class_install_properties(object_class, N_PROPS, props);

  /**
   * VelmoraGtkVideo::toggle-fullscreen:
   * @video: the video widget
   *
   * Emitted on a double click or double tap that is not a seek request.
   */
  signals[SIGNAL_TOGGLE_FULLSCREEN] =
      g_signal_new("toggle-fullscreen", G_TYPE_FROM_CLASS(klass),
                   G_SIGNAL_RUN_LAST | G_SIGNAL_NO_RECURSE | G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 0);

  /**
   * VelmoraGtkVideo::seek-request:
   * @video: the video widget
   * @forward: whether to seek forward
   *
   * Emitted on a double tap in a side area (only while a handler is
   * connected) and on a triple click or tap in a side area.
   */
  signals[SIGNAL_SEEK_REQUEST] =
      g_signal_new("seek-request", G_TYPE_FROM_CLASS(klass),
                   G_SIGNAL_RUN_LAST | G_SIGNAL_NO_RECURSE | G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);

  // Each entry becomes a widget action that forwards its parameter to the same-named AV action;
  // the parameter types here must match those actions'.
  static const struct {
    const gchar *name;
    const gchar *parameter_type;
  } actions[] = {
      {"video.toggle-play", nullptr}, {"video.play", nullptr},        {"video.pause", nullptr},
      {"video.stop", nullptr},        {"video.seek", "d"},            {"video.seek-custom", "(di)"},
      {"video.toggle-mute", nullptr}, {"video.set-mute", "b"},        {"video.volume-up", nullptr},
      {"video.volume-down", nullptr}, {"video.set-volume", "d"},      {"video.speed-up", nullptr},
      {"video.speed-down", nullptr},  {"video.set-speed", "d"},       {"video.previous-item", nullptr},
      {"video.next-item", nullptr},   {"video.select-item", "u"},
  };
  for (const auto &action : actions)
    gtk_widget_class_install_action(widget_class, action.name, action.parameter_type, forward_action_cb);

  gtk_widget_class_set_template_from_resource(widget_class,
                                              VELMORA_GTK_RESOURCE_PREFIX "/ui/velmora-gtk-video.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkVideo, status);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkVideo, buffering_animation);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkVideo, touch_gesture);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkVideo, click_gesture);
  gtk_widget_class_bind_template_callback(widget_class, touch_pressed_cb);
  gtk_widget_class_bind_template_callback(widget_class, touch_released_cb);
  gtk_widget_class_bind_template_callback(widget_class, click_pressed_cb);
  gtk_widget_class_bind_template_callback(widget_class, click_released_cb);
  gtk_widget_class_bind_template_callback(widget_class, click_stopped_cb);
  gtk_widget_class_bind_template_callback(widget_class, motion_enter_cb);
  gtk_widget_class_bind_template_callback(widget_class, motion_cb);
  gtk_widget_class_bind_template_callback(widget_class, motion_leave_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_motion_cb);
  gtk_widget_class_bind_template_callback(widget_class, drop_leave_cb);

  // Bin layout gives every child the full size of the widget, so the overlay fills it.
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-video");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
}

void velmora_gtk_video_set_touch_override(VelmoraGtkVideo *self, gboolean touch) {
  g_return_if_fail(VELMORA_GTK_IS_VIDEO(self));
  // Takes effect from the next input event; nothing already stored is recomputed.
  self->touch_override = touch;
}

/**
 * velmora_gtk_video_new:
 *
 * Creates a new #VelmoraGtkVideo.
 *
 * Returns: a new #VelmoraGtkVideo
 */
GtkWidget *velmora_gtk_video_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_VIDEO, nullptr));
}

/**
 * velmora_gtk_video_add_overlay:
 * @video: a #VelmoraGtkVideo
 * @widget: the widget to add
 *
 * Adds @widget on top of the video; it never fades.
 */
void velmora_gtk_video_add_overlay(VelmoraGtkVideo *self, GtkWidget *widget) {
  g_return_if_fail(VELMORA_GTK_IS_VIDEO(self));
  g_return_if_fail(GTK_IS_WIDGET(widget));

  // No check for duplicates; the array holds only a pointer while the GtkOverlay owns the widget.
  g_ptr_array_add(self->overlays, widget);
  gtk_overlay_add_overlay(GTK_OVERLAY(self->overlay), widget);
}

/**
 * velmora_gtk_video_add_fading_overlay:
 * @video: a #VelmoraGtkVideo
 * @widget: the widget to add
 *
 * Adds @widget on top of the video, inside a revealer that shows it on
 * pointer motion and fades it after "fade-delay".
 */
void velmora_gtk_video_add_fading_overlay(VelmoraGtkVideo *self, GtkWidget *widget) {
  g_return_if_fail(VELMORA_GTK_IS_VIDEO(self));
  g_return_if_fail(GTK_IS_WIDGET(widget));

  GtkWidget *revealer = gtk_revealer_new();
  // The binding has no sync-create, so the revealer becomes invisible only after a fade finishes;
  // its first visibility is set explicitly below.
  g_object_bind_property(revealer, "child-revealed", revealer, "visible", G_BINDING_DEFAULT);
  // Copies the child's alignment so the revealer sits in the overlay where the child asks.
  g_object_bind_property(widget, "halign", revealer, "halign", G_BINDING_SYNC_CREATE);
  g_object_bind_property(widget, "valign", revealer, "valign", G_BINDING_SYNC_CREATE);
  // Only the first fading revealer reports child-revealed, which starts the fade timer for all of
  // them.
  if (self->fading_overlays->len == 0) {
    self->notify_revealed_id = g_signal_connect(revealer, "notify::child-revealed",
                                                G_CALLBACK(on_first_revealer_child_revealed), self);
  }
  // A revealer added while revealed shows at once; one added while faded stays hidden until the
  // next reveal.
  gtk_widget_set_visible(revealer, self->reveal);
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
  gtk_revealer_set_transition_duration(GTK_REVEALER(revealer), reveal_transition_ms);
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), self->reveal);
  gtk_revealer_set_child(GTK_REVEALER(revealer), widget);

  g_ptr_array_add(self->fading_overlays, revealer);
  gtk_overlay_add_overlay(GTK_OVERLAY(self->overlay), revealer);
}

/**
 * velmora_gtk_video_get_player:
 * @video: a #VelmoraGtkVideo
 *
 * Gets the player of @video.
 *
 * Returns: (transfer none): the player of @video
 */
VelmoraPlayer *velmora_gtk_video_get_player(VelmoraGtkVideo *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_VIDEO(self), nullptr);
  return get_player(self);
}

/**
 * velmora_gtk_video_set_fade_delay:
 * @video: a #VelmoraGtkVideo
 * @delay: milliseconds without input before the fading overlays fade
 *
 * Sets how long, in milliseconds, the fading overlays stay without input.
 */
void velmora_gtk_video_set_fade_delay(VelmoraGtkVideo *self, guint delay) {
  g_return_if_fail(VELMORA_GTK_IS_VIDEO(self));
  // Zero is rejected and leaves the delay unchanged.
  g_return_if_fail(delay > 0);

  self->fade_delay = delay;
  // Notifies on every accepted call, even with an unchanged value; a pending fade keeps its old
  // delay, and the new one applies at the next restart.
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_FADE_DELAY]);
}

/**
 * velmora_gtk_video_get_fade_delay:
 * @video: a #VelmoraGtkVideo
 *
 * Gets how long, in milliseconds, the fading overlays stay without input.
 *
 * Returns: milliseconds without input before the fading overlays fade
 */
guint velmora_gtk_video_get_fade_delay(VelmoraGtkVideo *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_VIDEO(self), 0);
  return self->fade_delay;
}

/**
 * velmora_gtk_video_set_touch_fade_delay:
 * @video: a #VelmoraGtkVideo
 * @delay: milliseconds without touch input before the fading overlays fade
 *
 * Sets how long, in milliseconds, the fading overlays stay after touch input.
 */
void velmora_gtk_video_set_touch_fade_delay(VelmoraGtkVideo *self, guint delay) {
  g_return_if_fail(VELMORA_GTK_IS_VIDEO(self));
  g_return_if_fail(delay > 0);

  // Like the pointer delay, this applies only from the next timer restart.
  self->touch_fade_delay = delay;
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_TOUCH_FADE_DELAY]);
}

/**
 * velmora_gtk_video_get_touch_fade_delay:
 * @video: a #VelmoraGtkVideo
 *
 * Gets how long, in milliseconds, the fading overlays stay after touch input.
 *
 * Returns: milliseconds without touch input before the fading overlays fade
 */
guint velmora_gtk_video_get_touch_fade_delay(VelmoraGtkVideo *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_VIDEO(self), 0);
  return self->touch_fade_delay;
}

/**
 * velmora_gtk_video_set_auto_inhibit:
 * @video: a #VelmoraGtkVideo
 * @inhibit: whether to keep the session from idling while playing
 *
 * Sets whether to keep the session from idling while playing.
 */
void velmora_gtk_video_set_auto_inhibit(VelmoraGtkVideo *self, gboolean inhibit) {
  g_return_if_fail(VELMORA_GTK_IS_VIDEO(self));
  // Delegates to the AV parent, which holds the setting.
  velmora_gtk_av_set_auto_inhibit(VELMORA_GTK_AV(self), inhibit);
}

/**
 * velmora_gtk_video_get_auto_inhibit:
 * @video: a #VelmoraGtkVideo
 *
 * Tells whether the session is kept from idling while playing.
 *
 * Returns: whether the session is kept from idling while playing
 */
gboolean velmora_gtk_video_get_auto_inhibit(VelmoraGtkVideo *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_VIDEO(self), FALSE);
  return velmora_gtk_av_get_auto_inhibit(VELMORA_GTK_AV(self));
}

/**
 * velmora_gtk_video_get_inhibited:
 * @video: a #VelmoraGtkVideo
 *
 * Tells whether the session is kept from idling now.
 *
 * Returns: whether the session is kept from idling now
 */
gboolean velmora_gtk_video_get_inhibited(VelmoraGtkVideo *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_VIDEO(self), FALSE);
  return velmora_gtk_av_get_inhibited(VELMORA_GTK_AV(self));
}
