/* An enhancer for the preferences tests with a persistent property of
 * every type the preferences window shows, one it cannot show (a 64-bit
 * integer) and a per-player one; its settings schema is compiled next to
 * it. It extracts nothing. */
#include <libpeas.h>
#include <velmora/velmora.h>

// The instance carries no state, and property values are never stored in it.
struct TestPrefs {
  GObject parent;
};
struct TestPrefsClass {
  GObjectClass parent_class;
};

static GType test_prefs_get_type();
static void test_prefs_iface_init(VelmoraExtractableInterface *iface);

G_DEFINE_TYPE_WITH_CODE(TestPrefs, test_prefs, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_EXTRACTABLE, test_prefs_iface_init))

static void test_prefs_init(TestPrefs *) {}

/* Values are kept by the proxies' settings; the enhancer ignores them. */
static void test_prefs_set_property(GObject *, guint, const GValue *, GParamSpec *) {}

// Every read gives the pspec default, for example 5 for quality and "plain" for label.
static void test_prefs_get_property(GObject *, guint, GValue *value, GParamSpec *pspec) {
  g_param_value_set_default(pspec, value);
}

static void test_prefs_class_init(TestPrefsClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = test_prefs_set_property;
  object_class->get_property = test_prefs_get_property;

  // rw is kept as guint so it can be or-ed with the Velmora flag bits before each result is cast
  // back to GParamFlags.
  const guint rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
  const auto global = static_cast<GParamFlags>(rw | guint{VELMORA_ENHANCER_PARAM_GLOBAL});
  const auto local = static_cast<GParamFlags>(rw | guint{VELMORA_ENHANCER_PARAM_LOCAL});
  // Property id 0 is invalid in GObject, so numbering starts at 1. install() numbers properties in
  // call order: user-agent is 1, enabled is 2, and so on up to big at 11.
  guint id = 1;
  auto install = [&](GParamSpec *pspec) { g_object_class_install_property(object_class, id++, pspec); };

  install(g_param_spec_string("user-agent", "User agent", "Sent with requests", nullptr, local));
  install(g_param_spec_boolean("enabled", "Enabled", "A boolean", TRUE, global));
  install(g_param_spec_int("quality", "Quality", "An int", -10, 10, 5, global));
  install(g_param_spec_uint("limit", "Limit", "A uint", 1, 100, 10, global));
  install(g_param_spec_double("ratio", "Ratio", "A double", 0.5, 4.0, 1.5, global));
  install(g_param_spec_string("label", "Label", "A string", "plain", global));
  // The file-path flag is added on top of the global flags, and the next property adds the
  // folder-path flag the same way.
  install(g_param_spec_string("cookies", "Cookies file", "A file path", nullptr,
                              static_cast<GParamFlags>(global | guint{VELMORA_ENHANCER_PARAM_FILEPATH})));
  install(g_param_spec_string("download-dir", "Download folder", "A folder path", nullptr,
                              static_cast<GParamFlags>(global | guint{VELMORA_ENHANCER_PARAM_DIRPATH})));
  // The enum defaults to GST_STATE_NULL and the flags default to 0, the empty set.
  install(g_param_spec_enum("state", "State", "An enum", GST_TYPE_STATE, GST_STATE_NULL, global));
  install(g_param_spec_flags("seek-flags", "Seek flags", "Flags", GST_TYPE_SEEK_FLAGS, 0, global));
  // This is the one property type, a 64-bit integer, that the preferences window cannot show.
  install(g_param_spec_int64("big", "Big", "A 64-bit value", 0, G_MAXINT64, 0, global));
}

static gboolean test_prefs_extract(VelmoraExtractable *, GUri *, VelmoraHarvest *, GCancellable *,
                                   GError **error) {
  // Extraction always fails with G_IO_ERROR_NOT_SUPPORTED for any URI.
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Extracts nothing");
  return FALSE;
}

static void test_prefs_iface_init(VelmoraExtractableInterface *iface) {
  iface->extract = test_prefs_extract;
}

// The libpeas module entry point registers this type as an implementation of the extractable
// interface.
extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  peas_object_module_register_extension_type(module, VELMORA_TYPE_EXTRACTABLE, test_prefs_get_type());
}
