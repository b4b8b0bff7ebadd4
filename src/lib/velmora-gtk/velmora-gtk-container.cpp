/* Velmora GTK: a one-child container with a natural size target that tells
 * when its allocation falls below an adaptive threshold. */
#include "velmora-gtk-container-private.h"

#include <gst/gst.h>
#include <velmora-gobject-cpp.h>

#include "velmora-gtk-limited-layout-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_container_debug);
#define GST_CAT_DEFAULT velmora_gtk_container_debug

enum {
  PROP_0,
  PROP_WIDTH_TARGET,
  PROP_HEIGHT_TARGET,
  PROP_ADAPTIVE_WIDTH,
  PROP_ADAPTIVE_HEIGHT,
  N_PROPS
};

enum { SIGNAL_ADAPT, N_SIGNALS };

static GParamSpec *props[N_PROPS] = {nullptr};
static guint signals[N_SIGNALS] = {0};

G_DEFINE_TYPE_WITH_CODE(VelmoraGtkContainer, velmora_gtk_container, GTK_TYPE_WIDGET,
                        GST_DEBUG_CATEGORY_INIT(velmora_gtk_container_debug, "velmoragtkcontainer", 0,
                                                "Velmora GTK Container"))

static VelmoraGtkLimitedLayout *get_layout(VelmoraGtkContainer *self) {
  return VELMORA_GTK_LIMITED_LAYOUT(gtk_widget_get_layout_manager(GTK_WIDGET(self)));
}

static void velmora_gtk_container_set_property(GObject *object, guint prop_id, const GValue *value,
                                               GParamSpec *pspec) {
  auto *self = VELMORA_GTK_CONTAINER(object);

  switch (prop_id) {
  case PROP_WIDTH_TARGET:
    velmora_gtk_container_set_width_target(self, g_value_get_int(value));
    break;
  case PROP_HEIGHT_TARGET:
    velmora_gtk_container_set_height_target(self, g_value_get_int(value));
    break;
  case PROP_ADAPTIVE_WIDTH:
    velmora_gtk_container_set_adaptive_width(self, g_value_get_int(value));
    break;
  case PROP_ADAPTIVE_HEIGHT:
    velmora_gtk_container_set_adaptive_height(self, g_value_get_int(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_container_get_property(GObject *object, guint prop_id, GValue *value,
                                               GParamSpec *pspec) {
  auto *self = VELMORA_GTK_CONTAINER(object);

  switch (prop_id) {
  case PROP_WIDTH_TARGET:
    g_value_set_int(value, velmora_gtk_container_get_width_target(self));
    break;
  case PROP_HEIGHT_TARGET:
    g_value_set_int(value, velmora_gtk_container_get_height_target(self));
    break;
  case PROP_ADAPTIVE_WIDTH:
    g_value_set_int(value, velmora_gtk_container_get_adaptive_width(self));
    break;
  case PROP_ADAPTIVE_HEIGHT:
    g_value_set_int(value, velmora_gtk_container_get_adaptive_height(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_container_dispose(GObject *object) {
  GtkWidget *child;

  while ((child = gtk_widget_get_first_child(GTK_WIDGET(object))))
    gtk_widget_unparent(child);

  G_OBJECT_CLASS(velmora_gtk_container_parent_class)->dispose(object);
}

static void velmora_gtk_container_init(VelmoraGtkContainer *self) {}

static void velmora_gtk_container_class_init(VelmoraGtkContainerClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  object_class->set_property = velmora_gtk_container_set_property;
  object_class->get_property = velmora_gtk_container_get_property;
  object_class->dispose = velmora_gtk_container_dispose;

  /**
   * VelmoraGtkContainer:width-target:
   *
   * The natural width reported, or -1 when unset.
   */
  props[PROP_WIDTH_TARGET] =
      g_param_spec_int("width-target", nullptr, nullptr, -1, G_MAXINT, -1, flags);
  /**
   * VelmoraGtkContainer:height-target:
   *
   * The natural height reported, or -1 when unset.
   */
  props[PROP_HEIGHT_TARGET] =
      g_param_spec_int("height-target", nullptr, nullptr, -1, G_MAXINT, -1, flags);
  /**
   * VelmoraGtkContainer:adaptive-width:
   *
   * The adaptive width threshold, or -1 when unset.
   */
  props[PROP_ADAPTIVE_WIDTH] =
      g_param_spec_int("adaptive-width", nullptr, nullptr, -1, G_MAXINT, -1, flags);
  /**
   * VelmoraGtkContainer:adaptive-height:
   *
   * The adaptive height threshold, or -1 when unset.
   */
  props[PROP_ADAPTIVE_HEIGHT] =
      g_param_spec_int("adaptive-height", nullptr, nullptr, -1, G_MAXINT, -1, flags);
  g_object_class_install_properties(object_class, N_PROPS, props);

  /**
   * VelmoraGtkContainer::adapt:
   * @container: the container
   * @adapt: whether the allocation is at or below an adaptive threshold
   *
   * Emitted when the allocation crosses one of the adaptive thresholds.
   */
  signals[SIGNAL_ADAPT] =
      g_signal_new("adapt", G_TYPE_FROM_CLASS(klass),
                   G_SIGNAL_RUN_LAST | G_SIGNAL_NO_RECURSE | G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);

  gtk_widget_class_set_layout_manager_type(widget_class, VELMORA_GTK_TYPE_LIMITED_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-container");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
}

void velmora_gtk_container_emit_adapt(VelmoraGtkContainer *self, gboolean adapt) {
  g_return_if_fail(VELMORA_GTK_IS_CONTAINER(self));

  if (!g_signal_has_handler_pending(self, signals[SIGNAL_ADAPT], 0, FALSE))
    return;
  GST_DEBUG_OBJECT(self, "Emitting adapt: %s", adapt ? "TRUE" : "FALSE");
  g_signal_emit(self, signals[SIGNAL_ADAPT], 0, adapt);
}

/**
 * velmora_gtk_container_new:
 *
 * Creates a new #VelmoraGtkContainer.
 *
 * Returns: a new #VelmoraGtkContainer
 */
GtkWidget *velmora_gtk_container_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_CONTAINER, nullptr));
}

/**
 * velmora_gtk_container_set_child:
 * @container: a #VelmoraGtkContainer
 * @widget: (nullable): the new child
 *
 * Replaces the child of @container.
 */
void velmora_gtk_container_set_child(VelmoraGtkContainer *self, GtkWidget *widget) {
  g_return_if_fail(VELMORA_GTK_IS_CONTAINER(self));
  g_return_if_fail(widget == nullptr || GTK_IS_WIDGET(widget));

  GtkWidget *old = gtk_widget_get_first_child(GTK_WIDGET(self));
  if (old == widget)
    return;
  if (old)
    gtk_widget_unparent(old);
  if (widget)
    gtk_widget_set_parent(widget, GTK_WIDGET(self));
}

/**
 * velmora_gtk_container_get_child:
 * @container: a #VelmoraGtkContainer
 *
 * Gets the child of @container.
 *
 * Returns: (transfer none) (nullable): the child of @container
 */
GtkWidget *velmora_gtk_container_get_child(VelmoraGtkContainer *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_CONTAINER(self), nullptr);
  return gtk_widget_get_first_child(GTK_WIDGET(self));
}

/**
 * velmora_gtk_container_set_width_target:
 * @container: a #VelmoraGtkContainer
 * @width: the natural width to report, or -1 for the child's
 *
 * Sets the natural width to report, or -1 for the child's.
 */
void velmora_gtk_container_set_width_target(VelmoraGtkContainer *self, gint width) {
  g_return_if_fail(VELMORA_GTK_IS_CONTAINER(self));
  velmora_gtk_limited_layout_set_max_width(get_layout(self), width);
}

/**
 * velmora_gtk_container_get_width_target:
 * @container: a #VelmoraGtkContainer
 *
 * Gets the natural width reported, or -1 when unset.
 *
 * Returns: the natural width reported, or -1 when unset
 */
gint velmora_gtk_container_get_width_target(VelmoraGtkContainer *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_CONTAINER(self), -1);
  return velmora_gtk_limited_layout_get_max_width(get_layout(self));
}

/**
 * velmora_gtk_container_set_height_target:
 * @container: a #VelmoraGtkContainer
 * @height: the natural height to report, or -1 for the child's
 *
 * Sets the natural height to report, or -1 for the child's.
 */
void velmora_gtk_container_set_height_target(VelmoraGtkContainer *self, gint height) {
  g_return_if_fail(VELMORA_GTK_IS_CONTAINER(self));
  velmora_gtk_limited_layout_set_max_height(get_layout(self), height);
}

/**
 * velmora_gtk_container_get_height_target:
 * @container: a #VelmoraGtkContainer
 *
 * Gets the natural height reported, or -1 when unset.
 *
 * Returns: the natural height reported, or -1 when unset
 */
gint velmora_gtk_container_get_height_target(VelmoraGtkContainer *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_CONTAINER(self), -1);
  return velmora_gtk_limited_layout_get_max_height(get_layout(self));
}

/**
 * velmora_gtk_container_set_adaptive_width:
 * @container: a #VelmoraGtkContainer
 * @width: the width at or below which the container adapts, or -1
 *
 * Sets the width at or below which the container adapts, or -1.
 */
void velmora_gtk_container_set_adaptive_width(VelmoraGtkContainer *self, gint width) {
  g_return_if_fail(VELMORA_GTK_IS_CONTAINER(self));
  velmora_gtk_limited_layout_set_adaptive_width(get_layout(self), width);
}

/**
 * velmora_gtk_container_get_adaptive_width:
 * @container: a #VelmoraGtkContainer
 *
 * Gets the adaptive width threshold, or -1 when unset.
 *
 * Returns: the adaptive width threshold, or -1 when unset
 */
gint velmora_gtk_container_get_adaptive_width(VelmoraGtkContainer *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_CONTAINER(self), -1);
  return velmora_gtk_limited_layout_get_adaptive_width(get_layout(self));
}

/**
 * velmora_gtk_container_set_adaptive_height:
 * @container: a #VelmoraGtkContainer
 * @height: the height at or below which the container adapts, or -1
 *
 * Sets the height at or below which the container adapts, or -1.
 */
void velmora_gtk_container_set_adaptive_height(VelmoraGtkContainer *self, gint height) {
  g_return_if_fail(VELMORA_GTK_IS_CONTAINER(self));
  velmora_gtk_limited_layout_set_adaptive_height(get_layout(self), height);
}

/**
 * velmora_gtk_container_get_adaptive_height:
 * @container: a #VelmoraGtkContainer
 *
 * Gets the adaptive height threshold, or -1 when unset.
 *
 * Returns: the adaptive height threshold, or -1 when unset
 */
gint velmora_gtk_container_get_adaptive_height(VelmoraGtkContainer *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_CONTAINER(self), -1);
  return velmora_gtk_limited_layout_get_adaptive_height(get_layout(self));
}
