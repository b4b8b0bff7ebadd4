/* Velmora sink plug-in: the GdkPaintable that shows the sink's frames.
 *
 * It bridges the streaming thread and GTK: the sink stores a frame and calls
 * gst_velmora_paintable_queue_draw(); one idle callback at a time invalidates
 * the paintable on the main context, and GTK then asks it to snapshot. */
#include "gstvelmorapaintable.h"

#include "gstvelmoraimporter-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-ref-ptr.h"

#include <cfloat>
#include <cmath>

// Debug category for the paintable; it is initialized when the type is registered, before any
// instance can log.
GST_DEBUG_CATEGORY_STATIC(gst_velmora_paintable_debug);
#define GST_CAT_DEFAULT gst_velmora_paintable_debug

// Instance struct with no own fields; all state lives in GstVelmoraPaintablePrivate, reached
// through get_priv().
struct _GstVelmoraPaintable {
  GObject parent;
};

// Two locks guard the state. `lock` covers geometry, rotation, draw_id and pending_resize.
// `importer_lock` covers only the importer. draw() releases `lock` before it takes
// `importer_lock`, and dispose takes them one after the other, so this file never holds both at
// once.
struct GstVelmoraPaintablePrivate {
  GMutex lock;
  GMutex importer_lock;

  // Last geometry accepted by set_video_info. It is compared there to skip repeated caps, and
  // update_display_size reads its width and height.
  GstVideoInfo v_info;
  // Colour for the letterbox bars and for the whole area when there is no importer; init sets it
  // to black.
  GdkRGBA bg;
  // Weak so the paintable never keeps the widget alive. snapshot reads the widget's size through
  // it and gets NULL once the widget is gone.
  GWeakRef widget;
  // Set only under importer_lock, by set_importer and dispose; draw() keeps that lock while the
  // importer snapshots.
  velmora::ref_ptr<GstVelmoraImporter> importer;

  // Device pixel aspect ratio. calculate_display_ratio treats a zero in either part as 1:1.
  gint par_n = 1, par_d = 1;
  GstVideoOrientationMethod rotation = GST_VIDEO_ORIENTATION_IDENTITY;
  // Set by the setters from any thread. Only draw_on_main consumes it, so the intrinsic size
  // changes at the next queued draw rather than at once.
  gboolean pending_resize = FALSE;

  // The ratio fields are written by calculate_display_ratio; the display fields only by
  // update_display_size on the main thread. Starting at 1 gives a 1x1 intrinsic size before any
  // geometry and keeps draw()'s divisions away from zero.
  guint display_ratio_num = 1, display_ratio_den = 1;
  gint display_width = 1, display_height = 1;
  gdouble display_aspect_ratio = 1.0;

  // Source id of the pending idle callback, 0 when none is pending. queue_draw and
  // set_pixel_aspect_ratio share it, so at most one callback is pending; each callback resets it
  // to 0 as it runs.
  guint draw_id = 0;
};

static void gst_velmora_paintable_interface_init(GdkPaintableInterface *iface);

// Runs once from the type-definition macro with the new type id. It adds GdkPaintable to the type
// and sets up the debug category.
static void gst_velmora_paintable_add_interfaces(GType type) {
  const GInterfaceInfo paintable_info = {
      reinterpret_cast<GInterfaceInitFunc>(gst_velmora_paintable_interface_init), nullptr,
      nullptr};
  g_type_add_interface_static(type, GDK_TYPE_PAINTABLE, &paintable_info);
  GST_DEBUG_CATEGORY_INIT(gst_velmora_paintable_debug, "velmorapaintable", 0, "Velmora Paintable");
}

VELMORA_DEFINE_TYPE_WITH_PRIVATE_CPP(GstVelmoraPaintable, gst_velmora_paintable, G_TYPE_OBJECT,
                                     G_TYPE_FLAG_FINAL,
                                     gst_velmora_paintable_add_interfaces(g_define_type_id);)

namespace {

// Scoped lock: early returns inside a guarded block unlock automatically. GMutex is not recursive,
// so code holding a guard must not call anything that takes the same mutex.
class mutex_guard {
public:
  explicit mutex_guard(GMutex *mutex) noexcept : mutex_(mutex) { g_mutex_lock(mutex_); }
  ~mutex_guard() { g_mutex_unlock(mutex_); }
  mutex_guard(const mutex_guard &) = delete;
  mutex_guard &operator=(const mutex_guard &) = delete;

private:
  GMutex *mutex_;
};

GstVelmoraPaintablePrivate *get_priv(GstVelmoraPaintable *self) {
  return gst_velmora_paintable_get_instance_private(self);
}

/* Computes the display aspect ratio of @info for the current device pixel
 * aspect ratio and rotation; called with the lock held. */
gboolean calculate_display_ratio(GstVelmoraPaintable *self, const GstVideoInfo *info) {
  // Writes only display_ratio_num/den. The integer display size is derived later, on the main
  // thread, by update_display_size.
  auto *priv = get_priv(self);

  gint width, height;
  // Quarter turns and transposes swap width and height, e.g. 1920x1080 under 90R becomes
  // 1080x1920, which leads to a 9/16 ratio instead of 16/9.
  gst_gtk_get_width_height_for_rotation(GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info),
                                        &width, &height, priv->rotation);
  // A zero size, as in the freshly initialized v_info before any caps, fails here and leaves the
  // ratio fields untouched.
  if (width == 0 || height == 0)
    return FALSE;

  // A zero stream PAR numerator counts as 1. The denominator is passed as it is.
  gint par_n = GST_VIDEO_INFO_PAR_N(info);
  const gint par_d = GST_VIDEO_INFO_PAR_D(info);
  if (par_n == 0)
    par_n = 1;

  gint dev_par_n = priv->par_n, dev_par_d = priv->par_d;
  if (dev_par_n == 0 || dev_par_d == 0)
    dev_par_n = dev_par_d = 1;

  // Reduces width*par_n*dev_par_d : height*par_d*dev_par_n. For example, 720x576 with PAR 16/15 on
  // a 1:1 device gives 4/3. On failure the function returns FALSE and callers do not flag a
  // resize.
  if (!gst_video_calculate_display_ratio(&priv->display_ratio_num, &priv->display_ratio_den,
                                         width, height, par_n, par_d, dev_par_n, dev_par_d)) {
    GST_ERROR_OBJECT(self, "Could not calculate display ratio values");
    return FALSE;
  }
  return TRUE;
}

/* Main thread: recomputes the intrinsic size from the accepted geometry. */
void update_display_size(GstVelmoraPaintable *self) {
  auto *priv = get_priv(self);
  gint width, height;
  {
    // Reads the geometry and writes the display size in one critical section, so the
    // intrinsic-size getters never see a width from one update and a height from another.
    mutex_guard lock(&priv->lock);
    gint w, h;
    gst_gtk_get_width_height_for_rotation(GST_VIDEO_INFO_WIDTH(&priv->v_info),
                                          GST_VIDEO_INFO_HEIGHT(&priv->v_info), &w, &h,
                                          priv->rotation);
    const guint num = priv->display_ratio_num, den = priv->display_ratio_den;

    // Nothing usable yet: the previous display size stays, and no size invalidation is sent.
    if (w <= 0 || h <= 0 || num == 0 || den == 0)
      return;

    // Prefer an exact result. For 720x576 with ratio 4/3, 576 % 3 == 0, so the size is 576*4/3 =
    // 768 by 576. If instead the width divides by num, the width is kept and the height is scaled.
    if (h % den == 0) {
      GST_DEBUG_OBJECT(self, "Keeping video height");
      width = static_cast<gint>(gst_util_uint64_scale_int(h, num, den));
      height = h;
    } else if (w % num == 0) {
      GST_DEBUG_OBJECT(self, "Keeping video width");
      width = w;
      height = static_cast<gint>(gst_util_uint64_scale_int(w, den, num));
    } else {
      GST_DEBUG_OBJECT(self, "Approximating while keeping video height");
      width = static_cast<gint>(gst_util_uint64_scale_int(h, num, den));
      height = h;
    }

    priv->display_width = width;
    priv->display_height = height;
    // The aspect ratio comes from the rounded integers, so it matches the reported intrinsic width
    // and height exactly.
    priv->display_aspect_ratio = static_cast<gdouble>(width) / height;
  }

  GST_DEBUG_OBJECT(self, "Invalidate paintable size, display: %dx%d", width, height);
  // Sent after the guard is released: the intrinsic-size getters take the same non-recursive lock,
  // and a handler that queries the size straight away would otherwise block.
  gdk_paintable_invalidate_size(GDK_PAINTABLE(self));
}

/* Callbacks hold a weak reference: a paintable disposed on another thread
 * while its callback is dispatched is then simply skipped. */
struct CallbackData {
  // g_weak_ref_get in run_callback yields a strong reference, or NULL once the paintable is gone.
  GWeakRef self;
  void (*func)(GstVelmoraPaintable *self);
};

// One-shot: it returns G_SOURCE_REMOVE, after which GLib calls free_callback. free_callback also
// runs when dispose removes the source before it fires.
gboolean run_callback(gpointer user_data) noexcept {
  auto *data = static_cast<CallbackData *>(user_data);
  if (auto *self = static_cast<GstVelmoraPaintable *>(g_weak_ref_get(&data->self))) {
    data->func(self);
    g_object_unref(self);
  }
  return G_SOURCE_REMOVE;
}

void free_callback(gpointer user_data) noexcept {
  auto *data = static_cast<CallbackData *>(user_data);
  g_weak_ref_clear(&data->self);
  g_free(data);
}

// Queues func on the default main context at default priority and returns the source id, which the
// callers store in draw_id.
guint add_main_callback(GstVelmoraPaintable *self, void (*func)(GstVelmoraPaintable *)) {
  auto *data = g_new0(CallbackData, 1);
  g_weak_ref_init(&data->self, self);
  data->func = func;
  return g_idle_add_full(G_PRIORITY_DEFAULT, run_callback, data, free_callback);
}

// Clearing draw_id first, under the lock, lets a frame that arrives during the invalidation
// schedule another draw instead of being coalesced into this one.
void draw_on_main(GstVelmoraPaintable *self) {
  auto *priv = get_priv(self);

  gboolean resize;
  {
    mutex_guard lock(&priv->lock);
    priv->draw_id = 0;
    resize = priv->pending_resize;
    priv->pending_resize = FALSE;
  }

  // Size first, so GTK lays out with the new intrinsic size before it redraws the contents.
  if (resize)
    update_display_size(self);
  gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

// Scheduled by set_pixel_aspect_ratio when no draw is pending. It updates only the intrinsic size
// and leaves the contents alone.
void resize_on_main(GstVelmoraPaintable *self) {
  {
    mutex_guard lock(&get_priv(self)->lock);
    get_priv(self)->draw_id = 0;
  }
  update_display_size(self);
}

void translate(GtkSnapshot *snapshot, float x, float y) {
  const graphene_point_t point = GRAPHENE_POINT_INIT(x, y);
  gtk_snapshot_translate(snapshot, &point);
}

void fill_rect(GtkSnapshot *snapshot, const GdkRGBA *color, float x, float y, float w, float h) {
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(x, y, w, h);
  gtk_snapshot_append_color(snapshot, color, &rect);
}

// width and height are the area GTK gives the paintable. widget_width and widget_height are the
// widget's size, or 0 with no widget; zeros make both bar conditions false, so no bars are drawn.
void draw(GstVelmoraPaintable *self, GdkSnapshot *gdk_snapshot, gdouble width, gdouble height,
          gint widget_width, gint widget_height) {
  auto *priv = get_priv(self);
  GtkSnapshot *snapshot = GTK_SNAPSHOT(gdk_snapshot);

  gint display_width, display_height;
  GstVideoOrientationMethod rotation;
  {
    // Copied under `lock` and released before `importer_lock` is taken below.
    mutex_guard lock(&priv->lock);
    display_width = priv->display_width;
    display_height = priv->display_height;
    rotation = priv->rotation;
  }

  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  // Example: display 1920x1080 drawn at 1281x720 gives sx 0.66719 and sy 0.66667. fh - 1080*sx is
  // about -0.56, which is under 1, so the case counts as the same aspect.
  const float sx = fw / display_width, sy = fh / display_height;

  /* Same scale on both axes: the video keeps its aspect ratio and the rest of
   * the widget is letterbox. GTK rounds the size it draws at to whole pixels,
   * so the scales may differ by that rounding. The bars reach outside the
   * paintable's area into the space GTK leaves around it. */
  const bool same_aspect = std::fabs(sx - sy) <= FLT_EPSILON ||
                           std::fabs(fw - display_width * sy) < 1.0f ||
                           std::fabs(fh - display_height * sx) < 1.0f;
  if (same_aspect) {
    // Bars are placed in paintable coordinates, so the top one has negative y. Example: widget
    // height 1001 and paintable height 720 give top = (281*0.5) = 140 after truncation, and bottom
    // = 1001 - 140 - 720 = 141.
    if (widget_height - height > 0) {
      const auto top = static_cast<gint>((widget_height - height) * 0.5);
      const gdouble bottom = widget_height - top - height;
      fill_rect(snapshot, &priv->bg, 0, static_cast<float>(-top), fw, static_cast<float>(top));
      fill_rect(snapshot, &priv->bg, 0, fh, fw, static_cast<float>(bottom));
    } else if (widget_width - width > 0) {
      const auto left = static_cast<gint>((widget_width - width) * 0.5);
      const gdouble right = widget_width - left - width;
      fill_rect(snapshot, &priv->bg, static_cast<float>(-left), 0, static_cast<float>(left), fh);
      fill_rect(snapshot, &priv->bg, fw, 0, static_cast<float>(right), fh);
    }
  }

  // Held until the importer has drawn, so set_importer or dispose on another thread waits for a
  // snapshot in progress to finish.
  mutex_guard importer_lock(&priv->importer_lock);
  // The bars are already drawn; this covers the video area too, so the whole widget shows bg.
  if (!priv->importer) {
    GST_LOG_OBJECT(self, "No texture importer, drawing black");
    fill_rect(snapshot, &priv->bg, 0, 0, fw, fh);
    return;
  }

  /* Flips are written as 2-D scales: the same plane transform as a half turn
   * about the axis, which every renderer handles without a 3-D path. */
  gdouble draw_width = width, draw_height = height;
  // save/restore keeps the orientation transform local to the importer's drawing.
  gtk_snapshot_save(snapshot);
  switch (rotation) {
  // Rotate then shift back into view. A local point (x, y) lands at (fw - y, x), so the importer
  // draws an fh-wide by fw-tall frame that fills the area. For a 1280x720 area, local (0,0) lands
  // at the top-right corner (1280,0).
  case GST_VIDEO_ORIENTATION_90R:
    gtk_snapshot_rotate(snapshot, 90);
    translate(snapshot, 0, -fw);
    draw_width = height;
    draw_height = width;
    break;
  // (x, y) lands at (fw - x, fh - y): a half turn that stays inside the area.
  case GST_VIDEO_ORIENTATION_180:
    gtk_snapshot_rotate(snapshot, 180);
    translate(snapshot, -fw, -fh);
    break;
  // (x, y) lands at (y, fh - x): a quarter turn the other way, again with the drawing size
  // swapped.
  case GST_VIDEO_ORIENTATION_90L:
    gtk_snapshot_rotate(snapshot, 270);
    translate(snapshot, -fh, 0);
    draw_width = height;
    draw_height = width;
    break;
  // (x, y) lands at (fw - x, y), a mirror about the vertical axis.
  case GST_VIDEO_ORIENTATION_HORIZ:
    gtk_snapshot_scale(snapshot, -1, 1);
    translate(snapshot, -fw, 0);
    break;
  // (x, y) lands at (x, fh - y), a mirror about the horizontal axis.
  case GST_VIDEO_ORIENTATION_VERT:
    gtk_snapshot_scale(snapshot, 1, -1);
    translate(snapshot, 0, -fh);
    break;
  // The rotation and the flip combine to (x, y) landing at (y, x), a transpose, which already
  // covers the area, so no translation is needed.
  case GST_VIDEO_ORIENTATION_UL_LR:
    gtk_snapshot_rotate(snapshot, 90);
    gtk_snapshot_scale(snapshot, 1, -1);
    draw_width = height;
    draw_height = width;
    break;
  // (x, y) lands at (fw - y, fh - x), the transpose about the other diagonal.
  case GST_VIDEO_ORIENTATION_UR_LL:
    gtk_snapshot_rotate(snapshot, 90);
    gtk_snapshot_scale(snapshot, -1, 1);
    translate(snapshot, -fh, -fw);
    draw_width = height;
    draw_height = width;
    break;
  // Identity and every other method, such as AUTO or CUSTOM, draw unrotated.
  default:
    break;
  }

  // draw_width and draw_height are swapped for quarter turns and transposes, so the importer
  // always draws the frame in its own unrotated orientation.
  gst_velmora_importer_snapshot(priv->importer.get(), gdk_snapshot, draw_width, draw_height);
  gtk_snapshot_restore(snapshot);
}

} // namespace

static void gst_velmora_paintable_snapshot(GdkPaintable *paintable, GdkSnapshot *snapshot,
                                           gdouble width, gdouble height) {
  auto *self = GST_VELMORA_PAINTABLE(paintable);
  gint widget_width = 0, widget_height = 0;

  // g_weak_ref_get returns a new reference, dropped right after reading the size. With the widget
  // gone, the size stays 0x0 and no bars are drawn.
  if (GtkWidget *widget = GTK_WIDGET(g_weak_ref_get(&get_priv(self)->widget))) {
    widget_width = gtk_widget_get_width(widget);
    widget_height = gtk_widget_get_height(widget);
    g_object_unref(widget);
  }
  draw(self, snapshot, width, height, widget_width, widget_height);
}

// Draws at the intrinsic display size with no widget size, so the image has no letterbox bars. The
// snapshot is then frozen into a separate paintable that does not change with later frames.
static GdkPaintable *gst_velmora_paintable_get_current_image(GdkPaintable *paintable) {
  auto *self = GST_VELMORA_PAINTABLE(paintable);
  auto *priv = get_priv(self);
  gint width, height;
  {
    mutex_guard lock(&priv->lock);
    width = priv->display_width;
    height = priv->display_height;
  }

  GtkSnapshot *snapshot = gtk_snapshot_new();
  draw(self, snapshot, width, height, 0, 0);
  return gtk_snapshot_free_to_paintable(snapshot, nullptr);
}

// The intrinsic getters read under `lock` because update_display_size writes these fields on the
// main thread. Before any geometry they report 1x1 and 1.0.
static gint gst_velmora_paintable_get_intrinsic_width(GdkPaintable *paintable) {
  auto *priv = get_priv(GST_VELMORA_PAINTABLE(paintable));
  mutex_guard lock(&priv->lock);
  return priv->display_width;
}

static gint gst_velmora_paintable_get_intrinsic_height(GdkPaintable *paintable) {
  auto *priv = get_priv(GST_VELMORA_PAINTABLE(paintable));
  mutex_guard lock(&priv->lock);
  return priv->display_height;
}

static gdouble gst_velmora_paintable_get_intrinsic_aspect_ratio(GdkPaintable *paintable) {
  auto *priv = get_priv(GST_VELMORA_PAINTABLE(paintable));
  mutex_guard lock(&priv->lock);
  return priv->display_aspect_ratio;
}

// Neither size nor contents is declared static, so GTK relies on the invalidate calls made from
// draw_on_main and update_display_size.
static GdkPaintableFlags gst_velmora_paintable_get_flags(GdkPaintable *paintable) {
  return static_cast<GdkPaintableFlags>(0);
}

static void gst_velmora_paintable_interface_init(GdkPaintableInterface *iface) {
  iface->snapshot = gst_velmora_paintable_snapshot;
  iface->get_current_image = gst_velmora_paintable_get_current_image;
  iface->get_intrinsic_width = gst_velmora_paintable_get_intrinsic_width;
  iface->get_intrinsic_height = gst_velmora_paintable_get_intrinsic_height;
  iface->get_intrinsic_aspect_ratio = gst_velmora_paintable_get_intrinsic_aspect_ratio;
  iface->get_flags = gst_velmora_paintable_get_flags;
}

static void gst_velmora_paintable_init(GstVelmoraPaintable *self) {
  auto *priv = get_priv(self);
  g_mutex_init(&priv->lock);
  g_mutex_init(&priv->importer_lock);
  gst_video_info_init(&priv->v_info);
  gdk_rgba_parse(&priv->bg, "black");
  // Starts empty, so snapshots draw without bars until set_widget is called.
  g_weak_ref_init(&priv->widget, nullptr);
}

// May run more than once. Both steps leave zero and null behind, so a second run does nothing.
static void gst_velmora_paintable_dispose(GObject *object) {
  auto *priv = get_priv(GST_VELMORA_PAINTABLE(object));

  {
    mutex_guard lock(&priv->lock);
    // Removing the pending idle source means no callback is dispatched after dispose; GLib then
    // frees its data through free_callback.
    if (priv->draw_id) {
      g_source_remove(priv->draw_id);
      priv->draw_id = 0;
    }
  }
  {
    // Taken under importer_lock, so a snapshot running on another thread finishes with the
    // importer before it is released.
    mutex_guard lock(&priv->importer_lock);
    priv->importer = nullptr;
  }

  G_OBJECT_CLASS(gst_velmora_paintable_parent_class)->dispose(object);
}

static void gst_velmora_paintable_finalize(GObject *object) {
  auto *priv = get_priv(GST_VELMORA_PAINTABLE(object));
  g_weak_ref_clear(&priv->widget);
  g_mutex_clear(&priv->lock);
  g_mutex_clear(&priv->importer_lock);
}

static void gst_velmora_paintable_class_init(GstVelmoraPaintableClass *klass) {
  G_OBJECT_CLASS(klass)->dispose = gst_velmora_paintable_dispose;
}

/**
 * gst_velmora_paintable_new:
 *
 * Returns: (transfer full): a new paintable
 */
GstVelmoraPaintable *gst_velmora_paintable_new(void) {
  return GST_VELMORA_PAINTABLE(g_object_new(GST_TYPE_VELMORA_PAINTABLE, nullptr));
}

/**
 * gst_velmora_paintable_set_widget:
 * @self: a paintable
 * @widget: (nullable): the widget showing it; not referenced
 */
void gst_velmora_paintable_set_widget(GstVelmoraPaintable *self, GtkWidget *widget) {
  g_return_if_fail(GST_IS_VELMORA_PAINTABLE(self));
  // A NULL widget clears the weak reference, which stops the letterbox bars.
  g_weak_ref_set(&get_priv(self)->widget, widget);
}

/**
 * gst_velmora_paintable_set_importer:
 * @self: a paintable
 * @importer: (nullable): the importer that draws frames
 */
void gst_velmora_paintable_set_importer(GstVelmoraPaintable *self, GstVelmoraImporter *importer) {
  g_return_if_fail(GST_IS_VELMORA_PAINTABLE(self));
  auto *priv = get_priv(self);
  // Callable from the streaming thread while the main thread snapshots; importer_lock serializes
  // the swap against draw().
  mutex_guard lock(&priv->importer_lock);
  priv->importer = velmora::ref(importer);
}

/**
 * gst_velmora_paintable_queue_draw:
 * @self: a paintable
 *
 * Schedules one redraw on the main context; does nothing while one is pending.
 */
void gst_velmora_paintable_queue_draw(GstVelmoraPaintable *self) {
  g_return_if_fail(GST_IS_VELMORA_PAINTABLE(self));
  auto *priv = get_priv(self);
  mutex_guard lock(&priv->lock);

  // Coalescing: frames stored while a draw is pending are shown by that same callback, which draws
  // whatever the importer holds when it runs.
  if (priv->draw_id) {
    GST_TRACE_OBJECT(self, "Already have pending draw");
    return;
  }
  priv->draw_id = add_main_callback(self, draw_on_main);
}

/**
 * gst_velmora_paintable_set_video_info:
 * @self: a paintable
 * @v_info: the frames' geometry
 *
 * Returns: %FALSE when no display aspect ratio follows from @v_info
 */
gboolean gst_velmora_paintable_set_video_info(GstVelmoraPaintable *self, const GstVideoInfo *v_info) {
  g_return_val_if_fail(GST_IS_VELMORA_PAINTABLE(self), FALSE);
  g_return_val_if_fail(v_info != nullptr, FALSE);
  auto *priv = get_priv(self);
  mutex_guard lock(&priv->lock);

  // Repeated caps with identical geometry return TRUE without flagging a resize.
  if (gst_video_info_is_equal(v_info, &priv->v_info))
    return TRUE;
  // On failure neither v_info is replaced nor a resize flagged; the caller gets FALSE.
  if (!calculate_display_ratio(self, v_info))
    return FALSE;

  priv->v_info = *v_info;
  // Applied only when draw_on_main next runs, that is, with the next queued frame.
  priv->pending_resize = TRUE;
  return TRUE;
}

/**
 * gst_velmora_paintable_set_pixel_aspect_ratio:
 * @self: a paintable
 * @par_n: device pixel aspect ratio numerator
 * @par_d: device pixel aspect ratio denominator
 */
void gst_velmora_paintable_set_pixel_aspect_ratio(GstVelmoraPaintable *self, gint par_n,
                                                  gint par_d) {
  g_return_if_fail(GST_IS_VELMORA_PAINTABLE(self));
  auto *priv = get_priv(self);
  mutex_guard lock(&priv->lock);

  // An unchanged ratio schedules nothing.
  if (priv->par_n == par_n && priv->par_d == par_d)
    return;
  priv->par_n = par_n;
  priv->par_d = par_d;

  // Uses the stored v_info. Before any caps its width is 0, so this fails and no resize is
  // scheduled.
  if (!calculate_display_ratio(self, &priv->v_info)) {
    priv->pending_resize = FALSE;
    return;
  }
  // If no callback is pending, a size-only callback is queued. Otherwise the pending draw_on_main
  // picks up the flag and resizes before it redraws.
  if (priv->draw_id == 0)
    priv->draw_id = add_main_callback(self, resize_on_main);
  else
    priv->pending_resize = TRUE;
}

/**
 * gst_velmora_paintable_set_rotation:
 * @self: a paintable
 * @rotation: how to orient the picture; shown with the next frame
 */
void gst_velmora_paintable_set_rotation(GstVelmoraPaintable *self,
                                        GstVideoOrientationMethod rotation) {
  g_return_if_fail(GST_IS_VELMORA_PAINTABLE(self));
  auto *priv = get_priv(self);
  mutex_guard lock(&priv->lock);

  // Stored even when no ratio follows. draw() reads it at the next snapshot, while the intrinsic
  // size follows at the next draw_on_main.
  priv->rotation = rotation;
  if (calculate_display_ratio(self, &priv->v_info))
    priv->pending_resize = TRUE;
}

/**
 * gst_velmora_paintable_get_rotation:
 * @self: a paintable
 *
 * Returns: the current orientation
 */
GstVideoOrientationMethod gst_velmora_paintable_get_rotation(GstVelmoraPaintable *self) {
  g_return_val_if_fail(GST_IS_VELMORA_PAINTABLE(self), GST_VIDEO_ORIENTATION_IDENTITY);
  auto *priv = get_priv(self);
  // Read by the sink when it maps pointer coordinates to the stream.
  mutex_guard lock(&priv->lock);
  return priv->rotation;
}
