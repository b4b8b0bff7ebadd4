/* Velmora: runs enhancers for one private element on a thread of its own.
 *
 * The element's streaming thread hands over a job and waits; the director's
 * thread tries the harvest cache, then the enhancers in order, and answers.
 * Extractions of one URI through one enhancer never overlap (job slots are
 * per enhancer, shared by every player's copy), so a second player usually
 * finds the first one's harvest in the cache. */
#include "velmora-enhancer-director-private.h"

#include <glib/gstdio.h>

#include "velmora-cache-private.h"
#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-enhancer-proxy-private.h"
#include "velmora-enhancers-loader-private.h"
#include "velmora-extractable-private.h"
#include "velmora-harvest-private.h"
#include "velmora-init.h"
#include "velmora-media-item.h"
#include "velmora-playlistable-private.h"
#include "velmora-shared-utils-private.h"

// GST_CAT_DEFAULT below points at this category, so the unqualified GST_WARNING calls in this file
// log under "velmoraenhancerdirector".
GST_DEBUG_CATEGORY_STATIC(velmora_enhancer_director_debug);
#define GST_CAT_DEFAULT velmora_enhancer_director_debug

// Holds no state of its own: the thread and its main context come from VelmoraThreadedObject and
// are reached through velmora_threaded_object_get_context.
struct _VelmoraEnhancerDirector {
  VelmoraThreadedObject parent;
};

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraEnhancerDirector, velmora_enhancer_director,
                              VELMORA_TYPE_THREADED_OBJECT,
                              GST_DEBUG_CATEGORY_INIT(velmora_enhancer_director_debug,
                                                      "velmoraenhancerdirector", 0,
                                                      "Velmora Enhancer Director"))

static void velmora_enhancer_director_init(VelmoraEnhancerDirector *) {}
static void velmora_enhancer_director_class_init(VelmoraEnhancerDirectorClass *) {}

// Names the object "enhancer-director" and sinks the floating reference, so the caller owns the
// only strong reference and drops it with gst_object_unref.
VelmoraEnhancerDirector *velmora_enhancer_director_new(void) {
  auto *self = static_cast<VelmoraEnhancerDirector *>(
      g_object_new(VELMORA_TYPE_ENHANCER_DIRECTOR, "name", "enhancer-director", nullptr));
  gst_object_ref_sink(self);
  return self;
}

namespace {

// Everything one call hands to the director's thread. It lives on the caller's stack, which holds
// because the invoke is synchronous. buffer is null for extraction, and error always points at the
// caller's local GError, never at the caller's own pointer.
struct Job {
  VelmoraEnhancerDirector *director;
  GList *proxies;
  GUri *uri;
  GstBuffer *buffer;
  GCancellable *cancellable;
  GError **error;
};

/* The job id of a URI: GLib's string hash of its string form. */
guint job_id_of(GUri *uri) {
  // Equal URI strings always give equal ids. Two different URIs whose hashes collide also share an
  // id, so they are serialised on the same proxy too.
  g_autofree gchar *str = g_uri_to_string(uri);
  return g_str_hash(str);
}

// Runs on the director's thread. It tries the proxies in list order and stops at the first one
// that yields a harvest, either from the cache or from a freshly created enhancer. It returns that
// harvest, owned by the caller, or null with *job->error set.
gpointer extract_func(gpointer data) {
  auto *job = static_cast<Job *>(data);
  VelmoraHarvest *result = nullptr;
  guint job_id = job_id_of(job->uri);

  // Checked before any slot is taken, so a job cancelled in advance never touches the proxies.
  if (g_cancellable_is_cancelled(job->cancellable)) {
    g_set_error(job->error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED,
                "Extraction was cancelled");
    return nullptr;
  }

  for (GList *l = job->proxies; l && !result; l = l->next) {
    auto *proxy = VELMORA_ENHANCER_PROXY(l->data);

    // A FALSE return ends the whole search without remove_job, so this path treats the slot as not
    // taken.
    if (!velmora_enhancer_proxy_await_job_start(proxy, job_id, job->cancellable))
      break;
    // The slot was taken here, so it has to be released before leaving, or later jobs for this URI
    // on this proxy would wait on it.
    if (g_cancellable_is_cancelled(job->cancellable)) {
      velmora_enhancer_proxy_remove_job(proxy, job_id);
      break;
    }

    VelmoraHarvest *harvest = velmora_harvest_new();
    GstStructure *config = velmora_enhancer_proxy_make_current_config(proxy);
    // A cache hit sets ok, and the enhancer is then never created.
    gboolean ok = velmora_harvest_fill_from_cache(harvest, proxy, config, job->uri);

    if (!ok && !g_cancellable_is_cancelled(job->cancellable)) {
      // When no enhancer comes back, ok stays FALSE and the loop moves on to the next proxy.
      GObject *enhancer = velmora_enhancers_loader_create_enhancer(proxy, VELMORA_TYPE_EXTRACTABLE);
      if (enhancer) {
        if (config)
          velmora_enhancer_proxy_apply_config_to_enhancer(proxy, config, enhancer);
        /* An error from an earlier enhancer gives way to this one's. */
        g_clear_error(job->error);
        ok = velmora_extractable_extract(VELMORA_EXTRACTABLE(enhancer), job->uri, harvest,
                                         job->cancellable, job->error);
        g_object_unref(enhancer);
        // Only a successful, uncancelled extraction is stamped and written to the cache, so a
        // harvest cut short by cancellation never enters it.
        if (ok && !g_cancellable_is_cancelled(job->cancellable)) {
          velmora_harvest_set_enhancer_in_caps(harvest, proxy);
          velmora_harvest_export_to_cache(harvest, proxy, config, job->uri);
        }
      }
    }

    // Released on success and failure alike, so a waiter for the same URI on this proxy can go
    // ahead and may find the harvest just exported.
    velmora_enhancer_proxy_remove_job(proxy, job_id);
    if (config)
      gst_structure_free(config);

    // On failure the harvest is dropped. Cancellation stops the search, while an ordinary failure
    // moves on to the next proxy.
    if (ok && !g_cancellable_is_cancelled(job->cancellable)) {
      result = harvest;
    } else {
      gst_object_unref(harvest);
      if (g_cancellable_is_cancelled(job->cancellable))
        break;
    }
  }

  // Ensures a message when nothing succeeded and no enhancer set one. Examples are an empty proxy
  // list or a list where every create_enhancer returned null.
  if (!result && job->error && !*job->error) {
    g_set_error(job->error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, "%s",
                g_cancellable_is_cancelled(job->cancellable) ? "Extraction was cancelled"
                                                             : "Extraction failed");
  }
  // Needed because a cache hit skips the clear above. For example, the first proxy's enhancer
  // fails with an error, then the second proxy is served from the cache; without this the caller
  // would get a harvest and a stale error.
  if (result)
    g_clear_error(job->error);
  return result;
}

// One-shot: returning G_SOURCE_REMOVE detaches the idle source after a single cleanup.
gboolean cleanup_cb(gpointer) {
  velmora_enhancer_director_cleanup_harvests();
  return G_SOURCE_REMOVE;
}

// Same shape as extract_func, but it takes no job slots and has no cache. Each proxy that can be
// made playlistable parses into a new GListStore of VelmoraMediaItem, and the first success is
// returned, owned by the caller.
gpointer parse_func(gpointer data) {
  auto *job = static_cast<Job *>(data);
  GListStore *result = nullptr;

  if (g_cancellable_is_cancelled(job->cancellable)) {
    g_set_error(job->error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED,
                "Playlist parsing was cancelled");
    return nullptr;
  }

  /* The whole buffer, whatever memory blocks it is made of. */
  GstMapInfo map;
  if (!gst_buffer_map(job->buffer, &map, GST_MAP_READ)) {
    g_set_error(job->error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED,
                "Could not read playlist buffer data");
    return nullptr;
  }
  // Wraps the mapped memory without copying it. It is unreffed before the buffer is unmapped at
  // the end.
  GBytes *bytes = g_bytes_new_static(map.data, map.size);

  for (GList *l = job->proxies; l && !result; l = l->next) {
    if (g_cancellable_is_cancelled(job->cancellable))
      break;
    auto *proxy = VELMORA_ENHANCER_PROXY(l->data);
    GObject *enhancer = velmora_enhancers_loader_create_enhancer(proxy, VELMORA_TYPE_PLAYLISTABLE);
    if (!enhancer)
      continue;
    // The config is needed only to set up the enhancer, so it is freed right away.
    GstStructure *config = velmora_enhancer_proxy_make_current_config(proxy);
    if (config) {
      velmora_enhancer_proxy_apply_config_to_enhancer(proxy, config, enhancer);
      gst_structure_free(config);
    }
    if (g_cancellable_is_cancelled(job->cancellable)) {
      g_object_unref(enhancer);
      break;
    }
    GListStore *playlist = g_list_store_new(VELMORA_TYPE_MEDIA_ITEM);
    // Drops an earlier enhancer's error, so the error reported on final failure is the last
    // enhancer's.
    g_clear_error(job->error);
    gboolean ok = velmora_playlistable_parse(VELMORA_PLAYLISTABLE(enhancer), job->uri, bytes,
                                             playlist, job->cancellable, job->error);
    g_object_unref(enhancer);
    if (ok && !g_cancellable_is_cancelled(job->cancellable))
      result = playlist;
    else
      g_object_unref(playlist);
  }

  // The borrowed bytes go first, then the mapping they point into.
  g_bytes_unref(bytes);
  gst_buffer_unmap(job->buffer, &map);

  if (!result && job->error && !*job->error) {
    g_set_error(job->error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, "%s",
                g_cancellable_is_cancelled(job->cancellable) ? "Playlist parsing was cancelled"
                                                             : "Could not parse playlist");
  }
  if (result)
    g_clear_error(job->error);
  return result;
}

} // namespace

// Runs extract_func on the director's context and waits for it. The error is gathered in
// local_error and propagated only here, on the caller's thread.
VelmoraHarvest *velmora_enhancer_director_extract(VelmoraEnhancerDirector *self, GList *proxies,
                                                  GUri *uri, GCancellable *cancellable,
                                                  GError **error) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_DIRECTOR(self), nullptr);
  g_return_val_if_fail(uri != nullptr, nullptr);

  GError *local_error = nullptr;
  Job job = {self, proxies, uri, nullptr, cancellable, &local_error};
  GMainContext *context = velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(self));
  auto *harvest = static_cast<VelmoraHarvest *>(
      velmora_shared_utils_context_invoke_sync(context, extract_func, &job));

  // Scheduled after every uncancelled call. cleanup_harvests rate-limits itself through its stamp
  // file, so most runs just read that stamp and return.
  if (!g_cancellable_is_cancelled(cancellable) && !velmora_cache_is_disabled()) {
    /* Runs on the director's thread once the caller was answered. */
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, cleanup_cb, nullptr, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }

  if (local_error)
    g_propagate_error(error, local_error);
  return harvest;
}

// Mirrors the extract call but schedules no cleanup. The buffer stays owned by the caller and is
// only mapped for reading.
GListStore *velmora_enhancer_director_parse(VelmoraEnhancerDirector *self, GList *proxies,
                                            GUri *uri, GstBuffer *buffer,
                                            GCancellable *cancellable, GError **error) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_DIRECTOR(self), nullptr);
  g_return_val_if_fail(uri != nullptr, nullptr);
  g_return_val_if_fail(GST_IS_BUFFER(buffer), nullptr);

  GError *local_error = nullptr;
  Job job = {self, proxies, uri, buffer, cancellable, &local_error};
  GMainContext *context = velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(self));
  auto *playlist = static_cast<GListStore *>(
      velmora_shared_utils_context_invoke_sync(context, parse_func, &job));

  if (local_error)
    g_propagate_error(error, local_error);
  return playlist;
}

/* ---- Harvest cleanup ---- */

static GMutex cleanup_lock;

// A harvest file is current only when it opens, its leading string equals the proxy's version, and
// the int64 that follows is later than now, in seconds. Any read failure or mismatch makes it
// stale, so damaged files get deleted as well.
static gboolean harvest_is_current(const gchar *path, VelmoraEnhancerProxy *proxy, gint64 now) {
  VelmoraCacheCursor c;
  GMappedFile *file = velmora_cache_open(path, &c, nullptr);
  if (!file)
    return FALSE;

  const gchar *version = nullptr;
  gint64 epoch = 0;
  gboolean current = velmora_cache_read_string(&c, &version) &&
                     g_strcmp0(version, velmora_enhancer_proxy_get_version(proxy)) == 0 &&
                     velmora_cache_read_int64(&c, &epoch) && epoch > now;
  g_mapped_file_unref(file);
  return current;
}

// trylock makes a concurrent caller skip the cleanup instead of waiting for it.
void velmora_enhancer_director_cleanup_harvests(void) {
  if (velmora_cache_is_disabled() || !g_mutex_trylock(&cleanup_lock))
    return;

  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  gint64 last = 0;
  g_autofree gchar *stamp = velmora_cache_build_path("cleanup.bin", nullptr);
  VelmoraCacheCursor c;
  GMappedFile *file = velmora_cache_open(stamp, &c, nullptr);
  if (file) {
    // An unreadable stamp counts as 0, which always lets the cleanup run.
    if (!velmora_cache_read_int64(&c, &last))
      last = 0;
    g_mapped_file_unref(file);
  }

  /* A stamp in the future (a clock set back) does not stop cleanups. The
   * stored value is anything a damaged file holds: compare without
   * subtracting it, which could overflow. */
  if (last <= now && last > now - 10800) {
    // Reached only for a stamp under 10800 s old. With now = 100000, last = 95000 returns here,
    // while last = 89000 (too old) or 200000 (in the future) goes on to clean up.
    g_mutex_unlock(&cleanup_lock);
    return;
  }

  // The stamp is written before the scan, so another trigger during the scan or within the next 3
  // hours skips it. A failed write only logs, and the scan still runs.
  GByteArray *array = velmora_cache_create();
  if (array) {
    velmora_cache_store_int64(array, now);
    GError *error = nullptr;
    if (!velmora_cache_write(stamp, array, &error)) {
      GST_WARNING("Could not write %s: %s", stamp, error->message);
      g_error_free(error);
    }
    g_byte_array_unref(array);
  }

  // Only proxies whose target is extractable have a harvests directory scanned, found under their
  // module name in the cache.
  VelmoraEnhancerProxyList *list = velmora_get_global_enhancer_proxies();
  guint n = list ? velmora_enhancer_proxy_list_get_n_proxies(list) : 0;
  for (guint i = 0; i < n; i++) {
    VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_peek_proxy(list, i);
    if (!velmora_enhancer_proxy_target_has_interface(proxy, VELMORA_TYPE_EXTRACTABLE))
      continue;

    g_autofree gchar *dir_path =
        velmora_cache_build_path(velmora_enhancer_proxy_get_module_name(proxy), "harvests", nullptr);
    g_autoptr(GFile) dir = g_file_new_for_path(dir_path);
    GError *error = nullptr;
    // With NOFOLLOW_SYMLINKS a symlink reports its own type, not its target's, so the regular-file
    // test below never deletes through a link.
    g_autoptr(GFileEnumerator) children = g_file_enumerate_children(
        dir, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
    if (!children) {
      // A missing directory just means nothing was cached for this module, so it is not worth a
      // warning.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
        GST_WARNING("Could not enumerate %s: %s", dir_path, error->message);
      g_error_free(error);
      continue;
    }

    GFileInfo *info;
    while ((info = g_file_enumerator_next_file(children, nullptr, nullptr))) {
      const gchar *name = g_file_info_get_name(info);
      if (g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR && g_str_has_suffix(name, ".bin")) {
        g_autofree gchar *path = g_build_filename(dir_path, name, nullptr);
        // Thanks to the short-circuit, only stale files are unlinked.
        if (!harvest_is_current(path, proxy, now) && g_unlink(path) != 0)
          GST_WARNING("Could not delete %s", path);
      }
      g_object_unref(info);
    }
  }

  g_mutex_unlock(&cleanup_lock);
}
