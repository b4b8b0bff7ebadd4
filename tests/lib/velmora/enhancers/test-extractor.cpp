/* A compiled extractable enhancer for the tests. What it does is read from
 * the URI's query, so one enhancer covers every case:
 *   target=URI        fill "text/x-uri" with URI (or media=TYPE for another type)
 *   list=URI1|URI2    fill "text/uri-list" with those lines
 *   title=, chapters=NAME:START:END,..., tracks=NAME,..., ua=, header=NAME:VALUE
 *   twice=1           fill a second time (with "second://fill")
 *   empty-text=1      try to fill with empty text (tagged as a comment if accepted)
 *   expire=SECONDS    make the harvest cacheable
 *   fail=1            fail with an error; false=1 return FALSE without one;
 *   empty=1           succeed without filling anything
 *   wait=SECONDS      wait that long for cancellation first
 * Every call is counted in a file named by count= (so tests see runs across
 * processes and players).
 *
 * Its properties cover every type the enhancer cache can store, global and
 * local, and the global ones have a compiled settings schema next to it. */
#include <libpeas.h>
#include <velmora/velmora.h>

#include <cstdio>
#include <cstring>

#include "test-enhancer-load-log.h"

// Instance state behind the seven installed properties; extraction reads only label, which goes
// into the error message for fail=, while the other fields are just stored and read back through
// the property accessors.
struct TestExtractor {
  GObject parent;
  gboolean enabled;
  gint quality;
  guint limit;
  gdouble ratio;
  gchar *label;
  GstState state;
  GstSeekFlags seek_flags;
};
struct TestExtractorClass {
  GObjectClass parent_class;
};

enum { PROP_0, PROP_ENABLED, PROP_QUALITY, PROP_LIMIT, PROP_RATIO, PROP_LABEL, PROP_STATE, PROP_SEEK_FLAGS };

static GType test_extractor_get_type();
static void test_extractor_iface_init(VelmoraExtractableInterface *iface);

G_DEFINE_TYPE_WITH_CODE(TestExtractor, test_extractor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_EXTRACTABLE, test_extractor_iface_init))

static void test_extractor_init(TestExtractor *self) {
  self->enabled = TRUE;
  self->quality = 5;
  self->limit = 10;
  self->ratio = 1.5;
  // label is always a heap string that this object owns: set_property frees it before replacing
  // it, and finalize frees it last.
  self->label = g_strdup("plain");
  // seek_flags is not set here, so it keeps the zero that GObject gives every new instance, which
  // matches its declared default of 0.
  self->state = GST_STATE_NULL;
}

static void test_extractor_finalize(GObject *object) {
  g_free(reinterpret_cast<TestExtractor *>(object)->label);
  G_OBJECT_CLASS(test_extractor_parent_class)->finalize(object);
}

static void test_extractor_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<TestExtractor *>(object);
  switch (id) {
  case PROP_ENABLED: self->enabled = g_value_get_boolean(value); break;
  case PROP_QUALITY: self->quality = g_value_get_int(value); break;
  case PROP_LIMIT: self->limit = g_value_get_uint(value); break;
  case PROP_RATIO: self->ratio = g_value_get_double(value); break;
  // The old string is freed before the new one is duplicated, so setting label repeatedly does not
  // keep earlier copies.
  case PROP_LABEL: g_free(self->label); self->label = g_value_dup_string(value); break;
  case PROP_STATE: self->state = static_cast<GstState>(g_value_get_enum(value)); break;
  case PROP_SEEK_FLAGS: self->seek_flags = static_cast<GstSeekFlags>(g_value_get_flags(value)); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void test_extractor_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<TestExtractor *>(object);
  switch (id) {
  case PROP_ENABLED: g_value_set_boolean(value, self->enabled); break;
  case PROP_QUALITY: g_value_set_int(value, self->quality); break;
  case PROP_LIMIT: g_value_set_uint(value, self->limit); break;
  case PROP_RATIO: g_value_set_double(value, self->ratio); break;
  case PROP_LABEL: g_value_set_string(value, self->label); break;
  case PROP_STATE: g_value_set_enum(value, self->state); break;
  case PROP_SEEK_FLAGS: g_value_set_flags(value, self->seek_flags); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void test_extractor_class_init(TestExtractorClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  guint rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
  // global, both and local are the three scopes the properties use: limit is global only; ratio,
  // state and seek-flags are local only; enabled, quality and label are both global and local.
  auto global = static_cast<GParamFlags>(rw | guint{VELMORA_ENHANCER_PARAM_GLOBAL});
  auto both = static_cast<GParamFlags>(global | guint{VELMORA_ENHANCER_PARAM_LOCAL});
  auto local = static_cast<GParamFlags>(rw | guint{VELMORA_ENHANCER_PARAM_LOCAL});

  object_class->finalize = test_extractor_finalize;
  object_class->set_property = test_extractor_set_property;
  object_class->get_property = test_extractor_get_property;

  g_object_class_install_property(object_class, PROP_ENABLED,
      g_param_spec_boolean("enabled", "Enabled", "A boolean", TRUE, both));
  g_object_class_install_property(object_class, PROP_QUALITY,
      g_param_spec_int("quality", "Quality", "An int", -10, 10, 5, both));
  g_object_class_install_property(object_class, PROP_LIMIT,
      g_param_spec_uint("limit", "Limit", "A uint", 1, 100, 10, global));
  g_object_class_install_property(object_class, PROP_RATIO,
      g_param_spec_double("ratio", "Ratio", "A double", 0.5, 4.0, 1.5, local));
  g_object_class_install_property(object_class, PROP_LABEL,
      g_param_spec_string("label", "Label", "A string", "plain",
                          static_cast<GParamFlags>(both | guint{VELMORA_ENHANCER_PARAM_FILEPATH})));
  g_object_class_install_property(object_class, PROP_STATE,
      g_param_spec_enum("state", "State", "An enum", GST_TYPE_STATE, GST_STATE_NULL, local));
  g_object_class_install_property(object_class, PROP_SEEK_FLAGS,
      g_param_spec_flags("seek-flags", "Seek flags", "Flags", GST_TYPE_SEEK_FLAGS, 0, local));
}

// Each call appends one byte, so the counter file's length equals the number of calls. Append mode
// lets separate processes add to the same file. Without count=, or when the file cannot be opened,
// nothing is counted and extraction goes on.
static void count_call(GHashTable *query) {
  const gchar *counter = static_cast<const gchar *>(g_hash_table_lookup(query, "count"));
  if (!counter)
    return;
  FILE *f = fopen(counter, "a");
  if (f) {
    fputs("x", f);
    fclose(f);
  }
}

// Order of work: parse the query, count the call, optionally wait, take the early exits (fail,
// then false, then empty), then fill, tag, add TOC entries, set headers and expiration. Only the
// key's presence matters for the flag options, so fail=0 still fails.
static gboolean test_extractor_extract(VelmoraExtractable *extractable, GUri *uri,
                                       VelmoraHarvest *harvest, GCancellable *cancellable,
                                       GError **error) {
  auto *self = reinterpret_cast<TestExtractor *>(extractable);
  const gchar *query_str = g_uri_get_query(uri);
  // A URI with no query, or one that fails to parse (the error is dropped), gets an empty table,
  // so every later lookup returns null instead of crashing.
  g_autoptr(GHashTable) query =
      query_str ? g_uri_parse_params(query_str, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr;
  if (!query)
    query = g_hash_table_new(g_str_hash, g_str_equal);

  // Counting comes before the wait and the failure exits, so cancelled, failing and empty runs are
  // all counted.
  count_call(query);
  auto get = [&](const char *key) {
    return static_cast<const gchar *>(g_hash_table_lookup(query, key));
  };

  if (const gchar *wait = get("wait")) {
    // A non-numeric value parses as 0, so there is no wait. wait=30 polls every 10 ms for up to 30
    // s.
    gint64 until = g_get_monotonic_time() + g_ascii_strtoll(wait, nullptr, 10) * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < until && !g_cancellable_is_cancelled(cancellable))
      g_usleep(10000);
    // Returns a cancellation error only if the cancellable fired. If the time simply ran out,
    // extraction goes on normally.
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
      return FALSE;
  }
  if (get("fail")) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "Test extractor was asked to fail (%s)",
                self->label);
    return FALSE;
  }
  if (get("false"))
    return FALSE;
  if (get("empty"))
    return TRUE;

  // target wins over list when both are given. Without media= the text is typed "text/x-uri".
  if (const gchar *target = get("target")) {
    const gchar *media = get("media");
    velmora_harvest_fill_with_text(harvest, media ? media : "text/x-uri", g_strdup(target));
  } else if (const gchar *list = get("list")) {
    g_auto(GStrv) uris = g_strsplit(list, "|", -1);
    g_autofree gchar *text = g_strjoinv("\n", uris);
    velmora_harvest_fill_with_text(harvest, "text/uri-list", g_strdup(text));
  }

  if (const gchar *title = get("title"))
    velmora_harvest_tags_add(harvest, GST_TAG_TITLE, title, nullptr);
  if (const gchar *chapters = get("chapters")) {
    g_auto(GStrv) each = g_strsplit(chapters, ",", -1);
    for (guint i = 0; each[i]; i++) {
      // Splitting into at most three parts leaves any extra colons in END. An entry with fewer
      // than three parts, such as "Intro:0", is skipped. chapters=Intro:0:30,Outro:30:60 adds two
      // chapters, and a non-numeric time parses as 0.
      g_auto(GStrv) parts = g_strsplit(each[i], ":", 3);
      if (g_strv_length(parts) == 3)
        velmora_harvest_toc_add(harvest, GST_TOC_ENTRY_TYPE_CHAPTER, parts[0],
                                g_ascii_strtod(parts[1], nullptr), g_ascii_strtod(parts[2], nullptr));
    }
  }
  if (const gchar *tracks = get("tracks")) {
    g_auto(GStrv) each = g_strsplit(tracks, ",", -1);
    for (guint i = 0; each[i]; i++)
      velmora_harvest_toc_add(harvest, GST_TOC_ENTRY_TYPE_TRACK, each[i], i, i + 1);
  }
  if (get("twice"))
    velmora_harvest_fill_with_text(harvest, "text/x-uri", g_strdup("second://fill"));
  // The comment tag is added only when the empty fill returns TRUE, which lets a test read from
  // the tags whether empty text was accepted.
  if (get("empty-text") && velmora_harvest_fill_with_text(harvest, "text/x-uri", g_strdup("")))
    velmora_harvest_tags_add(harvest, GST_TAG_COMMENT, "empty text was accepted", nullptr);
  if (const gchar *ua = get("ua"))
    velmora_harvest_headers_set(harvest, "User-Agent", ua, nullptr);
  if (const gchar *header = get("header")) {
    // The split happens at the first colon only, so header=X-A:b:c sets X-A to "b:c". A space
    // after the colon stays in the value.
    g_auto(GStrv) parts = g_strsplit(header, ":", 2);
    if (g_strv_length(parts) == 2)
      velmora_harvest_headers_set(harvest, parts[0], parts[1], nullptr);
  }
  if (const gchar *expire = get("expire"))
    velmora_harvest_set_expiration_seconds(harvest, g_ascii_strtod(expire, nullptr));
  return TRUE;
}

static void test_extractor_iface_init(VelmoraExtractableInterface *iface) {
  iface->extract = test_extractor_extract;
}


extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  // The load is recorded in the test log before the Extractable extension type is registered, so a
  // test can see that this module was loaded.
  test_enhancer_note_loaded("test-extractor");
  peas_object_module_register_extension_type(module, VELMORA_TYPE_EXTRACTABLE,
                                             test_extractor_get_type());
}
