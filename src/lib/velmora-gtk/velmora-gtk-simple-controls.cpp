/* Velmora GTK: a ready-made bar of playback controls for a video widget.
 *
 * A rounded on-screen box with the play button, the seek bar and the extra
 * menu, plus a fullscreen button that sits beside the box while there is room
 * and moves above it when the controls get narrow. The move runs as a chain
 * of three revealers, one transition at a time (fade out, slide, fade in),
 * driven by property bindings in the template and by the steps below; the
 * chain can turn around halfway when the width changes back. Everything that
 * talks to the player lives in the child widgets. */
#include "velmora-gtk-simple-controls.h"

#include <gst/gst.h>

#include "velmora-gobject-cpp.h"
#include "velmora-gtk-lead-container.h"
#include "velmora-gtk-seek-bar.h"
#include "velmora-gtk-toggle-fullscreen-button.h"
#include "velmora-gtk-toggle-play-button.h"
#include "velmora-gtk-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_simple_controls_debug);
#define GST_CAT_DEFAULT velmora_gtk_simple_controls_debug

struct _VelmoraGtkSimpleControls {
  VelmoraGtkContainer parent;

  /* template children */
  GtkWidget *seek_bar;
  GtkWidget *extra_menu_button;
  GtkWidget *fullscreen_top_revealer;
  GtkWidget *fullscreen_bottom_revealer;
  GtkWidget *controls_slide_revealer;

  gboolean fullscreenable;
  VelmoraPlayerSeekMethod seek_method;
  gboolean adapt;
  guint adapt_source_id;
};

enum { PROP_0, PROP_FULLSCREENABLE, PROP_SEEK_METHOD, PROP_EXTRA_MENU_BUTTON, N_PROPS };

static GParamSpec *props[N_PROPS];

#define parent_class velmora_gtk_simple_controls_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkSimpleControls, velmora_gtk_simple_controls,
                              VELMORA_GTK_TYPE_CONTAINER,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_simple_controls_debug,
                                                      "velmoragtksimplecontrols", 0,
                                                      "Velmora GTK Simple Controls"))

namespace {

gboolean get_reveal_child(GtkWidget *revealer) {
  return gtk_revealer_get_reveal_child(GTK_REVEALER(revealer));
}

void set_reveal_child(GtkWidget *revealer, gboolean reveal) {
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), reveal);
}

/* At 560 px or less the time labels beside the seek bar go away. */
void initial_adapt_cb(VelmoraGtkSimpleControls *, gboolean adapt,
                      VelmoraGtkSimpleControls *self) noexcept {
  GST_DEBUG_OBJECT(self, "Time labels %s", adapt ? "hidden" : "shown");
  velmora_gtk_seek_bar_set_reveal_labels(VELMORA_GTK_SEEK_BAR(self->seek_bar), !adapt);
}

/* At 400 px or less the fullscreen button moves above the box. Each step
 * starts the next transition of the chain from where it stands now. */
void run_full_adapt_step(VelmoraGtkSimpleControls *self) {
  if (self->adapt) {
    if (get_reveal_child(self->fullscreen_bottom_revealer))
      set_reveal_child(self->fullscreen_bottom_revealer, FALSE);
    else if (get_reveal_child(self->controls_slide_revealer))
      set_reveal_child(self->controls_slide_revealer, FALSE);
    else
      set_reveal_child(self->fullscreen_top_revealer, TRUE);
  } else {
    if (get_reveal_child(self->fullscreen_top_revealer))
      set_reveal_child(self->fullscreen_top_revealer, FALSE);
    else if (get_reveal_child(self->controls_slide_revealer))
      set_reveal_child(self->fullscreen_bottom_revealer, TRUE);
    else
      set_reveal_child(self->controls_slide_revealer, TRUE);
  }
}

/* The container reports from inside its allocation, where the step must not
 * run: it can show the top button (bound to the slide), which makes the box
 * taller than the size just given to it. The step runs right after, with
 * the latest report. */
void full_adapt_cb(VelmoraGtkContainer *, gboolean adapt, VelmoraGtkSimpleControls *self) noexcept {
  GST_DEBUG_OBJECT(self, "Fullscreen button moves %s", adapt ? "on top" : "aside");
  self->adapt = adapt;

  if (self->adapt_source_id)
    return;
  self->adapt_source_id = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto *self = VELMORA_GTK_SIMPLE_CONTROLS(data);
        self->adapt_source_id = 0;
        run_full_adapt_step(self);
        return G_SOURCE_REMOVE;
      },
      self, nullptr);
}

/* A slide that ended against the wanted layout goes back. */
void slide_child_revealed_cb(GtkRevealer *slide, GParamSpec *,
                             VelmoraGtkSimpleControls *self) noexcept {
  gboolean revealed = gtk_revealer_get_child_revealed(slide);

  if (revealed == self->adapt)
    gtk_revealer_set_reveal_child(slide, !revealed);
}

} // namespace

static void velmora_gtk_simple_controls_get_property(GObject *object, guint prop_id, GValue *value,
                                                     GParamSpec *pspec) {
  auto *self = VELMORA_GTK_SIMPLE_CONTROLS(object);

  switch (prop_id) {
  case PROP_FULLSCREENABLE:
    g_value_set_boolean(value, velmora_gtk_simple_controls_get_fullscreenable(self));
    break;
  case PROP_SEEK_METHOD:
    g_value_set_enum(value, velmora_gtk_simple_controls_get_seek_method(self));
    break;
  case PROP_EXTRA_MENU_BUTTON:
    g_value_set_object(value, velmora_gtk_simple_controls_get_extra_menu_button(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_simple_controls_set_property(GObject *object, guint prop_id,
                                                     const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_GTK_SIMPLE_CONTROLS(object);

  switch (prop_id) {
  case PROP_FULLSCREENABLE:
    velmora_gtk_simple_controls_set_fullscreenable(self, g_value_get_boolean(value));
    break;
  case PROP_SEEK_METHOD:
    velmora_gtk_simple_controls_set_seek_method(
        self, static_cast<VelmoraPlayerSeekMethod>(g_value_get_enum(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_simple_controls_init(VelmoraGtkSimpleControls *self) {
  self->fullscreenable = TRUE;
  self->seek_method = VELMORA_PLAYER_SEEK_METHOD_NORMAL;

  gtk_widget_init_template(GTK_WIDGET(self));

  /* A property takes one bound source in a template; this is the second one
   * of the slide: it opens once the bottom button has faded in. Like the
   * others it does not synchronise at creation. */
  g_object_bind_property(self->fullscreen_bottom_revealer, "child-revealed",
                         self->controls_slide_revealer, "reveal-child", G_BINDING_DEFAULT);

  velmora_gtk_seek_bar_set_seek_method(VELMORA_GTK_SEEK_BAR(self->seek_bar), self->seek_method);
}

static void velmora_gtk_simple_controls_dispose(GObject *object) {
  g_clear_handle_id(&VELMORA_GTK_SIMPLE_CONTROLS(object)->adapt_source_id, g_source_remove);
  gtk_widget_dispose_template(GTK_WIDGET(object), VELMORA_GTK_TYPE_SIMPLE_CONTROLS);

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_gtk_simple_controls_class_init(VelmoraGtkSimpleControlsClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  constexpr GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  velmora_gtk_init_translations();

  gobject_class->get_property = velmora_gtk_simple_controls_get_property;
  gobject_class->set_property = velmora_gtk_simple_controls_set_property;
  gobject_class->dispose = velmora_gtk_simple_controls_dispose;

  /**
   * VelmoraGtkSimpleControls:fullscreenable:
   *
   * Whether the controls show a fullscreen button.
   */
  props[PROP_FULLSCREENABLE] = g_param_spec_boolean("fullscreenable", nullptr, nullptr, TRUE, rw);

  /**
   * VelmoraGtkSimpleControls:seek-method:
   *
   * How the seek bar seeks when the user drops its slider.
   */
  props[PROP_SEEK_METHOD] =
      g_param_spec_enum("seek-method", nullptr, nullptr, VELMORA_TYPE_PLAYER_SEEK_METHOD,
                        VELMORA_PLAYER_SEEK_METHOD_NORMAL, rw);

  /**
   * VelmoraGtkSimpleControls:extra-menu-button:
   *
   * The extra menu button inside the controls.
   */
  props[PROP_EXTRA_MENU_BUTTON] =
      g_param_spec_object("extra-menu-button", nullptr, nullptr, VELMORA_GTK_TYPE_EXTRA_MENU_BUTTON,
                          G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);

  g_object_class_install_properties(gobject_class, N_PROPS, props);

  g_type_ensure(VELMORA_GTK_TYPE_CONTAINER);
  g_type_ensure(VELMORA_GTK_TYPE_LEAD_CONTAINER);
  g_type_ensure(VELMORA_GTK_TYPE_TOGGLE_FULLSCREEN_BUTTON);
  g_type_ensure(VELMORA_GTK_TYPE_TOGGLE_PLAY_BUTTON);
  g_type_ensure(VELMORA_GTK_TYPE_SEEK_BAR);
  g_type_ensure(VELMORA_GTK_TYPE_EXTRA_MENU_BUTTON);

  gtk_widget_class_set_template_from_resource(widget_class, VELMORA_GTK_RESOURCE_PREFIX
                                              "/ui/velmora-gtk-simple-controls.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSimpleControls, seek_bar);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSimpleControls, extra_menu_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSimpleControls,
                                       fullscreen_top_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSimpleControls,
                                       fullscreen_bottom_revealer);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkSimpleControls,
                                       controls_slide_revealer);
  gtk_widget_class_bind_template_callback(widget_class, initial_adapt_cb);
  gtk_widget_class_bind_template_callback(widget_class, full_adapt_cb);
  gtk_widget_class_bind_template_callback(widget_class, slide_child_revealed_cb);

  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-simple-controls");
}

/**
 * velmora_gtk_simple_controls_new:
 *
 * Creates playback controls for the player of the video widget they are put
 * in, usually as a fading overlay.
 *
 * Returns: a new #VelmoraGtkSimpleControls
 */
GtkWidget *velmora_gtk_simple_controls_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_SIMPLE_CONTROLS, nullptr));
}

/**
 * velmora_gtk_simple_controls_set_fullscreenable:
 * @controls: a #VelmoraGtkSimpleControls
 * @fullscreenable: whether to show a fullscreen button
 *
 * Shows or hides the fullscreen button of the controls.
 */
void velmora_gtk_simple_controls_set_fullscreenable(VelmoraGtkSimpleControls *self,
                                                    gboolean fullscreenable) {
  g_return_if_fail(VELMORA_GTK_IS_SIMPLE_CONTROLS(self));

  fullscreenable = !!fullscreenable;
  if (self->fullscreenable == fullscreenable)
    return;

  self->fullscreenable = fullscreenable;
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_FULLSCREENABLE]);
}

/**
 * velmora_gtk_simple_controls_get_fullscreenable:
 * @controls: a #VelmoraGtkSimpleControls
 *
 * Tells whether the controls show a fullscreen button.
 *
 * Returns: whether the controls show a fullscreen button
 */
gboolean velmora_gtk_simple_controls_get_fullscreenable(VelmoraGtkSimpleControls *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_SIMPLE_CONTROLS(self), FALSE);

  return self->fullscreenable;
}

/**
 * velmora_gtk_simple_controls_set_seek_method:
 * @controls: a #VelmoraGtkSimpleControls
 * @seek_method: a #VelmoraPlayerSeekMethod
 *
 * Sets how the seek bar seeks when the user drops its slider.
 */
void velmora_gtk_simple_controls_set_seek_method(VelmoraGtkSimpleControls *self,
                                                 VelmoraPlayerSeekMethod seek_method) {
  g_return_if_fail(VELMORA_GTK_IS_SIMPLE_CONTROLS(self));

  if (self->seek_method == seek_method)
    return;

  /* The template binds the seek bar to this property both ways. */
  self->seek_method = seek_method;
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_SEEK_METHOD]);
}

/**
 * velmora_gtk_simple_controls_get_seek_method:
 * @controls: a #VelmoraGtkSimpleControls
 *
 * Gets how the seek bar seeks when the user drops its slider.
 *
 * Returns: how the seek bar seeks when the user drops its slider
 */
VelmoraPlayerSeekMethod
velmora_gtk_simple_controls_get_seek_method(VelmoraGtkSimpleControls *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_SIMPLE_CONTROLS(self), VELMORA_PLAYER_SEEK_METHOD_NORMAL);

  /* The same as the seek bar's: the template binds the two both ways. */
  return self->seek_method;
}

/**
 * velmora_gtk_simple_controls_get_extra_menu_button:
 * @controls: a #VelmoraGtkSimpleControls
 *
 * Gets the extra menu button inside the controls.
 *
 * Returns: (transfer none): the extra menu button inside the controls
 */
VelmoraGtkExtraMenuButton *
velmora_gtk_simple_controls_get_extra_menu_button(VelmoraGtkSimpleControls *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_SIMPLE_CONTROLS(self), nullptr);

  return VELMORA_GTK_EXTRA_MENU_BUTTON(self->extra_menu_button);
}
