/* Velmora GTK: shown instead of the video when the sink gives no widget. */
#include "velmora-gtk-video-placeholder.h"

#include <gst/gst.h>

#include "velmora-gtk-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_video_placeholder_debug);
#define GST_CAT_DEFAULT velmora_gtk_video_placeholder_debug

// Built from a template: box and title_label are bound template children, and player is set only
// between map and unmap.
struct _VelmoraGtkVideoPlaceholder {
  VelmoraGtkContainer parent;

  GtkWidget *box;
  GtkWidget *title_label;

  // Held without a reference; unmap disconnects its handlers and clears it, so it is never used
  // after unmap.
  VelmoraPlayer *player; /* while mapped; not referenced */
};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkVideoPlaceholder, velmora_gtk_video_placeholder,
                              VELMORA_GTK_TYPE_CONTAINER,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_video_placeholder_debug,
                                                      "velmoragtkvideoplaceholder", 0,
                                                      "Velmora GTK Video Placeholder"))

static void adapt_cb(VelmoraGtkVideoPlaceholder *self, gboolean adapt) noexcept {
  // Bound as a template callback, so the template decides when it runs; a true adapt tightens the
  // box spacing from 16 to 8.
  gtk_box_set_spacing(GTK_BOX(self->box), adapt ? 8 : 16);
  // The two CSS classes are added or removed together, so repeated calls with the same value leave
  // the same state.
  if (adapt) {
    gtk_widget_add_css_class(GTK_WIDGET(self), "adapted");
    gtk_widget_add_css_class(self->title_label, "title-2");
  } else {
    gtk_widget_remove_css_class(GTK_WIDGET(self), "adapted");
    gtk_widget_remove_css_class(self->title_label, "title-2");
  }
}

static void on_player_state_changed(VelmoraGtkVideoPlaceholder *self) noexcept {
  // The box shows in every player state except stopped, for example while playing, paused or
  // buffering.
  gtk_widget_set_visible(self->box,
                         velmora_player_get_state(self->player) != VELMORA_PLAYER_STATE_STOPPED);
}

static void velmora_gtk_video_placeholder_map(GtkWidget *widget) {
  auto *self = VELMORA_GTK_VIDEO_PLACEHOLDER(widget);

  // Looked up on each map, since the nearest AV ancestor is known only once the widget sits in a
  // hierarchy; with no ancestor the box keeps whatever visibility it had.
  self->player = velmora_gtk_get_player_from_ancestor(widget);
  if (self->player) {
    g_signal_connect_swapped(self->player, "notify::state", G_CALLBACK(on_player_state_changed), self);
    // Called once right away so the box matches the current state without waiting for the next
    // change.
    on_player_state_changed(self);
  }

  GTK_WIDGET_CLASS(velmora_gtk_video_placeholder_parent_class)->map(widget);
}

static void velmora_gtk_video_placeholder_unmap(GtkWidget *widget) {
  auto *self = VELMORA_GTK_VIDEO_PLACEHOLDER(widget);

  if (self->player) {
    // Removes every handler on the player whose data is this widget, which here is the state
    // handler connected in map.
    g_signal_handlers_disconnect_by_data(self->player, self);
    self->player = nullptr;
  }

  GTK_WIDGET_CLASS(velmora_gtk_video_placeholder_parent_class)->unmap(widget);
}

static void velmora_gtk_video_placeholder_dispose(GObject *object) {
  // Clears the template children before chaining up to the parent's dispose.
  gtk_widget_dispose_template(GTK_WIDGET(object), VELMORA_GTK_TYPE_VIDEO_PLACEHOLDER);

  G_OBJECT_CLASS(velmora_gtk_video_placeholder_parent_class)->dispose(object);
}

static void velmora_gtk_video_placeholder_init(VelmoraGtkVideoPlaceholder *self) {
  gtk_widget_init_template(GTK_WIDGET(self));
}

static void velmora_gtk_video_placeholder_class_init(VelmoraGtkVideoPlaceholderClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  // Binds the text domain before the template is set, as the shared helper asks of every type with
  // translatable texts.
  velmora_gtk_init_translations();

  object_class->dispose = velmora_gtk_video_placeholder_dispose;
  widget_class->map = velmora_gtk_video_placeholder_map;
  widget_class->unmap = velmora_gtk_video_placeholder_unmap;

  gtk_widget_class_set_template_from_resource(
      widget_class, VELMORA_GTK_RESOURCE_PREFIX "/ui/velmora-gtk-video-placeholder.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkVideoPlaceholder, box);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkVideoPlaceholder, title_label);
  gtk_widget_class_bind_template_callback(widget_class, adapt_cb);

  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-video-placeholder");
}

/**
 * velmora_gtk_video_placeholder_new:
 *
 * Creates a new #VelmoraGtkVideoPlaceholder.
 *
 * Returns: a new #VelmoraGtkVideoPlaceholder
 */
GtkWidget *velmora_gtk_video_placeholder_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_VIDEO_PLACEHOLDER, nullptr));
}
