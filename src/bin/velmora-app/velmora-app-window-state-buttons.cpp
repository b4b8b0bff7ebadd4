/* Velmora app: minimize, maximize and close buttons drawn in the order of
 * the desktop's decoration layout ("gtk-decoration-layout"), for a window
 * that has no system title bar. A widget placed at the left shows the
 * buttons before the layout's ":", one at the right those after it. */
#include "velmora-app-window-state-buttons.h"

#include "velmora-app-config.h"
#include "velmora-gobject-cpp.h"

// The three state buttons come from the template. menu_button comes from the construct-only
// property and stays first in the box, ahead of the ordered buttons.
struct _VelmoraAppWindowStateButtons {
  GtkBox parent;

  GtkWidget *minimize_button;
  GtkWidget *maximize_button;
  GtkWidget *close_button;
  GtkWidget *menu_button;

  // position picks the side of the layout to read; has_* record which buttons that side names;
  // is_fullscreen hides minimize and maximize.
  GtkPositionType position;
  gboolean has_minimize, has_maximize, has_close;
  gboolean is_maximized, is_fullscreen;

  GtkSettings *settings;
  gulong layout_handler;
  GdkSurface *surface;
  gulong state_handler;
};

G_DEFINE_FINAL_TYPE(VelmoraAppWindowStateButtons, velmora_app_window_state_buttons, GTK_TYPE_BOX)

enum { PROP_0, PROP_POSITION, PROP_MENU_BUTTON, N_PROPS };
static GParamSpec *props[N_PROPS];

/* Fills @order with the buttons of one side of @layout as letters: 'i'
 * minimize, 'a' maximize, 'c' close. */
void velmora_app_window_state_buttons_parse_layout(const gchar *layout, GtkPositionType position,
                                                   gchar *order, gsize order_size) {
  // "icon,minimize:maximize,close" gives "i" for GTK_POS_LEFT and "ac" for the right. Without a
  // colon the whole string is the left side and the right gets nothing. Unknown names are skipped,
  // and a repeated name is stored once.
  gsize n = 0;
  order[0] = '\0';
  if (!layout || !*layout)
    return;
  const gchar *colon = strchr(layout, ':');
  const gchar *start, *end;
  if (position == GTK_POS_LEFT) {
    start = layout;
    end = colon ? colon : layout + strlen(layout);
  } else {
    if (!colon)
      return;
    start = colon + 1;
    end = start + strlen(start);
  }
  const gchar *name = start;
  // n + 1 < order_size keeps room for the terminator, so at most order_size - 1 letters are
  // stored.
  while (name < end && n + 1 < order_size) {
    gchar which = 0;
    if (g_str_has_prefix(name, "minimize"))
      which = 'i';
    else if (g_str_has_prefix(name, "maximize"))
      which = 'a';
    else if (g_str_has_prefix(name, "close"))
      which = 'c';
    // The strchr check on order drops repeats: "close,close" gives just "c".
    if (which && !strchr(order, which)) {
      order[n++] = which;
      order[n] = '\0';
    }
    // The search is bounded by end, so on the left side it never passes the colon into the right
    // side's names.
    const gchar *comma = static_cast<const gchar *>(memchr(name, ',', end - name));
    if (!comma)
      break;
    name = comma + 1;
  }
}

// Fullscreen hides minimize and maximize but never close. The "filled" class is set when anything
// shows, and a set menu button always counts.
static void refresh_visibility(VelmoraAppWindowStateButtons *self) {
  gtk_widget_set_visible(self->minimize_button, self->has_minimize && !self->is_fullscreen);
  gtk_widget_set_visible(self->maximize_button, self->has_maximize && !self->is_fullscreen);
  gtk_widget_set_visible(self->close_button, self->has_close);
  const bool filled = self->menu_button || gtk_widget_get_visible(self->minimize_button) ||
                      gtk_widget_get_visible(self->maximize_button) ||
                      gtk_widget_get_visible(self->close_button);
  if (filled)
    gtk_widget_add_css_class(GTK_WIDGET(self), "filled");
  else
    gtk_widget_remove_css_class(GTK_WIDGET(self), "filled");
}

static void refresh_layout(VelmoraAppWindowStateButtons *self) {
  g_autofree gchar *layout = nullptr;
  if (self->settings)
    g_object_get(self->settings, "gtk-decoration-layout", &layout, nullptr);
  // Eight bytes hold up to seven letters; at most three distinct letters are ever stored.
  gchar order[8];
  velmora_app_window_state_buttons_parse_layout(layout, self->position, order, sizeof(order));

  // Resetting the flags first hides any button that the current layout no longer names.
  self->has_minimize = self->has_maximize = self->has_close = FALSE;
  // Each named button goes right after the previous one, starting after the menu button. With no
  // menu button, reorder after NULL moves the first button to the front. For "ac" the box reads
  // menu, maximize, close, and an unnamed minimize stays hidden.
  GtkWidget *previous = self->menu_button;
  for (const gchar *c = order; *c; c++) {
    GtkWidget *button = *c == 'i' ? self->minimize_button : *c == 'a' ? self->maximize_button : self->close_button;
    (*c == 'i' ? self->has_minimize : *c == 'a' ? self->has_maximize : self->has_close) = TRUE;
    gtk_box_reorder_child_after(GTK_BOX(self), button, previous);
    previous = button;
  }
  refresh_visibility(self);
}

static void layout_changed_cb(GtkSettings *, GParamSpec *, VelmoraAppWindowStateButtons *self) noexcept {
  refresh_layout(self);
}

static void toplevel_state_cb(GdkToplevel *toplevel, GParamSpec *, VelmoraAppWindowStateButtons *self) noexcept {
  const GdkToplevelState state = gdk_toplevel_get_state(toplevel);
  // The maximize icon follows every state change. Visibility is refreshed only when fullscreen
  // actually flips.
  self->is_maximized = (state & GDK_TOPLEVEL_STATE_MAXIMIZED) != 0;
  gtk_button_set_icon_name(GTK_BUTTON(self->maximize_button),
                           self->is_maximized ? "window-restore-symbolic" : "window-maximize-symbolic");
  const gboolean fullscreen = (state & GDK_TOPLEVEL_STATE_FULLSCREEN) != 0;
  if (fullscreen != self->is_fullscreen) {
    self->is_fullscreen = fullscreen;
    refresh_visibility(self);
  }
}

// Called from realize, unrealize and dispose; each block runs only for what is held, so repeated
// calls do nothing.
static void disconnect_all(VelmoraAppWindowStateButtons *self) {
  if (self->settings) {
    g_clear_signal_handler(&self->layout_handler, self->settings);
    g_clear_object(&self->settings);
  }
  if (self->surface) {
    g_clear_signal_handler(&self->state_handler, self->surface);
    g_clear_object(&self->surface);
  }
}

static void velmora_app_window_state_buttons_realize(GtkWidget *widget) {
  auto *self = VELMORA_APP_WINDOW_STATE_BUTTONS(widget);
  // Chaining up first gives the widget its native surface. Old connections are dropped before new
  // ones, so a second realize does not connect twice. Calling toplevel_state_cb directly picks up
  // the state the surface already has. A surface that is not a toplevel gets no state tracking.
  GTK_WIDGET_CLASS(velmora_app_window_state_buttons_parent_class)->realize(widget);

  disconnect_all(self);
  self->settings = GTK_SETTINGS(g_object_ref(gtk_widget_get_settings(widget)));
  self->layout_handler = g_signal_connect(self->settings, "notify::gtk-decoration-layout",
                                          G_CALLBACK(layout_changed_cb), self);
  GdkSurface *surface = gtk_native_get_surface(gtk_widget_get_native(widget));
  if (GDK_IS_TOPLEVEL(surface)) {
    self->surface = GDK_SURFACE(g_object_ref(surface));
    self->state_handler = g_signal_connect(surface, "notify::state", G_CALLBACK(toplevel_state_cb), self);
    toplevel_state_cb(GDK_TOPLEVEL(surface), nullptr, self);
  }
  refresh_layout(self);
}

static void velmora_app_window_state_buttons_unrealize(GtkWidget *widget) {
  // Disconnects before chaining up, so the references and handlers go while the surface still
  // exists.
  disconnect_all(VELMORA_APP_WINDOW_STATE_BUTTONS(widget));
  GTK_WIDGET_CLASS(velmora_app_window_state_buttons_parent_class)->unrealize(widget);
}

static void velmora_app_window_state_buttons_init(VelmoraAppWindowStateButtons *self) {
  // GTK_POS_RIGHT is the default. A "position" given at construction is set before constructed
  // runs, which then adds the matching "left" or "right" CSS class.
  self->position = GTK_POS_RIGHT;
  gtk_widget_init_template(GTK_WIDGET(self));
}

static void velmora_app_window_state_buttons_constructed(GObject *object) {
  auto *self = VELMORA_APP_WINDOW_STATE_BUTTONS(object);
  G_OBJECT_CLASS(velmora_app_window_state_buttons_parent_class)->constructed(object);
  gtk_widget_add_css_class(GTK_WIDGET(self), self->position == GTK_POS_LEFT ? "left" : "right");
}

static void velmora_app_window_state_buttons_dispose(GObject *object) {
  auto *self = VELMORA_APP_WINDOW_STATE_BUTTONS(object);
  disconnect_all(self);
  gtk_widget_dispose_template(GTK_WIDGET(self), VELMORA_APP_TYPE_WINDOW_STATE_BUTTONS);
  // The menu button is not a template child, so dispose_template does not remove it; it is removed
  // here and the pointer cleared. The NULL check covers dispose running more than once.
  if (self->menu_button) {
    gtk_box_remove(GTK_BOX(self), self->menu_button);
    self->menu_button = nullptr;
  }
  G_OBJECT_CLASS(velmora_app_window_state_buttons_parent_class)->dispose(object);
}

static void velmora_app_window_state_buttons_set_property(GObject *object, guint prop_id, const GValue *value,
                                                          GParamSpec *pspec) {
  auto *self = VELMORA_APP_WINDOW_STATE_BUTTONS(object);
  switch (prop_id) {
  case PROP_POSITION:
    self->position = static_cast<GtkPositionType>(g_value_get_enum(value));
    break;
  case PROP_MENU_BUTTON:
    // A NULL value is ignored. Prepending puts the menu button first, which refresh_layout relies
    // on when it orders the others after it.
    if (GtkWidget *button = GTK_WIDGET(g_value_get_object(value))) {
      self->menu_button = button;
      gtk_box_prepend(GTK_BOX(self), button);
      refresh_visibility(self);
    }
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_app_window_state_buttons_class_init(VelmoraAppWindowStateButtonsClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  object_class->constructed = velmora_app_window_state_buttons_constructed;
  object_class->dispose = velmora_app_window_state_buttons_dispose;
  object_class->set_property = velmora_app_window_state_buttons_set_property;
  widget_class->realize = velmora_app_window_state_buttons_realize;
  widget_class->unrealize = velmora_app_window_state_buttons_unrealize;

  // Both properties are write-only and construct-only, so position and the menu button are fixed
  // for the widget's life.
  const GParamFlags flags = G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS;
  props[PROP_POSITION] =
      g_param_spec_enum("position", nullptr, nullptr, GTK_TYPE_POSITION_TYPE, GTK_POS_RIGHT, flags);
  props[PROP_MENU_BUTTON] = g_param_spec_object("menu-button", nullptr, nullptr, GTK_TYPE_MENU_BUTTON, flags);
  g_object_class_install_properties(object_class, N_PROPS, props);

  gtk_widget_class_set_template_from_resource(widget_class, VELMORA_APP_RESOURCE_BASE
                                              "/velmora-app/ui/velmora-app-window-state-buttons.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppWindowStateButtons, minimize_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppWindowStateButtons, maximize_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppWindowStateButtons, close_button);
  gtk_widget_class_set_css_name(widget_class, "velmora-app-window-state-buttons");
}
