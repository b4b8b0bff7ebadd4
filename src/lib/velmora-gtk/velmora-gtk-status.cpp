/* Velmora GTK: the panel showing why the current item cannot play. */
#include "velmora-gtk-status.h"

#include <gst/gst.h>

#include "velmora-gtk-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_status_debug);
#define GST_CAT_DEFAULT velmora_gtk_status_debug

// Each widget pointer is a template child, filled by gtk_widget_init_template in init and cleared
// by gtk_widget_dispose_template in dispose; the setters below use them without checks.
struct _VelmoraGtkStatus {
  VelmoraGtkContainer parent;

  GtkWidget *status_box;
  GtkWidget *image;
  GtkWidget *title_label;
  GtkWidget *description_label;
};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkStatus, velmora_gtk_status, VELMORA_GTK_TYPE_CONTAINER,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_status_debug, "velmoragtkstatus", 0,
                                                      "Velmora GTK Status"))

static void adapt_cb(VelmoraGtkStatus *self, gboolean adapt) noexcept {
  // TRUE makes the panel compact: spacing drops from 16 to 8 px, the widget gets the adapted class
  // and the title the title-2 class. FALSE restores 16 px and removes both classes, so the two
  // states undo each other exactly.
  gtk_box_set_spacing(GTK_BOX(self->status_box), adapt ? 8 : 16);
  if (adapt) {
    gtk_widget_add_css_class(GTK_WIDGET(self), "adapted");
    gtk_widget_add_css_class(self->title_label, "title-2");
  } else {
    gtk_widget_remove_css_class(GTK_WIDGET(self), "adapted");
    gtk_widget_remove_css_class(self->title_label, "title-2");
  }
}

static void velmora_gtk_status_dispose(GObject *object) {
  // Drops the template children before chaining up, so no struct pointer is used after this point.
  gtk_widget_dispose_template(GTK_WIDGET(object), VELMORA_GTK_TYPE_STATUS);

  G_OBJECT_CLASS(velmora_gtk_status_parent_class)->dispose(object);
}

static void velmora_gtk_status_init(VelmoraGtkStatus *self) {
  gtk_widget_init_template(GTK_WIDGET(self));
}

static void velmora_gtk_status_class_init(VelmoraGtkStatusClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  velmora_gtk_init_translations();

  object_class->dispose = velmora_gtk_status_dispose;

  gtk_widget_class_set_template_from_resource(widget_class,
                                              VELMORA_GTK_RESOURCE_PREFIX "/ui/velmora-gtk-status.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkStatus, status_box);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkStatus, image);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkStatus, title_label);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkStatus, description_label);
  // Lets the template connect one of its signals to adapt_cb by name; which signal that is, the
  // template decides.
  gtk_widget_class_bind_template_callback(widget_class, adapt_cb);

  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-status");
}

/**
 * velmora_gtk_status_new:
 *
 * Creates a new #VelmoraGtkStatus.
 *
 * Returns: a new #VelmoraGtkStatus
 */
GtkWidget *velmora_gtk_status_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_STATUS, nullptr));
}

/**
 * velmora_gtk_status_set_error:
 * @status: a #VelmoraGtkStatus
 * @error: the error to show
 *
 * Shows @error and makes the panel visible.
 */
void velmora_gtk_status_set_error(VelmoraGtkStatus *self, const GError *error) {
  g_return_if_fail(VELMORA_GTK_IS_STATUS(self));
  // A null error only logs a critical and returns, leaving the panel as it was.
  g_return_if_fail(error != nullptr);

  // The icon and title are the same for every error; only the description varies, taken verbatim
  // from the error's message. All three overwrite whatever an earlier call set.
  gtk_image_set_from_icon_name(GTK_IMAGE(self->image), "dialog-warning-symbolic");
  gtk_label_set_text(GTK_LABEL(self->title_label), _("Unplayable Content"));
  gtk_label_set_text(GTK_LABEL(self->description_label), error->message);
  gtk_widget_set_visible(GTK_WIDGET(self), TRUE);
}

/**
 * velmora_gtk_status_set_missing_plugin:
 * @status: a #VelmoraGtkStatus
 * @name: the name of the missing plug-in
 *
 * Shows the missing plug-in and makes the panel visible.
 */
void velmora_gtk_status_set_missing_plugin(VelmoraGtkStatus *self, const gchar *name) {
  g_return_if_fail(VELMORA_GTK_IS_STATUS(self));
  g_return_if_fail(name != nullptr);

  // With the name x264 the description reads: Your GStreamer installation is missing a plugin:
  // x264. The label copies the text, so g_autofree can free it at scope end.
  g_autofree gchar *description =
      g_strdup_printf(_("Your GStreamer installation is missing a plugin: %s"), name);
  gtk_image_set_from_icon_name(GTK_IMAGE(self->image), "dialog-information-symbolic");
  gtk_label_set_text(GTK_LABEL(self->title_label), _("Missing Plugin"));
  gtk_label_set_text(GTK_LABEL(self->description_label), description);
  gtk_widget_set_visible(GTK_WIDGET(self), TRUE);
}

/**
 * velmora_gtk_status_clear:
 * @status: a #VelmoraGtkStatus
 *
 * Hides the panel.
 */
void velmora_gtk_status_clear(VelmoraGtkStatus *self) {
  g_return_if_fail(VELMORA_GTK_IS_STATUS(self));
  // Only hides the panel: the icon and labels keep their last text until the next setter
  // overwrites them.
  gtk_widget_set_visible(GTK_WIDGET(self), FALSE);
}
