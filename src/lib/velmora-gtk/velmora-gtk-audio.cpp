/* Velmora GTK: an audio-only player widget showing one child. */
#include "velmora-gtk-audio.h"

#include <gst/gst.h>
#include <velmora-gobject-cpp.h>

// Registered by the type definition below, on first type registration.
GST_DEBUG_CATEGORY_STATIC(velmora_gtk_audio_debug);
#define GST_CAT_DEFAULT velmora_gtk_audio_debug

enum { PROP_0, PROP_CHILD, N_PROPS };

// Indexed by the enum above; slot 0 stays null for the reserved PROP_0.
static GParamSpec *props[N_PROPS] = {nullptr};

// No fields of its own: the player belongs to the parent and the child is read back from the
// widget tree.
struct _VelmoraGtkAudio {
  VelmoraGtkAv parent;
};

// Filled in by velmora_gtk_audio_buildable_init so builder children that are not widgets still
// reach the parent's handling.
static GtkBuildableIface *parent_buildable_iface = nullptr;

static void velmora_gtk_audio_buildable_init(GtkBuildableIface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkAudio, velmora_gtk_audio, VELMORA_GTK_TYPE_AV,
                              G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE, velmora_gtk_audio_buildable_init)
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_audio_debug, "velmoragtkaudio", 0,
                                                      "Velmora GTK Audio"))

static void velmora_gtk_audio_buildable_add_child(GtkBuildable *buildable, GtkBuilder *builder,
                                                  GObject *child, const char *type) {
  // Every widget child in a builder file replaces the one shown, so only the last such child
  // remains.
  if (GTK_IS_WIDGET(child))
    velmora_gtk_audio_set_child(VELMORA_GTK_AUDIO(buildable), GTK_WIDGET(child));
  else
    parent_buildable_iface->add_child(buildable, builder, child, type);
}

static void velmora_gtk_audio_buildable_init(GtkBuildableIface *iface) {
  parent_buildable_iface = static_cast<GtkBuildableIface *>(g_type_interface_peek_parent(iface));
  iface->add_child = velmora_gtk_audio_buildable_add_child;
}

// Chains up first so the parent's construction is complete before its player is switched to audio
// only.
static void velmora_gtk_audio_constructed(GObject *object) {
  G_OBJECT_CLASS(velmora_gtk_audio_parent_class)->constructed(object);

  VelmoraPlayer *player = velmora_gtk_av_get_player(VELMORA_GTK_AV(object));
  velmora_player_set_video_enabled(player, FALSE);
  velmora_player_set_subtitles_enabled(player, FALSE);
}

static void velmora_gtk_audio_dispose(GObject *object) {
  // The child is unparented here, while the parent's dispose has not yet run, and listeners get a
  // child notification.
  velmora_gtk_audio_set_child(VELMORA_GTK_AUDIO(object), nullptr);

  G_OBJECT_CLASS(velmora_gtk_audio_parent_class)->dispose(object);
}

static void velmora_gtk_audio_set_property(GObject *object, guint prop_id, const GValue *value,
                                           GParamSpec *pspec) {
  switch (prop_id) {
  case PROP_CHILD:
    // A null value is passed through and removes the current child.
    velmora_gtk_audio_set_child(VELMORA_GTK_AUDIO(object), GTK_WIDGET(g_value_get_object(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_audio_get_property(GObject *object, guint prop_id, GValue *value,
                                           GParamSpec *pspec) {
  switch (prop_id) {
  case PROP_CHILD:
    g_value_set_object(value, velmora_gtk_audio_get_child(VELMORA_GTK_AUDIO(object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

// Nothing to set up: the child arrives through the property, the builder or
// velmora_gtk_audio_set_child.
static void velmora_gtk_audio_init(VelmoraGtkAudio *self) {}

static void velmora_gtk_audio_class_init(VelmoraGtkAudioClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  object_class->constructed = velmora_gtk_audio_constructed;
  object_class->dispose = velmora_gtk_audio_dispose;
  object_class->set_property = velmora_gtk_audio_set_property;
  object_class->get_property = velmora_gtk_audio_get_property;

  /**
   * VelmoraGtkAudio:child:
   *
   * The widget shown.
   */
  props[PROP_CHILD] =
      g_param_spec_object("child", nullptr, nullptr, GTK_TYPE_WIDGET,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  // With explicit notify, "child" notifications come only from velmora_gtk_audio_set_child, and
  // only when the child changes.
  g_object_class_install_properties(object_class, N_PROPS, props);

  // The bin layout gives the single child the widget's whole size.
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-audio");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
}

/**
 * velmora_gtk_audio_new:
 *
 * Creates a new #VelmoraGtkAudio, whose player plays audio only.
 *
 * Returns: a new #VelmoraGtkAudio, whose player plays audio only
 */
GtkWidget *velmora_gtk_audio_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_AUDIO, nullptr));
}

/**
 * velmora_gtk_audio_set_child:
 * @audio: a #VelmoraGtkAudio
 * @child: (nullable): the widget to show
 *
 * Sets the widget to show.
 */
void velmora_gtk_audio_set_child(VelmoraGtkAudio *self, GtkWidget *child) {
  g_return_if_fail(VELMORA_GTK_IS_AUDIO(self));
  g_return_if_fail(child == nullptr || GTK_IS_WIDGET(child));

  // The widget holds at most one child, so the first child is the current one; setting the same
  // widget again returns before unparenting or notifying.
  GtkWidget *old = gtk_widget_get_first_child(GTK_WIDGET(self));
  if (old == child)
    return;
  if (old)
    gtk_widget_unparent(old);
  if (child)
    gtk_widget_set_parent(child, GTK_WIDGET(self));
  // Sent for every real change, including from a child to none.
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_CHILD]);
}

/**
 * velmora_gtk_audio_get_child:
 * @audio: a #VelmoraGtkAudio
 *
 * Gets the widget shown.
 *
 * Returns: (transfer none) (nullable): the widget shown
 */
GtkWidget *velmora_gtk_audio_get_child(VelmoraGtkAudio *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_AUDIO(self), nullptr);
  // Read from the widget tree, so null when no child is set.
  return gtk_widget_get_first_child(GTK_WIDGET(self));
}
