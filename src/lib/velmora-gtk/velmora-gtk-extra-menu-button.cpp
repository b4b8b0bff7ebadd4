/* Velmora GTK: a menu button with volume, speed and stream choices.
 *
 * The popover holds volume and speed spin buttons and submenus listing the
 * video, audio and subtitle streams of the current item, all of the player of
 * the nearest AV widget. The spin buttons follow the player only while the
 * popover is open, so a closed menu costs nothing while playing; the stream
 * lists follow it while the button is realized. Opening a subtitle file is
 * the application's business: "Open…" only emits "open-subtitles". */
#include "velmora-gtk-extra-menu-button.h"

#include <cmath>
#include <cstdlib>

#include <gst/gst.h>

#include "velmora-gobject-cpp.h"
#include "velmora-gtk-stream-check-button-private.h"
#include "velmora-gtk-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_extra_menu_button_debug);
#define GST_CAT_DEFAULT velmora_gtk_extra_menu_button_debug

// Widget state: template children are filled in by gtk_widget_init_template, the player fields are
// set at realize and cleared by unbind_player, and the volume and speed bindings plus two signal
// handlers exist only while the popover is mapped.
struct _VelmoraGtkExtraMenuButton {
  GtkWidget parent;

  /* template children */
  GtkWidget *menu_button;
  // The visibility of these boxes is itself the state of the volume-visible and speed-visible
  // properties; no separate field holds it.
  GtkWidget *volume_box;
  GtkWidget *volume_button;
  GtkWidget *volume_spin;
  GtkWidget *speed_box;
  GtkWidget *speed_button;
  GtkWidget *speed_spin;
  // Shown while at least one of the volume and speed rows is visible.
  GtkWidget *top_separator;
  GtkWidget *video_list_view;
  GtkWidget *video_sw;
  // The scrolled windows around the lists, whose natural-width propagation visible_submenu_cb
  // switches on only for the shown submenu.
  GtkWidget *audio_list_view;
  GtkWidget *audio_sw;
  GtkWidget *subtitle_list_view;
  GtkWidget *subtitle_sw;

  // Not referenced, so it is only forgotten, never unreferenced; each function that uses it either
  // checks it or runs only after it was set.
  VelmoraPlayer *player; /* found at realize, not referenced */
  // Holds the reference returned by velmora_queue_get_current_item; it is released when the
  // current item changes and in finalize.
  VelmoraMediaItem *current_item;
  // Inserted under the "velmoragtk" prefix, so the menu refers to these actions as
  // "velmoragtk.<name>".
  GSimpleActionGroup *action_group;
  // Cached from the player so the volume icon shows the muted icon regardless of the spin button's
  // value.
  gboolean mute;
  gboolean can_open_subtitles;

  // These two exist only while the popover is mapped.
  GBinding *volume_binding;
  GBinding *speed_binding;
  // These three exist from realize to unrealize.
  GBinding *video_binding;
  GBinding *audio_binding;
  GBinding *subtitle_binding;

  // Handler ids, 0 when not connected; mute_id is connected on the player from realize, the other
  // two are connected when the popover maps.
  gulong mute_id;
  // Connected on the player.
  gulong subtitles_enabled_id;
  // Connected on the player's queue, not on the player.
  gulong current_item_id;
};

enum { PROP_0, PROP_VOLUME_VISIBLE, PROP_SPEED_VISIBLE, PROP_CAN_OPEN_SUBTITLES, N_PROPS };

enum { SIGNAL_OPEN_SUBTITLES, N_SIGNALS };

static GParamSpec *props[N_PROPS];
static guint signals[N_SIGNALS];

#define parent_class velmora_gtk_extra_menu_button_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkExtraMenuButton, velmora_gtk_extra_menu_button,
                              GTK_TYPE_WIDGET,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_extra_menu_button_debug,
                                                      "velmoragtkextramenubutton", 0,
                                                      "Velmora GTK Extra Menu Button"))

namespace {

constexpr const gchar *subtitle_enabled_action = "subtitle-stream-enabled";
constexpr const gchar *open_subtitle_action = "open-subtitle-stream";

GAction *lookup_action(VelmoraGtkExtraMenuButton *self, const gchar *name) {
  return g_action_map_lookup_action(G_ACTION_MAP(self->action_group), name);
}

// Calling it on a field that is already NULL does nothing, so teardown paths can call it
// repeatedly.
void clear_binding(GBinding **binding) {
  GBinding *held = *binding;

  if (!held)
    return;
  *binding = nullptr;
  g_binding_unbind(held);
  // Drops the reference taken by hold_binding.
  g_object_unref(held);
}

/* Keeps a reference of its own, so ending the binding later is safe whether
 * or not its source or target went first. */
GBinding *hold_binding(GBinding *binding) {
  return static_cast<GBinding *>(g_object_ref(binding));
}

/* Parses the number that starts @text, in the user's locale or with a point
 * for the decimals, whichever reads further; FALSE when there is none. */
gboolean parse_number(const gchar *text, gdouble *number) {
  gchar *local_end = nullptr;
  gchar *ascii_end = nullptr;

  // The C library's strtod follows the current locale, while g_ascii_strtod always uses a point.
  gdouble local = strtod(text, &local_end);
  gdouble ascii = g_ascii_strtod(text, &ascii_end);

  // Whichever parser read more characters wins: with a comma locale, "1,5" gives local_end after 3
  // characters and ascii_end after 1, so 1.5 is kept; a tie keeps the locale value.
  gdouble value = (ascii_end > local_end) ? ascii : local;
  gchar *end = MAX(ascii_end, local_end);
  // Rejects text with no leading number and values such as infinity, which strtod can read but
  // would not be a usable value.
  if (end == text || !std::isfinite(value))
    return FALSE;

  *number = value;
  return TRUE;
}

gdouble round_to_hundredths(gdouble value) {
  // Rounds to two decimals: 0.456 becomes 0.46 and 1.234 becomes 1.23.
  return std::round(value / 0.01) * 0.01;
}

gboolean transform_rounded(GBinding *, const GValue *from, GValue *to, gpointer) noexcept {
  g_value_set_double(to, round_to_hundredths(g_value_get_double(from)));
  return TRUE;
}

GBinding *bind_spin(VelmoraPlayer *player, const gchar *property, GtkWidget *spin) {
  // SYNC_CREATE copies the player's current value into the spin button as soon as the binding is
  // made; later edits on either side flow to the other.
  return hold_binding(g_object_bind_property_full(
      player, property, spin, "value",
      static_cast<GBindingFlags>(G_BINDING_BIDIRECTIONAL | G_BINDING_SYNC_CREATE),
      transform_rounded, transform_rounded, nullptr, nullptr));
}

void update_volume_icon(VelmoraGtkExtraMenuButton *self) {
  // When muted, the icon is chosen as for a volume of 0.
  gdouble volume = self->mute ? 0 : gtk_spin_button_get_value(GTK_SPIN_BUTTON(self->volume_spin));

  gtk_button_set_icon_name(GTK_BUTTON(self->volume_button),
                           velmora_gtk_get_icon_name_for_volume(static_cast<gfloat>(volume)));
}

void update_separator(VelmoraGtkExtraMenuButton *self) {
  gtk_widget_set_visible(self->top_separator, gtk_widget_get_visible(self->volume_box) ||
                                                  gtk_widget_get_visible(self->speed_box));
}

void update_open_subtitles_enabled(VelmoraGtkExtraMenuButton *self) {
  // Open is enabled only while both the property allows it and the queue has a current item.
  g_simple_action_set_enabled(G_SIMPLE_ACTION(lookup_action(self, open_subtitle_action)),
                              self->can_open_subtitles && self->current_item != nullptr);
}

void on_subtitles_enabled_changed(VelmoraGtkExtraMenuButton *self) noexcept {
  GAction *action = lookup_action(self, subtitle_enabled_action);
  // The action state is a new reference, released automatically at the end of scope.
  g_autoptr(GVariant) state = g_action_get_state(action);
  gboolean enabled = velmora_player_get_subtitles_enabled(self->player);

  // The state is set only when it differs, so an unchanged player value causes no state change.
  if (enabled != g_variant_get_boolean(state))
    g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(enabled));
}

void on_current_item_changed(VelmoraGtkExtraMenuButton *self) noexcept {
  VelmoraQueue *queue = velmora_player_get_queue(self->player);
  VelmoraMediaItem *item = velmora_queue_get_current_item(queue);

  // The queue returned a reference; when the item is unchanged, that extra reference is dropped
  // and nothing else is updated.
  if (item == self->current_item) {
    g_clear_object(&item);
    return;
  }
  g_clear_object(&self->current_item);
  // Takes over the reference from the queue.
  self->current_item = item;
  update_open_subtitles_enabled(self);
}

void on_mute_changed(VelmoraGtkExtraMenuButton *self) noexcept {
  self->mute = velmora_player_get_mute(self->player);
  update_volume_icon(self);
}

// A change-state handler replaces the default handling, so the state must be set here or the
// menu's check would not change; with no player the state still changes but nothing is applied.
void on_subtitle_enabled_change_state(GSimpleAction *action, GVariant *value,
                                      VelmoraGtkExtraMenuButton *self) noexcept {
  if (self->player)
    velmora_player_set_subtitles_enabled(self->player, g_variant_get_boolean(value));
  g_simple_action_set_state(action, value);
}

void on_open_subtitle_activate(GSimpleAction *, GVariant *,
                               VelmoraGtkExtraMenuButton *self) noexcept {
  // Repeats the action's enabled condition, so a direct activation with no item or no permission
  // emits nothing.
  if (!self->can_open_subtitles || !self->current_item)
    return;

  GST_DEBUG_OBJECT(self, "Asking to open subtitles for %" GST_PTR_FORMAT, self->current_item);
  g_signal_emit(self, signals[SIGNAL_OPEN_SUBTITLES], 0, self->current_item);
}

/* Popover: the spin buttons and the subtitle entries follow the player only
 * while it is open. */
void popover_map_cb(GtkWidget *popover, VelmoraGtkExtraMenuButton *self) noexcept {
  // The popover is focusable only while mapped.
  gtk_widget_set_focusable(popover, TRUE);
  if (!self->player)
    return;

  // Any bindings left from an earlier map are dropped before binding again, so a second map does
  // not leave two bindings per spin button.
  clear_binding(&self->volume_binding);
  clear_binding(&self->speed_binding);
  self->volume_binding = bind_spin(self->player, "volume", self->volume_spin);
  self->speed_binding = bind_spin(self->player, "speed", self->speed_spin);

  // Connected only when not yet connected, since the id is reset to 0 only in
  // stop_following_popover.
  if (!self->subtitles_enabled_id) {
    self->subtitles_enabled_id = g_signal_connect_swapped(
        self->player, "notify::subtitles-enabled", G_CALLBACK(on_subtitles_enabled_changed), self);
  }
  // Called directly because the notify handler reports only later changes.
  on_subtitles_enabled_changed(self);

  if (!self->current_item_id) {
    self->current_item_id =
        g_signal_connect_swapped(velmora_player_get_queue(self->player), "notify::current-item",
                                 G_CALLBACK(on_current_item_changed), self);
  }
  // Same for the current item, which also updates whether Open is enabled.
  on_current_item_changed(self);
}

// Needs self->player to still be set to disconnect the handlers, which is why unbind_player calls
// it before clearing the player.
void stop_following_popover(VelmoraGtkExtraMenuButton *self) {
  clear_binding(&self->volume_binding);
  clear_binding(&self->speed_binding);
  if (self->player) {
    g_clear_signal_handler(&self->subtitles_enabled_id, self->player);
    // The handler was connected on the queue, so it is disconnected from the queue.
    g_clear_signal_handler(&self->current_item_id, velmora_player_get_queue(self->player));
  }
}

void popover_unmap_cb(GtkWidget *popover, VelmoraGtkExtraMenuButton *self) noexcept {
  gtk_widget_set_focusable(popover, FALSE);
  stop_following_popover(self);
}

/* A stream list is as wide as its rows only while its own submenu shows. */
void visible_submenu_cb(GtkPopoverMenu *popover, GParamSpec *,
                        VelmoraGtkExtraMenuButton *self) noexcept {
  g_autofree gchar *name = nullptr;

  // The returned name is owned by this function and freed by g_autofree.
  g_object_get(popover, "visible-submenu", &name, nullptr);
  // The comparisons are with translated labels, so a submenu matches only when its name equals the
  // translated "Video", "Audio" or "Subtitles"; a NULL name matches none and turns all three off.
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(self->video_sw),
                                                  g_strcmp0(name, _("Video")) == 0);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(self->audio_sw),
                                                  g_strcmp0(name, _("Audio")) == 0);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(self->subtitle_sw),
                                                  g_strcmp0(name, _("Subtitles")) == 0);
}

/* Spin buttons: the volume reads as a percentage, the speed as a factor. */
void set_spin_text(GtkSpinButton *spin, const gchar *text) {
  // Identical text is not set again, so the editable sees no change when the formatted text
  // already matches.
  if (g_strcmp0(text, gtk_editable_get_text(GTK_EDITABLE(spin))) != 0)
    gtk_editable_set_text(GTK_EDITABLE(spin), text);
}

// Reads the text as a percentage and returns a factor: "50%" gives 0.5, "250" is capped at 2.0,
// "-5" gives 0, and "100.4" gives 1.004, which is snapped to 1.0.
gint volume_spin_input_cb(GtkSpinButton *spin, gdouble *new_value, gpointer) noexcept {
  gdouble value;

  // Text that starts with no number makes the spin button reject the input.
  if (!parse_number(gtk_editable_get_text(GTK_EDITABLE(spin)), &value))
    return GTK_INPUT_ERROR;

  if (value < 0)
    value = 0;
  else if (value > 200)
    value = 2.0;
  else
    value /= 100;
  // Values within 1% of full volume are snapped to exactly 1.0.
  if (value > 0.99 && value < 1.01)
    value = 1.0;

  *new_value = value;
  // TRUE tells the spin button that new_value holds the converted value.
  return TRUE;
}

gboolean volume_spin_output_cb(GtkSpinButton *spin, gpointer) noexcept {
  // Shows the factor as a whole percentage: 0.5 becomes "50%" and 1.004 becomes "100%".
  g_autofree gchar *text = g_strdup_printf("%.0lf%%", gtk_spin_button_get_value(spin) * 100);

  set_spin_text(spin, text);
  // TRUE tells the spin button not to write its own text.
  return TRUE;
}

void volume_spin_value_changed_cb(GtkSpinButton *, VelmoraGtkExtraMenuButton *self) noexcept {
  update_volume_icon(self);
}

// Reads a factor directly: "1.5x" gives 1.5, "0" is raised to 0.05, "3" is capped at 2, and
// "1.005" is snapped to 1.0.
gint speed_spin_input_cb(GtkSpinButton *spin, gdouble *new_value, gpointer) noexcept {
  gdouble value;

  if (!parse_number(gtk_editable_get_text(GTK_EDITABLE(spin)), &value))
    return GTK_INPUT_ERROR;

  if (value < 0.05)
    value = 0.05;
  else if (value > 2)
    value = 2;
  else if (value > 0.99 && value < 1.01)
    value = 1.0;

  *new_value = value;
  return TRUE;
}

gboolean speed_spin_output_cb(GtkSpinButton *spin, gpointer) noexcept {
  // Two decimals with an "x": 1.5 becomes "1.50x".
  g_autofree gchar *text = g_strdup_printf("%.2lfx", gtk_spin_button_get_value(spin));

  set_spin_text(spin, text);
  return TRUE;
}

// The speed icon is updated on each value change, whether it came from the user or from the player
// binding.
void speed_spin_value_changed_cb(GtkSpinButton *spin, VelmoraGtkExtraMenuButton *self) noexcept {
  gtk_button_set_icon_name(
      GTK_BUTTON(self->speed_button),
      velmora_gtk_get_icon_name_for_speed(static_cast<gfloat>(gtk_spin_button_get_value(spin))));
}

/* Stream lists: a selection model over each list, whose selection follows
 * the list's current index. */
GBinding *bind_stream_list(VelmoraStreamList *list, GtkWidget *list_view) {
  // The selection model takes ownership of the reference passed to it, hence the explicit
  // g_object_ref on the player's list.
  GtkSingleSelection *selection = gtk_single_selection_new(G_LIST_MODEL(g_object_ref(list)));

  // Without autoselect, a list with no current stream shows no selected row instead of the first
  // one.
  gtk_single_selection_set_autoselect(selection, FALSE);
  // One-way: the list's current-index drives the selected row; a change of selection is not
  // written back through this binding.
  GBinding *binding = hold_binding(
      g_object_bind_property(list, "current-index", selection, "selected", G_BINDING_SYNC_CREATE));
  gtk_list_view_set_model(GTK_LIST_VIEW(list_view), GTK_SELECTION_MODEL(selection));
  // The list view now holds the selection model, so the local reference is dropped.
  g_object_unref(selection);

  return binding;
}

// Tears down everything tied to the player in reverse order of setup: popover bindings and
// handlers, stream bindings and models, then the mute handler.
void unbind_player(VelmoraGtkExtraMenuButton *self) {
  stop_following_popover(self);

  clear_binding(&self->video_binding);
  clear_binding(&self->audio_binding);
  clear_binding(&self->subtitle_binding);
  // Guarded for when the template children have already been disposed and their pointers cleared.
  if (self->video_list_view) {
    gtk_list_view_set_model(GTK_LIST_VIEW(self->video_list_view), nullptr);
    gtk_list_view_set_model(GTK_LIST_VIEW(self->audio_list_view), nullptr);
    gtk_list_view_set_model(GTK_LIST_VIEW(self->subtitle_list_view), nullptr);
  }
  if (self->player)
    g_clear_signal_handler(&self->mute_id, self->player);
  // The player was never referenced, so it is only forgotten here.
  self->player = nullptr;
}

} // namespace

static void velmora_gtk_extra_menu_button_realize(GtkWidget *widget) {
  auto *self = VELMORA_GTK_EXTRA_MENU_BUTTON(widget);

  // Chained first; the player is then looked up among the ancestors, so the button must already
  // sit inside the widget that provides the player by the time it is realized.
  GTK_WIDGET_CLASS(parent_class)->realize(widget);

  self->player = velmora_gtk_get_player_from_ancestor(widget);
  // Without a player nothing is followed; the popover handlers check for this too.
  if (!self->player)
    return;

  GST_DEBUG_OBJECT(self, "Following the streams of player %p", self->player);
  self->mute_id =
      g_signal_connect_swapped(self->player, "notify::mute", G_CALLBACK(on_mute_changed), self);
  // Called directly so the icon matches the current mute state before any notify arrives.
  on_mute_changed(self);

  self->video_binding =
      bind_stream_list(velmora_player_get_video_streams(self->player), self->video_list_view);
  self->audio_binding =
      bind_stream_list(velmora_player_get_audio_streams(self->player), self->audio_list_view);
  self->subtitle_binding =
      bind_stream_list(velmora_player_get_subtitle_streams(self->player), self->subtitle_list_view);
}

static void velmora_gtk_extra_menu_button_unrealize(GtkWidget *widget) {
  // All ties to the player are dropped before chaining up, since the player is looked up again at
  // the next realize.
  unbind_player(VELMORA_GTK_EXTRA_MENU_BUTTON(widget));

  GTK_WIDGET_CLASS(parent_class)->unrealize(widget);
}

// Mirrors the expand flags of the inner menu button, and reports no expansion while it is not set.
static void velmora_gtk_extra_menu_button_compute_expand(GtkWidget *widget, gboolean *hexpand,
                                                         gboolean *vexpand) {
  auto *self = VELMORA_GTK_EXTRA_MENU_BUTTON(widget);

  *hexpand =
      self->menu_button && gtk_widget_compute_expand(self->menu_button, GTK_ORIENTATION_HORIZONTAL);
  *vexpand =
      self->menu_button && gtk_widget_compute_expand(self->menu_button, GTK_ORIENTATION_VERTICAL);
}

static void velmora_gtk_extra_menu_button_get_property(GObject *object, guint prop_id,
                                                       GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_GTK_EXTRA_MENU_BUTTON(object);

  switch (prop_id) {
  case PROP_VOLUME_VISIBLE:
    g_value_set_boolean(value, velmora_gtk_extra_menu_button_get_volume_visible(self));
    break;
  case PROP_SPEED_VISIBLE:
    g_value_set_boolean(value, velmora_gtk_extra_menu_button_get_speed_visible(self));
    break;
  case PROP_CAN_OPEN_SUBTITLES:
    g_value_set_boolean(value, velmora_gtk_extra_menu_button_get_can_open_subtitles(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_extra_menu_button_set_property(GObject *object, guint prop_id,
                                                       const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_GTK_EXTRA_MENU_BUTTON(object);

  switch (prop_id) {
  case PROP_VOLUME_VISIBLE:
    velmora_gtk_extra_menu_button_set_volume_visible(self, g_value_get_boolean(value));
    break;
  case PROP_SPEED_VISIBLE:
    velmora_gtk_extra_menu_button_set_speed_visible(self, g_value_get_boolean(value));
    break;
  case PROP_CAN_OPEN_SUBTITLES:
    velmora_gtk_extra_menu_button_set_can_open_subtitles(self, g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_extra_menu_button_init(VelmoraGtkExtraMenuButton *self) {
  // Must come first: it fills in the template child pointers used below.
  gtk_widget_init_template(GTK_WIDGET(self));

  // One factory is shared by the three lists; g_autoptr drops the local reference once the list
  // views hold theirs.
  g_autoptr(GtkListItemFactory) factory = gtk_builder_list_item_factory_new_from_resource(
      nullptr, VELMORA_GTK_RESOURCE_PREFIX "/ui/velmora-gtk-stream-list-item.ui");
  gtk_list_view_set_factory(GTK_LIST_VIEW(self->video_list_view), factory);
  gtk_list_view_set_factory(GTK_LIST_VIEW(self->audio_list_view), factory);
  gtk_list_view_set_factory(GTK_LIST_VIEW(self->subtitle_list_view), factory);

  self->action_group = g_simple_action_group_new();
  // CSS classes set on this widget are copied to the inner menu button.
  g_object_bind_property(self, "css-classes", self->menu_button, "css-classes", G_BINDING_DEFAULT);

  // Starts as TRUE and is brought in line with the player each time the popover maps.
  GSimpleAction *enabled =
      g_simple_action_new_stateful(subtitle_enabled_action, nullptr, g_variant_new_boolean(TRUE));
  g_signal_connect(enabled, "change-state", G_CALLBACK(on_subtitle_enabled_change_state), self);
  g_action_map_add_action(G_ACTION_MAP(self->action_group), G_ACTION(enabled));
  // The action group now holds the action, so the local reference is dropped.
  g_object_unref(enabled);

  GSimpleAction *open = g_simple_action_new(open_subtitle_action, nullptr);
  g_signal_connect(open, "activate", G_CALLBACK(on_open_subtitle_activate), self);
  g_action_map_add_action(G_ACTION_MAP(self->action_group), G_ACTION(open));
  g_object_unref(open);

  gtk_widget_insert_action_group(GTK_WIDGET(self), "velmoragtk",
                                 G_ACTION_GROUP(self->action_group));

  // Open stays disabled until the property is set and the queue has a current item.
  self->can_open_subtitles = FALSE;
  update_open_subtitles_enabled(self);

  /* Named wherever assistive technologies may land: this widget, the menu
   * button and the toggle button inside it that takes the focus. */
  const gchar *label = _("More Options");
  gtk_accessible_update_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(self->menu_button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 label, -1);
  // The menu button's first child is labelled only when it is a button.
  GtkWidget *toggle = gtk_widget_get_first_child(self->menu_button);
  if (toggle && GTK_IS_BUTTON(toggle))
    gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, label,
                                   -1);
}

static void velmora_gtk_extra_menu_button_dispose(GObject *object) {
  auto *self = VELMORA_GTK_EXTRA_MENU_BUTTON(object);

  // Runs before the template is disposed, while the list views it clears are still set.
  unbind_player(self);
  gtk_widget_dispose_template(GTK_WIDGET(self), VELMORA_GTK_TYPE_EXTRA_MENU_BUTTON);

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_gtk_extra_menu_button_finalize(GObject *object) {
  auto *self = VELMORA_GTK_EXTRA_MENU_BUTTON(object);

  // Releases the current item reference and the action group created in init.
  g_clear_object(&self->current_item);
  g_clear_object(&self->action_group);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_gtk_extra_menu_button_class_init(VelmoraGtkExtraMenuButtonClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  constexpr GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  // Called before any _() use, including the translated label in init and the names compared in
  // visible_submenu_cb.
  velmora_gtk_init_translations();

  gobject_class->get_property = velmora_gtk_extra_menu_button_get_property;
  gobject_class->set_property = velmora_gtk_extra_menu_button_set_property;
  gobject_class->dispose = velmora_gtk_extra_menu_button_dispose;
  gobject_class->finalize = velmora_gtk_extra_menu_button_finalize;
  widget_class->realize = velmora_gtk_extra_menu_button_realize;
  widget_class->unrealize = velmora_gtk_extra_menu_button_unrealize;
  widget_class->compute_expand = velmora_gtk_extra_menu_button_compute_expand;

  /**
   * VelmoraGtkExtraMenuButton:volume-visible:
   *
   * Whether the menu shows the volume row.
   */
  props[PROP_VOLUME_VISIBLE] = g_param_spec_boolean("volume-visible", nullptr, nullptr, TRUE, rw);

  /**
   * VelmoraGtkExtraMenuButton:speed-visible:
   *
   * Whether the menu shows the speed row.
   */
  props[PROP_SPEED_VISIBLE] = g_param_spec_boolean("speed-visible", nullptr, nullptr, TRUE, rw);

  /**
   * VelmoraGtkExtraMenuButton:can-open-subtitles:
   *
   * Whether the subtitles submenu offers "Open…", which emits
   * #VelmoraGtkExtraMenuButton::open-subtitles.
   */
  props[PROP_CAN_OPEN_SUBTITLES] =
      g_param_spec_boolean("can-open-subtitles", nullptr, nullptr, FALSE, rw);

  g_object_class_install_properties(gobject_class, N_PROPS, props);

  /**
   * VelmoraGtkExtraMenuButton::open-subtitles:
   * @button: the #VelmoraGtkExtraMenuButton
   * @item: the #VelmoraMediaItem to add subtitles to
   *
   * Asks the application to let the user choose a subtitle file for @item.
   */
  signals[SIGNAL_OPEN_SUBTITLES] =
      g_signal_new("open-subtitles", G_TYPE_FROM_CLASS(klass),
                   G_SIGNAL_RUN_LAST | G_SIGNAL_NO_RECURSE | G_SIGNAL_NO_HOOKS, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 1, VELMORA_TYPE_MEDIA_ITEM);

  // The stream check button type must be registered before the template is parsed, since the
  // template refers to it by name.
  g_type_ensure(VELMORA_GTK_TYPE_STREAM_CHECK_BUTTON);

  gtk_widget_class_set_template_from_resource(widget_class, VELMORA_GTK_RESOURCE_PREFIX
                                              "/ui/velmora-gtk-extra-menu-button.ui");
  // Each bound name must match an object id in the template for its field to be filled in.
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, menu_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, volume_box);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, volume_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, volume_spin);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, speed_box);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, speed_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, speed_spin);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, top_separator);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, video_list_view);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, video_sw);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, audio_list_view);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, audio_sw);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, subtitle_list_view);
  gtk_widget_class_bind_template_child(widget_class, VelmoraGtkExtraMenuButton, subtitle_sw);
  // These callbacks are connected to signals by name from the template.
  gtk_widget_class_bind_template_callback(widget_class, popover_map_cb);
  gtk_widget_class_bind_template_callback(widget_class, popover_unmap_cb);
  gtk_widget_class_bind_template_callback(widget_class, visible_submenu_cb);
  gtk_widget_class_bind_template_callback(widget_class, volume_spin_input_cb);
  gtk_widget_class_bind_template_callback(widget_class, volume_spin_output_cb);
  gtk_widget_class_bind_template_callback(widget_class, volume_spin_value_changed_cb);
  gtk_widget_class_bind_template_callback(widget_class, speed_spin_input_cb);
  gtk_widget_class_bind_template_callback(widget_class, speed_spin_output_cb);
  gtk_widget_class_bind_template_callback(widget_class, speed_spin_value_changed_cb);

  // A bin layout gives the whole allocation to the child, the inner menu button.
  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_BUTTON);
  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-extra-menu-button");
}

/**
 * velmora_gtk_extra_menu_button_new:
 *
 * Creates a menu button with volume, speed and stream choices for the player
 * of the AV widget it is put in.
 *
 * Returns: a new #VelmoraGtkExtraMenuButton
 */
GtkWidget *velmora_gtk_extra_menu_button_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_EXTRA_MENU_BUTTON, nullptr));
}

/**
 * velmora_gtk_extra_menu_button_set_volume_visible:
 * @button: a #VelmoraGtkExtraMenuButton
 * @visible: whether to show the volume row
 *
 * Shows or hides the volume row of the menu.
 */
void velmora_gtk_extra_menu_button_set_volume_visible(VelmoraGtkExtraMenuButton *self,
                                                      gboolean visible) {
  g_return_if_fail(VELMORA_GTK_IS_EXTRA_MENU_BUTTON(self));

  // Normalised so that any nonzero value, such as 2, compares equal to the TRUE that
  // gtk_widget_get_visible returns.
  visible = !!visible;
  // Returns early when nothing changes, so with explicit notify no notification is emitted for a
  // no-op set.
  if (gtk_widget_get_visible(self->volume_box) == visible)
    return;

  gtk_widget_set_visible(self->volume_box, visible);
  // The separator is recomputed because it depends on both rows.
  update_separator(self);
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_VOLUME_VISIBLE]);
}

/**
 * velmora_gtk_extra_menu_button_get_volume_visible:
 * @button: a #VelmoraGtkExtraMenuButton
 *
 * Tells whether the menu shows the volume row.
 *
 * Returns: whether the menu shows the volume row
 */
gboolean velmora_gtk_extra_menu_button_get_volume_visible(VelmoraGtkExtraMenuButton *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_EXTRA_MENU_BUTTON(self), FALSE);

  return gtk_widget_get_visible(self->volume_box);
}

/**
 * velmora_gtk_extra_menu_button_set_speed_visible:
 * @button: a #VelmoraGtkExtraMenuButton
 * @visible: whether to show the speed row
 *
 * Shows or hides the speed row of the menu.
 */
void velmora_gtk_extra_menu_button_set_speed_visible(VelmoraGtkExtraMenuButton *self,
                                                     gboolean visible) {
  g_return_if_fail(VELMORA_GTK_IS_EXTRA_MENU_BUTTON(self));

  // Same normalisation and early return as for the volume row.
  visible = !!visible;
  if (gtk_widget_get_visible(self->speed_box) == visible)
    return;

  gtk_widget_set_visible(self->speed_box, visible);
  update_separator(self);
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_SPEED_VISIBLE]);
}

/**
 * velmora_gtk_extra_menu_button_get_speed_visible:
 * @button: a #VelmoraGtkExtraMenuButton
 *
 * Tells whether the menu shows the speed row.
 *
 * Returns: whether the menu shows the speed row
 */
gboolean velmora_gtk_extra_menu_button_get_speed_visible(VelmoraGtkExtraMenuButton *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_EXTRA_MENU_BUTTON(self), FALSE);

  return gtk_widget_get_visible(self->speed_box);
}

/**
 * velmora_gtk_extra_menu_button_set_can_open_subtitles:
 * @button: a #VelmoraGtkExtraMenuButton
 * @allowed: whether to offer opening a subtitle file
 *
 * Offers "Open…" in the subtitles submenu while the queue has a current item;
 * choosing it emits #VelmoraGtkExtraMenuButton::open-subtitles.
 */
void velmora_gtk_extra_menu_button_set_can_open_subtitles(VelmoraGtkExtraMenuButton *self,
                                                          gboolean allowed) {
  g_return_if_fail(VELMORA_GTK_IS_EXTRA_MENU_BUTTON(self));

  // Normalised so the comparison with the stored TRUE or FALSE works for any nonzero value.
  allowed = !!allowed;
  if (self->can_open_subtitles == allowed)
    return;

  self->can_open_subtitles = allowed;
  // Rechecked here because the Open action depends on this flag as well as on the current item.
  update_open_subtitles_enabled(self);
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_CAN_OPEN_SUBTITLES]);
}

/**
 * velmora_gtk_extra_menu_button_get_can_open_subtitles:
 * @button: a #VelmoraGtkExtraMenuButton
 *
 * Tells whether the subtitles submenu offers "Open…".
 *
 * Returns: whether the subtitles submenu offers "Open…"
 */
gboolean velmora_gtk_extra_menu_button_get_can_open_subtitles(VelmoraGtkExtraMenuButton *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_EXTRA_MENU_BUTTON(self), FALSE);

  return self->can_open_subtitles;
}
