/* Tests of the server's state document: the exact bytes for a known state,
 * string escaping and number formatting, and random titles that must always
 * give a document that parses. */
#include <velmora/velmora.h>

#include "velmora-server-json-private.h"
#include "velmora-server-test-json.h"

#include <clocale>
#include <cmath>
#include <string>

using velmora_test::json_checker;

namespace {

// Returns exactly what append_string writes to an empty GString. Length -1 reads up to the first
// NUL, and copying out->len bytes keeps any NUL in the output.
std::string quoted(const gchar *text, gssize length = -1) {
  g_autoptr(GString) out = g_string_new(nullptr);
  velmora_server_json_append_string(out, text, length);
  return std::string(out->str, out->len);
}

// Each value shows one rule: position 12.9 is written as 12 (whole seconds, cut rather than
// rounded), speed 1 as 1.00 and volume 0.8 as 0.80.
VelmoraServerJsonState known_state() {
  VelmoraServerJsonState state = {};
  state.state = VELMORA_PLAYER_STATE_PLAYING;
  state.position = 12.9;
  state.speed = 1;
  state.volume = 0.8;
  state.mute = FALSE;
  state.controllable = TRUE;
  state.played_index = 0;
  state.progression = VELMORA_QUEUE_PROGRESSION_CONSECUTIVE;
  return state;
}

/* A comma-decimal locale, from the tests' LOCPATH when the system has none. */
bool use_comma_locale() {
  if (const gchar *locpath = g_getenv("VELMORA_TEST_LOCPATH"))
    g_setenv("LOCPATH", locpath, TRUE);
  // Returns false instead of asserting, so the caller decides what a missing locale means.
  return setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

void test_document_bytes() {
  // Each item is an id, a title and a duration. A null title becomes JSON null, and 215.7 s is
  // written as 215.
  VelmoraServerJsonItem items[] = {
      {3, "First", 215.7},
      {4, nullptr, 0},
  };
  VelmoraServerJsonState state = known_state();
  g_autofree gchar *doc = velmora_server_json_build(&state, items, G_N_ELEMENTS(items));
  // Compared byte for byte: keys come in a fixed order with no whitespace, and n_items comes from
  // the count argument.
  g_assert_cmpstr(doc, ==,
                  "{\"state\":\"playing\",\"position\":12,\"speed\":1.00,\"volume\":0.80,"
                  "\"mute\":false,\"queue\":{\"controllable\":true,\"played_index\":0,"
                  "\"n_items\":2,\"progression\":\"consecutive\",\"items\":[{\"id\":3,"
                  "\"title\":\"First\",\"duration\":215},{\"id\":4,\"title\":null,"
                  "\"duration\":0}]}}");

  /* An empty queue, nothing playing, every other name. */
  state = {};
  state.state = VELMORA_PLAYER_STATE_BUFFERING;
  state.position = 59.99;
  state.speed = 1.5;
  state.volume = 2;
  state.mute = TRUE;
  // G_MAXUINT is written out in full as 4294967295.
  state.played_index = G_MAXUINT;
  state.progression = VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM;
  // No items with a count of 0 still gives an empty array.
  g_autofree gchar *empty = velmora_server_json_build(&state, nullptr, 0);
  g_assert_cmpstr(empty, ==,
                  "{\"state\":\"buffering\",\"position\":59,\"speed\":1.50,\"volume\":2.00,"
                  "\"mute\":true,\"queue\":{\"controllable\":false,"
                  "\"played_index\":4294967295,\"n_items\":0,\"progression\":\"repeat_item\","
                  "\"items\":[]}}");
  g_assert_true(json_checker(empty).valid());
}

void test_strings() {
  // Each row gives the input, its length (-1 reads up to the NUL) and the exact quoted output.
  // Invalid UTF-8 is replaced byte by byte, so a cut-off two-byte tail gives two replacements, and
  // a bad byte before a quote does not swallow the quote.
  const struct {
    const gchar *text;
    gssize length;
    const gchar *expected;
  } rows[] = {
      {"Plain title", -1, "\"Plain title\""},
      {"", -1, "\"\""},
      {"Say \"hi\"", -1, "\"Say \\\"hi\\\"\""},
      {"back\\slash", -1, "\"back\\\\slash\""},
      {"a\nb\tc\rd\be\ff", -1, "\"a\\nb\\tc\\rd\\be\\ff\""},
      {"\x01\x1f", -1, "\"\\u0001\\u001f\""},
      {"nul\0inside", 10, "\"nul\\u0000inside\""},
      /* Valid UTF-8, DEL and "/" are copied byte for byte. */
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 / \x7f", -1,
       "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 / \x7f\""},
      /* File names in another encoding: one U+FFFD per bad byte. */
      {"caf\xe9.ogg", -1, "\"caf\xef\xbf\xbd.ogg\""},
      {"cut \xe2\x82", -1, "\"cut \xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xff\"", -1, "\"\xef\xbf\xbd\\\"\""},
      {"\xed\xa0\x80", -1, "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto &row : rows) {
    std::string out = quoted(row.text, row.length);
    g_assert_cmpstr(out.c_str(), ==, row.expected);
    json_checker check(out);
    // Besides matching the exact bytes, every output must parse as JSON.
    g_assert_true(check.valid());
  }
  // A null pointer gives the bare word null, not a quoted string.
  std::string null_text = quoted(nullptr);
  g_assert_cmpstr(null_text.c_str(), ==, "null");

  /* A valid title comes back unchanged from a JSON parser. */
  const gchar *title = "Quote \" back \\ tab \t \xe2\x82\xac";
  // strings holds the decoded values, so comparing with the title shows that parsing undoes the
  // escaping exactly.
  json_checker check(quoted(title));
  g_assert_true(check.valid());
  g_assert_cmpuint(check.strings.size(), ==, 1);
  g_assert_cmpstr(check.strings[0].c_str(), ==, title);
}

void test_numbers() {
  const struct {
    // Decimals round to two places, so 0.005 gives 0.01, while whole seconds are cut, so 59.99
    // gives 59. A negative keeps its sign as text but gives 0 seconds, NaN and infinity give 0.00
    // and 0, and 1e20 is written in full while its seconds stop at G_MAXUINT64.
    gdouble value;
    const gchar *decimal;
    guint64 seconds;
  } rows[] = {
      {1.5, "1.50", 1},
      {0.005, "0.01", 0},
      {59.99, "59.99", 59},
      {-3.5, "-3.50", 0},
      {NAN, "0.00", 0},
      {INFINITY, "0.00", 0},
      /* Never cut short, however large. */
      {1e20, "100000000000000000000.00", G_MAXUINT64},
  };
  // Both passes expect the same strings, so the output must not follow LC_NUMERIC.
  for (int pass = 0; pass < 2; pass++) {
    /* The second pass runs in a comma-decimal locale. */
    if (pass == 1)
      g_assert_true(use_comma_locale());
    for (const auto &row : rows) {
      g_autoptr(GString) out = g_string_new(nullptr);
      velmora_server_json_append_decimal(out, row.value);
      g_assert_cmpstr(out->str, ==, row.decimal);
      g_assert_cmpuint(velmora_server_json_whole_seconds(row.value), ==, row.seconds);
    }
    VelmoraServerJsonState state = known_state();
    state.speed = 1.25;
    g_autofree gchar *doc = velmora_server_json_build(&state, nullptr, 0);
    // The whole document is checked too, so no field may use a formatter that depends on the
    // locale.
    g_assert_nonnull(strstr(doc, "\"speed\":1.25,\"volume\":0.80,"));
    g_assert_true(json_checker(doc).valid());
  }
  setlocale(LC_NUMERIC, "C");
}

/* Random bytes as titles, with the characters that matter weighted up:
 * every document parses, and titles that were valid UTF-8 without control
 * characters come back unchanged. */
void test_fuzz_titles() {
  // Weighted bytes that exercise escaping and UTF-8 replacement, with '/' and 'u' included.
  static const guchar interesting[] = {'"', '\\', 0, '\n', 0x1f, 0x7f, 0x80, 0xbf, 0xc0,
                                       0xc3, 0xe2, 0xed, 0xf0, 0xf4, 0xf8, 0xff, '/', 'u'};
  g_autoptr(GRand) rand = g_rand_new_with_seed(g_test_rand_int());
  velmora_test::fuzz_budget budget(3000);
  while (budget.next()) {
    // Zero to five items, so empty queues are covered too.
    guint n_items = g_rand_int_range(rand, 0, 6);
    // Both vectors are sized once and never grow, so the c_str pointers stored in items stay valid
    // through the build.
    std::vector<std::string> titles(n_items);
    std::vector<VelmoraServerJsonItem> items(n_items);
    for (guint i = 0; i < n_items; i++) {
      guint len = g_rand_int_range(rand, 0, 40);
      for (guint j = 0; j < len; j++) {
        guchar c = g_rand_boolean(rand)
                       ? interesting[g_rand_int_range(rand, 0, G_N_ELEMENTS(interesting))]
                       : static_cast<guchar>(g_rand_int_range(rand, 0, 256));
        /* Titles are C strings: a NUL ends them. */
        titles[i] += static_cast<char>(c ? c : 'x');
      }
      // About one item in eight gets a null title; durations from -10 up to 1e12 cover negative
      // and very long values.
      items[i] = {g_rand_int(rand), g_rand_int_range(rand, 0, 8) ? titles[i].c_str() : nullptr,
                  g_rand_double_range(rand, -10, 1e12)};
    }
    VelmoraServerJsonState state = known_state();
    // The ranges include negative positions and speeds, and numbers with many digits.
    state.position = g_rand_double_range(rand, -1, 1e15);
    state.speed = g_rand_double_range(rand, -1e30, 1e30);
    state.volume = g_rand_double(rand) * 2;
    state.played_index = g_rand_int(rand);
    g_autofree gchar *doc = velmora_server_json_build(&state, items.data(), n_items);
    json_checker check(doc);
    // g_error aborts and prints the document, so the failing input is kept.
    if (!check.valid())
      g_error("document does not parse: %s", doc);

    /* strings: state, progression, then the titles that are not null. */
    guint s = 2;
    for (guint i = 0; i < n_items; i++) {
      if (!items[i].title)
        continue;
      const std::string &t = titles[i];
      // Only valid UTF-8 with no byte below 0x20 is expected back unchanged: DEL is copied as it
      // is, and the parser undoes escaped quotes and backslashes.
      bool plain = g_utf8_validate_len(t.data(), t.size(), nullptr);
      for (char c : t)
        plain = plain && static_cast<guchar>(c) >= 0x20;
      if (plain)
        g_assert_cmpstr(check.strings[s].c_str(), ==, t.c_str());
      // s moves on for every non-null title, plain or not, to stay in step with the strings list.
      s++;
    }
  }
  g_test_message("%u fuzz rounds", budget.done - 1);
}

} // namespace

int main(int argc, char **argv) {
  // Takes the locale from the environment; the comma pass in test_numbers then switches LC_NUMERIC
  // explicitly and resets it to "C" afterwards.
  setlocale(LC_ALL, "");
  g_test_init(&argc, &argv, nullptr);
  gst_init(&argc, &argv);

  g_test_add_func("/server/json/document", test_document_bytes);
  g_test_add_func("/server/json/strings", test_strings);
  g_test_add_func("/server/json/numbers", test_numbers);
  g_test_add_func("/server/json/fuzz", test_fuzz_titles);
  return g_test_run();
}
