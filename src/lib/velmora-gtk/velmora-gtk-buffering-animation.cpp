/* Velmora GTK: the pulsing dots shown while the player buffers. */
#include "velmora-gtk-buffering-animation.h"

#include <gst/gst.h>

#include "velmora-gtk-buffering-paintable.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_buffering_animation_debug);
#define GST_CAT_DEFAULT velmora_gtk_buffering_animation_debug

namespace {
/* One step per 30 ms of frame time at most, whatever the refresh rate. */
constexpr gint64 step_interval_us = 30000;
} // namespace

// picture displays the paintable and carries the tick. tick_id is 0 when no tick is installed.
// last_tick holds the frame time of the last step.
struct _VelmoraGtkBufferingAnimation {
  VelmoraGtkContainer parent;

  GtkWidget *picture;
  VelmoraGtkBufferingPaintable *buffering_paintable; /* owned */
  guint tick_id;
  gint64 last_tick;
  gboolean running; /* started and not stopped; survives unmapping */
};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkBufferingAnimation, velmora_gtk_buffering_animation,
                              VELMORA_GTK_TYPE_CONTAINER,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_buffering_animation_debug,
                                                      "velmoragtkbufferinganimation", 0,
                                                      "Velmora GTK Buffering Animation"))

static gboolean tick_cb(GtkWidget *, GdkFrameClock *frame_clock, gpointer data) noexcept {
  auto *self = VELMORA_GTK_BUFFERING_ANIMATION(data);
  const gint64 frame_time = gdk_frame_clock_get_frame_time(frame_clock);

  // Steps at most once per 30 ms. At 60 Hz (16.7 ms per frame) it steps on every second frame.
  // After a reset, last_tick is 0, so the first frame steps at once.
  if (frame_time - self->last_tick >= step_interval_us) {
    velmora_gtk_buffering_paintable_step(self->buffering_paintable);
    self->last_tick = frame_time;
  }
  return G_SOURCE_CONTINUE;
}

static void add_tick(VelmoraGtkBufferingAnimation *self) {
  // Guarded so repeated starts do not stack tick callbacks.
  if (self->tick_id)
    return;
  GST_DEBUG_OBJECT(self, "Animation start");
  self->tick_id = gtk_widget_add_tick_callback(self->picture, tick_cb, self, nullptr);
}

static void remove_tick(VelmoraGtkBufferingAnimation *self) {
  if (!self->tick_id)
    return;
  GST_DEBUG_OBJECT(self, "Animation stop");
  gtk_widget_remove_tick_callback(self->picture, self->tick_id);
  self->tick_id = 0;
  // Clearing last_tick and resetting the paintable mean the next start begins from the first frame
  // of the pulse.
  self->last_tick = 0;
  velmora_gtk_buffering_paintable_reset(self->buffering_paintable);
}

static void velmora_gtk_buffering_animation_map(GtkWidget *widget) {
  GTK_WIDGET_CLASS(velmora_gtk_buffering_animation_parent_class)->map(widget);

  /* Unmapping paused a running animation; buffering may still go on. */
  auto *self = VELMORA_GTK_BUFFERING_ANIMATION(widget);
  // The tick was removed on unmap, and running still says whether it should come back.
  if (self->running)
    add_tick(self);
}

static void velmora_gtk_buffering_animation_unmap(GtkWidget *widget) {
  // The tick is removed while running stays set, so map can resume the animation.
  remove_tick(VELMORA_GTK_BUFFERING_ANIMATION(widget));

  GTK_WIDGET_CLASS(velmora_gtk_buffering_animation_parent_class)->unmap(widget);
}

static void velmora_gtk_buffering_animation_dispose(GObject *object) {
  auto *self = VELMORA_GTK_BUFFERING_ANIMATION(object);

  if (self->picture) {
    // Removes the tick before the paintable is dropped, because tick_cb steps it. Nulling picture
    // makes a second dispose skip this.
    remove_tick(self);
    self->picture = nullptr; /* unparented by the container */
  }
  g_clear_object(&self->buffering_paintable);

  G_OBJECT_CLASS(velmora_gtk_buffering_animation_parent_class)->dispose(object);
}

static void velmora_gtk_buffering_animation_init(VelmoraGtkBufferingAnimation *self) {
  self->buffering_paintable = velmora_gtk_buffering_paintable_new();
  self->picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(self->buffering_paintable));
  velmora_gtk_container_set_child(VELMORA_GTK_CONTAINER(self), self->picture);
}

static void velmora_gtk_buffering_animation_class_init(VelmoraGtkBufferingAnimationClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  object_class->dispose = velmora_gtk_buffering_animation_dispose;
  widget_class->map = velmora_gtk_buffering_animation_map;
  widget_class->unmap = velmora_gtk_buffering_animation_unmap;

  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-buffering-animation");
}

/**
 * velmora_gtk_buffering_animation_new:
 *
 * Creates a new #VelmoraGtkBufferingAnimation, stopped.
 *
 * Returns: a new #VelmoraGtkBufferingAnimation, stopped
 */
GtkWidget *velmora_gtk_buffering_animation_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_BUFFERING_ANIMATION, nullptr));
}

/**
 * velmora_gtk_buffering_animation_start:
 * @animation: a #VelmoraGtkBufferingAnimation
 *
 * Starts the pulse; it runs while the widget is mapped.
 */
void velmora_gtk_buffering_animation_start(VelmoraGtkBufferingAnimation *self) {
  g_return_if_fail(VELMORA_GTK_IS_BUFFERING_ANIMATION(self));

  // Setting running while unmapped is enough: map adds the tick later.
  self->running = TRUE;
  if (gtk_widget_get_mapped(GTK_WIDGET(self)))
    add_tick(self);
}

/**
 * velmora_gtk_buffering_animation_stop:
 * @animation: a #VelmoraGtkBufferingAnimation
 *
 * Stops the pulse and brings the dots back to the start.
 */
void velmora_gtk_buffering_animation_stop(VelmoraGtkBufferingAnimation *self) {
  g_return_if_fail(VELMORA_GTK_IS_BUFFERING_ANIMATION(self));

  self->running = FALSE;
  // Removing the tick also resets the dots to their starting frame.
  remove_tick(self);
}
