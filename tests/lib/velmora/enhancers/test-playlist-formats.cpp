/* The bundled M3U, PLS and XSPF parsers without a pipeline: the items they
 * make from documents with awkward names, line ends and encodings; entry
 * resolution against GLib's own resolver; one change of the list per
 * document. */
#include <velmora/velmora.h>

#include <string>
#include <vector>

#include "velmora-playlist-entry-private.h"
#include "velmora-playlist-formats.h"

namespace {

/* ---- Entry resolution ---- */

/* Bases with and without an authority, a port, a query, escapes, dot
 * segments and a path of their own. */
const gchar *const bases[] = {
    "file:///music/lists/list.m3u",
    "file:///music/caf%C3%A9%20bar/list.m3u",
    "FILE:///Music/list.m3u",
    "file://host/share/list.pls",
    "file:///music/./a/../lists/list.m3u",
    "file:///",
    "http://Example.com:8080/a/b/list.m3u?x=1#top",
    "http://example.com",
    "foo:bar/list",
};

/* Names with what a path may hold and a URI may not, and what resolving
 * treats specially. */
const gchar *const entries[] = {
    "track.ogg",
    "sub dir/100% #1?.ogg",
    "/abs/path/x.flac",
    "caf\xc3\xa9 \xe6\x97\xa5.mp3",
    "na\xefve.ogg",
    "a//b.ogg",
    "dir/",
    "~user/-._~",
    "tab\there\x7f\x01.ogg",
    ":colon.ogg",
    "%41%2F%zz",
    "./x.ogg",
    "../up.ogg",
    "a/./b/../c.ogg",
    ".",
    "..",
    "/",
    "//server/share/x.ogg",
    "\\\\win\\share\\x.ogg",
    "C:\\Music\\x.mp3",
    "http://example.com/s.mp3",
    "data:,abc",
};

/* What the resolver gives for @entry: the URI, or "error". */
std::string resolved(const velmora::PlaylistResolver &resolver, const gchar *entry) {
  std::string uri;
  GError *error = nullptr;
  // A failed resolve must set @error; it is freed here and collapsed to the string "error", so a
  // failure compares equal to a reference failure and to nothing else.
  if (!resolver.resolve(entry, &uri, &error)) {
    g_assert_nonnull(error);
    g_error_free(error);
    return "error";
  }
  // A successful resolve must leave @error unset.
  g_assert_null(error);
  return uri;
}

// Computes the same entry with the per-call playlist_resolve_entry() against the parsed base. Any
// error is dropped and a null result becomes "error", the same string that resolved() returns.
std::string reference(GUri *base, const gchar *entry) {
  GError *error = nullptr;
  g_autofree gchar *uri = velmora::playlist_resolve_entry(base, entry, &error);
  g_clear_error(&error);
  return uri ? uri : "error";
}

void expect_same(const velmora::PlaylistResolver &resolver, GUri *base, const gchar *entry) {
  std::string uri = resolved(resolver, entry), expected = reference(base, entry);
  g_assert_cmpstr(uri.c_str(), ==, expected.c_str());
}

/* The resolver's short way gives what GLib's parse, join and print give,
 * for every base and every entry, and for random bytes. */
void test_resolve_as_glib() {
  for (const gchar *b : bases) {
    // G_URI_FLAGS_ENCODED keeps the bases' percent escapes as written. The assertion requires
    // every table entry to parse, even "foo:bar/list".
    g_autoptr(GUri) base = g_uri_parse(b, G_URI_FLAGS_ENCODED, nullptr);
    g_assert_nonnull(base);
    // One resolver per base, reused for all 22 fixed entries and then 500 random ones.
    velmora::PlaylistResolver resolver(base);
    for (const gchar *entry : entries)
      expect_same(resolver, base, entry);

    // sizeof counts the terminating NUL, so the upper bound of sizeof(alphabet) - 1 (exclusive)
    // picks only the 15 real characters, indices 0 to 14.
    constexpr gchar alphabet[] = "aZ9-._~/%#?: \t\\";
    for (guint i = 0; i < 500; i++) {
      std::string entry;
      // Lengths run from 1 to 11 because the end is exclusive. Half the characters come from the
      // alphabet and half are bytes from 1 to 255, which may be invalid UTF-8. NUL is never drawn,
      // since it would cut the string passed on through c_str().
      for (gint n = g_test_rand_int_range(1, 12); n > 0; n--) {
        if (g_test_rand_bit())
          entry += alphabet[g_test_rand_int_range(0, sizeof(alphabet) - 1)];
        else
          entry += static_cast<gchar>(g_test_rand_int_range(1, 256));
      }
      expect_same(resolver, base, entry.c_str());
    }
  }
}

/* A few results spelt out, so that the reference itself is pinned. */
void test_resolve_examples() {
  struct {
    const gchar *entry, *uri;
  } cases[] = {
      {"sub dir/100% #1?.ogg", "file:///music/lists/sub%20dir/100%25%20%231%3F.ogg"},
      {"caf\xc3\xa9.ogg", "file:///music/lists/caf%C3%A9.ogg"},
      {"/abs/x.flac", "file:///abs/x.flac"},
      {"../up.ogg", "file:///music/up.ogg"},
      {"//server/x.ogg", "file://server/x.ogg"},
      {"HTTP://Example.com/A?b#c", "HTTP://Example.com/A?b#c"},
  };
  g_autoptr(GUri) base = g_uri_parse(bases[0], G_URI_FLAGS_ENCODED, nullptr);
  velmora::PlaylistResolver resolver(base);
  for (auto &c : cases) {
    std::string uri = resolved(resolver, c.entry);
    g_assert_cmpstr(uri.c_str(), ==, c.uri);
  }
}

/* ---- Documents ---- */

struct Expected {
  const gchar *uri;
  const gchar *title; /* the item's: from the document, else from the URI */
  gdouble seconds;    /* the duration tag, 0 for none */
};

// path is also the GTest name, and ok is what parse() must return.
struct DocumentCase {
  const gchar *path;
  const gchar *format;
  std::string document;
  gboolean ok;
  std::vector<Expected> items;
};

const gchar *const base_uri = "file:///music/lists/list";

// Any format other than "m3u" or "pls" goes to the XSPF parser. Only that parser is given a
// GError, and its return value must match whether the error was set.
gboolean parse(const gchar *format, const std::string &doc, GListStore *playlist) {
  g_autoptr(GUri) base = g_uri_parse(base_uri, G_URI_FLAGS_ENCODED, nullptr);
  if (g_str_equal(format, "m3u"))
    return velmora::playlists::parse_m3u(base, doc.data(), doc.size(), playlist, nullptr);
  if (g_str_equal(format, "pls"))
    return velmora::playlists::parse_pls(base, doc.data(), doc.size(), playlist, nullptr);
  GError *error = nullptr;
  gboolean ok =
      velmora::playlists::parse_xspf(base, doc.data(), doc.size(), playlist, nullptr, &error);
  g_assert_true(ok == (error == nullptr));
  g_clear_error(&error);
  return ok;
}

const std::string xspf_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList>";

// The expected items record how each parser treats its input. In the binary M3U, bytes that are
// not UTF-8 come back as Latin-1 converted to UTF-8, so \xff gives C3 BF. The embedded NUL cuts
// "x\0y.ogg" to "x". In the PLS case, File01 and FILE1 share index 1 and the later File01 wins,
// while Title1 and length1 still apply to it. File3 is empty and Filex has no number, so neither
// yields an item. A truncated XSPF still returns TRUE with the complete tracks.
const DocumentCase document_cases[] = {
    {"/playlist-formats/m3u/crlf-and-names",
     "m3u",
     "#EXTM3U\r\n#EXTINF:123,Artist - Song, live\r\nsub dir/100% #1?.ogg\r\n#EXTINF:-1,\r\n"
     "/abs/x.flac\r\n#EXTVLCOPT:network-caching=1000\r\nhttp://example.com/s.mp3\r\n",
     TRUE,
     {{"file:///music/lists/sub%20dir/100%25%20%231%3F.ogg", "Artist - Song, live", 123},
      {"file:///abs/x.flac", "x.flac", 0},
      {"http://example.com/s.mp3", nullptr, 0}}},
    {"/playlist-formats/m3u/latin1-spaces-and-nul",
     "m3u",
     "#EXTM3U\n\n  #EXTINF:2.5 tvg-id=\"x\",Caf\xe9\n  caf\xe9.ogg  \n# note\n../up.ogg\n" +
         std::string("x\0y.ogg\n", 8),
     TRUE,
     {{"file:///music/lists/caf%C3%A9.ogg", "Caf\xc3\xa9", 2.5},
      {"file:///music/up.ogg", "up", 0},
      {"file:///music/lists/x", "x", 0}}},
    {"/playlist-formats/m3u/title-of-its-own-name",
     "m3u",
     "#EXTINF:1,track 1\ntrack 1.ogg\n#EXTINF:0,Other\nother.ogg\n",
     TRUE,
     {{"file:///music/lists/track%201.ogg", "track 1", 1},
      {"file:///music/lists/other.ogg", "Other", 0}}},
    {"/playlist-formats/m3u/binary",
     "m3u",
     std::string("\xff\xfe\x01\n\x80\r\n", 7),
     TRUE,
     {{"file:///music/lists/%C3%BF%C3%BE%01", "\xc3\xbf\xc3\xbe\x01", 0},
      {"file:///music/lists/%C2%80", "\xc2\x80", 0}}},
    {"/playlist-formats/pls/keys-in-any-order",
     "pls",
     "[playlist]\r\nfile2=b.ogg\r\nTitle2=Two\r\nFILE1=a b.ogg\r\nlength1=61\r\nTitle1=One\r\n"
     "File3=\r\nFilex=bad.ogg\r\nFile01=c d.ogg\r\nNumberOfEntries=3\r\nVersion=2\r\n",
     TRUE,
     {{"file:///music/lists/c%20d.ogg", "One", 61}, {"file:///music/lists/b.ogg", "Two", 0}}},
    {"/playlist-formats/pls/latin1",
     "pls",
     "[playlist]\nFile1=\xe9t\xe9.mp3\nLength1=-1\n",
     TRUE,
     {{"file:///music/lists/%C3%A9t%C3%A9.mp3", "\xc3\xa9t\xc3\xa9", 0}}},
    {"/playlist-formats/xspf/tracks",
     "xspf",
     xspf_head +
         "<track><location> one.ogg </location><location>two.ogg</location>"
         "<title><![CDATA[A & B]]></title><duration>1500</duration></track>"
         "<track><title>No location</title></track>"
         "<track><location>http://example.com/x.ogg</location><duration>abc</duration></track>"
         "<track><location>/abs/y.ogg</location><title> </title><duration>-5</duration></track>"
         "</trackList></playlist>\n",
     TRUE,
     {{"file:///music/lists/one.ogg", "A & B", 1.5},
      {"http://example.com/x.ogg", nullptr, 0},
      {"file:///abs/y.ogg", "y", 0}}},
    {"/playlist-formats/xspf/locations-are-uris",
     "xspf",
     xspf_head +
         "<track><location>album%201/track%20%231.ogg</location></track>"
         "<track><location>../up.ogg?v=2#t=3</location></track>"
         "<track><location>/abs/caf%C3%A9.ogg</location></track>"
         "<track><location>raw name \xc3\xa9.ogg</location></track>"
         "<track><location>100%.ogg</location></track>"
         "</trackList></playlist>\n",
     TRUE,
     {{"file:///music/lists/album%201/track%20%231.ogg", "track #1", 0},
      {"file:///music/up.ogg?v=2#t=3", "up", 0},
      {"file:///abs/caf%C3%A9.ogg", "caf\xc3\xa9", 0},
      {"file:///music/lists/raw%20name%20%C3%A9.ogg", "raw name \xc3\xa9", 0},
      {"file:///music/lists/100%25.ogg", "100%", 0}}},
    {"/playlist-formats/xspf/truncated",
     "xspf",
     xspf_head + "<track><location>a.ogg</location></track><track><locat",
     TRUE,
     {{"file:///music/lists/a.ogg", "a", 0}}},
    {"/playlist-formats/xspf/not-xml", "xspf", "#EXTM3U\na.ogg\n", FALSE, {}},
};

/* The items of a document, all there at once: one change of the list. */
void test_document(gconstpointer data) {
  // data points into the static document_cases, so it stays valid for the whole test run.
  auto *tc = static_cast<const DocumentCase *>(data);
  g_autoptr(GListStore) playlist = g_list_store_new(VELMORA_TYPE_MEDIA_ITEM);
  struct {
    guint calls = 0, position = 0, removed = 0, added = 0;
  } changes;
  // The unary + turns the captureless lambda into a plain function pointer that G_CALLBACK can
  // cast. The last parameter receives &changes as user data. The handler keeps only the last
  // emission's arguments and counts the calls.
  g_signal_connect(playlist, "items-changed",
                   G_CALLBACK(+[](GListModel *, guint position, guint removed, guint added,
                                  decltype(changes) *c) noexcept {
                     c->calls++;
                     c->position = position;
                     c->removed = removed;
                     c->added = added;
                   }),
                   &changes);

  // Items are checked even when parse fails; the not-xml case expects FALSE and no items.
  g_assert_cmpint(parse(tc->format, tc->document, playlist), ==, tc->ok);

  guint n = g_list_model_get_n_items(G_LIST_MODEL(playlist));
  g_assert_cmpuint(n, ==, tc->items.size());
  // A non-empty document must arrive as exactly one insertion at 0 of all n items, never item by
  // item. An empty result must emit nothing.
  g_assert_cmpuint(changes.calls, ==, n > 0 ? 1 : 0);
  if (n > 0) {
    g_assert_cmpuint(changes.position, ==, 0);
    g_assert_cmpuint(changes.removed, ==, 0);
    g_assert_cmpuint(changes.added, ==, n);
  }
  for (guint i = 0; i < n; i++) {
    const Expected &e = tc->items[i];
    // g_list_model_get_item returns a new reference, which g_autoptr releases.
    g_autoptr(VelmoraMediaItem) item =
        static_cast<VelmoraMediaItem *>(g_list_model_get_item(G_LIST_MODEL(playlist), i));
    g_assert_cmpstr(velmora_media_item_get_uri(item), ==, e.uri);
    g_autofree gchar *title = velmora_media_item_get_title(item);
    g_assert_cmpstr(title, ==, e.title);
    g_autoptr(GstTagList) tags = velmora_media_item_get_tags(item);
    // Starting at 0 lets an item with no duration tag match a seconds value of 0.
    guint64 duration = 0;
    gst_tag_list_get_uint64(tags, GST_TAG_DURATION, &duration);
    // The tag is in nanoseconds. An XSPF <duration>1500</duration>, read as milliseconds, is
    // stored as 1.5 * GST_SECOND and gives 1.5 here.
    g_assert_cmpfloat_with_epsilon(static_cast<gdouble>(duration) / GST_SECOND, e.seconds, 1e-9);
  }
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  g_test_add_func("/playlist-formats/resolve/as-glib", test_resolve_as_glib);
  g_test_add_func("/playlist-formats/resolve/examples", test_resolve_examples);
  // Each case is registered by address in the static array, so the pointer outlives g_test_run.
  for (const auto &tc : document_cases)
    g_test_add_data_func(tc.path, &tc, test_document);

  return g_test_run();
}
