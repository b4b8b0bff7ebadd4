/* Playlist documents of 10,000 entries (M3U, PLS, XSPF) from file URI to
 * media items: the bundled enhancers' parsers, fed as the playlist demuxer
 * feeds them (the whole file as bytes, entries resolved against the file's
 * URI), against totem-pl-parser on the same files in the same run. Prints
 * the median of several runs of each and the ratio (Velmora / peer; the
 * goal is at most 0.5).
 *
 *   bench-playlists [ENTRIES] [RUNS]
 */
#include <glib/gstdio.h>
#include <totem-pl-parser.h>
#include <velmora/velmora.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "velmora-playlist-formats.h"

namespace {

double now_ms() {
  return g_get_monotonic_time() / 1000.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/* Relative entries with titles and durations, as players write them. */
std::string make_document(const char *format, guint n) {
  std::string s;
  if (g_str_equal(format, "m3u")) {
    s = "#EXTM3U\n";
    for (guint i = 0; i < n; i++)
      s += "#EXTINF:" + std::to_string(60 + i % 300) + ",Artist " + std::to_string(i % 97) +
           " - Title " + std::to_string(i) + "\nmusic/album " + std::to_string(i / 12) + "/track " +
           std::to_string(i) + ".ogg\n";
  } else if (g_str_equal(format, "pls")) {
    s = "[playlist]\n";
    for (guint i = 1; i <= n; i++) {
      std::string k = std::to_string(i);
      s += "File" + k + "=music/album " + std::to_string(i / 12) + "/track " + k + ".ogg\nTitle" +
           k + "=Title " + k + "\nLength" + k + "=" + std::to_string(60 + i % 300) + "\n";
    }
    s += "NumberOfEntries=" + std::to_string(n) + "\nVersion=2\n";
  } else {
    s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n<trackList>\n";
    for (guint i = 0; i < n; i++)
      s += "<track><location>music/album%20" + std::to_string(i / 12) + "/track%20" +
           std::to_string(i) + ".ogg</location><title>Title " + std::to_string(i) +
           "</title><duration>" + std::to_string((60 + i % 300) * 1000) + "</duration></track>\n";
    s += "</trackList>\n</playlist>\n";
  }
  return s;
}

guint velmora_items(const char *format, const gchar *uri) {
  g_autoptr(GFile) file = g_file_new_for_uri(uri);
  gchar *contents = nullptr;
  gsize size = 0;
  g_assert_true(g_file_load_contents(file, nullptr, &contents, &size, nullptr, nullptr));
  g_autoptr(GUri) base = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  GListStore *playlist = g_list_store_new(VELMORA_TYPE_MEDIA_ITEM);
  if (g_str_equal(format, "m3u"))
    velmora::playlists::parse_m3u(base, contents, size, playlist, nullptr);
  else if (g_str_equal(format, "pls"))
    velmora::playlists::parse_pls(base, contents, size, playlist, nullptr);
  else
    velmora::playlists::parse_xspf(base, contents, size, playlist, nullptr, nullptr);
  guint n = g_list_model_get_n_items(G_LIST_MODEL(playlist));
  g_object_unref(playlist);
  g_free(contents);
  return n;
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

  printf("%-6s %8s %12s %12s %8s\n", "format", "entries", "velmora ms", "totem ms", "ratio");
  for (const char *format : {"m3u", "pls", "xspf"}) {
    std::string doc = make_document(format, entries);
    g_autofree gchar *name = g_strdup_printf("list.%s", format);
    g_autofree gchar *path = g_build_filename(dir, name, nullptr);
    g_assert_true(g_file_set_contents(path, doc.data(), static_cast<gssize>(doc.size()), nullptr));
    g_autofree gchar *uri = g_filename_to_uri(path, nullptr, nullptr);

    std::vector<double> ours, theirs;
    for (guint r = 0; r < runs; r++) {
      /* Alternate, so that both see the same machine load. */
      double t0 = now_ms();
      guint n_ours = velmora_items(format, uri);
      ours.push_back(now_ms() - t0);
      t0 = now_ms();
      guint n_theirs = totem_items(uri);
      theirs.push_back(now_ms() - t0);
      if (n_ours != entries || n_theirs != entries)
        g_printerr("%s: %u items here, %u by the peer, of %u\n", format, n_ours, n_theirs, entries);
    }
    double a = median(ours), b = median(theirs);
    printf("%-6s %8u %12.2f %12.2f %8.2f\n", format, entries, a, b, a / b);
    g_unlink(path);
  }
  g_rmdir(dir);
  return 0;
}
