/* Velmora GTK: the base of the playback widgets. It owns a player, installs
 * the "av." actions and keeps the session from idling while media plays. */
#include "velmora-gtk-av-private.h"

#include <gst/gst.h>
#include <velmora-gobject-cpp.h>

#include <cmath>

#include "velmora-gtk-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_av_debug);
#define GST_CAT_DEFAULT velmora_gtk_av_debug

// PROP_0 keeps slot 0 empty because GObject property ids start at 1, and N_PROPS sizes props[].
// props[PROP_0] stays null, as g_object_class_install_properties requires.
enum { PROP_0, PROP_PLAYER, PROP_AUTO_INHIBIT, PROP_INHIBITED, N_PROPS };

static GParamSpec *props[N_PROPS] = {nullptr};

// player is created in constructed and dropped in dispose. inhibit_cookie is nonzero exactly while
// an inhibit from gtk_application_inhibit is held, and the inhibited property is derived from it.
struct VelmoraGtkAvPrivate {
  VelmoraPlayer *player;
  gboolean auto_inhibit;
  guint inhibit_cookie;
};

G_DEFINE_TYPE_WITH_CODE(VelmoraGtkAv, velmora_gtk_av, GTK_TYPE_WIDGET,
                        G_ADD_PRIVATE(VelmoraGtkAv)
                        GST_DEBUG_CATEGORY_INIT(velmora_gtk_av_debug, "velmoragtkav", 0,
                                                "Velmora GTK AV"))

static guint style_load_count = 0;

static VelmoraGtkAvPrivate *get_priv(VelmoraGtkAv *self) {
  return static_cast<VelmoraGtkAvPrivate *>(velmora_gtk_av_get_instance_private(self));
}

namespace {

// Volume runs from 0 to 2.0, so the player can be amplified above its nominal level. The speed
// bounds apply only to the step actions, because av.set-speed takes any finite nonzero rate.
constexpr gdouble max_volume = 2.0;
constexpr gdouble volume_step = 0.02;
constexpr gdouble min_speed = 0.05;
constexpr gdouble max_speed = 2.0;
constexpr gdouble speed_step = 0.25;

/* Multiples of 0.01, rounding half away from zero. */
gdouble round_hundredths(gdouble value) {
  // Removes drift from repeated 0.02 steps: 0.5 + 0.02 computes to 0.52000000000000002, and this
  // returns the closest double to 0.52.
  return 0.01 * std::round(value / 0.01);
}

// Returns the smallest multiple of 0.25 strictly above speed, capped at 2.0. For 1.0, d walks
// 0.25, 0.5, 0.75, 1.0, 1.25 and returns 1.25. For 0.1 the early return gives 0.25, and for 1.9 it
// gives 2.0. Multiples of 0.25 are exact in binary, so the loop does not drift.
gdouble speed_after_step_up(gdouble speed) {
  if (speed < speed_step)
    return speed_step;
  gdouble d = speed_step;
  while (d <= speed)
    d += speed_step;
  return MIN(d, max_speed);
}

// Returns the largest value of the form 2.0 − k·0.25 strictly below speed, with a floor of 0.05.
// For 1.0 it returns 0.75. For 0.3 it returns 0.25. For 0.2, d reaches 0.0 and the floor gives
// 0.05. Anything above 2.0 drops straight to 2.0.
gdouble speed_after_step_down(gdouble speed) {
  if (speed > max_speed)
    return max_speed;
  gdouble d = max_speed;
  while (d >= speed)
    d -= speed_step;
  return d < min_speed ? min_speed : d;
}

void set_inhibit(VelmoraGtkAv *self, gboolean inhibit) {
  auto *priv = get_priv(self);

  // Returns early when the held state already matches, so every later step is a real change. This
  // also means a cookie that exists here is only ever released, never replaced.
  if ((priv->inhibit_cookie != 0) == !!inhibit)
    return;
  GST_DEBUG_OBJECT(self, "Trying to %sinhibit session...", inhibit ? "" : "un");

  GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(self));
  // The inhibit call needs both a GtkWindow root and a GtkApplication. Without them it warns and
  // returns, and the cookie and the inhibited property stay unchanged.
  if (!GTK_IS_WINDOW(root)) {
    g_warning("Cannot %sinhibit session without root window", inhibit ? "" : "un");
    return;
  }
  GApplication *app = g_application_get_default();
  if (!GTK_IS_APPLICATION(app)) {
    g_warning("Cannot %sinhibit session without window application set", inhibit ? "" : "un");
    return;
  }

  // The old cookie is released before a new one is taken, so at most one inhibit is held per
  // widget.
  if (priv->inhibit_cookie) {
    gtk_application_uninhibit(GTK_APPLICATION(app), priv->inhibit_cookie);
    priv->inhibit_cookie = 0;
  }
  if (inhibit) {
    priv->inhibit_cookie = gtk_application_inhibit(GTK_APPLICATION(app), GTK_WINDOW(root),
                                                   GTK_APPLICATION_INHIBIT_IDLE, "Media is playing");
  }
  GST_DEBUG_OBJECT(self, "Session %sinhibited", priv->inhibit_cookie ? "" : "un");
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_INHIBITED]);
}

// Does nothing unless auto-inhibit is on and a player exists. The PLAYING state inhibits, and
// every other state releases the inhibit.
void update_inhibit_for_state(VelmoraGtkAv *self) {
  auto *priv = get_priv(self);
  if (priv->auto_inhibit && priv->player)
    set_inhibit(self, velmora_player_get_state(priv->player) == VELMORA_PLAYER_STATE_PLAYING);
}

// State changes while unrooted are skipped because set_inhibit needs a root window. The root vfunc
// checks the state again when the widget is attached.
void on_player_state_changed(VelmoraGtkAv *self) noexcept {
  if (gtk_widget_get_root(GTK_WIDGET(self)))
    update_inhibit_for_state(self);
}

/* The style sheet and icons, added to the default display once per process. */
void load_style_once() {
  static gboolean loaded = FALSE;
  GdkDisplay *display = gdk_display_get_default();

  // Without a display this returns before setting loaded, so a later root tries again. Because
  // loaded is set before loading, style_load_count never goes above 1.
  if (loaded || !display)
    return;
  loaded = TRUE;
  style_load_count++;

  GtkCssProvider *provider = gtk_css_provider_new();
  gtk_css_provider_load_from_resource(provider, VELMORA_GTK_RESOURCE_PREFIX "/css/styles.css");
  /* One below GTK_STYLE_PROVIDER_PRIORITY_APPLICATION, so applications
   * override the library's style. */
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
  // The display keeps its own reference to the provider, so the local one can be dropped.
  g_object_unref(provider);

  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display),
                                   VELMORA_GTK_RESOURCE_PREFIX "/icons");
}

/* Actions: each reads its parameter, checks it and acts on the player. */

VelmoraPlayer *action_player(GtkWidget *widget) {
  // GTK calls the action on the widget class that installed it, so the cast to VelmoraGtkAv holds.
  return get_priv(VELMORA_GTK_AV(widget))->player;
}

void toggle_play_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  VelmoraPlayer *player = action_player(widget);
  // Stopped and paused both resume playing and playing pauses. Any other state leaves the player
  // alone.
  switch (velmora_player_get_state(player)) {
  case VELMORA_PLAYER_STATE_STOPPED:
  case VELMORA_PLAYER_STATE_PAUSED:
    velmora_player_play(player);
    break;
  case VELMORA_PLAYER_STATE_PLAYING:
    velmora_player_pause(player);
    break;
  default:
    break;
  }
}

void play_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  velmora_player_play(action_player(widget));
}

void pause_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  velmora_player_pause(action_player(widget));
}

void stop_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  velmora_player_stop(action_player(widget));
}

void seek_cb(GtkWidget *widget, const char *, GVariant *parameter) noexcept {
  const gdouble position = g_variant_get_double(parameter);
  // Written as !(x >= 0) so NaN is rejected along with negative positions, because any comparison
  // with NaN is false.
  if (!(position >= 0)) {
    GST_DEBUG_OBJECT(widget, "Ignoring seek to %lf", position);
    return;
  }
  velmora_player_seek(action_player(widget), position);
}

void seek_custom_cb(GtkWidget *widget, const char *, GVariant *parameter) noexcept {
  gdouble position;
  gint method;
  g_variant_get(parameter, "(di)", &position, &method);
  // Only values between ACCURATE and FAST inclusive reach the cast below. NaN positions are
  // rejected as in seek_cb.
  if (!(position >= 0) || method < VELMORA_PLAYER_SEEK_METHOD_ACCURATE ||
      method > VELMORA_PLAYER_SEEK_METHOD_FAST) {
    GST_DEBUG_OBJECT(widget, "Ignoring seek to %lf with method %i", position, method);
    return;
  }
  velmora_player_seek_custom(action_player(widget), position,
                             static_cast<VelmoraPlayerSeekMethod>(method));
}

void toggle_mute_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  VelmoraPlayer *player = action_player(widget);
  velmora_player_set_mute(player, !velmora_player_get_mute(player));
}

void set_mute_cb(GtkWidget *widget, const char *, GVariant *parameter) noexcept {
  velmora_player_set_mute(action_player(widget), g_variant_get_boolean(parameter));
}

// NaN is dropped because CLAMP would pass it through unchanged. Other values are clamped:
// set-volume 3.5 gives 2.0 and −1 gives 0.
void set_volume(GtkWidget *widget, gdouble volume) {
  if (std::isnan(volume))
    return;
  velmora_player_set_volume(action_player(widget), CLAMP(volume, 0.0, max_volume));
}

void volume_up_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  // Example: 1.99 + 0.02 = 2.01 is capped to 2.0 and then rounded to hundredths.
  const gdouble volume = velmora_player_get_volume(action_player(widget)) + volume_step;
  set_volume(widget, round_hundredths(MIN(volume, max_volume)));
}

void volume_down_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  const gdouble volume = velmora_player_get_volume(action_player(widget)) - volume_step;
  // Example: 0.01 − 0.02 = −0.01 is raised to 0, so repeated presses stay at silence.
  set_volume(widget, round_hundredths(MAX(volume, 0.0)));
}

void set_volume_cb(GtkWidget *widget, const char *, GVariant *parameter) noexcept {
  set_volume(widget, g_variant_get_double(parameter));
}

void speed_up_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  VelmoraPlayer *player = action_player(widget);
  const gdouble speed = velmora_player_get_speed(player);
  // At or above 2.0 nothing changes, so a higher speed set through av.set-speed is not lowered by
  // speed-up.
  if (speed >= max_speed)
    return;
  velmora_player_set_speed(player, speed_after_step_up(speed));
}

void speed_down_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  VelmoraPlayer *player = action_player(widget);
  const gdouble speed = velmora_player_get_speed(player);
  // At or below 0.05 nothing changes, and this includes reverse speeds. Above 2.0, one press
  // brings the speed to 2.0, for example 3.0 becomes 2.0.
  if (speed <= min_speed)
    return;
  velmora_player_set_speed(player, speed_after_step_down(speed));
}

void set_speed_cb(GtkWidget *widget, const char *, GVariant *parameter) noexcept {
  const gdouble speed = g_variant_get_double(parameter);
  /* Negative rates play backwards; zero has no meaning. */
  if (!std::isfinite(speed) || speed == 0) {
    GST_DEBUG_OBJECT(widget, "Ignoring speed %lf", speed);
    return;
  }
  velmora_player_set_speed(action_player(widget), speed);
}

void previous_item_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  velmora_queue_select_previous_item(velmora_player_get_queue(action_player(widget)));
}

void next_item_cb(GtkWidget *widget, const char *, GVariant *) noexcept {
  velmora_queue_select_next_item(velmora_player_get_queue(action_player(widget)));
}

void select_item_cb(GtkWidget *widget, const char *, GVariant *parameter) noexcept {
  VelmoraQueue *queue = velmora_player_get_queue(action_player(widget));
  const guint index = g_variant_get_uint32(parameter);
  // An out-of-range index is only logged. On an empty queue every index is out of range.
  if (index >= velmora_queue_get_n_items(queue)) {
    GST_DEBUG_OBJECT(widget, "Ignoring selection of item %u", index);
    return;
  }
  velmora_queue_select_index(queue, index);
}

} // namespace

static void velmora_gtk_av_constructed(GObject *object) {
  auto *self = VELMORA_GTK_AV(object);
  auto *priv = get_priv(self);

  priv->player = velmora_player_new();
  // Swapped connection: self becomes the handler's only argument. dispose disconnects it by data.
  g_signal_connect_swapped(priv->player, "notify::state", G_CALLBACK(on_player_state_changed), self);

  /* Keeps the pitch when the speed changes. */
  if (GstElement *scaletempo = gst_element_factory_make("scaletempo", nullptr))
    velmora_player_set_audio_filter(priv->player, scaletempo);

  G_OBJECT_CLASS(velmora_gtk_av_parent_class)->constructed(object);
}

static void velmora_gtk_av_root(GtkWidget *widget) {
  // Loading styles here, not in class_init, waits until a display exists.
  load_style_once();

  GTK_WIDGET_CLASS(velmora_gtk_av_parent_class)->root(widget);

  auto *self = VELMORA_GTK_AV(widget);
  // Applies the current state, since changes made while unrooted were skipped.
  update_inhibit_for_state(self);
}

static void velmora_gtk_av_unroot(GtkWidget *widget) {
  // Runs before chaining up, while the widget still has its root, so set_inhibit can find the
  // window.
  set_inhibit(VELMORA_GTK_AV(widget), FALSE);

  GTK_WIDGET_CLASS(velmora_gtk_av_parent_class)->unroot(widget);
}

static void velmora_gtk_av_dispose(GObject *object) {
  auto *priv = get_priv(VELMORA_GTK_AV(object));

  if (priv->player) {
    // Disconnects before dropping the reference: other holders may keep the player alive, and its
    // notify::state would otherwise call into a disposed widget. g_clear_object nulls the field,
    // so a second dispose skips this block.
    g_signal_handlers_disconnect_by_data(priv->player, object);
    g_clear_object(&priv->player);
  }

  G_OBJECT_CLASS(velmora_gtk_av_parent_class)->dispose(object);
}

static void velmora_gtk_av_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
  switch (prop_id) {
  case PROP_AUTO_INHIBIT:
    // Goes through the setter so the no-change check, the inhibit update and the explicit notify
    // all apply.
    velmora_gtk_av_set_auto_inhibit(VELMORA_GTK_AV(object), g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_av_get_property(GObject *object, guint prop_id, GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_GTK_AV(object);

  switch (prop_id) {
  case PROP_PLAYER:
    g_value_set_object(value, velmora_gtk_av_get_player(self));
    break;
  case PROP_AUTO_INHIBIT:
    g_value_set_boolean(value, velmora_gtk_av_get_auto_inhibit(self));
    break;
  case PROP_INHIBITED:
    g_value_set_boolean(value, velmora_gtk_av_get_inhibited(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

// Nothing to set up here; the player is created in constructed.
static void velmora_gtk_av_init(VelmoraGtkAv *self) {}

static void velmora_gtk_av_class_init(VelmoraGtkAvClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  object_class->constructed = velmora_gtk_av_constructed;
  object_class->dispose = velmora_gtk_av_dispose;
  object_class->set_property = velmora_gtk_av_set_property;
  object_class->get_property = velmora_gtk_av_get_property;

  widget_class->root = velmora_gtk_av_root;
  widget_class->unroot = velmora_gtk_av_unroot;

  /**
   * VelmoraGtkAv:player:
   *
   * The player of @av.
   */
  props[PROP_PLAYER] = g_param_spec_object("player", nullptr, nullptr, VELMORA_TYPE_PLAYER,
                                           G_PARAM_READABLE | G_PARAM_STATIC_STRINGS |
                                               G_PARAM_EXPLICIT_NOTIFY);
  /**
   * VelmoraGtkAv:auto-inhibit:
   *
   * Whether the session is kept from idling while playing.
   */
  props[PROP_AUTO_INHIBIT] = g_param_spec_boolean(
      "auto-inhibit", nullptr, nullptr, FALSE,
      G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  /**
   * VelmoraGtkAv:inhibited:
   *
   * Whether the session is kept from idling now.
   */
  props[PROP_INHIBITED] =
      g_param_spec_boolean("inhibited", nullptr, nullptr, FALSE,
                           G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  g_object_class_install_properties(object_class, N_PROPS, props);

  // Each parameter type string matches what the callback reads: nullptr means no parameter, "d" a
  // double, "(di)" a double with an int, "b" a boolean and "u" a uint32.
  gtk_widget_class_install_action(widget_class, "av.toggle-play", nullptr, toggle_play_cb);
  gtk_widget_class_install_action(widget_class, "av.play", nullptr, play_cb);
  gtk_widget_class_install_action(widget_class, "av.pause", nullptr, pause_cb);
  gtk_widget_class_install_action(widget_class, "av.stop", nullptr, stop_cb);
  gtk_widget_class_install_action(widget_class, "av.seek", "d", seek_cb);
  gtk_widget_class_install_action(widget_class, "av.seek-custom", "(di)", seek_custom_cb);
  gtk_widget_class_install_action(widget_class, "av.toggle-mute", nullptr, toggle_mute_cb);
  gtk_widget_class_install_action(widget_class, "av.set-mute", "b", set_mute_cb);
  gtk_widget_class_install_action(widget_class, "av.volume-up", nullptr, volume_up_cb);
  gtk_widget_class_install_action(widget_class, "av.volume-down", nullptr, volume_down_cb);
  gtk_widget_class_install_action(widget_class, "av.set-volume", "d", set_volume_cb);
  gtk_widget_class_install_action(widget_class, "av.speed-up", nullptr, speed_up_cb);
  gtk_widget_class_install_action(widget_class, "av.speed-down", nullptr, speed_down_cb);
  gtk_widget_class_install_action(widget_class, "av.set-speed", "d", set_speed_cb);
  gtk_widget_class_install_action(widget_class, "av.previous-item", nullptr, previous_item_cb);
  gtk_widget_class_install_action(widget_class, "av.next-item", nullptr, next_item_cb);
  gtk_widget_class_install_action(widget_class, "av.select-item", "u", select_item_cb);

  // The bin layout makes the single child fill the widget.
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-av");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
}

// Returns 0 before the first rooting on a display and 1 after it.
guint velmora_gtk_av_get_style_load_count(void) {
  return style_load_count;
}

/**
 * velmora_gtk_av_get_player:
 * @av: a #VelmoraGtkAv
 *
 * Gets the player of @av.
 *
 * Returns: (transfer none): the player of @av
 */
VelmoraPlayer *velmora_gtk_av_get_player(VelmoraGtkAv *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_AV(self), nullptr);
  return get_priv(self)->player;
}

/**
 * velmora_gtk_av_set_auto_inhibit:
 * @av: a #VelmoraGtkAv
 * @inhibit: whether to keep the session from idling while playing
 *
 * Needs the widget in a #GtkWindow and a default #GtkApplication.
 */
void velmora_gtk_av_set_auto_inhibit(VelmoraGtkAv *self, gboolean inhibit) {
  g_return_if_fail(VELMORA_GTK_IS_AV(self));
  auto *priv = get_priv(self);

  // The !! normalises any truthy gboolean, so 2 and TRUE count as equal. An unchanged value emits
  // no notify, matching G_PARAM_EXPLICIT_NOTIFY.
  if (priv->auto_inhibit == !!inhibit)
    return;
  priv->auto_inhibit = !!inhibit;
  // Turning it off releases any inhibit at once. Turning it on while unrooted waits for the root
  // vfunc.
  if (!priv->auto_inhibit)
    set_inhibit(self, FALSE);
  else if (gtk_widget_get_root(GTK_WIDGET(self)))
    update_inhibit_for_state(self); /* already playing: inhibit now */
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_AUTO_INHIBIT]);
}

/**
 * velmora_gtk_av_get_auto_inhibit:
 * @av: a #VelmoraGtkAv
 *
 * Tells whether the session is kept from idling while playing.
 *
 * Returns: whether the session is kept from idling while playing
 */
gboolean velmora_gtk_av_get_auto_inhibit(VelmoraGtkAv *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_AV(self), FALSE);
  return get_priv(self)->auto_inhibit;
}

/**
 * velmora_gtk_av_get_inhibited:
 * @av: a #VelmoraGtkAv
 *
 * Tells whether the session is kept from idling now.
 *
 * Returns: whether the session is kept from idling now
 */
gboolean velmora_gtk_av_get_inhibited(VelmoraGtkAv *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_AV(self), FALSE);
  // Reports the inhibit actually held, not the auto-inhibit setting. It stays FALSE when there is
  // no window or application.
  return get_priv(self)->inhibit_cookie != 0;
}
