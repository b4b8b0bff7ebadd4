/* Velmora app: the preferences window. Seeking, offsets and the subtitle
 * font are bound to the settings both ways; the plugin ranking page edits
 * the decoder rank overrides the application applies, and stores them when
 * it is left. Rows of overrides from GST_PLUGIN_FEATURE_RANK are shown
 * insensitive and never written; the stored value of such a feature stays. */
#include "velmora-app-preferences-window.h"

#include <glib/gi18n.h>
#include <gst/gst.h>

#include <string>

#include "velmora-app-config.h"
#include "velmora-app-utils.h"
#include "velmora-gobject-cpp.h"

struct _VelmoraAppPreferencesWindow {
  AdwPreferencesWindow parent;

  GtkWidget *seek_method_combo_row;
  GtkWidget *seek_unit_combo_row;
  GtkWidget *seek_value_spin_row;
  GtkWidget *audio_offset_spin_row;
  GtkWidget *subtitle_offset_spin_row;
  GtkWidget *font_dialog_button;
  GtkWidget *plugins_subpage;
  GtkWidget *plugins_combo_row;
  GtkWidget *features_combo_row;
  GtkWidget *add_override_button;
  GtkWidget *overrides_group;

  GSettings *settings;
  GList *features;          /* every element factory, by plugin then name */
  GtkStringList *plugins_list;
  GPtrArray *rank_rows;     /* AdwSpinRow, in order */
  gulong ranks_setting_changed_id;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
G_DEFINE_FINAL_TYPE(VelmoraAppPreferencesWindow, velmora_app_preferences_window, ADW_TYPE_PREFERENCES_WINDOW)
G_GNUC_END_IGNORE_DEPRECATIONS

/* Setting mappings */

static gboolean int_to_double(GValue *value, GVariant *variant, gpointer) noexcept {
  g_value_set_double(value, g_variant_get_int32(variant));
  return TRUE;
}

static GVariant *double_to_int(const GValue *value, const GVariantType *, gpointer) noexcept {
  return g_variant_new_int32(static_cast<gint32>(g_value_get_double(value) + 0.5));
}

static gboolean int_to_uint(GValue *value, GVariant *variant, gpointer) noexcept {
  const gint32 v = g_variant_get_int32(variant);
  if (v < 0)
    return FALSE;
  g_value_set_uint(value, static_cast<guint>(v));
  return TRUE;
}

static GVariant *uint_to_int(const GValue *value, const GVariantType *, gpointer) noexcept {
  const guint v = g_value_get_uint(value);
  if (v == GTK_INVALID_LIST_POSITION)
    return nullptr;
  return g_variant_new_int32(static_cast<gint32>(v));
}

static gboolean string_to_font(GValue *value, GVariant *variant, gpointer) noexcept {
  g_value_take_boxed(value, pango_font_description_from_string(g_variant_get_string(variant, nullptr)));
  return TRUE;
}

static GVariant *font_to_string(const GValue *value, const GVariantType *, gpointer) noexcept {
  auto *desc = static_cast<PangoFontDescription *>(g_value_get_boxed(value));
  if (!desc)
    return nullptr;
  g_autofree gchar *text = pango_font_description_to_string(desc);
  return g_variant_new_string(text);
}

/* Rank overrides */

static const gchar *row_feature(GtkWidget *row) {
  return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row));
}

static GtkWidget *find_rank_row(VelmoraAppPreferencesWindow *self, const gchar *feature) {
  for (guint i = 0; i < self->rank_rows->len; i++) {
    GtkWidget *row = GTK_WIDGET(g_ptr_array_index(self->rank_rows, i));
    if (g_str_equal(row_feature(row), feature))
      return row;
  }
  return nullptr;
}

static const gchar *selected_feature(VelmoraAppPreferencesWindow *self) {
  auto *item = G_OBJECT(adw_combo_row_get_selected_item(ADW_COMBO_ROW(self->features_combo_row)));
  return item ? gtk_string_object_get_string(GTK_STRING_OBJECT(item)) : nullptr;
}

static void refresh_add_button(VelmoraAppPreferencesWindow *self) {
  const gchar *feature = selected_feature(self);
  gtk_widget_set_sensitive(self->add_override_button, feature && !find_rank_row(self, feature));
}

static void rows_changed(VelmoraAppPreferencesWindow *self) {
  gtk_widget_set_visible(self->overrides_group, self->rank_rows->len > 0);
  refresh_add_button(self);
}

static void remove_rank_row(VelmoraAppPreferencesWindow *self, GtkWidget *row) {
  adw_preferences_group_remove(ADW_PREFERENCES_GROUP(self->overrides_group), row);
  g_ptr_array_remove(self->rank_rows, row);
  rows_changed(self);
}

static void trash_clicked_cb(GtkButton *button, gpointer data) noexcept {
  auto *self = VELMORA_APP_PREFERENCES_WINDOW(data);
  GtkWidget *row = gtk_widget_get_ancestor(GTK_WIDGET(button), ADW_TYPE_SPIN_ROW);
  /* Rows from the environment are insensitive; their button does nothing. */
  if (row && gtk_widget_get_sensitive(row))
    remove_rank_row(self, row);
}

static GtkWidget *add_rank_row(VelmoraAppPreferencesWindow *self, const gchar *feature, guint rank,
                               gboolean from_env) {
  GtkWidget *row = adw_spin_row_new_with_range(0, G_MAXINT, 1);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), feature);
  adw_spin_row_set_numeric(ADW_SPIN_ROW(row), TRUE);
  adw_spin_row_set_value(ADW_SPIN_ROW(row), rank);
  gtk_widget_set_sensitive(row, !from_env);
  GtkWidget *trash = gtk_button_new_from_icon_name("user-trash-symbolic");
  gtk_widget_set_valign(trash, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(trash, "circular");
  gtk_widget_set_tooltip_text(trash, _("Remove override"));
  g_signal_connect(trash, "clicked", G_CALLBACK(trash_clicked_cb), self);
  adw_action_row_add_prefix(ADW_ACTION_ROW(row), trash);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(self->overrides_group), row);
  g_ptr_array_add(self->rank_rows, row);
  rows_changed(self);
  return row;
}

struct RefreshData {
  VelmoraAppPreferencesWindow *self;
  GHashTable *seen;
};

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
    add_rank_row(refresh->self, feature, rank, from_env);
  }
}

static void refresh_overrides(VelmoraAppPreferencesWindow *self) {
  g_autoptr(GHashTable) seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  RefreshData refresh = {self, seen};
  velmora_app_utils_iterate_plugin_feature_ranks(self->settings, refresh_entry_cb, &refresh);
  for (guint i = self->rank_rows->len; i-- > 0;) {
    GtkWidget *row = GTK_WIDGET(g_ptr_array_index(self->rank_rows, i));
    if (!g_hash_table_contains(seen, row_feature(row)))
      remove_rank_row(self, row);
  }
}

static void ranks_setting_changed_cb(GSettings *, const gchar *, gpointer data) noexcept {
  refresh_overrides(VELMORA_APP_PREFERENCES_WINDOW(data));
}

static void collect_stored_cb(const gchar *feature, guint rank, gboolean, gpointer data) noexcept {
  g_hash_table_insert(static_cast<GHashTable *>(data), g_strdup(feature), GUINT_TO_POINTER(rank));
}

/* Sensitive rows in order; a feature that the environment overrides keeps
 * the value stored for it, which the environment only hides. */
void velmora_app_preferences_window_save_overrides(VelmoraAppPreferencesWindow *self) {
  if (self->ranks_setting_changed_id)
    g_clear_signal_handler(&self->ranks_setting_changed_id, self->settings);
  g_autoptr(GHashTable) stored = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  g_autofree gchar *old_text = g_settings_get_string(self->settings, "plugin-feature-ranks");
  velmora_app_utils_iterate_rank_string(old_text, FALSE, collect_stored_cb, stored);

  std::string text;
  auto append = [&text](const gchar *feature, guint rank) {
    if (!text.empty())
      text += ",";
    text += std::string(feature) + ":" + std::to_string(rank);
  };
  for (guint i = 0; i < self->rank_rows->len; i++) {
    GtkWidget *row = GTK_WIDGET(g_ptr_array_index(self->rank_rows, i));
    if (gtk_widget_get_sensitive(row))
      append(row_feature(row), static_cast<guint>(adw_spin_row_get_value(ADW_SPIN_ROW(row))));
  }
  for (guint i = 0; i < self->rank_rows->len; i++) {
    GtkWidget *row = GTK_WIDGET(g_ptr_array_index(self->rank_rows, i));
    gpointer rank;
    if (!gtk_widget_get_sensitive(row) && g_hash_table_lookup_extended(stored, row_feature(row), nullptr, &rank))
      append(row_feature(row), GPOINTER_TO_UINT(rank));
  }
  if (g_strcmp0(old_text, text.c_str()) != 0)
    g_settings_set_string(self->settings, "plugin-feature-ranks", text.c_str());
}

static gint compare_features(gconstpointer a, gconstpointer b) {
  auto *fa = GST_PLUGIN_FEATURE(const_cast<gpointer>(a));
  auto *fb = GST_PLUGIN_FEATURE(const_cast<gpointer>(b));
  const gint by_plugin = g_strcmp0(gst_plugin_feature_get_plugin_name(fa), gst_plugin_feature_get_plugin_name(fb));
  return by_plugin ? by_plugin : g_strcmp0(GST_OBJECT_NAME(fa), GST_OBJECT_NAME(fb));
}

static void plugin_selected_cb(VelmoraAppPreferencesWindow *self) noexcept {
  auto *item = G_OBJECT(adw_combo_row_get_selected_item(ADW_COMBO_ROW(self->plugins_combo_row)));
  const gchar *plugin = item ? gtk_string_object_get_string(GTK_STRING_OBJECT(item)) : nullptr;
  GtkStringList *names = gtk_string_list_new(nullptr);
  for (GList *l = self->features; plugin && l; l = l->next) {
    if (g_strcmp0(gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(l->data)), plugin) == 0)
      gtk_string_list_append(names, GST_OBJECT_NAME(l->data));
  }
  adw_combo_row_set_model(ADW_COMBO_ROW(self->features_combo_row), G_LIST_MODEL(names));
  g_object_unref(names);
  refresh_add_button(self);
}

static void feature_selected_cb(VelmoraAppPreferencesWindow *self) noexcept {
  refresh_add_button(self);
}

gboolean velmora_app_preferences_window_add_override(VelmoraAppPreferencesWindow *self, const gchar *feature) {
  if (!feature || find_rank_row(self, feature))
    return FALSE;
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

void velmora_app_preferences_window_open_plugins_page(VelmoraAppPreferencesWindow *self) {
  if (!self->features) {
    self->features = g_list_sort(gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY),
                                 compare_features);
    self->plugins_list = gtk_string_list_new(nullptr);
    const gchar *last = nullptr;
    for (GList *l = self->features; l; l = l->next) {
      const gchar *plugin = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(l->data));
      if (plugin && g_strcmp0(plugin, last) != 0)
        gtk_string_list_append(self->plugins_list, plugin);
      last = plugin;
    }
    adw_combo_row_set_model(ADW_COMBO_ROW(self->plugins_combo_row), G_LIST_MODEL(self->plugins_list));
    adw_combo_row_set_selected(ADW_COMBO_ROW(self->plugins_combo_row), GTK_INVALID_LIST_POSITION);
  }
  if (!self->ranks_setting_changed_id)
    self->ranks_setting_changed_id = g_signal_connect(self->settings, "changed::plugin-feature-ranks",
                                                      G_CALLBACK(ranks_setting_changed_cb), self);
  refresh_overrides(self);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  adw_preferences_window_push_subpage(ADW_PREFERENCES_WINDOW(self), ADW_NAVIGATION_PAGE(self->plugins_subpage));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

static void plugins_row_activated_cb(VelmoraAppPreferencesWindow *self) noexcept {
  velmora_app_preferences_window_open_plugins_page(self);
}

static void plugins_subpage_unrealize_cb(VelmoraAppPreferencesWindow *self) noexcept {
  if (self->ranks_setting_changed_id)
    velmora_app_preferences_window_save_overrides(self);
}

guint velmora_app_preferences_window_get_n_rank_rows(VelmoraAppPreferencesWindow *self) {
  return self->rank_rows->len;
}

AdwSpinRow *velmora_app_preferences_window_get_rank_row(VelmoraAppPreferencesWindow *self, guint index) {
  return index < self->rank_rows->len ? ADW_SPIN_ROW(g_ptr_array_index(self->rank_rows, index)) : nullptr;
}

/* Enhancer settings (a page of their properties, by type) join this window
 * with the enhancer loader; until then there is no page for them. The remote
 * control server's switch likewise comes with the server feature. */

static void velmora_app_preferences_window_init(VelmoraAppPreferencesWindow *self) {
  gtk_widget_init_template(GTK_WIDGET(self));
  self->rank_rows = g_ptr_array_new();
  self->settings = g_settings_new(VELMORA_APP_ID);

  g_settings_bind_with_mapping(self->settings, "seek-method", self->seek_method_combo_row, "selected",
                               G_SETTINGS_BIND_DEFAULT, int_to_uint, uint_to_int, nullptr, nullptr);
  g_settings_bind_with_mapping(self->settings, "seek-unit", self->seek_unit_combo_row, "selected",
                               G_SETTINGS_BIND_DEFAULT, int_to_uint, uint_to_int, nullptr, nullptr);
  g_settings_bind_with_mapping(self->settings, "seek-value", self->seek_value_spin_row, "value",
                               G_SETTINGS_BIND_DEFAULT, int_to_double, double_to_int, nullptr, nullptr);
  g_settings_bind(self->settings, "audio-offset", self->audio_offset_spin_row, "value", G_SETTINGS_BIND_DEFAULT);
  g_settings_bind(self->settings, "subtitle-offset", self->subtitle_offset_spin_row, "value",
                  G_SETTINGS_BIND_DEFAULT);
  g_settings_bind_with_mapping(self->settings, "subtitle-font-desc", self->font_dialog_button, "font-desc",
                               G_SETTINGS_BIND_DEFAULT, string_to_font, font_to_string, nullptr, nullptr);
}

static void velmora_app_preferences_window_dispose(GObject *object) {
  auto *self = VELMORA_APP_PREFERENCES_WINDOW(object);
  if (self->ranks_setting_changed_id)
    g_clear_signal_handler(&self->ranks_setting_changed_id, self->settings);
  g_clear_pointer(&self->rank_rows, g_ptr_array_unref);
  gtk_widget_dispose_template(GTK_WIDGET(self), VELMORA_APP_TYPE_PREFERENCES_WINDOW);
  G_OBJECT_CLASS(velmora_app_preferences_window_parent_class)->dispose(object);
}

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

  gtk_widget_class_set_template_from_resource(
      widget_class, VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-preferences-window.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, seek_method_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, seek_unit_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, seek_value_spin_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, audio_offset_spin_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, subtitle_offset_spin_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, font_dialog_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, plugins_subpage);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, plugins_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, features_combo_row);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, add_override_button);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppPreferencesWindow, overrides_group);
  gtk_widget_class_bind_template_callback(widget_class, plugins_row_activated_cb);
  gtk_widget_class_bind_template_callback(widget_class, plugins_subpage_unrealize_cb);
  gtk_widget_class_bind_template_callback(widget_class, plugin_selected_cb);
  gtk_widget_class_bind_template_callback(widget_class, feature_selected_cb);
  gtk_widget_class_bind_template_callback(widget_class, add_override_clicked_cb);
}

GtkWidget *velmora_app_preferences_window_new(GtkApplication *app) {
  return GTK_WIDGET(g_object_new(VELMORA_APP_TYPE_PREFERENCES_WINDOW, "application", app, "transient-for",
                                 gtk_application_get_active_window(app), nullptr));
}
