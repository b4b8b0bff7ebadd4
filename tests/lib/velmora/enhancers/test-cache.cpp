/* The enhancer cache across starts: each start is a fresh process of this
 * program (run with "--describe") under private cache directories. */
#include <glib/gstdio.h>
#include <velmora/velmora.h>

#include <unistd.h>

#include <cstring>
#include <string>

/* Python enhancers exist only in builds with introspection. */
static gboolean with_python(void) {
  // Only the exact value "0" turns Python off: unset, empty or any other text, such as "false",
  // counts as on, so the tests then expect the Python enhancers and the Python loader to be
  // present.
  return g_strcmp0(g_getenv("VELMORA_TEST_PYTHON"), "0") != 0;
}

// argv[0] of the test run, set in main before any test runs; start runs this same program again
// with "--describe" to get a fresh process for each start.
static const gchar *self_path;

/* What a start found, one line per enhancer: module and interfaces. */
static int describe(void) {
  GLogLevelFlags fatal = static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK);
  // Keeps only the levels in G_LOG_FATAL_MASK fatal, so warnings logged while enhancers are found
  // at start-up do not end the child process before it prints.
  g_log_set_always_fatal(fatal);
  // Enhancer descriptions come either from the cache files or from loading the plug-ins. Which one
  // happened shows in the load log, not in the printout.
  velmora_init(nullptr, nullptr);
  VelmoraEnhancerProxyList *list = velmora_get_global_enhancer_proxies();
  // One line per proxy in list order, so the parent can compare whole outputs of two starts byte
  // for byte.
  for (guint i = 0; i < velmora_enhancer_proxy_list_get_n_proxies(list); i++) {
    VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_peek_proxy(list, i);
    guint n_ifaces = 0, n_props = 0;
    GType *ifaces = velmora_enhancer_proxy_get_target_interfaces(proxy, &n_ifaces);
    GParamSpec **props = velmora_enhancer_proxy_get_target_properties(proxy, &n_props);
    g_print("%s", velmora_enhancer_proxy_get_module_name(proxy));
    for (guint j = 0; j < n_ifaces; j++)
      g_print(" %s", g_type_name(ifaces[j]));
    // The creation flag prints as 0 or 1 after the module and its interfaces.
    g_print(" allowed=%d\n", velmora_enhancer_proxy_get_target_creation_allowed(proxy));
    /* Every part of each property, so a cache round trip shows in full. */
    for (guint j = 0; j < n_props; j++) {
      GParamSpec *p = props[j];
      // The default value as text, so a default changed by a cache round trip shows in the output.
      g_autofree gchar *def = g_strdup_value_contents(g_param_spec_get_default_value(p));
      // The G_PARAM_STATIC_* bits are masked off so the printed flags do not depend on how the
      // strings are held: 0xe3 (readable, writable and the three static bits) prints as 0x3.
      g_print("  %s %s \"%s\" \"%s\" flags=0x%x default=%s", p->name,
              g_type_name(G_PARAM_SPEC_VALUE_TYPE(p)), g_param_spec_get_nick(p),
              g_param_spec_get_blurb(p),
              static_cast<guint>(p->flags) &
                  ~static_cast<guint>(G_PARAM_STATIC_NAME | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB),
              def);
      // Only int, uint and double specs have a range printed; every other type ends its line after
      // the default.
      if (G_IS_PARAM_SPEC_INT(p))
        g_print(" range=%d..%d", G_PARAM_SPEC_INT(p)->minimum, G_PARAM_SPEC_INT(p)->maximum);
      else if (G_IS_PARAM_SPEC_UINT(p))
        g_print(" range=%u..%u", G_PARAM_SPEC_UINT(p)->minimum, G_PARAM_SPEC_UINT(p)->maximum);
      else if (G_IS_PARAM_SPEC_DOUBLE(p))
        g_print(" range=%g..%g", G_PARAM_SPEC_DOUBLE(p)->minimum, G_PARAM_SPEC_DOUBLE(p)->maximum);
      g_print("\n");
    }
  }
  g_autofree gchar *maps = nullptr;
  // If reading the memory map fails, maps stays null and the line says "no".
  g_file_get_contents("/proc/self/maps", &maps, nullptr, nullptr);
  // The Python loader counts as started when its library appears among the process's mapped files.
  g_print("python=%s\n", maps && strstr(maps, "libpythonloader") ? "yes" : "no");
  return 0;
}

// What one child start left behind: its stdout and the load log the test enhancers append to.
struct Start {
  std::string out;  /* the description */
  std::string loaded; /* plug-ins loaded, one a line */
};

/* @extra_path, when given, replaces the enhancer directories of the test. */
static Start start(const gchar *home, const gchar *disable = nullptr,
                   const gchar *extra_path = nullptr) {
  g_autofree gchar *cache = g_build_filename(home, "cache", nullptr);
  g_autofree gchar *log = g_build_filename(home, "loaded.log", nullptr);
  // The log is removed first so that loaded holds only this start's plug-ins; a start that loads
  // nothing leaves no file and an empty string.
  g_unlink(log);
  gchar **env = g_get_environ();
  env = g_environ_setenv(env, "XDG_CACHE_HOME", cache, TRUE);
  env = g_environ_setenv(env, "VELMORA_TEST_LOAD_LOG", log, TRUE);
  // The disable variable is set or removed explicitly, so a value in the test runner's own
  // environment cannot leak into a start.
  env = disable ? g_environ_setenv(env, "VELMORA_DISABLE_CACHE", disable, TRUE)
                : g_environ_unsetenv(env, "VELMORA_DISABLE_CACHE");
  // Without extra_path the child inherits the runner's VELMORA_ENHANCERS_EXTRA_PATH.
  if (extra_path)
    env = g_environ_setenv(env, "VELMORA_ENHANCERS_EXTRA_PATH", extra_path, TRUE);
  const gchar *argv[] = {self_path, "--describe", nullptr};
  gchar *out = nullptr;
  gint status = 0;
  GError *error = nullptr;
  // Stderr goes to /dev/null and stdout is captured. A failed spawn, a crash or a non-zero exit of
  // the child fails the test here.
  g_assert_true(g_spawn_sync(nullptr, const_cast<gchar **>(argv), env, G_SPAWN_STDERR_TO_DEV_NULL,
                             nullptr, nullptr, &out, nullptr, &status, &error));
  g_assert_no_error(error);
  g_assert_true(g_spawn_check_wait_status(status, nullptr));
  g_strfreev(env);

  Start s;
  s.out = out;
  g_free(out);
  gchar *loaded = nullptr;
  // A missing log means no plug-in was loaded, which the warm-start and version checks rely on.
  if (g_file_get_contents(log, &loaded, nullptr, nullptr))
    s.loaded = loaded;
  g_free(loaded);
  return s;
}

static gchar *cache_file(const gchar *home, const gchar *module) {
  // The per-module cache file inside the XDG_CACHE_HOME that start sets; the caller frees the
  // path.
  return g_build_filename(home, "cache", "velmora-0.0", "enhancers", module, "cache.bin", nullptr);
}

static void test_cold_and_warm(void) {
  g_autofree gchar *home = g_dir_make_tmp("velmora-cache-XXXXXX", nullptr);

  Start cold = start(home);
  // The cold start runs against a cache directory that did not exist before, so every plug-in is
  // loaded.
  g_assert_nonnull(strstr(cold.out.c_str(), with_python() ? "python=yes" : "python=no"));
  for (const gchar *module : {"test-extractor", "test-reactable", "test_py_extractor", "test_py_playlist"}) {
    // Modules named test_py are only checked when Python enhancers are enabled.
    if (!with_python() && g_str_has_prefix(module, "test_py"))
      continue;
    g_autofree gchar *file = cache_file(home, module);
    g_assert_true(g_file_test(file, G_FILE_TEST_IS_REGULAR));
    GStatBuf st;
    g_assert_cmpint(g_stat(file, &st), ==, 0);
    // Only the permission bits are compared: each cache file must be readable and writable by its
    // owner alone.
    g_assert_cmpint(st.st_mode & 0777, ==, 0600);
  }
  /* A 64-bit property cannot be cached. */
  g_autofree gchar *uncached = cache_file(home, "test-all");
  // test-all is the module with a 64-bit property; it is also the one the warm start still loads.
  g_assert_false(g_file_test(uncached, G_FILE_TEST_EXISTS));

  /* Every cacheable type is there to round-trip. */
  for (const gchar *type : {"gboolean", "gint", "guint", "gdouble", "gchararray", "GstState", "GstSeekFlags"})
    g_assert_nonnull(strstr(cold.out.c_str(), (std::string(" ") + type + " ").c_str()));

  /* A warm start describes the same, loading only what is not cached: no
   * Python enhancer runs (the broken one, never cached, still starts the
   * Python loader here). */
  Start warm = start(home);
  // Equal output proves that the descriptions read back from the cache match the loaded ones field
  // for field.
  g_assert_cmpstr(warm.out.c_str(), ==, cold.out.c_str());
  // Exactly one line: every other enhancer, the Python ones included, came from its cache file.
  g_assert_cmpstr(warm.loaded.c_str(), ==, "test-all\n");
}

/* Damaged files read as corrupt; the plug-in loads and the file is rewritten. */
static void test_damaged_files(void) {
  g_autofree gchar *home = g_dir_make_tmp("velmora-cache-XXXXXX", nullptr);
  Start cold = start(home);
  g_autofree gchar *file = cache_file(home, "test-extractor");
  gchar *good = nullptr;
  gsize good_len = 0;
  g_assert_true(g_file_get_contents(file, &good, &good_len, nullptr));

  // One way of damaging the good file. Fields left out take their defaults, so only the last case
  // sets random.
  struct {
    const gchar *what;
    gsize cut;          /* keep this many bytes, or all */
    gssize patch_at;    /* overwrite 4 bytes here with 0xff, or -1 */
    gboolean random = FALSE; /* random bytes after the header */
  } cases[] = {
      {"empty", 0, -1},
      {"inside the magic", 5, -1},
      {"header only", 12, -1},
      {"inside the version string", 18, -1},
      {"last byte missing", good_len - 1, -1},
      {"another format version", good_len, 8},
      {"huge interface count", good_len, 12 + 4 + 4},
      {"bad string flag", good_len, 12},
      {"random contents", good_len, -1, TRUE},
  };
  for (auto &c : cases) {
    g_test_message("%s", c.what);
    // Each case starts from a fresh copy of the good bytes, so damage does not add up from case to
    // case.
    g_autofree gchar *bad = static_cast<gchar *>(g_memdup2(good, good_len));
    if (c.patch_at >= 0)
      memset(bad + c.patch_at, 0xff, 4);
    // Bytes from offset 12 on are replaced, so the first 12 header bytes stay intact.
    // g_test_rand_int_range follows the test seed, so a failing run can be repeated.
    for (gsize i = 12; c.random && i < good_len; i++)
      bad[i] = static_cast<gchar>(g_test_rand_int_range(0, 256));
    // A cut of good_len keeps the whole file; smaller cuts keep only the first cut bytes, and 0
    // writes an empty file.
    g_assert_true(g_file_set_contents(file, bad, MIN(c.cut, good_len), nullptr));

    Start s = start(home);
    // The damaged description must not be used: the extractor has to be loaded again.
    g_assert_nonnull(strstr(s.loaded.c_str(), "test-extractor"));
    g_assert_cmpstr(s.out.c_str(), ==, cold.out.c_str());
    gchar *now = nullptr;
    gsize now_len = 0;
    g_assert_true(g_file_get_contents(file, &now, &now_len, nullptr));
    // The rewritten file must be byte-identical to the one the cold start wrote, which also proves
    // the rewrite took place.
    g_assert_cmpmem(now, now_len, good, good_len);
    g_free(now);
  }
  g_free(good);
}

/* The test extractor alone, in a directory of @home, described as @version. */
static gchar *install_extractor(const gchar *home, const gchar *version) {
  gchar *dir = g_build_filename(home, "enhancers", nullptr);
  // Creating an existing directory succeeds, so later calls with a new version reuse it.
  g_assert_cmpint(g_mkdir_with_parents(dir, 0700), ==, 0);
  g_autofree gchar *link = g_build_filename(dir, "libtest-extractor.so", nullptr);
  // The symlink is made once. Later calls only rewrite the .plugin file, so a version change is
  // the only difference between starts.
  if (!g_file_test(link, G_FILE_TEST_EXISTS)) {
    // The first entry of the runner's ';'-separated extra path is taken to hold the built test
    // extractor.
    g_auto(GStrv) dirs = g_strsplit(g_getenv("VELMORA_ENHANCERS_EXTRA_PATH"), ";", -1);
    g_autofree gchar *module = g_build_filename(dirs[0], "libtest-extractor.so", nullptr);
    g_assert_cmpint(symlink(module, link), ==, 0);
  }
  // A key file naming the module and scheme, with only Version differing between calls.
  g_autofree gchar *info = g_strdup_printf("[Plugin]\nModule=test-extractor\nName=Test Extractor\n"
                                           "Version=%s\nX-Schemes=test-extract\n",
                                           version);
  g_autofree gchar *plugin = g_build_filename(dir, "test-extractor.plugin", nullptr);
  g_assert_true(g_file_set_contents(plugin, info, -1, nullptr));
  // The directory is returned for start's extra_path and is owned by the caller.
  return dir;
}

static std::string file_contents(const gchar *path) {
  gchar *contents = nullptr;
  gsize len = 0;
  g_assert_true(g_file_get_contents(path, &contents, &len, nullptr));
  // Built with an explicit length so embedded NUL bytes survive; the version checks search for
  // them.
  std::string s(contents, len);
  g_free(contents);
  return s;
}

/* A new enhancer version invalidates its description: the plug-in loads
 * once more and "cache.bin" is rewritten with the new version, which the
 * next start reads again without loading anything. */
static void test_version_change(void) {
  g_autofree gchar *home = g_dir_make_tmp("velmora-cache-XXXXXX", nullptr);
  g_autofree gchar *file = cache_file(home, "test-extractor");
  // Each version is started twice: first it must load the plug-in, then it must be served from the
  // cache.
  struct {
    const gchar *version;
    gboolean loads;
  } starts[] = {{"1.0", TRUE}, {"1.0", FALSE}, {"2.0-new", TRUE}, {"2.0-new", FALSE}};

  std::string first_out;
  for (auto &s : starts) {
    g_test_message("version %s", s.version);
    g_autofree gchar *dir = install_extractor(home, s.version);
    // The directory replaces the usual enhancer directories, so this extractor is the only one
    // found.
    Start st = start(home, nullptr, dir);
    g_assert_cmpstr(st.loaded.c_str(), ==, s.loads ? "test-extractor\n" : "");
    g_assert_nonnull(strstr(st.out.c_str(), "test-extractor VelmoraExtractable"));
    // The description does not include the version, so all four starts must print the same text as
    // the first.
    if (first_out.empty())
      first_out = st.out;
    g_assert_cmpstr(st.out.c_str(), ==, first_out.c_str());
    /* The stored version is a NUL-terminated string. */
    std::string contents = file_contents(file);
    g_assert_true(contents.find(std::string(s.version) + '\0') != std::string::npos);
    // After the change to "2.0-new" the old version string must be gone, showing that the file was
    // rewritten and not appended to.
    if (!g_str_equal(s.version, "1.0"))
      g_assert_true(contents.find(std::string("1.0") + '\0') == std::string::npos);
  }
}

static void test_disable(void) {
  struct {
    const gchar *value;
    gboolean disabled;
  } cases[] = {{"1", TRUE}, {"10", TRUE}, {"1yes", TRUE}, {"0", FALSE}, {"yes", FALSE}, {"", FALSE}};

  for (auto &c : cases) {
    g_test_message("VELMORA_DISABLE_CACHE=\"%s\"", c.value);
    // A fresh home for each case, so a file written by an earlier case cannot count.
    g_autofree gchar *home = g_dir_make_tmp("velmora-cache-XXXXXX", nullptr);
    start(home, c.value);
    g_autofree gchar *file = cache_file(home, "test-extractor");
    // The file exists exactly when the cache was left on.
    g_assert_cmpint(g_file_test(file, G_FILE_TEST_EXISTS), ==, !c.disabled);
  }
}

int main(int argc, char **argv) {
  // Child mode is checked before g_test_init, so a --describe process registers and runs no tests.
  if (argc > 1 && g_str_equal(argv[1], "--describe"))
    return describe();

  g_test_init(&argc, &argv, nullptr);
  // Saved after g_test_init. argv[0] is the path used to run this program again.
  self_path = argv[0];
  g_test_add_func("/enhancers/cache/cold-and-warm", test_cold_and_warm);
  g_test_add_func("/enhancers/cache/damaged-files", test_damaged_files);
  g_test_add_func("/enhancers/cache/disable", test_disable);
  g_test_add_func("/enhancers/cache/version-change", test_version_change);
  return g_test_run();
}
