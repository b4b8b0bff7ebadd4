/* Velmora GTK: a button that plays or pauses the player of the AV widget it
 * sits in.
 *
 * It activates "av.toggle-play" and only follows the player's state, while
 * mapped, to show the play or the pause icon. A buffering player keeps the
 * icon it had: buffering interrupts playback without the user asking.
 * Outside an AV widget the action is missing and the button insensitive. */
#include "velmora-gtk-toggle-play-button.h"

#include <gst/gst.h>

#include "velmora-gtk-action-button-private.h"
#include "velmora-gtk-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_toggle_play_button_debug);
#define GST_CAT_DEFAULT velmora_gtk_toggle_play_button_debug

struct _VelmoraGtkTogglePlayButton {
  GtkButton parent;

  GBinding *state_binding;
};

#define parent_class velmora_gtk_toggle_play_button_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkTogglePlayButton, velmora_gtk_toggle_play_button,
                              GTK_TYPE_BUTTON,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_toggle_play_button_debug,
                                                      "velmoragtktoggleplaybutton", 0,
                                                      "Velmora GTK Toggle Play Button"))

namespace {

constexpr const gchar *play_icon = "media-playback-start-symbolic";
constexpr const gchar *pause_icon = "media-playback-pause-symbolic";

gboolean transform_state_to_icon(GBinding *, const GValue *from, GValue *to, gpointer) noexcept {
  switch (static_cast<VelmoraPlayerState>(g_value_get_enum(from))) {
  case VELMORA_PLAYER_STATE_STOPPED:
  case VELMORA_PLAYER_STATE_PAUSED:
    g_value_set_static_string(to, play_icon);
    return TRUE;
  case VELMORA_PLAYER_STATE_PLAYING:
    g_value_set_static_string(to, pause_icon);
    return TRUE;
  default:
    return FALSE;
  }
}

/* The accessible label names what a click does, like the icon. */
void on_icon_name_changed(GtkButton *button, GParamSpec *, gpointer) noexcept {
  const gchar *icon = gtk_button_get_icon_name(button);

  velmora_gtk_action_button_set_label(GTK_WIDGET(button),
                                      g_strcmp0(icon, pause_icon) == 0 ? _("Pause") : _("Play"));
}

} // namespace

static void velmora_gtk_toggle_play_button_map(GtkWidget *widget) {
  auto *self = VELMORA_GTK_TOGGLE_PLAY_BUTTON(widget);

  GTK_WIDGET_CLASS(parent_class)->map(widget);

  if (VelmoraPlayer *player = velmora_gtk_get_player_from_ancestor(widget)) {
    GST_DEBUG_OBJECT(self, "Following the state of player %p", player);
    velmora_gtk_action_button_clear_binding(&self->state_binding);
    GBinding *binding =
        g_object_bind_property_full(player, "state", self, "icon-name", G_BINDING_SYNC_CREATE,
                                    transform_state_to_icon, nullptr, nullptr, nullptr);
    self->state_binding = static_cast<GBinding *>(g_object_ref(binding));
  }
}

static void velmora_gtk_toggle_play_button_unmap(GtkWidget *widget) {
  auto *self = VELMORA_GTK_TOGGLE_PLAY_BUTTON(widget);

  velmora_gtk_action_button_clear_binding(&self->state_binding);

  GTK_WIDGET_CLASS(parent_class)->unmap(widget);
}

static void velmora_gtk_toggle_play_button_init(VelmoraGtkTogglePlayButton *self) {
  gtk_button_set_icon_name(GTK_BUTTON(self), play_icon);
  gtk_actionable_set_action_name(GTK_ACTIONABLE(self), "av.toggle-play");
  on_icon_name_changed(GTK_BUTTON(self), nullptr, nullptr);
  g_signal_connect(self, "notify::icon-name", G_CALLBACK(on_icon_name_changed), nullptr);
}

static void velmora_gtk_toggle_play_button_dispose(GObject *object) {
  auto *self = VELMORA_GTK_TOGGLE_PLAY_BUTTON(object);

  velmora_gtk_action_button_clear_binding(&self->state_binding);

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_gtk_toggle_play_button_class_init(VelmoraGtkTogglePlayButtonClass *klass) {
  velmora_gtk_init_translations();

  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  gobject_class->dispose = velmora_gtk_toggle_play_button_dispose;
  widget_class->map = velmora_gtk_toggle_play_button_map;
  widget_class->unmap = velmora_gtk_toggle_play_button_unmap;
}

/**
 * velmora_gtk_toggle_play_button_new:
 *
 * Creates a button that plays or pauses the player of the AV widget it is put
 * in.
 *
 * Returns: a new #VelmoraGtkTogglePlayButton
 */
GtkWidget *velmora_gtk_toggle_play_button_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_TOGGLE_PLAY_BUTTON, nullptr));
}
