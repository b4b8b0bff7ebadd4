/* Velmora GTK: transient on-screen messages, and a side panel announcing
 * volume and speed. */
#include "velmora-gtk-billboard-private.h"

#include <gst/gst.h>

#include <cmath>

#include "velmora-gtk-lead-container.h"
#include "velmora-gtk-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_billboard_debug);
#define GST_CAT_DEFAULT velmora_gtk_billboard_debug

namespace {
// How long the side panel stays fully shown before it starts to hide.
constexpr guint side_time_ms = 1500;
constexpr guint min_read_time_ms = 1500;
} // namespace

// The widget fields are bound from the template. mute caches the player's mute state to choose the
// volume icon. has_pinned blocks new messages. The timeouts are GLib source ids, 0 when none is
// pending.
struct _VelmoraGtkBillboard {
  VelmoraGtkContainer parent;

  GtkWidget *side_revealer;
  GtkWidget *progress_revealer;
  GtkWidget *progress_box;
  GtkWidget *top_progress;
  GtkWidget *bottom_progress;
  GtkWidget *progress_image;
  GtkWidget *progress_label;
  GtkWidget *message_revealer;
  GtkWidget *message_image;
  GtkWidget *message_label;

  gboolean mute;
  gboolean has_pinned;
  guint side_timeout;
  guint message_timeout;
  VelmoraPlayer *player; /* while rooted; not referenced */
};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkBillboard, velmora_gtk_billboard, VELMORA_GTK_TYPE_CONTAINER,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_billboard_debug, "velmoragtkbillboard",
                                                      0, "Velmora GTK Billboard"))

guint velmora_gtk_billboard_get_read_time(const gchar *text) {
  // Null and empty text both get the minimum time.
  if (!text || !*text)
    return min_read_time_ms;

  // Counts each space or newline as starting a new word, so doubled spaces count extra words.
  guint words = 1;
  for (const gchar *p = text; *p; p++) {
    if (*p == ' ' || *p == '\n')
      words++;
  }
  // words / 0.004 is 250 ms per word. Two words give 500 + 500 = 1000, which the minimum raises to
  // 1500. Ten words give 3000.
  const guint read_time = static_cast<guint>(words / 0.004 + 500);
  return MAX(read_time, min_read_time_ms);
}

static gboolean side_timeout_cb(gpointer data) noexcept {
  auto *self = VELMORA_GTK_BILLBOARD(data);

  // The id is cleared before returning G_SOURCE_REMOVE so a later g_clear_handle_id does not
  // remove a source that is already gone.
  self->side_timeout = 0;
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->side_revealer), FALSE);
  return G_SOURCE_REMOVE;
}

static gboolean message_timeout_cb(gpointer data) noexcept {
  auto *self = VELMORA_GTK_BILLBOARD(data);

  self->message_timeout = 0;
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->message_revealer), FALSE);
  return G_SOURCE_REMOVE;
}

static void start_side_timer(VelmoraGtkBillboard *self) {
  // Any pending timer is removed first, so only one runs at a time.
  g_clear_handle_id(&self->side_timeout, g_source_remove);
  self->side_timeout = g_timeout_add(side_time_ms, side_timeout_cb, self);
}

static void start_read_timer(VelmoraGtkBillboard *self) {
  const guint read_time = velmora_gtk_billboard_get_read_time(gtk_label_get_text(GTK_LABEL(self->message_label)));
  GST_DEBUG_OBJECT(self, "Estimated message read time: %u", read_time);

  g_clear_handle_id(&self->message_timeout, g_source_remove);
  self->message_timeout = g_timeout_add(read_time, message_timeout_cb, self);
}

static void revealed_cb(GtkRevealer *revealer, GParamSpec *, VelmoraGtkBillboard *self) noexcept {
  // Works for either revealer. Once a revealer is fully shown it starts that revealer's timer,
  // except for a pinned message, which has none. Once it is fully hidden it hides itself, and it
  // hides the whole billboard when the other revealer is hidden too.
  const gboolean is_side = GTK_WIDGET(revealer) == self->side_revealer;

  if (gtk_revealer_get_child_revealed(revealer)) {
    if (is_side)
      start_side_timer(self);
    else if (!self->has_pinned)
      start_read_timer(self);
    return;
  }

  gtk_widget_set_visible(GTK_WIDGET(revealer), FALSE);
  GtkWidget *other = is_side ? self->message_revealer : self->side_revealer;
  if (!gtk_revealer_get_child_revealed(GTK_REVEALER(other)))
    gtk_widget_set_visible(GTK_WIDGET(self), FALSE);
}

static void adapt_cb(VelmoraGtkBillboard *self, gboolean adapt) noexcept {
  /* Small windows show the percentage instead of the bars. */
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->progress_revealer), !adapt);
}

static void show_message(VelmoraGtkBillboard *self, const gchar *icon_name, const gchar *text,
                         gboolean pinned) {
  // While a pinned message is shown, every new message is dropped until it is unpinned.
  if (self->has_pinned) {
    GST_DEBUG_OBJECT(self, "Ignoring message while a pinned one is shown");
    return;
  }
  self->has_pinned = pinned;
  gtk_image_set_from_icon_name(GTK_IMAGE(self->message_image), icon_name);
  gtk_label_set_text(GTK_LABEL(self->message_label), text);
  // Drops the previous message's timer so it cannot hide the new text early.
  g_clear_handle_id(&self->message_timeout, g_source_remove);

  gtk_widget_set_visible(GTK_WIDGET(self), TRUE);
  gtk_widget_set_visible(self->message_revealer, TRUE);
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->message_revealer), TRUE);

  /* Otherwise the timer starts when the reveal transition ends. */
  if (!pinned && gtk_revealer_get_child_revealed(GTK_REVEALER(self->message_revealer)))
    start_read_timer(self);
}

static void reveal_side(VelmoraGtkBillboard *self) {
  g_clear_handle_id(&self->side_timeout, g_source_remove);
  gtk_widget_set_visible(GTK_WIDGET(self), TRUE);
  gtk_widget_set_visible(self->side_revealer, TRUE);
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->side_revealer), TRUE);

  // Like show_message: an already revealed panel gets no new transition, so the timer restarts
  // here.
  if (gtk_revealer_get_child_revealed(GTK_REVEALER(self->side_revealer)))
    start_side_timer(self);
}

static void on_player_mute_changed(VelmoraGtkBillboard *self) noexcept {
  self->mute = velmora_player_get_mute(self->player);
  // Announcing again refreshes the icon, which shows the mute state. This also brings up the side
  // panel.
  velmora_gtk_billboard_announce_volume(self);
}

static void velmora_gtk_billboard_root(GtkWidget *widget) {
  auto *self = VELMORA_GTK_BILLBOARD(widget);

  GTK_WIDGET_CLASS(velmora_gtk_billboard_parent_class)->root(widget);

  // Looked up only after chaining up, when the ancestors are attached. The player is borrowed
  // without a reference and is cleared in unroot.
  self->player = velmora_gtk_get_player_from_ancestor(widget);
  if (self->player) {
    g_signal_connect_swapped(self->player, "notify::mute", G_CALLBACK(on_player_mute_changed), self);
    self->mute = velmora_player_get_mute(self->player);
  }
}

static void velmora_gtk_billboard_unroot(GtkWidget *widget) {
  auto *self = VELMORA_GTK_BILLBOARD(widget);

  if (self->player) {
    g_signal_handlers_disconnect_by_data(self->player, self);
    self->player = nullptr;
  }
  self->mute = FALSE;

  GTK_WIDGET_CLASS(velmora_gtk_billboard_parent_class)->unroot(widget);
}

static void velmora_gtk_billboard_dispose(GObject *object) {
  gtk_widget_dispose_template(GTK_WIDGET(object), VELMORA_GTK_TYPE_BILLBOARD);

  G_OBJECT_CLASS(velmora_gtk_billboard_parent_class)->dispose(object);
}

// The timeouts hold self without a reference, so pending ones are removed here before the instance
// is freed.
static void velmora_gtk_billboard_finalize(GObject *object) {
  auto *self = VELMORA_GTK_BILLBOARD(object);

  g_clear_handle_id(&self->side_timeout, g_source_remove);
  g_clear_handle_id(&self->message_timeout, g_source_remove);

  G_OBJECT_CLASS(velmora_gtk_billboard_parent_class)->finalize(object);
}

static void velmora_gtk_billboard_init(VelmoraGtkBillboard *self) {
  // Registers the type so the template can refer to it by name.
  g_type_ensure(VELMORA_GTK_TYPE_LEAD_CONTAINER);
  gtk_widget_init_template(GTK_WIDGET(self));
}

static void velmora_gtk_billboard_class_init(VelmoraGtkBillboardClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  velmora_gtk_init_translations();

  object_class->dispose = velmora_gtk_billboard_dispose;
  object_class->finalize = velmora_gtk_billboard_finalize;
  widget_class->root = velmora_gtk_billboard_root;
  widget_class->unroot = velmora_gtk_billboard_unroot;

  gtk_widget_class_set_template_from_resource(widget_class,
                                              VELMORA_GTK_RESOURCE_PREFIX "/ui/velmora-gtk-billboard.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, side_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, progress_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, progress_box);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, top_progress);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, bottom_progress);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, progress_image);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, progress_label);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, message_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, message_image);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkBillboard, message_label);
  gtk_widget_class_bind_template_callback(widget_class, revealed_cb);
  gtk_widget_class_bind_template_callback(widget_class, adapt_cb);

  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-billboard");
}

/**
 * velmora_gtk_billboard_new:
 *
 * Creates a new #VelmoraGtkBillboard.
 *
 * Returns: a new #VelmoraGtkBillboard
 */
GtkWidget *velmora_gtk_billboard_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_BILLBOARD, nullptr));
}

/**
 * velmora_gtk_billboard_post_message:
 * @billboard: a #VelmoraGtkBillboard
 * @icon_name: the icon to show
 * @text: the message
 *
 * Shows a message that hides after the time needed to read it. Ignored while
 * a pinned message is shown.
 */
void velmora_gtk_billboard_post_message(VelmoraGtkBillboard *self, const gchar *icon_name,
                                        const gchar *text) {
  g_return_if_fail(VELMORA_GTK_IS_BILLBOARD(self));
  g_return_if_fail(text != nullptr);
  show_message(self, icon_name, text, FALSE);
}

/**
 * velmora_gtk_billboard_pin_message:
 * @billboard: a #VelmoraGtkBillboard
 * @icon_name: the icon to show
 * @text: the message
 *
 * Shows a message that stays until it is unpinned. Ignored while a pinned
 * message is shown.
 */
void velmora_gtk_billboard_pin_message(VelmoraGtkBillboard *self, const gchar *icon_name,
                                       const gchar *text) {
  g_return_if_fail(VELMORA_GTK_IS_BILLBOARD(self));
  g_return_if_fail(text != nullptr);
  show_message(self, icon_name, text, TRUE);
}

/**
 * velmora_gtk_billboard_unpin_pinned_message:
 * @billboard: a #VelmoraGtkBillboard
 *
 * Hides the pinned message, if any.
 */
void velmora_gtk_billboard_unpin_pinned_message(VelmoraGtkBillboard *self) {
  g_return_if_fail(VELMORA_GTK_IS_BILLBOARD(self));

  // Does not affect a message that was posted and not pinned. Hiding the revealer lets revealed_cb
  // hide the widget.
  if (!self->has_pinned)
    return;
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->message_revealer), FALSE);
  self->has_pinned = FALSE;
}

/**
 * velmora_gtk_billboard_announce_volume:
 * @billboard: a #VelmoraGtkBillboard
 *
 * Shows the volume of the player of the enclosing AV widget in the side panel.
 */
void velmora_gtk_billboard_announce_volume(VelmoraGtkBillboard *self) {
  g_return_if_fail(VELMORA_GTK_IS_BILLBOARD(self));

  VelmoraPlayer *player = velmora_gtk_get_player_from_ancestor(GTK_WIDGET(self));
  // Reads the player through the ancestor on each call, so it returns silently when the billboard
  // has no such ancestor.
  if (!player)
    return;

  // Example: a volume of 1.234 rounds to 1.23 and shows "123%". Up to 1.0 only the inverted bottom
  // bar fills. Above 1.0, say 1.5, the bottom bar is full, the top bar shows 0.5 and "overamp" is
  // added.
  const gdouble volume = 0.01 * std::round(velmora_player_get_volume(player) / 0.01);
  g_autofree gchar *text = g_strdup_printf("%.0lf%%", 100 * volume);
  gtk_label_set_text(GTK_LABEL(self->progress_label), text);
  gtk_progress_bar_set_inverted(GTK_PROGRESS_BAR(self->bottom_progress), TRUE);
  if (volume <= 1.0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->top_progress), 0);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->bottom_progress), volume);
    gtk_widget_remove_css_class(self->progress_box, "overamp");
  } else {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->top_progress), volume - 1);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->bottom_progress), 1);
    gtk_widget_add_css_class(self->progress_box, "overamp");
  }
  gtk_image_set_from_icon_name(
      GTK_IMAGE(self->progress_image),
      velmora_gtk_get_icon_name_for_volume(self->mute ? 0 : static_cast<gfloat>(volume)));

  reveal_side(self);
}

/**
 * velmora_gtk_billboard_announce_speed:
 * @billboard: a #VelmoraGtkBillboard
 *
 * Shows the speed of the player of the enclosing AV widget in the side panel.
 */
void velmora_gtk_billboard_announce_speed(VelmoraGtkBillboard *self) {
  g_return_if_fail(VELMORA_GTK_IS_BILLBOARD(self));

  VelmoraPlayer *player = velmora_gtk_get_player_from_ancestor(GTK_WIDGET(self));
  if (!player)
    return;

  // Example: 0.75 shows "0.75x" with the bottom bar at 0.25 and the top bar empty. 1.5 shows the
  // top bar at 0.5 and an empty bottom bar.
  const gdouble speed = 0.01 * std::round(velmora_player_get_speed(player) / 0.01);
  g_autofree gchar *text = g_strdup_printf("%.2lfx", speed);
  gtk_label_set_text(GTK_LABEL(self->progress_label), text);
  // Removes any "overamp" class a volume announcement may have left.
  gtk_widget_remove_css_class(self->progress_box, "overamp");
  gtk_progress_bar_set_inverted(GTK_PROGRESS_BAR(self->bottom_progress), FALSE);
  if (speed <= 1.0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->top_progress), 0);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->bottom_progress), 1 - speed);
  } else {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->top_progress), speed - 1);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->bottom_progress), 0);
  }
  gtk_image_set_from_icon_name(GTK_IMAGE(self->progress_image),
                               velmora_gtk_get_icon_name_for_speed(static_cast<gfloat>(speed)));

  reveal_side(self);
}
