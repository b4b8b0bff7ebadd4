/* Velmora app: the single-instance application object.
 *
 * One process per session plays media: a later launch hands its command
 * line (options, files and its standard input) to the running instance and
 * exits. The application keeps the settings, applies decoder rank overrides,
 * owns the application actions and their accelerators, creates main windows
 * and applies options to them, and stores the last window's player state
 * (and, when asked to, its queue) when that window goes away. Windows, dialogs and their widgets are in
 * their own files. */
#include "velmora-app-application.h"

#include <adwaita.h>
#include <gio/gunixinputstream.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <unistd.h>
#include <vector>

#include "velmora-app-about-dialog.h"
#include "velmora-app-config.h"
#include "velmora-app-file-dialog.h"
#include "velmora-app-glib-busy-without-bus.h"
#include "velmora-app-info-window.h"
#include "velmora-app-preferences-window.h"
#include "velmora-app-uri-dialog.h"
#include "velmora-app-utils.h"
#include "velmora-app-window-private.h"
#include "velmora-app-window.h"
#include "velmora-gobject-cpp.h"

GST_DEBUG_CATEGORY_STATIC(velmora_app_application_debug);
#define GST_CAT_DEFAULT velmora_app_application_debug

struct _VelmoraAppApplication {
  GtkApplication parent;

  // Created in init and released only in finalize; the getter at the end hands it out without a
  // new reference.
  GSettings *settings;
  // Belongs to the pipeline-graph action. pipeline_cb cancels and replaces it each time, so only
  // the latest graph request can finish without being cancelled. dispose cancels whatever is still
  // pending.
  GCancellable *cancellable;
  // TRUE from init until the first time activate shows the initial state, files are opened, or a
  // saved queue is restored. Only activate acts on it.
  gboolean need_init_state;
  // Set by startup, which GApplication runs only in the instance that owns the windows; a launch
  // forwarded to that instance leaves its own copy FALSE.
  gboolean primary;
  /* Features whose rank we changed, with the rank they had before. */
  GHashTable *original_ranks;
};

// The debug category is initialised with the type, so GST_INFO and GST_ERROR in this file log
// under it.
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraAppApplication, velmora_app_application, GTK_TYPE_APPLICATION,
                              GST_DEBUG_CATEGORY_INIT(velmora_app_application_debug, "velmoraappapplication",
                                                      0, "Velmora App Application"))

/* Hardware decoders that GStreamer before 1.24 ranked below software ones. */
static void apply_decoder_rank_table() {
  // Each feature list ends at the first nullptr, so it holds at most five names. nvcodec gets a
  // higher rank than va, so where both plugins load, autoplugging prefers the nvcodec decoder.
  static const struct {
    const gchar *plugin;
    const gchar *features[6];
    guint rank;
  } table[] = {
      {"va", {"vah264dec", "vah265dec", "vavp8dec", "vavp9dec", "vaav1dec", nullptr}, GST_RANK_PRIMARY + 24},
      {"nvcodec", {"nvh264dec", "nvh265dec", "nvvp8dec", "nvvp9dec", "nvav1dec", nullptr}, GST_RANK_PRIMARY + 28},
  };
  GstRegistry *registry = gst_registry_get();
  for (const auto &entry : table) {
    // The list is fetched only to test whether the plugin is present. An absent plugin is skipped
    // without looking up any of its names.
    GList *plugin_features = gst_registry_get_feature_list_by_plugin(registry, entry.plugin);
    const bool any = plugin_features != nullptr;
    gst_plugin_feature_list_free(plugin_features);
    if (!any)
      continue;
    for (const gchar *const *name = entry.features; *name; name++) {
      GstPluginFeature *feature = gst_registry_lookup_feature(registry, *name);
      if (!feature)
        continue;
      // The check is true for plugins of version 1.24.0 or later. Only older plugins are raised to
      // the table rank; newer ones keep their own rank.
      if (!gst_plugin_feature_check_version(feature, 1, 24, 0))
        gst_plugin_feature_set_rank(feature, entry.rank);
      gst_object_unref(feature);
    }
  }
}

// Copies each name because the table frees its keys. The rank is stored as a pointer-sized
// integer, not an allocation.
static void collect_rank_cb(const gchar *name, guint rank, gboolean, gpointer user_data) noexcept {
  g_hash_table_insert(static_cast<GHashTable *>(user_data), g_strdup(name), GUINT_TO_POINTER(rank));
}

/* Sets the overridden ranks; a feature whose override went away gets its
 * original rank back. */
static void apply_rank_overrides(VelmoraAppApplication *self) {
  // Holds the ranks currently wanted by the plugin-feature-ranks setting; the utility calls
  // collect_rank_cb once per entry.
  g_autoptr(GHashTable) wanted = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  velmora_app_utils_iterate_plugin_feature_ranks(self->settings, collect_rank_cb, wanted);

  GstRegistry *registry = gst_registry_get();
  GHashTableIter iter;
  gpointer key, value;
  // First pass: each remembered feature that is no longer wanted gets its recorded rank back. Its
  // entry is dropped even when the factory has left the registry. Removing through the iterator
  // keeps the walk valid.
  g_hash_table_iter_init(&iter, self->original_ranks);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    if (g_hash_table_contains(wanted, key))
      continue;
    if (GstPluginFeature *feature = gst_registry_find_feature(registry, static_cast<const gchar *>(key),
                                                              GST_TYPE_ELEMENT_FACTORY)) {
      GST_INFO("Restoring rank %u of %s", GPOINTER_TO_UINT(value), static_cast<const gchar *>(key));
      gst_plugin_feature_set_rank(feature, GPOINTER_TO_UINT(value));
      gst_object_unref(feature);
    }
    g_hash_table_iter_remove(&iter);
  }

  // Second pass: the pre-override rank is recorded only the first time a feature is overridden.
  // Example: a factory at 256 is set to 300 and later to 100; original_ranks still holds 256, and
  // removing the override restores 256. Names that are not element factories are skipped and never
  // recorded.
  g_hash_table_iter_init(&iter, wanted);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    GstPluginFeature *feature =
        gst_registry_find_feature(registry, static_cast<const gchar *>(key), GST_TYPE_ELEMENT_FACTORY);
    if (!feature)
      continue;
    if (!g_hash_table_contains(self->original_ranks, key))
      g_hash_table_insert(self->original_ranks, g_strdup(static_cast<const gchar *>(key)),
                          GUINT_TO_POINTER(gst_plugin_feature_get_rank(feature)));
    GST_INFO("Setting rank of %s to %u", static_cast<const gchar *>(key), GPOINTER_TO_UINT(value));
    gst_plugin_feature_set_rank(feature, GPOINTER_TO_UINT(value));
    gst_object_unref(feature);
  }
}

// Connected in init to changes of plugin-feature-ranks, so edits take effect without a restart.
static void ranks_changed_cb(GSettings *, const gchar *, VelmoraAppApplication *self) noexcept {
  apply_rank_overrides(self);
}

/* The active window, or the main window it is transient for. */
GtkWindow *velmora_app_application_get_active_main_window(GtkApplication *app) {
  GtkWindow *window = gtk_application_get_active_window(app);
  while (window && !VELMORA_APP_IS_WINDOW(window))
    window = gtk_window_get_transient_for(window);
  if (!window) {
    /* The active window may be a dialog of no main window; any main window will do. */
    for (GList *l = gtk_application_get_windows(app); l; l = l->next) {
      if (VELMORA_APP_IS_WINDOW(l->data))
        return GTK_WINDOW(l->data);
    }
  }
  return window;
}

// Action callbacks that need a player do nothing when this returns nullptr.
static VelmoraPlayer *active_player(GtkApplication *app) {
  GtkWindow *window = velmora_app_application_get_active_main_window(app);
  return window ? velmora_app_window_get_player(VELMORA_APP_WINDOW(window)) : nullptr;
}

// A single Close response is both the default and the close response, so Enter, Escape and closing
// the dialog all end it the same way.
void velmora_app_show_error_dialog(GtkWidget *parent, const gchar *message) {
  AdwDialog *dialog = adw_alert_dialog_new("Error", message);
  adw_alert_dialog_add_response(ADW_ALERT_DIALOG(dialog), "close", _("Close"));
  adw_alert_dialog_set_default_response(ADW_ALERT_DIALOG(dialog), "close");
  adw_alert_dialog_set_close_response(ADW_ALERT_DIALOG(dialog), "close");
  adw_dialog_present(dialog, parent);
}

/* Options */

static gboolean lookup_double(GVariantDict *options, const gchar *key, gdouble *value) {
  return options && g_variant_dict_lookup(options, key, "d", value);
}

// On a build error, the message goes to the launching terminal when there is a command line, else
// to local stderr, and neither the player nor the stored description changes. On success the
// description is kept in the window's extra options, so a window later made from this one can
// build the same element again. Filters are passed on even when no element came; sinks only when
// one did. Any key other than the first three is handled as audio-sink.
static void apply_element(VelmoraAppWindow *window, const gchar *key, const gchar *description,
                          GApplicationCommandLine *cmd_line) {
  VelmoraPlayer *player = velmora_app_window_get_player(window);
  VelmoraAppWindowExtraOptions *extra = velmora_app_window_get_extra_options(window);
  g_autoptr(GError) error = nullptr;
  GstElement *element = velmora_app_utils_make_element(description, &error);
  if (error) {
    if (cmd_line)
      g_application_command_line_printerr(cmd_line, _("Ignoring --%s=\"%s\": %s\n"), key, description,
                                          error->message);
    else
      g_printerr(_("Ignoring --%s=\"%s\": %s\n"), key, description, error->message);
    return;
  }
  gchar **slot = nullptr;
  if (g_str_equal(key, "video-filter")) {
    velmora_player_set_video_filter(player, element);
    slot = &extra->video_filter;
  } else if (g_str_equal(key, "audio-filter")) {
    velmora_player_set_audio_filter(player, element);
    slot = &extra->audio_filter;
  } else if (g_str_equal(key, "video-sink")) {
    /* No description means the video widget's own sink stays. */
    if (element)
      velmora_player_set_video_sink(player, element);
    slot = &extra->video_sink;
  } else {
    if (element)
      velmora_player_set_audio_sink(player, element);
    slot = &extra->audio_sink;
  }
  // Replaces the stored description with a copy of the new one.
  g_free(*slot);
  *slot = g_strdup(description);
}

/* Each value comes from the options, else from the source window, else from
 * the settings. */
gboolean velmora_app_application_apply_options(GtkWindow *window, GVariantDict *options, GtkWindow *source,
                                               GSettings *settings, GApplicationCommandLine *cmd_line) {
  g_return_val_if_fail(VELMORA_APP_IS_WINDOW(window), FALSE);
  auto *dest = VELMORA_APP_WINDOW(window);
  VelmoraPlayer *player = velmora_app_window_get_player(dest);
  VelmoraPlayer *source_player = source ? velmora_app_window_get_player(VELMORA_APP_WINDOW(source)) : nullptr;

  gdouble dvalue;
  gint ivalue;
  gboolean have;

  have = lookup_double(options, "volume", &dvalue);
  if (!have && source_player) {
    dvalue = velmora_player_get_volume(source_player);
    have = TRUE;
  } else if (!have && settings) {
    dvalue = g_settings_get_double(settings, "volume");
    have = TRUE;
  }
  // NaN leaves the volume unchanged. Above 2 becomes 2 and below 0 becomes 0; values in between
  // are rounded to hundredths. Examples: 3 → 2, -1 → 0, 0.456 → 0.46.
  if (have && !std::isnan(dvalue))
    velmora_player_set_volume(player, dvalue > 2 ? 2 : dvalue < 0 ? 0 : std::round(dvalue / 0.01) * 0.01);

  if (source_player)
    velmora_player_set_mute(player, velmora_player_get_mute(source_player));
  else if (settings)
    velmora_player_set_mute(player, g_settings_get_boolean(settings, "mute"));

  have = lookup_double(options, "speed", &dvalue);
  if (!have && source_player) {
    dvalue = velmora_player_get_speed(source_player);
    have = TRUE;
  } else if (!have && settings) {
    dvalue = g_settings_get_double(settings, "speed");
    have = TRUE;
  }
  // The speed is first raised to at least 0.05, then rounded to hundredths, and anything above 2
  // becomes 2. Examples: 0.01 → 0.05, 1.234 → 1.23, 5 → 2.
  if (have && !std::isnan(dvalue))
    velmora_player_set_speed(player, dvalue > 2 ? 2 : std::round(MAX(dvalue, 0.05) / 0.01) * 0.01);

  // A bitrate read from the source player is capped at G_MAXINT so the cast cannot turn negative.
  // A negative value, which can come only from the settings, leaves the player unchanged.
  have = options && g_variant_dict_lookup(options, "adaptive-start-bitrate", "i", &ivalue);
  if (!have && source_player) {
    ivalue = static_cast<gint>(MIN(velmora_player_get_adaptive_start_bitrate(source_player), (guint)G_MAXINT));
    have = TRUE;
  } else if (!have && settings) {
    ivalue = g_settings_get_int(settings, "adaptive-start-bitrate");
    have = TRUE;
  }
  if (have && ivalue >= 0)
    velmora_player_set_adaptive_start_bitrate(player, static_cast<guint>(ivalue));

  // Any value is clamped to 0..4, the five modes named in the option help. For example, 7 becomes
  // 4 and -3 becomes 0.
  have = options && g_variant_dict_lookup(options, "progression-mode", "i", &ivalue);
  if (!have && source_player) {
    ivalue = velmora_queue_get_progression_mode(velmora_player_get_queue(source_player));
    have = TRUE;
  } else if (!have && settings) {
    ivalue = g_settings_get_int(settings, "progression-mode");
    have = TRUE;
  }
  if (have)
    velmora_queue_set_progression_mode(velmora_player_get_queue(player),
                                       static_cast<VelmoraQueueProgressionMode>(CLAMP(ivalue, 0, 4)));

  if (source_player)
    velmora_player_set_subtitles_enabled(player, velmora_player_get_subtitles_enabled(source_player));
  else if (settings)
    velmora_player_set_subtitles_enabled(player, g_settings_get_boolean(settings, "subtitles-enabled"));

  // Settings hold no element descriptions, so a window with neither options nor a source keeps the
  // player's default elements. With "&s" the option text is borrowed from the dictionary.
  VelmoraAppWindowExtraOptions *source_extra =
      source ? velmora_app_window_get_extra_options(VELMORA_APP_WINDOW(source)) : nullptr;
  const struct {
    const gchar *key;
    const gchar *from_source;
  } elements[] = {
      {"video-filter", source_extra ? source_extra->video_filter : nullptr},
      {"audio-filter", source_extra ? source_extra->audio_filter : nullptr},
      {"video-sink", source_extra ? source_extra->video_sink : nullptr},
      {"audio-sink", source_extra ? source_extra->audio_sink : nullptr},
  };
  for (const auto &element : elements) {
    const gchar *description = nullptr;
    if (!options || !g_variant_dict_lookup(options, element.key, "&s", &description))
      description = element.from_source;
    if (description)
      apply_element(dest, element.key, description, cmd_line);
  }

  // --fullscreen wins. Otherwise only the settings decide, and fullscreened is checked before
  // maximized, so when both are saved the window goes fullscreen. A window given only a source, as
  // from new-window, is neither fullscreened nor maximized.
  if (options && g_variant_dict_contains(options, "fullscreen")) {
    gtk_window_fullscreen(window);
  } else if (settings) {
    if (g_settings_get_boolean(settings, "fullscreened"))
      gtk_window_fullscreen(window);
    else if (g_settings_get_boolean(settings, "maximized"))
      gtk_window_maximize(window);
  }
  return TRUE;
}

/* Numeric options arrive as text: GOption cannot tell a given 0 from an
 * absent option, and a number that no clamp can make sense of (nan, inf,
 * text, a negative bitrate) is refused with a message on the launching
 * terminal instead of reaching the player. */
static void parse_numbers(GVariantDict *options, GApplicationCommandLine *cmd_line) {
  for (const gchar *key : {"volume", "speed"}) {
    const gchar *text = nullptr;
    if (!g_variant_dict_lookup(options, key, "&s", &text))
      continue;
    gchar *end = nullptr;
    const gdouble value = g_ascii_strtod(text, &end);
    g_autofree gchar *copy = g_strdup(text);
    g_variant_dict_remove(options, key);
    if (!*copy || (end && *end) || !std::isfinite(value)) {
      g_application_command_line_printerr(cmd_line, _("Ignoring --%s=%s: not a usable number\n"), key, copy);
      continue;
    }
    g_variant_dict_insert(options, key, "d", value);
  }
  static const struct {
    const gchar *key;
    gint64 min;
  } ints[] = {{"adaptive-start-bitrate", 0}, {"progression-mode", G_MININT}};
  for (const auto &entry : ints) {
    const gchar *text = nullptr;
    if (!g_variant_dict_lookup(options, entry.key, "&s", &text))
      continue;
    gint64 value = 0;
    g_autofree gchar *copy = g_strdup(text);
    g_variant_dict_remove(options, entry.key);
    if (!g_ascii_string_to_signed(copy, 10, entry.min, G_MAXINT, &value, nullptr)) {
      g_application_command_line_printerr(cmd_line, _("Ignoring --%s=%s: not a usable number\n"), entry.key,
                                          copy);
      continue;
    }
    g_variant_dict_insert(options, entry.key, "i", static_cast<gint>(value));
  }
}

/* "fd://0" names the launching process's standard input. A launch handled by
 * the running instance passes its stdin along; the instance plays a copy of
 * that descriptor, never its own stdin. */
static GFile *file_for_stdin(GApplicationCommandLine *cmd_line) {
  // A local launch reads its own stdin directly. A forwarded launch gets a duplicate of the
  // descriptor it passed. When no Unix stream came or dup fails, a message goes to the launching
  // terminal and nullptr is returned, and the caller skips that argument.
  if (!g_application_command_line_get_is_remote(cmd_line))
    return g_file_new_for_uri("fd://0");
  g_autoptr(GInputStream) stream = g_application_command_line_get_stdin(cmd_line);
  if (stream && G_IS_UNIX_INPUT_STREAM(stream)) {
    const int fd = dup(g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream)));
    if (fd >= 0) {
      /* The copy lives as long as this process: the item may be played again. */
      g_autofree gchar *uri = g_strdup_printf("fd://%d", fd);
      return g_file_new_for_uri(uri);
    }
  }
  g_application_command_line_printerr(cmd_line, "%s\n", _("Cannot read the standard input of this launch"));
  return nullptr;
}

/* Application vfuncs */

static gboolean velmora_app_application_local_command_line(GApplication *app, gchar ***arguments,
                                                           gint *exit_status) {
  for (gchar **arg = *arguments; *arg; arg++) {
    if (g_str_equal(*arg, "-")) {
      g_free(*arg);
      *arg = g_strdup("fd://0");
    }
  }
  return G_APPLICATION_CLASS(velmora_app_application_parent_class)
      ->local_command_line(app, arguments, exit_status);
}

static gint velmora_app_application_command_line(GApplication *app, GApplicationCommandLine *cmd_line) {
  auto *self = VELMORA_APP_APPLICATION(app);
  GVariantDict *options = g_application_command_line_get_options_dict(cmd_line);
  parse_numbers(options, cmd_line);

  // Three cases: with no main window, a new one takes the settings; with --new-window, a new one
  // copies the active window and reads no settings; otherwise the existing window gets only the
  // given options.
  GtkWindow *window = velmora_app_application_get_active_main_window(GTK_APPLICATION(app));
  const bool first_window = window == nullptr;
  if (!window) {
    window = GTK_WINDOW(velmora_app_window_new(GTK_APPLICATION(app)));
    velmora_app_application_apply_options(window, options, nullptr, self->settings, cmd_line);
  } else if (g_variant_dict_contains(options, "new-window")) {
    GtkWindow *source = window;
    window = GTK_WINDOW(velmora_app_window_new(GTK_APPLICATION(app)));
    velmora_app_application_apply_options(window, options, source, nullptr, cmd_line);
  } else {
    velmora_app_application_apply_options(window, options, nullptr, nullptr, cmd_line);
  }
  /* The window just made or chosen is the one files go to. */
  gtk_window_present(window);
  // Set on every launch, so a later launch without --no-resume turns the skip off again on a
  // reused window.
  velmora_app_window_set_resume_skipped(VELMORA_APP_WINDOW(window), g_variant_dict_contains(options, "no-resume"));

  gint argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(cmd_line, &argc);
  // The array owns one reference per file. argv[0] is the program, hence i starts at 1.
  // create_file_for_arg resolves relative paths against the launching process's working directory,
  // not this one's.
  GPtrArray *files = g_ptr_array_new_with_free_func(g_object_unref);
  for (gint i = 1; i < argc; i++) {
    if (g_str_equal(argv[i], "fd://0")) {
      if (GFile *file = file_for_stdin(cmd_line))
        g_ptr_array_add(files, file);
    } else {
      g_ptr_array_add(files, g_application_command_line_create_file_for_arg(cmd_line, argv[i]));
    }
  }
  // --enqueue becomes the "add-only" hint that open checks. Without files, only a launch that had
  // to create the first window tries the saved queue; a restored queue clears need_init_state, so
  // activate does not show the initial state over it. Every launch returns exit status 0.
  if (files->len > 0) {
    g_application_open(app, reinterpret_cast<GFile **>(files->pdata), static_cast<gint>(files->len),
                       g_variant_dict_contains(options, "enqueue") ? "add-only" : "");
  } else {
    if (first_window && velmora_app_application_restore_queue(self, window))
      self->need_init_state = FALSE;
    g_application_activate(app);
  }
  g_ptr_array_unref(files);
  return 0;
}

// Chains up first, then creates a window from the settings only when no main window exists. The
// initial state is shown at most once per process, because need_init_state is cleared here.
static void velmora_app_application_activate(GApplication *app) {
  auto *self = VELMORA_APP_APPLICATION(app);
  G_APPLICATION_CLASS(velmora_app_application_parent_class)->activate(app);

  GtkWindow *window = velmora_app_application_get_active_main_window(GTK_APPLICATION(app));
  if (!window) {
    window = GTK_WINDOW(velmora_app_window_new(GTK_APPLICATION(app)));
    velmora_app_application_apply_options(window, nullptr, nullptr, self->settings, nullptr);
  }
  if (self->need_init_state) {
    velmora_app_window_show_initial_state(VELMORA_APP_WINDOW(window));
    self->need_init_state = FALSE;
  }
  gtk_window_present(window);
}

// need_init_state is cleared before activating, so the activate call does not show the initial
// state. Activate also creates a window when none exists. Any hint other than "add-only" makes
// open_files get TRUE for its last argument; the busy mark is held for the whole open.
static void velmora_app_application_open(GApplication *app, GFile **files, gint n_files, const gchar *hint) {
  auto *self = VELMORA_APP_APPLICATION(app);
  self->need_init_state = FALSE;
  g_application_activate(app);
  velmora_app_set_busy(app, TRUE);

  GtkWindow *window = velmora_app_application_get_active_main_window(GTK_APPLICATION(app));
  if (window) {
    velmora_app_window_ensure_no_initial_state(VELMORA_APP_WINDOW(window));
    velmora_app_window_open_files(VELMORA_APP_WINDOW(window), files, n_files,
                                  g_strcmp0(hint, "add-only") != 0);
  }
  velmora_app_set_busy(app, FALSE);
}

// Runs only in the primary instance, so primary stays FALSE in a process that forwards its command
// line.
static void velmora_app_application_startup(GApplication *app) {
  auto *self = VELMORA_APP_APPLICATION(app);
  self->primary = TRUE;
  G_APPLICATION_CLASS(velmora_app_application_parent_class)->startup(app);
}

// g_settings_delay collects all writes, and g_settings_apply commits them together. The bitrate is
// written only when this window measured one, and it is capped at G_MAXINT before the cast to
// gint.
void velmora_app_application_store_settings(VelmoraAppApplication *self, GtkWindow *window) {
  auto *main_window = VELMORA_APP_WINDOW(window);
  VelmoraPlayer *player = velmora_app_window_get_player(main_window);
  GSettings *settings = self->settings;

  g_settings_delay(settings);
  g_settings_set_double(settings, "volume", velmora_player_get_volume(player));
  g_settings_set_boolean(settings, "mute", velmora_player_get_mute(player));
  g_settings_set_double(settings, "speed", velmora_player_get_speed(player));
  /* Only a bitrate measured in this window replaces the one learned before. */
  if (const guint bitrate = velmora_app_window_get_measured_start_bitrate(main_window))
    g_settings_set_int(settings, "adaptive-start-bitrate", static_cast<gint>(MIN(bitrate, (guint)G_MAXINT)));
  g_settings_set_boolean(settings, "subtitles-enabled", velmora_player_get_subtitles_enabled(player));
  g_settings_set_int(settings, "progression-mode",
                     velmora_queue_get_progression_mode(velmora_player_get_queue(player)));
  g_settings_set_boolean(settings, "maximized", gtk_window_is_maximized(window));
  g_settings_set_boolean(settings, "fullscreened", gtk_window_is_fullscreen(window));
  g_settings_apply(settings);
}

/* Saved queue: the queue of the last window closed, for the next start
 * without files. A key file ("velmora/queue.ini" in the user's state
 * directory) with the item URIs, their subtitle URIs ("" for none) and the
 * index of the current item; where in it to continue is the resume store's
 * business. */

static constexpr const char queue_group[] = "queue";

// Returns a new string that the caller frees.
gchar *velmora_app_application_get_saved_queue_path(void) {
  return g_build_filename(g_get_user_state_dir(), "velmora", "queue.ini", nullptr);
}

// Removes the file when restoring is off or the queue is empty; a file already absent (ENOENT) is
// not reported. The two lists are parallel, each n long. The item URI is copied, while the
// returned subtitle URI is kept as is, and both are freed after the key file has taken its copies.
// current is -1 when the queue's index is out of range. The directory is created user-only (0700).
void velmora_app_application_save_queue(VelmoraAppApplication *self, GtkWindow *window) {
  g_autofree gchar *path = velmora_app_application_get_saved_queue_path();
  VelmoraQueue *queue = velmora_player_get_queue(velmora_app_window_get_player(VELMORA_APP_WINDOW(window)));
  const guint n = velmora_queue_get_n_items(queue);
  /* Turned off or nothing queued: nothing is kept. */
  if (!g_settings_get_boolean(self->settings, "restore-queue") || n == 0) {
    if (g_remove(path) != 0 && errno != ENOENT)
      g_warning("Cannot remove the saved queue %s: %s", path, g_strerror(errno));
    return;
  }

  std::vector<gchar *> uris, suburis;
  for (guint i = 0; i < n; i++) {
    VelmoraMediaItem *item = velmora_queue_get_item(queue, i);
    uris.push_back(g_strdup(velmora_media_item_get_uri(item)));
    gchar *suburi = velmora_media_item_get_suburi(item);
    suburis.push_back(suburi ? suburi : g_strdup(""));
    gst_object_unref(item);
  }
  const guint current = velmora_queue_get_current_index(queue);
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_key_file_set_string_list(file, queue_group, "uris", uris.data(), n);
  g_key_file_set_string_list(file, queue_group, "suburis", suburis.data(), n);
  g_key_file_set_integer(file, queue_group, "current", current < n ? static_cast<gint>(current) : -1);
  for (gsize i = 0; i < n; i++) {
    g_free(uris[i]);
    g_free(suburis[i]);
  }

  g_autofree gchar *dir = g_path_get_dirname(path);
  g_autoptr(GError) error = nullptr;
  if (g_mkdir_with_parents(dir, 0700) != 0)
    g_warning("Cannot create %s: %s", dir, g_strerror(errno));
  else if (!g_key_file_save_to_file(file, path, &error))
    g_warning("Cannot save the queue to %s: %s", path, error->message);
}

/* Queues the saved items in @window, the saved current item first so that
 * it is the one that loads (and resumes). Returns whether anything came. */
gboolean velmora_app_application_restore_queue(VelmoraAppApplication *self, GtkWindow *window) {
  if (!g_settings_get_boolean(self->settings, "restore-queue"))
    return FALSE;
  g_autofree gchar *path = velmora_app_application_get_saved_queue_path();
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_file(file, path, G_KEY_FILE_NONE, &error)) {
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      g_warning("Ignoring the saved queue %s: %s", path, error->message);
    return FALSE;
  }
  gsize n_uris = 0, n_suburis = 0;
  g_auto(GStrv) uris = g_key_file_get_string_list(file, queue_group, "uris", &n_uris, nullptr);
  g_auto(GStrv) suburis = g_key_file_get_string_list(file, queue_group, "suburis", &n_suburis, nullptr);
  const gint current = g_key_file_get_integer(file, queue_group, "current", nullptr);

  std::vector<VelmoraMediaItem *> items;
  gsize first = 0;
  for (gsize i = 0; i < n_uris; i++) {
    if (!gst_uri_is_valid(uris[i])) {
      GST_INFO_OBJECT(self, "Skipping saved queue entry \"%s\"", uris[i]);
      continue;
    }
    if (static_cast<gint>(i) == current)
      first = items.size();
    VelmoraMediaItem *item = velmora_media_item_new(uris[i]);
    if (i < n_suburis && gst_uri_is_valid(suburis[i]))
      velmora_media_item_set_suburi(item, suburis[i]);
    items.push_back(item);
  }
  if (items.empty())
    return FALSE;

  VelmoraQueue *queue = velmora_player_get_queue(velmora_app_window_get_player(VELMORA_APP_WINDOW(window)));
  velmora_app_window_ensure_no_initial_state(VELMORA_APP_WINDOW(window));
  const guint before = velmora_queue_get_n_items(queue);
  velmora_queue_add_item(queue, items[first]);
  // Inserting at before + i puts the earlier items back ahead of the current one, after anything
  // that was already queued.
  for (gsize i = 0; i < first; i++)
    velmora_queue_insert_item(queue, items[i], static_cast<gint>(before + i));
  for (gsize i = first + 1; i < items.size(); i++)
    velmora_queue_add_item(queue, items[i]);
  // When the window already had items, the restored current item is selected explicitly.
  if (before > 0)
    velmora_queue_select_item(queue, items[first]);
  for (VelmoraMediaItem *item : items)
    gst_object_unref(item);
  return TRUE;
}

// Settings and queue are saved only when the last main window goes. The list may still contain the
// window being removed, so that window is excluded. The parent's handler runs afterwards, with the
// saving already done.
static void velmora_app_application_window_removed(GtkApplication *app, GtkWindow *window) {
  auto *self = VELMORA_APP_APPLICATION(app);
  if (VELMORA_APP_IS_WINDOW(window)) {
    bool others = false;
    for (GList *l = gtk_application_get_windows(app); l && !others; l = l->next)
      others = l->data != window && VELMORA_APP_IS_WINDOW(l->data);
    if (!others) {
      velmora_app_application_store_settings(self, window);
      velmora_app_application_save_queue(self, window);
    }
  }
  GTK_APPLICATION_CLASS(velmora_app_application_parent_class)->window_removed(app, window);
}

/* Actions */

static void add_files_cb(GSimpleAction *, GVariant *, gpointer app) noexcept {
  velmora_app_file_dialog_open_files(GTK_APPLICATION(app));
}

static void add_uri_cb(GSimpleAction *, GVariant *, gpointer app) noexcept {
  velmora_app_uri_dialog_open_uri(GTK_APPLICATION(app));
}

static void clear_queue_cb(GSimpleAction *, GVariant *, gpointer app) noexcept {
  if (VelmoraPlayer *player = active_player(GTK_APPLICATION(app)))
    velmora_queue_clear(velmora_player_get_queue(player));
}

// Does nothing without a main window or while the active one shows the initial state. The new
// window copies values from the active window and reads no settings.
static void new_window_cb(GSimpleAction *, GVariant *, gpointer app) noexcept {
  GtkWindow *active = velmora_app_application_get_active_main_window(GTK_APPLICATION(app));
  if (!active || velmora_app_window_get_shows_initial_state(VELMORA_APP_WINDOW(active)))
    return;
  GtkWindow *window = GTK_WINDOW(velmora_app_window_new(GTK_APPLICATION(app)));
  velmora_app_application_apply_options(window, nullptr, active, nullptr, nullptr);
  gtk_window_present(window);
}

static void info_cb(GSimpleAction *, GVariant *, gpointer app) noexcept {
  if (VelmoraPlayer *player = active_player(GTK_APPLICATION(app)))
    gtk_window_present(GTK_WINDOW(velmora_app_info_window_new(GTK_APPLICATION(app), player)));
}

// Keeps a reference to the application and the window's id rather than a window pointer. A window
// closed meanwhile is then found missing instead of being used.
struct PipelineRequest {
  VelmoraAppApplication *app;
  guint window_id;
};

static GtkWindow *window_by_id(VelmoraAppApplication *app, guint id) {
  return gtk_application_get_window_by_id(GTK_APPLICATION(app), id);
}

// A dismissed chooser is not an error. The request is freed here on every path.
static void pipeline_launched_cb(GObject *source, GAsyncResult *result, gpointer data) noexcept {
  auto *request = static_cast<PipelineRequest *>(data);
  g_autoptr(GError) error = nullptr;
  if (!gtk_file_launcher_launch_finish(GTK_FILE_LAUNCHER(source), result, &error) &&
      !g_error_matches(error, GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED)) {
    GST_ERROR("Could not launch pipeline preview, reason: %s", error->message);
    if (GtkWindow *window = window_by_id(request->app, request->window_id))
      velmora_app_show_error_dialog(GTK_WIDGET(window), error->message);
  }
  g_object_unref(request->app);
  g_free(request);
}

// Cancellation stays silent. On success the request is handed to the launcher callback, which
// frees it, hence the early return; on every other path it is freed here.
static void pipeline_done_cb(GObject *, GAsyncResult *result, gpointer data) noexcept {
  auto *request = static_cast<PipelineRequest *>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GFile) file = velmora_app_utils_create_pipeline_svg_file_finish(result, &error);
  GtkWindow *window = window_by_id(request->app, request->window_id);
  if (!file) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      GST_ERROR("Could not create pipeline graph file, reason: %s", error->message);
      if (window)
        velmora_app_show_error_dialog(GTK_WIDGET(window), error->message);
    }
  } else if (window) {
    GtkFileLauncher *launcher = gtk_file_launcher_new(file);
    gtk_file_launcher_set_always_ask(launcher, TRUE);
    gtk_file_launcher_launch(launcher, window, nullptr, pipeline_launched_cb, request);
    g_object_unref(launcher);
    return;
  }
  g_object_unref(request->app);
  g_free(request);
}

// Cancels any graph still being built before starting a new one, so an older result ends with the
// cancelled error and shows no dialog.
static void pipeline_cb(GSimpleAction *, GVariant *, gpointer app) noexcept {
  auto *self = VELMORA_APP_APPLICATION(app);
  GtkWindow *window = velmora_app_application_get_active_main_window(GTK_APPLICATION(app));
  if (!window)
    return;
  g_cancellable_cancel(self->cancellable);
  g_object_unref(self->cancellable);
  self->cancellable = g_cancellable_new();
  auto *request = g_new0(PipelineRequest, 1);
  request->app = VELMORA_APP_APPLICATION(g_object_ref(app));
  request->window_id = gtk_application_window_get_id(GTK_APPLICATION_WINDOW(window));
  velmora_app_utils_create_pipeline_svg_file_async(velmora_app_window_get_player(VELMORA_APP_WINDOW(window)),
                                                   self->cancellable, pipeline_done_cb, request);
}

static void preferences_cb(GSimpleAction *, GVariant *, gpointer app) noexcept {
  gtk_window_present(GTK_WINDOW(velmora_app_preferences_window_new(GTK_APPLICATION(app))));
}

static void about_cb(GSimpleAction *, GVariant *, gpointer app) noexcept {
  GtkWindow *window = velmora_app_application_get_active_main_window(GTK_APPLICATION(app));
  adw_dialog_present(velmora_app_about_dialog_new(), window ? GTK_WIDGET(window) : nullptr);
}

// None of the actions takes a parameter. init passes the application as their user data.
static const GActionEntry app_actions[] = {
    {"add-files", add_files_cb, nullptr, nullptr, nullptr, {}},
    {"add-uri", add_uri_cb, nullptr, nullptr, nullptr, {}},
    {"clear-queue", clear_queue_cb, nullptr, nullptr, nullptr, {}},
    {"new-window", new_window_cb, nullptr, nullptr, nullptr, {}},
    {"info", info_cb, nullptr, nullptr, nullptr, {}},
    {"pipeline", pipeline_cb, nullptr, nullptr, nullptr, {}},
    {"preferences", preferences_cb, nullptr, nullptr, nullptr, {}},
    {"about", about_cb, nullptr, nullptr, nullptr, {}},
};

/* Single letters ("f", "q") are handled by the main window's own key
 * handler, not as application accelerators: those would act while a text
 * field of any window has the focus. */
static void set_accels(GtkApplication *app) {
  static const struct {
    const gchar *action;
    const gchar *accels[3];
  } accels[] = {
      {"app.add-files", {"<Control>o", nullptr}},
      {"app.add-uri", {"<Control>u", nullptr}},
      {"app.new-window", {"<Control>n", nullptr}},
      {"app.info", {"<Control>i", nullptr}},
      {"app.pipeline", {"<Control><Shift>p", nullptr}},
      {"app.preferences", {"<Control>comma", nullptr}},
      {"app.about", {"F1", nullptr}},
      {"win.toggle-fullscreen", {"F11", nullptr}},
      {"win.unfullscreen", {"Escape", nullptr}},
      {"win.auto-resize", {"<Super>r", nullptr}},
      {"win.show-help-overlay", {"<Control>question", nullptr}},
      {"window.close", {"<Control>q", nullptr}},
  };
  for (const auto &entry : accels)
    gtk_application_set_accels_for_action(app, entry.action, entry.accels);
}

// No arg_data is given, so GApplication puts the values into the options dictionary that
// command_line reads. The numeric options are declared as strings for parse_numbers. The list ends
// with an all-null entry.
static const GOptionEntry option_entries[] = {
    {"new-window", 'n', 0, G_OPTION_ARG_NONE, nullptr, N_("Create a new window"), nullptr},
    {"enqueue", 0, 0, G_OPTION_ARG_NONE, nullptr, N_("Add media to queue in primary application instance"),
     nullptr},
    {"volume", 0, 0, G_OPTION_ARG_STRING, nullptr, N_("Audio volume to set (0 - 2.0 range)"), nullptr},
    {"speed", 0, 0, G_OPTION_ARG_STRING, nullptr, N_("Playback speed to set (0.05 - 2.0 range)"), nullptr},
    {"adaptive-start-bitrate", 0, 0, G_OPTION_ARG_STRING, nullptr, N_("Initial bitrate for adaptive streaming"),
     nullptr},
    {"progression-mode", 0, 0, G_OPTION_ARG_STRING, nullptr,
     N_("Initial queue progression mode (0=none, 1=consecutive, 2=repeat-item, 3=carousel, 4=shuffle)"),
     nullptr},
    {"fullscreen", 'f', 0, G_OPTION_ARG_NONE, nullptr, N_("Set window to be fullscreen"), nullptr},
    {"video-filter", 0, 0, G_OPTION_ARG_STRING, nullptr, N_("Video filter to use (\"none\" to disable)"), nullptr},
    {"audio-filter", 0, 0, G_OPTION_ARG_STRING, nullptr, N_("Audio filter to use (\"none\" to disable)"), nullptr},
    {"video-sink", 0, 0, G_OPTION_ARG_STRING, nullptr, N_("Video sink to use"), nullptr},
    {"audio-sink", 0, 0, G_OPTION_ARG_STRING, nullptr, N_("Audio sink to use"), nullptr},
    {"no-resume", 0, 0, G_OPTION_ARG_NONE, nullptr,
     N_("Play media from their start, not from where they were stopped"), nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

// The decoder table runs before the first override pass. Overrides therefore win, and the rank
// they record and later restore is the table's rank. The GStreamer option group lets launches pass
// GStreamer options along with the application's own.
static void velmora_app_application_init(VelmoraAppApplication *self) {
  self->need_init_state = TRUE;
  self->cancellable = g_cancellable_new();
  self->original_ranks = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);

  apply_decoder_rank_table();
  self->settings = g_settings_new(VELMORA_APP_ID);
  g_signal_connect(self->settings, "changed::plugin-feature-ranks", G_CALLBACK(ranks_changed_cb), self);
  apply_rank_overrides(self);

  g_action_map_add_action_entries(G_ACTION_MAP(self), app_actions, G_N_ELEMENTS(app_actions), self);
  set_accels(GTK_APPLICATION(self));

  g_application_set_option_context_parameter_string(G_APPLICATION(self), _("[URI1|FILE1] [URI2|FILE2] …"));
  g_application_add_main_option_entries(G_APPLICATION(self), option_entries);
  g_application_add_option_group(G_APPLICATION(self), gst_init_get_option_group());
}

// dispose can run more than once; the check and g_clear_object keep a second run from touching a
// freed cancellable.
static void velmora_app_application_dispose(GObject *object) {
  auto *self = VELMORA_APP_APPLICATION(object);
  if (self->cancellable) {
    g_cancellable_cancel(self->cancellable);
    g_clear_object(&self->cancellable);
  }
  G_OBJECT_CLASS(velmora_app_application_parent_class)->dispose(object);
}

static void velmora_app_application_finalize(GObject *object) {
  auto *self = VELMORA_APP_APPLICATION(object);
  g_clear_object(&self->settings);
  g_hash_table_unref(self->original_ranks);
  G_OBJECT_CLASS(velmora_app_application_parent_class)->finalize(object);
}

static void velmora_app_application_class_init(VelmoraAppApplicationClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GApplicationClass *app_class = G_APPLICATION_CLASS(klass);
  GtkApplicationClass *gtk_app_class = GTK_APPLICATION_CLASS(klass);

  object_class->dispose = velmora_app_application_dispose;
  object_class->finalize = velmora_app_application_finalize;
  app_class->local_command_line = velmora_app_application_local_command_line;
  app_class->command_line = velmora_app_application_command_line;
  app_class->activate = velmora_app_application_activate;
  app_class->open = velmora_app_application_open;
  app_class->startup = velmora_app_application_startup;
  gtk_app_class->window_removed = velmora_app_application_window_removed;
}

// With HANDLES_COMMAND_LINE, every launch ends in the command_line vfunc of the primary instance,
// which then decides between open and activate.
VelmoraAppApplication *velmora_app_application_new(void) {
  return VELMORA_APP_APPLICATION(g_object_new(VELMORA_APP_TYPE_APPLICATION, "application-id", VELMORA_APP_ID,
                                              "flags",
                                              G_APPLICATION_HANDLES_OPEN | G_APPLICATION_HANDLES_COMMAND_LINE,
                                              "resource-base-path", VELMORA_APP_RESOURCE_BASE, nullptr));
}

GSettings *velmora_app_application_get_settings(VelmoraAppApplication *self) {
  return self->settings;
}

gboolean velmora_app_application_is_primary(VelmoraAppApplication *self) {
  return self->primary;
}
