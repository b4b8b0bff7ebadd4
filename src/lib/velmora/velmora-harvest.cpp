/* Velmora: what an extractable enhancer hands over for one URI.
 *
 * One piece of data for the pipeline labelled by its media type, plus tags,
 * chapters, HTTP request headers and an expiration. The director caches
 * harvests that expire in the future, one file per URI; the URI is stored
 * in the file so that two URIs sharing a file-name hash never serve each
 * other's harvest. */
#include "velmora-harvest-private.h"

#include <cmath>
#include <cstring>

#include <gobject/gvaluecollector.h>

#include "velmora-cache-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_harvest_debug);
#define GST_CAT_DEFAULT velmora_harvest_debug

struct _VelmoraHarvest {
  GstObject parent;

  GstCaps *caps;
  GstBuffer *buffer;
  gsize buf_size;
  GstTagList *tags;
  GstToc *toc;
  GstStructure *headers;
  guint16 n_chapters;
  guint16 n_tracks;
  gint64 exp_epoch;
};

#define parent_class velmora_harvest_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraHarvest, velmora_harvest, GST_TYPE_OBJECT,
                              GST_DEBUG_CATEGORY_INIT(velmora_harvest_debug, "velmoraharvest", 0,
                                                      "Velmora Harvest"))

static void clear_contents(VelmoraHarvest *self) {
  gst_clear_caps(&self->caps);
  gst_clear_buffer(&self->buffer);
  self->buf_size = 0;
  gst_clear_tag_list(&self->tags);
  if (self->toc) {
    gst_toc_unref(self->toc);
    self->toc = nullptr;
  }
  g_clear_pointer(&self->headers, gst_structure_free);
}

static void velmora_harvest_init(VelmoraHarvest *) {}

static void velmora_harvest_finalize(GObject *object) {
  clear_contents(VELMORA_HARVEST(object));
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_harvest_class_init(VelmoraHarvestClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = velmora_harvest_finalize;
}

VelmoraHarvest *velmora_harvest_new(void) {
  auto *self = static_cast<VelmoraHarvest *>(g_object_new(VELMORA_TYPE_HARVEST, nullptr));
  gst_object_ref_sink(self);
  return self;
}

static gboolean is_text_type(const gchar *media_type) {
  return g_str_equal(media_type, "text/x-uri") || g_str_equal(media_type, "text/uri-list") ||
         g_str_equal(media_type, "application/dash+xml") ||
         g_str_equal(media_type, "application/x-hls");
}

/**
 * velmora_harvest_fill:
 * @harvest: a #VelmoraHarvest
 * @media_type: media type of @data, such as "text/x-uri"
 * @data: (transfer full) (array length=size) (element-type guint8): the data
 * @size: size of @data in bytes
 *
 * Sets the one piece of data the harvest carries, replacing earlier data.
 * Variadic and raw-memory forms are for C; bindings use
 * velmora_harvest_fill_with_bytes().
 *
 * Returns: %FALSE (and frees @data) when @data is empty.
 */
gboolean velmora_harvest_fill(VelmoraHarvest *self, const gchar *media_type, gpointer data,
                              gsize size) {
  if (!VELMORA_IS_HARVEST(self) || !media_type || !data || size == 0) {
    g_free(data);
    g_return_val_if_fail(VELMORA_IS_HARVEST(self), FALSE);
    g_return_val_if_fail(media_type != nullptr, FALSE);
    return FALSE;
  }

  gst_clear_buffer(&self->buffer);
  gst_clear_caps(&self->caps);
  self->buffer = gst_buffer_new_wrapped(data, size);
  self->buf_size = size;
  self->caps = gst_caps_new_simple(media_type, "source", G_TYPE_STRING, "velmora-harvest", nullptr);

  if (gst_debug_category_get_threshold(GST_CAT_DEFAULT) >= GST_LEVEL_LOG &&
      is_text_type(media_type))
    GST_LOG_OBJECT(self, "Filled %s: %.*s", media_type, static_cast<int>(MIN(size, G_MAXINT)),
                   static_cast<const gchar *>(data));
  return TRUE;
}

/**
 * velmora_harvest_fill_with_text:
 * @harvest: a #VelmoraHarvest
 * @media_type: media type of @text
 * @text: (transfer full): the text
 *
 * Fills the harvest with @text.
 *
 * Returns: %FALSE (and frees @text) when @text is empty.
 */
gboolean velmora_harvest_fill_with_text(VelmoraHarvest *self, const gchar *media_type,
                                        gchar *text) {
  return velmora_harvest_fill(self, media_type, text, text ? strlen(text) : 0);
}

/**
 * velmora_harvest_fill_with_bytes:
 * @harvest: a #VelmoraHarvest
 * @media_type: media type of @bytes
 * @bytes: (transfer full): the data
 *
 * Fills the harvest with @bytes.
 *
 * Returns: %FALSE when @bytes is empty.
 */
gboolean velmora_harvest_fill_with_bytes(VelmoraHarvest *self, const gchar *media_type,
                                         GBytes *bytes) {
  if (!bytes)
    return velmora_harvest_fill(self, media_type, nullptr, 0);
  gsize size = 0;
  gpointer data = g_bytes_unref_to_data(bytes, &size);
  return velmora_harvest_fill(self, media_type, data, size);
}

static GstTagList *ensure_tags(VelmoraHarvest *self) {
  if (!self->tags) {
    self->tags = gst_tag_list_new_empty();
    gst_tag_list_set_scope(self->tags, GST_TAG_SCOPE_GLOBAL);
  }
  return self->tags;
}

/**
 * velmora_harvest_tags_add: (skip)
 * @harvest: a #VelmoraHarvest
 * @tag: name of the first tag
 * @...: its value, then more tag names and values, ended by %NULL
 *
 * Appends tags for the media.
 */
void velmora_harvest_tags_add(VelmoraHarvest *self, const gchar *tag, ...) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));
  g_return_if_fail(tag != nullptr);

  va_list args;
  va_start(args, tag);
  gst_tag_list_add_valist(ensure_tags(self), GST_TAG_MERGE_APPEND, tag, args);
  va_end(args);
}

/**
 * velmora_harvest_tags_add_value:
 * @harvest: a #VelmoraHarvest
 * @tag: name of the tag
 * @value: its value
 *
 * Appends one tag for the media.
 */
void velmora_harvest_tags_add_value(VelmoraHarvest *self, const gchar *tag, const GValue *value) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));
  g_return_if_fail(tag != nullptr);
  g_return_if_fail(G_IS_VALUE(value));

  gst_tag_list_add_value(ensure_tags(self), GST_TAG_MERGE_APPEND, tag, value);
}

/* Seconds to clock time, with values C++ cannot convert clamped first. */
static GstClockTime seconds_to_time(gdouble seconds) {
  constexpr gdouble max_seconds = static_cast<gdouble>(G_MAXINT64 / GST_SECOND);
  if (std::isnan(seconds) || seconds <= 0)
    return 0;
  if (seconds >= max_seconds)
    return static_cast<GstClockTime>(max_seconds) * GST_SECOND;
  return static_cast<GstClockTime>(seconds * GST_SECOND);
}

/**
 * velmora_harvest_toc_add:
 * @harvest: a #VelmoraHarvest
 * @type: %GST_TOC_ENTRY_TYPE_TRACK for a track, another type for a chapter
 * @title: title of the entry
 * @start: start in seconds
 * @end: end in seconds, or a negative value when the entry has no end
 *
 * Adds a chapter or a track to the media's table of contents.
 */
void velmora_harvest_toc_add(VelmoraHarvest *self, GstTocEntryType type, const gchar *title,
                             gdouble start, gdouble end) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));

  const gchar *label;
  guint16 counter;
  if (type == GST_TOC_ENTRY_TYPE_TRACK) {
    label = "track";
    counter = ++self->n_tracks;
  } else {
    label = "chapter";
    counter = ++self->n_chapters;
  }

  gchar edition_id[3];
  g_snprintf(edition_id, sizeof(edition_id), "0%d", static_cast<gint>(type));
  g_autofree gchar *entry_id = g_strdup_printf("%s.%u", label, counter);

  GstClockTime stop = (std::isnan(end) || end < 0) ? GST_CLOCK_TIME_NONE : seconds_to_time(end);
  GstTocEntry *entry = gst_toc_entry_new(type, entry_id);
  GstTagList *entry_tags = gst_tag_list_new(GST_TAG_TITLE, title ? title : "", nullptr);
  gst_toc_entry_set_tags(entry, entry_tags);
  gst_toc_entry_set_start_stop_times(entry, seconds_to_time(start), stop);

  if (!self->toc)
    self->toc = gst_toc_new(GST_TOC_SCOPE_GLOBAL);
  GstTocEntry *edition = gst_toc_find_entry(self->toc, edition_id);
  if (!edition) {
    edition = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_EDITION, edition_id);
    gst_toc_entry_set_start_stop_times(edition, 0, GST_CLOCK_TIME_NONE);
    gst_toc_append_entry(self->toc, edition);
  }
  gst_toc_entry_append_sub_entry(edition, entry);
}

static GstStructure *ensure_headers(VelmoraHarvest *self) {
  if (!self->headers)
    self->headers = gst_structure_new_empty("request-headers");
  return self->headers;
}

/**
 * velmora_harvest_headers_set: (skip)
 * @harvest: a #VelmoraHarvest
 * @name: name of the first header
 * @...: its string value, then more names and values, ended by %NULL
 *
 * Sets HTTP request headers to send when the media is fetched.
 */
void velmora_harvest_headers_set(VelmoraHarvest *self, const gchar *name, ...) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));

  va_list args;
  va_start(args, name);
  for (const gchar *n = name; n; n = va_arg(args, const gchar *)) {
    const gchar *value = va_arg(args, const gchar *);
    gst_structure_set(ensure_headers(self), n, G_TYPE_STRING, value, nullptr);
  }
  va_end(args);
}

/**
 * velmora_harvest_headers_set_value:
 * @harvest: a #VelmoraHarvest
 * @name: name of the header
 * @value: its value
 *
 * Sets one HTTP request header to send when the media is fetched.
 */
void velmora_harvest_headers_set_value(VelmoraHarvest *self, const gchar *name,
                                       const GValue *value) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));
  g_return_if_fail(name != nullptr);
  g_return_if_fail(G_IS_VALUE(value));

  gst_structure_set_value(ensure_headers(self), name, value);
}

/**
 * velmora_harvest_set_expiration_date_utc:
 * @harvest: a #VelmoraHarvest
 * @utc_date: when the harvest stops being valid, in UTC
 *
 * Lets the harvest be cached until @utc_date.
 */
void velmora_harvest_set_expiration_date_utc(VelmoraHarvest *self, GDateTime *utc_date) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));
  g_return_if_fail(utc_date != nullptr);

  self->exp_epoch = g_date_time_to_unix(utc_date);
}

/**
 * velmora_harvest_set_expiration_seconds:
 * @harvest: a #VelmoraHarvest
 * @seconds: how long the harvest stays valid from now
 *
 * Lets the harvest be cached for @seconds.
 */
void velmora_harvest_set_expiration_seconds(VelmoraHarvest *self, gdouble seconds) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));

  /* Ten years is far beyond any reuse; it keeps the sum representable. */
  constexpr gdouble max_seconds = 10.0 * 366 * 24 * 3600;
  if (std::isnan(seconds) || seconds <= 0) {
    self->exp_epoch = 0;
    return;
  }
  self->exp_epoch = g_get_real_time() / G_USEC_PER_SEC +
                    static_cast<gint64>(MIN(seconds, max_seconds));
}

void velmora_harvest_set_enhancer_in_caps(VelmoraHarvest *self, VelmoraEnhancerProxy *proxy) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(proxy));

  if (!self->caps)
    return;
  self->caps = gst_caps_make_writable(self->caps);
  gst_caps_set_simple(self->caps, "enhancer", G_TYPE_STRING,
                      velmora_enhancer_proxy_get_module_name(proxy), nullptr);
}

gboolean velmora_harvest_unpack(VelmoraHarvest *self, GstBuffer **buffer, gsize *buf_size,
                                GstCaps **caps, GstTagList **tags, GstToc **toc,
                                GstStructure **headers) {
  g_return_val_if_fail(VELMORA_IS_HARVEST(self), FALSE);

  if (!self->buffer)
    return FALSE;

  *buffer = self->buffer;
  *buf_size = self->buf_size;
  *caps = self->caps;
  *tags = self->tags;
  *toc = self->toc;
  *headers = self->headers;
  self->buffer = nullptr;
  self->buf_size = 0;
  self->caps = nullptr;
  self->tags = nullptr;
  self->toc = nullptr;
  self->headers = nullptr;
  return TRUE;
}

gchar *velmora_harvest_cache_filename(VelmoraEnhancerProxy *proxy, GUri *uri) {
  g_autofree gchar *uri_str = g_uri_to_string(uri);
  gchar name[16];
  g_snprintf(name, sizeof(name), "%u.bin", g_str_hash(uri_str));
  return velmora_cache_build_path(velmora_enhancer_proxy_get_module_name(proxy), "harvests", name,
                                  nullptr);
}

void velmora_harvest_export_to_cache(VelmoraHarvest *self, VelmoraEnhancerProxy *proxy,
                                     const GstStructure *config, GUri *uri) {
  g_return_if_fail(VELMORA_IS_HARVEST(self));
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(proxy));
  g_return_if_fail(uri != nullptr);

  if (self->exp_epoch <= 0 || !self->caps || !self->buffer || velmora_cache_is_disabled())
    return;

  g_autofree gchar *caps_str = gst_caps_to_string(self->caps);
  if (!caps_str) {
    GST_ERROR_OBJECT(self, "Cannot cache caps");
    return;
  }

  GByteArray *array = velmora_cache_create();
  if (!array)
    return;

  g_autofree gchar *uri_str = g_uri_to_string(uri);
  g_autofree gchar *config_str = config ? gst_structure_to_string(config) : nullptr;
  g_autofree gchar *tags_str = self->tags ? gst_tag_list_to_string(self->tags) : nullptr;
  g_autofree gchar *headers_str = self->headers ? gst_structure_to_string(self->headers) : nullptr;

  velmora_cache_store_string(array, velmora_enhancer_proxy_get_version(proxy));
  velmora_cache_store_int64(array, self->exp_epoch);
  velmora_cache_store_string(array, config_str);
  velmora_cache_store_string(array, caps_str);

  /* The whole buffer, whatever memory blocks it is made of. */
  GstMapInfo map;
  if (!gst_buffer_map(self->buffer, &map, GST_MAP_READ)) {
    GST_ERROR_OBJECT(self, "Could not map harvest buffer for reading");
    g_byte_array_unref(array);
    return;
  }
  velmora_cache_store_data(array, map.data, map.size);
  gst_buffer_unmap(self->buffer, &map);

  velmora_cache_store_string(array, tags_str);

  guint n_editions = 0;
  GList *editions = self->toc ? gst_toc_get_entries(self->toc) : nullptr;
  n_editions = g_list_length(editions);
  velmora_cache_store_uint(array, n_editions);
  for (GList *e = editions; e; e = e->next) {
    GList *entries = gst_toc_entry_get_sub_entries(static_cast<GstTocEntry *>(e->data));
    velmora_cache_store_uint(array, g_list_length(entries));
    for (GList *s = entries; s; s = s->next) {
      auto *entry = static_cast<GstTocEntry *>(s->data);
      gint64 start = 0, stop = -1;
      gchar *title = nullptr;
      GstTagList *entry_tags = gst_toc_entry_get_tags(entry);

      if (entry_tags)
        gst_tag_list_get_string(entry_tags, GST_TAG_TITLE, &title);
      gst_toc_entry_get_start_stop_times(entry, &start, &stop);
      velmora_cache_store_int(array, gst_toc_entry_get_entry_type(entry));
      velmora_cache_store_string(array, title);
      velmora_cache_store_double(array, static_cast<gdouble>(start) / GST_SECOND);
      velmora_cache_store_double(array, GST_CLOCK_TIME_IS_VALID(static_cast<GstClockTime>(stop))
                                            ? static_cast<gdouble>(stop) / GST_SECOND
                                            : -1.0);
      g_free(title);
    }
  }

  velmora_cache_store_string(array, headers_str);
  velmora_cache_store_string(array, uri_str);

  g_autofree gchar *filename = velmora_harvest_cache_filename(proxy, uri);
  GError *error = nullptr;
  if (!velmora_cache_write(filename, array, &error)) {
    GST_ERROR_OBJECT(self, "Could not cache harvest, reason: %s", error->message);
    g_error_free(error);
  } else {
    GST_DEBUG_OBJECT(self, "Cached harvest in %s", filename);
  }
  g_byte_array_unref(array);
}

static gboolean configs_equal(const GstStructure *a, const GstStructure *b) {
  if (!a || !b)
    return !a && !b;
  return gst_structure_is_equal(a, b);
}

gboolean velmora_harvest_fill_from_cache(VelmoraHarvest *self, VelmoraEnhancerProxy *proxy,
                                         const GstStructure *config, GUri *uri) {
  g_return_val_if_fail(VELMORA_IS_HARVEST(self), FALSE);
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(proxy), FALSE);
  g_return_val_if_fail(uri != nullptr, FALSE);

  g_autofree gchar *filename = velmora_harvest_cache_filename(proxy, uri);
  VelmoraCacheCursor c;
  GError *error = nullptr;
  GMappedFile *file = velmora_cache_open(filename, &c, &error);
  if (!file) {
    if (error) {
      GST_DEBUG_OBJECT(self, "No cached harvest: %s", error->message);
      g_error_free(error);
    }
    return FALSE;
  }

  gboolean result = FALSE;
  const gchar *version, *config_str, *caps_str, *tags_str, *headers_str, *stored_uri;
  gint64 epoch;
  const guint8 *data;
  gsize size;
  guint n_editions;
  GstCaps *caps = nullptr;
  GstStructure *stored_config = nullptr;
  GArray *entries = nullptr;
  g_autofree gchar *uri_str = g_uri_to_string(uri);

  struct Entry {
    gint type;
    const gchar *title;
    gdouble start, end;
  };

  if (!velmora_cache_read_string(&c, &version) ||
      g_strcmp0(version, velmora_enhancer_proxy_get_version(proxy)) != 0)
    goto done;
  if (!velmora_cache_read_int64(&c, &epoch))
    goto done;
  if (epoch - g_get_real_time() / G_USEC_PER_SEC <= 0) {
    GST_DEBUG_OBJECT(self, "Cached harvest expired");
    goto done;
  }
  if (!velmora_cache_read_string(&c, &config_str))
    goto done;
  stored_config = config_str ? gst_structure_from_string(config_str, nullptr) : nullptr;
  if (!configs_equal(stored_config, config)) {
    GST_DEBUG_OBJECT(self, "Enhancer config differs from the last time");
    goto done;
  }
  if (!velmora_cache_read_string(&c, &caps_str) || !caps_str) {
    GST_DEBUG_OBJECT(self, "Could not read caps from cache file");
    goto done;
  }
  if (!velmora_cache_read_data(&c, &data, &size) || !data) {
    GST_DEBUG_OBJECT(self, "Could not read buffer data from cache");
    goto done;
  }
  caps = gst_caps_from_string(caps_str);
  if (!caps || !gst_caps_is_fixed(caps)) {
    GST_DEBUG_OBJECT(self, "Could not construct caps from cache");
    goto done;
  }
  if (!velmora_cache_read_string(&c, &tags_str) || !velmora_cache_read_uint(&c, &n_editions))
    goto done;

  /* Read the whole TOC before adding any of it, so a cut file adds nothing. */
  entries = g_array_new(FALSE, FALSE, sizeof(Entry));
  for (guint e = 0; e < n_editions; e++) {
    guint n_entries;
    if (!velmora_cache_read_uint(&c, &n_entries))
      goto done;
    for (guint i = 0; i < n_entries; i++) {
      Entry entry;
      if (!velmora_cache_read_int(&c, &entry.type) ||
          !velmora_cache_read_string(&c, &entry.title) ||
          !velmora_cache_read_double(&c, &entry.start) ||
          !velmora_cache_read_double(&c, &entry.end))
        goto done;
      if (entry.type < GST_TOC_ENTRY_TYPE_ANGLE || entry.type > GST_TOC_ENTRY_TYPE_CHAPTER) {
        c.bad = TRUE;
        goto done;
      }
      g_array_append_val(entries, entry);
    }
  }
  if (!velmora_cache_read_string(&c, &headers_str) ||
      !velmora_cache_read_string(&c, &stored_uri) || g_strcmp0(stored_uri, uri_str) != 0) {
    GST_DEBUG_OBJECT(self, "Cached harvest belongs to another URI");
    goto done;
  }

  gst_clear_buffer(&self->buffer);
  gst_clear_caps(&self->caps);
  self->buffer = gst_buffer_new_memdup(data, size);
  self->buf_size = size;
  self->caps = caps;
  caps = nullptr;
  self->exp_epoch = epoch;

  if (tags_str) {
    GstTagList *tags = gst_tag_list_new_from_string(tags_str);
    if (tags) {
      gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
      gst_clear_tag_list(&self->tags);
      self->tags = tags;
    }
  }
  for (guint i = 0; i < entries->len; i++) {
    auto &entry = g_array_index(entries, Entry, i);
    velmora_harvest_toc_add(self, static_cast<GstTocEntryType>(entry.type), entry.title,
                            entry.start, entry.end);
  }
  if (headers_str) {
    GstStructure *headers = gst_structure_from_string(headers_str, nullptr);
    if (headers) {
      g_clear_pointer(&self->headers, gst_structure_free);
      self->headers = headers;
    }
  }

  GST_DEBUG_OBJECT(self, "Filled harvest from cache");
  result = TRUE;

done:
  if (c.bad)
    GST_WARNING_OBJECT(self, "Cached harvest %s is corrupted or invalid", filename);
  gst_clear_caps(&caps);
  if (stored_config)
    gst_structure_free(stored_config);
  if (entries)
    g_array_unref(entries);
  g_mapped_file_unref(file);
  return result;
}
