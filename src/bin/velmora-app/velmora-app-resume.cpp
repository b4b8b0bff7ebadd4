/* Velmora app: the resume store.
 *
 * Remembers, per URI, where an item was stopped, so that reopening it starts
 * there. Only a stop well inside an item counts: more than 30 s (or 5 % of
 * the duration, whichever is smaller) from both its start and its end. A
 * stop near either end (which includes finishing it) forgets the item, and
 * items of unknown duration (live streams) are never stored.
 *
 * The file ("velmora/resume.txt" under the user's state directory) is text:
 * the line "velmora-resume 1", then one line per item, the most recently
 * stopped first: position and duration in seconds and the URI, separated
 * by tabs. Each change rewrites it whole through g_file_set_contents(), so
 * a process killed at any moment leaves the old or the new file, never a
 * mixture. A file without that first line (or not text) is ignored with a
 * warning and replaced; a line whose numbers make no sense (edited by hand:
 * negative, NaN, beyond the duration or beyond a year) is dropped. */
#include "velmora-app-resume.h"

#include <glib/gstdio.h>
#include <gst/gst.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(velmora_app_resume_debug);
#define GST_CAT_DEFAULT velmora_app_resume_debug

namespace {

constexpr const char header[] = "velmora-resume 1";
constexpr gdouble max_margin = 30;
constexpr gdouble margin_fraction = 0.05;
/* The position is published every 100 ms: the last one seen of an item
 * that played to its end can lie that far (times the speed) before it. */
constexpr gdouble end_slack = 0.5;
/* Longer than any file; keeps positions far from overflowing nanoseconds. */
constexpr gdouble max_duration = 366.0 * 24 * 3600;

struct Entry {
  std::string uri;
  gdouble position;
  gdouble duration;
};

} // namespace

struct _VelmoraAppResumeStore {
  gchar *path;
  /* Most recently stopped first. */
  std::vector<Entry> entries;
};

static void ensure_debug_category() {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    GST_DEBUG_CATEGORY_INIT(velmora_app_resume_debug, "velmoraappresume", 0, "Velmora App Resume");
    g_once_init_leave(&once, 1);
  }
}

/* Whether a stop at @position of an item lasting @duration is one to
 * resume from. */
gboolean velmora_app_resume_store_worth_resuming(gdouble position, gdouble duration) {
  if (!std::isfinite(position) || !std::isfinite(duration) || duration <= 0 ||
      duration > max_duration)
    return FALSE;
  const gdouble margin = MIN(max_margin, duration * margin_fraction);
  return position > margin && position < duration - margin && duration - position > end_slack;
}

/* URIs are written one to a line: no control characters. A pipe ("fd://")
 * holds other data on each launch. */
static bool uri_is_storable(const gchar *uri) {
  if (!uri || !*uri || !g_utf8_validate(uri, -1, nullptr) || g_str_has_prefix(uri, "fd://"))
    return false;
  for (const gchar *c = uri; *c; c++) {
    if (static_cast<guchar>(*c) < 0x20 || *c == 0x7f)
      return false;
  }
  return true;
}

static bool parse_number(const gchar *text, gdouble *value) {
  gchar *end = nullptr;
  if (!*text)
    return false;
  *value = g_ascii_strtod(text, &end);
  return end && !*end;
}

/* FALSE when the file is not ours at all. */
static bool parse(VelmoraAppResumeStore *self, const gchar *contents, gsize length) {
  if (!g_utf8_validate(contents, static_cast<gssize>(length), nullptr) ||
      memchr(contents, '\0', length))
    return false;
  g_auto(GStrv) lines = g_strsplit(contents, "\n", -1);
  if (!lines[0] || !g_str_equal(g_strchomp(lines[0]), header))
    return false;
  for (gchar **line = lines + 1; *line && self->entries.size() < VELMORA_APP_RESUME_MAX_ENTRIES;
       line++) {
    if (!**line)
      continue;
    g_auto(GStrv) fields = g_strsplit(*line, "\t", 3);
    gdouble position = 0, duration = 0;
    if (g_strv_length(fields) != 3 || !parse_number(fields[0], &position) ||
        !parse_number(fields[1], &duration) ||
        !velmora_app_resume_store_worth_resuming(position, duration) ||
        !uri_is_storable(fields[2])) {
      GST_INFO("Dropping resume entry \"%s\"", *line);
      continue;
    }
    const std::string uri(fields[2]);
    if (std::any_of(self->entries.begin(), self->entries.end(),
                    [&](const Entry &e) { return e.uri == uri; }))
      continue;
    self->entries.push_back({uri, position, duration});
  }
  return true;
}

VelmoraAppResumeStore *velmora_app_resume_store_new(const gchar *path) {
  g_return_val_if_fail(path != nullptr, nullptr);
  ensure_debug_category();
  auto *self = new _VelmoraAppResumeStore();
  self->path = g_strdup(path);

  g_autofree gchar *contents = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_file_get_contents(path, &contents, &length, &error)) {
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      g_warning("Cannot read the resume positions from %s: %s", path, error->message);
    return self;
  }
  if (!parse(self, contents, length)) {
    g_warning("Ignoring the resume positions in %s: not a file of this program; it is rewritten",
              path);
    self->entries.clear();
    g_autoptr(GError) save_error = nullptr;
    if (!velmora_app_resume_store_save(self, &save_error))
      g_warning("Cannot write the resume positions to %s: %s", path, save_error->message);
  }
  GST_DEBUG("Loaded %zu resume positions from %s", self->entries.size(), path);
  return self;
}

void velmora_app_resume_store_free(VelmoraAppResumeStore *self) {
  if (!self)
    return;
  g_free(self->path);
  delete self;
}

gchar *velmora_app_resume_store_get_default_path(void) {
  return g_build_filename(g_get_user_state_dir(), "velmora", "resume.txt", nullptr);
}

/* The store of this process, read on first use; it lives as long as the
 * process. */
VelmoraAppResumeStore *velmora_app_resume_store_get_default(void) {
  static VelmoraAppResumeStore *store = nullptr;
  if (!store) {
    g_autofree gchar *path = velmora_app_resume_store_get_default_path();
    store = velmora_app_resume_store_new(path);
  }
  return store;
}

const gchar *velmora_app_resume_store_get_path(VelmoraAppResumeStore *self) {
  return self->path;
}

gboolean velmora_app_resume_store_save(VelmoraAppResumeStore *self, GError **error) {
  GString *text = g_string_new(header);
  g_string_append_c(text, '\n');
  for (const Entry &e : self->entries) {
    gchar position[G_ASCII_DTOSTR_BUF_SIZE], duration[G_ASCII_DTOSTR_BUF_SIZE];
    g_string_append_printf(text, "%s\t%s\t%s\n",
                           g_ascii_dtostr(position, sizeof(position), e.position),
                           g_ascii_dtostr(duration, sizeof(duration), e.duration), e.uri.c_str());
  }
  g_autofree gchar *dir = g_path_get_dirname(self->path);
  gboolean done = g_mkdir_with_parents(dir, 0700) == 0;
  if (!done)
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "Cannot create %s: %s", dir,
                g_strerror(errno));
  else
    done = g_file_set_contents_full(self->path, text->str, static_cast<gssize>(text->len),
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0600, error);
  g_string_free(text, TRUE);
  return done;
}

static void save_or_warn(VelmoraAppResumeStore *self) {
  g_autoptr(GError) error = nullptr;
  if (!velmora_app_resume_store_save(self, &error))
    g_warning("Cannot write the resume positions to %s: %s", self->path, error->message);
}

static std::vector<Entry>::iterator find(VelmoraAppResumeStore *self, const gchar *uri) {
  return std::find_if(self->entries.begin(), self->entries.end(),
                      [uri](const Entry &e) { return e.uri == uri; });
}

/* Notes that the item at @uri stopped at @position: remembered when worth
 * resuming, forgotten when near its start or end. Nothing changes for an
 * unknown duration. Returns whether the store changed (and was written). */
gboolean velmora_app_resume_store_record(VelmoraAppResumeStore *self, const gchar *uri,
                                         gdouble position, gdouble duration) {
  g_return_val_if_fail(self != nullptr, FALSE);
  if (!uri_is_storable(uri) || !std::isfinite(duration) || duration <= 0)
    return FALSE;
  if (!velmora_app_resume_store_worth_resuming(position, duration))
    return velmora_app_resume_store_forget(self, uri);

  GST_DEBUG("%s stopped at %.3f of %.3f", uri, position, duration);
  auto it = find(self, uri);
  if (it != self->entries.end())
    self->entries.erase(it);
  self->entries.insert(self->entries.begin(), {uri, position, duration});
  if (self->entries.size() > VELMORA_APP_RESUME_MAX_ENTRIES)
    self->entries.resize(VELMORA_APP_RESUME_MAX_ENTRIES);
  save_or_warn(self);
  return TRUE;
}

gboolean velmora_app_resume_store_forget(VelmoraAppResumeStore *self, const gchar *uri) {
  g_return_val_if_fail(self != nullptr, FALSE);
  auto it = uri ? find(self, uri) : self->entries.end();
  if (it == self->entries.end())
    return FALSE;
  GST_DEBUG("Forgetting %s", uri);
  self->entries.erase(it);
  save_or_warn(self);
  return TRUE;
}

gboolean velmora_app_resume_store_lookup(VelmoraAppResumeStore *self, const gchar *uri,
                                         gdouble *position) {
  g_return_val_if_fail(self != nullptr, FALSE);
  auto it = uri ? find(self, uri) : self->entries.end();
  if (it == self->entries.end())
    return FALSE;
  if (position)
    *position = it->position;
  return TRUE;
}

guint velmora_app_resume_store_get_n_entries(VelmoraAppResumeStore *self) {
  return static_cast<guint>(self->entries.size());
}
