/* Playlist documents of 10,000 entries (M3U, PLS, XSPF) from file URI to
 * media items, as a player gets them: the file read, a new instance of the
 * bundled enhancer made through libpeas (the enhancer director makes one
 * for every document) and its parse function called through the
 * playlistable interface on the file's bytes, entries resolved against the
 * file's URI. Against totem-pl-parser on the same files in the same run.
 *
 * A player keeps the items in its queue, so they are checked (URI, title,
 * duration) and released after the clock stops; the release is timed on
 * its own. Prints the median of several runs of each and the ratio
 * (Velmora / peer; the goal is at most 0.5), the spread (lowest and highest
 * ratio of one run against its neighbour), the median release time and the
 * ratio with the release counted.
 *
 *   bench-playlists [ENTRIES] [RUNS]
 */
#include <glib/gstdio.h>
#include <libpeas.h>
#include <totem-pl-parser.h>
#include <velmora/velmora.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double now_ms() {
  return g_get_monotonic_time() / 1000.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/* What the document says of entry @i; XSPF gives the path escaped. */
struct Entry {
  std::string path, title;
  guint seconds;
};

std::string escaped(const std::string &path) {
  g_autofree gchar *s = g_uri_escape_string(path.c_str(), "/", TRUE);
  return s;
}

Entry entry(const char *format, guint i) {
  if (g_str_equal(format, "pls")) {
    std::string k = std::to_string(i + 1);
    return {"music/album " + std::to_string((i + 1) / 12) + "/track " + k + ".ogg", "Title " + k,
            60 + (i + 1) % 300};
  }
  std::string title = g_str_equal(format, "m3u")
                          ? "Artist " + std::to_string(i % 97) + " - Title " + std::to_string(i)
                          : "Title " + std::to_string(i);
  return {"music/album " + std::to_string(i / 12) + "/track " + std::to_string(i) + ".ogg", title,
          60 + i % 300};
}

/* Relative entries with titles and durations, as players write them. */
std::string make_document(const char *format, guint n) {
  std::string s;
  if (g_str_equal(format, "m3u")) {
    s = "#EXTM3U\n";
    for (guint i = 0; i < n; i++) {
      Entry e = entry(format, i);
      s += "#EXTINF:" + std::to_string(e.seconds) + "," + e.title + "\n" + e.path + "\n";
    }
  } else if (g_str_equal(format, "pls")) {
    s = "[playlist]\n";
    for (guint i = 0; i < n; i++) {
      Entry e = entry(format, i);
      std::string k = std::to_string(i + 1);
      s += "File" + k + "=" + e.path + "\nTitle" + k + "=" + e.title + "\nLength" + k + "=" +
           std::to_string(e.seconds) + "\n";
    }
    s += "NumberOfEntries=" + std::to_string(n) + "\nVersion=2\n";
  } else {
    s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n<trackList>\n";
    for (guint i = 0; i < n; i++) {
      Entry e = entry(format, i);
      s += "<track><location>" + escaped(e.path) + "</location><title>" + e.title +
           "</title><duration>" + std::to_string(e.seconds * 1000) + "</duration></track>\n";
    }
    s += "</trackList>\n</playlist>\n";
  }
  return s;
}

/* The bundled enhancers, loaded as the library loads them. */
PeasEngine *engine;

GListStore *velmora_parse(const char *format, const gchar *uri) {
  g_autoptr(GFile) file = g_file_new_for_uri(uri);
  gchar *contents = nullptr;
  gsize size = 0;
  g_assert_true(g_file_load_contents(file, nullptr, &contents, &size, nullptr, nullptr));
  g_autoptr(GBytes) bytes = g_bytes_new_take(contents, size);
  g_autoptr(GUri) base = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);

  g_autofree gchar *module = g_strconcat("velmora-", format, nullptr);
  PeasPluginInfo *info = peas_engine_get_plugin_info(engine, module);
  g_assert_nonnull(info);
  g_assert_true(peas_engine_load_plugin(engine, info));
  g_autoptr(GObject) enhancer =
      peas_engine_create_extension(engine, info, VELMORA_TYPE_PLAYLISTABLE, nullptr);

  /* What the director's call of the interface comes down to. */
  GListStore *playlist = g_list_store_new(VELMORA_TYPE_MEDIA_ITEM);
  g_assert_true(VELMORA_PLAYLISTABLE_GET_IFACE(enhancer)->parse(
      VELMORA_PLAYLISTABLE(enhancer), base, bytes, playlist, nullptr, nullptr));
  return playlist;
}

/* Every item is complete: the entry's URI (the path escaped, as XSPF
 * writes it and the others do not, resolved against the document's URI),
 * title and duration. */
void check_items(const char *format, const gchar *uri, GListModel *playlist, guint entries) {
  g_assert_cmpuint(g_list_model_get_n_items(playlist), ==, entries);
  for (guint i = 0; i < entries; i++) {
    Entry e = entry(format, i);
    g_autofree gchar *expected =
        g_uri_resolve_relative(uri, escaped(e.path).c_str(), G_URI_FLAGS_ENCODED, nullptr);
    auto *item = static_cast<VelmoraMediaItem *>(g_list_model_get_item(playlist, i));
    g_assert_cmpstr(velmora_media_item_get_uri(item), ==, expected);
    g_autofree gchar *title = velmora_media_item_get_title(item);
    g_assert_cmpstr(title, ==, e.title.c_str());
    GstTagList *tags = velmora_media_item_get_tags(item);
    guint64 duration = 0;
    g_assert_true(gst_tag_list_get_uint64(tags, GST_TAG_DURATION, &duration));
    g_assert_cmpuint(duration, ==, e.seconds * GST_SECOND);
    gst_tag_list_unref(tags);
    gst_object_unref(item);
  }
}

guint totem_items(const gchar *uri) {
  TotemPlParser *parser = totem_pl_parser_new();
  guint n = 0;
  g_signal_connect(parser, "entry-parsed",
                   G_CALLBACK(+[](TotemPlParser *, const char *, GHashTable *, guint *count) {
                     (*count)++;
                   }),
                   &n);
  TotemPlParserResult result = totem_pl_parser_parse(parser, uri, FALSE);
  g_assert_cmpint(result, ==, TOTEM_PL_PARSER_RESULT_SUCCESS);
  g_object_unref(parser);
  return n;
}

} // namespace

int main(int argc, char **argv) {
  velmora_init(&argc, &argv);
  guint entries = argc > 1 ? static_cast<guint>(g_ascii_strtoull(argv[1], nullptr, 10)) : 10000;
  guint runs = argc > 2 ? static_cast<guint>(g_ascii_strtoull(argv[2], nullptr, 10)) : 7;
  g_autofree gchar *dir = g_dir_make_tmp("velmora-bench-playlists-XXXXXX", nullptr);
  engine = peas_engine_new();
  peas_engine_add_search_path(engine, BENCH_PLAYLISTS_DIR, nullptr);

  printf("%-6s %8s %12s %12s %8s %13s %12s %14s\n", "format", "entries", "velmora ms", "totem ms",
         "ratio", "ratio spread", "release ms", "with release");
  for (const char *format : {"m3u", "pls", "xspf"}) {
    std::string doc = make_document(format, entries);
    g_autofree gchar *name = g_strdup_printf("list.%s", format);
    g_autofree gchar *path = g_build_filename(dir, name, nullptr);
    g_assert_true(g_file_set_contents(path, doc.data(), static_cast<gssize>(doc.size()), nullptr));
    g_autofree gchar *uri = g_filename_to_uri(path, nullptr, nullptr);

    std::vector<double> ours, theirs, ratios, release;
    for (guint r = 0; r < runs; r++) {
      /* Alternate, so that both see the same machine load. */
      double t0 = now_ms();
      GListStore *playlist = velmora_parse(format, uri);
      ours.push_back(now_ms() - t0);
      check_items(format, uri, G_LIST_MODEL(playlist), entries);
      t0 = now_ms();
      g_object_unref(playlist);
      release.push_back(now_ms() - t0);

      t0 = now_ms();
      guint n_theirs = totem_items(uri);
      theirs.push_back(now_ms() - t0);
      if (n_theirs != entries)
        g_printerr("%s: %u entries by the peer, of %u\n", format, n_theirs, entries);
      ratios.push_back(ours.back() / theirs.back());
    }
    double a = median(ours), b = median(theirs), c = median(release);
    printf("%-6s %8u %12.2f %12.2f %8.2f %6.2f-%-6.2f %12.2f %14.2f\n", format, entries, a, b,
           a / b, *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()), c, (a + c) / b);
    g_unlink(path);
  }
  g_rmdir(dir);
  g_object_unref(engine);
  return 0;
}
