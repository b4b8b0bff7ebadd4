/* Velmora GTK: a layout manager with a fixed natural size and an adaptive
 * threshold. */
#include "velmora-gtk-limited-layout-private.h"

#include <gst/gst.h>

#include "velmora-gtk-container-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_limited_layout_debug);
#define GST_CAT_DEFAULT velmora_gtk_limited_layout_debug

// Each limit starts at -1 in init, meaning unset: a -1 maximum leaves the child's natural size in
// place, and a -1 threshold never triggers adapting.
struct _VelmoraGtkLimitedLayout {
  GtkLayoutManager parent;

  gint max_width;
  gint max_height;
  gint adaptive_width;
  gint adaptive_height;
  // Starts FALSE because GObject zeroes new instances, so an allocation that stays above both
  // thresholds never reports a change.
  gboolean adapt; /* the last state reported */
};

G_DEFINE_TYPE_WITH_CODE(VelmoraGtkLimitedLayout, velmora_gtk_limited_layout, GTK_TYPE_LAYOUT_MANAGER,
                        GST_DEBUG_CATEGORY_INIT(velmora_gtk_limited_layout_debug,
                                                "velmoragtklimitedlayout", 0,
                                                "Velmora GTK Limited Layout"))

static void velmora_gtk_limited_layout_measure(GtkLayoutManager *manager, GtkWidget *widget,
                                               GtkOrientation orientation, gint for_size,
                                               gint *minimum, gint *natural,
                                               gint *minimum_baseline, gint *natural_baseline) {
  auto *self = VELMORA_GTK_LIMITED_LAYOUT(manager);
  GtkWidget *child = gtk_widget_get_first_child(widget);
  gint min = 0, nat = 0, min_baseline = -1, nat_baseline = -1;

  // Only the first child is measured and allocated; any later children get no size from this
  // layout.
  if (child && gtk_widget_should_layout(child)) {
    gint child_min = 0, child_nat = 0, child_min_baseline = -1, child_nat_baseline = -1;
    gtk_widget_measure(child, orientation, for_size, &child_min, &child_nat, &child_min_baseline,
                       &child_nat_baseline);

    // A set maximum replaces the child's natural size outright in that orientation, larger or
    // smaller: with max_width 400 and a child natural width of 250, the natural width reported is
    // 400.
    const gint target = orientation == GTK_ORIENTATION_HORIZONTAL ? self->max_width : self->max_height;
    min = MAX(min, child_min);
    // With max_width 50 and a child minimum of 100, nat becomes 50 here and is raised back to 100
    // below.
    nat = target >= 0 ? target : MAX(nat, child_nat);
    if (child_min_baseline > -1)
      min_baseline = MAX(min_baseline, child_min_baseline);
    if (child_nat_baseline > -1)
      nat_baseline = MAX(nat_baseline, child_nat_baseline);
  }

  /* A target below what the child needs must not make the natural size
   * smaller than the minimum: GTK rejects that. */
  *minimum = min;
  *natural = MAX(nat, min);
  *minimum_baseline = min_baseline;
  *natural_baseline = nat_baseline;
}

static void velmora_gtk_limited_layout_allocate(GtkLayoutManager *manager, GtkWidget *widget,
                                                gint width, gint height, gint baseline) {
  auto *self = VELMORA_GTK_LIMITED_LAYOUT(manager);
  GtkWidget *child = gtk_widget_get_first_child(widget);
  // Adapting happens when either side is at or below its threshold: with adaptive_width 500, an
  // allocation of 480x300 gives TRUE even if adaptive_height is unset.
  const gboolean adapt = self->adaptive_width >= width || self->adaptive_height >= height;

  // The child is sized before the change is reported, so a handler reacting to it sees the new
  // allocation already in place.
  if (child && gtk_widget_should_layout(child))
    gtk_widget_allocate(child, width, height, baseline, nullptr);

  // Reporting only on a change keeps repeated allocations at the same side of the threshold from
  // notifying the container again.
  if (adapt != self->adapt) {
    self->adapt = adapt;
    GST_DEBUG_OBJECT(self, "Adapt changed to %s at %ix%i", adapt ? "TRUE" : "FALSE", width, height);
    // The state is still stored for other widget types; only a VelmoraGtkContainer is told about
    // it.
    if (VELMORA_GTK_IS_CONTAINER(widget))
      velmora_gtk_container_emit_adapt(VELMORA_GTK_CONTAINER(widget), adapt);
  }
}

static void velmora_gtk_limited_layout_init(VelmoraGtkLimitedLayout *self) {
  self->max_width = -1;
  self->max_height = -1;
  self->adaptive_width = -1;
  self->adaptive_height = -1;
}

static void velmora_gtk_limited_layout_class_init(VelmoraGtkLimitedLayoutClass *klass) {
  GtkLayoutManagerClass *layout_class = GTK_LAYOUT_MANAGER_CLASS(klass);

  layout_class->measure = velmora_gtk_limited_layout_measure;
  layout_class->allocate = velmora_gtk_limited_layout_allocate;
}

// The setter skips an unchanged value so no needless relayout is queued; otherwise it queues a new
// measure and allocate. The getter returns -1 for a wrong instance, the same as unset.
#define DEFINE_LIMIT(field)                                                                    \
  void velmora_gtk_limited_layout_set_##field(VelmoraGtkLimitedLayout *self, gint value) {     \
    g_return_if_fail(VELMORA_GTK_IS_LIMITED_LAYOUT(self));                                     \
    if (self->field == value)                                                                  \
      return;                                                                                  \
    self->field = value;                                                                       \
    gtk_layout_manager_layout_changed(GTK_LAYOUT_MANAGER(self));                               \
  }                                                                                            \
  gint velmora_gtk_limited_layout_get_##field(VelmoraGtkLimitedLayout *self) {                 \
    g_return_val_if_fail(VELMORA_GTK_IS_LIMITED_LAYOUT(self), -1);                             \
    return self->field;                                                                        \
  }

DEFINE_LIMIT(max_width)
DEFINE_LIMIT(max_height)
DEFINE_LIMIT(adaptive_width)
DEFINE_LIMIT(adaptive_height)
#undef DEFINE_LIMIT

gboolean velmora_gtk_limited_layout_get_adapt(VelmoraGtkLimitedLayout *self) {
  // This is the state from the last allocation, not recomputed from the current thresholds, so it
  // lags a setter until the next allocate runs.
  g_return_val_if_fail(VELMORA_GTK_IS_LIMITED_LAYOUT(self), FALSE);
  return self->adapt;
}
