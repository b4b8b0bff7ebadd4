/* Velmora app: the preferences window. Seeking, offsets and the subtitle
 * font are bound to the settings both ways; the enhancers page shows the
 * installed enhancers and binds a row per persistent property, by its type,
 * to the enhancer's own settings; the plugin ranking page edits the decoder
 * rank overrides the application applies, and stores them when it is left.
 * Rows of overrides from GST_PLUGIN_FEATURE_RANK are shown insensitive and
 * never written; the stored value of such a feature stays. */
#include "velmora-app-preferences-window.h"

#include <glib/gi18n.h>
#include <gst/gst.h>

#include <cstring>
#include <string>

#include "velmora-app-config.h"
#include "velmora-app-file-dialog.h"
#include "velmora-app-utils.h"
#include "velmora-app-window-private.h"
#include "velmora-gobject-cpp.h"

// The widget fields are template children, filled by the bindings in class_init before init runs.
// The remaining fields are state the window creates or loads and releases in dispose or finalize.
struct _VelmoraAppPreferencesWindow {
  AdwPreferencesWindow parent;

  GtkWidget *seek_method_combo_row;
  GtkWidget *seek_unit_combo_row;
  GtkWidget *seek_value_spin_row;
  GtkWidget *resume_switch_row;
  GtkWidget *restore_queue_switch_row;
  GtkWidget *sidecar_switch_row;
  GtkWidget *features_group;
  GtkWidget *server_switch_row;
  GtkWidget *audio_offset_spin_row;
  GtkWidget *subtitle_offset_spin_row;
  GtkWidget *font_dialog_button;
  GtkWidget *enhancers_stack;
  GtkWidget *browse_enhancers_page;
  GtkWidget *no_enhancers_page;
  GtkWidget *enhancers_subpage;
  GtkWidget *enhancers_combo_row;
  GtkWidget *enhancer_info_group;
  GtkWidget *enhancer_module_row;
  GtkWidget *enhancer_description_row;
  GtkWidget *enhancer_version_row;
  GtkWidget *enhancer_config_group;
  GtkWidget *plugins_subpage;
  GtkWidget *plugins_combo_row;
  GtkWidget *features_combo_row;
  GtkWidget *add_override_button;
  GtkWidget *overrides_group;

  // The application's own settings object, created in init and released in finalize; every binding
  // and the rank override code use it.
  GSettings *settings;
  // Only the list nodes are owned here; the rows belong to enhancer_config_group. The list exists
  // so the next enhancer selection can remove exactly these rows.
  GList *enhancer_pspec_rows; /* rows in enhancer_config_group */
  // Set on the first open of the enhancers page, so the model is attached and the first enhancer
  // shown only once.
  gboolean enhancers_model_set;
  // Loaded and sorted lazily on the first open of the plugins page, and freed in finalize with
  // gst_plugin_feature_list_free.
  GList *features;          /* every element factory, by plugin then name */
  // The distinct plugin names taken from features, in sorted order; this is the plugins combo
  // row's model.
  GtkStringList *plugins_list;
  // Created without a free function, so it holds no references; overrides_group owns the rows.
  // Each row's title is its feature name, and the lookups, refresh and saving all use that title
  // as the key.
  GPtrArray *rank_rows;     /* AdwSpinRow, in order */
  // Nonzero only while the plugins page is open. It also marks that the overrides still have to be
  // saved when the page goes away.
  gulong ranks_setting_changed_id;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
G_DEFINE_FINAL_TYPE(VelmoraAppPreferencesWindow, velmora_app_preferences_window, ADW_TYPE_PREFERENCES_WINDOW)
G_GNUC_END_IGNORE_DEPRECATIONS

enum { PROP_0, PROP_RANK_ROWS, N_PROPS };
// Holds only the read-only "rank-rows" property, which rows_changed notifies.
static GParamSpec *props[N_PROPS];

/* Setting mappings */

static gboolean int_to_double(GValue *value, GVariant *variant, gpointer) noexcept {
  // Stored int32 settings become the double that spin rows use.
  g_value_set_double(value, g_variant_get_int32(variant));
  return TRUE;
}

static GVariant *double_to_int(const GValue *value, const GVariantType *, gpointer) noexcept {
  // Adding 0.5 before truncation rounds to the nearest integer for positive values; for example,
  // 4.5 becomes 5 and 4.4 becomes 4.
  return g_variant_new_int32(static_cast<gint32>(g_value_get_double(value) + 0.5));
}

// A negative stored index is refused instead of being cast to a huge unsigned position for the
// combo row.
static gboolean int_to_uint(GValue *value, GVariant *variant, gpointer) noexcept {
  const gint32 v = g_variant_get_int32(variant);
  if (v < 0)
    return FALSE;
  g_value_set_uint(value, static_cast<guint>(v));
  return TRUE;
}

static GVariant *uint_to_int(const GValue *value, const GVariantType *, gpointer) noexcept {
  const guint v = g_value_get_uint(value);
  // GTK_INVALID_LIST_POSITION means no selection. Returning NULL makes the binding write nothing,
  // so a cleared combo does not store -1.
  if (v == GTK_INVALID_LIST_POSITION)
    return nullptr;
  return g_variant_new_int32(static_cast<gint32>(v));
}

static gboolean string_to_font(GValue *value, GVariant *variant, gpointer) noexcept {
  // g_value_take_boxed hands the newly parsed description to the value, which then frees it.
  g_value_take_boxed(value, pango_font_description_from_string(g_variant_get_string(variant, nullptr)));
  return TRUE;
}

static GVariant *font_to_string(const GValue *value, const GVariantType *, gpointer) noexcept {
  auto *desc = static_cast<PangoFontDescription *>(g_value_get_boxed(value));
  // With no description on the button there is nothing to store, and NULL keeps the setting as it
  // is.
  if (!desc)
    return nullptr;
  g_autofree gchar *text = pango_font_description_to_string(desc);
  return g_variant_new_string(text);
}

/* Rank overrides */

static const gchar *row_feature(GtkWidget *row) {
  // A rank row's title is the feature name, which serves as the row's identity everywhere in this
  // file.
  return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row));
}

// Linear scan with exact string matching. It returns the first row with that feature; the add
// checks keep each feature to at most one row.
static GtkWidget *find_rank_row(VelmoraAppPreferencesWindow *self, const gchar *feature) {
  for (guint i = 0; i < self->rank_rows->len; i++) {
    GtkWidget *row = GTK_WIDGET(g_ptr_array_index(self->rank_rows, i));
    if (g_str_equal(row_feature(row), feature))
      return row;
  }
  return nullptr;
}

// Returns NULL when the feature combo row has no selection, for example right after its model was
// replaced by an empty one.
static const gchar *selected_feature(VelmoraAppPreferencesWindow *self) {
  auto *item = G_OBJECT(adw_combo_row_get_selected_item(ADW_COMBO_ROW(self->features_combo_row)));
  return item ? gtk_string_object_get_string(GTK_STRING_OBJECT(item)) : nullptr;
}

static void refresh_add_button(VelmoraAppPreferencesWindow *self) {
  const gchar *feature = selected_feature(self);
  // Enabled only for a selected feature that has no row yet. Together with the check in
  // add_override, this keeps duplicate rows out.
  gtk_widget_set_sensitive(self->add_override_button, feature && !find_rank_row(self, feature));
}

// Called after every row addition or removal: it hides the group when it is empty, rechecks the
// add button because the selected feature may just have gained or lost its row, and notifies
// "rank-rows".
static void rows_changed(VelmoraAppPreferencesWindow *self) {
  gtk_widget_set_visible(self->overrides_group, self->rank_rows->len > 0);
  refresh_add_button(self);
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_RANK_ROWS]);
}

// Removed from the group and the array before rows_changed runs, so the add button and the
// "rank-rows" listeners already see the row gone.
static void remove_rank_row(VelmoraAppPreferencesWindow *self, GtkWidget *row) {
  adw_preferences_group_remove(ADW_PREFERENCES_GROUP(self->overrides_group), row);
  g_ptr_array_remove(self->rank_rows, row);
  rows_changed(self);
}

// The button sits inside the row's prefix, so the row is found as the button's nearest AdwSpinRow
// ancestor.
static void trash_clicked_cb(GtkButton *button, gpointer data) noexcept {
  auto *self = VELMORA_APP_PREFERENCES_WINDOW(data);
  GtkWidget *row = gtk_widget_get_ancestor(GTK_WIDGET(button), ADW_TYPE_SPIN_ROW);
  /* Rows from the environment are insensitive; their button does nothing. */
  if (row && gtk_widget_get_sensitive(row))
    remove_rank_row(self, row);
}

static GtkWidget *add_rank_row(VelmoraAppPreferencesWindow *self, const gchar *feature, guint rank,
                               gboolean from_env) {
  // The spin row's range is 0 to G_MAXINT in steps of 1. Rows from the environment are made
  // insensitive, and save_overrides uses sensitivity to tell them apart from rows the user edits.
  GtkWidget *row = adw_spin_row_new_with_range(0, G_MAXINT, 1);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), feature);
  adw_spin_row_set_numeric(ADW_SPIN_ROW(row), TRUE);
  adw_spin_row_set_value(ADW_SPIN_ROW(row), rank);
  gtk_widget_set_sensitive(row, !from_env);
  GtkWidget *trash = gtk_button_new_from_icon_name("user-trash-symbolic");
  gtk_widget_set_valign(trash, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(trash, "circular");
  gtk_widget_set_tooltip_text(trash, _("Remove override"));
  // The window is passed without a reference; the button lives inside the window's own group, so
  // it cannot outlive the window.
  g_signal_connect(trash, "clicked", G_CALLBACK(trash_clicked_cb), self);
  adw_action_row_add_prefix(ADW_ACTION_ROW(row), trash);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(self->overrides_group), row);
  g_ptr_array_add(self->rank_rows, row);
  rows_changed(self);
  return row;
}

// Carries the window and the set of reported feature names through the C callback of the rank
// iteration.
struct RefreshData {
  VelmoraAppPreferencesWindow *self;
  GHashTable *seen;
};

// Each reported feature is recorded in seen so refresh_overrides can drop rows that were not
// reported. The value is set only when it differs from the row's current value. A feature reported
// twice keeps one row, and the environment entry makes it insensitive; nothing here makes a row
// sensitive again.
static void refresh_entry_cb(const gchar *feature, guint rank, gboolean from_env, gpointer data) noexcept {
  auto *refresh = static_cast<RefreshData *>(data);
  g_hash_table_add(refresh->seen, g_strdup(feature));
  if (GtkWidget *row = find_rank_row(refresh->self, feature)) {
    if (static_cast<guint>(adw_spin_row_get_value(ADW_SPIN_ROW(row))) != rank)
      adw_spin_row_set_value(ADW_SPIN_ROW(row), rank);
    /* An environment entry comes last and wins. */
    if (from_env)
      gtk_widget_set_sensitive(row, FALSE);
  } else {
    // A feature first reported by the environment gets a row that starts insensitive.
    add_rank_row(refresh->self, feature, rank, from_env);
  }
}

// Brings the rows in line with the current rank entries: matching rows are updated, missing ones
// added, and rows whose feature was not reported removed.
static void refresh_overrides(VelmoraAppPreferencesWindow *self) {
  g_autoptr(GHashTable) seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  RefreshData refresh = {self, seen};
  velmora_app_utils_iterate_plugin_feature_ranks(self->settings, refresh_entry_cb, &refresh);
  // Walks backwards because remove_rank_row shrinks the array. For rows [a, b, c] with only b
  // reported, i=2 removes c, i=1 keeps b, and i=0 removes a, without skipping any index.
  for (guint i = self->rank_rows->len; i-- > 0;) {
    GtkWidget *row = GTK_WIDGET(g_ptr_array_index(self->rank_rows, i));
    if (!g_hash_table_contains(seen, row_feature(row)))
      remove_rank_row(self, row);
  }
}

// Runs on every change of "plugin-feature-ranks" while the plugins page is open, including changes
// made outside this window.
static void ranks_setting_changed_cb(GSettings *, const gchar *, gpointer data) noexcept {
  refresh_overrides(VELMORA_APP_PREFERENCES_WINDOW(data));
}

// Later entries for the same feature replace earlier ones, because g_hash_table_insert overwrites
// the value.
static void collect_stored_cb(const gchar *feature, guint rank, gboolean, gpointer data) noexcept {
  g_hash_table_insert(static_cast<GHashTable *>(data), g_strdup(feature), GUINT_TO_POINTER(rank));
}

/* Sensitive rows in order; a feature that the environment overrides keeps
 * the value stored for it, which the environment only hides. */
void velmora_app_preferences_window_save_overrides(VelmoraAppPreferencesWindow *self) {
  // Disconnecting first means the write below does not trigger refresh_overrides. It also clears
  // the id, so the unrealize handler does not save a second time until the page is opened again.
  if (self->ranks_setting_changed_id)
    g_clear_signal_handler(&self->ranks_setting_changed_id, self->settings);
  g_autoptr(GHashTable) stored = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  // The stored string is parsed into a feature-to-rank map, so insensitive rows can keep the value
  // stored for their feature.
  g_autofree gchar *old_text = g_settings_get_string(self->settings, "plugin-feature-ranks");
  velmora_app_utils_iterate_rank_string(old_text, FALSE, collect_stored_cb, stored);

  // Builds comma-separated "feature:rank" pairs. For example, a sensitive row "a" at 256 and an
  // insensitive row "b" with a stored value of 64 give "a:256,b:64".
  std::string text;
  auto append = [&text](const gchar *feature, guint rank) {
    if (!text.empty())
      text += ",";
    text += std::string(feature) + ":" + std::to_string(rank);
  };
  // Sensitive rows come first, in display order, each with its spin row's current value.
  for (guint i = 0; i < self->rank_rows->len; i++) {
    GtkWidget *row = GTK_WIDGET(g_ptr_array_index(self->rank_rows, i));
    if (gtk_widget_get_sensitive(row))
      append(row_feature(row), static_cast<guint>(adw_spin_row_get_value(ADW_SPIN_ROW(row))));
  }
  // Insensitive rows follow, but only when the old string had a value for them. An override that
  // exists only in the environment is therefore never written.
  for (guint i = 0; i < self->rank_rows->len; i++) {
    GtkWidget *row = GTK_WIDGET(g_ptr_array_index(self->rank_rows, i));
    gpointer rank;
    if (!gtk_widget_get_sensitive(row) && g_hash_table_lookup_extended(stored, row_feature(row), nullptr, &rank))
      append(row_feature(row), GPOINTER_TO_UINT(rank));
  }
  // Skipping an unchanged string avoids a needless settings write and its change signal.
  if (g_strcmp0(old_text, text.c_str()) != 0)
    g_settings_set_string(self->settings, "plugin-feature-ranks", text.c_str());
}

// Sorts by plugin name, then by feature name; g_strcmp0 places a NULL name before any other. The
// plugin list built in open_plugins_page relies on equal plugins being next to each other.
static gint compare_features(gconstpointer a, gconstpointer b) {
  auto *fa = GST_PLUGIN_FEATURE(const_cast<gpointer>(a));
  auto *fb = GST_PLUGIN_FEATURE(const_cast<gpointer>(b));
  const gint by_plugin = g_strcmp0(gst_plugin_feature_get_plugin_name(fa), gst_plugin_feature_get_plugin_name(fb));
  return by_plugin ? by_plugin : g_strcmp0(GST_OBJECT_NAME(fa), GST_OBJECT_NAME(fb));
}

// Rebuilds the feature combo's model from the features of the selected plugin, scanning the whole
// sorted list. With no plugin selected the model is empty.
static void plugin_selected_cb(VelmoraAppPreferencesWindow *self) noexcept {
  auto *item = G_OBJECT(adw_combo_row_get_selected_item(ADW_COMBO_ROW(self->plugins_combo_row)));
  const gchar *plugin = item ? gtk_string_object_get_string(GTK_STRING_OBJECT(item)) : nullptr;
  GtkStringList *names = gtk_string_list_new(nullptr);
  for (GList *l = self->features; plugin && l; l = l->next) {
    if (g_strcmp0(gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(l->data)), plugin) == 0)
      gtk_string_list_append(names, GST_OBJECT_NAME(l->data));
  }
  // The combo row keeps its own reference to the model, so the local reference is dropped right
  // after.
  adw_combo_row_set_model(ADW_COMBO_ROW(self->features_combo_row), G_LIST_MODEL(names));
  g_object_unref(names);
  // The selected feature has changed along with the model, so the add button is checked again.
  refresh_add_button(self);
}

static void feature_selected_cb(VelmoraAppPreferencesWindow *self) noexcept {
  refresh_add_button(self);
}

// Returns FALSE for NULL, for a feature that already has a row, or for a name that is not a
// registered element factory. A new row starts at the registry's current rank for the feature and
// is sensitive, so the next save stores it.
gboolean velmora_app_preferences_window_add_override(VelmoraAppPreferencesWindow *self, const gchar *feature) {
  if (!feature || find_rank_row(self, feature))
    return FALSE;
  // gst_registry_find_feature returns a reference, which is released after the rank has been read.
  GstPluginFeature *found = gst_registry_find_feature(gst_registry_get(), feature, GST_TYPE_ELEMENT_FACTORY);
  if (!found)
    return FALSE;
  add_rank_row(self, feature, gst_plugin_feature_get_rank(found), FALSE);
  gst_object_unref(found);
  return TRUE;
}

static void add_override_clicked_cb(VelmoraAppPreferencesWindow *self) noexcept {
  velmora_app_preferences_window_add_override(self, selected_feature(self));
}

// The first call loads every element factory, sorts it, and builds the distinct plugin names.
// Every call connects the ranks handler if needed, refreshes the rows, and pushes the subpage.
void velmora_app_preferences_window_open_plugins_page(VelmoraAppPreferencesWindow *self) {
  if (!self->features) {
    self->features = g_list_sort(gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY),
                                 compare_features);
    self->plugins_list = gtk_string_list_new(nullptr);
    const gchar *last = nullptr;
    for (GList *l = self->features; l; l = l->next) {
      const gchar *plugin = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(l->data));
      // Duplicates are skipped only against the previous name, which works because the list is
      // sorted by plugin. For example, a/x, a/y, b/z yield "a" then "b". A NULL plugin name is
      // skipped but still becomes last, so the next name counts as new.
      if (plugin && g_strcmp0(plugin, last) != 0)
        gtk_string_list_append(self->plugins_list, plugin);
      last = plugin;
    }
    adw_combo_row_set_model(ADW_COMBO_ROW(self->plugins_combo_row), G_LIST_MODEL(self->plugins_list));
    // Starts with no plugin selected, so the feature list stays empty until the user picks one.
    adw_combo_row_set_selected(ADW_COMBO_ROW(self->plugins_combo_row), GTK_INVALID_LIST_POSITION);
  }
  // While connected, outside changes to the ranks refresh the rows. The id also marks the page as
  // open, so leaving it saves the overrides.
  if (!self->ranks_setting_changed_id)
    self->ranks_setting_changed_id = g_signal_connect(self->settings, "changed::plugin-feature-ranks",
                                                      G_CALLBACK(ranks_setting_changed_cb), self);
  // Runs after the connection, so rows reflect the stored string and the environment at the moment
  // the page opens.
  refresh_overrides(self);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  adw_preferences_window_push_subpage(ADW_PREFERENCES_WINDOW(self), ADW_NAVIGATION_PAGE(self->plugins_subpage));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

static void plugins_row_activated_cb(VelmoraAppPreferencesWindow *self) noexcept {
  velmora_app_preferences_window_open_plugins_page(self);
}

// Saves only when the page was opened through open_plugins_page and not yet saved; save_overrides
// clears the id, so a later unrealize does nothing.
static void plugins_subpage_unrealize_cb(VelmoraAppPreferencesWindow *self) noexcept {
  if (self->ranks_setting_changed_id)
    velmora_app_preferences_window_save_overrides(self);
}

// The number of override rows currently shown, sensitive or not.
guint velmora_app_preferences_window_get_n_rank_rows(VelmoraAppPreferencesWindow *self) {
  return self->rank_rows->len;
}

// Returns a borrowed row in display order, or NULL when the index is out of range.
AdwSpinRow *velmora_app_preferences_window_get_rank_row(VelmoraAppPreferencesWindow *self, guint index) {
  return index < self->rank_rows->len ? ADW_SPIN_ROW(g_ptr_array_index(self->rank_rows, index)) : nullptr;
}

/* Enhancer settings */

/* A row's settings and key, for its "Restore default" button. */
static void restore_default_clicked_cb(GtkButton *button, gpointer) noexcept {
  // Both values are attached by make_restore_button. Resetting the key returns it to the schema
  // default, and the row's binding shows the new value.
  auto *settings = static_cast<GSettings *>(g_object_get_data(G_OBJECT(button), "velmora-settings"));
  auto *key = static_cast<const gchar *>(g_object_get_data(G_OBJECT(button), "velmora-key"));
  g_settings_reset(settings, key);
}

// The button keeps its own reference to the settings and a copy of the key, and both are released
// with the button. Its click handler therefore needs no other state.
static GtkWidget *make_restore_button(GSettings *settings, const gchar *key) {
  GtkWidget *button = gtk_button_new_from_icon_name("view-refresh-symbolic");
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(button, "circular");
  gtk_widget_set_tooltip_text(button, _("Restore default"));
  g_object_set_data_full(G_OBJECT(button), "velmora-settings", g_object_ref(settings), g_object_unref);
  g_object_set_data_full(G_OBJECT(button), "velmora-key", g_strdup(key), g_free);
  g_signal_connect(button, "clicked", G_CALLBACK(restore_default_clicked_cb), nullptr);
  return button;
}

/* Enum rows store the nick of the selected value. */
static gboolean nick_to_index(GValue *value, GVariant *variant, gpointer data) noexcept {
  // The enum GType arrives as the pointer-sized user data. The returned index is the position in
  // the class's values array, which matches the order of the combo model built in
  // make_enhancer_row. An unknown nick selects index 0.
  g_autoptr(GEnumClass) klass = G_ENUM_CLASS(g_type_class_ref(GPOINTER_TO_SIZE(data)));
  const gchar *nick = g_variant_get_string(variant, nullptr);
  guint index = 0;
  for (guint i = 0; i < klass->n_values; i++) {
    if (g_strcmp0(klass->values[i].value_nick, nick) == 0) {
      index = i;
      break;
    }
  }
  g_value_set_uint(value, index);
  return TRUE;
}

// An index past the end, such as GTK_INVALID_LIST_POSITION, stores the first value's nick instead
// of failing.
static GVariant *index_to_nick(const GValue *value, const GVariantType *, gpointer data) noexcept {
  g_autoptr(GEnumClass) klass = G_ENUM_CLASS(g_type_class_ref(GPOINTER_TO_SIZE(data)));
  guint index = g_value_get_uint(value);
  if (index >= klass->n_values)
    index = 0;
  return g_variant_new_string(klass->values[index].value_nick);
}

/* Flags rows: one switch per flag; the setting holds the nicks of the
 * flags that are set. */
struct FlagsRow {
  // A reference taken in make_flags_row and released in flags_row_free.
  GSettings *settings;
  // The settings key, which is also the property name; the struct owns this copy.
  gchar *key;
  // The flags GType whose values the switches stand for.
  GType type;
  // Created without a free function; the rows belong to the expander, and this array only lists
  // them.
  GPtrArray *switches; /* AdwSwitchRow, with "velmora-flag" data */
  // Handler for "changed::" on the key, disconnected in flags_row_free.
  gulong changed_id;
  // TRUE while flags_setting_changed_cb moves the switches, so their "notify::active" handlers do
  // not write back.
  gboolean updating;
};

// Runs when the expander drops its "velmora-flags" data. The handler is cleared before the
// settings reference is dropped.
static void flags_row_free(gpointer data) noexcept {
  auto *flags = static_cast<FlagsRow *>(data);
  g_clear_signal_handler(&flags->changed_id, flags->settings);
  g_object_unref(flags->settings);
  g_free(flags->key);
  g_ptr_array_unref(flags->switches);
  g_free(flags);
}

// ORs together the bits of each stored nick and ignores unknown nicks. With a=1 and b=2, the
// stored ["b", "zz"] gives 2.
static guint flags_from_setting(FlagsRow *flags) {
  g_autoptr(GFlagsClass) klass = G_FLAGS_CLASS(g_type_class_ref(flags->type));
  g_auto(GStrv) nicks = g_settings_get_strv(flags->settings, flags->key);
  guint value = 0;
  for (gchar **nick = nicks; *nick; nick++) {
    if (const GFlagsValue *found = g_flags_get_value_by_nick(klass, *nick))
      value |= found->value;
  }
  return value;
}

// A switch is on only when every bit of its flag is set, which matters for values with several
// bits. While this runs, updating stops the switches' handlers from writing back.
static void flags_setting_changed_cb(GSettings *, const gchar *, gpointer data) noexcept {
  auto *flags = static_cast<FlagsRow *>(data);
  const guint value = flags_from_setting(flags);
  flags->updating = TRUE;
  for (guint i = 0; i < flags->switches->len; i++) {
    auto *row = ADW_SWITCH_ROW(g_ptr_array_index(flags->switches, i));
    const guint flag = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(row), "velmora-flag"));
    adw_switch_row_set_active(row, (value & flag) == flag);
  }
  flags->updating = FALSE;
}

// Starts from the stored mask rather than from the other switches, then sets or clears the toggled
// flag's bits.
static void flag_switch_toggled_cb(AdwSwitchRow *row, GParamSpec *, gpointer data) noexcept {
  auto *flags = static_cast<FlagsRow *>(data);
  if (flags->updating)
    return;
  const guint flag = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(row), "velmora-flag"));
  guint value = flags_from_setting(flags);
  value = adw_switch_row_get_active(row) ? (value | flag) : (value & ~flag);
  g_autoptr(GFlagsClass) klass = G_FLAGS_CLASS(g_type_class_ref(flags->type));
  g_autoptr(GStrvBuilder) builder = g_strv_builder_new();
  // Every nonzero value fully contained in the mask is written. With a=1, b=2 and ab=3, a mask of
  // 3 stores ["a", "b", "ab"], and turning "a" off leaves 2, stored as ["b"]. The change signal
  // then turns "ab" off under the updating guard.
  for (guint i = 0; i < klass->n_values; i++) {
    const guint bits = klass->values[i].value;
    if (bits && (value & bits) == bits)
      g_strv_builder_add(builder, klass->values[i].value_nick);
  }
  g_auto(GStrv) nicks = g_strv_builder_end(builder);
  g_settings_set_strv(flags->settings, flags->key, nicks);
}

// Builds an expander with one switch per flags value. The FlagsRow is attached to the expander, so
// it lives and dies with the row.
static GtkWidget *make_flags_row(GSettings *settings, GParamSpec *pspec) {
  GtkWidget *expander = adw_expander_row_new();
  auto *flags = g_new0(FlagsRow, 1);
  flags->settings = G_SETTINGS(g_object_ref(settings));
  flags->key = g_strdup(pspec->name);
  flags->type = G_PARAM_SPEC_VALUE_TYPE(pspec);
  flags->switches = g_ptr_array_new();
  g_object_set_data_full(G_OBJECT(expander), "velmora-flags", flags, flags_row_free);

  g_autoptr(GFlagsClass) klass = G_FLAGS_CLASS(g_type_class_ref(flags->type));
  for (guint i = 0; i < klass->n_values; i++) {
    /* A value without bits ("none") is no switch: it is always contained. */
    if (!klass->values[i].value)
      continue;
    GtkWidget *row = adw_switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), klass->values[i].value_nick);
    g_object_set_data(G_OBJECT(row), "velmora-flag", GUINT_TO_POINTER(klass->values[i].value));
    adw_expander_row_add_row(ADW_EXPANDER_ROW(expander), row);
    g_ptr_array_add(flags->switches, row);
  }
  // The switches are set from the setting before their handlers are connected, so this first sync
  // writes nothing back.
  flags_setting_changed_cb(settings, flags->key, flags);
  for (guint i = 0; i < flags->switches->len; i++)
    g_signal_connect(g_ptr_array_index(flags->switches, i), "notify::active", G_CALLBACK(flag_switch_toggled_cb),
                     flags);
  g_autofree gchar *signal = g_strconcat("changed::", flags->key, nullptr);
  /* Disconnected when the row goes, with its data. */
  flags->changed_id = g_signal_connect(settings, signal, G_CALLBACK(flags_setting_changed_cb), flags);
  return expander;
}

// A row marked "velmora-folder" opens a folder chooser, and any other row opens a file chooser.
// Without an application on the window, activation does nothing.
static void path_row_activated_cb(AdwActionRow *row, gpointer data) noexcept {
  auto *self = VELMORA_APP_PREFERENCES_WINDOW(data);
  GtkApplication *app = gtk_window_get_application(GTK_WINDOW(self));
  if (!app)
    return;
  if (g_object_get_data(G_OBJECT(row), "velmora-folder"))
    velmora_app_file_dialog_select_prefs_dir(app, row);
  else
    velmora_app_file_dialog_select_prefs_file(app, row);
}

// For a one-character key type, the test is membership in types; for example, "i" is found in
// "ynqiuxtd". A longer key type matches only when types is exactly "as" and the key is a string
// array.
static gboolean key_type_is(GSettingsSchemaKey *key, const gchar *types) {
  const GVariantType *type = g_settings_schema_key_get_value_type(key);
  const gchar *text = g_variant_type_peek_string(type);
  if (g_variant_type_get_string_length(type) == 1)
    return strchr(types, text[0]) != nullptr;
  return g_str_equal(types, "as") && g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY);
}

/* A row for one persistent enhancer property, bound to the key of the same
 * name; NULL for a type no row can show. */
static GtkWidget *make_enhancer_row(VelmoraAppPreferencesWindow *self, GSettings *settings, GParamSpec *pspec) {
  // The key must have the property's own name; a property without one gets no row, and this is
  // only logged at debug level.
  g_autoptr(GSettingsSchema) schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  if (!g_settings_schema_has_key(schema, pspec->name)) {
    g_debug("Enhancer property \"%s\" has no settings key", pspec->name);
    return nullptr;
  }
  g_autoptr(GSettingsSchemaKey) key = g_settings_schema_get_key(schema, pspec->name);
  const GType type = G_PARAM_SPEC_VALUE_TYPE(pspec);
  const auto flags = static_cast<guint>(pspec->flags);
  GtkWidget *row = nullptr;
  const gchar *bound = nullptr;
  // The GVariant type characters for all integer widths and double. Spin rows bind their double
  // "value" to any of them.
  static const gchar numeric[] = "ynqiuxtd";

  // bound names the widget property that g_settings_bind ties to the key below. Enum and flags
  // rows set up their own binding and leave bound NULL.
  if (type == G_TYPE_BOOLEAN && key_type_is(key, "b")) {
    row = adw_switch_row_new();
    bound = "active";
  } else if (G_IS_PARAM_SPEC_INT(pspec) && key_type_is(key, numeric)) {
    auto *spec = G_PARAM_SPEC_INT(pspec);
    row = adw_spin_row_new_with_range(spec->minimum, spec->maximum, 1);
    adw_spin_row_set_numeric(ADW_SPIN_ROW(row), TRUE);
    bound = "value";
  } else if (G_IS_PARAM_SPEC_UINT(pspec) && key_type_is(key, numeric)) {
    auto *spec = G_PARAM_SPEC_UINT(pspec);
    row = adw_spin_row_new_with_range(spec->minimum, spec->maximum, 1);
    adw_spin_row_set_numeric(ADW_SPIN_ROW(row), TRUE);
    bound = "value";
  } else if (G_IS_PARAM_SPEC_DOUBLE(pspec) && key_type_is(key, numeric)) {
    auto *spec = G_PARAM_SPEC_DOUBLE(pspec);
    // A double property gets a step of 0.25 within the pspec's range.
    row = adw_spin_row_new_with_range(spec->minimum, spec->maximum, 0.25);
    adw_spin_row_set_numeric(ADW_SPIN_ROW(row), TRUE);
    bound = "value";
  } else if (type == G_TYPE_STRING && key_type_is(key, "s") &&
             (flags & (VELMORA_ENHANCER_PARAM_FILEPATH | VELMORA_ENHANCER_PARAM_DIRPATH))) {
    // A path row shows its value as the subtitle and opens a chooser on activation. Only a DIRPATH
    // property without FILEPATH is marked as a folder, so a property with both flags gets a file
    // chooser.
    row = adw_action_row_new();
    GtkWidget *image = gtk_image_new_from_icon_name("document-open-symbolic");
    gtk_widget_set_margin_end(image, 10);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), image);
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), image);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    if (!(flags & VELMORA_ENHANCER_PARAM_FILEPATH))
      g_object_set_data(G_OBJECT(row), "velmora-folder", GINT_TO_POINTER(TRUE));
    g_signal_connect(row, "activated", G_CALLBACK(path_row_activated_cb), self);
    bound = "subtitle";
  } else if (type == G_TYPE_STRING && key_type_is(key, "s")) {
    row = adw_entry_row_new();
    bound = "text";
  } else if (G_TYPE_IS_ENUM(type) && key_type_is(key, "s")) {
    g_autoptr(GEnumClass) klass = G_ENUM_CLASS(g_type_class_ref(type));
    GtkStringList *nicks = gtk_string_list_new(nullptr);
    for (guint i = 0; i < klass->n_values; i++)
      gtk_string_list_append(nicks, klass->values[i].value_nick);
    row = adw_combo_row_new();
    adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(nicks));
    g_object_unref(nicks);
    g_settings_bind_with_mapping(settings, pspec->name, row, "selected", G_SETTINGS_BIND_DEFAULT, nick_to_index,
                                 index_to_nick, GSIZE_TO_POINTER(type), nullptr);
  } else if (G_TYPE_IS_FLAGS(type) && key_type_is(key, "as")) {
    row = make_flags_row(settings, pspec);
  } else {
    // For fundamental or unnamed types the warning names the fundamental type; otherwise it names
    // the type itself. Either way no row is made.
    g_warning("Unsupported enhancer \"%s\" property type: %s", pspec->name,
              G_TYPE_IS_FUNDAMENTAL(type) || !g_type_name(type) ? g_type_name(G_TYPE_FUNDAMENTAL(type))
                                                                 : g_type_name(type));
    return nullptr;
  }
  if (bound)
    g_settings_bind(settings, pspec->name, row, bound, G_SETTINGS_BIND_DEFAULT);

  // The title is the pspec's nick and the tooltip its blurb, when it has one.
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), g_param_spec_get_nick(pspec));
  if (const gchar *blurb = g_param_spec_get_blurb(pspec))
    gtk_widget_set_tooltip_text(row, blurb);
  GtkWidget *restore = make_restore_button(settings, pspec->name);
  // Switch, spin, combo and path rows are all action rows, plain strings use an entry row, and the
  // last case is the flags expander, so every kind of row gets its restore button.
  if (ADW_IS_ACTION_ROW(row))
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), restore);
  else if (ADW_IS_ENTRY_ROW(row))
    adw_entry_row_add_prefix(ADW_ENTRY_ROW(row), restore);
  else
    adw_expander_row_add_prefix(ADW_EXPANDER_ROW(row), restore);
  return row;
}

// The row is recorded as well, so that the next selection can remove it from the group.
static void add_enhancer_row(VelmoraAppPreferencesWindow *self, GtkWidget *row) {
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(self->enhancer_config_group), row);
  self->enhancer_pspec_rows = g_list_append(self->enhancer_pspec_rows, row);
}

// The old rows are removed first, so rows for two enhancers never mix. With nothing selected, both
// groups are hidden and nothing more is done.
static void enhancer_selected_cb(VelmoraAppPreferencesWindow *self) noexcept {
  for (GList *l = self->enhancer_pspec_rows; l; l = l->next)
    adw_preferences_group_remove(ADW_PREFERENCES_GROUP(self->enhancer_config_group), GTK_WIDGET(l->data));
  g_clear_pointer(&self->enhancer_pspec_rows, g_list_free);

  auto *proxy = static_cast<VelmoraEnhancerProxy *>(
      adw_combo_row_get_selected_item(ADW_COMBO_ROW(self->enhancers_combo_row)));
  gtk_widget_set_visible(self->enhancer_info_group, proxy != nullptr);
  gtk_widget_set_visible(self->enhancer_config_group, proxy != nullptr);
  if (!proxy)
    return;

  adw_action_row_set_subtitle(ADW_ACTION_ROW(self->enhancer_module_row),
                              velmora_enhancer_proxy_get_module_name(proxy));
  adw_action_row_set_subtitle(ADW_ACTION_ROW(self->enhancer_description_row),
                              velmora_enhancer_proxy_get_description(proxy));
  adw_action_row_set_subtitle(ADW_ACTION_ROW(self->enhancer_version_row), velmora_enhancer_proxy_get_version(proxy));

  guint n_props = 0;
  GParamSpec **pspecs = velmora_enhancer_proxy_get_target_properties(proxy, &n_props);
  // Fetched at most once, and only when a global property exists. Every row keeps its own
  // reference through its binding or restore button, so this one can be released at the end of the
  // function.
  g_autoptr(GSettings) settings = nullptr;
  gboolean settings_tried = FALSE;
  for (guint i = 0; i < n_props; i++) {
    // Only properties flagged VELMORA_ENHANCER_PARAM_GLOBAL get a row here.
    if (!(static_cast<guint>(pspecs[i]->flags) & VELMORA_ENHANCER_PARAM_GLOBAL))
      continue;
    if (!settings_tried) {
      settings = velmora_enhancer_proxy_get_settings(proxy);
      settings_tried = TRUE;
    }
    // An enhancer without settings gets no property rows and falls through to the placeholder.
    if (!settings)
      continue;
    if (GtkWidget *row = make_enhancer_row(self, settings, pspecs[i]))
      add_enhancer_row(self, row);
  }
  // A placeholder row is shown when no property produced a row. It is also recorded, so the next
  // selection removes it.
  if (!self->enhancer_pspec_rows) {
    GtkWidget *row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), _("No configurable properties"));
    add_enhancer_row(self, row);
  }
}

// The first call attaches the global enhancer list as the model and fills the page at once. Later
// calls only push the subpage.
void velmora_app_preferences_window_open_enhancers_page(VelmoraAppPreferencesWindow *self) {
  if (!self->enhancers_model_set) {
    self->enhancers_model_set = TRUE;
    VelmoraEnhancerProxyList *proxies = velmora_get_global_enhancer_proxies();
    /* A combo row always selects an item when it has one: the first
     * enhancer is shown at once. */
    adw_combo_row_set_model(ADW_COMBO_ROW(self->enhancers_combo_row), G_LIST_MODEL(proxies));
    enhancer_selected_cb(self);
    // The list may be NULL or empty; either case shows the no-enhancers page.
    const gboolean any = proxies && velmora_enhancer_proxy_list_get_n_proxies(proxies) > 0;
    gtk_stack_set_visible_child(GTK_STACK(self->enhancers_stack),
                                any ? self->browse_enhancers_page : self->no_enhancers_page);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  adw_preferences_window_push_subpage(ADW_PREFERENCES_WINDOW(self), ADW_NAVIGATION_PAGE(self->enhancers_subpage));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

static void enhancers_row_activated_cb(VelmoraAppPreferencesWindow *self) noexcept {
  velmora_app_preferences_window_open_enhancers_page(self);
}

// Selects the enhancer whose module name matches and returns TRUE. It returns FALSE when no module
// matches, or when the model is not set yet because the enhancers page was never opened.
gboolean velmora_app_preferences_window_select_enhancer(VelmoraAppPreferencesWindow *self, const gchar *module) {
  GListModel *model = adw_combo_row_get_model(ADW_COMBO_ROW(self->enhancers_combo_row));
  const guint n = model ? g_list_model_get_n_items(model) : 0;
  for (guint i = 0; i < n; i++) {
    // g_list_model_get_item returns a reference, which g_autoptr drops on each iteration.
    g_autoptr(VelmoraEnhancerProxy) proxy = VELMORA_ENHANCER_PROXY(g_list_model_get_item(model, i));
    if (g_strcmp0(velmora_enhancer_proxy_get_module_name(proxy), module) == 0) {
      adw_combo_row_set_selected(ADW_COMBO_ROW(self->enhancers_combo_row), i);
      return TRUE;
    }
  }
  return FALSE;
}

// Returns the window's own list of config rows, including a placeholder row; the caller must not
// free it.
GList *velmora_app_preferences_window_get_enhancer_rows(VelmoraAppPreferencesWindow *self) {
  return self->enhancer_pspec_rows;
}

/* Features */

/* The server's switch is shown only where the application attaches the
 * server itself: not while an enhancer takes over remote control. */
static void setup_features_group(VelmoraAppPreferencesWindow *self) {
  // With either condition unmet, the switch stays unbound and the group keeps whatever visibility
  // the template gives it.
  if (!velmora_app_window_attaches_server())
    return;
  VelmoraEnhancerProxyList *proxies = velmora_get_global_enhancer_proxies();
  if (proxies) {
    g_autoptr(VelmoraEnhancerProxy) hub =
        velmora_enhancer_proxy_list_get_proxy_by_module(proxies, "velmora-control-hub");
    if (hub)
      return;
  }
  g_settings_bind(self->settings, "server-enabled", self->server_switch_row, "active", G_SETTINGS_BIND_DEFAULT);
  gtk_widget_set_visible(self->features_group, TRUE);
}


// The template is initialised first, so the bound child pointers exist before any binding uses
// them. rank_rows is created before any code that might call rows_changed.
static void velmora_app_preferences_window_init(VelmoraAppPreferencesWindow *self) {
  gtk_widget_init_template(GTK_WIDGET(self));
  self->rank_rows = g_ptr_array_new();
  self->settings = g_settings_new(VELMORA_APP_ID);

  // The seek combos store int32 indexes, and the mappings convert them to the unsigned "selected"
  // position and back.
  g_settings_bind_with_mapping(self->settings, "seek-method", self->seek_method_combo_row, "selected",
                               G_SETTINGS_BIND_DEFAULT, int_to_uint, uint_to_int, nullptr, nullptr);
  g_settings_bind_with_mapping(self->settings, "seek-unit", self->seek_unit_combo_row, "selected",
                               G_SETTINGS_BIND_DEFAULT, int_to_uint, uint_to_int, nullptr, nullptr);
  g_settings_bind_with_mapping(self->settings, "seek-value", self->seek_value_spin_row, "value",
                               G_SETTINGS_BIND_DEFAULT, int_to_double, double_to_int, nullptr, nullptr);
  g_settings_bind(self->settings, "resume-playback", self->resume_switch_row, "active", G_SETTINGS_BIND_DEFAULT);
  g_settings_bind(self->settings, "restore-queue", self->restore_queue_switch_row, "active",
                  G_SETTINGS_BIND_DEFAULT);
  g_settings_bind(self->settings, "sidecar-subtitles", self->sidecar_switch_row, "active", G_SETTINGS_BIND_DEFAULT);
  g_settings_bind(self->settings, "audio-offset", self->audio_offset_spin_row, "value", G_SETTINGS_BIND_DEFAULT);
  g_settings_bind(self->settings, "subtitle-offset", self->subtitle_offset_spin_row, "value",
                  G_SETTINGS_BIND_DEFAULT);
  g_settings_bind_with_mapping(self->settings, "subtitle-font-desc", self->font_dialog_button, "font-desc",
                               G_SETTINGS_BIND_DEFAULT, string_to_font, font_to_string, nullptr, nullptr);
  // The enhancers combo shows each proxy's "friendly-name" instead of the object itself.
  GtkExpression *name = gtk_property_expression_new(VELMORA_TYPE_ENHANCER_PROXY, nullptr, "friendly-name");
  adw_combo_row_set_expression(ADW_COMBO_ROW(self->enhancers_combo_row), name);
  gtk_expression_unref(name);
  setup_features_group(self);
}

// "rank-rows" hands out the array. Because GPtrArray is boxed by reference, a reader shares the
// live array rather than a copy.
static void velmora_app_preferences_window_get_property(GObject *object, guint id, GValue *value,
                                                        GParamSpec *pspec) {
  auto *self = VELMORA_APP_PREFERENCES_WINDOW(object);
  switch (id) {
  case PROP_RANK_ROWS:
    g_value_set_boxed(value, self->rank_rows);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Dispose may run more than once, and each step clears its pointer or id so a second run is
// harmless. Open overrides are not saved here; saving happens when the plugins subpage unrealizes.
static void velmora_app_preferences_window_dispose(GObject *object) {
  auto *self = VELMORA_APP_PREFERENCES_WINDOW(object);
  if (self->ranks_setting_changed_id)
    g_clear_signal_handler(&self->ranks_setting_changed_id, self->settings);
  g_clear_pointer(&self->rank_rows, g_ptr_array_unref);
  g_clear_pointer(&self->enhancer_pspec_rows, g_list_free);
  gtk_widget_dispose_template(GTK_WIDGET(self), VELMORA_APP_TYPE_PREFERENCES_WINDOW);
  G_OBJECT_CLASS(velmora_app_preferences_window_parent_class)->dispose(object);
}

// gst_plugin_feature_list_free accepts a NULL list, which is what remains when the plugins page
// was never opened.
static void velmora_app_preferences_window_finalize(GObject *object) {
  auto *self = VELMORA_APP_PREFERENCES_WINDOW(object);
  g_clear_object(&self->settings);
  g_clear_object(&self->plugins_list);
  gst_plugin_feature_list_free(self->features);
  G_OBJECT_CLASS(velmora_app_preferences_window_parent_class)->finalize(object);
}

static void velmora_app_preferences_window_class_init(VelmoraAppPreferencesWindowClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  object_class->dispose = velmora_app_preferences_window_dispose;
  object_class->finalize = velmora_app_preferences_window_finalize;
  object_class->get_property = velmora_app_preferences_window_get_property;

  // Read-only; it changes only through rows_changed, which notifies it explicitly.
  props[PROP_RANK_ROWS] = g_param_spec_boxed("rank-rows", nullptr, nullptr, G_TYPE_PTR_ARRAY,
                                             static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS |
                                                                      G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties(object_class, N_PROPS, props);

  // The child fields and callbacks below are matched by name to the objects and handlers declared
  // in this template resource.
  gtk_widget_class_set_template_from_resource(
      widget_class, VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-preferences-window.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, seek_method_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, seek_unit_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, seek_value_spin_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, audio_offset_spin_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, subtitle_offset_spin_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, font_dialog_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, resume_switch_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, restore_queue_switch_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, sidecar_switch_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, features_group);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, server_switch_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, enhancers_stack);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, browse_enhancers_page);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, no_enhancers_page);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, enhancers_subpage);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, enhancers_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, enhancer_info_group);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, enhancer_module_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, enhancer_description_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, enhancer_version_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, enhancer_config_group);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, plugins_subpage);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, plugins_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, features_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, add_override_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, overrides_group);
  gtk_widget_class_bind_template_callback(widget_class, plugins_row_activated_cb);
  gtk_widget_class_bind_template_callback(widget_class, enhancers_row_activated_cb);
  gtk_widget_class_bind_template_callback(widget_class, enhancer_selected_cb);
  gtk_widget_class_bind_template_callback(widget_class, plugins_subpage_unrealize_cb);
  gtk_widget_class_bind_template_callback(widget_class, plugin_selected_cb);
  gtk_widget_class_bind_template_callback(widget_class, feature_selected_cb);
  gtk_widget_class_bind_template_callback(widget_class, add_override_clicked_cb);
}

// The window is made transient for whatever window is active in the application at the moment it
// is created.
GtkWidget *velmora_app_preferences_window_new(GtkApplication *app) {
  return GTK_WIDGET(g_object_new(VELMORA_APP_TYPE_PREFERENCES_WINDOW, "application", app, "transient-for",
                                 gtk_application_get_active_window(app), nullptr));
}
