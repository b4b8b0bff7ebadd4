/* The enhancer loader, proxies and velmora_enhancer_check() on the test
 * enhancers (three compiled, two in Python, one that cannot load) and the
 * bundled playlist enhancers. */
#include <velmora/velmora.h>

#include <cstring>

#include "enhancer-test-utils.h"

/* Python enhancers exist only in builds with introspection. */
static gboolean with_python(void) {
  // Runs the Python cases unless VELMORA_TEST_PYTHON is exactly "0". An unset variable gives NULL,
  // and g_strcmp0(NULL, "0") is non-zero, so by default the Python enhancers are expected.
  return g_strcmp0(g_getenv("VELMORA_TEST_PYTHON"), "0") != 0;
}

// Fails the test when the module is absent. Otherwise it drops the reference the lookup handed out
// and returns a borrowed pointer, so callers must not unref the result and may use it only while
// the proxy stays in its list.
static VelmoraEnhancerProxy *peek_by_module(VelmoraEnhancerProxyList *list, const gchar *module) {
  VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_get_proxy_by_module(list, module);
  g_assert_nonnull(proxy);
  gst_object_unref(proxy); /* the list keeps it alive */
  return proxy;
}

// Checks the global list against the expected friendly names, position by position. The global
// list is also the source of the per-player copies that the later tests check.
static void test_list(void) {
  VelmoraEnhancerProxyList *list = velmora_get_global_enhancer_proxies();
  /* The test enhancers and, from the second search path, the bundled ones. */
  const gchar *all[] = {"all three", "M3U Playlists", "PLS Playlists", "Python Extractor",
                        "python playlist", "Reactor", "Test Extractor", "XSPF Playlists"};
  // The same names as `all` without the two Python entries, in the same order, so either array is
  // already in the sorted order the list must have.
  const gchar *compiled[] = {"all three", "M3U Playlists", "PLS Playlists", "Reactor",
                             "Test Extractor", "XSPF Playlists"};
  // Both choices call with_python() separately, so the environment variable must not change
  // between these two lines.
  const gchar **expected = with_python() ? all : compiled;
  guint n_expected = with_python() ? G_N_ELEMENTS(all) : G_N_ELEMENTS(compiled);

  /* Sorted by name without case; the broken one is gone. */
  g_assert_cmpuint(velmora_enhancer_proxy_list_get_n_proxies(list), ==, n_expected);
  // The list is also a GListModel, and its item count must match the proxy count.
  g_assert_cmpuint(g_list_model_get_n_items(G_LIST_MODEL(list)), ==, n_expected);
  for (guint i = 0; i < n_expected; i++) {
    VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_peek_proxy(list, i);
    g_assert_cmpstr(velmora_enhancer_proxy_get_friendly_name(proxy), ==, expected[i]);
    gchar name[64];
    // Each global proxy must be named "<friendly name>-global-proxy", e.g. "Reactor-global-proxy".
    // The longest expected name, "XSPF Playlists-global-proxy", fits easily in 64 bytes.
    g_snprintf(name, sizeof(name), "%s-global-proxy", expected[i]);
    g_assert_cmpstr(GST_OBJECT_NAME(proxy), ==, name);
  }
  // Index n_expected is one past the end, so the lookup must return NULL rather than a proxy.
  g_assert_null(velmora_enhancer_proxy_list_get_proxy(list, n_expected));
  // The enhancer that cannot load must also be absent when looked up by module name.
  g_assert_null(velmora_enhancer_proxy_list_get_proxy_by_module(list, "test_py_broken"));

  // The extractor's metadata: its version, its description, a module directory ending in
  // "enhancers", and an extra key given back as its raw semicolon-separated text with its original
  // case.
  VelmoraEnhancerProxy *extractor = peek_by_module(list, "test-extractor");
  g_assert_cmpstr(velmora_enhancer_proxy_get_version(extractor), ==, "1.0");
  g_assert_cmpstr(velmora_enhancer_proxy_get_description(extractor), ==, "Turns test URIs into media");
  g_assert_true(g_str_has_suffix(velmora_enhancer_proxy_get_module_dir(extractor), "enhancers"));
  g_assert_cmpstr(velmora_enhancer_proxy_get_extra_data(extractor, "X-Hosts"), ==,
                  "example.com;Video.Test");
  // A key the description lacks gives NULL.
  g_assert_null(velmora_enhancer_proxy_get_extra_data(extractor, "X-Nothing"));
}

// For each module, checks the target interfaces in their declared order and the initial
// target-creation-allowed value, then the list of target properties.
static void test_interfaces(void) {
  VelmoraEnhancerProxyList *list = velmora_get_global_enhancer_proxies();
  // ifaces holds up to three interfaces; only the first n_ifaces are used. allowed is the expected
  // initial target-creation-allowed value.
  struct {
    const gchar *module;
    GType ifaces[3];
    guint n_ifaces;
    gboolean allowed;
  } cases[] = {
      {"test-extractor", {VELMORA_TYPE_EXTRACTABLE}, 1, TRUE},
      /* The last interface decides: a reactable starts disabled. */
      {"test-all", {VELMORA_TYPE_EXTRACTABLE, VELMORA_TYPE_PLAYLISTABLE, VELMORA_TYPE_REACTABLE}, 3, FALSE},
      {"test-reactable", {VELMORA_TYPE_REACTABLE}, 1, FALSE},
      {"test_py_extractor", {VELMORA_TYPE_EXTRACTABLE}, 1, TRUE},
      {"test_py_playlist", {VELMORA_TYPE_PLAYLISTABLE}, 1, TRUE},
  };

  // Python modules are skipped by their "test_py" prefix when the build has no Python enhancers.
  for (auto &c : cases) {
    if (!with_python() && g_str_has_prefix(c.module, "test_py"))
      continue;
    // Logs the module first, so that a failed assertion can be traced to its row.
    g_test_message("%s", c.module);
    VelmoraEnhancerProxy *proxy = peek_by_module(list, c.module);
    guint n = 0;
    // n receives the array length. The types are compared by name, so a failure prints readable
    // type names.
    GType *ifaces = velmora_enhancer_proxy_get_target_interfaces(proxy, &n);
    g_assert_cmpuint(n, ==, c.n_ifaces);
    for (guint i = 0; i < n; i++) {
      g_assert_cmpstr(g_type_name(ifaces[i]), ==, g_type_name(c.ifaces[i]));
      // Each declared interface must also answer TRUE through the has-interface query, not just
      // appear in the array.
      g_assert_true(velmora_enhancer_proxy_target_has_interface(proxy, c.ifaces[i]));
    }
    gboolean allowed = FALSE;
    // Reads the value through the GObject property, which also checks that the property is
    // registered under this name.
    g_object_get(proxy, "target-creation-allowed", &allowed, nullptr);
    g_assert_cmpint(allowed, ==, c.allowed);
  }

  /* Properties with the library's flags only, in class order. */
  guint n_props = 0;
  // The seven names must come back in exactly this order, so a new target property breaks this
  // count.
  GParamSpec **props = velmora_enhancer_proxy_get_target_properties(
      peek_by_module(list, "test-extractor"), &n_props);
  const gchar *names[] = {"enabled", "quality", "limit", "ratio", "label", "state", "seek-flags"};
  g_assert_cmpuint(n_props, ==, G_N_ELEMENTS(names));
  for (guint i = 0; i < n_props; i++)
    g_assert_cmpstr(props[i]->name, ==, names[i]);
  // The Python extractor must expose only its single "note" property.
  if (with_python()) {
    props = velmora_enhancer_proxy_get_target_properties(peek_by_module(list, "test_py_extractor"),
                                                         &n_props);
    g_assert_cmpuint(n_props, ==, 1);
    g_assert_cmpstr(props[0]->name, ==, "note");
  }
}

// Runs velmora_enhancer_check() over scheme and host pairs. Each row gives the expected result and
// the friendly name that must be returned, or NULL.
static void test_check(void) {
  // host may be NULL. name stays NULL in rows that expect FALSE.
  struct {
    GType iface;
    const gchar *scheme, *host;
    gboolean result;
    const gchar *name;
  } cases[] = {
      {VELMORA_TYPE_EXTRACTABLE, "test-extract", nullptr, TRUE, "Test Extractor"},
      {VELMORA_TYPE_EXTRACTABLE, "https", "example.com", TRUE, "Test Extractor"},
      {VELMORA_TYPE_EXTRACTABLE, "http", "www.example.com", TRUE, "Test Extractor"},
      {VELMORA_TYPE_EXTRACTABLE, "https", "m.example.com", TRUE, "Test Extractor"},
      /* Hosts match without case. */
      {VELMORA_TYPE_EXTRACTABLE, "https", "video.TEST", TRUE, "Test Extractor"},
      {VELMORA_TYPE_EXTRACTABLE, "https", "sub.example.com", FALSE, nullptr},
      {VELMORA_TYPE_EXTRACTABLE, "https", "example.co", FALSE, nullptr},
      /* Web schemes need a host, the others do not care. */
      {VELMORA_TYPE_EXTRACTABLE, "https", nullptr, FALSE, nullptr},
      {VELMORA_TYPE_EXTRACTABLE, "https", "", FALSE, nullptr},
      {VELMORA_TYPE_EXTRACTABLE, "https", "www.", FALSE, nullptr},
      {VELMORA_TYPE_EXTRACTABLE, "test-py", "anything", TRUE, "Python Extractor"},
      /* Whole elements only. */
      {VELMORA_TYPE_EXTRACTABLE, "http2", "example.com", FALSE, nullptr},
      {VELMORA_TYPE_EXTRACTABLE, "htt", "example.com", FALSE, nullptr},
      {VELMORA_TYPE_EXTRACTABLE, "test", nullptr, FALSE, nullptr},
      {VELMORA_TYPE_EXTRACTABLE, "", nullptr, FALSE, nullptr},
      /* The interface must match; whether enabled does not matter. */
      {VELMORA_TYPE_PLAYLISTABLE, "test-extract", nullptr, FALSE, nullptr},
      {VELMORA_TYPE_REACTABLE, "test-all", nullptr, TRUE, "all three"},
      {VELMORA_TYPE_EXTRACTABLE, "test-broken", nullptr, FALSE, nullptr},
  };

  // The Python rows are recognised by the "test-py" scheme. g_str_equal is fine here because no
  // row has a NULL scheme.
  for (auto &c : cases) {
    if (!with_python() && g_str_equal(c.scheme, "test-py"))
      continue;
    // Prints "(null)" for a missing host instead of passing NULL to %s.
    g_test_message("%s %s://%s", g_type_name(c.iface), c.scheme, c.host ? c.host : "(null)");
    const gchar *name = nullptr;
    // name starts as NULL. g_assert_cmpstr treats two NULLs as equal, so a FALSE row also checks
    // that nothing was written to name.
    g_assert_cmpint(velmora_enhancer_check(c.iface, c.scheme, c.host, &name), ==, c.result);
    g_assert_cmpstr(name, ==, c.name);
  }
}

// A notify handler whose user data is a counter. It counts every emission it receives.
static void count_notify(GObject *, GParamSpec *, guint *count) {
  (*count)++;
}

// Each player gets its own copy of the global list, and a change to one copy must not reach the
// global list or another player's copy.
static void test_player_copies(void) {
  VelmoraPlayer *player1 = velmora_player_new();
  VelmoraPlayer *player2 = velmora_player_new();
  VelmoraEnhancerProxyList *list1 = velmora_player_get_enhancer_proxies(player1);
  VelmoraEnhancerProxyList *list2 = velmora_player_get_enhancer_proxies(player2);
  VelmoraEnhancerProxyList *global = velmora_get_global_enhancer_proxies();

  g_assert_cmpuint(velmora_enhancer_proxy_list_get_n_proxies(list1), ==,
                   velmora_enhancer_proxy_list_get_n_proxies(global));
  // The copy list is parented to its player, so it goes away together with the player.
  g_assert_true(GST_OBJECT_PARENT(list1) == GST_OBJECT_CAST(player1));

  /* Copies of one list share a number, another list has another. */
  const gchar *name1 = GST_OBJECT_NAME(velmora_enhancer_proxy_list_peek_proxy(list1, 0));
  const gchar *name2 = GST_OBJECT_NAME(velmora_enhancer_proxy_list_peek_proxy(list2, 0));
  guint n1 = 0;
  g_assert_true(g_str_has_prefix(name1, "all three-proxy"));
  // Parses the decimal digits that follow the shared prefix.
  n1 = strtoul(name1 + strlen("all three-proxy"), nullptr, 10);
  g_autofree gchar *expected2 = g_strdup_printf("all three-proxy%u", n1 + 1);
  g_assert_cmpstr(name2, ==, expected2);
  g_autofree gchar *last = g_strdup_printf("XSPF Playlists-proxy%u", n1);
  guint n_copies = velmora_enhancer_proxy_list_get_n_proxies(list1);
  // n_copies is non-zero because it equals the global count checked above.
  g_assert_cmpstr(GST_OBJECT_NAME(velmora_enhancer_proxy_list_peek_proxy(list1, n_copies - 1)), ==,
                  last);

  /* Enabling a copy leaves the global proxy and other players alone, and
   * notifies once per change. */
  VelmoraEnhancerProxy *copy = velmora_enhancer_proxy_list_peek_proxy(list1, 0);
  guint notified = 0;
  g_signal_connect(copy, "notify::target-creation-allowed", G_CALLBACK(count_notify), &notified);
  // The second call sets the same value, and the count must stay at 1, so only a real change
  // notifies.
  velmora_enhancer_proxy_set_target_creation_allowed(copy, TRUE);
  velmora_enhancer_proxy_set_target_creation_allowed(copy, TRUE);
  g_assert_cmpuint(notified, ==, 1);
  // Index 0 is "all three", which starts disabled because it targets a reactable. The global proxy
  // and player2's copy must both still be disabled.
  g_assert_false(velmora_enhancer_proxy_get_target_creation_allowed(
      velmora_enhancer_proxy_list_peek_proxy(global, 0)));
  g_assert_false(velmora_enhancer_proxy_get_target_creation_allowed(
      velmora_enhancer_proxy_list_peek_proxy(list2, 0)));

  // Each player must be finalized when its reference is dropped, so nothing in this test may still
  // hold a reference to the player or its list.
  g_assert_finalize_object(player1);
  g_assert_finalize_object(player2);
}

// Each wrong use of set_locally must produce one specific warning.
static void test_set_locally_refusals(void) {
  VelmoraPlayer *player = velmora_player_new();
  // Holds a reference, released just before the player is finalized.
  VelmoraEnhancerProxy *copy = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_player_get_enhancer_proxies(player), "test-extractor");
  VelmoraEnhancerProxy *global =
      peek_by_module(velmora_get_global_enhancer_proxies(), "test-extractor");

  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING,
                        "Trying to apply local config to a non-local enhancer proxy!");
  // Local configuration is only for player copies, so the global proxy refuses it with a warning.
  velmora_enhancer_proxy_set_locally(global, "quality", 3, nullptr);
  g_test_assert_expected_messages();

  // message is the exact warning expected. call makes the faulty call on the copy.
  struct {
    const gchar *message;
    void (*call)(VelmoraEnhancerProxy *);
  } cases[] = {
      {"No property \"missing\" in target of \"Test Extractor\" (test-extractor)",
       [](VelmoraEnhancerProxy *p) { velmora_enhancer_proxy_set_locally(p, "quality", 1, "missing", 2, "enabled", FALSE, nullptr); }},
      {"Wrong value type or out of range for \"Test Extractor\" (test-extractor) target property \"quality\"",
       [](VelmoraEnhancerProxy *p) { velmora_enhancer_proxy_set_locally(p, "quality", 11, nullptr); }},
      {"Trying to set \"Test Extractor\" (test-extractor) target property \"limit\" that is outside of proxy LOCAL scope",
       [](VelmoraEnhancerProxy *p) { velmora_enhancer_proxy_set_locally(p, "limit", 5u, nullptr); }},
  };
  for (auto &c : cases) {
    g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, c.message);
    c.call(copy);
    g_test_assert_expected_messages();
  }

  /* The table form skips an unknown name and keeps going; NULL unsets a string. */
  g_autoptr(GHashTable) table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                     [](gpointer v) { g_value_unset(static_cast<GValue *>(v)); g_free(v); });
  GValue *ratio = g_new0(GValue, 1);
  g_value_init(ratio, G_TYPE_DOUBLE);
  g_value_set_double(ratio, 2.0);
  g_hash_table_insert(table, (gpointer) "ratio", ratio);
  GValue *other = g_new0(GValue, 1);
  g_value_init(other, G_TYPE_INT);
  // "other" holds a zero int and matches no property, so it warns. The "*" in the pattern matches
  // the rest of the message, while "ratio" is still applied.
  g_hash_table_insert(table, (gpointer) "other", other);
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "No property \"other\"*");
  velmora_enhancer_proxy_set_locally_with_table(copy, table);
  g_test_assert_expected_messages();

  // Drops the lookup's reference so the player can be finalized.
  gst_object_unref(copy);
  g_assert_finalize_object(player);
}

// A global proxy and a player copy of the same enhancer each return their own GSettings. Both
// write to one key file on disk.
static void test_settings(void) {
  VelmoraPlayer *player = velmora_player_new();
  VelmoraEnhancerProxy *copy = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_player_get_enhancer_proxies(player), "test-extractor");
  VelmoraEnhancerProxy *global =
      peek_by_module(velmora_get_global_enhancer_proxies(), "test-extractor");

  /* Global and local proxies share one key file. */
  g_autoptr(GSettings) settings = velmora_enhancer_proxy_get_settings(global);
  g_autoptr(GSettings) local_settings = velmora_enhancer_proxy_get_settings(copy);
  g_assert_nonnull(settings);
  g_assert_nonnull(local_settings);
  // Two distinct objects are required, even though they share one store.
  g_assert_true(settings != local_settings);
  g_settings_set_int(settings, "quality", 7);
  // Flushes the pending write, so the key file on disk already holds it.
  g_settings_sync();
  // The file lives at <user config dir>/velmora-0.0/enhancers/keyfile.
  g_autofree gchar *keyfile_path = g_build_filename(g_get_user_config_dir(), "velmora-0.0",
                                                    "enhancers", "keyfile", nullptr);
  g_autofree gchar *contents = nullptr;
  g_assert_true(g_file_get_contents(keyfile_path, &contents, nullptr, nullptr));
  // The group is named after the extractor's settings path, and it holds the value just set.
  g_assert_nonnull(strstr(contents, "[org/velmora/test/extractor]"));
  g_assert_nonnull(strstr(contents, "quality=7"));
  // Resets the key and syncs again, so the file is left without the changed value.
  g_settings_reset(settings, "quality");
  g_settings_sync();

  /* An enhancer without global properties has no settings. */
  g_assert_null(velmora_enhancer_proxy_get_settings(
      peek_by_module(velmora_get_global_enhancer_proxies(), "test-reactable")));

  // Releases the copy's reference before the player must be finalized.
  gst_object_unref(copy);
  g_assert_finalize_object(player);
}

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);

  // The returned path is freed automatically when main returns.
  g_autofree gchar *home = velmora_test::use_private_dirs("velmora-enhancers-XXXXXX");

  /* The broken enhancer is dropped with a warning of libpeas and ours. */
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  // Loads the enhancers, including the broken one, before any test reads the global list.
  velmora_init(&argc, &argv);

  // Tests run in the order they are registered.
  g_test_add_func("/enhancers/loader/list", test_list);
  g_test_add_func("/enhancers/loader/interfaces", test_interfaces);
  g_test_add_func("/enhancers/check", test_check);
  g_test_add_func("/enhancers/proxy/player-copies", test_player_copies);
  g_test_add_func("/enhancers/proxy/set-locally-refusals", test_set_locally_refusals);
  g_test_add_func("/enhancers/proxy/settings", test_settings);
  return g_test_run();
}
