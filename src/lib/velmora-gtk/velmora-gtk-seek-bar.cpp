/* Velmora GTK: the position slider of the playback controls.
 *
 * A scale follows the position of the player of the AV widget around it, with
 * the position on its start side and the duration on its end side, marks for
 * the markers of the current item and a popover naming the marker under the
 * pointer or under the dragged slider. The bar never tracks pointer drags
 * itself: GtkRange marks its drags with the CSS class "dragging", and the bar
 * seeks once when that class goes away. A touchpad scroll over the scale is
 * turned into the same kind of drag.
 *
 * While the pointer hovers or drags over a video item of known duration, the
 * popover also shows a frame of the video at that position above its time
 * (and the marker title, when there is one), made by a seek preview of the
 * current item (velmora-gtk-seek-preview.cpp); it is created at the first
 * hover and dropped with the item. Items without video, live items, items
 * that cannot seek and items whose preview pipeline fails show text only. */
#include "velmora-gtk-seek-bar.h"

#include <glib/gi18n-lib.h>
#include <gst/gst.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "velmora-gtk-seek-bar-private.h"
#include "velmora-gtk-seek-preview-private.h"
#include "velmora-gtk-utils-private.h"
#include "velmora-gtk-utils.h"
#include "velmora-gobject-cpp.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_seek_bar_debug);
#define GST_CAT_DEFAULT velmora_gtk_seek_bar_debug

struct _VelmoraGtkSeekBar {
  GtkWidget parent;

  GtkWidget *position_revealer;
  GtkWidget *position_label;
  GtkWidget *scale;
  GtkPopover *popover;
  GtkLabel *popover_label;
  GtkPicture *preview_picture;
  GtkWidget *preview_time_label;
  GtkWidget *duration_revealer;
  GtkWidget *duration_label;

  gboolean has_hours;
  gboolean has_markers;
  gboolean can_scrub;
  gboolean scrubbing;
  gboolean dragging;

  guint position_uint;

  gulong position_signal_id;
  gulong state_signal_id;
  gulong seek_done_signal_id;
  gulong queue_signal_id;
  gulong duration_signal_id;
  gulong markers_signal_id;

  gboolean reveal_labels;
  VelmoraPlayerSeekMethod seek_method;

  VelmoraPlayer *player;
  VelmoraMediaItem *current_item;

  gdouble curr_marker_start;
  gdouble next_marker_start;

  gboolean show_previews;
  velmora::gtk::seek_preview *preview;
  /* The pointer (or the dragged slider) is over the track at hover_x, value
   * hover_value: where a preview that arrives late belongs. */
  gboolean hovering;
  gdouble hover_x;
  gdouble hover_value;
};

enum { PROP_0, PROP_REVEAL_LABELS, PROP_SEEK_METHOD, PROP_SHOW_PREVIEWS, N_PROPS };

static GParamSpec *props[N_PROPS] = {nullptr};

static void velmora_gtk_seek_bar_buildable_iface_init(GtkBuildableIface *iface);
static GtkBuildableIface *parent_buildable_iface = nullptr;

#define parent_class velmora_gtk_seek_bar_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkSeekBar, velmora_gtk_seek_bar, GTK_TYPE_WIDGET,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE,
                                                    velmora_gtk_seek_bar_buildable_iface_init)
                                  GST_DEBUG_CATEGORY_INIT(velmora_gtk_seek_bar_debug,
                                                          "velmoragtkseekbar", 0,
                                                          "Velmora GTK Seek Bar"))

namespace {

/* Where the slider's values lie along the scale, in the bar's coordinates. */
struct track {
  gdouble left;
  gdouble right;
  gdouble upper;
  bool inverted;

  gdouble value_to_x(gdouble value) const noexcept {
    gdouble x = value / (upper / (right - left)) + left;
    return inverted ? left + right - x : x;
  }

  gdouble x_to_value(gdouble x) const noexcept {
    gdouble value = upper / (right - left) * (x - left);
    return inverted ? upper - value : value;
  }
};

/* The track comes from the scale's own allocation and text direction: the
 * bar may hold children after the duration label, and the scale may have a
 * direction of its own. */
bool compute_track(VelmoraGtkSeekBar *self, track *result) noexcept {
  graphene_rect_t bounds;

  if (!gtk_widget_compute_bounds(self->scale, GTK_WIDGET(self), &bounds))
    return false;

  result->left = bounds.origin.x + 2;
  result->right = bounds.origin.x + bounds.size.width - 2;
  result->upper = gtk_adjustment_get_upper(gtk_range_get_adjustment(GTK_RANGE(self->scale)));

  if (result->right <= result->left || result->upper <= 0)
    return false;

  bool rtl = gtk_widget_get_direction(self->scale) == GTK_TEXT_DIR_RTL;
  result->inverted = rtl != static_cast<bool>(gtk_range_get_inverted(GTK_RANGE(self->scale)));
  return true;
}

GtkAdjustment *get_adjustment(VelmoraGtkSeekBar *self) noexcept {
  return gtk_range_get_adjustment(GTK_RANGE(self->scale));
}

void update_accessible_value(VelmoraGtkSeekBar *self) noexcept {
  /* TRANSLATORS: the accessible value of the seek bar, such as "01:05 of
   * 03:20": the first %s is the position, the second the duration. */
  g_autofree gchar *text =
      g_strdup_printf(_("%s of %s"), gtk_label_get_text(GTK_LABEL(self->position_label)),
                      gtk_label_get_text(GTK_LABEL(self->duration_label)));

  gtk_accessible_update_property(GTK_ACCESSIBLE(self->scale), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                 text, -1);
}

void update_position_label(VelmoraGtkSeekBar *self) noexcept {
  gdouble value = gtk_range_get_value(GTK_RANGE(self->scale));
  g_autofree gchar *text = velmora::gtk::seek_bar_format_time(value, self->has_hours);

  gtk_label_set_text(GTK_LABEL(self->position_label), text);
  update_accessible_value(self);
}

/* Points the popover at @x. The target spans the bar's whole height: where
 * there is no room above the bar (a window at the top of the screen) the
 * popover flips below the bar, never onto the scale, whose clicks it would
 * take. */
void point_popover(VelmoraGtkSeekBar *self, gdouble x) noexcept {
  GdkRectangle rect = {static_cast<gint>(x), 0, 1,
                       std::max(1, gtk_widget_get_height(GTK_WIDGET(self)))};
  gtk_popover_set_pointing_to(self->popover, &rect);
}

/* Finds the title of the marker range holding @value and points the popover
 * at @x. Returns whether a title was found. */
gboolean prepare_popover(VelmoraGtkSeekBar *self, gdouble x, gdouble value,
                         gdouble upper) noexcept {
  gboolean found = FALSE;

  if (self->curr_marker_start <= value && value < self->next_marker_start) {
    found = TRUE;
  } else if (self->current_item) {
    VelmoraTimeline *timeline = velmora_media_item_get_timeline(self->current_item);
    guint n_markers = velmora_timeline_get_n_markers(timeline);

    self->next_marker_start = upper;

    /* A marker without a title lets the walk fall back to the one before. */
    for (guint i = n_markers; i > 0 && !found; i--) {
      g_autoptr(VelmoraMarker) marker = velmora_timeline_get_marker(timeline, i - 1);
      if (!marker)
        continue;

      self->curr_marker_start = velmora_marker_get_start(marker);
      if (value >= self->curr_marker_start) {
        const gchar *title = velmora_marker_get_title(marker);

        gtk_label_set_text(self->popover_label, title ? title : "");
        found = (title != nullptr);
      }
      if (!found)
        self->next_marker_start = self->curr_marker_start;
    }
  }

  point_popover(self, x);
  return found;
}

void show_popover(VelmoraGtkSeekBar *self, gboolean show) noexcept {
  if (show)
    gtk_popover_popup(self->popover);
  else
    gtk_popover_popdown(self->popover);
}

void hide_popover(VelmoraGtkSeekBar *self) noexcept {
  self->hovering = FALSE;
  gtk_popover_popdown(self->popover);
}

void hide_preview(VelmoraGtkSeekBar *self) noexcept {
  gtk_widget_set_visible(GTK_WIDGET(self->preview_picture), FALSE);
  gtk_picture_set_paintable(self->preview_picture, nullptr);
  gtk_widget_set_visible(self->preview_time_label, FALSE);
}

void drop_preview(VelmoraGtkSeekBar *self) noexcept {
  delete self->preview;
  self->preview = nullptr;
  hide_preview(self);
}

void on_preview_status(gpointer data, velmora::gtk::seek_preview::status status) noexcept;
void on_preview_frame(gpointer data, gdouble position, GdkTexture *texture) noexcept;

/* The preview of the current item, created on first use; null when the item
 * cannot have one. */
velmora::gtk::seek_preview *ensure_preview(VelmoraGtkSeekBar *self) noexcept {
  if (self->preview)
    return self->preview;

  /* Live items and items whose duration is not known yet have nothing to
   * seek in. */
  if (!self->show_previews || !self->current_item ||
      velmora_media_item_get_duration(self->current_item) <= 0)
    return nullptr;

  g_autofree gchar *uri = velmora_media_item_get_redirect_uri(self->current_item);
  const gchar *item_uri = uri ? uri : velmora_media_item_get_uri(self->current_item);
  if (!item_uri || !*item_uri)
    return nullptr;

  self->preview = new velmora::gtk::seek_preview(item_uri, on_preview_status, on_preview_frame, self);
  return self->preview;
}

/* Shows the frame and time at @value in the popover. Returns whether the
 * popover has a preview to show (a frame may still be on its way). */
gboolean update_preview(VelmoraGtkSeekBar *self, gdouble value) noexcept {
  velmora::gtk::seek_preview *preview = ensure_preview(self);

  if (!preview || preview->get_status() == velmora::gtk::seek_preview::status::unavailable) {
    hide_preview(self);
    return FALSE;
  }

  GdkTexture *texture = preview->request(value);
  if (preview->get_status() != velmora::gtk::seek_preview::status::ready)
    return FALSE;

  /* Until the frame arrives, the last one shown stays. */
  if (texture) {
    gtk_picture_set_paintable(self->preview_picture, GDK_PAINTABLE(texture));
    gtk_widget_set_visible(GTK_WIDGET(self->preview_picture), TRUE);
  }

  g_autofree gchar *text = velmora::gtk::seek_bar_format_time(value, self->has_hours);
  gtk_label_set_text(GTK_LABEL(self->preview_time_label), text);
  gtk_widget_set_visible(self->preview_time_label, TRUE);
  return TRUE;
}

/* The pointer or the dragged slider is at @x, value @value: the popover
 * names the marker there and shows the preview. */
void hover(VelmoraGtkSeekBar *self, gdouble x, gdouble value, gdouble upper) noexcept {
  gboolean titled = FALSE;

  self->hovering = TRUE;
  self->hover_x = x;
  self->hover_value = value;

  if (self->has_markers) {
    titled = prepare_popover(self, x, value, upper);
  } else {
    point_popover(self, x);
  }

  gboolean previewing = update_preview(self, value);
  gtk_widget_set_visible(GTK_WIDGET(self->popover_label), titled);
  /* Still hovering: a preview that becomes ready shows here. */
  show_popover(self, titled || previewing);
}

void on_preview_status(gpointer data, velmora::gtk::seek_preview::status) noexcept {
  auto *self = static_cast<VelmoraGtkSeekBar *>(data);
  track t;

  /* Ready while the pointer still hovers: show the preview there at once. */
  if (self->hovering && compute_track(self, &t))
    hover(self, self->hover_x, self->hover_value, t.upper);
  else
    hide_preview(self);
}

void on_preview_frame(gpointer data, gdouble, GdkTexture *texture) noexcept {
  auto *self = static_cast<VelmoraGtkSeekBar *>(data);

  if (!self->hovering || !gtk_widget_get_visible(self->preview_time_label))
    return;

  gtk_picture_set_paintable(self->preview_picture, GDK_PAINTABLE(texture));
  gtk_widget_set_visible(GTK_WIDGET(self->preview_picture), TRUE);
}

/* Applies the player's position to the scale when it left the whole second
 * last applied: the scale then moves once per second while playing. */
void follow_position(VelmoraGtkSeekBar *self) noexcept {
  if (!self->player || self->dragging)
    return;

  gdouble position = velmora_player_get_position(self->player);

  if (std::fabs(static_cast<gdouble>(self->position_uint) - position) < 1)
    return;

  self->position_uint = (position > 0 && position < G_MAXUINT) ? static_cast<guint>(position) : 0;
  gtk_range_set_value(GTK_RANGE(self->scale), position);
}

void on_position_changed(VelmoraPlayer *, GParamSpec *, VelmoraGtkSeekBar *self) noexcept {
  follow_position(self);
}

void connect_position(VelmoraGtkSeekBar *self) noexcept {
  if (self->position_signal_id == 0) {
    self->position_signal_id =
        g_signal_connect(self->player, "notify::position", G_CALLBACK(on_position_changed), self);
  }
}

void disconnect_position(VelmoraGtkSeekBar *self) noexcept {
  if (self->position_signal_id != 0) {
    g_signal_handler_disconnect(self->player, self->position_signal_id);
    self->position_signal_id = 0;
  }
}

void on_seek_done(VelmoraPlayer *, VelmoraGtkSeekBar *self) noexcept {
  GST_DEBUG_OBJECT(self, "Seek done");
  connect_position(self);
  follow_position(self);
}

void on_state_changed(VelmoraPlayer *player, GParamSpec *, VelmoraGtkSeekBar *self) noexcept {
  VelmoraPlayerState state = velmora_player_get_state(player);

  /* A seek that the player ignores (while stopped) or that the pipeline
   * refuses (a source that cannot seek) never reports "seek-done": the next
   * state change lets the scale follow the player again, so it cannot stay
   * frozen at the drop point. */
  if (self->position_signal_id == 0 && !self->dragging) {
    GST_DEBUG_OBJECT(self, "Following the position again after a state change");
    connect_position(self);
    if (state != VELMORA_PLAYER_STATE_PAUSED)
      follow_position(self);
  }

  if (state == VELMORA_PLAYER_STATE_PAUSED) {
    /* A paused player always shows its exact position. */
    self->position_uint = G_MAXUINT;
    follow_position(self);
  }
}

void update_duration(VelmoraGtkSeekBar *self, gdouble duration) noexcept {
  gboolean has_hours = duration >= velmora::gtk::seek_bar_hours_threshold;

  if (has_hours != self->has_hours) {
    /* Both labels switch form together. */
    self->has_hours = has_hours;
    update_position_label(self);
  }

  g_autofree gchar *text = velmora::gtk::seek_bar_format_time(duration, has_hours);
  gtk_label_set_text(GTK_LABEL(self->duration_label), text);

  gtk_adjustment_set_upper(get_adjustment(self), std::max(duration, 0.0));
  update_accessible_value(self);

  /* The scale clamps its value to the duration, so a position applied while
   * the duration was not known yet is applied again. */
  if (self->position_signal_id != 0) {
    self->position_uint = G_MAXUINT;
    follow_position(self);
  }
}

/* Depth-first search for the scale's mark rows. */
void find_mark_rows(GtkWidget *widget, GtkWidget **top, GtkWidget **bottom) noexcept {
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child && !(*top && *bottom);
       child = gtk_widget_get_next_sibling(child)) {
    if (g_strcmp0(gtk_widget_get_css_name(child), "marks") == 0) {
      if (gtk_widget_has_css_class(child, "top"))
        *top = child;
      else if (gtk_widget_has_css_class(child, "bottom"))
        *bottom = child;
    } else {
      find_mark_rows(child, top, bottom);
    }
  }
}

const gchar *custom_mark_class(VelmoraMarkerType type) noexcept {
  switch (type) {
  case VELMORA_MARKER_TYPE_CUSTOM_1:
    return "custom1";
  case VELMORA_MARKER_TYPE_CUSTOM_2:
    return "custom2";
  case VELMORA_MARKER_TYPE_CUSTOM_3:
    return "custom3";
  default:
    return nullptr;
  }
}

void update_marks(VelmoraGtkSeekBar *self, VelmoraTimeline *timeline) noexcept {
  guint n_markers = timeline ? velmora_timeline_get_n_markers(timeline) : 0;

  gtk_scale_clear_marks(GTK_SCALE(self->scale));
  self->has_markers = FALSE;
  self->curr_marker_start = self->next_marker_start = -1;

  if (n_markers == 0) {
    gtk_popover_popdown(self->popover);
    return;
  }

  /* Placed once the duration is known. */
  if (gtk_adjustment_get_upper(get_adjustment(self)) <= 0)
    return;

  GST_DEBUG_OBJECT(self, "Placing %u markers on scale", n_markers);

  for (guint i = 0; i < n_markers; i++) {
    g_autoptr(VelmoraMarker) marker = velmora_timeline_get_marker(timeline, i);
    if (!marker)
      continue;

    gdouble start = velmora_marker_get_start(marker);
    gtk_scale_add_mark(GTK_SCALE(self->scale), start, GTK_POS_TOP, nullptr);
    gtk_scale_add_mark(GTK_SCALE(self->scale), start, GTK_POS_BOTTOM, nullptr);

    const gchar *css_class = custom_mark_class(velmora_marker_get_marker_type(marker));
    if (!css_class)
      continue;

    GtkWidget *top = nullptr, *bottom = nullptr;
    find_mark_rows(self->scale, &top, &bottom);

    GtkWidget *top_mark = top ? gtk_widget_get_last_child(top) : nullptr;
    GtkWidget *bottom_mark = bottom ? gtk_widget_get_last_child(bottom) : nullptr;
    if (top_mark && bottom_mark && g_strcmp0(gtk_widget_get_css_name(top_mark), "mark") == 0 &&
        g_strcmp0(gtk_widget_get_css_name(bottom_mark), "mark") == 0) {
      gtk_widget_add_css_class(top_mark, css_class);
      gtk_widget_add_css_class(bottom_mark, css_class);
    }
  }

  self->has_markers = TRUE;
}

void on_duration_changed(VelmoraMediaItem *item, GParamSpec *, VelmoraGtkSeekBar *self) noexcept {
  update_duration(self, velmora_media_item_get_duration(item));
  update_marks(self, velmora_media_item_get_timeline(item));
}

void on_markers_changed(GListModel *model, guint, guint, guint, VelmoraGtkSeekBar *self) noexcept {
  update_marks(self, VELMORA_TIMELINE(model));
}

/* Takes over @item's reference. */
void set_current_item(VelmoraGtkSeekBar *self, VelmoraMediaItem *item) noexcept {
  if (self->current_item) {
    g_clear_signal_handler(&self->duration_signal_id, self->current_item);
    g_clear_signal_handler(&self->markers_signal_id,
                           velmora_media_item_get_timeline(self->current_item));
  }
  g_clear_object(&self->current_item);
  self->current_item = item;
  drop_preview(self);

  if (!item) {
    update_marks(self, nullptr);
    update_duration(self, 0);
    return;
  }

  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);

  self->duration_signal_id =
      g_signal_connect(item, "notify::duration", G_CALLBACK(on_duration_changed), self);
  self->markers_signal_id =
      g_signal_connect(timeline, "items-changed", G_CALLBACK(on_markers_changed), self);

  update_duration(self, velmora_media_item_get_duration(item));
  update_marks(self, timeline);
}

void on_current_item_changed(VelmoraQueue *queue, GParamSpec *, VelmoraGtkSeekBar *self) noexcept {
  set_current_item(self, velmora_queue_get_current_item(queue));
}

} // namespace

/* Template callbacks. */

/* A slider dragged by the pointer to within this many pixels of a marker's
 * start lands on it: GTK 4 scales do not snap to their marks, and a drop
 * meant for a chapter would otherwise end a little before it, in the
 * previous chapter. Scrolling never snaps, so it cannot stick on a mark. */
constexpr gdouble marker_snap_distance = 8;

static gboolean scale_change_value_cb(GtkRange *range, GtkScrollType scroll, gdouble value,
                                      VelmoraGtkSeekBar *self) noexcept {
  track t;

  if (scroll != GTK_SCROLL_JUMP || !self->dragging || self->scrubbing || !self->has_markers ||
      !self->current_item || !compute_track(self, &t))
    return FALSE;

  VelmoraTimeline *timeline = velmora_media_item_get_timeline(self->current_item);
  guint n_markers = velmora_timeline_get_n_markers(timeline);
  gdouble x = t.value_to_x(value);
  gdouble best_start = -1, best_distance = marker_snap_distance;

  for (guint i = 0; i < n_markers; i++) {
    g_autoptr(VelmoraMarker) marker = velmora_timeline_get_marker(timeline, i);
    if (!marker)
      continue;

    gdouble start = velmora_marker_get_start(marker);
    gdouble distance = std::fabs(t.value_to_x(start) - x);
    if (distance <= best_distance) {
      best_start = start;
      best_distance = distance;
    }
  }

  if (best_start < 0)
    return FALSE;

  gtk_range_set_value(range, best_start);
  return TRUE;
}

static void scale_value_changed_cb(GtkRange *range, VelmoraGtkSeekBar *self) noexcept {
  update_position_label(self);

  if (!self->dragging || (!self->has_markers && !self->show_previews))
    return;

  track t;
  if (!compute_track(self, &t)) {
    hide_popover(self);
    return;
  }

  gdouble value = gtk_range_get_value(range);
  hover(self, t.value_to_x(value), value, t.upper);
}

static void scale_css_classes_changed_cb(GtkWidget *scale, GParamSpec *,
                                         VelmoraGtkSeekBar *self) noexcept {
  gboolean dragging = gtk_widget_has_css_class(scale, "dragging");

  if (dragging == self->dragging)
    return;

  self->dragging = dragging;
  if (dragging) {
    GST_DEBUG_OBJECT(self, "Scale drag started");
    return;
  }

  gdouble value = gtk_range_get_value(GTK_RANGE(scale));
  GST_DEBUG_OBJECT(self, "Scale dropped at: %lf", value);

  if (!self->player)
    return;

  /* The scale keeps showing the drop point until the seek is done. */
  disconnect_position(self);

  if (self->has_markers && std::fabs(value - self->curr_marker_start) < FLT_EPSILON) {
    /* Landing on a marker must not snap to a key frame before it. */
    GST_DEBUG_OBJECT(self, "Seeking to marker");
    velmora_player_seek_custom(self->player, value,
                               self->seek_method == VELMORA_PLAYER_SEEK_METHOD_ACCURATE
                                   ? VELMORA_PLAYER_SEEK_METHOD_ACCURATE
                                   : VELMORA_PLAYER_SEEK_METHOD_NORMAL);
  } else {
    velmora_player_seek_custom(self->player, value, self->seek_method);
  }
}

static void scale_scroll_begin_cb(GtkEventControllerScroll *, VelmoraGtkSeekBar *self) noexcept {
  self->can_scrub = TRUE;
}

static gboolean scale_scroll_cb(GtkEventControllerScroll *, gdouble, gdouble,
                                VelmoraGtkSeekBar *self) noexcept {
  if (!self->can_scrub || self->scrubbing)
    return FALSE;

  /* Starts a drag; the scale's own scrolling moves the value from here on. */
  self->scrubbing = TRUE;
  gtk_widget_add_css_class(self->scale, "dragging");
  return TRUE;
}

static void scale_scroll_end_cb(GtkEventControllerScroll *, VelmoraGtkSeekBar *self) noexcept {
  if (self->scrubbing) {
    gtk_widget_remove_css_class(self->scale, "dragging");
    self->scrubbing = FALSE;
  }
  self->can_scrub = FALSE;
}

static void motion_cb(GtkEventControllerMotion *, gdouble x, gdouble,
                      VelmoraGtkSeekBar *self) noexcept {
  if (!self->has_markers && !self->show_previews)
    return;

  track t;
  if (!compute_track(self, &t) || x < t.left || x > t.right) {
    hide_popover(self);
    return;
  }

  hover(self, x, t.x_to_value(x), t.upper);
}

static void leave_cb(GtkEventControllerMotion *, VelmoraGtkSeekBar *self) noexcept {
  hide_popover(self);
}

static void touch_released_cb(GtkGestureClick *, gint, gdouble, gdouble,
                              VelmoraGtkSeekBar *self) noexcept {
  hide_popover(self);
}

/* Widget. */

static void velmora_gtk_seek_bar_realize(GtkWidget *widget) {
  auto *self = VELMORA_GTK_SEEK_BAR(widget);

  GTK_WIDGET_CLASS(parent_class)->realize(widget);

  self->player = velmora_gtk_get_player_from_ancestor(widget);
  if (!self->player)
    return;

  GST_DEBUG_OBJECT(self, "Following player %" GST_PTR_FORMAT, self->player);

  VelmoraQueue *queue = velmora_player_get_queue(self->player);
  self->queue_signal_id =
      g_signal_connect(queue, "notify::current-item", G_CALLBACK(on_current_item_changed), self);
  set_current_item(self, velmora_queue_get_current_item(queue));
}

static void velmora_gtk_seek_bar_unrealize(GtkWidget *widget) {
  auto *self = VELMORA_GTK_SEEK_BAR(widget);

  if (self->player) {
    disconnect_position(self);
    g_clear_signal_handler(&self->queue_signal_id, velmora_player_get_queue(self->player));
    self->player = nullptr;
  }
  drop_preview(self);

  GTK_WIDGET_CLASS(parent_class)->unrealize(widget);
}

static void velmora_gtk_seek_bar_map(GtkWidget *widget) {
  auto *self = VELMORA_GTK_SEEK_BAR(widget);

  GTK_WIDGET_CLASS(parent_class)->map(widget);

  if (!self->player)
    return;

  connect_position(self);
  self->state_signal_id =
      g_signal_connect(self->player, "notify::state", G_CALLBACK(on_state_changed), self);
  self->seek_done_signal_id =
      g_signal_connect(self->player, "seek-done", G_CALLBACK(on_seek_done), self);

  follow_position(self);
}

static void velmora_gtk_seek_bar_unmap(GtkWidget *widget) {
  auto *self = VELMORA_GTK_SEEK_BAR(widget);

  if (self->player) {
    disconnect_position(self);
    g_clear_signal_handler(&self->state_signal_id, self->player);
    g_clear_signal_handler(&self->seek_done_signal_id, self->player);
  }

  GTK_WIDGET_CLASS(parent_class)->unmap(widget);
}

static void velmora_gtk_seek_bar_compute_expand(GtkWidget *widget, gboolean *hexpand,
                                                gboolean *vexpand) {
  *hexpand = FALSE;
  *vexpand = FALSE;

  for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    *hexpand = *hexpand || gtk_widget_compute_expand(child, GTK_ORIENTATION_HORIZONTAL);
    *vexpand = *vexpand || gtk_widget_compute_expand(child, GTK_ORIENTATION_VERTICAL);
  }
}

/* Buildable: widgets given in a UI file follow the duration label. */

static void velmora_gtk_seek_bar_buildable_add_child(GtkBuildable *buildable, GtkBuilder *builder,
                                                     GObject *child, const gchar *type) {
  if (GTK_IS_WIDGET(child))
    gtk_widget_insert_before(GTK_WIDGET(child), GTK_WIDGET(buildable), nullptr);
  else
    parent_buildable_iface->add_child(buildable, builder, child, type);
}

static void velmora_gtk_seek_bar_buildable_iface_init(GtkBuildableIface *iface) {
  parent_buildable_iface = static_cast<GtkBuildableIface *>(g_type_interface_peek_parent(iface));
  iface->add_child = velmora_gtk_seek_bar_buildable_add_child;
}

/* Object. */

static void velmora_gtk_seek_bar_init(VelmoraGtkSeekBar *self) {
  self->reveal_labels = TRUE;
  self->seek_method = VELMORA_PLAYER_SEEK_METHOD_NORMAL;
  self->curr_marker_start = self->next_marker_start = -1;
  self->show_previews = TRUE;

  gtk_widget_init_template(GTK_WIDGET(self));

  gtk_popover_set_offset(self->popover, 0, -2);
  gtk_accessible_update_property(GTK_ACCESSIBLE(self->scale), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Position"), -1);
  update_accessible_value(self);
}

static void velmora_gtk_seek_bar_dispose(GObject *object) {
  auto *self = VELMORA_GTK_SEEK_BAR(object);

  delete self->preview;
  self->preview = nullptr;

  /* The item may outlive the bar: its handlers go with the bar. */
  if (self->current_item) {
    g_clear_signal_handler(&self->duration_signal_id, self->current_item);
    g_clear_signal_handler(&self->markers_signal_id,
                           velmora_media_item_get_timeline(self->current_item));
    g_clear_object(&self->current_item);
  }

  g_clear_pointer(&self->position_revealer, gtk_widget_unparent);
  g_clear_pointer(&self->scale, gtk_widget_unparent);
  if (self->popover) {
    gtk_widget_unparent(GTK_WIDGET(self->popover));
    self->popover = nullptr;
  }
  g_clear_pointer(&self->duration_revealer, gtk_widget_unparent);

  gtk_widget_dispose_template(GTK_WIDGET(self), VELMORA_GTK_TYPE_SEEK_BAR);

  /* Children given through a UI file. */
  while (GtkWidget *child = gtk_widget_get_first_child(GTK_WIDGET(self)))
    gtk_widget_unparent(child);

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_gtk_seek_bar_set_property(GObject *object, guint prop_id, const GValue *value,
                                              GParamSpec *pspec) {
  auto *self = VELMORA_GTK_SEEK_BAR(object);

  switch (prop_id) {
  case PROP_REVEAL_LABELS:
    velmora_gtk_seek_bar_set_reveal_labels(self, g_value_get_boolean(value));
    break;
  case PROP_SEEK_METHOD:
    velmora_gtk_seek_bar_set_seek_method(
        self, static_cast<VelmoraPlayerSeekMethod>(g_value_get_enum(value)));
    break;
  case PROP_SHOW_PREVIEWS:
    velmora_gtk_seek_bar_set_show_previews(self, g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_seek_bar_get_property(GObject *object, guint prop_id, GValue *value,
                                              GParamSpec *pspec) {
  auto *self = VELMORA_GTK_SEEK_BAR(object);

  switch (prop_id) {
  case PROP_REVEAL_LABELS:
    g_value_set_boolean(value, self->reveal_labels);
    break;
  case PROP_SEEK_METHOD:
    g_value_set_enum(value, self->seek_method);
    break;
  case PROP_SHOW_PREVIEWS:
    g_value_set_boolean(value, self->show_previews);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_seek_bar_class_init(VelmoraGtkSeekBarClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  velmora_gtk_init_translations();

  gobject_class->set_property = velmora_gtk_seek_bar_set_property;
  gobject_class->get_property = velmora_gtk_seek_bar_get_property;
  gobject_class->dispose = velmora_gtk_seek_bar_dispose;

  widget_class->realize = velmora_gtk_seek_bar_realize;
  widget_class->unrealize = velmora_gtk_seek_bar_unrealize;
  widget_class->map = velmora_gtk_seek_bar_map;
  widget_class->unmap = velmora_gtk_seek_bar_unmap;
  widget_class->compute_expand = velmora_gtk_seek_bar_compute_expand;

  constexpr GParamFlags flags =
      G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  /**
   * VelmoraGtkSeekBar:reveal-labels:
   *
   * Whether the position and duration labels are shown.
   */
  props[PROP_REVEAL_LABELS] = g_param_spec_boolean("reveal-labels", nullptr, nullptr, TRUE, flags);

  /**
   * VelmoraGtkSeekBar:seek-method:
   *
   * The seek method used when the slider is dropped. A drop on the start of
   * a marker never uses %VELMORA_PLAYER_SEEK_METHOD_FAST.
   */
  props[PROP_SEEK_METHOD] =
      g_param_spec_enum("seek-method", nullptr, nullptr, VELMORA_TYPE_PLAYER_SEEK_METHOD,
                        VELMORA_PLAYER_SEEK_METHOD_NORMAL, flags);

  /**
   * VelmoraGtkSeekBar:show-previews:
   *
   * Whether the popover shows a frame of the video at the position under
   * the pointer or the dragged slider. Frames come from a pipeline of their
   * own, never from the playing one; items without video, live items and
   * items that cannot seek show no frame.
   */
  props[PROP_SHOW_PREVIEWS] =
      g_param_spec_boolean("show-previews", nullptr, nullptr, TRUE, flags);

  g_object_class_install_properties(gobject_class, N_PROPS, props);

  gtk_widget_class_set_template_from_resource(widget_class, VELMORA_GTK_RESOURCE_PREFIX
                                              "/ui/velmora-gtk-seek-bar.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, position_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, position_label);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, scale);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, popover);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, popover_label);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, preview_picture);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, preview_time_label);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, duration_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSeekBar, duration_label);

  gtk_widget_class_bind_template_callback_full(widget_class, "scale_change_value_cb",
                                               G_CALLBACK(scale_change_value_cb));
  gtk_widget_class_bind_template_callback_full(widget_class, "scale_value_changed_cb",
                                               G_CALLBACK(scale_value_changed_cb));
  gtk_widget_class_bind_template_callback_full(widget_class, "scale_css_classes_changed_cb",
                                               G_CALLBACK(scale_css_classes_changed_cb));
  gtk_widget_class_bind_template_callback_full(widget_class, "scale_scroll_begin_cb",
                                               G_CALLBACK(scale_scroll_begin_cb));
  gtk_widget_class_bind_template_callback_full(widget_class, "scale_scroll_cb",
                                               G_CALLBACK(scale_scroll_cb));
  gtk_widget_class_bind_template_callback_full(widget_class, "scale_scroll_end_cb",
                                               G_CALLBACK(scale_scroll_end_cb));
  gtk_widget_class_bind_template_callback_full(widget_class, "motion_cb", G_CALLBACK(motion_cb));
  gtk_widget_class_bind_template_callback_full(widget_class, "leave_cb", G_CALLBACK(leave_cb));
  gtk_widget_class_bind_template_callback_full(widget_class, "touch_released_cb",
                                               G_CALLBACK(touch_released_cb));

  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BOX_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-seek-bar");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
}

/**
 * velmora_gtk_seek_bar_new:
 *
 * Creates a seek bar. It follows the player of the #VelmoraGtkAv it is put
 * in; outside one it does nothing.
 *
 * Returns: a new #VelmoraGtkSeekBar
 */
GtkWidget *velmora_gtk_seek_bar_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_SEEK_BAR, nullptr));
}

/**
 * velmora_gtk_seek_bar_set_reveal_labels:
 * @seek_bar: a #VelmoraGtkSeekBar
 * @reveal: whether to show the labels
 *
 * Shows or hides (sliding them away together) the position and duration
 * labels.
 */
void velmora_gtk_seek_bar_set_reveal_labels(VelmoraGtkSeekBar *self, gboolean reveal) {
  g_return_if_fail(VELMORA_GTK_IS_SEEK_BAR(self));

  reveal = !!reveal;
  if (self->reveal_labels == reveal)
    return;

  self->reveal_labels = reveal;
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->position_revealer), reveal);
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_REVEAL_LABELS]);
}

/**
 * velmora_gtk_seek_bar_get_reveal_labels:
 * @seek_bar: a #VelmoraGtkSeekBar
 *
 * Tells whether the position and duration labels are shown.
 *
 * Returns: whether the position and duration labels are shown
 */
gboolean velmora_gtk_seek_bar_get_reveal_labels(VelmoraGtkSeekBar *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_SEEK_BAR(self), FALSE);
  return self->reveal_labels;
}

/**
 * velmora_gtk_seek_bar_set_seek_method:
 * @seek_bar: a #VelmoraGtkSeekBar
 * @method: a #VelmoraPlayerSeekMethod
 *
 * Sets the method of the seek made when the slider is dropped.
 */
void velmora_gtk_seek_bar_set_seek_method(VelmoraGtkSeekBar *self, VelmoraPlayerSeekMethod method) {
  g_return_if_fail(VELMORA_GTK_IS_SEEK_BAR(self));

  if (self->seek_method == method)
    return;

  self->seek_method = method;
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_SEEK_METHOD]);
}

/**
 * velmora_gtk_seek_bar_get_seek_method:
 * @seek_bar: a #VelmoraGtkSeekBar
 *
 * Gets the method of the seek made when the slider is dropped.
 *
 * Returns: the method of the seek made when the slider is dropped
 */
VelmoraPlayerSeekMethod velmora_gtk_seek_bar_get_seek_method(VelmoraGtkSeekBar *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_SEEK_BAR(self), VELMORA_PLAYER_SEEK_METHOD_NORMAL);
  return self->seek_method;
}

/**
 * velmora_gtk_seek_bar_set_show_previews:
 * @seek_bar: a #VelmoraGtkSeekBar
 * @show: whether to show preview frames
 *
 * Turns the preview frames of the popover on or off. Turning them off stops
 * the preview pipeline of the current item at once.
 */
void velmora_gtk_seek_bar_set_show_previews(VelmoraGtkSeekBar *self, gboolean show) {
  g_return_if_fail(VELMORA_GTK_IS_SEEK_BAR(self));

  show = !!show;
  if (self->show_previews == show)
    return;

  self->show_previews = show;
  if (!show) {
    drop_preview(self);
    gtk_widget_set_visible(GTK_WIDGET(self->popover_label), TRUE);
    if (!self->has_markers)
      hide_popover(self);
  }
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_SHOW_PREVIEWS]);
}

/**
 * velmora_gtk_seek_bar_get_show_previews:
 * @seek_bar: a #VelmoraGtkSeekBar
 *
 * Tells whether the popover shows preview frames.
 *
 * Returns: whether the popover shows preview frames
 */
gboolean velmora_gtk_seek_bar_get_show_previews(VelmoraGtkSeekBar *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_SEEK_BAR(self), FALSE);
  return self->show_previews;
}

namespace velmora::gtk {

seek_preview *seek_bar_get_preview(GtkWidget *bar) {
  g_return_val_if_fail(VELMORA_GTK_IS_SEEK_BAR(bar), nullptr);
  return VELMORA_GTK_SEEK_BAR(bar)->preview;
}

} // namespace velmora::gtk
