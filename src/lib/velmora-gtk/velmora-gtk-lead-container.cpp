/* Velmora GTK: a container marking a region of the video's overlays where
 * some reactions of the video widget are blocked. */
#include "velmora-gtk-lead-container.h"

#include <gst/gst.h>
#include <velmora-gobject-cpp.h>

#include "velmora-gtk-enum-types.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_lead_container_debug);
#define GST_CAT_DEFAULT velmora_gtk_lead_container_debug

enum { PROP_0, PROP_LEADING, PROP_BLOCKED_ACTIONS, N_PROPS };

static GParamSpec *props[N_PROPS] = {nullptr};

struct VelmoraGtkLeadContainerPrivate {
  gboolean leading;
  VelmoraGtkVideoActionMask blocked_actions;
};

G_DEFINE_TYPE_WITH_CODE(VelmoraGtkLeadContainer, velmora_gtk_lead_container, VELMORA_GTK_TYPE_CONTAINER,
                        G_ADD_PRIVATE(VelmoraGtkLeadContainer)
                        GST_DEBUG_CATEGORY_INIT(velmora_gtk_lead_container_debug,
                                                "velmoragtkleadcontainer", 0,
                                                "Velmora GTK Lead Container"))

static VelmoraGtkLeadContainerPrivate *get_priv(VelmoraGtkLeadContainer *self) {
  return static_cast<VelmoraGtkLeadContainerPrivate *>(
      velmora_gtk_lead_container_get_instance_private(self));
}

static void velmora_gtk_lead_container_set_property(GObject *object, guint prop_id,
                                                    const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_GTK_LEAD_CONTAINER(object);

  switch (prop_id) {
  case PROP_LEADING:
    velmora_gtk_lead_container_set_leading(self, g_value_get_boolean(value));
    break;
  case PROP_BLOCKED_ACTIONS:
    velmora_gtk_lead_container_set_blocked_actions(
        self, static_cast<VelmoraGtkVideoActionMask>(g_value_get_flags(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_lead_container_get_property(GObject *object, guint prop_id, GValue *value,
                                                    GParamSpec *pspec) {
  auto *self = VELMORA_GTK_LEAD_CONTAINER(object);

  switch (prop_id) {
  case PROP_LEADING:
    g_value_set_boolean(value, velmora_gtk_lead_container_get_leading(self));
    break;
  case PROP_BLOCKED_ACTIONS:
    g_value_set_flags(value, velmora_gtk_lead_container_get_blocked_actions(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_lead_container_init(VelmoraGtkLeadContainer *self) {
  get_priv(self)->leading = TRUE;
}

static void velmora_gtk_lead_container_class_init(VelmoraGtkLeadContainerClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  object_class->set_property = velmora_gtk_lead_container_set_property;
  object_class->get_property = velmora_gtk_lead_container_get_property;

  /**
   * VelmoraGtkLeadContainer:leading:
   *
   * Whether the blocked actions apply.
   */
  props[PROP_LEADING] = g_param_spec_boolean("leading", nullptr, nullptr, TRUE, flags);
  /**
   * VelmoraGtkLeadContainer:blocked-actions:
   *
   * The video reactions blocked over this container.
   */
  props[PROP_BLOCKED_ACTIONS] =
      g_param_spec_flags("blocked-actions", nullptr, nullptr, VELMORA_GTK_TYPE_VIDEO_ACTION_MASK,
                         VELMORA_GTK_VIDEO_ACTION_NONE, flags);
  g_object_class_install_properties(object_class, N_PROPS, props);

  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-lead-container");
}

/**
 * velmora_gtk_lead_container_new:
 *
 * Creates a new #VelmoraGtkLeadContainer, leading and blocking nothing.
 *
 * Returns: a new #VelmoraGtkLeadContainer, leading and blocking nothing
 */
GtkWidget *velmora_gtk_lead_container_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_LEAD_CONTAINER, nullptr));
}

/**
 * velmora_gtk_lead_container_set_leading:
 * @lead_container: a #VelmoraGtkLeadContainer
 * @leading: whether the blocked actions apply
 *
 * Sets whether the blocked actions apply.
 */
void velmora_gtk_lead_container_set_leading(VelmoraGtkLeadContainer *self, gboolean leading) {
  g_return_if_fail(VELMORA_GTK_IS_LEAD_CONTAINER(self));
  get_priv(self)->leading = !!leading;
}

/**
 * velmora_gtk_lead_container_get_leading:
 * @lead_container: a #VelmoraGtkLeadContainer
 *
 * Tells whether the blocked actions apply.
 *
 * Returns: whether the blocked actions apply
 */
gboolean velmora_gtk_lead_container_get_leading(VelmoraGtkLeadContainer *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_LEAD_CONTAINER(self), FALSE);
  return get_priv(self)->leading;
}

/**
 * velmora_gtk_lead_container_set_blocked_actions:
 * @lead_container: a #VelmoraGtkLeadContainer
 * @mask: the video reactions blocked over this container
 *
 * Sets the video reactions blocked over this container.
 */
void velmora_gtk_lead_container_set_blocked_actions(VelmoraGtkLeadContainer *self,
                                                    VelmoraGtkVideoActionMask mask) {
  g_return_if_fail(VELMORA_GTK_IS_LEAD_CONTAINER(self));
  get_priv(self)->blocked_actions = mask;
}

/**
 * velmora_gtk_lead_container_get_blocked_actions:
 * @lead_container: a #VelmoraGtkLeadContainer
 *
 * Gets the video reactions blocked over this container.
 *
 * Returns: the video reactions blocked over this container
 */
VelmoraGtkVideoActionMask velmora_gtk_lead_container_get_blocked_actions(VelmoraGtkLeadContainer *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_LEAD_CONTAINER(self), VELMORA_GTK_VIDEO_ACTION_NONE);
  return get_priv(self)->blocked_actions;
}
