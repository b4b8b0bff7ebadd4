/* Velmora sink plug-in: the video sink element "velmorasink".
 *
 * The sink draws nothing itself: it hands frames to the importer chosen by its
 * loader for the negotiated caps and asks the paintable to redraw; GTK draws
 * the paintable in the sink's picture widget on the main thread. */
#include "gstvelmorasink.h"

#include <gtk/gtk.h>

#include "gstvelmoraimporter-private.h"
#include "gstvelmoraimporterloader.h"
#include "gstvelmorapaintable.h"
#include "velmora-gobject-cpp.h"
#include "velmora-ref-ptr.h"

GST_DEBUG_CATEGORY_STATIC(gst_velmora_sink_debug);
#define GST_CAT_DEFAULT gst_velmora_sink_debug

#define DEFAULT_FORCE_ASPECT_RATIO TRUE
#define DEFAULT_PAR_N 1
#define DEFAULT_PAR_D 1
#define DEFAULT_KEEP_LAST_FRAME FALSE
// AUTO means the paintable follows the orientation taken from the stream's tags.
#define DEFAULT_ROTATE_METHOD GST_VIDEO_ORIENTATION_AUTO

/* GTK's application priority. */
#define SINK_WINDOW_CSS_PRIORITY 600

// PROP_WIDGET is installed separately, from instance init. class_init installs the rest in a loop
// that starts at PROP_FORCE_ASPECT_RATIO.
enum {
  PROP_0,
  PROP_WIDGET,
  PROP_FORCE_ASPECT_RATIO,
  PROP_PIXEL_ASPECT_RATIO,
  PROP_KEEP_LAST_FRAME,
  PROP_ROTATE_METHOD,
  N_PROPS
};

// Indexed by the enum above. The PROP_WIDGET slot is filled by
// gst_velmora_sink_install_widget_property.
static GParamSpec *props[N_PROPS];

struct _GstVelmoraSink {
  GstVideoSink parent;
};

// `lock` guards every field here. The streaming thread, the main thread and property calls all
// take it, and it is never held while calling into code that may take it again.
struct GstVelmoraSinkPrivate {
  GMutex lock;

  velmora::ref_ptr<GstVelmoraPaintable> paintable;
  velmora::ref_ptr<GstVelmoraImporterLoader> loader;
  // Its address is passed to the loader, which may keep, replace or clear the importer; dispose
  // releases it.
  GstVelmoraImporter *importer = nullptr; /* owned; replaced in place by the loader */

  // Copied in set_info. get_times reads its frame rate and coordinate mapping reads its size.
  GstVideoInfo v_info;
  // Last orientation from a tag event; it is used only when rotation_mode is AUTO and is reset on
  // NULL to READY.
  GstVideoOrientationMethod stream_orientation = GST_VIDEO_ORIENTATION_IDENTITY;

  GtkWidget *widget = nullptr; /* one reference */
  // Set only when start_on_main made its own window, and cleared from the window's destroy
  // handler.
  GtkWindow *window = nullptr; /* not referenced */

  gboolean force_aspect_ratio = DEFAULT_FORCE_ASPECT_RATIO;
  gint par_n = DEFAULT_PAR_N, par_d = DEFAULT_PAR_D;
  gboolean keep_last_frame = DEFAULT_KEEP_LAST_FRAME;
  GstVideoOrientationMethod rotation_mode = DEFAULT_ROTATE_METHOD;

  // Last pointer position, so repeated motion at the same spot sends no navigation event.
  gdouble last_pos_x = 0, last_pos_y = 0;

  // Destroy-signal handler ids, disconnected before the pointers they belong to are dropped.
  gulong widget_destroy_id = 0, window_destroy_id = 0;
  /* A picture was made; frames that find it destroyed since have nowhere
   * to go. Before one is made they go to the paintable alone: the widget
   * library asks for the picture once it hears of the sink on the main
   * thread, which on a busy machine may be after the first frames. */
  gboolean widget_made = FALSE;
};

static void gst_velmora_sink_navigation_init(GstNavigationInterface *iface);

// Runs once at type registration: it adds GstNavigation and sets up the debug category.
static void gst_velmora_sink_add_interfaces(GType type) {
  const GInterfaceInfo navigation_info = {
      reinterpret_cast<GInterfaceInitFunc>(gst_velmora_sink_navigation_init), nullptr, nullptr};
  g_type_add_interface_static(type, GST_TYPE_NAVIGATION, &navigation_info);
  GST_DEBUG_CATEGORY_INIT(gst_velmora_sink_debug, "velmorasink", 0, "Velmora Sink");
}

VELMORA_DEFINE_TYPE_WITH_PRIVATE_CPP(GstVelmoraSink, gst_velmora_sink, GST_TYPE_VIDEO_SINK,
                                     G_TYPE_FLAG_FINAL,
                                     gst_velmora_sink_add_interfaces(g_define_type_id);)

GST_ELEMENT_REGISTER_DEFINE(velmorasink, "velmorasink", GST_RANK_NONE, GST_TYPE_VELMORA_SINK)

namespace {

// Like a scoped lock, but unlock() may release early. The exchange nulls the pointer, so the
// destructor does not unlock a second time. It is used where the code must post errors, invoke on
// the main thread or present a window without holding the lock.
class sink_lock {
public:
  explicit sink_lock(GMutex *mutex) noexcept : mutex_(mutex) { g_mutex_lock(mutex_); }
  ~sink_lock() { unlock(); }
  void unlock() noexcept {
    if (mutex_)
      g_mutex_unlock(std::exchange(mutex_, nullptr));
  }
  sink_lock(const sink_lock &) = delete;
  sink_lock &operator=(const sink_lock &) = delete;

private:
  GMutex *mutex_;
};

GstVelmoraSinkPrivate *get_priv(GstVelmoraSink *self) {
  return gst_velmora_sink_get_instance_private(self);
}

// For vfuncs that receive a base-class pointer; the cast checks the instance type.
GstVelmoraSinkPrivate *get_priv(gpointer self) {
  return get_priv(GST_VELMORA_SINK(self));
}

// CONTAIN keeps the aspect ratio and leaves room that the paintable fills with bars. FILL
// stretches the picture to the widget.
GtkContentFit content_fit_for(gboolean force_aspect_ratio) {
  return force_aspect_ratio ? GTK_CONTENT_FIT_CONTAIN : GTK_CONTENT_FIT_FILL;
}

/* Called with the lock held. */
void clear_widget(GstVelmoraSink *self) {
  // Called with the lock held.
  auto *priv = get_priv(self);
  if (!priv->widget)
    return;
  // Disconnected first, so on_widget_destroy cannot run later for a widget this sink no longer
  // holds.
  if (priv->widget_destroy_id) {
    g_signal_handler_disconnect(priv->widget, priv->widget_destroy_id);
    priv->widget_destroy_id = 0;
  }
  // Drops only the sink's reference; the widget is not destroyed, and whoever placed it may keep
  // it.
  g_clear_object(&priv->widget);
}

/* Called with the lock held. */
void clear_window(GstVelmoraSink *self) {
  // Called with the lock held.
  auto *priv = get_priv(self);
  if (!priv->window)
    return;
  if (priv->window_destroy_id) {
    g_signal_handler_disconnect(priv->window, priv->window_destroy_id);
    priv->window_destroy_id = 0;
  }
  // The window is not referenced, so only the pointer is forgotten; the window itself is not
  // destroyed here.
  priv->window = nullptr;
}

// Main thread. Afterwards widget is NULL while widget_made stays TRUE, so set_caps and show_frame
// report the destroyed widget.
void on_widget_destroy(GtkWidget *widget, gpointer user_data) noexcept {
  auto *self = GST_VELMORA_SINK(user_data);
  sink_lock lock(&get_priv(self)->lock);
  clear_widget(self);
}

// Closing the window also takes the picture, so the widget is cleared too and later frames post
// the same error.
void on_window_destroy(GtkWidget *window, gpointer user_data) noexcept {
  auto *self = GST_VELMORA_SINK(user_data);
  GST_DEBUG_OBJECT(self, "Window destroy");
  sink_lock lock(&get_priv(self)->lock);
  clear_widget(self);
  clear_window(self);
}

// GST_STATE is read under the element's object lock.
GstState current_state(GstVelmoraSink *self) {
  velmora::object_lock lock(self);
  return GST_STATE(self);
}

/* Maps widget coordinates to stream coordinates. */
void get_stream_coordinates(GstVelmoraSink *self, gdouble x, gdouble y, gdouble *stream_x,
                            gdouble *stream_y) {
  auto *priv = get_priv(self);
  // Held across the paintable calls below, which take the paintable's own lock. The order is
  // always sink lock, then paintable lock, and the paintable never calls back into the sink.
  sink_lock lock(&priv->lock);

  // No widget means nothing to map onto; the result is (0, 0).
  if (!priv->widget) {
    *stream_x = *stream_y = 0;
    return;
  }

  const GstVideoOrientationMethod rotation =
      gst_velmora_paintable_get_rotation(priv->paintable.get());
  gint video_width, video_height;
  // Uses the oriented size, so coordinates follow the picture as it is shown.
  gst_gtk_get_width_height_for_rotation(GST_VIDEO_INFO_WIDTH(&priv->v_info),
                                        GST_VIDEO_INFO_HEIGHT(&priv->v_info), &video_width,
                                        &video_height, rotation);

  // The target rectangle is the widget size multiplied by its scale factor.
  const gint scale = gtk_widget_get_scale_factor(priv->widget);
  const gint scaled_width = gtk_widget_get_width(priv->widget) * scale;
  const gint scaled_height = gtk_widget_get_height(priv->widget) * scale;

  GstVideoRectangle result;
  // Fits the intrinsic size into the widget, centred. Example: 1920x1080 in a 1280x1000 widget at
  // scale 1 gives {0, 140, 1280, 720}. A point (640, 500) then maps to 640/1280*1920 = 960 and
  // (500-140)/720*1080 = 540.
  if (priv->force_aspect_ratio) {
    GdkPaintable *paintable = GDK_PAINTABLE(priv->paintable.get());
    const GstVideoRectangle src = {0, 0, gdk_paintable_get_intrinsic_width(paintable),
                                   gdk_paintable_get_intrinsic_height(paintable)};
    const GstVideoRectangle dst = {0, 0, scaled_width, scaled_height};
    gst_video_center_rect(&src, &dst, &result, TRUE);
  } else {
    result = {0, 0, scaled_width, scaled_height};
  }

  *stream_x = result.w >= 1 ? (x - result.x) / result.w * video_width : 0;
  *stream_y = result.h >= 1 ? (y - result.y) / result.h * video_height : 0;
  *stream_x = CLAMP(*stream_x, 0.0, static_cast<gdouble>(video_width));
  *stream_y = CLAMP(*stream_y, 0.0, static_cast<gdouble>(video_height));
}

void on_motion(GtkEventControllerMotion *controller, gdouble x, gdouble y,
               gpointer user_data) noexcept {
  auto *self = GST_VELMORA_SINK(user_data);
  auto *priv = get_priv(self);

  {
    sink_lock lock(&priv->lock);
    // The lock is dropped before current_state takes the object lock, so the two locks are never
    // nested here.
    if (x == priv->last_pos_x && y == priv->last_pos_y)
      return;
  }
  // Outside PLAYING the position is not stored, so the next motion at the same spot is still
  // checked again.
  if (current_state(self) < GST_STATE_PLAYING)
    return;

  {
    sink_lock lock(&priv->lock);
    priv->last_pos_x = x;
    priv->last_pos_y = y;
  }

  gdouble stream_x, stream_y;
  get_stream_coordinates(self, x, y, &stream_x, &stream_y);
  // Goes through the navigation interface to gst_velmora_sink_navigation_send_event, which
  // forwards upstream.
  gst_navigation_send_event_simple(
      GST_NAVIGATION(self),
      gst_navigation_event_new_mouse_move(stream_x, stream_y, GST_NAVIGATION_MODIFIER_NONE));
}

void on_button(GtkGestureClick *gesture, gint n_press, gdouble x, gdouble y,
               gpointer user_data) noexcept {
  auto *self = GST_VELMORA_SINK(user_data);

  // Clicks are ignored outside PLAYING.
  if (current_state(self) < GST_STATE_PLAYING)
    return;

  // NULL outside event dispatch, in which case nothing is sent.
  GdkEvent *event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  if (!event)
    return;

  gboolean press;
  // Touch begin and end count as press and release. Any other event type sends nothing.
  switch (gdk_event_get_event_type(event)) {
  case GDK_BUTTON_PRESS:
  case GDK_TOUCH_BEGIN:
    press = TRUE;
    break;
  case GDK_BUTTON_RELEASE:
  case GDK_TOUCH_END:
    press = FALSE;
    break;
  default:
    return;
  }

  gdouble stream_x, stream_y;
  get_stream_coordinates(self, x, y, &stream_x, &stream_y);
  // The gesture listens to the primary button only, so every event is reported as button 1.
  GstEvent *nav_event =
      press ? gst_navigation_event_new_mouse_button_press(1, stream_x, stream_y,
                                                          GST_NAVIGATION_MODIFIER_NONE)
            : gst_navigation_event_new_mouse_button_release(1, stream_x, stream_y,
                                                            GST_NAVIGATION_MODIFIER_NONE);
  gst_navigation_send_event_simple(GST_NAVIGATION(self), nav_event);
}

/* The get-widget step: main thread, lock held. */
GtkWidget *get_widget(GstVelmoraSink *self) {
  auto *priv = get_priv(self);
  // Built once; later calls return the same picture.
  if (priv->widget)
    return priv->widget;

  // FALSE when no display can be opened, and the caller then gets NULL.
  if (!gtk_init_check()) {
    GST_ERROR_OBJECT(self, "Could not ensure GTK initialization");
    return nullptr;
  }

  GtkWidget *widget = gtk_picture_new();
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);
  gtk_widget_set_focusable(widget, TRUE);
  gtk_widget_set_can_focus(widget, TRUE);

  /* The picture may outlive the sink (its holder keeps it), so the handlers
   * go away with the sink. */
  GtkEventController *motion = gtk_event_controller_motion_new();
  // g_signal_connect_object ties each handler's lifetime to the sink as well as to the controller.
  g_signal_connect_object(motion, "motion", G_CALLBACK(on_motion), self, GConnectFlags(0));
  gtk_widget_add_controller(widget, motion);

  GtkGesture *click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect_object(click, "pressed", G_CALLBACK(on_button), self, GConnectFlags(0));
  g_signal_connect_object(click, "released", G_CALLBACK(on_button), self, GConnectFlags(0));
  gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));

  // ref_sink takes over the floating reference, so the sink holds exactly one reference; a
  // container adds its own.
  priv->widget = GTK_WIDGET(g_object_ref_sink(widget));
  // Never reset in this file: once a picture exists, losing it makes later caps and frames fail.
  priv->widget_made = TRUE;
  // Weak pointer for the paintable's letterbox bars.
  gst_velmora_paintable_set_widget(priv->paintable.get(), widget);
  gtk_picture_set_content_fit(GTK_PICTURE(widget), content_fit_for(priv->force_aspect_ratio));
  gtk_picture_set_paintable(GTK_PICTURE(widget), GDK_PAINTABLE(priv->paintable.get()));

  // A plain connection with the sink as data; clear_widget disconnects it before the widget
  // reference is dropped.
  priv->widget_destroy_id =
      g_signal_connect(widget, "destroy", G_CALLBACK(on_widget_destroy), self);
  // Borrowed: the sink keeps its reference, and callers that hand the widget out add their own.
  return widget;
}

/* The obtain-widget step: main thread. */
gpointer obtain_widget_on_main(gpointer data) noexcept {
  // Runs through gst_gtk_invoke_on_main. It returns a new reference, which get_property adopts
  // with g_value_take_object, or NULL when GTK cannot start.
  auto *self = GST_VELMORA_SINK(data);
  sink_lock lock(&get_priv(self)->lock);
  GtkWidget *widget = get_widget(self);
  return widget ? g_object_ref(widget) : nullptr;
}

void ensure_window_style() {
  /* One provider per process: adding one per window would pile them up. */
  static gsize added = 0;
  // g_once_init_enter lets exactly one caller install the provider; the display keeps its own
  // reference, so the local one is dropped.
  if (g_once_init_enter(&added)) {
    GtkCssProvider *provider = gtk_css_provider_new();
    // The class matches the windows made by start_on_main, which get it just before this call.
    gtk_css_provider_load_from_string(provider, ".velmorasinkwindow { background: none; }");
    gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                               GTK_STYLE_PROVIDER(provider),
                                               SINK_WINDOW_CSS_PRIORITY);
    g_object_unref(provider);
    g_once_init_leave(&added, 1);
  }
}

gpointer start_on_main(gpointer data) noexcept {
  auto *self = GST_VELMORA_SINK(data);
  auto *priv = get_priv(self);
  // Main thread. The result is a boolean packed in the pointer, read back by
  // gst_velmora_sink_start.
  sink_lock lock(&priv->lock);

  GtkWidget *widget = get_widget(self);
  if (!widget)
    return GINT_TO_POINTER(FALSE);
  // Already placed by the application, or a window from an earlier start still exists: there is
  // nothing to make.
  if (gtk_widget_get_root(widget) || priv->window)
    return GINT_TO_POINTER(TRUE);

  // A picture placed in a container that has no root brings its whole container, because the
  // window's child must have no parent.
  GtkWidget *top = widget;
  while (GtkWidget *parent = gtk_widget_get_parent(top))
    top = parent;

  GtkWidget *window = gtk_window_new();
  gtk_widget_add_css_class(window, "velmorasinkwindow");
  ensure_window_style();

  g_autofree gchar *title = g_strdup_printf("Velmora Sink - GTK %u.%u.%u Window",
                                            gtk_get_major_version(), gtk_get_minor_version(),
                                            gtk_get_micro_version());
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 517);
  gtk_window_set_child(GTK_WINDOW(window), top);

  // Not referenced: GTK keeps a toplevel alive until it is destroyed, and the destroy handler
  // forgets this pointer.
  priv->window = GTK_WINDOW(window);
  priv->window_destroy_id =
      g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), self);

  /* Presenting emits GTK signals; do it without the sink lock. */
  lock.unlock();
  GST_INFO_OBJECT(self, "Presenting window");
  gtk_window_present(GTK_WINDOW(window));
  return GINT_TO_POINTER(TRUE);
}

// Main thread.
gpointer stop_on_main(gpointer data) noexcept {
  auto *self = GST_VELMORA_SINK(data);
  auto *priv = get_priv(self);

  GtkWindow *window;
  {
    sink_lock lock(&priv->lock);
    // The reference keeps the window alive once the lock is released.
    window = priv->window ? GTK_WINDOW(g_object_ref(priv->window)) : nullptr;
  }
  if (window) {
    // Destroyed outside the lock: destruction emits "destroy", whose handler on_window_destroy
    // takes the sink lock, and GMutex is not recursive.
    gtk_window_destroy(window);
    g_object_unref(window);
  }
  return nullptr;
}

// Every caller releases the sink lock before posting this error.
void post_widget_destroyed(GstVelmoraSink *self) {
  GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Output widget was destroyed"), (nullptr));
}

} // namespace

static void gst_velmora_sink_get_property(GObject *object, guint prop_id, GValue *value,
                                          GParamSpec *pspec) {
  auto *self = GST_VELMORA_SINK(object);
  auto *priv = get_priv(self);
  sink_lock lock(&priv->lock);

  switch (prop_id) {
  case PROP_WIDGET: {
    if (priv->widget) {
      // g_value_set_object adds a reference for the caller.
      g_value_set_object(value, priv->widget);
      break;
    }
    /* The main thread takes the lock to build the widget. */
    lock.unlock();
    auto *widget = static_cast<GtkWidget *>(gst_gtk_invoke_on_main(obtain_widget_on_main, self));
    // Adopts the reference from obtain_widget_on_main; NULL leaves the value empty.
    g_value_take_object(value, widget);
    break;
  }
  case PROP_FORCE_ASPECT_RATIO:
    g_value_set_boolean(value, priv->force_aspect_ratio);
    break;
  case PROP_PIXEL_ASPECT_RATIO:
    gst_value_set_fraction(value, priv->par_n, priv->par_d);
    break;
  case PROP_KEEP_LAST_FRAME:
    g_value_set_boolean(value, priv->keep_last_frame);
    break;
  case PROP_ROTATE_METHOD:
    g_value_set_enum(value, priv->rotation_mode);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void gst_velmora_sink_set_property(GObject *object, guint prop_id, const GValue *value,
                                          GParamSpec *pspec) {
  auto *self = GST_VELMORA_SINK(object);
  auto *priv = get_priv(self);
  sink_lock lock(&priv->lock);

  switch (prop_id) {
  case PROP_FORCE_ASPECT_RATIO:
    priv->force_aspect_ratio = g_value_get_boolean(value);
    // Applied to an existing picture straight away; a picture made later reads the flag in
    // get_widget.
    if (priv->widget)
      gtk_picture_set_content_fit(GTK_PICTURE(priv->widget),
                                  content_fit_for(priv->force_aspect_ratio));
    break;
  case PROP_PIXEL_ASPECT_RATIO:
    priv->par_n = gst_value_get_fraction_numerator(value);
    priv->par_d = gst_value_get_fraction_denominator(value);
    // The paintable recomputes its ratio and schedules a resize itself.
    gst_velmora_paintable_set_pixel_aspect_ratio(priv->paintable.get(), priv->par_n, priv->par_d);
    break;
  case PROP_KEEP_LAST_FRAME:
    priv->keep_last_frame = g_value_get_boolean(value);
    break;
  case PROP_ROTATE_METHOD: {
    priv->rotation_mode = static_cast<GstVideoOrientationMethod>(g_value_get_enum(value));
    // AUTO resolves to the orientation from the last tag event, identity until one arrives.
    const GstVideoOrientationMethod rotation = priv->rotation_mode == GST_VIDEO_ORIENTATION_AUTO
                                                   ? priv->stream_orientation
                                                   : priv->rotation_mode;
    gst_velmora_paintable_set_rotation(priv->paintable.get(), rotation);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

// Runs from instance init rather than class_init. The static mutex and the lookup mean concurrent
// first instances install the property once and later ones skip it.
static void gst_velmora_sink_install_widget_property(GObjectClass *klass) {
  static GMutex install_lock;
  g_mutex_lock(&install_lock);
  if (!g_object_class_find_property(klass, "widget")) {
    props[PROP_WIDGET] =
        g_param_spec_object("widget", "GTK Widget", "The GtkWidget to place in the widget hierarchy",
                            GTK_TYPE_WIDGET, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(klass, PROP_WIDGET, props[PROP_WIDGET]);
  }
  g_mutex_unlock(&install_lock);
}

static void gst_velmora_sink_init(GstVelmoraSink *self) {
  auto *priv = get_priv(self);

  gst_velmora_sink_install_widget_property(G_OBJECT_GET_CLASS(self));

  g_mutex_init(&priv->lock);
  gst_video_info_init(&priv->v_info);

  // Each sink has its own paintable and loader; both live as long as the sink.
  priv->paintable = velmora::adopt(gst_velmora_paintable_new());
  priv->loader = velmora::adopt(gst_velmora_importer_loader_new());
}

static void gst_velmora_sink_dispose(GObject *object) {
  auto *self = GST_VELMORA_SINK(object);
  auto *priv = get_priv(self);

  {
    // Everything is released under the lock. The loader stays until finalize.
    sink_lock lock(&priv->lock);
    clear_window(self);
    clear_widget(self);
    priv->paintable = nullptr;
    gst_clear_object(&priv->importer);
  }

  G_OBJECT_CLASS(gst_velmora_sink_parent_class)->dispose(object);
}

static void gst_velmora_sink_finalize(GObject *object) {
  auto *priv = get_priv(GST_VELMORA_SINK(object));
  priv->loader = nullptr;
  g_mutex_clear(&priv->lock);
}

static GstStateChangeReturn gst_velmora_sink_change_state(GstElement *element,
                                                          GstStateChange transition) {
  auto *self = GST_VELMORA_SINK(element);
  auto *priv = get_priv(self);

  switch (transition) {
  case GST_STATE_CHANGE_NULL_TO_READY: {
    sink_lock lock(&priv->lock);
    // A tag from the previous stream must not carry over. The paintable is reset only when it
    // follows the stream, that is, in AUTO mode.
    priv->stream_orientation = GST_VIDEO_ORIENTATION_IDENTITY;
    if (priv->rotation_mode == GST_VIDEO_ORIENTATION_AUTO)
      gst_velmora_paintable_set_rotation(priv->paintable.get(), GST_VIDEO_ORIENTATION_IDENTITY);
    break;
  }
  case GST_STATE_CHANGE_PAUSED_TO_READY: {
    /* Blank the picture unless asked to keep the last frame. */
    sink_lock lock(&priv->lock);
    // Done before chaining up. Clearing the importer's buffer and queueing a draw makes the
    // picture show no frame.
    if (!priv->keep_last_frame && priv->importer) {
      gst_velmora_importer_set_buffer(priv->importer, nullptr);
      gst_velmora_paintable_queue_draw(priv->paintable.get());
    }
    break;
  }
  default:
    break;
  }

  // Every transition, including the two handled above, is passed on to the parent.
  return GST_ELEMENT_CLASS(gst_velmora_sink_parent_class)->change_state(element, transition);
}

static GstCaps *gst_velmora_sink_get_caps(GstBaseSink *sink, GstCaps *filter) {
  auto *priv = get_priv(sink);
  // What the importers accept in this process now, as opposed to the pad template's caps.
  // GST_CAPS_INTERSECT_FIRST keeps the filter's order of preference.
  GstCaps *caps = gst_velmora_importer_loader_make_actual_caps(priv->loader.get());

  if (filter) {
    GstCaps *intersection = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = intersection;
  }
  GST_DEBUG_OBJECT(sink, "Returning caps: %" GST_PTR_FORMAT, caps);
  return caps;
}

static gboolean gst_velmora_sink_set_caps(GstBaseSink *sink, GstCaps *caps) {
  auto *self = GST_VELMORA_SINK(sink);
  auto *priv = get_priv(self);
  GST_DEBUG_OBJECT(self, "Set caps: %" GST_PTR_FORMAT, caps);

  {
    sink_lock lock(&priv->lock);
    // A picture that was made and then destroyed fails negotiation, with an element error posted
    // after the lock is released.
    if (!priv->widget && priv->widget_made) {
      lock.unlock();
      post_widget_destroyed(self);
      return FALSE;
    }
    // On success priv->importer holds the importer for these caps, possibly replaced in place.
    if (!gst_velmora_importer_loader_find_importer_for_caps(priv->loader.get(), caps,
                                                            &priv->importer)) {
      // Cleared on failure, so the paintable draws plain background instead of frames from an
      // importer for other caps.
      gst_velmora_paintable_set_importer(priv->paintable.get(), nullptr);
      lock.unlock();
      GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No importer for given caps found"),
                        ("caps: %" GST_PTR_FORMAT, caps));
      return FALSE;
    }
    gst_velmora_paintable_set_importer(priv->paintable.get(), priv->importer);
  }

  // The parent is reached only after an importer has been installed.
  return GST_BASE_SINK_CLASS(gst_velmora_sink_parent_class)->set_caps(sink, caps);
}

static gboolean gst_velmora_sink_set_info(GstVideoSink *video_sink, GstCaps *caps,
                                          const GstVideoInfo *info) {
  auto *priv = get_priv(video_sink);
  sink_lock lock(&priv->lock);
  // Stored even when the paintable rejects it, because get_times uses its frame rate.
  priv->v_info = *info;
  // FALSE when no display ratio follows, for example from a zero width.
  return gst_velmora_paintable_set_video_info(priv->paintable.get(), info);
}

static GstFlowReturn gst_velmora_sink_show_frame(GstVideoSink *video_sink, GstBuffer *buffer) {
  auto *self = GST_VELMORA_SINK(video_sink);
  auto *priv = get_priv(self);
  GST_TRACE_OBJECT(self, "Show frame: %" GST_PTR_FORMAT, buffer);

  // The buffer is stored and the draw queued under the lock, so a concurrent set_caps cannot swap
  // the importer between the two.
  sink_lock lock(&priv->lock);
  if (!priv->widget && priv->widget_made) {
    lock.unlock();
    post_widget_destroyed(self);
    return GST_FLOW_ERROR;
  }
  if (!priv->importer) {
    lock.unlock();
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("No importer for given caps found"), (nullptr));
    // Frames before a successful set_caps find no importer.
    return GST_FLOW_NOT_NEGOTIATED;
  }

  gst_velmora_importer_set_buffer(priv->importer, buffer);
  gst_velmora_paintable_queue_draw(priv->paintable.get());
  return GST_FLOW_OK;
}

static void gst_velmora_sink_get_times(GstBaseSink *sink, GstBuffer *buffer, GstClockTime *start,
                                       GstClockTime *end) {
  // With no PTS, start and end are left untouched.
  if (!GST_BUFFER_PTS_IS_VALID(buffer))
    return;

  *start = GST_BUFFER_PTS(buffer);
  if (GST_BUFFER_DURATION_IS_VALID(buffer)) {
    *end = *start + GST_BUFFER_DURATION(buffer);
    return;
  }

  auto *priv = get_priv(sink);
  gint fps_n, fps_d;
  {
    sink_lock lock(&priv->lock);
    fps_n = GST_VIDEO_INFO_FPS_N(&priv->v_info);
    fps_d = GST_VIDEO_INFO_FPS_D(&priv->v_info);
  }
  // With no duration, one frame interval is used. At 30000/1001 that is 1001/30000 s, about 33.4
  // ms. A zero rate, meaning variable, leaves end untouched.
  if (fps_n > 0)
    *end = *start + gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n);
}

static gboolean gst_velmora_sink_propose_allocation(GstBaseSink *sink, GstQuery *query) {
  auto *self = GST_VELMORA_SINK(sink);
  auto *priv = get_priv(self);

  GstCaps *caps;
  gboolean need_pool;
  gst_query_parse_allocation(query, &caps, &need_pool);
  if (!caps) {
    GST_DEBUG_OBJECT(self, "No caps specified");
    return FALSE;
  }

  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) {
    GST_DEBUG_OBJECT(self, "Invalid caps specified");
    return FALSE;
  }

  velmora::ref_ptr<GstVelmoraImporter> importer;
  {
    sink_lock lock(&priv->lock);
    // A reference is taken under the lock, which is then released, so pool creation runs without
    // the sink lock.
    importer = velmora::ref(priv->importer);
  }
  if (!importer) {
    GST_DEBUG_OBJECT(self, "No importer to propose allocation");
    return FALSE;
  }

  if (need_pool) {
    GstStructure *config = nullptr;
    GstBufferPool *pool = gst_velmora_importer_create_pool(importer.get(), &config);
    if (pool) {
      // The importer may supply its own config; otherwise the pool's current one is used.
      if (!config)
        config = gst_buffer_pool_get_config(pool);
      // Minimum 3 buffers of the frame size from the caps; a maximum of 0 means unlimited.
      gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(info.size), 3, 0);
      // gst_buffer_pool_set_config takes ownership of config, so it is not freed on failure.
      if (!gst_buffer_pool_set_config(pool, config)) {
        GST_ERROR_OBJECT(self, "Failed to set config");
        gst_object_unref(pool);
        return FALSE;
      }
      gst_query_add_allocation_pool(query, pool, static_cast<guint>(info.size), 3, 0);
      gst_object_unref(pool);
    } else if (config) {
      GST_WARNING_OBJECT(self, "Got config without a pool to apply it");
      gst_structure_free(config);
    }
  }

  // Metas are offered even when no pool was requested or made.
  gst_velmora_importer_add_allocation_metas(importer.get(), query);
  return TRUE;
}

static gboolean gst_velmora_sink_start(GstBaseSink *sink) {
  auto *self = GST_VELMORA_SINK(sink);

  /* The widget library places the picture itself. */
  if (g_type_from_name("VelmoraGtkVideo"))
    return TRUE;

  // FALSE only when GTK could not be initialized.
  if (!GPOINTER_TO_INT(gst_gtk_invoke_on_main(start_on_main, self))) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("GtkWidget could not be created"), (nullptr));
    return FALSE;
  }
  return TRUE;
}

static gboolean gst_velmora_sink_stop(GstBaseSink *sink) {
  auto *priv = get_priv(sink);
  gboolean has_window;
  {
    sink_lock lock(&priv->lock);
    // The window pointer is only checked here. stop_on_main, and the destroy handler it triggers,
    // take the lock themselves.
    has_window = priv->window != nullptr;
  }
  if (has_window)
    gst_gtk_invoke_on_main(stop_on_main, sink);
  return TRUE;
}

static gboolean gst_velmora_sink_event(GstBaseSink *sink, GstEvent *event) {
  auto *priv = get_priv(sink);

  if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
    GstTagList *tags;
    GstVideoOrientationMethod orientation;
    gst_event_parse_tag(event, &tags);
    // The tag event is always chained up below, whether or not it carried an orientation.
    if (gst_video_orientation_from_tag(tags, &orientation)) {
      GST_DEBUG_OBJECT(sink, "Stream orientation: %i", orientation);
      sink_lock lock(&priv->lock);
      priv->stream_orientation = orientation;
      if (priv->rotation_mode == GST_VIDEO_ORIENTATION_AUTO)
        gst_velmora_paintable_set_rotation(priv->paintable.get(), orientation);
    }
  }

  return GST_BASE_SINK_CLASS(gst_velmora_sink_parent_class)->event(sink, event);
}

static gboolean gst_velmora_sink_query(GstBaseSink *sink, GstQuery *query) {
  auto *priv = get_priv(sink);

  if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT) {
    sink_lock lock(&priv->lock);
    // The loader answers from its modules' context handlers under the sink lock; unanswered
    // queries go to the parent.
    if (gst_velmora_importer_loader_handle_context_query(priv->loader.get(), sink, query))
      return TRUE;
  }

  return GST_BASE_SINK_CLASS(gst_velmora_sink_parent_class)->query(sink, query);
}

static void gst_velmora_sink_navigation_send_event(GstNavigation *navigation, GstEvent *event) {
  auto *self = GST_VELMORA_SINK(navigation);
  GST_TRACE_OBJECT(self, "Navigation event: %" GST_PTR_FORMAT, event);

  // Navigation goes upstream through the peer of the sink pad.
  GstPad *peer = gst_pad_get_peer(GST_VIDEO_SINK_PAD(self));
  if (!peer) {
    // The event is owned here and dropped when there is no peer; gst_pad_send_event takes
    // ownership otherwise.
    gst_event_unref(event);
    return;
  }
  if (!gst_pad_send_event(peer, event))
    GST_DEBUG_OBJECT(self, "Upstream did not handle navigation event");
  gst_object_unref(peer);
}

static void gst_velmora_sink_navigation_init(GstNavigationInterface *iface) {
  iface->send_event_simple = gst_velmora_sink_navigation_send_event;
}

static void gst_velmora_sink_class_init(GstVelmoraSinkClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  auto *element_class = GST_ELEMENT_CLASS(klass);
  auto *base_sink_class = GST_BASE_SINK_CLASS(klass);
  auto *video_sink_class = GST_VIDEO_SINK_CLASS(klass);

  object_class->get_property = gst_velmora_sink_get_property;
  object_class->set_property = gst_velmora_sink_set_property;
  object_class->dispose = gst_velmora_sink_dispose;

  props[PROP_FORCE_ASPECT_RATIO] = g_param_spec_boolean(
      "force-aspect-ratio", "Force aspect ratio",
      "When enabled, scaling will respect original aspect ratio", DEFAULT_FORCE_ASPECT_RATIO,
      G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  props[PROP_PIXEL_ASPECT_RATIO] = gst_param_spec_fraction(
      "pixel-aspect-ratio", "Pixel Aspect Ratio", "The pixel aspect ratio of the device", 1, 1,
      G_MAXINT, 1, DEFAULT_PAR_N, DEFAULT_PAR_D, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  props[PROP_KEEP_LAST_FRAME] = g_param_spec_boolean(
      "keep-last-frame", "Keep last frame",
      "Keep showing last video frame after playback instead of black screen",
      DEFAULT_KEEP_LAST_FRAME, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  props[PROP_ROTATE_METHOD] = g_param_spec_enum(
      "rotate-method", "Rotate Method", "Rotate method to use", GST_TYPE_VIDEO_ORIENTATION_METHOD,
      DEFAULT_ROTATE_METHOD, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // Starts past PROP_WIDGET, which gst_velmora_sink_install_widget_property installs.
  for (guint i = PROP_FORCE_ASPECT_RATIO; i < N_PROPS; i++)
    g_object_class_install_property(object_class, i, props[i]);

  gst_element_class_set_static_metadata(element_class, "Velmora video sink", "Sink/Video",
                                        "A GTK4 video sink used by Velmora media player",
                                        "The Velmora developers");
  // The template caps are those any importer module could ever take; get_caps narrows them at run
  // time.
  gst_element_class_add_pad_template(element_class,
                                     gst_velmora_importer_loader_make_sink_pad_template());

  element_class->change_state = gst_velmora_sink_change_state;

  base_sink_class->get_caps = gst_velmora_sink_get_caps;
  base_sink_class->set_caps = gst_velmora_sink_set_caps;
  base_sink_class->get_times = gst_velmora_sink_get_times;
  base_sink_class->propose_allocation = gst_velmora_sink_propose_allocation;
  base_sink_class->start = gst_velmora_sink_start;
  base_sink_class->stop = gst_velmora_sink_stop;
  base_sink_class->event = gst_velmora_sink_event;
  base_sink_class->query = gst_velmora_sink_query;

  video_sink_class->set_info = gst_velmora_sink_set_info;
  video_sink_class->show_frame = gst_velmora_sink_show_frame;
}
