/* Velmora GTK: three pulsing dots, advanced one step at a time. */
#include "velmora-gtk-buffering-paintable.h"

#include <gst/gst.h>

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_buffering_paintable_debug);
#define GST_CAT_DEFAULT velmora_gtk_buffering_paintable_debug

namespace {
// Sizes all three per-dot arrays and bounds every loop in this file, so changing it changes how
// many dots are stepped and drawn.
constexpr gint n_dots = 3;
// Reported as both intrinsic width and height, and used as the design space for drawing: a 92×120
// area gives a scale of 92 / 184 = 0.5.
constexpr gint intrinsic_size = 184;
// Each step changes a dot's size by this amount, so going from 0 to the clamp at 1 takes 25 steps
// and shrinking back takes another 25.
constexpr gfloat size_step = 0.04f;
// Compared before the size changes, so a dot starting at 0 has reached 0.32 after 8 steps and
// unlocks the next dot on its 9th step.
constexpr gfloat join_size = 0.3f; /* a dot starts the next one from here */
} // namespace

struct _VelmoraGtkBufferingPaintable {
  GObject parent;

  // Scale of each dot in the range 0 to 1; a dot at exactly 0 is not drawn.
  gfloat sizes[n_dots];
  // Set to TRUE when the size is clamped at 1 and back to FALSE when it is clamped at 0.
  gboolean reverses[n_dots];    /* shrinking */
  // Once TRUE, stays TRUE until reset; while a dot is still FALSE, step stops at it and the dots
  // after it do not move.
  gboolean initialized[n_dots]; /* started */
};

static void velmora_gtk_buffering_paintable_iface_init(GdkPaintableInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkBufferingPaintable, velmora_gtk_buffering_paintable, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE,
                                                    velmora_gtk_buffering_paintable_iface_init)
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_buffering_paintable_debug,
                                                      "velmoragtkbufferingpaintable", 0,
                                                      "Velmora GTK Buffering Paintable"))

static void append_circle_border(GtkSnapshot *snapshot, gfloat radius, gfloat width,
                                 const GdkRGBA *color) {
  GskRoundedRect rect;
  // Square centred on the current origin, so each circle is drawn around the point the snapshot
  // has been translated to.
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(-radius, -radius, 2 * radius, 2 * radius);
  const gfloat widths[4] = {width, width, width, width};
  const GdkRGBA colors[4] = {*color, *color, *color, *color};

  // A corner radius of half the side turns the square into a circle.
  gsk_rounded_rect_init_from_rect(&rect, &bounds, radius);
  gtk_snapshot_append_border(snapshot, &rect, widths, colors);
}

static void velmora_gtk_buffering_paintable_snapshot(GdkPaintable *paintable, GdkSnapshot *snapshot,
                                                     double width, double height) {
  auto *self = VELMORA_GTK_BUFFERING_PAINTABLE(paintable);
  auto *gtk_snapshot = GTK_SNAPSHOT(snapshot);
  const GdkRGBA white = {1, 1, 1, 1};
  const GdkRGBA black = {0, 0, 0, 1};
  // The smaller side is used so the dots keep their proportions, and they fit inside a non-square
  // area.
  const gfloat scale = static_cast<gfloat>(MIN(width, height)) / intrinsic_size;

  gtk_snapshot_save(gtk_snapshot);
  // Only the vertical origin is centred; in the 184-unit space the dot centres land at x = 34, 92
  // and 150, and at full size the outer rings span 10 to 174.
  const graphene_point_t middle = GRAPHENE_POINT_INIT(0, static_cast<gfloat>(height) / 2);
  const graphene_point_t to_center = GRAPHENE_POINT_INIT(34, 0);
  const graphene_point_t to_edge = GRAPHENE_POINT_INIT(24, 0);
  gtk_snapshot_translate(gtk_snapshot, &middle);
  // The scale comes after the move to the middle, so the middle is in widget pixels while the
  // offsets below are in design units.
  gtk_snapshot_scale(gtk_snapshot, scale, scale);
  for (gint i = 0; i < n_dots; i++) {
    // Translations accumulate across iterations: 34 to this dot's centre, then 24 to its edge, so
    // consecutive centres are 58 units apart.
    gtk_snapshot_translate(gtk_snapshot, &to_center);
    if (self->sizes[i] > 0) {
      /* A border as wide as its radius fills the circle. */
      const gfloat radius = 22 * self->sizes[i];
      // The black ring is drawn after the white fill, so it sits on top of it; borders grow inward
      // from the rectangle edge.
      append_circle_border(gtk_snapshot, radius, radius, &white);
      // A width-2 ring at radius 24·size covers 24·size − 2 to 24·size; at full size that is 22 to
      // 24, touching the edge of the white fill.
      append_circle_border(gtk_snapshot, 24 * self->sizes[i], 2, &black);
    }
    gtk_snapshot_translate(gtk_snapshot, &to_edge);
  }
  // Restoring undoes both the accumulated translations and the scale.
  gtk_snapshot_restore(gtk_snapshot);
}

// Returns a new paintable holding a copy of the state, so later steps of this one do not change
// the returned image.
static GdkPaintable *velmora_gtk_buffering_paintable_get_current_image(GdkPaintable *paintable) {
  auto *self = VELMORA_GTK_BUFFERING_PAINTABLE(paintable);
  auto *copy = velmora_gtk_buffering_paintable_new();

  for (gint i = 0; i < n_dots; i++) {
    copy->sizes[i] = self->sizes[i];
    copy->reverses[i] = self->reverses[i];
    copy->initialized[i] = self->initialized[i];
  }
  return GDK_PAINTABLE(copy);
}

static GdkPaintableFlags velmora_gtk_buffering_paintable_get_flags(GdkPaintable *) {
  // Only the contents change, so step and reset invalidate contents and never the size.
  return GDK_PAINTABLE_STATIC_SIZE;
}

static int velmora_gtk_buffering_paintable_get_intrinsic_size(GdkPaintable *) {
  return intrinsic_size;
}

static void velmora_gtk_buffering_paintable_iface_init(GdkPaintableInterface *iface) {
  iface->snapshot = velmora_gtk_buffering_paintable_snapshot;
  iface->get_current_image = velmora_gtk_buffering_paintable_get_current_image;
  iface->get_flags = velmora_gtk_buffering_paintable_get_flags;
  iface->get_intrinsic_width = velmora_gtk_buffering_paintable_get_intrinsic_size;
  iface->get_intrinsic_height = velmora_gtk_buffering_paintable_get_intrinsic_size;
}

static void velmora_gtk_buffering_paintable_init(VelmoraGtkBufferingPaintable *self) {}

static void velmora_gtk_buffering_paintable_class_init(VelmoraGtkBufferingPaintableClass *klass) {}

/**
 * velmora_gtk_buffering_paintable_new:
 *
 * Creates a new #VelmoraGtkBufferingPaintable with no dot shown.
 *
 * Returns: (transfer full): a new #VelmoraGtkBufferingPaintable with no dot shown
 */
VelmoraGtkBufferingPaintable *velmora_gtk_buffering_paintable_new(void) {
  return VELMORA_GTK_BUFFERING_PAINTABLE(g_object_new(VELMORA_GTK_TYPE_BUFFERING_PAINTABLE, nullptr));
}

/**
 * velmora_gtk_buffering_paintable_step:
 * @paintable: a #VelmoraGtkBufferingPaintable
 *
 * Advances the dots by one step. Each dot starts the next one once it has
 * grown to 0.3 of its full size.
 */
void velmora_gtk_buffering_paintable_step(VelmoraGtkBufferingPaintable *self) {
  g_return_if_fail(VELMORA_GTK_IS_BUFFERING_PAINTABLE(self));

  for (gint i = 0; i < n_dots; i++) {
    // Checked before this step's change, so the unlock uses the size reached by earlier steps.
    if (!self->initialized[i] && self->sizes[i] >= join_size)
      self->initialized[i] = TRUE;

    // Example with one dot active: sizes go 0.04, 0.08, … up to 1, then the clamp below flips the
    // direction and they fall back by 0.04 per step.
    self->sizes[i] += self->reverses[i] ? -size_step : size_step;
    if (self->sizes[i] > 1) {
      self->sizes[i] = 1;
      self->reverses[i] = TRUE;
    } else if (self->sizes[i] < 0) {
      self->sizes[i] = 0;
      self->reverses[i] = FALSE;
    }

    // The first unstarted dot ends the pass, so after a reset only dot 0 moves until it reaches
    // 0.3, then dots 0 and 1, and so on; once all three have started, all move every step with a
    // phase lag.
    if (!self->initialized[i])
      break;
  }
  // Contents are invalidated on every call so the widget redraws after each step.
  gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

/**
 * velmora_gtk_buffering_paintable_reset:
 * @paintable: a #VelmoraGtkBufferingPaintable
 *
 * Brings the dots back to the start.
 */
void velmora_gtk_buffering_paintable_reset(VelmoraGtkBufferingPaintable *self) {
  g_return_if_fail(VELMORA_GTK_IS_BUFFERING_PAINTABLE(self));

  // Clearing every flag, size and direction makes the next step start again from dot 0 alone.
  for (gint i = 0; i < n_dots; i++) {
    self->sizes[i] = 0;
    self->reverses[i] = FALSE;
    self->initialized[i] = FALSE;
  }
  gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}
