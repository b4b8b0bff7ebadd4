/* Velmora's bundled MPRIS enhancer: a reactable that lets the desktop (media
 * keys, panels, `playerctl`) see and drive one player over the session bus.
 *
 * It owns "own-name" on a session bus connection of its own (two players of
 * one process both export /org/mpris/MediaPlayer2, which one connection
 * cannot hold twice) and exports org.mpris.MediaPlayer2, its Player interface
 * and, when the queue may be controlled, its TrackList interface.
 *
 * Everything here runs on the player's reactables thread: the reactable slots,
 * the D-Bus method calls and property reads (the connection is made there, so
 * GDBus dispatches to that thread's context), and the player's "seek-done",
 * which reaches this thread as a message addressed to the reactables. No lock
 * is needed, and none is held while anything is emitted. The player is driven
 * through its own thread-safe commands, the queue through the reactable
 * helpers (which run the change on the application's context) and its
 * selection calls; Raise and Quit go to the application as player messages
 * named "velmora-mpris-raise" and "velmora-mpris-quit".
 *
 * The bus name is owned when the first player event arrives (the instance is
 * made and configured then) and released when the instance goes with its
 * player. Without a session bus, or with the name taken, it warns once and
 * the player plays on. */
#include <glib/gstdio.h>
#include <libpeas.h>
#include <unistd.h>
#include <velmora/velmora.h>

#include <cerrno>
#include <cmath>
#include <initializer_list>

#include "velmora-mpris-interfaces.h"

// Points GStreamer's logging macros at this file's category; the category itself is created during
// type registration in G_DEFINE_TYPE_WITH_CODE below.
#define GST_CAT_DEFAULT velmora_mpris_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

// Every interface is exported at this one fixed path, so one connection can carry only one
// instance's objects.
#define MPRIS_PATH "/org/mpris/MediaPlayer2"
#define MPRIS_IFACE_ROOT "org.mpris.MediaPlayer2"
#define MPRIS_IFACE_PLAYER "org.mpris.MediaPlayer2.Player"
#define MPRIS_IFACE_TRACKLIST "org.mpris.MediaPlayer2.TrackList"
// Stands for "no item": track_id returns it for NULL, and AddTrack takes it as "insert at the
// front".
#define MPRIS_NO_TRACK "/org/mpris/MediaPlayer2/TrackList/NoTrack"
// Property change announcements are emitted as signals of this interface.
#define PROPERTIES_IFACE "org.freedesktop.DBus.Properties"
// Both the initial value of "identity" and the answer for Identity when the property is set to
// NULL.
#define DEFAULT_IDENTITY "Velmora"

// Names of the empty application messages posted through the player; the seeked one goes to the
// reactables, raise and quit to the application.
static const gchar *const MESSAGE_SEEKED = "velmora-mpris-seeked";
static const gchar *const MESSAGE_RAISE = "velmora-mpris-raise";
static const gchar *const MESSAGE_QUIT = "velmora-mpris-quit";

/* Player properties that announce their changes, in this order. */
static const gchar *const announced_player_props[] = {
    "PlaybackStatus", "Metadata",      "Rate",    "Volume",   "MinimumRate", "MaximumRate",
    "CanGoNext",      "CanGoPrevious", "CanPlay", "CanPause", "CanSeek",
};

// Instance state: configuration from properties, the bus objects owned between start and stop, and
// a mirror of the queue built only from reactable events.
struct VelmoraMpris {
  GstObject parent;

  /* Per-player configuration */
  gchar *app_id;
  // The well-known name to own; NULL or empty makes start pick default_bus_name.
  gchar *own_name;
  gchar *identity;
  gchar *desktop_entry;
  // Gates the TrackList export, OpenUri, and the scheme and MIME lists advertised on the root
  // interface.
  gboolean queue_controllable;

  /* Bus */
  gboolean start_tried;
  // Set after the first failure warning so later failures stay quiet; stop never resets it, so it
  // holds for the instance's life.
  gboolean warned;
  // Non-NULL only between a successful start and stop; set_property and the announce paths treat
  // it as "exported".
  GDBusConnection *connection;
  // Chosen anew at each start; also part of cover art file names, so instances do not overwrite
  // each other's files.
  gchar *bus_name;
  // Id from g_bus_own_name_on_connection, 0 when no ownership request is active.
  guint owner_id;
  // Registration ids, 0 when not exported; tracklist_id stays 0 unless the queue is controllable,
  // and every TrackList signal checks it.
  guint root_id, player_id, tracklist_id;
  // Weak so the instance does not keep the player alive; stop needs it to disconnect the handler.
  GWeakRef player_ref; /* the player whose "seek-done" is connected */
  // Handler id on the player in player_ref; cleared in stop.
  gulong seek_done_id;
  // Keys are the static strings of announced_player_props and are not freed; the table owns one
  // reference to each value.
  GHashTable *published; /* announced player property → GVariant */

  /* What the player and its queue did, as events told */
  VelmoraMediaItem *played_item;
  // Each entry holds a reference, released by the array's free function when removed or truncated.
  GPtrArray *tracks; /* the queue's items, in queue order */
  // The last state other than buffering, starting at stopped, shown while the player buffers.
  VelmoraPlayerState last_status;

  /* Cover art written for items: item id → file URI; and the files */
  GHashTable *art_uris;
  // Paths of cover files written by this instance, without duplicates; stop deletes them. art_uris
  // may map an item to NULL, meaning "looked, no cover".
  GPtrArray *art_files;
};

struct VelmoraMprisClass {
  GstObjectClass parent_class;
};

// Property ids; PROP_0 is unused, as GObject reserves id 0.
enum {
  PROP_0,
  PROP_APP_ID,
  PROP_OWN_NAME,
  PROP_IDENTITY,
  PROP_DESKTOP_ENTRY,
  PROP_QUEUE_CONTROLLABLE,
  N_PROPS
};
// Kept so set_property can notify with the exact pspec.
static GParamSpec *props[N_PROPS];

static GType velmora_mpris_get_type();
static void reactable_init(VelmoraReactableInterface *iface);

// Registers a GstObject subclass implementing the reactable interface; the debug category is
// initialised once, with the type.
G_DEFINE_TYPE_WITH_CODE(VelmoraMpris, velmora_mpris, GST_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_REACTABLE, reactable_init)
                            GST_DEBUG_CATEGORY_INIT(velmora_mpris_debug, "velmorampris", 0,
                                                    "Velmora MPRIS"))

#define VELMORA_MPRIS(obj)                                                                         \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), velmora_mpris_get_type(), VelmoraMpris))

static void start(VelmoraMpris *self);
static void stop(VelmoraMpris *self);

/* ---- Process-wide facts ---- */

static GDBusNodeInfo *node_info() {
  // Parsed once per process under g_once and never freed; all instances share it. The assert holds
  // because the XML is a constant that either always parses or never does.
  static GDBusNodeInfo *info;
  if (g_once_init_enter_pointer(&info)) {
    GDBusNodeInfo *parsed =
        g_dbus_node_info_new_for_xml(velmora::mpris::interfaces_xml, nullptr);
    g_assert(parsed);
    g_once_init_leave_pointer(&info, parsed);
  }
  return info;
}

// g_ptr_array_sort hands over pointers to the elements, hence the extra dereference.
static gint compare_strings(gconstpointer a, gconstpointer b) {
  return g_strcmp0(*static_cast<const gchar *const *>(a), *static_cast<const gchar *const *>(b));
}

/* Sorted, without duplicates, NULL-terminated. */
static gchar **to_sorted_strv(GPtrArray *array) {
  // Sorting puts duplicates next to each other, so comparing with the last kept string removes
  // them: "file","http","file" sorts to "file","file","http" and yields "file","http".
  g_ptr_array_sort(array, compare_strings);
  GPtrArray *out = g_ptr_array_new();
  for (guint i = 0; i < array->len; i++) {
    auto *s = static_cast<const gchar *>(g_ptr_array_index(array, i));
    if (out->len == 0 ||
        g_strcmp0(static_cast<const gchar *>(g_ptr_array_index(out, out->len - 1)), s) != 0)
      g_ptr_array_add(out, g_strdup(s));
  }
  // The NULL end makes the result a GStrv usable by g_strv_contains and g_variant_new_strv.
  g_ptr_array_add(out, nullptr);
  // Frees the input together with its strings, since callers create it with g_free as free
  // function; out holds copies.
  g_ptr_array_free(array, TRUE);
  // Freeing with FALSE hands back the data block, which now is the NULL-terminated vector.
  return reinterpret_cast<gchar **>(g_ptr_array_free(out, FALSE));
}

/* The URI schemes GStreamer's sources read, and those enhancers extract. */
static gchar *const *supported_uri_schemes() {
  // Built on first use and kept for the process; plugins or enhancers that appear later are not
  // seen.
  static gchar **schemes;
  if (g_once_init_enter_pointer(&schemes)) {
    GPtrArray *found = g_ptr_array_new_with_free_func(g_free);
    GList *factories =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SRC, GST_RANK_NONE);
    for (GList *l = factories; l; l = l->next) {
      auto *factory = GST_ELEMENT_FACTORY(l->data);
      // Only elements that read a URI qualify; sinks and sources without URI support are skipped.
      if (gst_element_factory_get_uri_type(factory) != GST_URI_SRC)
        continue;
      if (const gchar *const *protocols = gst_element_factory_get_uri_protocols(factory)) {
        for (guint i = 0; protocols[i]; i++)
          g_ptr_array_add(found, g_ascii_strdown(protocols[i], -1));
      }
    }
    gst_plugin_feature_list_free(factories);
    // Adds schemes that enhancers declare in their "X-Schemes" data, but only for enhancers that
    // implement the extractable interface.
    VelmoraEnhancerProxyList *global = velmora_get_global_enhancer_proxies();
    for (guint i = 0; global && i < velmora_enhancer_proxy_list_get_n_proxies(global); i++) {
      VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_peek_proxy(global, i);
      const gchar *listed = velmora_enhancer_proxy_get_extra_data(proxy, "X-Schemes");
      if (!listed || !velmora_enhancer_proxy_target_has_interface(proxy, VELMORA_TYPE_EXTRACTABLE))
        continue;
      // Semicolon separated; empty pieces from doubled or trailing separators are dropped, so
      // "a;b;" gives "a" and "b".
      g_auto(GStrv) parts = g_strsplit(listed, ";", -1);
      for (guint j = 0; parts[j]; j++) {
        if (*parts[j])
          g_ptr_array_add(found, g_ascii_strdown(parts[j], -1));
      }
    }
    g_once_init_leave_pointer(&schemes, to_sorted_strv(found));
  }
  return schemes;
}

/* The audio and video formats GStreamer's type finders recognise. */
static gchar *const *supported_mime_types() {
  // Built on first use and kept for the process, like the scheme list.
  static gchar **types;
  if (g_once_init_enter_pointer(&types)) {
    GPtrArray *found = g_ptr_array_new_with_free_func(g_free);
    GList *finders = gst_type_find_factory_get_list();
    for (GList *l = finders; l; l = l->next) {
      GstCaps *caps = gst_type_find_factory_get_caps(GST_TYPE_FIND_FACTORY(l->data));
      // A type finder may have no caps; the size test then never runs.
      for (guint i = 0; caps && i < gst_caps_get_size(caps); i++) {
        const gchar *name = gst_structure_get_name(gst_caps_get_structure(caps, i));
        // Only media names are kept; other type finder results such as images or text are left
        // out.
        if (g_str_has_prefix(name, "audio/") || g_str_has_prefix(name, "video/") ||
            g_str_equal(name, "application/ogg"))
          g_ptr_array_add(found, g_strdup(name));
      }
    }
    gst_plugin_feature_list_free(finders);
    g_once_init_leave_pointer(&types, to_sorted_strv(found));
  }
  return types;
}

/* ---- Tracks ---- */

/* Track ids live below the application's own object path. */
static gchar *track_path_base(VelmoraMpris *self) {
  // Empty or unset app-id falls back to this id, so the base is never empty.
  const gchar *app_id = self->app_id && *self->app_id ? self->app_id : "org.velmora.Velmora";
  GString *path = g_string_new(nullptr);
  g_auto(GStrv) parts = g_strsplit(app_id, ".", -1);
  for (guint i = 0; parts[i]; i++) {
    if (!*parts[i])
      continue;
    g_string_append_c(path, '/');
    for (const gchar *c = parts[i]; *c; c++)
      g_string_append_c(path, g_ascii_isalnum(*c) ? *c : '_');
  }
  g_string_append(path, "/Track");
  // FALSE returns the built string instead of freeing it.
  return g_string_free(path, FALSE);
}

// A new string: the base plus the item id, such as ".../Track/7", or the NoTrack path for NULL.
static gchar *track_id(VelmoraMpris *self, VelmoraMediaItem *item) {
  if (!item)
    return g_strdup(MPRIS_NO_TRACK);
  g_autofree gchar *base = track_path_base(self);
  return g_strdup_printf("%s/%u", base, velmora_media_item_get_id(item));
}

// Linear search over the mirror, rebuilding each path to compare; returns a borrowed item, and the
// index only when asked.
static VelmoraMediaItem *find_track(VelmoraMpris *self, const gchar *id, guint *index = nullptr) {
  for (guint i = 0; i < self->tracks->len; i++) {
    auto *item = static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->tracks, i));
    g_autofree gchar *path = track_id(self, item);
    if (g_str_equal(path, id)) {
      if (index)
        *index = i;
      return item;
    }
  }
  return nullptr;
}

/* The item the player shows: the one playing, else the queue's current one.
 * A new reference, or NULL. */
static VelmoraMediaItem *shown_item(VelmoraMpris *self, VelmoraPlayer *player) {
  // The item playing wins over the queue's current one, since they can differ while the queue
  // moves on.
  if (self->played_item)
    return VELMORA_MEDIA_ITEM(gst_object_ref(self->played_item));
  return velmora_queue_get_current_item(velmora_player_get_queue(player));
}

// Chooses a file extension from the name of the sample's first caps structure; with no caps the
// name is "" and "img" is used.
static const gchar *image_extension(GstSample *sample) {
  GstCaps *caps = gst_sample_get_caps(sample);
  const gchar *name = caps && gst_caps_get_size(caps) > 0
                          ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
                          : "";
  if (g_str_equal(name, "image/png"))
    return "png";
  if (g_str_equal(name, "image/jpeg"))
    return "jpg";
  if (g_str_equal(name, "image/gif"))
    return "gif";
  if (g_str_equal(name, "image/bmp"))
    return "bmp";
  return "img";
}

/* The item's cover (its image tag) as a file in the enhancer's cache
 * directory, named after this instance's bus name and the image's checksum;
 * a borrowed file URI or NULL. Written once per item. */
static const gchar *art_uri(VelmoraMpris *self, VelmoraMediaItem *item) {
  // Item ids are the keys; lookup_extended tells a cached NULL (no cover) from an absent entry, so
  // both are answered without work.
  gpointer key = GUINT_TO_POINTER(velmora_media_item_get_id(item));
  gpointer found = nullptr;
  if (g_hash_table_lookup_extended(self->art_uris, key, nullptr, &found))
    return static_cast<const gchar *>(found);

  gchar *uri = nullptr;
  g_autoptr(GstTagList) tags = velmora_media_item_get_tags(item);
  GstSample *sample = nullptr;
  // The full image tag is tried first, the preview image second; the sample got here is released
  // at the end of the block.
  if (tags && (gst_tag_list_get_sample(tags, GST_TAG_IMAGE, &sample) ||
               gst_tag_list_get_sample(tags, GST_TAG_PREVIEW_IMAGE, &sample))) {
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // Naming by checksum of the bytes gives identical covers one file, which is why art_files is
      // checked for the path before adding.
      g_autofree gchar *checksum = g_compute_checksum_for_data(G_CHECKSUM_SHA1, map.data, map.size);
      g_autofree gchar *dir = g_build_filename(g_get_user_cache_dir(), "velmora-0.0", "enhancers",
                                               "velmora-mpris", nullptr);
      // "none" before a bus name exists; g_strcanon replaces every character outside the set with
      // '_', keeping the name a plain file name.
      g_autofree gchar *owner = g_strdup(self->bus_name ? self->bus_name : "none");
      g_strcanon(owner, G_CSET_a_2_z G_CSET_A_2_Z G_CSET_DIGITS "._-", '_');
      g_autofree gchar *name =
          g_strdup_printf("art-%s-%s.%s", owner, checksum, image_extension(sample));
      g_autofree gchar *path = g_build_filename(dir, name, nullptr);
      g_autoptr(GError) error = nullptr;
      // Directory and file are private to the user; the consistent flag writes through a temporary
      // file and rename.
      if (g_mkdir_with_parents(dir, 0700) == 0 &&
          g_file_set_contents_full(path, reinterpret_cast<const gchar *>(map.data),
                                   static_cast<gssize>(map.size), G_FILE_SET_CONTENTS_CONSISTENT,
                                   0600, &error)) {
        uri = g_filename_to_uri(path, nullptr, nullptr);
        if (!g_ptr_array_find_with_equal_func(self->art_files, path, g_str_equal, nullptr))
          g_ptr_array_add(self->art_files, g_strdup(path));
      } else {
        // error is NULL when the directory could not be made, so errno describes that failure.
        GST_WARNING_OBJECT(self, "Could not save cover art to %s: %s", path,
                           error ? error->message : g_strerror(errno));
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  // Stored even when NULL, so an item without a cover or a failed write is not retried until
  // item_updated or removal drops the entry; the table frees the URI.
  g_hash_table_insert(self->art_uris, key, uri);
  return uri;
}

// A floating a{sv}. For NULL only mpris:trackid is set, to NoTrack. Length is in microseconds,
// rounded: 3.5 s gives 3500000; unknown or zero durations are left out.
static GVariant *track_metadata(VelmoraMpris *self, VelmoraMediaItem *item) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_autofree gchar *id = track_id(self, item);
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(id));
  if (item) {
    if (g_autofree gchar *title = velmora_media_item_get_title(item))
      g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title));
    g_variant_builder_add(&builder, "{sv}", "xesam:url",
                          g_variant_new_string(velmora_media_item_get_uri(item)));
    gdouble duration = velmora_media_item_get_duration(item);
    if (duration > 0)
      g_variant_builder_add(&builder, "{sv}", "mpris:length",
                            g_variant_new_int64(static_cast<gint64>(std::llround(duration * 1e6))));
    // The first call for an item may write the cover file.
    if (const gchar *art = art_uri(self, item))
      g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(art));
  }
  return g_variant_builder_end(&builder);
}

// A floating array of track ids in mirror order.
static GVariant *tracks_variant(VelmoraMpris *self) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_OBJECT_PATH_ARRAY);
  for (guint i = 0; i < self->tracks->len; i++) {
    g_autofree gchar *id =
        track_id(self, static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->tracks, i)));
    g_variant_builder_add(&builder, "o", id);
  }
  return g_variant_builder_end(&builder);
}

/* ---- Queue navigation ---- */

/* The index Next (@forward) or Previous selects, or G_MAXUINT for none:
 * wrapping around in carousel mode, anywhere but here in shuffle mode. */
static guint neighbour_index(VelmoraQueue *queue, gboolean forward) {
  // The queue is read live here, not through the mirror.
  guint n = velmora_queue_get_n_items(queue);
  guint current = velmora_queue_get_current_index(queue);
  if (n == 0)
    return G_MAXUINT;
  // With no current item, Next starts at the first item and Previous has nothing to go to.
  if (current >= n)
    return forward ? 0 : G_MAXUINT;

  switch (velmora_queue_get_progression_mode(queue)) {
  case VELMORA_QUEUE_PROGRESSION_CAROUSEL:
    if (n < 2)
      return G_MAXUINT;
    // Wraps both ways: with 3 items, Previous from 0 gives (0+3-1)%3 = 2, Next from 2 gives 0.
    return forward ? (current + 1) % n : (current + n - 1) % n;
  case VELMORA_QUEUE_PROGRESSION_SHUFFLE:
    if (forward && n >= 2) {
      // Picks from [0, n-2] and shifts picks at or past current up by one, so current is never
      // chosen: with n=4 and current 1, picks 0,1,2 become 0,2,3. Previous in shuffle mode falls
      // through to plain order.
      guint pick = static_cast<guint>(g_random_int_range(0, static_cast<gint32>(n - 1)));
      return pick >= current ? pick + 1 : pick;
    }
    break;
  default:
    break;
  }
  // Plain order, and the fallback of the modes above: no wrap at either end.
  if (forward)
    return current + 1 < n ? current + 1 : G_MAXUINT;
  return current > 0 ? current - 1 : G_MAXUINT;
}

/* ---- Player properties ---- */

static VelmoraPlayerState shown_state(VelmoraMpris *self, VelmoraPlayer *player) {
  // Besides answering, this keeps last_status, so any reading outside buffering updates what
  // buffering will show.
  VelmoraPlayerState state = velmora_player_get_state(player);
  /* Buffering is a pause within playback: show what it interrupts. */
  if (state == VELMORA_PLAYER_STATE_BUFFERING)
    return self->last_status;
  self->last_status = state;
  return state;
}

// The player's "speed" property spec gives the allowed rate range for MinimumRate, MaximumRate and
// the Rate check.
static GParamSpecDouble *speed_pspec(VelmoraPlayer *player) {
  return G_PARAM_SPEC_DOUBLE(g_object_class_find_property(G_OBJECT_GET_CLASS(player), "speed"));
}

// Any item in the queue counts, for both CanPlay and CanPause.
static gboolean can_play(VelmoraPlayer *player) {
  return velmora_queue_get_n_items(velmora_player_get_queue(player)) > 0;
}

// Seeking needs a known, positive duration of the shown item.
static gboolean can_seek(VelmoraMpris *self, VelmoraPlayer *player) {
  g_autoptr(VelmoraMediaItem) item = shown_item(self, player);
  return item && velmora_media_item_get_duration(item) > 0;
}

/* A floating variant, or NULL for an unknown name. */
static GVariant *player_property(VelmoraMpris *self, VelmoraPlayer *player, const gchar *name) {
  // Every state other than playing and paused, including stopped, reads as "Stopped".
  if (g_str_equal(name, "PlaybackStatus")) {
    switch (shown_state(self, player)) {
    case VELMORA_PLAYER_STATE_PLAYING:
      return g_variant_new_string("Playing");
    case VELMORA_PLAYER_STATE_PAUSED:
      return g_variant_new_string("Paused");
    default:
      return g_variant_new_string("Stopped");
    }
  }
  if (g_str_equal(name, "Metadata")) {
    g_autoptr(VelmoraMediaItem) item = shown_item(self, player);
    return track_metadata(self, item);
  }
  if (g_str_equal(name, "Rate"))
    return g_variant_new_double(velmora_player_get_speed(player));
  if (g_str_equal(name, "Volume"))
    return g_variant_new_double(velmora_player_get_volume(player));
  // Position is in microseconds; it is not in the announced list and is read on demand and when
  // sending Seeked.
  if (g_str_equal(name, "Position"))
    return g_variant_new_int64(
        static_cast<gint64>(std::llround(velmora_player_get_position(player) * 1e6)));
  if (g_str_equal(name, "MinimumRate"))
    return g_variant_new_double(speed_pspec(player)->minimum);
  if (g_str_equal(name, "MaximumRate"))
    return g_variant_new_double(speed_pspec(player)->maximum);
  if (g_str_equal(name, "CanGoNext"))
    return g_variant_new_boolean(neighbour_index(velmora_player_get_queue(player), TRUE) !=
                                 G_MAXUINT);
  if (g_str_equal(name, "CanGoPrevious"))
    return g_variant_new_boolean(neighbour_index(velmora_player_get_queue(player), FALSE) !=
                                 G_MAXUINT);
  if (g_str_equal(name, "CanPlay") || g_str_equal(name, "CanPause"))
    return g_variant_new_boolean(can_play(player));
  if (g_str_equal(name, "CanSeek"))
    return g_variant_new_boolean(can_seek(self, player));
  // Always TRUE and never announced, since the interface marks it as not emitting changes.
  if (g_str_equal(name, "CanControl"))
    return g_variant_new_boolean(TRUE);
  return nullptr;
}

// A NULL destination broadcasts; a floating params is consumed. Failures are only logged, since
// the sender has nothing to answer.
static void emit(VelmoraMpris *self, const gchar *iface, const gchar *signal, GVariant *params) {
  g_autoptr(GError) error = nullptr;
  if (!g_dbus_connection_emit_signal(self->connection, nullptr, MPRIS_PATH, iface, signal, params,
                                     &error))
    GST_DEBUG_OBJECT(self, "Could not emit %s: %s", signal, error->message);
}

/* Announces every player property whose value differs from the one
 * announced last. */
static void refresh(VelmoraMpris *self) {
  // Nothing is announced before start or after stop.
  if (!self->connection)
    return;
  g_autoptr(VelmoraPlayer) player = velmora_reactable_get_player(VELMORA_REACTABLE(self));
  if (!player)
    return;

  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  gboolean any = FALSE;
  for (const gchar *name : announced_player_props) {
    // ref_sink takes ownership of the floating value; it then ends either stored in published or
    // unreferenced below.
    GVariant *value = g_variant_ref_sink(player_property(self, player, name));
    auto *old = static_cast<GVariant *>(g_hash_table_lookup(self->published, name));
    if (old && g_variant_equal(old, value)) {
      g_variant_unref(value);
      continue;
    }
    g_variant_builder_add(&changed, "{sv}", name, value);
    // The key is the static name string, so replacing it needs no copy; the table drops the old
    // value.
    g_hash_table_insert(self->published, const_cast<gchar *>(name), value);
    any = TRUE;
  }
  // A builder that is never ended must be cleared to free what it holds.
  if (!any) {
    g_variant_builder_clear(&changed);
    return;
  }
  // NULL for the "as" part gives an empty invalidated list.
  emit(self, PROPERTIES_IFACE, "PropertiesChanged",
       g_variant_new("(sa{sv}as)", MPRIS_IFACE_PLAYER, &changed, nullptr));
}

// Tracks is declared as invalidating, so only its name is sent, with an empty change dictionary;
// does nothing without the TrackList export.
static void tracks_invalidated(VelmoraMpris *self) {
  if (!self->tracklist_id)
    return;
  const gchar *invalidated[] = {"Tracks", nullptr};
  // "@" takes a ready variant and "^as" takes the NULL-terminated name list.
  emit(self, PROPERTIES_IFACE, "PropertiesChanged",
       g_variant_new("(s@a{sv}^as)", MPRIS_IFACE_TRACKLIST,
                     g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), invalidated));
}

// CurrentTrack is the shown item only when the mirror holds it, else NoTrack; Tracks is
// invalidated right after.
static void tracklist_replaced(VelmoraMpris *self) {
  if (!self->tracklist_id)
    return;
  g_autoptr(VelmoraPlayer) player = velmora_reactable_get_player(VELMORA_REACTABLE(self));
  g_autoptr(VelmoraMediaItem) current = player ? shown_item(self, player) : nullptr;
  const gboolean listed = current && g_ptr_array_find(self->tracks, current, nullptr);
  g_autofree gchar *current_id = track_id(self, listed ? current : nullptr);
  emit(self, MPRIS_IFACE_TRACKLIST, "TrackListReplaced",
       g_variant_new("(@aoo)", tracks_variant(self), current_id));
  tracks_invalidated(self);
}

/* ---- Method calls ---- */

static void return_error(GDBusMethodInvocation *invocation, const gchar *name,
                         const gchar *message) {
  g_dbus_method_invocation_return_dbus_error(invocation, name, message);
}

// Posts an empty application message named @name, with this instance as its source, to the
// application side.
static void post_to_application(VelmoraMpris *self, VelmoraPlayer *player, const gchar *name) {
  velmora_player_post_message(
      player, gst_message_new_application(GST_OBJECT_CAST(self), gst_structure_new_empty(name)),
      VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION);
}

// G_MAXUINT, the "none" of neighbour_index, selects nothing.
static void select_index_and_report(VelmoraQueue *queue, guint index) {
  if (index != G_MAXUINT)
    velmora_queue_select_index(queue, index);
}

/* A URI the player can open: valid, with a scheme a source or an enhancer
 * reads. Answers the call with an error otherwise. */
static gboolean check_uri(GDBusMethodInvocation *invocation, const gchar *uri) {
  // On FALSE the call has been answered already, so the caller must return without replying again.
  if (!gst_uri_is_valid(uri)) {
    return_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "Not a URI");
    return FALSE;
  }
  g_autofree gchar *scheme = gst_uri_get_protocol(uri);
  // Schemes are matched case-insensitively, as both lists are lowercase.
  g_autofree gchar *lower = g_ascii_strdown(scheme, -1);
  if (!g_strv_contains(supported_uri_schemes(), lower)) {
    return_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "URI scheme not supported");
    return FALSE;
  }
  return TRUE;
}

/* Adds @uri after @after (NULL: first; @append: last), makes it current
 * when asked, and plays. */
static void add_uri(VelmoraMpris *self, VelmoraPlayer *player, const gchar *uri,
                    VelmoraMediaItem *after, gboolean append, gboolean make_current) {
  // The sync helpers run the change on the application's context. Selection only happens when the
  // item actually is in the queue afterwards.
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new(uri);
  if (append)
    velmora_reactable_queue_append_sync(VELMORA_REACTABLE(self), item);
  else
    velmora_reactable_queue_insert_sync(VELMORA_REACTABLE(self), item, after);
  if (!make_current)
    return;
  VelmoraQueue *queue = velmora_player_get_queue(player);
  if (velmora_queue_find_item(queue, item, nullptr)) {
    velmora_queue_select_item(queue, item);
    velmora_player_play(player);
  }
}

static void player_method(VelmoraMpris *self, VelmoraPlayer *player, const gchar *method,
                          GVariant *params, GDBusMethodInvocation *invocation) {
  // The queue is read live; the mirror is used only for track ids.
  VelmoraQueue *queue = velmora_player_get_queue(player);

  if (g_str_equal(method, "Play")) {
    velmora_player_play(player);
  } else if (g_str_equal(method, "Pause")) {
    velmora_player_pause(player);
  } else if (g_str_equal(method, "PlayPause")) {
    // Uses the shown state, so a player buffering during playback counts as playing and gets
    // paused.
    if (shown_state(self, player) == VELMORA_PLAYER_STATE_PLAYING)
      velmora_player_pause(player);
    else
      velmora_player_play(player);
  } else if (g_str_equal(method, "Stop")) {
    velmora_player_stop(player);
  } else if (g_str_equal(method, "Next")) {
    select_index_and_report(queue, neighbour_index(queue, TRUE));
  } else if (g_str_equal(method, "Previous")) {
    select_index_and_report(queue, neighbour_index(queue, FALSE));
  } else if (g_str_equal(method, "Seek")) {
    // Offset is relative, in microseconds: at 10 s an offset of -15000000 aims at -5 s and seeks
    // to 0; at 100 s of 120 s an offset of 30000000 aims past the end and goes to the next track
    // instead.
    gint64 offset = 0;
    g_variant_get(params, "(x)", &offset);
    g_autoptr(VelmoraMediaItem) item = shown_item(self, player);
    const gdouble duration = item ? velmora_media_item_get_duration(item) : 0;
    // Without a known duration the call is ignored but still answered with success.
    if (duration > 0) {
      const gdouble target =
          velmora_player_get_position(player) + static_cast<gdouble>(offset) / 1e6;
      if (target > duration)
        select_index_and_report(queue, neighbour_index(queue, TRUE));
      else
        velmora_player_seek(player, MAX(target, 0.0));
    }
  } else if (g_str_equal(method, "SetPosition")) {
    // Position is absolute, in microseconds, and only applies to the shown track.
    const gchar *id = nullptr;
    gint64 position = 0;
    g_variant_get(params, "(&ox)", &id, &position);
    g_autoptr(VelmoraMediaItem) item = shown_item(self, player);
    g_autofree gchar *current_id = track_id(self, item);
    const gdouble duration = item ? velmora_media_item_get_duration(item) : 0;
    const gdouble target = static_cast<gdouble>(position) / 1e6;
    /* Another track, a negative position or one past the end: ignored. */
    if (item && g_str_equal(id, current_id) && position >= 0 && duration > 0 && target <= duration)
      velmora_player_seek(player, target);
    else
      GST_DEBUG_OBJECT(self, "SetPosition %s %" G_GINT64_FORMAT " ignored", id, position);
  } else if (g_str_equal(method, "OpenUri")) {
    const gchar *uri = nullptr;
    g_variant_get(params, "(&s)", &uri);
    // Checked before the URI, so an uncontrollable queue always answers NotSupported.
    if (!self->queue_controllable) {
      return_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                   "The queue is not controllable");
      return;
    }
    if (!check_uri(invocation, uri))
      return;
    // Appended, made current and played.
    add_uri(self, player, uri, nullptr, TRUE, TRUE);
  }
  // Each path that did not reply above ends here with an empty answer.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

static void tracklist_method(VelmoraMpris *self, VelmoraPlayer *player, const gchar *method,
                             GVariant *params, GDBusMethodInvocation *invocation) {
  // Unknown ids are skipped, so the answer can hold fewer entries than were asked for.
  if (g_str_equal(method, "GetTracksMetadata")) {
    g_autoptr(GVariantIter) iter = nullptr;
    g_variant_get(params, "(ao)", &iter);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    const gchar *id = nullptr;
    // "&o" borrows the path from the parameters, which outlive the loop.
    while (g_variant_iter_next(iter, "&o", &id)) {
      if (VelmoraMediaItem *item = find_track(self, id))
        g_variant_builder_add_value(&builder, track_metadata(self, item));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aa{sv})", &builder));
    return;
  }
  if (g_str_equal(method, "AddTrack")) {
    const gchar *uri = nullptr, *after_id = nullptr;
    gboolean make_current = FALSE;
    g_variant_get(params, "(&s&ob)", &uri, &after_id, &make_current);
    VelmoraMediaItem *after = nullptr;
    // NoTrack leaves after NULL, which inserts at the front; any other unknown id is an error
    // before the URI is checked.
    if (!g_str_equal(after_id, MPRIS_NO_TRACK) && !(after = find_track(self, after_id))) {
      return_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "No such track");
      return;
    }
    if (!check_uri(invocation, uri))
      return;
    add_uri(self, player, uri, after, FALSE, make_current);
  } else if (g_str_equal(method, "RemoveTrack")) {
    const gchar *id = nullptr;
    g_variant_get(params, "(&o)", &id);
    if (VelmoraMediaItem *item = find_track(self, id)) {
      // An extra reference keeps the item valid for the whole call, even if the mirror drops its
      // own meanwhile; unknown ids are ignored.
      g_autoptr(VelmoraMediaItem) held = VELMORA_MEDIA_ITEM(gst_object_ref(item));
      velmora_reactable_queue_remove_sync(VELMORA_REACTABLE(self), held);
    }
  } else if (g_str_equal(method, "GoTo")) {
    const gchar *id = nullptr;
    g_variant_get(params, "(&o)", &id);
    // Selection goes straight to the queue; unknown ids are ignored without an error.
    if (VelmoraMediaItem *item = find_track(self, id))
      velmora_queue_select_item(velmora_player_get_queue(player), item);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Dispatches by interface; only exported interfaces reach here, so anything not root or Player is
// TrackList.
static void method_call_cb(GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                           const gchar *method, GVariant *params, GDBusMethodInvocation *invocation,
                           gpointer data) noexcept {
  auto *self = VELMORA_MPRIS(data);
  g_autoptr(VelmoraPlayer) player = velmora_reactable_get_player(VELMORA_REACTABLE(self));
  // The reactable holds its player weakly; once it is gone every call fails.
  if (!player) {
    return_error(invocation, "org.freedesktop.DBus.Error.Failed", "The player is gone");
    return;
  }
  GST_DEBUG_OBJECT(self, "%s.%s%s", iface, method, g_variant_get_type_string(params));

  if (g_str_equal(iface, MPRIS_IFACE_ROOT)) {
    // The root interface has only Raise and Quit, so anything not Raise is Quit; both are left to
    // the application.
    post_to_application(self, player, g_str_equal(method, "Raise") ? MESSAGE_RAISE : MESSAGE_QUIT);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_str_equal(iface, MPRIS_IFACE_PLAYER)) {
    player_method(self, player, method, params, invocation);
  } else {
    tracklist_method(self, player, method, params, invocation);
  }
}

// Returns a floating value, which GDBus takes over, or NULL with @error set.
static GVariant *get_property_cb(GDBusConnection *, const gchar *, const gchar *,
                                 const gchar *iface, const gchar *name, GError **error,
                                 gpointer data) noexcept {
  auto *self = VELMORA_MPRIS(data);
  g_autoptr(VelmoraPlayer) player = velmora_reactable_get_player(VELMORA_REACTABLE(self));
  if (!player) {
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The player is gone");
    return nullptr;
  }

  GVariant *value = nullptr;
  if (g_str_equal(iface, MPRIS_IFACE_ROOT)) {
    if (g_str_equal(name, "CanQuit") || g_str_equal(name, "CanRaise"))
      value = g_variant_new_boolean(TRUE);
    else if (g_str_equal(name, "HasTrackList"))
      value = g_variant_new_boolean(self->tracklist_id != 0);
    else if (g_str_equal(name, "Identity"))
      value = g_variant_new_string(self->identity ? self->identity : DEFAULT_IDENTITY);
    else if (g_str_equal(name, "DesktopEntry"))
      value = g_variant_new_string(self->desktop_entry ? self->desktop_entry : "");
    else if (g_str_equal(name, "SupportedUriSchemes"))
      value = g_variant_new_strv(self->queue_controllable ? supported_uri_schemes() : nullptr,
                                 self->queue_controllable ? -1 : 0);
    else if (g_str_equal(name, "SupportedMimeTypes"))
      value = g_variant_new_strv(self->queue_controllable ? supported_mime_types() : nullptr,
                                 self->queue_controllable ? -1 : 0);
  } else if (g_str_equal(iface, MPRIS_IFACE_PLAYER)) {
    value = player_property(self, player, name);
  } else if (g_str_equal(name, "Tracks")) {
    value = tracks_variant(self);
  } else if (g_str_equal(name, "CanEditTracks")) {
    value = g_variant_new_boolean(TRUE);
  }
  // Unknown names, on any interface, fail with UnknownProperty.
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

// Only Rate and Volume are writable in the XML, both doubles, so reading a double before testing
// the name is sound.
static gboolean set_property_cb(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                const gchar *name, GVariant *value, GError **error,
                                gpointer data) noexcept {
  auto *self = VELMORA_MPRIS(data);
  g_autoptr(VelmoraPlayer) player = velmora_reactable_get_player(VELMORA_REACTABLE(self));
  if (!player) {
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The player is gone");
    return FALSE;
  }
  /* GDBus has checked the type against the interface XML. */
  const gdouble v = g_variant_get_double(value);
  if (g_str_equal(name, "Rate")) {
    GParamSpecDouble *range = speed_pspec(player);
    // Rejects NaN, infinity, zero, negatives and values outside the player's speed range; the rate
    // is never clamped.
    if (!std::isfinite(v) || v <= 0 || v < range->minimum || v > range->maximum) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Rate %g is out of range", v);
      return FALSE;
    }
    velmora_player_set_speed(player, v);
    return TRUE;
  }
  if (g_str_equal(name, "Volume")) {
    if (!std::isfinite(v)) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Volume %g is not a number", v);
      return FALSE;
    }
    /* Below zero means silence; the player goes up to 2. */
    velmora_player_set_volume(player, CLAMP(v, 0.0, 2.0));
    // Values below 0 and above 2 are clamped instead of rejected.
    return TRUE;
  }
  // Any other name is refused as read-only.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", name);
  return FALSE;
}

// One table for all three interfaces; the user data is the instance with no destroy notify, so
// stop must unregister before the instance goes, which dispose does.
static const GDBusInterfaceVTable vtable = {method_call_cb, get_property_cb, set_property_cb, {}};

/* ---- Bus name ---- */

static void name_acquired_cb(GDBusConnection *, const gchar *name, gpointer data) noexcept {
  // Acquiring the name needs no action; objects were exported before asking.
  GST_INFO_OBJECT(data, "Owns %s", name);
}

// Also called when the name could not be had at all, or the connection was lost; warns once per
// instance and leaves the exports in place.
static void name_lost_cb(GDBusConnection *, const gchar *name, gpointer data) noexcept {
  auto *self = VELMORA_MPRIS(data);
  if (!self->warned) {
    self->warned = TRUE;
    g_warning("Could not own the bus name %s: the player is not shown to the desktop", name);
  }
}

/* The player's "seek-done", on the application's thread: handed over to the
 * reactables thread as a message. Needs nothing of the instance. */
static void seek_done_cb(VelmoraPlayer *player, gpointer) noexcept {
  // Passes the player as source; the reactables side only checks the message name.
  velmora_player_post_message(
      player,
      gst_message_new_application(GST_OBJECT_CAST(player), gst_structure_new_empty(MESSAGE_SEEKED)),
      VELMORA_PLAYER_MESSAGE_DESTINATION_REACTABLES);
}

// Process id plus a per-process counter keeps names apart across processes and between players of
// one process: the first call in process 1234 gives "...instance1234_0". The atomic add returns
// the old value.
static gchar *default_bus_name() {
  static gint counter;
  return g_strdup_printf("org.mpris.MediaPlayer2.Velmora.instance%u_%d",
                         static_cast<guint>(getpid()), g_atomic_int_add(&counter, 1));
}

// Returns 0 on failure, after a warning; stop skips zero ids.
static guint register_iface(VelmoraMpris *self, const gchar *name) {
  g_autoptr(GError) error = nullptr;
  guint id = g_dbus_connection_register_object(self->connection, MPRIS_PATH,
                                               g_dbus_node_info_lookup_interface(node_info(), name),
                                               &vtable, self, nullptr, &error);
  if (!id)
    GST_WARNING_OBJECT(self, "Could not export %s: %s", name, error->message);
  return id;
}

/* Connects, exports and asks for the name; once per configuration. */
static void start(VelmoraMpris *self) {
  // Every reactable slot calls this, so the flag keeps it from retrying on each event; stop clears
  // it.
  if (self->start_tried)
    return;
  g_autoptr(VelmoraPlayer) player = velmora_reactable_get_player(VELMORA_REACTABLE(self));
  // Without a player the flag stays unset, so the next event tries again.
  if (!player)
    return;
  // Set before any exit below, so a bad name or a missing bus is not retried on every event.
  self->start_tried = TRUE;

  // A restart replaces the previous name.
  g_free(self->bus_name);
  self->bus_name =
      self->own_name && *self->own_name ? g_strdup(self->own_name) : default_bus_name();
  // Only well-known names can be owned; invalid strings and unique names (":1.42" style) are
  // refused.
  if (!g_dbus_is_name(self->bus_name) || g_dbus_is_unique_name(self->bus_name)) {
    g_warning("\"%s\" is not a bus name to own: the player is not shown to the desktop",
              self->bus_name);
    self->warned = TRUE;
    return;
  }

  g_autoptr(GError) error = nullptr;
  // A private connection to the session bus address; the flags authenticate as a client and
  // register with the bus, which owning a name needs.
  g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address)
    self->connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  // error is set by whichever of the two calls failed.
  if (!self->connection) {
    if (!self->warned)
      g_warning("No session bus (%s): the player is not shown to the desktop", error->message);
    self->warned = TRUE;
    return;
  }
  // Otherwise GDBus would end the process when the bus closes the connection.
  g_dbus_connection_set_exit_on_close(self->connection, FALSE);

  /* What the player shows now counts as announced. */
  for (const gchar *name : announced_player_props)
    g_hash_table_insert(self->published, const_cast<gchar *>(name),
                        g_variant_ref_sink(player_property(self, player, name)));

  // Exported before the name is requested, so calls arriving right after acquisition find the
  // objects.
  self->root_id = register_iface(self, MPRIS_IFACE_ROOT);
  self->player_id = register_iface(self, MPRIS_IFACE_PLAYER);
  if (self->queue_controllable)
    self->tracklist_id = register_iface(self, MPRIS_IFACE_TRACKLIST);

  // With DO_NOT_QUEUE a taken name fails at once and calls name_lost_cb instead of waiting in
  // line.
  self->owner_id = g_bus_own_name_on_connection(self->connection, self->bus_name,
                                                G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                name_acquired_cb, name_lost_cb, self, nullptr);
  // The handler gets no user data, so a disconnect missed on a dead instance cannot reach freed
  // memory.
  g_weak_ref_set(&self->player_ref, player);
  self->seek_done_id = g_signal_connect(player, "seek-done", G_CALLBACK(seek_done_cb), nullptr);
  GST_INFO_OBJECT(self, "Exported for %s", self->bus_name);
}

/* Releases the name, unexports and closes; a later start begins anew. */
static void stop(VelmoraMpris *self) {
  // Cleared first so the next event starts anew with the current configuration.
  self->start_tried = FALSE;
  // The player may already be gone; then only the id is zeroed.
  if (GObject *player = static_cast<GObject *>(g_weak_ref_get(&self->player_ref))) {
    g_clear_signal_handler(&self->seek_done_id, player);
    g_object_unref(player);
  }
  self->seek_done_id = 0;
  g_weak_ref_set(&self->player_ref, nullptr);

  // Releasing the name before unexporting means no caller finds the name with nothing behind it.
  if (self->owner_id) {
    g_bus_unown_name(self->owner_id);
    self->owner_id = 0;
  }
  if (self->connection) {
    // Each id is unregistered when set and zeroed in any case, so HasTrackList and the TrackList
    // signals see no export.
    for (guint *id : {&self->root_id, &self->player_id, &self->tracklist_id}) {
      if (*id)
        g_dbus_connection_unregister_object(self->connection, *id);
      *id = 0;
    }
    // Closed and released, making connection NULL again, which means "not started".
    g_dbus_connection_close_sync(self->connection, nullptr, nullptr);
    g_clear_object(&self->connection);
  }
  // Emptied so the next start seeds it from the player again.
  g_hash_table_remove_all(self->published);

  // Covers written under this bus name are deleted; art_uris is emptied too, so a later start
  // rewrites them under the new name.
  for (guint i = 0; i < self->art_files->len; i++)
    g_unlink(static_cast<const gchar *>(g_ptr_array_index(self->art_files, i)));
  g_ptr_array_set_size(self->art_files, 0);
  g_hash_table_remove_all(self->art_uris);
}

/* ---- Reactable slots (reactables thread) ---- */

static VelmoraMpris *started(VelmoraReactable *reactable) {
  // Every slot goes through here, so whichever event comes first starts the export.
  auto *self = VELMORA_MPRIS(reactable);
  start(self);
  return self;
}

static void state_changed(VelmoraReactable *reactable, VelmoraPlayerState) {
  refresh(started(reactable));
}

// Position is never announced; only seeks send Seeked. This slot just ensures start.
static void position_changed(VelmoraReactable *reactable, gdouble) {
  started(reactable);
}

// Shared by speed and volume, which both show up as announced properties.
static void value_changed(VelmoraReactable *reactable, gdouble) {
  refresh(started(reactable));
}

// MPRIS has no mute property; this slot only ensures start.
static void mute_changed(VelmoraReactable *reactable, gboolean) {
  started(reactable);
}

static void played_item_changed(VelmoraReactable *reactable, VelmoraMediaItem *item) {
  VelmoraMpris *self = started(reactable);
  // gst_object_replace refs the new item and drops the old one; NULL clears it.
  gst_object_replace(reinterpret_cast<GstObject **>(&self->played_item), GST_OBJECT_CAST(item));
  refresh(self);
}

static void item_updated(VelmoraReactable *reactable, VelmoraMediaItem *item,
                         VelmoraReactableItemUpdatedFlags flags) {
  VelmoraMpris *self = started(reactable);
  // New tags may bring a new cover, so the cached URI is dropped and metadata rewrites it.
  if (flags & VELMORA_REACTABLE_ITEM_UPDATED_TAGS)
    g_hash_table_remove(self->art_uris, GUINT_TO_POINTER(velmora_media_item_get_id(item)));
  // Only items of the mirror are announced, and only with TrackList exported.
  if (self->tracklist_id && g_ptr_array_find(self->tracks, item, nullptr)) {
    g_autofree gchar *id = track_id(self, item);
    emit(self, MPRIS_IFACE_TRACKLIST, "TrackMetadataChanged",
         g_variant_new("(o@a{sv})", id, track_metadata(self, item)));
  }
  refresh(self);
}

static void queue_item_added(VelmoraReactable *reactable, VelmoraMediaItem *item, guint index) {
  VelmoraMpris *self = started(reactable);
  // Clamped so an index past the mirror appends: with 2 entries, index 5 becomes 2.
  index = MIN(index, self->tracks->len);
  g_ptr_array_insert(self->tracks, static_cast<gint>(index), gst_object_ref(item));
  if (self->tracklist_id) {
    // AfterTrack is the entry before the new one, or NoTrack at the front.
    g_autofree gchar *after = track_id(
        self, index > 0
                  ? static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->tracks, index - 1))
                  : nullptr);
    emit(self, MPRIS_IFACE_TRACKLIST, "TrackAdded",
         g_variant_new("(@a{sv}o)", track_metadata(self, item), after));
    tracks_invalidated(self);
  }
  refresh(self);
}

static void queue_item_removed(VelmoraReactable *reactable, VelmoraMediaItem *item, guint) {
  VelmoraMpris *self = started(reactable);
  // The cache entry goes, but the file stays until stop, since another item may share it.
  g_hash_table_remove(self->art_uris, GUINT_TO_POINTER(velmora_media_item_get_id(item)));
  // Removal by pointer also drops the mirror's reference; an item not in the mirror is announced
  // nowhere.
  if (g_ptr_array_remove(self->tracks, item) && self->tracklist_id) {
    g_autofree gchar *id = track_id(self, item);
    emit(self, MPRIS_IFACE_TRACKLIST, "TrackRemoved", g_variant_new("(o)", id));
    tracks_invalidated(self);
  }
  refresh(self);
}

static void queue_item_repositioned(VelmoraReactable *reactable, guint before, guint after) {
  VelmoraMpris *self = started(reactable);
  // An out-of-range source is ignored; the destination is clamped after the removal: with 3
  // entries, moving 0 to 2 steals first, leaving 2, then inserts at 2, the end.
  if (before < self->tracks->len) {
    gpointer item = g_ptr_array_steal_index(self->tracks, before);
    g_ptr_array_insert(self->tracks, static_cast<gint>(MIN(after, self->tracks->len)), item);
  }
  // Announced as a whole new list instead of a remove and an add.
  tracklist_replaced(self);
  refresh(self);
}

static void queue_cleared(VelmoraReactable *reactable) {
  VelmoraMpris *self = started(reactable);
  // Truncating releases every mirror reference.
  g_ptr_array_set_size(self->tracks, 0);
  g_hash_table_remove_all(self->art_uris);
  tracklist_replaced(self);
  refresh(self);
}

// The mode changes what CanGoNext and CanGoPrevious report.
static void queue_progression_changed(VelmoraReactable *reactable, VelmoraQueueProgressionMode) {
  refresh(started(reactable));
}

// Does not go through started; only handles the seeked message, and only while exported.
static void message_received(VelmoraReactable *reactable, GstMessage *msg) {
  auto *self = VELMORA_MPRIS(reactable);
  const GstStructure *structure = gst_message_get_structure(msg);
  if (!self->connection || !structure || !gst_structure_has_name(structure, MESSAGE_SEEKED))
    return;
  g_autoptr(VelmoraPlayer) player = velmora_reactable_get_player(reactable);
  if (!player)
    return;
  // The position is read when the message arrives, not when the seek finished.
  emit(self, MPRIS_IFACE_PLAYER, "Seeked",
       g_variant_new("(@x)", player_property(self, player, "Position")));
}

// Slots not set here keep the interface's defaults.
static void reactable_init(VelmoraReactableInterface *iface) {
  iface->state_changed = state_changed;
  iface->position_changed = position_changed;
  iface->speed_changed = value_changed;
  iface->volume_changed = value_changed;
  iface->mute_changed = mute_changed;
  iface->played_item_changed = played_item_changed;
  iface->item_updated = item_updated;
  iface->queue_item_added = queue_item_added;
  iface->queue_item_removed = queue_item_removed;
  iface->queue_item_repositioned = queue_item_repositioned;
  iface->queue_cleared = queue_cleared;
  iface->queue_progression_changed = queue_progression_changed;
  iface->message_received = message_received;
}

/* ---- Object ---- */

static void set_string(VelmoraMpris *self, gchar **field, const GValue *value, GParamSpec *pspec) {
  // Equal values neither copy nor notify, matching the explicit-notify flag.
  if (g_strcmp0(*field, g_value_get_string(value)) == 0)
    return;
  g_free(*field);
  *field = g_value_dup_string(value);
  g_object_notify_by_pspec(G_OBJECT(self), pspec);
}

// was_started is read before any change, as stop and start below depend on it.
static void velmora_mpris_set_property(GObject *object, guint prop_id, const GValue *value,
                                       GParamSpec *pspec) {
  auto *self = VELMORA_MPRIS(object);
  const gboolean was_started = self->connection != nullptr;

  switch (prop_id) {
  case PROP_APP_ID:
    set_string(self, &self->app_id, value, pspec);
    return; /* read as needed */
  case PROP_IDENTITY:
    set_string(self, &self->identity, value, pspec);
    return;
  case PROP_DESKTOP_ENTRY:
    set_string(self, &self->desktop_entry, value, pspec);
    return;
  case PROP_OWN_NAME:
    if (g_strcmp0(self->own_name, g_value_get_string(value)) == 0)
      return;
    set_string(self, &self->own_name, value, pspec);
    // Falls through to the restart, since the owned name changes.
    break;
  case PROP_QUEUE_CONTROLLABLE:
    if (self->queue_controllable == g_value_get_boolean(value))
      return;
    self->queue_controllable = g_value_get_boolean(value);
    g_object_notify_by_pspec(object, pspec);
    // Falls through to the restart, since the set of exported interfaces changes.
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    return;
  }
  /* Another name or another set of interfaces: export anew. */
  if (was_started) {
    // Only a running export is redone; start then reads the new values, and may fail if the player
    // is gone.
    stop(self);
    start(self);
  }
}

static void velmora_mpris_get_property(GObject *object, guint prop_id, GValue *value,
                                       GParamSpec *pspec) {
  auto *self = VELMORA_MPRIS(object);
  switch (prop_id) {
  case PROP_APP_ID:
    g_value_set_string(value, self->app_id);
    break;
  case PROP_OWN_NAME:
    g_value_set_string(value, self->own_name);
    break;
  case PROP_IDENTITY:
    g_value_set_string(value, self->identity);
    break;
  case PROP_DESKTOP_ENTRY:
    g_value_set_string(value, self->desktop_entry);
    break;
  case PROP_QUEUE_CONTROLLABLE:
    g_value_set_boolean(value, self->queue_controllable);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

// Stops the export and deletes cover files, then drops the mirror and played item references;
// finalize frees the containers themselves.
static void velmora_mpris_dispose(GObject *object) {
  auto *self = VELMORA_MPRIS(object);
  stop(self);
  g_ptr_array_set_size(self->tracks, 0);
  gst_clear_object(&self->played_item);
  G_OBJECT_CLASS(velmora_mpris_parent_class)->dispose(object);
}

// Frees configuration, the last bus name and the containers made in init.
static void velmora_mpris_finalize(GObject *object) {
  auto *self = VELMORA_MPRIS(object);
  g_free(self->app_id);
  g_free(self->own_name);
  g_free(self->identity);
  g_free(self->desktop_entry);
  g_free(self->bus_name);
  g_weak_ref_clear(&self->player_ref);
  g_hash_table_unref(self->published);
  g_ptr_array_unref(self->tracks);
  g_hash_table_unref(self->art_uris);
  g_ptr_array_unref(self->art_files);
  G_OBJECT_CLASS(velmora_mpris_parent_class)->finalize(object);
}

static void velmora_mpris_init(VelmoraMpris *self) {
  // Same default as the "identity" pspec, so reading it back before any set agrees.
  self->identity = g_strdup(DEFAULT_IDENTITY);
  self->last_status = VELMORA_PLAYER_STATE_STOPPED;
  g_weak_ref_init(&self->player_ref, nullptr);
  // Keys are static and not freed; values are released with g_variant_unref.
  self->published = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                          reinterpret_cast<GDestroyNotify>(g_variant_unref));
  // Each mirror entry is released with gst_object_unref.
  self->tracks = g_ptr_array_new_with_free_func(gst_object_unref);
  // Item ids as direct keys; values are URIs or NULL, freed with g_free.
  self->art_uris = g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_free);
  self->art_files = g_ptr_array_new_with_free_func(g_free);
}

static void velmora_mpris_class_init(VelmoraMprisClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = velmora_mpris_set_property;
  object_class->get_property = velmora_mpris_get_property;
  object_class->dispose = velmora_mpris_dispose;
  object_class->finalize = velmora_mpris_finalize;

  // Explicit notify leaves notification to set_string and set_property, which skip it when the
  // value does not change.
  const auto flags =
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                               G_PARAM_EXPLICIT_NOTIFY | VELMORA_ENHANCER_PARAM_LOCAL);
  props[PROP_APP_ID] = g_param_spec_string("app-id", nullptr, nullptr, nullptr, flags);
  props[PROP_OWN_NAME] = g_param_spec_string("own-name", nullptr, nullptr, nullptr, flags);
  props[PROP_IDENTITY] = g_param_spec_string("identity", nullptr, nullptr, DEFAULT_IDENTITY, flags);
  props[PROP_DESKTOP_ENTRY] =
      g_param_spec_string("desktop-entry", nullptr, nullptr, nullptr, flags);
  props[PROP_QUEUE_CONTROLLABLE] =
      g_param_spec_boolean("queue-controllable", nullptr, nullptr, FALSE, flags);
  g_object_class_install_properties(object_class, N_PROPS, props);
}

// The libpeas module entry point: registers the type as an implementation of the reactable
// interface.
extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  peas_object_module_register_extension_type(module, VELMORA_TYPE_REACTABLE,
                                             velmora_mpris_get_type());
}
