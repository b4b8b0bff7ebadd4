/* Velmora GTK: an on-screen title bar for the video's fading overlays.
 *
 * A rounded OSD box with one title label that follows the current item of
 * the player around it. Clicks on it neither toggle playback nor request
 * seeks from the video widget below. */
#include "velmora-gtk-title-header.h"

#include <gst/gst.h>

#include "velmora-gtk-title-label.h"
#include "velmora-gtk-utils-private.h"
#include "velmora-gobject-cpp.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_title_header_debug);
#define GST_CAT_DEFAULT velmora_gtk_title_header_debug

struct _VelmoraGtkTitleHeader {
  VelmoraGtkLeadContainer parent;

  VelmoraGtkTitleLabel *label;
};

enum { PROP_0, PROP_CURRENT_TITLE, PROP_FALLBACK_TO_URI, N_PROPS };

static GParamSpec *props[N_PROPS] = {nullptr};

#define parent_class velmora_gtk_title_header_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkTitleHeader, velmora_gtk_title_header,
                              VELMORA_GTK_TYPE_LEAD_CONTAINER,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_title_header_debug,
                                                      "velmoragtktitleheader", 0,
                                                      "Velmora GTK Title Header"))

namespace {

/* The label's properties are the header's: their changes notify here too. */
void on_label_title_changed(VelmoraGtkTitleLabel *, GParamSpec *,
                            VelmoraGtkTitleHeader *self) noexcept {
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_CURRENT_TITLE]);
}

void on_label_fallback_changed(VelmoraGtkTitleLabel *, GParamSpec *,
                               VelmoraGtkTitleHeader *self) noexcept {
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_FALLBACK_TO_URI]);
}

} // namespace

static void velmora_gtk_title_header_init(VelmoraGtkTitleHeader *self) {
  gtk_widget_init_template(GTK_WIDGET(self));

  velmora_gtk_title_label_set_fallback_to_uri(self->label, FALSE);
  g_signal_connect_object(self->label, "notify::current-title", G_CALLBACK(on_label_title_changed),
                          self, G_CONNECT_DEFAULT);
  g_signal_connect_object(self->label, "notify::fallback-to-uri",
                          G_CALLBACK(on_label_fallback_changed), self, G_CONNECT_DEFAULT);
}

static void velmora_gtk_title_header_dispose(GObject *object) {
  gtk_widget_dispose_template(GTK_WIDGET(object), VELMORA_GTK_TYPE_TITLE_HEADER);

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_gtk_title_header_set_property(GObject *object, guint prop_id,
                                                  const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_GTK_TITLE_HEADER(object);

  switch (prop_id) {
  case PROP_FALLBACK_TO_URI:
    velmora_gtk_title_header_set_fallback_to_uri(self, g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_title_header_get_property(GObject *object, guint prop_id, GValue *value,
                                                  GParamSpec *pspec) {
  auto *self = VELMORA_GTK_TITLE_HEADER(object);

  switch (prop_id) {
  case PROP_CURRENT_TITLE:
    g_value_set_string(value, velmora_gtk_title_header_get_current_title(self));
    break;
  case PROP_FALLBACK_TO_URI:
    g_value_set_boolean(value, velmora_gtk_title_header_get_fallback_to_uri(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_title_header_class_init(VelmoraGtkTitleHeaderClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  velmora_gtk_init_translations();

  gobject_class->set_property = velmora_gtk_title_header_set_property;
  gobject_class->get_property = velmora_gtk_title_header_get_property;
  gobject_class->dispose = velmora_gtk_title_header_dispose;

  /**
   * VelmoraGtkTitleHeader:current-title:
   *
   * The title shown now.
   */
  props[PROP_CURRENT_TITLE] =
      g_param_spec_string("current-title", nullptr, nullptr, nullptr,
                          G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

  /**
   * VelmoraGtkTitleHeader:fallback-to-uri:
   *
   * Whether an item without a title shows its URI.
   */
  props[PROP_FALLBACK_TO_URI] =
      g_param_spec_boolean("fallback-to-uri", nullptr, nullptr, FALSE,
                           G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

  g_object_class_install_properties(gobject_class, N_PROPS, props);

  g_type_ensure(VELMORA_GTK_TYPE_TITLE_LABEL);
  gtk_widget_class_set_template_from_resource(widget_class, VELMORA_GTK_RESOURCE_PREFIX
                                              "/ui/velmora-gtk-title-header.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkTitleHeader, label);

  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-title-header");
}

/**
 * velmora_gtk_title_header_new:
 *
 * Creates a title header, for use as a fading overlay of a #VelmoraGtkVideo.
 *
 * Returns: a new #VelmoraGtkTitleHeader
 */
GtkWidget *velmora_gtk_title_header_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_TITLE_HEADER, nullptr));
}

/**
 * velmora_gtk_title_header_get_current_title:
 * @header: a #VelmoraGtkTitleHeader
 *
 * Gets the title shown now.
 *
 * Returns: (transfer none) (nullable): the title shown now
 */
const gchar *velmora_gtk_title_header_get_current_title(VelmoraGtkTitleHeader *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_TITLE_HEADER(self), nullptr);
  return self->label ? velmora_gtk_title_label_get_current_title(self->label) : nullptr;
}

/**
 * velmora_gtk_title_header_set_fallback_to_uri:
 * @header: a #VelmoraGtkTitleHeader
 * @fallback: whether to show the URI of an item without a title
 *
 * Sets whether an item without a title shows its URI.
 */
void velmora_gtk_title_header_set_fallback_to_uri(VelmoraGtkTitleHeader *self, gboolean fallback) {
  g_return_if_fail(VELMORA_GTK_IS_TITLE_HEADER(self));

  if (self->label)
    velmora_gtk_title_label_set_fallback_to_uri(self->label, fallback);
}

/**
 * velmora_gtk_title_header_get_fallback_to_uri:
 * @header: a #VelmoraGtkTitleHeader
 *
 * Tells whether an item without a title shows its URI.
 *
 * Returns: whether an item without a title shows its URI
 */
gboolean velmora_gtk_title_header_get_fallback_to_uri(VelmoraGtkTitleHeader *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_TITLE_HEADER(self), FALSE);
  return self->label ? velmora_gtk_title_label_get_fallback_to_uri(self->label) : FALSE;
}
