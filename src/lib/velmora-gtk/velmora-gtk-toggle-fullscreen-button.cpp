/* Velmora GTK: a button that asks the video widget it sits in to toggle
 * fullscreen.
 *
 * The window itself is the application's: the button only emits the video
 * widget's "toggle-fullscreen" and follows the state of its toplevel surface,
 * whoever changed it (the application, a key, the window manager), to show
 * the fullscreen or the restore icon. Outside a video widget there is nobody
 * to ask, so the button is insensitive while mapped there. */
#include "velmora-gtk-toggle-fullscreen-button.h"

#include <gst/gst.h>

#include "velmora-gtk-action-button-private.h"
#include "velmora-gtk-utils-private.h"
#include "velmora-gtk-video.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_toggle_fullscreen_button_debug);
#define GST_CAT_DEFAULT velmora_gtk_toggle_fullscreen_button_debug

struct _VelmoraGtkToggleFullscreenButton {
  GtkButton parent;

  gboolean is_fullscreen;
  GdkSurface *toplevel; /* referenced while mapped */
  gulong toplevel_state_id;
};

#define parent_class velmora_gtk_toggle_fullscreen_button_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkToggleFullscreenButton,
                              velmora_gtk_toggle_fullscreen_button, GTK_TYPE_BUTTON,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_toggle_fullscreen_button_debug,
                                                      "velmoragtktogglefullscreenbutton", 0,
                                                      "Velmora GTK Toggle Fullscreen Button"))

namespace {

void show_fullscreen(VelmoraGtkToggleFullscreenButton *self, gboolean fullscreen) {
  gtk_button_set_icon_name(GTK_BUTTON(self),
                           fullscreen ? "view-restore-symbolic" : "view-fullscreen-symbolic");
  velmora_gtk_action_button_set_label(GTK_WIDGET(self),
                                      fullscreen ? _("Leave Fullscreen") : _("Fullscreen"));
}

void on_toplevel_state_changed(GdkToplevel *toplevel, GParamSpec *,
                               VelmoraGtkToggleFullscreenButton *self) noexcept {
  gboolean fullscreen = (gdk_toplevel_get_state(toplevel) & GDK_TOPLEVEL_STATE_FULLSCREEN) != 0;

  if (fullscreen == self->is_fullscreen)
    return;

  GST_DEBUG_OBJECT(self, "Toplevel %s fullscreen", fullscreen ? "entered" : "left");
  self->is_fullscreen = fullscreen;
  show_fullscreen(self, fullscreen);
}

void disconnect_toplevel(VelmoraGtkToggleFullscreenButton *self) {
  if (!self->toplevel)
    return;
  g_clear_signal_handler(&self->toplevel_state_id, self->toplevel);
  g_clear_object(&self->toplevel);
}

} // namespace

static void velmora_gtk_toggle_fullscreen_button_clicked(GtkButton *button) {
  GtkWidget *video = gtk_widget_get_ancestor(GTK_WIDGET(button), VELMORA_GTK_TYPE_VIDEO);

  if (!video) {
    GST_DEBUG_OBJECT(button, "Not inside a video widget, nothing to toggle");
    return;
  }
  g_signal_emit_by_name(video, "toggle-fullscreen");
}

static void velmora_gtk_toggle_fullscreen_button_map(GtkWidget *widget) {
  auto *self = VELMORA_GTK_TOGGLE_FULLSCREEN_BUTTON(widget);

  GTK_WIDGET_CLASS(parent_class)->map(widget);

  gtk_widget_set_sensitive(widget,
                           gtk_widget_get_ancestor(widget, VELMORA_GTK_TYPE_VIDEO) != nullptr);

  disconnect_toplevel(self);
  GtkRoot *root = gtk_widget_get_root(widget);
  GdkSurface *surface = root ? gtk_native_get_surface(GTK_NATIVE(root)) : nullptr;
  if (surface && GDK_IS_TOPLEVEL(surface)) {
    self->toplevel = static_cast<GdkSurface *>(g_object_ref(surface));
    self->toplevel_state_id =
        g_signal_connect(surface, "notify::state", G_CALLBACK(on_toplevel_state_changed), self);
    on_toplevel_state_changed(GDK_TOPLEVEL(surface), nullptr, self);
  }
}

static void velmora_gtk_toggle_fullscreen_button_unmap(GtkWidget *widget) {
  disconnect_toplevel(VELMORA_GTK_TOGGLE_FULLSCREEN_BUTTON(widget));

  GTK_WIDGET_CLASS(parent_class)->unmap(widget);
}

static void velmora_gtk_toggle_fullscreen_button_init(VelmoraGtkToggleFullscreenButton *self) {
  show_fullscreen(self, FALSE);
}

static void velmora_gtk_toggle_fullscreen_button_dispose(GObject *object) {
  disconnect_toplevel(VELMORA_GTK_TOGGLE_FULLSCREEN_BUTTON(object));

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void
velmora_gtk_toggle_fullscreen_button_class_init(VelmoraGtkToggleFullscreenButtonClass *klass) {
  velmora_gtk_init_translations();

  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  GtkButtonClass *button_class = GTK_BUTTON_CLASS(klass);

  gobject_class->dispose = velmora_gtk_toggle_fullscreen_button_dispose;
  widget_class->map = velmora_gtk_toggle_fullscreen_button_map;
  widget_class->unmap = velmora_gtk_toggle_fullscreen_button_unmap;
  button_class->clicked = velmora_gtk_toggle_fullscreen_button_clicked;
}

/**
 * velmora_gtk_toggle_fullscreen_button_new:
 *
 * Creates a button that asks the video widget it is put in to toggle
 * fullscreen, showing whether its window is fullscreen.
 *
 * Returns: a new #VelmoraGtkToggleFullscreenButton
 */
GtkWidget *velmora_gtk_toggle_fullscreen_button_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_TOGGLE_FULLSCREEN_BUTTON, nullptr));
}
