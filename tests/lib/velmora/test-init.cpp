/* Library initialisation, version queries and the conversion of settings
 * variants into values. */
#include <velmora/velmora.h>

#include "velmora-utils-private.h"

namespace {

// Counts registry entries whose name matches exactly; g_strcmp0 also copes with a plugin that has
// no name. The list holds references, and gst_plugin_list_free releases them. A count of 2 here
// would mean that registration ran twice.
guint count_plugins_named(const gchar *name) {
  GList *plugins = gst_registry_get_plugin_list(gst_registry_get());
  guint count = 0;

  for (GList *iter = plugins; iter; iter = iter->next) {
    if (g_strcmp0(gst_plugin_get_name(GST_PLUGIN(iter->data)), name) == 0)
      count++;
  }
  gst_plugin_list_free(plugins);
  return count;
}

/* A second initialisation succeeds without repeating any of the work. */
void test_init_twice() {
  // The global proxy list is absent only while nothing in this process has initialised the
  // library, so this check depends on the order of registration in main.
  g_assert_null(velmora_get_global_enhancer_proxies());

  g_assert_true(velmora_init_check(nullptr, nullptr));
  VelmoraEnhancerProxyList *proxies = velmora_get_global_enhancer_proxies();
  g_assert_nonnull(proxies);
  g_autofree gchar *name = gst_object_get_name(GST_OBJECT(proxies));
  g_assert_cmpstr(name, ==, "global-proxy-list");

  // Both entry points are called again; the pointer comparison below shows they kept the existing
  // list instead of building a new one.
  g_assert_true(velmora_init_check(nullptr, nullptr));
  velmora_init(nullptr, nullptr);

  g_assert_true(velmora_get_global_enhancer_proxies() == proxies);
  g_assert_cmpuint(count_plugins_named("velmorainternal"), ==, 1);

  // gst_registry_find_plugin returns a new reference, which g_autoptr releases.
  g_autoptr(GstPlugin) plugin = gst_registry_find_plugin(gst_registry_get(), "velmorainternal");
  g_assert_nonnull(plugin);
  g_assert_cmpstr(gst_plugin_get_description(plugin), ==, "Velmora elements");
  g_assert_cmpstr(gst_plugin_get_version(plugin), ==, "0.10.0");
  g_assert_cmpstr(gst_plugin_get_license(plugin), ==, "LGPL");
}

/* Callers racing to initialise all get TRUE and the work runs once. */
void test_init_from_threads() {
  // Four threads call velmora_init_check at once. Each thread returns the gboolean through
  // GINT_TO_POINTER, because a thread function returns a gpointer.
  GThread *threads[4];

  for (auto &thread : threads) {
    // A lambda with no captures converts to the plain function pointer that g_thread_new needs;
    // noexcept because C code calls it.
    thread = g_thread_new("init", [](gpointer) noexcept -> gpointer {
      return GINT_TO_POINTER(velmora_init_check(nullptr, nullptr));
    }, nullptr);
  }
  // g_thread_join waits for the thread, frees it and hands back the lambda's result, so each join
  // checks one caller.
  for (auto &thread : threads)
    g_assert_true(GPOINTER_TO_INT(g_thread_join(thread)));

  g_assert_cmpuint(count_plugins_named("velmorainternal"), ==, 1);
}

void test_version() {
  // The separate getters, the string and VELMORA_CHECK_VERSION must agree: 0.10.0 passes, and the
  // newer minor 0.11.0 fails.
  g_assert_cmpuint(velmora_get_major_version(), ==, 0);
  g_assert_cmpuint(velmora_get_minor_version(), ==, 10);
  g_assert_cmpuint(velmora_get_micro_version(), ==, 0);
  g_assert_cmpstr(velmora_get_version_s(), ==, "0.10.0");
  g_assert_true(VELMORA_CHECK_VERSION(0, 10, 0));
  g_assert_false(VELMORA_CHECK_VERSION(0, 11, 0));
}

/* Every library enumeration is registered with hyphenated nicks. */
struct enum_case {
  // Returns the GType of the enumeration being checked, so one table can cover several enum types.
  GType (*get_type)(void);
  gint value;
  const gchar *name;
  const gchar *nick;
};

// One sample value per enumeration. main builds each test path from the nick, so the nicks must be
// unique.
const enum_case enum_cases[] = {
    {velmora_player_state_get_type, VELMORA_PLAYER_STATE_BUFFERING, "VELMORA_PLAYER_STATE_BUFFERING",
     "buffering"},
    {velmora_player_seek_method_get_type, VELMORA_PLAYER_SEEK_METHOD_FAST,
     "VELMORA_PLAYER_SEEK_METHOD_FAST", "fast"},
    {velmora_player_message_destination_get_type, VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION,
     "VELMORA_PLAYER_MESSAGE_DESTINATION_APPLICATION", "application"},
    {velmora_stream_type_get_type, VELMORA_STREAM_TYPE_SUBTITLE, "VELMORA_STREAM_TYPE_SUBTITLE",
     "subtitle"},
};

void test_enum_registered(gconstpointer data) {
  auto *c = static_cast<const enum_case *>(data);
  GType type = c->get_type();
  // g_type_class_ref initialises the class if needed; g_autoptr drops the reference.
  // g_enum_get_value gives NULL for an unregistered value, which the next assert catches.
  g_autoptr(GEnumClass) klass = G_ENUM_CLASS(g_type_class_ref(type));
  GEnumValue *value = g_enum_get_value(klass, c->value);

  g_assert_nonnull(value);
  g_assert_cmpstr(value->value_name, ==, c->name);
  g_assert_cmpstr(value->value_nick, ==, c->nick);
}

// text is in GVariant text format. type and serialized are checked only when converts is TRUE.
struct variant_case {
  const gchar *text;
  gboolean converts;
  GType type;
  const gchar *serialized;
};

// Prefixes fix the variant type: "int32 -7" must become G_TYPE_INT holding -7. Untyped "2.5"
// parses as a double and "true" as a boolean. The int64 and array variants are refused.
const variant_case variant_cases[] = {
    {"true", TRUE, G_TYPE_BOOLEAN, "true"},
    {"2.5", TRUE, G_TYPE_DOUBLE, "2.5"},
    {"int32 -7", TRUE, G_TYPE_INT, "-7"},
    {"'text'", TRUE, G_TYPE_STRING, "text"},
    {"uint32 7", TRUE, G_TYPE_UINT, "7"},
    {"int64 7", FALSE, G_TYPE_INVALID, nullptr},
    {"['a']", FALSE, G_TYPE_INVALID, nullptr},
};

void test_value_from_variant(gconstpointer data) {
  auto *c = static_cast<const variant_case *>(data);
  // With no type given, g_variant_parse infers one from the text. A parse failure returns NULL and
  // fails the assert below instead of reaching the conversion.
  g_autoptr(GVariant) variant = g_variant_parse(nullptr, c->text, nullptr, nullptr, nullptr);
  // Starting from G_VALUE_INIT makes G_IS_VALUE show whether the conversion initialised the value
  // at all.
  GValue value = G_VALUE_INIT;

  g_assert_nonnull(variant);
  g_assert_cmpint(velmora_utils_set_value_from_variant(&value, variant), ==, c->converts);

  if (!c->converts) {
    /* Left untouched */
    g_assert_false(G_IS_VALUE(&value));
    return;
  }

  g_assert_true(G_VALUE_TYPE(&value) == c->type);
  // Strings are read back directly, so they are compared with the raw text rather than with a
  // serialized form.
  g_autofree gchar *serialized =
      c->type == G_TYPE_STRING ? g_value_dup_string(&value) : gst_value_serialize(&value);
  g_assert_cmpstr(serialized, ==, c->serialized);
  // Frees whatever the conversion stored, such as the string copy.
  g_value_unset(&value);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);

  /* Must run first: it checks the state before initialisation. */
  g_test_add_func("/init/twice", test_init_twice);
  // Registered after /init/twice, so in a full run these threads find the library already
  // initialised. The race itself is exercised only when this test runs alone.
  g_test_add_func("/init/from-threads", test_init_from_threads);
  g_test_add_func("/init/version", test_version);

  for (const auto &c : enum_cases) {
    g_autofree gchar *path = g_strdup_printf("/init/enum/%s", c.nick);
    g_test_add_data_func(path, &c, test_enum_registered);
  }
  // Variant paths use the index because the texts contain spaces and quotes.
  for (guint i = 0; i < G_N_ELEMENTS(variant_cases); ++i) {
    g_autofree gchar *path = g_strdup_printf("/utils/value-from-variant/%u", i);
    // The data pointer points into a static array, so it stays valid while the tests run.
    g_test_add_data_func(path, &variant_cases[i], test_value_from_variant);
  }

  return g_test_run();
}
