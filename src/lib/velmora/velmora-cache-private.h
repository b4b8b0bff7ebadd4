/* Internal header: never installed, never given to the introspection scanner.
 *
 * Small binary files in the user's cache directory: what an enhancer offers,
 * harvests, and the time of the last harvest cleanup. Every file starts with
 * the magic "VELMORA\0" and the library's format version; values follow in
 * the machine's byte order without padding. */
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>

G_BEGIN_DECLS

/* A read position inside a mapped cache file. Every read is checked against
 * `end`; the first read that does not fit (or holds a value GLib would not
 * accept) sets `bad`, and every later read then fails as well. */
typedef struct {
  const guint8 *pos;
  const guint8 *end;
  gboolean bad;
} VelmoraCacheCursor;

void velmora_cache_initialize(void);
gboolean velmora_cache_is_disabled(void);

/* The format version written in every header. */
guint32 velmora_cache_format_version(void);

/* "velmora-0.0/enhancers" below the user cache directory, plus the given
 * elements (NULL-terminated). */
gchar *velmora_cache_build_path(const gchar *first_element, ...) G_GNUC_NULL_TERMINATED;

/* Maps @filename and places @cursor after the header. A file of another
 * format version returns NULL without setting @error. */
GMappedFile *velmora_cache_open(const gchar *filename, VelmoraCacheCursor *cursor, GError **error);

gboolean velmora_cache_read_boolean(VelmoraCacheCursor *cursor, gboolean *value);
gboolean velmora_cache_read_int(VelmoraCacheCursor *cursor, gint *value);
gboolean velmora_cache_read_uint(VelmoraCacheCursor *cursor, guint *value);
gboolean velmora_cache_read_int64(VelmoraCacheCursor *cursor, gint64 *value);
gboolean velmora_cache_read_double(VelmoraCacheCursor *cursor, gdouble *value);
/* @value is borrowed from the mapping; NULL for an absent string. */
gboolean velmora_cache_read_string(VelmoraCacheCursor *cursor, const gchar **value);
/* @data is borrowed from the mapping; NULL (size 0) for absent data. */
gboolean velmora_cache_read_data(VelmoraCacheCursor *cursor, const guint8 **data, gsize *size);
/* Only a type already registered under the stored name is returned. */
GType velmora_cache_read_enum(VelmoraCacheCursor *cursor);
GType velmora_cache_read_flags(VelmoraCacheCursor *cursor);
GType velmora_cache_read_iface(VelmoraCacheCursor *cursor);
GParamSpec *velmora_cache_read_pspec(VelmoraCacheCursor *cursor);

/* NULL when caching is disabled. */
GByteArray *velmora_cache_create(void);
void velmora_cache_store_boolean(GByteArray *array, gboolean value);
void velmora_cache_store_int(GByteArray *array, gint value);
void velmora_cache_store_uint(GByteArray *array, guint value);
void velmora_cache_store_int64(GByteArray *array, gint64 value);
void velmora_cache_store_double(GByteArray *array, gdouble value);
void velmora_cache_store_string(GByteArray *array, const gchar *value);
void velmora_cache_store_data(GByteArray *array, const guint8 *data, gsize size);
void velmora_cache_store_enum(GByteArray *array, GType enum_type);
void velmora_cache_store_flags(GByteArray *array, GType flags_type);
gboolean velmora_cache_store_iface(GByteArray *array, GType iface_type);
gboolean velmora_cache_store_pspec(GByteArray *array, GParamSpec *pspec);

/* Writes atomically, creating missing directories (0700; the files are 0600). */
gboolean velmora_cache_write(const gchar *filename, GByteArray *array, GError **error);

G_END_DECLS
