/* Velmora: the binary cache files of the enhancers.
 *
 * Files are read from a read-only mapping through a cursor that checks every
 * read against the end of the file and every value against what GLib
 * accepts, so a cut, random or hostile file only ever reads as corrupt. */
#include "velmora-cache-private.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include <velmora/velmora-version.h>

#include "velmora-enhancer-proxy.h"
#include "velmora-extractable.h"
#include "velmora-playlistable.h"
#include "velmora-reactable.h"

GST_DEBUG_CATEGORY_STATIC(velmora_cache_debug);
#define GST_CAT_DEFAULT velmora_cache_debug

namespace {

// sizeof(magic) is 8 because it counts the closing NUL, so the header is these 8 bytes followed by
// the 32-bit format version. velmora_cache_create writes exactly this layout and
// velmora_cache_open compares against it.
constexpr gchar magic[] = "VELMORA";
// This is the 8 magic bytes plus the 4-byte version. velmora_cache_open rejects any file shorter
// than this before it reads the version at offset 8.
constexpr gsize header_size = 8 + 4;
// This is set once by velmora_cache_initialize. While it is TRUE, velmora_cache_open and
// velmora_cache_create both return NULL, so callers neither read nor write cache files.
gboolean disabled = FALSE;

/* Values in enum and flags tables are bounded so a hostile count cannot make
 * a reader spin; GLib types in practice have a few dozen. */
constexpr guint max_type_values = 4096;

// A stored flags word with any bit outside this set makes velmora_cache_read_pspec mark the file
// corrupt. The static-string flags are deliberately absent, so a file carrying one also reads as
// corrupt.
constexpr guint known_param_flags =
    G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_CONSTRUCT_ONLY | G_PARAM_LAX_VALIDATION |
    G_PARAM_EXPLICIT_NOTIFY | G_PARAM_DEPRECATED | VELMORA_ENHANCER_PARAM_GLOBAL |
    VELMORA_ENHANCER_PARAM_LOCAL | VELMORA_ENHANCER_PARAM_FILEPATH |
    VELMORA_ENHANCER_PARAM_DIRPATH;
// These bits are cleared on store. Because of that, the GLib constructors called by
// velmora_cache_read_pspec copy the name, nick and blurb, which point into the mapping, instead of
// keeping those pointers.
constexpr guint static_param_flags =
    G_PARAM_STATIC_NAME | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB;

// This copies with memcpy, so an unaligned position in the file is fine. On failure the cursor
// does not move and stays bad. For example, with 3 bytes left, a 4-byte read sets bad and every
// later read fails too.
gboolean take(VelmoraCacheCursor *c, gpointer out, gsize size) {
  if (c->bad || static_cast<gsize>(c->end - c->pos) < size) {
    c->bad = TRUE;
    return FALSE;
  }
  memcpy(out, c->pos, size);
  c->pos += size;
  return TRUE;
}

// This returns FALSE so that callers can write "return fail(c)".
gboolean fail(VelmoraCacheCursor *c) {
  c->bad = TRUE;
  return FALSE;
}

void append(GByteArray *array, gconstpointer data, gsize size) {
  g_byte_array_append(array, static_cast<const guint8 *>(data), size);
}

/* Reads one enum or flags table and returns the registered type of that
 * name. A type named in a file is never registered from it: the plug-in's
 * own registration would then fail at every later start. */
GType read_values_type(VelmoraCacheCursor *c, GType fundamental) {
  const gchar *type_name = nullptr;
  guint n_values = 0;

  // A NULL type name or a count above max_type_values is treated as corruption, and bad is set.
  if (!velmora_cache_read_string(c, &type_name) || !type_name ||
      !velmora_cache_read_uint(c, &n_values) || n_values > max_type_values) {
    fail(c);
    return 0;
  }
  // Every entry is read only to validate it and step the cursor past it. The stored values are
  // never compared with those of the registered type.
  for (guint i = 0; i < n_values; i++) {
    gint value;
    const gchar *name, *nick;
    if (!velmora_cache_read_int(c, &value) || !velmora_cache_read_string(c, &name) ||
        !velmora_cache_read_string(c, &nick) || !name || !nick)
      return fail(c), 0;
  }

  // An unknown name, or a name whose type has the other fundamental, returns 0 without setting
  // bad. That lets velmora_cache_read_pspec tell "not loaded yet" apart from "corrupt".
  GType type = g_type_from_name(type_name);
  if (type == 0 || G_TYPE_FUNDAMENTAL(type) != fundamental) {
    GST_DEBUG("Type \"%s\" is not registered in this process", type_name);
    return 0;
  }
  return type;
}

// This writes the type name, the value count, then value, name and nick for each entry. Any type
// that is not an enum is written through the flags branch.
void store_values_type(GByteArray *array, GType type) {
  velmora_cache_store_string(array, g_type_name(type));

  if (G_TYPE_IS_ENUM(type)) {
    g_autoptr(GEnumClass) klass = static_cast<GEnumClass *>(g_type_class_ref(type));
    velmora_cache_store_uint(array, klass->n_values);
    for (guint i = 0; i < klass->n_values; i++) {
      velmora_cache_store_int(array, klass->values[i].value);
      velmora_cache_store_string(array, klass->values[i].value_name);
      velmora_cache_store_string(array, klass->values[i].value_nick);
    }
  } else {
    g_autoptr(GFlagsClass) klass = static_cast<GFlagsClass *>(g_type_class_ref(type));
    velmora_cache_store_uint(array, klass->n_values);
    for (guint i = 0; i < klass->n_values; i++) {
      // Flags values are guint; the cast keeps the bit pattern in the same 32-bit field that
      // read_values_type reads as an int.
      velmora_cache_store_int(array, static_cast<gint>(klass->values[i].value));
      velmora_cache_store_string(array, klass->values[i].value_name);
      velmora_cache_store_string(array, klass->values[i].value_nick);
    }
  }
}

} // namespace

// The environment is read once here. Only a value whose first character is '1' disables the cache:
// "1" and "10" disable it, while "0" and "true" do not.
void velmora_cache_initialize(void) {
  GST_DEBUG_CATEGORY_INIT(velmora_cache_debug, "velmoracache", 0, "Velmora Cache");

  const gchar *env = g_getenv("VELMORA_DISABLE_CACHE");
  disabled = env && env[0] == '1';
  if (disabled)
    GST_INFO("Enhancer cache is disabled");
}

gboolean velmora_cache_is_disabled(void) {
  return disabled;
}

// The layout is major in bits 24–31, minor in 16–23 and micro in 8–15, with the low byte zero. For
// example, 1.2.3 gives 0x01020300, so any release change makes older files read as stale.
guint32 velmora_cache_format_version(void) {
  return (static_cast<guint32>(VELMORA_MAJOR_VERSION) << 24) |
         (static_cast<guint32>(VELMORA_MINOR_VERSION) << 16) |
         (static_cast<guint32>(VELMORA_MICRO_VERSION) << 8);
}

// The path is the user cache directory, then "velmora-0.0" and "enhancers", then the caller's
// elements up to the NULL. The strings are not copied into parts; freeing parts releases only its
// array.
gchar *velmora_cache_build_path(const gchar *first_element, ...) {
  GPtrArray *parts = g_ptr_array_new();
  va_list args;

  g_ptr_array_add(parts, const_cast<gchar *>(g_get_user_cache_dir()));
  g_ptr_array_add(parts, const_cast<gchar *>("velmora-0.0"));
  g_ptr_array_add(parts, const_cast<gchar *>("enhancers"));
  va_start(args, first_element);
  for (const gchar *e = first_element; e; e = va_arg(args, const gchar *))
    g_ptr_array_add(parts, const_cast<gchar *>(e));
  va_end(args);
  // g_build_filenamev needs a NULL-terminated vector.
  g_ptr_array_add(parts, nullptr);

  gchar *path = g_build_filenamev(reinterpret_cast<gchar **>(parts->pdata));
  g_ptr_array_free(parts, TRUE);
  return path;
}

// A disabled cache and a version mismatch both return NULL with no error set, so callers can treat
// them as "no cache" rather than as a failure. The returned mapping must outlive the cursor and
// every string or data pointer read through it.
GMappedFile *velmora_cache_open(const gchar *filename, VelmoraCacheCursor *cursor,
                                GError **error) {
  g_return_val_if_fail(filename != nullptr, nullptr);
  g_return_val_if_fail(cursor != nullptr, nullptr);

  if (disabled)
    return nullptr;

  GMappedFile *file = g_mapped_file_new(filename, FALSE, error);
  if (!file)
    return nullptr;

  gsize size = g_mapped_file_get_length(file);
  auto *data = reinterpret_cast<const guint8 *>(g_mapped_file_get_contents(file));
  // GLib gives NULL contents for a zero-length mapping, so both conditions mean the file is empty.
  if (size == 0 || !data) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "File is empty");
    g_mapped_file_unref(file);
    return nullptr;
  }
  // This compares all 8 magic bytes, including the NUL.
  if (size < header_size || memcmp(data, magic, sizeof(magic)) != 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Invalid file header");
    g_mapped_file_unref(file);
    return nullptr;
  }

  guint32 version;
  // memcpy reads the version in the machine's byte order without needing alignment.
  memcpy(&version, data + 8, sizeof(version));
  if (version != velmora_cache_format_version()) {
    GST_DEBUG("Cache file %s has format version 0x%08x", filename, version);
    g_mapped_file_unref(file);
    return nullptr;
  }

  cursor->pos = data + header_size;
  cursor->end = data + size;
  cursor->bad = FALSE;
  return file;
}

// Booleans are stored as 32 bits; any value other than 0 or 1 is corruption.
gboolean velmora_cache_read_boolean(VelmoraCacheCursor *c, gboolean *value) {
  gint32 v;
  if (!take(c, &v, sizeof(v)))
    return FALSE;
  if (v != 0 && v != 1)
    return fail(c);
  *value = v;
  return TRUE;
}

gboolean velmora_cache_read_int(VelmoraCacheCursor *c, gint *value) {
  gint32 v;
  if (!take(c, &v, sizeof(v)))
    return FALSE;
  *value = v;
  return TRUE;
}

gboolean velmora_cache_read_uint(VelmoraCacheCursor *c, guint *value) {
  guint32 v;
  if (!take(c, &v, sizeof(v)))
    return FALSE;
  *value = v;
  return TRUE;
}

gboolean velmora_cache_read_int64(VelmoraCacheCursor *c, gint64 *value) {
  return take(c, value, sizeof(*value));
}

gboolean velmora_cache_read_double(VelmoraCacheCursor *c, gdouble *value) {
  return take(c, value, sizeof(*value));
}

// A 32-bit marker comes first: 1 means NULL, and 0 means a NUL-terminated string follows. For
// example, 00 00 00 00 'a' 'b' 00 yields "ab" and advances 7 bytes. Any other marker, or no NUL
// before the end, is corruption.
gboolean velmora_cache_read_string(VelmoraCacheCursor *c, const gchar **value) {
  guint32 absent;
  if (!take(c, &absent, sizeof(absent)))
    return FALSE;
  if (absent == 1) {
    *value = nullptr;
    return TRUE;
  }
  if (absent != 0)
    return fail(c);

  const void *nul = memchr(c->pos, '\0', c->end - c->pos);
  if (!nul)
    return fail(c);
  *value = reinterpret_cast<const gchar *>(c->pos);
  c->pos = static_cast<const guint8 *>(nul) + 1;
  return TRUE;
}

// A 64-bit length comes first. A length larger than what remains is corruption. A zero length
// yields NULL and still succeeds.
gboolean velmora_cache_read_data(VelmoraCacheCursor *c, const guint8 **data, gsize *size) {
  guint64 n;
  if (!take(c, &n, sizeof(n)))
    return FALSE;
  if (n > static_cast<guint64>(c->end - c->pos))
    return fail(c);
  *data = n ? c->pos : nullptr;
  *size = n;
  c->pos += n;
  return TRUE;
}

GType velmora_cache_read_enum(VelmoraCacheCursor *c) {
  return read_values_type(c, G_TYPE_ENUM);
}

GType velmora_cache_read_flags(VelmoraCacheCursor *c) {
  return read_values_type(c, G_TYPE_FLAGS);
}

// Ids 1 to 3 mirror velmora_cache_store_iface. An unknown id is corruption. If the read itself
// fails, the cursor is already bad.
GType velmora_cache_read_iface(VelmoraCacheCursor *c) {
  guint id;
  if (!velmora_cache_read_uint(c, &id))
    return 0;
  switch (id) {
  case 1:
    return VELMORA_TYPE_EXTRACTABLE;
  case 2:
    return VELMORA_TYPE_PLAYLISTABLE;
  case 3:
    return VELMORA_TYPE_REACTABLE;
  default:
    fail(c);
    return 0;
  }
}

// The layout is a 64-bit fundamental type number, then name, nick, blurb and flags, then the
// type's range and default. The caller owns the returned reference. NULL with the cursor still
// good means only that an enum or flags type is not registered yet.
GParamSpec *velmora_cache_read_pspec(VelmoraCacheCursor *c) {
  guint64 type_number;
  const gchar *name, *nick, *blurb;
  guint flags_bits;

  if (!take(c, &type_number, sizeof(type_number)) || !velmora_cache_read_string(c, &name) ||
      !velmora_cache_read_string(c, &nick) || !velmora_cache_read_string(c, &blurb) ||
      !velmora_cache_read_uint(c, &flags_bits))
    return nullptr;
  if (!name || !g_param_spec_is_valid_name(name) || (flags_bits & ~known_param_flags)) {
    fail(c);
    return nullptr;
  }
  auto flags = static_cast<GParamFlags>(flags_bits);
  GParamSpec *pspec = nullptr;
  gboolean unregistered = FALSE;

  // Fundamental GType numbers are fixed constants, so the stored number means the same type in
  // every process. Any other number falls through to default and is treated as corruption.
  switch (static_cast<GType>(type_number)) {
  case G_TYPE_BOOLEAN: {
    gboolean def;
    if (velmora_cache_read_boolean(c, &def))
      pspec = g_param_spec_boolean(name, nick, blurb, def, flags);
    break;
  }
  // Checking min ≤ def ≤ max here makes an out-of-range default read as a corrupt file rather than
  // a failed GLib precondition.
  case G_TYPE_INT: {
    gint min, max, def;
    if (velmora_cache_read_int(c, &min) && velmora_cache_read_int(c, &max) &&
        velmora_cache_read_int(c, &def) && min <= def && def <= max)
      pspec = g_param_spec_int(name, nick, blurb, min, max, def, flags);
    break;
  }
  case G_TYPE_UINT: {
    guint min, max, def;
    if (velmora_cache_read_uint(c, &min) && velmora_cache_read_uint(c, &max) &&
        velmora_cache_read_uint(c, &def) && min <= def && def <= max)
      pspec = g_param_spec_uint(name, nick, blurb, min, max, def, flags);
    break;
  }
  case G_TYPE_DOUBLE: {
    gdouble min, max, def;
    if (velmora_cache_read_double(c, &min) && velmora_cache_read_double(c, &max) &&
        velmora_cache_read_double(c, &def) && !std::isnan(min) && !std::isnan(max) &&
        !std::isnan(def) && min <= def && def <= max)
      pspec = g_param_spec_double(name, nick, blurb, min, max, def, flags);
    break;
  }
  case G_TYPE_STRING: {
    const gchar *def;
    if (velmora_cache_read_string(c, &def))
      pspec = g_param_spec_string(name, nick, blurb, def, flags);
    break;
  }
  // The default is read even when the type is unknown, so the cursor stays aligned. unregistered
  // is also set when the table itself was corrupt, but bad is then already TRUE.
  case G_TYPE_ENUM: {
    GType type = velmora_cache_read_enum(c);
    gint def;
    unregistered = !type;
    if (!velmora_cache_read_int(c, &def) || !type)
      break;
    g_autoptr(GEnumClass) klass = static_cast<GEnumClass *>(g_type_class_ref(type));
    // The default must be one of the enum's registered values.
    if (g_enum_get_value(klass, def))
      pspec = g_param_spec_enum(name, nick, blurb, type, def, flags);
    break;
  }
  case G_TYPE_FLAGS: {
    GType type = velmora_cache_read_flags(c);
    guint def;
    unregistered = !type;
    if (!velmora_cache_read_uint(c, &def) || !type)
      break;
    g_autoptr(GFlagsClass) klass = static_cast<GFlagsClass *>(g_type_class_ref(type));
    // The default may use only bits in the class mask. For example, with mask 0x7, a default of
    // 0x9 is rejected.
    if ((def & ~klass->mask) == 0)
      pspec = g_param_spec_flags(name, nick, blurb, type, def, flags);
    break;
  }
  default:
    break;
  }

  /* A type the plug-in registers itself is not there before it loads: the
   * caller then loads the plug-in, and the file is not corrupt. */
  if (!pspec && !(unregistered && !c->bad))
    c->bad = TRUE;
  return pspec ? g_param_spec_ref_sink(pspec) : nullptr;
}

// The 256-byte starting size is only a capacity hint. Callers must handle NULL before storing
// anything.
GByteArray *velmora_cache_create(void) {
  if (disabled)
    return nullptr;

  GByteArray *array = g_byte_array_sized_new(256);
  guint32 version = velmora_cache_format_version();
  append(array, magic, sizeof(magic));
  append(array, &version, sizeof(version));
  return array;
}

void velmora_cache_store_boolean(GByteArray *array, gboolean value) {
  // The value is normalised to 0 or 1 so that velmora_cache_read_boolean accepts it.
  gint32 v = value ? 1 : 0;
  append(array, &v, sizeof(v));
}

void velmora_cache_store_int(GByteArray *array, gint value) {
  gint32 v = value;
  append(array, &v, sizeof(v));
}

void velmora_cache_store_uint(GByteArray *array, guint value) {
  guint32 v = value;
  append(array, &v, sizeof(v));
}

void velmora_cache_store_int64(GByteArray *array, gint64 value) {
  append(array, &value, sizeof(value));
}

void velmora_cache_store_double(GByteArray *array, gdouble value) {
  append(array, &value, sizeof(value));
}

// This writes marker 0 followed by the bytes with their NUL, or only marker 1 for NULL. For
// example, "ab" takes 4 + 3 = 7 bytes.
void velmora_cache_store_string(GByteArray *array, const gchar *value) {
  velmora_cache_store_uint(array, value ? 0 : 1);
  if (value)
    append(array, value, strlen(value) + 1);
}

void velmora_cache_store_data(GByteArray *array, const guint8 *data, gsize size) {
  // NULL data is stored as length 0 whatever size says.
  guint64 n = data ? size : 0;
  append(array, &n, sizeof(n));
  if (n)
    append(array, data, n);
}

void velmora_cache_store_enum(GByteArray *array, GType enum_type) {
  store_values_type(array, enum_type);
}

void velmora_cache_store_flags(GByteArray *array, GType flags_type) {
  store_values_type(array, flags_type);
}

// Any other interface returns FALSE and appends nothing.
gboolean velmora_cache_store_iface(GByteArray *array, GType iface_type) {
  guint id = 0;
  if (iface_type == VELMORA_TYPE_EXTRACTABLE)
    id = 1;
  else if (iface_type == VELMORA_TYPE_PLAYLISTABLE)
    id = 2;
  else if (iface_type == VELMORA_TYPE_REACTABLE)
    id = 3;
  if (!id)
    return FALSE;
  velmora_cache_store_uint(array, id);
  return TRUE;
}

// Enum and flags are stored under their fundamental number, with the concrete type carried in the
// value table. For the basic types the value type must be the fundamental itself. Any other type
// returns FALSE before anything is appended.
gboolean velmora_cache_store_pspec(GByteArray *array, GParamSpec *pspec) {
  GType value_type = G_PARAM_SPEC_VALUE_TYPE(pspec);
  GType fundamental = G_TYPE_FUNDAMENTAL(value_type);
  guint64 type_number;

  switch (fundamental) {
  case G_TYPE_ENUM:
  case G_TYPE_FLAGS:
    type_number = fundamental;
    break;
  case G_TYPE_BOOLEAN:
  case G_TYPE_INT:
  case G_TYPE_UINT:
  case G_TYPE_DOUBLE:
  case G_TYPE_STRING:
    if (value_type != fundamental)
      return FALSE;
    type_number = value_type;
    break;
  default:
    return FALSE;
  }

  append(array, &type_number, sizeof(type_number));
  velmora_cache_store_string(array, g_param_spec_get_name(pspec));
  velmora_cache_store_string(array, g_param_spec_get_nick(pspec));
  velmora_cache_store_string(array, g_param_spec_get_blurb(pspec));
  velmora_cache_store_uint(array, static_cast<guint>(pspec->flags) & ~static_param_flags);

  switch (fundamental) {
  case G_TYPE_BOOLEAN:
    velmora_cache_store_boolean(array, G_PARAM_SPEC_BOOLEAN(pspec)->default_value);
    break;
  case G_TYPE_INT: {
    auto *p = G_PARAM_SPEC_INT(pspec);
    velmora_cache_store_int(array, p->minimum);
    velmora_cache_store_int(array, p->maximum);
    velmora_cache_store_int(array, p->default_value);
    break;
  }
  case G_TYPE_UINT: {
    auto *p = G_PARAM_SPEC_UINT(pspec);
    velmora_cache_store_uint(array, p->minimum);
    velmora_cache_store_uint(array, p->maximum);
    velmora_cache_store_uint(array, p->default_value);
    break;
  }
  case G_TYPE_DOUBLE: {
    auto *p = G_PARAM_SPEC_DOUBLE(pspec);
    velmora_cache_store_double(array, p->minimum);
    velmora_cache_store_double(array, p->maximum);
    velmora_cache_store_double(array, p->default_value);
    break;
  }
  case G_TYPE_STRING:
    velmora_cache_store_string(array, G_PARAM_SPEC_STRING(pspec)->default_value);
    break;
  case G_TYPE_ENUM:
    velmora_cache_store_enum(array, value_type);
    velmora_cache_store_int(array, G_PARAM_SPEC_ENUM(pspec)->default_value);
    break;
  case G_TYPE_FLAGS:
    velmora_cache_store_flags(array, value_type);
    velmora_cache_store_uint(array, G_PARAM_SPEC_FLAGS(pspec)->default_value);
    break;
  default:
    break;
  }
  return TRUE;
}

gboolean velmora_cache_write(const gchar *filename, GByteArray *array, GError **error) {
  g_return_val_if_fail(filename != nullptr, FALSE);
  g_return_val_if_fail(array != nullptr, FALSE);

  /* Harvests may hold cookies or tokens: only the user reads them. */
  g_autofree gchar *dir = g_path_get_dirname(filename);
  if (g_mkdir_with_parents(dir, 0700) != 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                "Could not create directory to store cache content");
    return FALSE;
  }
  // Consistent mode writes a temporary file and renames it over the target, so a reader sees
  // either the old file or the new one, never a partial write; the file is created 0600.
  return g_file_set_contents_full(filename, reinterpret_cast<const gchar *>(array->data),
                                  array->len, G_FILE_SET_CONTENTS_CONSISTENT, 0600, error);
}
