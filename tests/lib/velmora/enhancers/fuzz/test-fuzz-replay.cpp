/* Replays the seeds and crashers of every fuzz target (tools/fuzz.sh)
 * through the same entry points, so that what libFuzzer once found stays
 * fixed in every build.
 *
 *   test-fuzz-replay --make-seeds DIR   writes the binary seeds into DIR */
#include <glib/gstdio.h>

#include <string>

#include "fuzz-targets.h"
#include "velmora-cache-private.h"
#include "velmora-enhancer-proxy-list.h"
#include "velmora-enhancer-proxy.h"
#include "velmora-harvest-private.h"
#include "velmora-init.h"

namespace {

// Runs the target once on each file in VELMORA_FUZZ_DATA_DIR/KIND/TARGET, skipping names that
// start with a dot, and returns how many ran. A directory that cannot be opened counts as zero
// files rather than failing.
guint replay_dir(const VelmoraFuzzTarget *target, const gchar *kind) {
  g_autofree gchar *dir = g_build_filename(VELMORA_FUZZ_DATA_DIR, kind, target->name, nullptr);
  GDir *d = g_dir_open(dir, 0, nullptr);
  if (!d)
    return 0;
  guint n = 0;
  while (const gchar *name = g_dir_read_name(d)) {
    if (name[0] == '.')
      continue;
    g_autofree gchar *path = g_build_filename(dir, name, nullptr);
    gchar *contents = nullptr;
    gsize size = 0;
    // An unreadable file fails the test instead of being skipped.
    g_assert_true(g_file_get_contents(path, &contents, &size, nullptr));
    // Logged before the run, so an input that crashes is named in the test output.
    g_test_message("%s/%s", kind, name);
    target->run(reinterpret_cast<const guint8 *>(contents), size);
    g_free(contents);
    n++;
  }
  g_dir_close(d);
  return n;
}

void test_replay(gconstpointer data) {
  auto *target = static_cast<const VelmoraFuzzTarget *>(data);
  guint seeds = replay_dir(target, "seeds");
  // Crashers are optional, and a target with none simply replays zero files.
  replay_dir(target, "crashers");
  /* Every target starts from seeds: without them libFuzzer seldom gets
   * past a file header. */
  g_assert_cmpuint(seeds, >, 0);
  /* The empty input, which libFuzzer always tries first. */
  target->run(reinterpret_cast<const guint8 *>(""), 0);
}

// Copies FROM into DIR/TARGET/NAME with PREFIX put in front, creating the target directory first.
// The source must be readable.
void copy_to(const gchar *from, const gchar *dir, const gchar *target, const gchar *name,
             const std::string &prefix = {}) {
  gchar *contents = nullptr;
  gsize size = 0;
  g_assert_true(g_file_get_contents(from, &contents, &size, nullptr));
  g_autofree gchar *target_dir = g_build_filename(dir, target, nullptr);
  g_mkdir_with_parents(target_dir, 0755);
  g_autofree gchar *path = g_build_filename(target_dir, name, nullptr);
  std::string all = prefix + std::string(contents, size);
  g_assert_true(g_file_set_contents(path, all.data(), static_cast<gssize>(all.size()), nullptr));
  g_free(contents);
}

/* The binary seeds are files the library itself wrote. */
int make_seeds(const gchar *dir) {
  // Setup leaves VELMORA_DISABLE_CACHE unset, so the enhancer's description file is expected to
  // exist by the time it is copied below. copy_to asserts that it can be read.
  velmora_fuzz_setup();
  VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_get_global_enhancer_proxies(), "fuzz-enhancer");

  g_autofree gchar *description = velmora_cache_build_path("fuzz-enhancer", "cache.bin", nullptr);
  copy_to(description, dir, "cache-reader", "description.bin");

  g_autoptr(GUri) uri = g_uri_parse("fuzz://example.com/watch?v=1", G_URI_FLAGS_ENCODED, nullptr);
  VelmoraHarvest *harvest = velmora_harvest_new();
  // The harvest is filled with every part velmora_harvest_unpack returns: a URI text, tags, a
  // table of contents with chapters and a track, and headers. The seed therefore exercises each
  // section of the file.
  velmora_harvest_fill_with_text(harvest, "text/x-uri", g_strdup("http://example.com/media.ogg"));
  velmora_harvest_tags_add(harvest, GST_TAG_TITLE, "A title", GST_TAG_ARTIST, "An artist", nullptr);
  velmora_harvest_toc_add(harvest, GST_TOC_ENTRY_TYPE_CHAPTER, "Intro", 0, 1.5);
  velmora_harvest_toc_add(harvest, GST_TOC_ENTRY_TYPE_CHAPTER, "Rest", 1.5, -1);
  velmora_harvest_toc_add(harvest, GST_TOC_ENTRY_TYPE_TRACK, "Track", 0, 3);
  velmora_harvest_headers_set(harvest, "User-Agent", "Fuzz/1.0", "Cookie", "a=b", nullptr);
  g_autoptr(GDateTime) far = g_date_time_new_utc(2200, 1, 1, 0, 0, 0);
  // An expiration far ahead of any replay.
  velmora_harvest_set_expiration_date_utc(harvest, far);
  velmora_harvest_export_to_cache(harvest, proxy, nullptr, uri);
  gst_object_unref(harvest);
  g_autofree gchar *harvest_file = velmora_harvest_cache_filename(proxy, uri);
  copy_to(harvest_file, dir, "harvest-cache", "harvest.bin");

  /* An old stamp, so the cleanup runs and reads the harvest after it. */
  GByteArray *stamp = velmora_cache_create();
  velmora_cache_store_int64(stamp, 0);
  g_autofree gchar *stamp_file = velmora_cache_build_path("cleanup.bin", nullptr);
  g_assert_true(velmora_cache_write(stamp_file, stamp, nullptr));
  // The prefix byte is the stamp's length, matching cleanup_bin, which takes that many bytes after
  // the first as cleanup.bin and the rest as the harvest file. For example, a 16-byte stamp gives
  // the byte 16, then the stamp, then the harvest.
  copy_to(stamp_file, dir, "cleanup-bin", "stamp-and-harvest.bin",
          std::string(1, static_cast<char>(stamp->len)));
  g_byte_array_unref(stamp);
  g_autofree gchar *seed = g_build_filename(dir, "cleanup-bin", "stamp-and-harvest.bin", nullptr);
  gchar *contents = nullptr;
  gsize size = 0;
  g_assert_true(g_file_get_contents(seed, &contents, &size, nullptr));
  g_autofree gchar *harvest_contents = nullptr;
  gsize harvest_size = 0;
  g_assert_true(g_file_get_contents(harvest_file, &harvest_contents, &harvest_size, nullptr));
  // The harvest file's bytes are appended after the prefix and the stamp to complete that layout.
  std::string both = std::string(contents, size) + std::string(harvest_contents, harvest_size);
  g_assert_true(g_file_set_contents(seed, both.data(), static_cast<gssize>(both.size()), nullptr));
  g_free(contents);
  gst_object_unref(proxy);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // Seed generation needs exactly two arguments and returns before g_test_init, so it runs no
  // tests.
  if (argc == 3 && g_str_equal(argv[1], "--make-seeds"))
    return make_seeds(argv[2]);

  g_test_init(&argc, &argv, nullptr);
  velmora_fuzz_setup();
  // Adds one test per named target, walking the table up to its nameless terminator; each test is
  // named /enhancers/fuzz/NAME.
  for (const VelmoraFuzzTarget *t = velmora_fuzz_targets; t->name; t++) {
    g_autofree gchar *path = g_strdup_printf("/enhancers/fuzz/%s", t->name);
    g_test_add_data_func(path, t, test_replay);
  }
  return g_test_run();
}
