/* A compiled enhancer implementing all three interfaces. Its playlists are
 * "#TESTLIST" followed by one URI a line; every entry gets the title
 * "From all three". It has a 64-bit property, a type
 * the enhancer cache cannot store, so it is loaded at every start. */
#include <libpeas.h>
#include <velmora/velmora.h>

#include "test-enhancer-load-log.h"

// The one field backs the "big" property and is zero until it is set.
struct TestAll {
  GstObject parent;
  gint64 big;
};
struct TestAllClass {
  GstObjectClass parent_class;
};

static GType test_all_get_type();
static void extractable_init(VelmoraExtractableInterface *iface);
static void playlistable_init(VelmoraPlaylistableInterface *iface);
static void reactable_init(VelmoraReactableInterface *iface);

G_DEFINE_TYPE_WITH_CODE(TestAll, test_all, GST_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_EXTRACTABLE, extractable_init)
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_PLAYLISTABLE, playlistable_init)
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_REACTABLE, reactable_init))

static void test_all_init(TestAll *) {}

// The property id and spec are ignored because "big" is the only property installed, so every
// write and read goes straight to the field.
static void test_all_set_property(GObject *object, guint, const GValue *value, GParamSpec *) {
  reinterpret_cast<TestAll *>(object)->big = g_value_get_int64(value);
}

static void test_all_get_property(GObject *object, guint, GValue *value, GParamSpec *) {
  g_value_set_int64(value, reinterpret_cast<TestAll *>(object)->big);
}

static void test_all_class_init(TestAllClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = test_all_set_property;
  object_class->get_property = test_all_get_property;
  // Flagged local only, not global, unlike the built-in fuzz enhancer whose properties carry both
  // flags.
  g_object_class_install_property(object_class, 1,
      g_param_spec_int64("big", "Big", "A 64-bit value", 0, G_MAXINT64, 0,
                         static_cast<GParamFlags>(guint{G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS} |
                                                  guint{VELMORA_ENHANCER_PARAM_LOCAL})));
}

static gboolean extract(VelmoraExtractable *, GUri *uri, VelmoraHarvest *harvest, GCancellable *,
                        GError **) {
  /* test-all://anything?URI plays URI. */
  const gchar *query = g_uri_get_query(uri);
  g_autofree gchar *target = query ? g_uri_unescape_string(query, nullptr) : nullptr;
  return target && velmora_harvest_fill_with_text(harvest, "text/x-uri", g_steal_pointer(&target));
}

// Copies the bytes into a NUL-terminated string, splits it at newlines and strips each line. Blank
// lines and every line starting with '#', the "#TESTLIST" header included, are skipped, so a body
// without the header parses the same.
static gboolean parse(VelmoraPlaylistable *, GUri *, GBytes *bytes, GListStore *playlist,
                      GCancellable *, GError **) {
  gsize size = 0;
  auto *data = static_cast<const gchar *>(g_bytes_get_data(bytes, &size));
  g_autofree gchar *text = g_strndup(data, size);
  g_auto(GStrv) lines = g_strsplit(text, "\n", -1);

  for (guint i = 0; lines[i]; i++) {
    g_strstrip(lines[i]);
    if (!*lines[i] || lines[i][0] == '#')
      continue;
    VelmoraMediaItem *item = velmora_media_item_new(lines[i]);
    // Global scope makes the title describe the item as a whole.
    GstTagList *tags = gst_tag_list_new(GST_TAG_TITLE, "From all three", nullptr);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    velmora_media_item_populate_tags(item, tags);
    gst_tag_list_unref(tags);
    // The store keeps its own reference, so the local one is dropped.
    g_list_store_append(playlist, item);
    gst_object_unref(item);
  }
  // Always succeeds, even when no entries were found.
  return TRUE;
}

static void extractable_init(VelmoraExtractableInterface *iface) {
  iface->extract = extract;
}

static void playlistable_init(VelmoraPlaylistableInterface *iface) {
  iface->parse = parse;
}

// No reactable methods are set.
static void reactable_init(VelmoraReactableInterface *) {}


extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  // The load is noted before any type is registered, so every load of the module is logged, and
  // tests can see that it was loaded at a start.
  test_enhancer_note_loaded("test-all");
  peas_object_module_register_extension_type(module, VELMORA_TYPE_EXTRACTABLE, test_all_get_type());
  peas_object_module_register_extension_type(module, VELMORA_TYPE_PLAYLISTABLE, test_all_get_type());
  peas_object_module_register_extension_type(module, VELMORA_TYPE_REACTABLE, test_all_get_type());
}
