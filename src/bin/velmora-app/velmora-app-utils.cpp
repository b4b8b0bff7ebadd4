/* Velmora app: helpers shared by the windows and dialogs of the program.
 *
 * Building elements from the textual descriptions given on the command line,
 * reading rank overrides, turning command lines, drops and URI lists into
 * file arrays, the program's file-type tables, progression-mode names, the
 * pipeline-graph task and removal of the program's temporary directory. */
#include "velmora-app-utils.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>

#include "velmora-app-config.h"
#include "velmora-app-media-item-box.h"

GST_DEBUG_CATEGORY_STATIC(velmora_app_utils_debug);
#define GST_CAT_DEFAULT velmora_app_utils_debug

// Registers the debug category on first use. g_once_init_enter makes the init run once even when
// several threads call this. Functions that log call it first.
static void ensure_debug_category() {
  static gsize done = 0;
  if (g_once_init_enter(&done)) {
    GST_DEBUG_CATEGORY_INIT(velmora_app_utils_debug, "velmoraapputils", 0, "Velmora App Utils");
    g_once_init_leave(&done, 1);
  }
}

/**
 * velmora_app_utils_make_element:
 * @description: a factory name, or a bin description holding a space, or "none"
 * @error: where a parse failure goes
 *
 * A description that does not parse completely is an error, never a
 * half-built bin: the parser runs with GST_PARSE_FLAG_FATAL_ERRORS.
 *
 * Returns: (transfer floating) (nullable): the element; NULL for "none" or on error.
 */
GstElement *velmora_app_utils_make_element(const gchar *description, GError **error) {
  ensure_debug_category();
  if (!description || g_str_equal(description, "none"))
    return nullptr;

  // A description without a space is one factory name, such as "fakesink". Anything with a space,
  // such as "videoconvert ! autovideosink", goes to the bin parser. An unknown factory name gives
  // NULL with GST_PARSE_ERROR_NO_SUCH_ELEMENT.
  if (!strchr(description, ' ')) {
    GstElement *element = gst_element_factory_make(description, nullptr);
    if (!element)
      g_set_error(error, GST_PARSE_ERROR, GST_PARSE_ERROR_NO_SUCH_ELEMENT, _("No element named \"%s\""),
                  description);
    return element;
  }

  GError *parse_error = nullptr;
  // TRUE ghosts the bin's unlinked pads, so the bin can be linked like a single element.
  GstElement *bin = gst_parse_bin_from_description_full(description, TRUE, nullptr,
                                                        GST_PARSE_FLAG_FATAL_ERRORS, &parse_error);
  if (parse_error) {
    GST_DEBUG("Bin parse error: \"%s\", reason: %s", description, parse_error->message);
    // The parser can still return an object along with an error. It is sunk before the unref, so
    // the floating half-built bin is freed and the caller gets only NULL.
    if (bin)
      gst_object_unref(gst_object_ref_sink(bin));
    g_propagate_error(error, parse_error);
    return nullptr;
  }
  return bin;
}

/* A rank: a decimal number consumed whole, or a rank name in any case. */
gboolean velmora_app_utils_parse_rank(const gchar *text, guint *rank) {
  // "12" gives 12. "12x" or a number above G_MAXINT fails, because the whole string must convert
  // within 0..G_MAXINT. "-1" does not start with a digit and matches no name, so it is FALSE.
  // Names match in any case: "primary" gives GST_RANK_PRIMARY and "max" gives G_MAXINT. *rank is
  // written only on success.
  if (!text || !*text)
    return FALSE;
  if (g_ascii_isdigit(*text)) {
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(text, 10, 0, G_MAXINT, &value, nullptr))
      return FALSE;
    *rank = static_cast<guint>(value);
    return TRUE;
  }
  static const struct {
    const gchar *name;
    guint rank;
  } names[] = {
      {"NONE", GST_RANK_NONE},           {"MARGINAL", GST_RANK_MARGINAL}, {"SECONDARY", GST_RANK_SECONDARY},
      {"PRIMARY", GST_RANK_PRIMARY},     {"MAX", G_MAXINT},
  };
  for (const auto &entry : names) {
    if (g_ascii_strcasecmp(text, entry.name) == 0) {
      *rank = entry.rank;
      return TRUE;
    }
  }
  return FALSE;
}

// "vaapih264dec:MAX, avdec_h264:0" splits at commas, then at the first colon, and both sides are
// trimmed. The callback gets ("vaapih264dec", G_MAXINT) and then ("avdec_h264", 0). Pieces without
// a colon, with an empty name, or with a rank that does not parse are skipped silently.
void velmora_app_utils_iterate_rank_string(const gchar *text, gboolean from_env,
                                           VelmoraAppUtilsRankFunc callback, gpointer user_data) {
  if (!text)
    return;
  g_auto(GStrv) pieces = g_strsplit(text, ",", -1);
  for (gchar **piece = pieces; *piece; piece++) {
    if (!strchr(*piece, ':'))
      continue;
    // The limit of 2 splits only at the first colon; since the piece holds a colon, pair[1] always
    // exists.
    g_auto(GStrv) pair = g_strsplit(*piece, ":", 2);
    g_strstrip(pair[0]);
    g_strstrip(pair[1]);
    guint rank = 0;
    if (!*pair[0] || !velmora_app_utils_parse_rank(pair[1], &rank))
      continue;
    callback(pair[0], rank, from_env, user_data);
  }
}

/* The stored overrides first, then GST_PLUGIN_FEATURE_RANK, so that the
 * environment wins. */
void velmora_app_utils_iterate_plugin_feature_ranks(GSettings *settings, VelmoraAppUtilsRankFunc callback,
                                                    gpointer user_data) {
  // With NULL settings only the environment is read. The environment goes second, so a callback
  // that overwrites per name keeps the environment's rank.
  if (settings) {
    g_autofree gchar *stored = g_settings_get_string(settings, "plugin-feature-ranks");
    velmora_app_utils_iterate_rank_string(stored, FALSE, callback, user_data);
  }
  velmora_app_utils_iterate_rank_string(g_getenv("GST_PLUGIN_FEATURE_RANK"), TRUE, callback, user_data);
}

// Takes ownership of array and frees its container. On success *files is a NULL-terminated array
// of n files, released with velmora_app_utils_files_free. With no entries the array is freed,
// *files is NULL and the result is FALSE. n_files may be NULL.
static gboolean finish_files(GPtrArray *array, GFile ***files, gint *n_files) {
  const guint n = array->len;
  // The terminator is appended after len is read, so the count excludes it and
  // velmora_app_utils_files_free can walk to it without a length.
  g_ptr_array_add(array, nullptr);
  GFile **result = reinterpret_cast<GFile **>(g_ptr_array_free(array, FALSE));
  if (n == 0) {
    g_free(result);
    *files = nullptr;
    if (n_files)
      *n_files = 0;
    return FALSE;
  }
  *files = result;
  if (n_files)
    *n_files = static_cast<gint>(n);
  return TRUE;
}

gboolean velmora_app_utils_files_from_command_line(GApplicationCommandLine *cmd_line, GFile ***files,
                                                   gint *n_files) {
  gint argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(cmd_line, &argc);
  GPtrArray *array = g_ptr_array_new();
  // argv[0] is the program name and is skipped. Each argument is resolved against the calling
  // command line's working directory.
  for (gint i = 1; i < argc; i++)
    g_ptr_array_add(array, g_application_command_line_create_file_for_arg(cmd_line, argv[i]));
  return finish_files(array, files, n_files);
}

gboolean velmora_app_utils_files_from_list_model(GListModel *list, GFile ***files, gint *n_files) {
  GPtrArray *array = g_ptr_array_new();
  const guint n = list ? g_list_model_get_n_items(list) : 0;
  // g_list_model_get_item returns a new reference, which the array now owns; a NULL list gives no
  // files.
  for (guint i = 0; i < n; i++)
    g_ptr_array_add(array, g_list_model_get_item(list, i));
  return finish_files(array, files, n_files);
}

gboolean velmora_app_utils_files_from_slist(GSList *slist, GFile ***files, gint *n_files) {
  GPtrArray *array = g_ptr_array_new();
  // Each file is referenced because the caller's list keeps its own; the list itself is not freed
  // here.
  for (GSList *l = slist; l; l = l->next)
    g_ptr_array_add(array, g_object_ref(G_FILE(l->data)));
  return finish_files(array, files, n_files);
}

/* A URI list ("text/uri-list" or typed text): one URI a line; line ends may
 * be CR LF, blank lines and "#" comments are skipped. */
gboolean velmora_app_utils_files_from_string(const gchar *string, GFile ***files, gint *n_files) {
  GPtrArray *array = g_ptr_array_new();
  if (string) {
    // The split is on "\n" only; trimming then removes the "\r" of CR LF lines and surrounding
    // spaces. Lines that fail gst_uri_is_valid, such as a bare "/tmp/a.mkv", are dropped.
    g_auto(GStrv) lines = g_strsplit(string, "\n", -1);
    for (gchar **line = lines; *line; line++) {
      g_strstrip(*line);
      if (!**line || **line == '#' || !gst_uri_is_valid(*line))
        continue;
      g_ptr_array_add(array, g_file_new_for_uri(*line));
    }
  }
  return finish_files(array, files, n_files);
}

gboolean velmora_app_utils_files_from_value(const GValue *value, GFile ***files, gint *n_files) {
  // A file list, a single file and a string are accepted; any other type gives FALSE with *files
  // NULL.
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    GSList *list = gdk_file_list_get_files(static_cast<GdkFileList *>(g_value_get_boxed(value)));
    const gboolean any = velmora_app_utils_files_from_slist(list, files, n_files);
    // gdk_file_list_get_files hands over only the list nodes; files_from_slist took its own
    // references, so freeing the nodes is enough.
    g_slist_free(list);
    return any;
  }
  if (G_VALUE_HOLDS(value, G_TYPE_FILE)) {
    GPtrArray *array = g_ptr_array_new();
    // A file value holding NULL leaves the array empty, so the result is FALSE.
    if (GFile *file = G_FILE(g_value_get_object(value)))
      g_ptr_array_add(array, g_object_ref(file));
    return finish_files(array, files, n_files);
  }
  if (G_VALUE_HOLDS_STRING(value))
    return velmora_app_utils_files_from_string(g_value_get_string(value), files, n_files);
  *files = nullptr;
  if (n_files)
    *n_files = 0;
  return FALSE;
}

// Unrefs each file up to the NULL terminator, then frees the array; a NULL array is accepted.
void velmora_app_utils_files_free(GFile **files) {
  if (!files)
    return;
  for (GFile **file = files; *file; file++)
    g_object_unref(*file);
  g_free(files);
}

gboolean velmora_app_utils_value_for_item_is_valid(const GValue *value) {
  if (!value)
    return FALSE;
  // Widgets count only when they are media item boxes. File lists and files always count, even
  // when empty. Strings count only when at least one line is a valid URI, which needs a full parse
  // and a throwaway array.
  if (G_VALUE_HOLDS(value, GTK_TYPE_WIDGET))
    return VELMORA_APP_IS_MEDIA_ITEM_BOX(g_value_get_object(value));
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST) || G_VALUE_HOLDS(value, G_TYPE_FILE))
    return TRUE;
  if (G_VALUE_HOLDS_STRING(value)) {
    GFile **files = nullptr;
    const gboolean any = velmora_app_utils_files_from_string(g_value_get_string(value), &files, nullptr);
    velmora_app_utils_files_free(files);
    return any;
  }
  return FALSE;
}

gboolean velmora_app_utils_is_subtitles_file(GFile *file) {
  g_autoptr(GFileInfo) info = g_file_query_info(
      file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE,
      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  const gchar *type = nullptr;
  // The full content type is preferred; the fast one is used when the full one is missing.
  if (info) {
    type = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
    if (!type)
      type = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE);
  }
  if (type) {
    for (const gchar *const *mime = velmora_app_utils_get_subtitles_mime_types(); *mime; mime++) {
      // g_content_type_is_a also accepts types that derive from a listed subtitle type.
      if (g_content_type_equals(type, *mime) || g_content_type_is_a(type, *mime))
        return TRUE;
    }
  }
  /* Without a content type (a remote or unreadable file) the name decides. */
  g_autofree gchar *basename = g_file_get_basename(file);
  // The extension decides only when no content type was found. A file whose known type is not a
  // subtitle type is FALSE, whatever its name. "movie.en.srt" gives "srt" after the last dot and
  // matches; a name without a dot is FALSE.
  if (!type && basename) {
    const gchar *dot = strrchr(basename, '.');
    for (const gchar *const *ext = velmora_app_utils_get_subtitles_extensions(); dot && *ext; ext++) {
      if (g_ascii_strcasecmp(dot + 1, *ext) == 0)
        return TRUE;
    }
  }
  return FALSE;
}

// These tables are static NULL-terminated arrays that callers walk to the terminator and never
// free.
const gchar *const *velmora_app_utils_get_extensions(void) {
  static const gchar *const extensions[] = {"avi", "velps", "m2ts", "mkv", "mov", "mp4", "webm", "wmv", nullptr};
  return extensions;
}

const gchar *const *velmora_app_utils_get_subtitles_extensions(void) {
  static const gchar *const extensions[] = {"srt", "vtt", nullptr};
  return extensions;
}

const gchar *const *velmora_app_utils_get_mime_types(void) {
  static const gchar *const types[] = {"video/*", "audio/*", "application/velps", "application/x-subrip",
                                       "text/x-ssa", "text/vtt", nullptr};
  return types;
}

/* "vtt" is a subtitle extension, so its MIME type is a subtitle type too. */
const gchar *const *velmora_app_utils_get_subtitles_mime_types(void) {
  static const gchar *const types[] = {"application/x-subrip", "text/x-ssa", "text/vtt", nullptr};
  return types;
}

void velmora_app_utils_parse_progression(guint mode, const gchar **icon, const gchar **label) {
  static const struct {
    const gchar *icon;
    const gchar *label;
  } modes[] = {
      {"action-unavailable-symbolic", N_("No progression")},
      {"media-playlist-consecutive-symbolic", N_("Consecutive")},
      {"media-playlist-repeat-song-symbolic", N_("Repeat item")},
      {"media-playlist-repeat-symbolic", N_("Carousel")},
      {"media-playlist-shuffle-symbolic", N_("Shuffle")},
  };
  // The mode indexes the table: mode 3 gives "media-playlist-repeat-symbolic" and the translated
  // "Carousel". Any mode from 5 up sets both outputs to NULL. Either output pointer may be NULL.
  // Labels are marked with N_ and translated with _() when looked up.
  if (mode >= G_N_ELEMENTS(modes)) {
    if (icon)
      *icon = nullptr;
    if (label)
      *label = nullptr;
    return;
  }
  if (icon)
    *icon = modes[mode].icon;
  if (label)
    *label = _(modes[mode].label);
}

/* "HH:MM:SS" of whole seconds. */
gchar *velmora_app_utils_format_time(gdouble seconds) {
  // Zero, negative and NaN give 0, and fractions are truncated: 3725.9 becomes 3725, which is
  // "01:02:05". Hours do not wrap, so 360000 gives "100:00:00".
  const guint total = seconds > 0 ? static_cast<guint>(seconds) : 0;
  return g_strdup_printf("%02u:%02u:%02u", total / 3600, (total / 60) % 60, total % 60);
}

gchar *velmora_app_utils_get_tmp_dir_path(void) {
  // The pipeline-graph task writes its files here, and velmora_app_utils_delete_tmp_dir removes
  // the directory.
  return g_build_filename(g_get_user_data_dir(), VELMORA_APP_ID, "tmp", nullptr);
}

/* The graph goes through Graphviz's "dot" when it is installed; it is run
 * directly (never through a shell) on files in the program's temporary
 * directory. */
static void create_pipeline_svg_thread(GTask *task, gpointer source, gpointer task_data,
                                       GCancellable *cancellable) noexcept {
  // Runs in a worker thread. The player is the task data referenced in the _async call, so it
  // stays alive for as long as the task.
  auto *player = static_cast<VelmoraPlayer *>(task_data);
  g_autofree gchar *dot = g_find_program_in_path("dot");
  if (!dot) {
    g_task_return_new_error(task, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s",
                            _("Cannot create graph file without Graphviz (the \"dot\" program)"));
    return;
  }
  g_autofree gchar *tmp_dir = velmora_app_utils_get_tmp_dir_path();
  // Mode 0700 limits the directory to the user. errno is saved at once, before other calls can
  // change it.
  if (g_mkdir_with_parents(tmp_dir, 0700) != 0) {
    const int saved = errno;
    g_task_return_new_error(task, G_FILE_ERROR, g_file_error_from_errno(saved), "%s", g_strerror(saved));
    return;
  }
  g_autofree gchar *graph = velmora_player_make_pipeline_graph(player, GST_DEBUG_GRAPH_SHOW_ALL);
  // A microsecond wall-clock stamp gives each run its own pair of .dot and .svg names in the
  // shared directory.
  g_autofree gchar *stamp = g_strdup_printf("pipeline-%" G_GINT64_FORMAT, g_get_real_time());
  g_autofree gchar *dot_name = g_strconcat(stamp, ".dot", nullptr);
  g_autofree gchar *svg_name = g_strconcat(stamp, ".svg", nullptr);
  g_autofree gchar *dot_path = g_build_filename(tmp_dir, dot_name, nullptr);
  g_autofree gchar *svg_path = g_build_filename(tmp_dir, svg_name, nullptr);
  GError *error = nullptr;
  // A pipeline without a graph gets its own error. A failed write keeps the error from
  // g_file_set_contents.
  if (!graph || !g_file_set_contents(dot_path, graph, -1, &error)) {
    if (!error)
      error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_FAILED, _("The pipeline has no graph"));
    g_task_return_error(task, error);
    return;
  }
  // dot is started with an argument vector, so the paths reach it unchanged, and its stderr is
  // discarded.
  g_autoptr(GSubprocess) process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE, &error, dot, "-Tsvg",
                                                    "-o", svg_path, dot_path, nullptr);
  // The wait honours cancellable. A nonzero exit status is an error through
  // g_subprocess_wait_check. The .dot file is removed on both paths; the .svg is left for the
  // caller.
  if (!process || !g_subprocess_wait_check(process, cancellable, &error)) {
    g_unlink(dot_path);
    g_task_return_error(task, error);
    return;
  }
  g_unlink(dot_path);
  // If nobody calls the finish function, g_object_unref frees the returned file.
  g_task_return_pointer(task, g_file_new_for_path(svg_path), g_object_unref);
}

void velmora_app_utils_create_pipeline_svg_file_async(VelmoraPlayer *player, GCancellable *cancellable,
                                                      GAsyncReadyCallback callback, gpointer user_data) {
  // The task has no source object. The task data holds a player reference, released when the task
  // is finalized. return_on_cancel lets a cancel complete the task at once while the thread may
  // still run. The local reference is dropped because g_task_run_in_thread holds its own.
  GTask *task = g_task_new(nullptr, cancellable, callback, user_data);
  g_task_set_task_data(task, gst_object_ref(player), gst_object_unref);
  g_task_set_return_on_cancel(task, TRUE);
  g_task_run_in_thread(task, create_pipeline_svg_thread);
  g_object_unref(task);
}

// Returns a new file the caller unrefs, or NULL with error set.
GFile *velmora_app_utils_create_pipeline_svg_file_finish(GAsyncResult *result, GError **error) {
  return static_cast<GFile *>(g_task_propagate_pointer(G_TASK(result), error));
}

// Depth first: a directory's entries go before the directory itself. With NOFOLLOW_SYMLINKS a link
// to a directory reports as a link, so the link is deleted and not its target. The first error
// stops the walk and is returned. info and child belong to the enumerator and are not unreffed
// here.
static gboolean delete_recursive(GFile *dir, GError **error) {
  g_autoptr(GFileEnumerator) children = g_file_enumerate_children(
      dir, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, error);
  if (!children)
    return FALSE;
  while (true) {
    GFileInfo *info = nullptr;
    GFile *child = nullptr;
    if (!g_file_enumerator_iterate(children, &info, &child, nullptr, error))
      return FALSE;
    if (!info)
      break;
    if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY) {
      if (!delete_recursive(child, error))
        return FALSE;
    } else if (!g_file_delete(child, nullptr, error)) {
      return FALSE;
    }
  }
  return g_file_delete(dir, nullptr, error);
}

void velmora_app_utils_delete_tmp_dir(void) {
  ensure_debug_category();
  g_autofree gchar *path = velmora_app_utils_get_tmp_dir_path();
  g_autoptr(GFile) dir = g_file_new_for_path(path);
  g_autoptr(GError) error = nullptr;
  // A missing directory (NOT_FOUND) just means there was nothing to remove, and it is not logged.
  if (!delete_recursive(dir, &error) && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
    GST_ERROR("Could not remove temp dir, reason: %s", error->message);
}
