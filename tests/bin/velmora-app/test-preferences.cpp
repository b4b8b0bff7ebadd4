/* Tests of the preferences window in-process, with enhancers of its own
 * (tests/bin/velmora-app/enhancers): a row per persistent enhancer property
 * by its type, bound both ways to the enhancer's settings, "Restore
 * default", the page without enhancers, the server switch, the plugin
 * ranking page's button and a cancelled path chooser. Runs on X11 and on
 * Wayland. */
#include <functional>
#include <string>

#include "app-test-utils.h"
#include "velmora-app-preferences-window.h"

using namespace app_test;

static VelmoraAppApplication *app;

static VelmoraAppPreferencesWindow *open_preferences() {
  auto *prefs = VELMORA_APP_PREFERENCES_WINDOW(velmora_app_preferences_window_new(GTK_APPLICATION(app)));
  gtk_window_present(GTK_WINDOW(prefs));
  g_assert_true(wait_until([prefs] { return gtk_widget_get_mapped(GTK_WIDGET(prefs)); }));
  return prefs;
}

static GtkWidget *find_row(GtkWidget *widget, const gchar *title) {
  if (ADW_IS_PREFERENCES_ROW(widget) &&
      g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)), title) == 0)
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find_row(child, title))
      return found;
  }
  return nullptr;
}

static GtkWidget *find_descendant(GtkWidget *widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find_descendant(child, type))
      return found;
  }
  return nullptr;
}

static GtkWidget *find_button(GtkWidget *widget, const gchar *label) {
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0 &&
      gtk_widget_is_drawable(widget))
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find_button(child, label))
      return found;
  }
  return nullptr;
}

/* Selects the string @value in a combo row over strings. */
static void select_string(GtkWidget *combo, const gchar *value) {
  GListModel *model = adw_combo_row_get_model(ADW_COMBO_ROW(combo));
  for (guint i = 0; i < g_list_model_get_n_items(model); i++) {
    g_autoptr(GtkStringObject) item = GTK_STRING_OBJECT(g_list_model_get_item(model, i));
    if (g_str_equal(gtk_string_object_get_string(item), value)) {
      adw_combo_row_set_selected(ADW_COMBO_ROW(combo), i);
      return;
    }
  }
  g_error("no \"%s\" in the combo row", value);
}

/* The enhancer rows by title, in order. */
static std::string enhancer_rows(VelmoraAppPreferencesWindow *prefs) {
  std::string titles;
  for (GList *l = velmora_app_preferences_window_get_enhancer_rows(prefs); l; l = l->next)
    titles += std::string(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(l->data))) + ";";
  return titles;
}

static GSettings *enhancer_settings(const gchar *module) {
  g_autoptr(VelmoraEnhancerProxy) proxy =
      velmora_enhancer_proxy_list_get_proxy_by_module(velmora_get_global_enhancer_proxies(), module);
  g_assert_nonnull(proxy);
  return velmora_enhancer_proxy_get_settings(proxy);
}

static VelmoraAppPreferencesWindow *open_enhancer(const gchar *module) {
  VelmoraAppPreferencesWindow *prefs = open_preferences();
  velmora_app_preferences_window_open_enhancers_page(prefs);
  g_assert_true(velmora_app_preferences_window_select_enhancer(prefs, module));
  return prefs;
}

static void reset_enhancer_settings(GSettings *settings) {
  g_autoptr(GSettingsSchema) schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  g_auto(GStrv) keys = g_settings_schema_list_keys(schema);
  for (gchar **key = keys; *key; key++)
    g_settings_reset(settings, *key);
}

static GtkWidget *find_restore_button(GtkWidget *widget) {
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_widget_get_tooltip_text(widget), "Restore default") == 0)
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find_restore_button(child))
      return found;
  }
  return nullptr;
}

/* The settings object the window's rows are bound to: writes through a
 * second key-file backend on the same file could race with the window's. */
static GSettings *row_settings(GtkWidget *row) {
  GtkWidget *button = find_restore_button(row);
  g_assert_nonnull(button);
  return G_SETTINGS(g_object_get_data(G_OBJECT(button), "velmora-settings"));
}

static void click_restore(GtkWidget *row) {
  GtkWidget *button = find_restore_button(row);
  g_assert_nonnull(button);
  g_signal_emit_by_name(button, "clicked");
}

/* Each persistent property gets the row its type asks for, titled with its
 * nick and explained by its blurb; per-player properties and a type no row
 * shows (with a warning) get none. The page shows the enhancer's module,
 * description and version. */
static void test_rows_by_type() {
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "Unsupported enhancer \"big\" property type: gint64");
  VelmoraAppPreferencesWindow *prefs = open_enhancer("test-prefs");
  g_test_assert_expected_messages();

  const std::string titles = enhancer_rows(prefs);
  g_assert_cmpstr(titles.c_str(), ==,
                  "Enabled;Quality;Limit;Ratio;Label;Cookies file;Download folder;State;Seek flags;");
  static const struct {
    const gchar *title;
    GType (*type)();
    gdouble lower, upper, step;
  } rows[] = {
      {"Enabled", adw_switch_row_get_type, 0, 0, 0},
      {"Quality", adw_spin_row_get_type, -10, 10, 1},
      {"Limit", adw_spin_row_get_type, 1, 100, 1},
      {"Ratio", adw_spin_row_get_type, 0.5, 4, 0.25},
      {"Label", adw_entry_row_get_type, 0, 0, 0},
      {"Cookies file", adw_action_row_get_type, 0, 0, 0},
      {"Download folder", adw_action_row_get_type, 0, 0, 0},
      {"State", adw_combo_row_get_type, 0, 0, 0},
      {"Seek flags", adw_expander_row_get_type, 0, 0, 0},
  };
  for (const auto &r : rows) {
    GtkWidget *row = find_row(GTK_WIDGET(prefs), r.title);
    g_assert_nonnull(row);
    g_assert_true(G_OBJECT_TYPE(row) == r.type());
    g_assert_nonnull(gtk_widget_get_tooltip_text(row));
    if (r.step > 0) {
      GtkAdjustment *adjustment = adw_spin_row_get_adjustment(ADW_SPIN_ROW(row));
      g_assert_cmpfloat(gtk_adjustment_get_lower(adjustment), ==, r.lower);
      g_assert_cmpfloat(gtk_adjustment_get_upper(adjustment), ==, r.upper);
      g_assert_cmpfloat(gtk_adjustment_get_step_increment(adjustment), ==, r.step);
    }
  }
  for (const auto &[title, value] : {std::pair{"Module", "test-prefs"}, std::pair{"Description", "Has a setting of "
                                                                                                  "every kind"},
                                     std::pair{"Version", "3.2"}}) {
    GtkWidget *row = find_row(GTK_WIDGET(prefs), title);
    g_assert_nonnull(row);
    g_assert_cmpstr(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), ==, value);
  }
  g_assert_null(find_row(GTK_WIDGET(prefs), "User agent"));

  /* Another enhancer replaces the rows. */
  g_assert_true(velmora_app_preferences_window_select_enhancer(prefs, "test-local-only"));
  const std::string replaced = enhancer_rows(prefs);
  g_assert_cmpstr(replaced.c_str(), ==, "No configurable properties;");
  g_assert_null(find_row(GTK_WIDGET(prefs), "Enabled"));
  destroy_window(GTK_WINDOW(prefs));
}

/* A property's value as text: strings as they are, others serialized. */
static std::string property_text(GObject *object, const gchar *property) {
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  g_assert_nonnull(pspec);
  g_auto(GValue) value = G_VALUE_INIT;
  g_value_init(&value, pspec->value_type);
  g_object_get_property(object, property, &value);
  if (G_VALUE_HOLDS_STRING(&value))
    return g_value_get_string(&value) ? g_value_get_string(&value) : "";
  g_autofree gchar *text = gst_value_serialize(&value);
  return text;
}

static void set_property_text(GObject *object, const gchar *property, const gchar *text) {
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  g_auto(GValue) value = G_VALUE_INIT;
  g_value_init(&value, pspec->value_type);
  if (G_VALUE_HOLDS_STRING(&value))
    g_value_set_string(&value, text);
  else
    g_assert_true(gst_value_deserialize(&value, text));
  g_object_set_property(object, property, &value);
}

static std::string stored_text(GSettings *settings, const gchar *key) {
  g_autoptr(GVariant) value = g_settings_get_value(settings, key);
  g_autofree gchar *text = g_variant_print(value, TRUE);
  return text;
}

/* The window's settings and the test's are two key-file backends on one
 * file: each sees the other's writes once its file monitor reports them. */
#define ASSERT_SOON_STR(expr, expected)                                                           \
  G_STMT_START {                                                                                \
    if (!wait_until([&] { return (expr) == std::string(expected); }, 10)) {                       \
      const std::string actual_ = (expr);                                                       \
      g_assert_cmpstr(actual_.c_str(), ==, (expected));                                         \
    }                                                                                           \
  }                                                                                             \
  G_STMT_END

/* Rows and the enhancer's settings follow each other both ways, and each
 * row's "Restore default" resets its key, which the row follows. */
static void test_bindings_and_restore() {
  g_autoptr(GSettings) own_settings = enhancer_settings("test-prefs");
  reset_enhancer_settings(own_settings);
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "Unsupported enhancer*");
  VelmoraAppPreferencesWindow *prefs = open_enhancer("test-prefs");
  g_test_assert_expected_messages();
  GSettings *settings = row_settings(find_row(GTK_WIDGET(prefs), "Enabled"));

  /* Set on the row (stored as), restored (row shows), set in the settings
   * (row shows). */
  static const struct {
    const gchar *title, *key, *property;
    const gchar *row_value, *stored;
    const gchar *row_default;
    const gchar *setting, *row_shows;
  } cases[] = {
      {"Enabled", "enabled", "active", "false", "false", "true", "false", "false"},
      {"Quality", "quality", "value", "-3", "-3", "5", "7", "7"},
      {"Limit", "limit", "value", "99", "uint32 99", "10", "uint32 42", "42"},
      {"Ratio", "ratio", "value", "2.25", "2.25", "1.5", "3.5", "3.5"},
      {"Label", "label", "text", "fancy", "'fancy'", "plain", "'other'", "other"},
      {"Cookies file", "cookies", "subtitle", "/tmp/cookies.txt", "'/tmp/cookies.txt'", "", "'/var/c'", "/var/c"},
      {"Download folder", "download-dir", "subtitle", "/tmp", "'/tmp'", "", "'/srv'", "/srv"},
      /* Enum rows store nicks; GstState lists "void-pending" first. */
      {"State", "state", "selected", "3", "'paused'", "1", "'playing'", "4"},
  };
  for (const auto &c : cases) {
    g_test_message("row %s", c.title);
    GtkWidget *row = find_row(GTK_WIDGET(prefs), c.title);
    g_assert_nonnull(row);
    set_property_text(G_OBJECT(row), c.property, c.row_value);
    ASSERT_SOON_STR(stored_text(settings, c.key), c.stored);

    /* The key goes back to its default (a row may write the default back
     * as it follows, which is the same value). */
    click_restore(row);
    g_assert_true(wait_until([&] {
      g_autoptr(GVariant) value = g_settings_get_value(settings, c.key);
      g_autoptr(GVariant) default_value = g_settings_get_default_value(settings, c.key);
      return g_variant_equal(value, default_value);
    }));
    ASSERT_SOON_STR(property_text(G_OBJECT(row), c.property), c.row_default);

    g_autoptr(GVariant) variant = g_variant_parse(nullptr, c.setting, nullptr, nullptr, nullptr);
    g_assert_true(g_settings_set_value(settings, c.key, variant));
    ASSERT_SOON_STR(property_text(G_OBJECT(row), c.property), c.row_shows);
  }

  /* An unknown nick shows the first value. */
  g_settings_set_string(settings, "state", "bogus");
  ASSERT_SOON_STR(property_text(G_OBJECT(find_row(GTK_WIDGET(prefs), "State")), "selected"), "0");
  destroy_window(GTK_WINDOW(prefs));
  reset_enhancer_settings(own_settings);
}

static std::string flag_switches(GtkWidget *expander) {
  std::string on;
  for (const gchar *nick : {"flush", "accurate", "key-unit"}) {
    GtkWidget *row = find_row(expander, nick);
    g_assert_nonnull(row);
    if (adw_switch_row_get_active(ADW_SWITCH_ROW(row)))
      on += std::string(nick) + " ";
  }
  return on;
}

/* A flags row has a switch per flag (none for the empty "none"); a switch
 * adds or removes its nick, the others stay; the switches follow the
 * setting and its default. */
static void test_flags_row() {
  g_autoptr(GSettings) own_settings = enhancer_settings("test-prefs");
  reset_enhancer_settings(own_settings);
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "Unsupported enhancer*");
  VelmoraAppPreferencesWindow *prefs = open_enhancer("test-prefs");
  g_test_assert_expected_messages();
  GtkWidget *expander = find_row(GTK_WIDGET(prefs), "Seek flags");
  GSettings *settings = row_settings(expander);
  g_assert_null(find_row(expander, "none"));
  const std::string none_on = flag_switches(expander);
  g_assert_cmpstr(none_on.c_str(), ==, "");

  static const gchar *const accurate[] = {"accurate", nullptr};
  static const gchar *const unknown_and_key_unit[] = {"bogus", "key-unit", nullptr};
  g_settings_set_strv(settings, "seek-flags", accurate);
  ASSERT_SOON_STR(flag_switches(expander), "accurate ");
  adw_switch_row_set_active(ADW_SWITCH_ROW(find_row(expander, "flush")), TRUE);
  ASSERT_SOON_STR(stored_text(settings, "seek-flags"), "['flush', 'accurate']");
  adw_switch_row_set_active(ADW_SWITCH_ROW(find_row(expander, "accurate")), FALSE);
  ASSERT_SOON_STR(stored_text(settings, "seek-flags"), "['flush']");
  /* The switches show the known nicks of the setting. */
  g_settings_set_strv(settings, "seek-flags", unknown_and_key_unit);
  ASSERT_SOON_STR(flag_switches(expander), "key-unit ");

  click_restore(expander);
  ASSERT_SOON_STR(flag_switches(expander), "");
  destroy_window(GTK_WINDOW(prefs));
  reset_enhancer_settings(own_settings);
}

/* An enhancer with only per-player properties says so. */
static void test_local_only() {
  VelmoraAppPreferencesWindow *prefs = open_enhancer("test-local-only");
  const std::string titles = enhancer_rows(prefs);
  g_assert_cmpstr(titles.c_str(), ==, "No configurable properties;");
  destroy_window(GTK_WINDOW(prefs));
}

/* Without enhancers the page says so (a process of its own: the list of
 * enhancers is made once per process). */
static void test_no_enhancers() {
  if (g_test_subprocess()) {
    VelmoraAppPreferencesWindow *prefs = open_preferences();
    velmora_app_preferences_window_open_enhancers_page(prefs);
    auto *stack = GTK_STACK(gtk_widget_get_ancestor(find_row(GTK_WIDGET(prefs), "Enhancer"), GTK_TYPE_STACK));
    g_assert_cmpstr(gtk_stack_get_visible_child_name(stack), ==, "none");
    destroy_window(GTK_WINDOW(prefs));
    return;
  }
  g_autofree gchar *empty = g_dir_make_tmp("velmora-no-enhancers-XXXXXX", nullptr);
  g_auto(GStrv) env = g_get_environ();
  env = g_environ_setenv(env, "VELMORA_ENHANCERS_EXTRA_PATH", empty, TRUE);
  g_test_trap_subprocess_with_envp(nullptr, const_cast<const gchar *const *>(env), 120 * G_USEC_PER_SEC,
                                   G_TEST_SUBPROCESS_INHERIT_STDERR);
  g_rmdir(empty);
  g_test_trap_assert_passed();
}

/* Windows attach the server, so its switch shows and follows
 * "server-enabled"; the enhancers page, opened and left, stores no rank
 * overrides. */
static void test_features_and_enhancers_page_store_nothing() {
  reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  g_settings_set_string(settings, "plugin-feature-ranks", " identity : 7 ");
  VelmoraAppPreferencesWindow *prefs = open_preferences();
  GtkWidget *server = find_row(GTK_WIDGET(prefs), "Server");
  g_assert_nonnull(server);
  g_assert_true(gtk_widget_get_visible(gtk_widget_get_ancestor(server, ADW_TYPE_PREFERENCES_GROUP)));
  g_settings_set_boolean(settings, "server-enabled", TRUE);
  g_assert_true(adw_switch_row_get_active(ADW_SWITCH_ROW(server)));
  velmora_app_preferences_window_open_enhancers_page(prefs);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  adw_preferences_window_pop_subpage(ADW_PREFERENCES_WINDOW(prefs));
  G_GNUC_END_IGNORE_DEPRECATIONS
  run_for(300);
  destroy_window(GTK_WINDOW(prefs));
  g_autofree gchar *ranks = g_settings_get_string(settings, "plugin-feature-ranks");
  g_assert_cmpstr(ranks, ==, " identity : 7 ");
  reset_settings();
}

/* The switches of the application's own settings show them and change
 * them. */
static void test_setting_switches() {
  static const struct {
    const gchar *title, *key;
    gboolean initially;
  } rows[] = {
      {"Resume playback", "resume-playback", TRUE},
      {"Restore queue", "restore-queue", FALSE},
      {"Subtitle files beside media", "sidecar-subtitles", TRUE},
  };
  reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  VelmoraAppPreferencesWindow *prefs = open_preferences();
  for (const auto &r : rows) {
    g_test_message("%s", r.key);
    GtkWidget *row = find_row(GTK_WIDGET(prefs), r.title);
    g_assert_true(ADW_IS_SWITCH_ROW(row));
    g_assert_cmpint(adw_switch_row_get_active(ADW_SWITCH_ROW(row)), ==, r.initially);
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), !r.initially);
    g_assert_cmpint(g_settings_get_boolean(settings, r.key), ==, !r.initially);
    g_settings_reset(settings, r.key);
    g_assert_cmpint(adw_switch_row_get_active(ADW_SWITCH_ROW(row)), ==, r.initially);
  }
  destroy_window(GTK_WINDOW(prefs));
  reset_settings();
}

static void count_notify(GObject *, GParamSpec *, gpointer data) noexcept {
  (*static_cast<guint *>(data))++;
}

/* "Add override" works on the chosen plugin feature and is insensitive
 * once that feature has a row; adding and removing rows notifies
 * "rank-rows". */
static void test_add_override_button() {
  reset_settings();
  VelmoraAppPreferencesWindow *prefs = open_preferences();
  guint notified = 0;
  g_signal_connect(prefs, "notify::rank-rows", G_CALLBACK(count_notify), &notified);
  velmora_app_preferences_window_open_plugins_page(prefs);
  GtkWidget *button = find_button(GTK_WIDGET(prefs), "Add override");
  select_string(find_row(GTK_WIDGET(prefs), "Plugin"), "coreelements");
  select_string(find_row(GTK_WIDGET(prefs), "Plugin feature"), "identity");
  g_assert_true(gtk_widget_get_sensitive(button));

  /* A button clicks a moment after its activation. */
  gtk_widget_activate(button);
  g_assert_true(wait_until([prefs] { return velmora_app_preferences_window_get_n_rank_rows(prefs) == 1; }));
  g_assert_cmpuint(notified, ==, 1);
  g_assert_false(gtk_widget_get_sensitive(button));
  GPtrArray *rows = nullptr;
  g_object_get(prefs, "rank-rows", &rows, nullptr);
  g_assert_cmpuint(rows->len, ==, 1);
  g_ptr_array_unref(rows);

  /* Another feature may be added; removing the row frees the first. */
  select_string(find_row(GTK_WIDGET(prefs), "Plugin feature"), "queue");
  g_assert_true(gtk_widget_get_sensitive(button));
  select_string(find_row(GTK_WIDGET(prefs), "Plugin feature"), "identity");
  GtkWidget *row = GTK_WIDGET(velmora_app_preferences_window_get_rank_row(prefs, 0));
  g_signal_emit_by_name(find_descendant(row, GTK_TYPE_BUTTON), "clicked");
  g_assert_cmpuint(velmora_app_preferences_window_get_n_rank_rows(prefs), ==, 0);
  g_assert_cmpuint(notified, ==, 2);
  g_assert_true(gtk_widget_get_sensitive(button));
  destroy_window(GTK_WINDOW(prefs));
  reset_settings();
}

static GtkWidget *find_toplevel_by_type_name(const gchar *name) {
  GListModel *toplevels = gtk_window_get_toplevels(); /* borrowed */
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    g_autoptr(GtkWidget) window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    if (g_str_equal(G_OBJECT_TYPE_NAME(window), name) && gtk_widget_get_mapped(window))
      return window;
  }
  return nullptr;
}

/* Clicks the middle of @row once it stands still inside @window (scrolling it
 * into view may still be under way on a loaded machine), until @opened holds;
 * a click that met the page still moving is tried again. */
static bool click_when_still(GtkWidget *row, GtkWidget *window, const std::function<bool()> &opened) {
  for (int attempt = 0; attempt < 3; attempt++) {
    graphene_rect_t last = GRAPHENE_RECT_INIT(-1, -1, 0, 0), now;
    g_assert_true(wait_until([&] {
      wait_frames(row, 1);
      if (!gtk_widget_compute_bounds(row, window, &now))
        return false;
      const bool still = graphene_rect_equal(&now, &last) && now.origin.y >= 0 &&
                         now.origin.y + now.size.height <= gtk_widget_get_height(window);
      last = now;
      return still;
    }));
    click(row, gtk_widget_get_width(row) / 2.0, gtk_widget_get_height(row) / 2.0);
    if (wait_until(opened, 10))
      return true;
  }
  return false;
}

/* Clicking a path row opens the chooser its flags ask for ("Select File",
 * "Select Folder"); cancelling it with the pointer leaves the row and the
 * setting as they were. */
static void test_path_chooser_cancelled() {
  if (!require_pointer())
    return;
  g_autoptr(GSettings) settings = enhancer_settings("test-prefs");
  reset_enhancer_settings(settings);
  g_settings_set_string(settings, "cookies", "/tmp/kept.txt");
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "Unsupported enhancer*");
  VelmoraAppPreferencesWindow *prefs = open_enhancer("test-prefs");
  g_test_assert_expected_messages();

  for (const auto &[title, chooser_title] : {std::pair{"Cookies file", "Select File"},
                                             std::pair{"Download folder", "Select Folder"}}) {
    GtkWidget *row = find_row(GTK_WIDGET(prefs), title);
    const std::string before = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    g_assert_true(wait_until([row] { return gtk_widget_is_drawable(row) && gtk_widget_get_height(row) > 0; }));
    /* Scroll the row into view before pointing at it. */
    gtk_widget_grab_focus(row);
    GtkWidget *chooser = nullptr;
    g_assert_true(click_when_still(row, GTK_WIDGET(prefs), [&] {
      chooser = find_toplevel_by_type_name("GtkFileChooserDialog");
      return chooser && find_button(chooser, "_Cancel") && wait_frames(chooser, 1);
    }));
    g_assert_cmpstr(gtk_window_get_title(GTK_WINDOW(chooser)), ==, chooser_title);
    g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer *>(&chooser));
    GtkWidget *cancel = find_button(chooser, "_Cancel");
    click(cancel, gtk_widget_get_width(cancel) / 2.0, gtk_widget_get_height(cancel) / 2.0);
    g_assert_true(wait_until([&chooser] { return chooser == nullptr || !gtk_widget_get_mapped(chooser); }));
    run_for(200);
    g_assert_cmpstr(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), ==, before.c_str());
  }
  g_autofree gchar *cookies = g_settings_get_string(settings, "cookies");
  g_assert_cmpstr(cookies, ==, "/tmp/kept.txt");
  pointer_move_away();
  destroy_window(GTK_WINDOW(prefs));
  reset_enhancer_settings(settings);
}

int main(int argc, char **argv) {
  g_autofree gchar *root = use_private_user_dirs();
  init(&argc, &argv);
  adw_init();
  warm_up_renderer();

  app = velmora_app_application_new();
  /* A test's child process runs beside the parent's instance. */
  if (g_test_subprocess())
    g_application_set_flags(G_APPLICATION(app),
                            static_cast<GApplicationFlags>(g_application_get_flags(G_APPLICATION(app)) | G_APPLICATION_NON_UNIQUE));
  g_autoptr(GError) error = nullptr;
  g_assert_true(g_application_register(G_APPLICATION(app), nullptr, &error));
  g_assert_no_error(error);

  g_test_add_func("/preferences/enhancers/rows-by-type", test_rows_by_type);
  g_test_add_func("/preferences/enhancers/bindings-and-restore", test_bindings_and_restore);
  g_test_add_func("/preferences/enhancers/flags", test_flags_row);
  g_test_add_func("/preferences/enhancers/local-only", test_local_only);
  g_test_add_func("/preferences/enhancers/none", test_no_enhancers);
  g_test_add_func("/preferences/enhancers/path-chooser-cancelled", test_path_chooser_cancelled);
  g_test_add_func("/preferences/setting-switches", test_setting_switches);
  g_test_add_func("/preferences/features-and-enhancers-page-store-nothing",
                  test_features_and_enhancers_page_store_nothing);
  g_test_add_func("/preferences/ranking/add-override-button", test_add_override_button);
  const int status = g_test_run();
  g_object_unref(app);
  remove_tree(root);
  return status;
}
