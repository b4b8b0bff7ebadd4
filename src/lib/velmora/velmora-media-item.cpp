/* Velmora: one entry of the queue and what is learnt about it while playing. */
#include "velmora-media-item-private.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "velmora-app-bus-private.h"
#include "velmora-features-triggers-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-playbin-bus-private.h"
#include "velmora-player-private.h"
#include "velmora-ref-ptr.h"
#include "velmora-timeline-private.h"
#include "velmora-utils-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_media_item_debug);
#define GST_CAT_DEFAULT velmora_media_item_debug

/* What changed in an item, in the bits observers of item updates use. */
enum ItemUpdated : guint {
  ITEM_UPDATED_TITLE = 1 << 0,
  ITEM_UPDATED_DURATION = 1 << 1,
  ITEM_UPDATED_TIMELINE = 1 << 2,
  ITEM_UPDATED_TAGS = 1 << 3,
  ITEM_UPDATED_REDIRECT_URI = 1 << 4,
  ITEM_UPDATED_CACHE_LOCATION = 1 << 5,
};

/* All mutable fields are guarded by the object lock. */
struct _VelmoraMediaItem {
  GstObject parent;

  gchar *uri;
  gchar *suburi;
  GstTagList *tags;
  VelmoraTimeline *timeline;
  guint id;
  gchar *title;
  gchar *container_format;
  gdouble duration;
  gboolean title_is_parsed;
  /* The title is the one the URI gives, not made yet (see title_unlocked). */
  gboolean title_pending;
  /* title_is_parsed is whether the title is the one the URI gives, not
   * worked out yet (see title_is_parsed_unlocked). */
  gboolean title_is_parsed_pending;
  GType redirects_src_type;
  gchar *redirect_uri;
  gchar *cache_uri;
  gboolean used;
};

enum {
  PROP_0,
  PROP_ID,
  PROP_URI,
  PROP_SUBURI,
  PROP_REDIRECT_URI,
  PROP_CACHE_LOCATION,
  PROP_TAGS,
  PROP_TITLE,
  PROP_CONTAINER_FORMAT,
  PROP_DURATION,
  PROP_TIMELINE,
  N_PROPS,
  /* GstObject's, overridden (see set_name). */
  PROP_NAME = N_PROPS
};

static GParamSpec *props[N_PROPS];

static guint item_id_counter = 0;

#define parent_class velmora_media_item_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraMediaItem, velmora_media_item, GST_TYPE_OBJECT,
                              GST_DEBUG_CATEGORY_INIT(velmora_media_item_debug, "velmoramediaitem",
                                                      0, "Velmora Media Item"))

static void velmora_media_item_init(VelmoraMediaItem *self) {
  self->id = g_atomic_int_add(&item_id_counter, 1);
  /* The tag list and the timeline come when first needed: most items of a
   * long playlist are never played, and many never get a tag. */
}

static void velmora_media_item_constructed(GObject *object) {
  auto *self = VELMORA_MEDIA_ITEM(object);

  G_OBJECT_CLASS(parent_class)->constructed(object);

  if (!self->uri)
    self->uri = g_strdup("file://");

  /* Made from the URI when first read: the items of a playlist mostly get
   * their titles from it instead. */
  self->title_pending = TRUE;
  self->title_is_parsed = TRUE;

  GST_DEBUG_OBJECT(self, "Constructed item %u, URI: \"%s\"", self->id, self->uri);
}

/* The title, made from the URI when that is still to be done. Under the
 * object lock. */
static const gchar *title_unlocked(VelmoraMediaItem *self) {
  if (self->title_pending) {
    self->title = velmora_utils_title_from_uri(self->uri);
    self->title_pending = FALSE;
  }
  return self->title;
}

/* Under the object lock. */
static void set_title_unlocked(VelmoraMediaItem *self, const gchar *title) {
  g_free(self->title);
  self->title = g_strdup(title);
  self->title_pending = FALSE;
}

static gboolean uri_title_equals(const gchar *uri, const gchar *title);

/* Under the object lock. */
static gboolean title_is_parsed_unlocked(VelmoraMediaItem *self) {
  if (self->title_is_parsed_pending) {
    self->title_is_parsed = uri_title_equals(self->uri, self->title);
    self->title_is_parsed_pending = FALSE;
  }
  return self->title_is_parsed;
}

/* Under the object lock. */
static void set_title_is_parsed_unlocked(VelmoraMediaItem *self, gboolean parsed) {
  self->title_is_parsed = parsed;
  self->title_is_parsed_pending = FALSE;
}

/* Whether @title differs from the item's title, without making that from
 * the URI just to compare. Under the object lock. */
static gboolean title_differs_unlocked(VelmoraMediaItem *self, const gchar *title) {
  if (self->title_pending)
    return !uri_title_equals(self->uri, title);
  return g_strcmp0(title, self->title) != 0;
}

static void release_timeline(VelmoraMediaItem *self) {
  if (auto *timeline = static_cast<VelmoraTimeline *>(
          g_atomic_pointer_exchange(&self->timeline, nullptr))) {
    gst_object_unparent(GST_OBJECT_CAST(timeline));
    gst_object_unref(timeline);
  }
}

static void velmora_media_item_dispose(GObject *object) {
  release_timeline(VELMORA_MEDIA_ITEM(object));
  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_media_item_finalize(GObject *object) {
  auto *self = VELMORA_MEDIA_ITEM(object);

  /* One asked for after dispose. */
  release_timeline(self);

  g_free(self->uri);
  g_free(self->suburi);
  if (self->tags)
    gst_tag_list_unref(self->tags);
  g_free(self->title);
  g_free(self->container_format);
  g_free(self->redirect_uri);
  g_free(self->cache_uri);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

/* A name left unset at construction becomes "velmoramediaitem" and the id,
 * as unique in the process as GstObject's own default names (which count
 * the objects named so far) and without the process-wide lock and counter
 * those take. The first name is given before anyone can watch the item, so
 * it is stored without a notification. */
static void set_name(VelmoraMediaItem *self, const gchar *name) {
  {
    velmora::object_lock lock(self);
    if (!GST_OBJECT_NAME(self)) {
      if (name) {
        GST_OBJECT_NAME(self) = g_strdup(name);
        return;
      }
      constexpr gchar prefix[] = "velmoramediaitem";
      gchar default_name[sizeof(prefix) + 10];
      memcpy(default_name, prefix, sizeof(prefix) - 1);
      *std::to_chars(default_name + sizeof(prefix) - 1, default_name + sizeof(default_name) - 1,
                     self->id)
           .ptr = '\0';
      GST_OBJECT_NAME(self) = g_strdup(default_name);
      return;
    }
  }
  gst_object_set_name(GST_OBJECT_CAST(self), name);
}

static void velmora_media_item_set_property(GObject *object, guint prop_id, const GValue *value,
                                            GParamSpec *pspec) {
  auto *self = VELMORA_MEDIA_ITEM(object);

  switch (prop_id) {
  case PROP_NAME:
    set_name(self, g_value_get_string(value));
    break;
  case PROP_URI:
    g_free(self->uri);
    self->uri = g_value_dup_string(value);
    break;
  case PROP_SUBURI:
    velmora_media_item_set_suburi(self, g_value_get_string(value));
    break;
  case PROP_CACHE_LOCATION: {
    /* Construct-only: nobody observes the item yet. */
    const gchar *location = g_value_get_string(value);
    g_free(self->cache_uri);
    self->cache_uri = location ? g_filename_to_uri(location, nullptr, nullptr) : nullptr;
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_media_item_get_property(GObject *object, guint prop_id, GValue *value,
                                            GParamSpec *pspec) {
  auto *self = VELMORA_MEDIA_ITEM(object);

  switch (prop_id) {
  case PROP_NAME:
    g_value_take_string(value, gst_object_get_name(GST_OBJECT_CAST(self)));
    break;
  case PROP_ID:
    g_value_set_uint(value, velmora_media_item_get_id(self));
    break;
  case PROP_URI:
    g_value_set_string(value, velmora_media_item_get_uri(self));
    break;
  case PROP_SUBURI:
    g_value_take_string(value, velmora_media_item_get_suburi(self));
    break;
  case PROP_REDIRECT_URI:
    g_value_take_string(value, velmora_media_item_get_redirect_uri(self));
    break;
  case PROP_CACHE_LOCATION:
    g_value_take_string(value, velmora_media_item_get_cache_location(self));
    break;
  case PROP_TAGS:
    g_value_take_boxed(value, velmora_media_item_get_tags(self));
    break;
  case PROP_TITLE:
    g_value_take_string(value, velmora_media_item_get_title(self));
    break;
  case PROP_CONTAINER_FORMAT:
    g_value_take_string(value, velmora_media_item_get_container_format(self));
    break;
  case PROP_DURATION:
    g_value_set_double(value, velmora_media_item_get_duration(self));
    break;
  case PROP_TIMELINE:
    g_value_set_object(value, velmora_media_item_get_timeline(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_media_item_class_init(VelmoraMediaItemClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);
  constexpr auto ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;
  constexpr auto construct =
      G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  gobject_class->constructed = velmora_media_item_constructed;
  gobject_class->set_property = velmora_media_item_set_property;
  gobject_class->get_property = velmora_media_item_get_property;
  gobject_class->dispose = velmora_media_item_dispose;
  gobject_class->finalize = velmora_media_item_finalize;

  /**
   * VelmoraMediaItem:id:
   *
   * Unique ID of the item in this process.
   */
  props[PROP_ID] = g_param_spec_uint("id", "ID", "Unique ID of the item in this process", 0,
                                     G_MAXUINT, G_MAXUINT, ro);
  /**
   * VelmoraMediaItem:uri:
   *
   * URI of the media.
   */
  props[PROP_URI] = g_param_spec_string("uri", "URI", "URI of the media", nullptr, construct);
  /**
   * VelmoraMediaItem:suburi:
   *
   * URI of external subtitles.
   */
  props[PROP_SUBURI] = g_param_spec_string("suburi", "Subtitle URI", "URI of external subtitles",
                                           nullptr,
                                           G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                               G_PARAM_EXPLICIT_NOTIFY);
  /**
   * VelmoraMediaItem:redirect-uri:
   *
   * URI that replaces the URI for playback.
   */
  props[PROP_REDIRECT_URI] = g_param_spec_string(
      "redirect-uri", "Redirect URI", "URI that replaces the URI for playback", nullptr, ro);
  /**
   * VelmoraMediaItem:cache-location:
   *
   * File path of a downloaded copy.
   */
  props[PROP_CACHE_LOCATION] = g_param_spec_string(
      "cache-location", "Cache Location", "File path of a downloaded copy", nullptr, construct);
  /* The getter registers the type even before GStreamer is initialised. */
  /**
   * VelmoraMediaItem:tags:
   *
   * Tags of the media.
   */
  props[PROP_TAGS] =
      g_param_spec_boxed("tags", "Tags", "Tags of the media", gst_tag_list_get_type(), ro);
  /**
   * VelmoraMediaItem:title:
   *
   * Display title.
   */
  props[PROP_TITLE] = g_param_spec_string("title", "Title", "Display title", nullptr, ro);
  /**
   * VelmoraMediaItem:container-format:
   *
   * Container format of the media.
   */
  props[PROP_CONTAINER_FORMAT] =
      g_param_spec_string("container-format", "Container Format", "Container format of the media",
                          nullptr, ro | G_PARAM_DEPRECATED);
  /**
   * VelmoraMediaItem:duration:
   *
   * Duration in seconds.
   */
  props[PROP_DURATION] = g_param_spec_double("duration", "Duration", "Duration in seconds", 0,
                                             G_MAXDOUBLE, 0, ro);
  /**
   * VelmoraMediaItem:timeline:
   *
   * Markers of the media.
   */
  props[PROP_TIMELINE] = g_param_spec_object("timeline", "Timeline", "Markers of the media",
                                             VELMORA_TYPE_TIMELINE, ro);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
  g_object_class_override_property(gobject_class, PROP_NAME, "name");
}

static guint notify_signal_id() {
  static const guint id = g_signal_lookup("notify", G_TYPE_OBJECT);
  return id;
}

/* Whether notifications on the item may reach anyone: it has an ancestor
 * (see watched_props) or a "notify" handler of any detail. Under the object
 * lock. */
static gboolean is_watched_unlocked(VelmoraMediaItem *self) {
  return GST_OBJECT_PARENT(self) ||
         g_signal_handler_find(self, G_SIGNAL_MATCH_ID, notify_signal_id(), 0, nullptr, nullptr,
                               nullptr);
}

/* Which of @pspecs, notified on an item outside any player, reach anyone:
 * all of them when it has an ancestor (GstObject passes every notification
 * up as "deep-notify"), else those with a "notify" handler. A playlist
 * parser fills in thousands of new items that nobody watches yet, and for
 * each of them a trip to the main context per property would be most of
 * the work. Whoever starts watching later reads the values as they are by
 * then. */
static guint watched_props(VelmoraMediaItem *self, GParamSpec *const *pspecs, guint n_pspecs,
                           GParamSpec **watched, guint max_watched) {
  guint n_watched = 0;
  {
    velmora::object_lock lock(self);
    if (GST_OBJECT_PARENT(self)) {
      for (guint i = 0; i < n_pspecs && n_watched < max_watched; i++)
        watched[n_watched++] = pspecs[i];
      return n_watched;
    }
  }

  guint notify_id = notify_signal_id();
  /* Most such items have no handler at all, of any detail: one look. */
  if (!g_signal_handler_find(self, G_SIGNAL_MATCH_ID, notify_id, 0, nullptr, nullptr, nullptr))
    return 0;
  for (guint i = 0; i < n_pspecs && n_watched < max_watched; i++) {
    /* Handlers for every property, and for this one. */
    if (g_signal_has_handler_pending(self, notify_id, 0, FALSE) ||
        g_signal_has_handler_pending(self, notify_id, g_param_spec_get_name_quark(pspecs[i]),
                                     FALSE))
      watched[n_watched++] = pspecs[i];
  }
  return n_watched;
}

/* Notifications of library changes reach the application on its context:
 * through the player's app bus, or through the default main context for an
 * item outside any player, in one trip for all of @pspecs and none when
 * nobody watches them. */
static void notify_props(VelmoraMediaItem *self, GParamSpec *const *pspecs, guint n_pspecs,
                         VelmoraAppBus *app_bus) {
  if (app_bus) {
    for (guint i = 0; i < n_pspecs; i++)
      velmora_app_bus_post_prop_notify(app_bus, GST_OBJECT_CAST(self), pspecs[i]);
    return;
  }

  GParamSpec *watched[N_PROPS];
  guint n_watched = watched_props(self, pspecs, n_pspecs, watched, G_N_ELEMENTS(watched));
  if (n_watched == 0)
    return;

  velmora_utils_props_notify_on_main_sync(G_OBJECT(self), watched, n_watched);
}

static void notify_prop(VelmoraMediaItem *self, GParamSpec *pspec, VelmoraAppBus *app_bus) {
  notify_props(self, &pspec, 1, app_bus);
}

/* Under the object lock. */
static GstTagList *own_tags_unlocked(VelmoraMediaItem *self) {
  if (!self->tags) {
    self->tags = gst_tag_list_new_empty();
    gst_tag_list_set_scope(self->tags, GST_TAG_SCOPE_GLOBAL);
  }
  return self->tags;
}

static velmora::ref_ptr<VelmoraPlayer> get_player(VelmoraMediaItem *self) {
  return velmora::adopt(velmora_player_get_from_ancestor(GST_OBJECT_CAST(self)));
}

static void announce_item_updated(VelmoraMediaItem *self, VelmoraPlayer *player, guint flags) {
  GST_DEBUG_OBJECT(self, "Item updated, flags: 0x%x", flags);
  velmora::tell_managers(
      player,
      [=](VelmoraReactablesManager *m) {
        velmora_reactables_manager_trigger_item_updated(
            m, self, static_cast<VelmoraReactableItemUpdatedFlags>(flags));
      },
      [=](VelmoraFeaturesManager *m) { velmora_features_manager_trigger_item_updated(m, self); });
}

static gboolean values_equal(const GValue *a, const GValue *b) {
  if (G_VALUE_HOLDS_DOUBLE(a) && G_VALUE_HOLDS_DOUBLE(b))
    return std::fabs(g_value_get_double(a) - g_value_get_double(b)) < FLT_EPSILON;
  return gst_value_compare(a, b) == GST_VALUE_EQUAL;
}

/* Merges @tags into the item's own list; the item's values of a tag win when
 * they differ and @allow_overwrite is FALSE. Returns the updated flags. */
static guint merge_tags(VelmoraMediaItem *self, const GstTagList *tags, gboolean allow_overwrite,
                        VelmoraAppBus *app_bus) {
  guint flags = 0;
  gboolean container_changed = FALSE, observed = TRUE;

  {
    velmora::object_lock lock(self);

    if (tags == self->tags)
      return 0;

    gboolean replaced = FALSE;
    gint n_tags = gst_tag_list_n_tags(tags);

    /* Nothing known yet (a new item): everything supplied is taken. */
    if (n_tags > 0 && (!self->tags || gst_tag_list_is_empty(self->tags))) {
      if (self->tags)
        gst_tag_list_unref(self->tags);
      /* A global list nobody may change any more (it is shared) is shared
       * once more rather than copied. */
      if (gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_GLOBAL &&
          !gst_mini_object_is_writable(GST_MINI_OBJECT_CAST(tags))) {
        self->tags = gst_tag_list_ref(const_cast<GstTagList *>(tags));
      } else {
        self->tags = gst_tag_list_copy(tags);
        gst_tag_list_set_scope(self->tags, GST_TAG_SCOPE_GLOBAL);
      }
      replaced = TRUE;
      n_tags = 0;
    }

    for (gint i = 0; i < n_tags; i++) {
      const gchar *name = gst_tag_list_nth_tag_name(tags, i);
      guint n_new = gst_tag_list_get_tag_size(tags, name);
      guint n_own = gst_tag_list_get_tag_size(self->tags, name);
      gboolean replace = FALSE;

      for (guint index = 0; index < n_new; index++) {
        if (index >= n_own) {
          replace = TRUE;
          break;
        }
        if (!values_equal(gst_tag_list_get_value_index(tags, name, index),
                          gst_tag_list_get_value_index(self->tags, name, index))) {
          replace = allow_overwrite;
          break;
        }
      }
      if (!replace)
        continue;

      if (!replaced) {
        self->tags = gst_tag_list_make_writable(self->tags);
        replaced = TRUE;
      }
      gst_tag_list_add_value(self->tags, GST_TAG_MERGE_REPLACE, name,
                             gst_tag_list_get_value_index(tags, name, 0));
      for (guint index = 1; index < n_new; index++)
        gst_tag_list_add_value(self->tags, GST_TAG_MERGE_APPEND, name,
                               gst_tag_list_get_value_index(tags, name, index));
    }

    if (!replaced)
      return 0;

    flags |= ITEM_UPDATED_TAGS;

    /* Outside a player, an item nobody watches hears of the merge alone. */
    observed = app_bus || is_watched_unlocked(self);

    const gchar *str = nullptr;
    if ((allow_overwrite || title_is_parsed_unlocked(self) || !title_unlocked(self)) &&
        gst_tag_list_peek_string_index(self->tags, GST_TAG_TITLE, 0, &str)) {
      if (!observed && self->title_pending) {
        /* Whether the title changed then matters to nobody, and whether it
         * is the URI's only to a later merge: comparing with the URI now
         * would be much of the work for the items of a playlist. */
        set_title_unlocked(self, str);
        self->title_is_parsed_pending = TRUE;
      } else if (title_differs_unlocked(self, str)) {
        set_title_unlocked(self, str);
        set_title_is_parsed_unlocked(self, FALSE);
        flags |= ITEM_UPDATED_TITLE;
      }
    }

    str = nullptr;
    if ((!self->container_format || allow_overwrite) &&
        gst_tag_list_peek_string_index(self->tags, GST_TAG_CONTAINER_FORMAT, 0, &str) &&
        g_strcmp0(str, self->container_format) != 0) {
      g_free(self->container_format);
      self->container_format = g_strdup(str);
      container_changed = TRUE;
    }

    GST_LOG_OBJECT(self, "Merged tags: %" GST_PTR_FORMAT, self->tags);
  }

  if (!observed)
    return flags;

  /* One delivery for everything the merge changed. */
  GParamSpec *changed[3];
  guint n_changed = 0;
  changed[n_changed++] = props[PROP_TAGS];
  if (flags & ITEM_UPDATED_TITLE)
    changed[n_changed++] = props[PROP_TITLE];
  if (container_changed)
    changed[n_changed++] = props[PROP_CONTAINER_FORMAT];
  notify_props(self, changed, n_changed, app_bus);

  return flags;
}

/**
 * velmora_media_item_new:
 * @uri: (nullable): URI of the media
 *
 * Creates a media item to add to a player's #VelmoraQueue.
 *
 * Returns: (transfer full): a new #VelmoraMediaItem.
 */
VelmoraMediaItem *velmora_media_item_new(const gchar *uri) {
  /* Not g_object_new, whose argument list costs a copy of @uri more. */
  static const gchar *const names[] = {"uri"};
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_set_static_string(&value, uri);
  auto *item = VELMORA_MEDIA_ITEM(g_object_new_with_properties(
      VELMORA_TYPE_MEDIA_ITEM, G_N_ELEMENTS(names), const_cast<const gchar **>(names), &value));
  g_value_unset(&value);
  gst_object_ref_sink(item);
  return item;
}

/**
 * velmora_media_item_new_from_file:
 * @file: a #GFile
 *
 * Creates a media item for the URI of @file.
 *
 * Returns: (transfer full): a new #VelmoraMediaItem.
 */
VelmoraMediaItem *velmora_media_item_new_from_file(GFile *file) {
  g_return_val_if_fail(G_IS_FILE(file), nullptr);

  g_autofree gchar *uri = g_file_get_uri(file);
  gsize len = strlen(uri);

  /* Directories may come with a trailing separator. */
  if (len > 0 && uri[len - 1] == '/')
    uri[len - 1] = '\0';

  return velmora_media_item_new(uri);
}

/**
 * velmora_media_item_new_cached:
 * @uri: URI of the media
 * @location: (type filename) (nullable): path of a downloaded copy
 *
 * Creates a media item that plays the file at @location while it exists,
 * and @uri otherwise.
 *
 * Returns: (transfer full): a new #VelmoraMediaItem.
 */
VelmoraMediaItem *velmora_media_item_new_cached(const gchar *uri, const gchar *location) {
  auto *item = static_cast<VelmoraMediaItem *>(
      g_object_new(VELMORA_TYPE_MEDIA_ITEM, "uri", uri, "cache-location", location, nullptr));
  gst_object_ref_sink(item);
  return item;
}

/**
 * velmora_media_item_get_id:
 * @item: a #VelmoraMediaItem
 *
 * Gets the ID of the item, unique in this process.
 *
 * Returns: the ID of the item, unique in this process.
 */
guint velmora_media_item_get_id(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), G_MAXUINT);
  return self->id;
}

/**
 * velmora_media_item_get_uri:
 * @item: a #VelmoraMediaItem
 *
 * Gets the URI of the item.
 *
 * Returns: (transfer none): the URI of the item.
 */
const gchar *velmora_media_item_get_uri(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);
  /* Set at construction and never changed, so no lock is needed. */
  return self->uri;
}

/**
 * velmora_media_item_get_suburi:
 * @item: a #VelmoraMediaItem
 *
 * Gets the external subtitle URI.
 *
 * Returns: (transfer full) (nullable): the external subtitle URI.
 */
gchar *velmora_media_item_get_suburi(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);
  velmora::object_lock lock(self);
  return g_strdup(self->suburi);
}

/**
 * velmora_media_item_set_suburi:
 * @item: a #VelmoraMediaItem
 * @suburi: (nullable): URI of external subtitles
 *
 * Sets the external subtitle URI. When the item is playing, the player
 * reloads it with the new subtitles.
 */
void velmora_media_item_set_suburi(VelmoraMediaItem *self, const gchar *suburi) {
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(self));

  {
    velmora::object_lock lock(self);
    if (g_strcmp0(self->suburi, suburi) == 0)
      return;
    g_free(self->suburi);
    self->suburi = g_strdup(suburi);
  }

  GST_DEBUG_OBJECT(self, "Subtitle URI: \"%s\"", GST_STR_NULL(suburi));

  auto player = get_player(self);
  if (!player) {
    notify_prop(self, props[PROP_SUBURI], nullptr);
    return;
  }
  notify_prop(self, props[PROP_SUBURI], velmora_player_get_app_bus(player.get()));
  velmora_playbin_bus_post_item_suburi_change(velmora_player_get_playbin_bus(player.get()), self);
}

/**
 * velmora_media_item_get_redirect_uri:
 * @item: a #VelmoraMediaItem
 *
 * Gets the URI that replaces the item's URI for playback, set when a playlist or an extractor
 * redirected the item.
 *
 * Returns: (transfer full) (nullable): the URI that replaces the item's URI
 *   for playback, set when a playlist or an extractor redirected the item.
 */
gchar *velmora_media_item_get_redirect_uri(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);
  velmora::object_lock lock(self);
  return g_strdup(self->redirect_uri);
}

/**
 * velmora_media_item_get_cache_location:
 * @item: a #VelmoraMediaItem
 *
 * Gets the path of a downloaded copy of the media.
 *
 * Returns: (transfer full) (nullable) (type filename): the path of a
 *   downloaded copy of the media.
 */
gchar *velmora_media_item_get_cache_location(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);
  velmora::object_lock lock(self);
  return self->cache_uri ? g_filename_from_uri(self->cache_uri, nullptr, nullptr) : nullptr;
}

/**
 * velmora_media_item_get_tags:
 * @item: a #VelmoraMediaItem
 *
 * Gets the merged tags of the item.
 *
 * Returns: (transfer full): the merged tags of the item.
 */
GstTagList *velmora_media_item_get_tags(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);
  velmora::object_lock lock(self);
  return gst_tag_list_ref(own_tags_unlocked(self));
}

/**
 * velmora_media_item_get_title:
 * @item: a #VelmoraMediaItem
 *
 * Gets the display title: from the tags when known, else made from the URI.
 *
 * Returns: (transfer full) (nullable): the display title: from the tags when
 *   known, else made from the URI.
 */
gchar *velmora_media_item_get_title(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);
  velmora::object_lock lock(self);
  return g_strdup(title_unlocked(self));
}

/**
 * velmora_media_item_get_container_format:
 * @item: a #VelmoraMediaItem
 *
 * Gets the container format from the tags.
 *
 * Returns: (transfer full) (nullable): the container format from the tags.
 */
gchar *velmora_media_item_get_container_format(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);
  velmora::object_lock lock(self);
  return g_strdup(self->container_format);
}

/**
 * velmora_media_item_get_duration:
 * @item: a #VelmoraMediaItem
 *
 * Gets the duration in seconds, 0 until known.
 *
 * Returns: the duration in seconds, 0 until known.
 */
gdouble velmora_media_item_get_duration(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), 0);
  velmora::object_lock lock(self);
  return self->duration;
}

/**
 * velmora_media_item_get_timeline:
 * @item: a #VelmoraMediaItem
 *
 * Gets the markers of the item.
 *
 * Returns: (transfer none): the markers of the item.
 */
VelmoraTimeline *velmora_media_item_get_timeline(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);

  if (auto *timeline = static_cast<VelmoraTimeline *>(g_atomic_pointer_get(&self->timeline)))
    return timeline;

  /* Threads that ask at once may each make one; the first one stored stays. */
  VelmoraTimeline *timeline = velmora_timeline_new();
  gst_object_set_parent(GST_OBJECT_CAST(timeline), GST_OBJECT_CAST(self));
  gpointer stored = nullptr;
  if (g_atomic_pointer_compare_and_exchange_full(&self->timeline, nullptr, timeline, &stored))
    return timeline;
  gst_object_unparent(GST_OBJECT_CAST(timeline));
  gst_object_unref(timeline);
  return static_cast<VelmoraTimeline *>(stored);
}

/**
 * velmora_media_item_populate_tags:
 * @item: a #VelmoraMediaItem
 * @tags: a #GstTagList with global scope
 *
 * Supplies tags before or during playback. They never override tags already
 * known; tags later read from the stream do override them.
 *
 * Returns: %TRUE when the item changed.
 */
gboolean velmora_media_item_populate_tags(VelmoraMediaItem *self, const GstTagList *tags) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), FALSE);
  g_return_val_if_fail(GST_IS_TAG_LIST(tags), FALSE);

  if (gst_tag_list_get_scope(tags) != GST_TAG_SCOPE_GLOBAL) {
    g_warning("Cannot populate media item tags using a list with non-global tag scope");
    return FALSE;
  }

  auto player = get_player(self);
  guint flags =
      merge_tags(self, tags, FALSE, player ? velmora_player_get_app_bus(player.get()) : nullptr);

  if (flags && player)
    announce_item_updated(self, player.get(), flags);

  return flags != 0;
}

gchar *velmora_media_item_get_playback_uri(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), nullptr);

  velmora::object_lock lock(self);

  if (self->cache_uri) {
    g_autofree gchar *path = g_filename_from_uri(self->cache_uri, nullptr, nullptr);
    if (path && g_file_test(path, G_FILE_TEST_EXISTS))
      return g_strdup(self->cache_uri);
  }
  return g_strdup(self->redirect_uri ? self->redirect_uri : self->uri);
}

void velmora_media_item_set_used(VelmoraMediaItem *self, gboolean used) {
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(self));
  velmora::object_lock lock(self);
  self->used = used;
}

gboolean velmora_media_item_get_used(VelmoraMediaItem *self) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), FALSE);
  velmora::object_lock lock(self);
  return self->used;
}

gboolean velmora_media_item_set_duration(VelmoraMediaItem *self, gdouble duration,
                                         VelmoraAppBus *app_bus) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), FALSE);

  {
    velmora::object_lock lock(self);
    if (std::fabs(self->duration - duration) < FLT_EPSILON)
      return FALSE;
    self->duration = duration;
  }

  GstClockTime t = static_cast<GstClockTime>(duration * GST_SECOND);
  GST_DEBUG_OBJECT(self, "Duration: %u:%02u:%02u.%09u", GST_TIME_ARGS(t));

  notify_prop(self, props[PROP_DURATION], app_bus);
  return TRUE;
}

void velmora_media_item_update_from_tag_list(VelmoraMediaItem *self, const GstTagList *tags,
                                             gboolean allow_overwrite, VelmoraPlayer *player) {
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(self));
  g_return_if_fail(GST_IS_TAG_LIST(tags));

  guint flags =
      merge_tags(self, tags, allow_overwrite, player ? velmora_player_get_app_bus(player) : nullptr);

  if (flags && player)
    announce_item_updated(self, player, flags);
}

void velmora_media_item_update_from_discoverer_info(VelmoraMediaItem *self,
                                                    GstDiscovererInfo *info) {
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(self));
  g_return_if_fail(GST_IS_DISCOVERER_INFO(info));

  auto player = get_player(self);
  if (!player)
    return;

  VelmoraAppBus *app_bus = velmora_player_get_app_bus(player.get());
  guint flags = 0;

  g_autoptr(GstDiscovererStreamInfo) first = gst_discoverer_info_get_stream_info(info);
  for (GstDiscovererStreamInfo *sinfo = first ? static_cast<GstDiscovererStreamInfo *>(
                                                    gst_object_ref(first))
                                              : nullptr;
       sinfo;) {
    if (GST_IS_DISCOVERER_CONTAINER_INFO(sinfo)) {
      /* A container's own (global) tags, such as its title, are kept apart
       * from the stream tags since GStreamer 1.20 */
      const GstTagList *tags =
          gst_discoverer_container_info_get_tags(GST_DISCOVERER_CONTAINER_INFO(sinfo));
      if (!tags)
        tags = gst_discoverer_stream_info_get_tags(sinfo);
      if (tags)
        flags |= merge_tags(self, tags, TRUE, app_bus);
    }
    GstDiscovererStreamInfo *next = gst_discoverer_stream_info_get_next(sinfo);
    gst_object_unref(sinfo);
    sinfo = next;
  }

  GstClockTime duration = gst_discoverer_info_get_duration(info);
  gdouble seconds =
      GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<gdouble>(duration) / GST_SECOND : 0;
  if (velmora_media_item_set_duration(self, seconds, app_bus))
    flags |= ITEM_UPDATED_DURATION;

  if (flags)
    announce_item_updated(self, player.get(), flags);
}

gboolean velmora_media_item_update_from_parsed_playlist(VelmoraMediaItem *self,
                                                        GListModel *playlist, GstObject *source,
                                                        VelmoraPlayer *player) {
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(self), FALSE);
  g_return_val_if_fail(G_IS_LIST_MODEL(playlist), FALSE);

  auto entry = velmora::adopt(static_cast<VelmoraMediaItem *>(g_list_model_get_item(playlist, 0)));
  if (!entry || !VELMORA_IS_MEDIA_ITEM(entry.get()))
    return FALSE;

  const gchar *entry_uri = velmora_media_item_get_uri(entry.get());
  if (!entry_uri || !*entry_uri) {
    GST_ERROR_OBJECT(self, "Received redirect request without an URI set");
    return FALSE;
  }
  if (!source) {
    GST_ERROR_OBJECT(self, "Received redirect request without source object set");
    return FALSE;
  }

  GType src_type = G_OBJECT_TYPE(source);
  {
    velmora::object_lock lock(self);

    /* Only one kind of element may redirect an item. */
    if (self->redirects_src_type == 0) {
      self->redirects_src_type = src_type;
    } else if (self->redirects_src_type != src_type) {
      GST_DEBUG_OBJECT(self, "Ignoring redirection from different source: %s",
                       g_type_name(src_type));
      return FALSE;
    }
    if (g_strcmp0(self->redirect_uri, entry_uri) == 0)
      return FALSE;
    g_free(self->redirect_uri);
    self->redirect_uri = g_strdup(entry_uri);
  }

  GST_DEBUG_OBJECT(self, "Redirected to: \"%s\"", entry_uri);

  VelmoraAppBus *app_bus = player ? velmora_player_get_app_bus(player) : nullptr;
  notify_prop(self, props[PROP_REDIRECT_URI], app_bus);

  /* Copy what is needed under the entry's lock, merge after releasing it, so
   * that no lock is held while notifications are posted. */
  velmora::ref_ptr<GstTagList> entry_tags;
  g_autofree gchar *entry_title = nullptr;
  gboolean entry_title_is_parsed;
  {
    velmora::object_lock lock(entry.get());
    if (entry->tags && gst_tag_list_n_tags(entry->tags) > 0)
      entry_tags = velmora::ref(entry->tags);
    entry_title_is_parsed = title_is_parsed_unlocked(entry.get());
    entry_title = g_strdup(title_unlocked(entry.get()));
  }

  guint flags = ITEM_UPDATED_REDIRECT_URI;
  if (entry_tags)
    flags |= merge_tags(self, entry_tags.get(), TRUE, app_bus) & ITEM_UPDATED_TITLE;

  if (entry_title_is_parsed) {
    gboolean title_changed = FALSE;
    {
      velmora::object_lock lock(self);
      if (title_differs_unlocked(self, entry_title)) {
        set_title_unlocked(self, entry_title);
        title_changed = TRUE;
      }
      set_title_is_parsed_unlocked(self, TRUE);
    }
    if (title_changed) {
      notify_prop(self, props[PROP_TITLE], app_bus);
      flags |= ITEM_UPDATED_TITLE;
    }
  }

  announce_item_updated(self, player, flags);
  return TRUE;
}

void velmora_media_item_set_cache_location(VelmoraMediaItem *self, const gchar *location) {
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(self));

  g_autofree gchar *cache_uri = location ? g_filename_to_uri(location, nullptr, nullptr) : nullptr;
  if (location && !cache_uri) {
    GST_WARNING_OBJECT(self, "Cannot convert cache location to an URI: \"%s\"", location);
    return;
  }

  {
    velmora::object_lock lock(self);
    if (g_strcmp0(self->cache_uri, cache_uri) == 0)
      return;
    g_free(self->cache_uri);
    self->cache_uri = g_steal_pointer(&cache_uri);
  }

  GST_DEBUG_OBJECT(self, "Cache location: \"%s\"", GST_STR_NULL(location));

  auto player = get_player(self);
  if (!player) {
    notify_prop(self, props[PROP_CACHE_LOCATION], nullptr);
    return;
  }
  notify_prop(self, props[PROP_CACHE_LOCATION], velmora_player_get_app_bus(player.get()));
  announce_item_updated(self, player.get(), ITEM_UPDATED_CACHE_LOCATION);
}

/* The characters a URI never needs to escape. */
static constexpr auto unreserved = [] {
  std::array<bool, 256> table{};
  for (guchar c = '0'; c <= '9'; c++)
    table[c] = true;
  for (guchar c = 'a'; c <= 'z'; c++)
    table[c] = table[c - 'a' + 'A'] = true;
  for (guchar c : {'-', '.', '_', '~'})
    table[c] = true;
  return table;
}();

/* The title of a plain "file:///" URI: nothing but unreserved characters,
 * "/" and escapes of bytes other than NUL and "/", with a last segment that
 * is not empty, which is all the URIs a playlist resolves. The base name
 * g_filename_from_uri and g_path_get_basename make of such a URI is its
 * last segment unescaped, so one pass over it tells the title. */
struct PlainTitle {
  const gchar *segment; /* the last segment, escaped */
  gsize length;         /* of the title, unescaped */
};

static gboolean read_plain_title(const gchar *uri, PlainTitle *title) {
  constexpr gchar prefix[] = "file:///";
  if (strncmp(uri, prefix, sizeof(prefix) - 1) != 0)
    return FALSE;

  const gchar *segment = uri + sizeof(prefix) - 1;
  gsize len = 0, dot = 0;
  for (const gchar *p = segment; *p; p++) {
    gchar c = *p;
    if (c == '/') {
      segment = p + 1;
      len = dot = 0;
      continue;
    }
    if (c == '%' && g_ascii_isxdigit(p[1]) && g_ascii_isxdigit(p[2])) {
      c = static_cast<gchar>(g_ascii_xdigit_value(p[1]) << 4 | g_ascii_xdigit_value(p[2]));
      if (c == '\0' || c == '/')
        return FALSE;
      p += 2;
    } else if (!unreserved[static_cast<guchar>(c)]) {
      return FALSE;
    }
    if (c == '.')
      dot = len;
    len++;
  }
  if (len == 0)
    return FALSE;

  title->segment = segment;
  /* A dot and an extension of up to three letters is cut off; a name that
   * is nothing but such an extension keeps it. */
  title->length = dot > 0 && len - dot <= 4 ? dot : len;
  return TRUE;
}

/* The next unescaped byte of a plain URI's segment at *@p. */
static gchar next_plain_byte(const gchar **p) {
  const gchar *s = *p;
  if (*s != '%') {
    *p = s + 1;
    return *s;
  }
  *p = s + 3;
  return static_cast<gchar>(g_ascii_xdigit_value(s[1]) << 4 | g_ascii_xdigit_value(s[2]));
}

/* velmora_utils_title_from_uri (@uri) equals @title (both may be NULL),
 * without making that title for plain URIs. */
static gboolean uri_title_equals(const gchar *uri, const gchar *title) {
  PlainTitle plain;
  if (!read_plain_title(uri, &plain)) {
    g_autofree gchar *uri_title = velmora_utils_title_from_uri(uri);
    return g_strcmp0(uri_title, title) == 0;
  }
  if (!title)
    return FALSE;
  const gchar *p = plain.segment;
  for (gsize i = 0; i < plain.length; i++) {
    if (title[i] != next_plain_byte(&p))
      return FALSE;
  }
  return title[plain.length] == '\0';
}

/* The length of the URI's protocol, 0 when it has none. */
static gsize protocol_length(const gchar *uri) {
  return gst_uri_is_valid(uri) ? static_cast<gsize>(strchr(uri, ':') - uri) : 0;
}

static gboolean protocol_is(const gchar *uri, gsize len, const gchar *protocol) {
  return len == strlen(protocol) && g_ascii_strncasecmp(uri, protocol, len) == 0;
}

gchar *velmora_utils_title_from_uri(const gchar *uri) {
  if (!uri)
    return nullptr;

  gsize protocol_len = protocol_length(uri);

  if (protocol_is(uri, protocol_len, "file")) {
    PlainTitle plain;
    if (read_plain_title(uri, &plain)) {
      auto *title = static_cast<gchar *>(g_malloc(plain.length + 1));
      const gchar *p = plain.segment;
      for (gsize i = 0; i < plain.length; i++)
        title[i] = next_plain_byte(&p);
      title[plain.length] = '\0';
      return title;
    }

    g_autofree gchar *filename = g_filename_from_uri(uri, nullptr, nullptr);
    if (!filename)
      return nullptr;
    gchar *title = g_path_get_basename(filename);
    /* As in read_plain_title. */
    gchar *ext = strrchr(title, '.');
    if (ext && ext != title && strlen(ext) <= 4)
      *ext = '\0';
    return title;
  }

  if (protocol_is(uri, protocol_len, "dvb")) {
    const gchar *channel = strrchr(uri, '/');
    return g_strdup(channel ? channel + 1 : uri + strlen("dvb:"));
  }

  return nullptr;
}
