/* Tests of the server's command parser: one table of every command with
 * accepted and refused arguments, and random input that must never be
 * accepted as something the player cannot act on. */
#include <velmora/velmora.h>

#include "velmora-server-commands-private.h"
#include "velmora-server-test-json.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using T = VelmoraServerCommandType;

// One expected outcome: number holds the seek, speed or volume value, 1 or 0 for mute, or the
// mode's position for set_progression; uri and id matter only where the type uses them.
struct row {
  const gchar *text;
  T type; /* NONE: refused */
  gdouble number = 0;
  const gchar *uri = nullptr;
  guint id = 0;
};

// The seek limit comes from nanoseconds in a gint64: 9223372036 s times GST_SECOND (10^9) is
// 9223372036000000000, under G_MAXINT64 (9223372036854775807), while 9223372037 s passes it. Ids
// stop at G_MAXUINT, 4294967295.
const row rows[] = {
    {"toggle_play", VELMORA_SERVER_COMMAND_TOGGLE_PLAY},
    {"play", VELMORA_SERVER_COMMAND_PLAY},
    {"pause", VELMORA_SERVER_COMMAND_PAUSE},
    {"stop", VELMORA_SERVER_COMMAND_STOP},
    {"clear", VELMORA_SERVER_COMMAND_CLEAR},
    /* Case-sensitive words, nothing after an argument-less one. */
    {"Play", VELMORA_SERVER_COMMAND_NONE},
    {"play ", VELMORA_SERVER_COMMAND_NONE},
    {"play now", VELMORA_SERVER_COMMAND_NONE},
    {" play", VELMORA_SERVER_COMMAND_NONE},
    {"", VELMORA_SERVER_COMMAND_NONE},
    {"unknown", VELMORA_SERVER_COMMAND_NONE},
    /* seek: digits and one point; no sign, exponent, hex, words or spaces. */
    {"seek 12.5", VELMORA_SERVER_COMMAND_SEEK, 12.5},
    {"seek 0", VELMORA_SERVER_COMMAND_SEEK, 0},
    {"seek 7.", VELMORA_SERVER_COMMAND_SEEK, 7},
    {"seek .5", VELMORA_SERVER_COMMAND_SEEK, 0.5},
    {"seek 9223372036", VELMORA_SERVER_COMMAND_SEEK, 9223372036},
    {"seek 9223372037", VELMORA_SERVER_COMMAND_NONE},
    {"seek -1", VELMORA_SERVER_COMMAND_NONE},
    {"seek +1", VELMORA_SERVER_COMMAND_NONE},
    {"seek 1e3", VELMORA_SERVER_COMMAND_NONE},
    {"seek 0x10", VELMORA_SERVER_COMMAND_NONE},
    {"seek inf", VELMORA_SERVER_COMMAND_NONE},
    {"seek nan", VELMORA_SERVER_COMMAND_NONE},
    {"seek 1.2.3", VELMORA_SERVER_COMMAND_NONE},
    {"seek .", VELMORA_SERVER_COMMAND_NONE},
    {"seek 1,5", VELMORA_SERVER_COMMAND_NONE},
    {"seek 12 ", VELMORA_SERVER_COMMAND_NONE},
    {"seek  12", VELMORA_SERVER_COMMAND_NONE},
    {"seek", VELMORA_SERVER_COMMAND_NONE},
    {"seek ", VELMORA_SERVER_COMMAND_NONE},
    /* speed: above 0. */
    {"set_speed 1.25", VELMORA_SERVER_COMMAND_SET_SPEED, 1.25},
    {"set_speed 0", VELMORA_SERVER_COMMAND_NONE},
    {"set_speed 0.0", VELMORA_SERVER_COMMAND_NONE},
    {"set_speed -2", VELMORA_SERVER_COMMAND_NONE},
    /* volume: above 0, at most 2. */
    {"set_volume 2", VELMORA_SERVER_COMMAND_SET_VOLUME, 2},
    {"set_volume 0.5", VELMORA_SERVER_COMMAND_SET_VOLUME, 0.5},
    {"set_volume 0", VELMORA_SERVER_COMMAND_NONE},
    {"set_volume 2.01", VELMORA_SERVER_COMMAND_NONE},
    {"set_volume 1e0", VELMORA_SERVER_COMMAND_NONE},
    /* mute: exactly one of two words. */
    {"set_mute true", VELMORA_SERVER_COMMAND_SET_MUTE, 1},
    {"set_mute false", VELMORA_SERVER_COMMAND_SET_MUTE, 0},
    {"set_mute TRUE", VELMORA_SERVER_COMMAND_NONE},
    {"set_mute 1", VELMORA_SERVER_COMMAND_NONE},
    {"set_mute true ", VELMORA_SERVER_COMMAND_NONE},
    /* progression: five names, numbered in this order. */
    {"set_progression none", VELMORA_SERVER_COMMAND_SET_PROGRESSION, 0},
    {"set_progression consecutive", VELMORA_SERVER_COMMAND_SET_PROGRESSION, 1},
    {"set_progression repeat_item", VELMORA_SERVER_COMMAND_SET_PROGRESSION, 2},
    {"set_progression carousel", VELMORA_SERVER_COMMAND_SET_PROGRESSION, 3},
    {"set_progression shuffle", VELMORA_SERVER_COMMAND_SET_PROGRESSION, 4},
    {"set_progression random", VELMORA_SERVER_COMMAND_NONE},
    /* add: one valid URI without spaces or control characters. */
    {"add file:///tmp/a.ogg", VELMORA_SERVER_COMMAND_ADD, 0, "file:///tmp/a.ogg"},
    {"add https://example.com/x?y=1", VELMORA_SERVER_COMMAND_ADD, 0, "https://example.com/x?y=1"},
    {"add file:///tmp/a b.ogg", VELMORA_SERVER_COMMAND_NONE},
    {"add not-a-uri", VELMORA_SERVER_COMMAND_NONE},
    {"add file:///tmp/a\n.ogg", VELMORA_SERVER_COMMAND_NONE},
    {"add ", VELMORA_SERVER_COMMAND_NONE},
    /* insert: a URI and an id, nothing more. */
    {"insert file:///a.ogg 17", VELMORA_SERVER_COMMAND_INSERT, 0, "file:///a.ogg", 17},
    {"insert file:///a.ogg 4294967295", VELMORA_SERVER_COMMAND_INSERT, 0, "file:///a.ogg", G_MAXUINT},
    {"insert file:///a.ogg 4294967296", VELMORA_SERVER_COMMAND_NONE},
    {"insert file:///a.ogg", VELMORA_SERVER_COMMAND_NONE},
    {"insert file:///a.ogg 1 2", VELMORA_SERVER_COMMAND_NONE},
    {"insert file:///a.ogg -1", VELMORA_SERVER_COMMAND_NONE},
    {"insert bad 1", VELMORA_SERVER_COMMAND_NONE},
    /* select and remove: an id below 2^32. */
    {"select 3", VELMORA_SERVER_COMMAND_SELECT, 0, nullptr, 3},
    {"remove 0", VELMORA_SERVER_COMMAND_REMOVE, 0, nullptr, 0},
    {"remove 99999999999999999999", VELMORA_SERVER_COMMAND_NONE},
    {"select 3.0", VELMORA_SERVER_COMMAND_NONE},
    {"select +3", VELMORA_SERVER_COMMAND_NONE},
    {"select", VELMORA_SERVER_COMMAND_NONE},
};

void test_table() {
  for (const auto &r : rows) {
    // Declared inside the loop, so each row starts from a zeroed command and a value left by the
    // previous row cannot hide a refusal; g_auto releases what the parse stored when each pass
    // ends.
    g_auto(VelmoraServerCommand) command = {};
    gboolean ok = velmora_server_command_parse(r.text, strlen(r.text), &command);
    // Logged before the assertions, so a failure shows which text caused it.
    g_test_message("\"%s\"", r.text);
    // The bool on the right becomes 1 or 0, so an accepting parser must return exactly TRUE, not
    // just any non-zero value.
    g_assert_cmpint(ok, ==, r.type != VELMORA_SERVER_COMMAND_NONE);
    // For refused rows this requires type to be VELMORA_SERVER_COMMAND_NONE after a failed parse.
    g_assert_cmpint(command.type, ==, r.type);
    switch (r.type) {
    case VELMORA_SERVER_COMMAND_SEEK:
    case VELMORA_SERVER_COMMAND_SET_SPEED:
    case VELMORA_SERVER_COMMAND_SET_VOLUME:
      g_assert_cmpfloat(command.number, ==, r.number);
      break;
    case VELMORA_SERVER_COMMAND_SET_MUTE:
      // Mute rows keep 1 or 0 in number; as with ok, the flag must be exactly TRUE or FALSE.
      g_assert_cmpint(command.flag, ==, r.number != 0);
      break;
    case VELMORA_SERVER_COMMAND_SET_PROGRESSION:
      // The number column holds the mode's place in the table, from none at 0 to shuffle at 4.
      g_assert_cmpint(command.progression, ==, static_cast<gint>(r.number));
      break;
    case VELMORA_SERVER_COMMAND_INSERT:
    case VELMORA_SERVER_COMMAND_SELECT:
    case VELMORA_SERVER_COMMAND_REMOVE:
      g_assert_cmpuint(command.id, ==, r.id);
      break;
    default:
      break;
    }
    // Checked for every row: g_assert_cmpstr takes two nulls as equal, so anything but an accepted
    // add or insert must leave uri null.
    g_assert_cmpstr(command.uri, ==, r.uri);
  }

  /* A NUL ends nothing: the message length counts. */
  g_auto(VelmoraServerCommand) command = {};
  // The literal is seven bytes with its terminator; length 6 hands over "play", a NUL and "x",
  // which must be refused instead of being read as "play".
  g_assert_false(velmora_server_command_parse("play\0x", 6, &command));
  // Length 7 ends on the NUL after "1", so the NUL belongs to the argument and the seek is
  // refused.
  g_assert_false(velmora_server_command_parse("seek 1\0", 7, &command));
  // Length 9 covers exactly "seek 12.5", so bytes past the length are never read. The command is
  // reused across these three calls, and only this last one is accepted.
  g_assert_true(velmora_server_command_parse("seek 12.5trailing", 9, &command));
  g_assert_cmpfloat(command.number, ==, 12.5);
}

/* The same numbers parse in a comma-decimal locale. */
void test_locale() {
  // LOCPATH must be set before setlocale, so that a locale supplied with the tests is found on a
  // system without de_DE.
  if (const gchar *locpath = g_getenv("VELMORA_TEST_LOCPATH"))
    g_setenv("LOCPATH", locpath, TRUE);
  // Under this locale the C library's number parsing expects a comma, so accepting "1.5" and
  // refusing "1,5" show the parser does not follow LC_NUMERIC. A missing locale fails the test
  // instead of skipping it.
  g_assert_nonnull(setlocale(LC_NUMERIC, "de_DE.UTF-8"));
  g_auto(VelmoraServerCommand) command = {};
  g_assert_true(velmora_server_command_parse("set_speed 1.5", 13, &command));
  g_assert_cmpfloat(command.number, ==, 1.5);
  g_assert_false(velmora_server_command_parse("set_speed 1,5", 13, &command));
  // Back to "C", so the fuzz test does not run with a comma decimal point.
  setlocale(LC_NUMERIC, "C");
}

/* Random bytes and mutated commands: what is accepted is always something
 * the player can act on. */
void test_fuzz() {
  // Mutation starts from every command that takes an argument plus one without, so small edits
  // land near valid input.
  static const char *seeds[] = {"seek 12.5", "set_speed 1", "set_volume 2", "set_mute true",
                                "add file:///a", "insert file:///a 1", "select 1", "remove 2",
                                "set_progression shuffle", "toggle_play"};
  static const char alphabet[] = "0123456789.. +-eE\t\n\x00\xff:/ainfx";
  // Seeded from the test framework's seed, so a failing run can be repeated with the same --seed.
  g_autoptr(GRand) rand = g_rand_new_with_seed(g_test_rand_int());
  velmora_test::fuzz_budget budget(20000);
  guint accepted = 0;
  while (budget.next()) {
    std::string text;
    if (g_rand_boolean(rand)) {
      text = seeds[g_rand_int_range(rand, 0, G_N_ELEMENTS(seeds))];
      // One to three edits, because g_rand_int_range excludes its upper bound.
      guint edits = g_rand_int_range(rand, 1, 4);
      for (guint e = 0; e < edits; e++) {
        // at may equal the size, so an insertion can append; replacement and erasure skip that
        // position.
        gsize at = g_rand_int_range(rand, 0, static_cast<gint32>(text.size() + 1));
        // Minus one leaves out the terminating NUL, while the NUL inside the alphabet can still be
        // picked.
        char c = alphabet[g_rand_int_range(rand, 0, sizeof alphabet - 1)];
        switch (g_rand_int_range(rand, 0, 3)) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size())
            text[at] = c;
          break;
        default:
          if (at < text.size())
            text.erase(at, 1);
          break;
        }
      }
    } else {
      // 0 to 79 bytes, so empty input is tried as well.
      guint len = g_rand_int_range(rand, 0, 80);
      for (guint i = 0; i < len; i++)
        text += static_cast<char>(g_rand_int_range(rand, 0, 256));
    }

    g_auto(VelmoraServerCommand) command = {};
    // data() with size passes embedded NULs and every byte value unchanged.
    gboolean ok = velmora_server_command_parse(text.data(), text.size(), &command);
    // A refusal must leave nothing behind: no type and no URI.
    if (!ok) {
      g_assert_cmpint(command.type, ==, VELMORA_SERVER_COMMAND_NONE);
      g_assert_null(command.uri);
      continue;
    }
    accepted++;
    switch (command.type) {
    case VELMORA_SERVER_COMMAND_SEEK:
      // The seek must convert to GStreamer nanoseconds without overflowing a gint64, which is the
      // same bound as the 9223372036 row.
      g_assert_true(std::isfinite(command.number) && command.number >= 0 &&
                    command.number * GST_SECOND < static_cast<gdouble>(G_MAXINT64));
      break;
    case VELMORA_SERVER_COMMAND_SET_SPEED:
      g_assert_true(std::isfinite(command.number) && command.number > 0);
      break;
    case VELMORA_SERVER_COMMAND_SET_VOLUME:
      // A NaN or an infinity fails one of the two comparisons, so no separate finiteness check is
      // needed.
      g_assert_true(command.number > 0 && command.number <= 2);
      break;
    case VELMORA_SERVER_COMMAND_ADD:
    case VELMORA_SERVER_COMMAND_INSERT:
      // Whatever is accepted must be a URI that GStreamer itself takes as valid, with no space,
      // tab, newline or carriage return.
      g_assert_true(gst_uri_is_valid(command.uri));
      g_assert_null(strpbrk(command.uri, " \t\n\r"));
      break;
    default:
      break;
    }
  }
  g_test_message("%u fuzz rounds, %u accepted", budget.done - 1, accepted);
}

} // namespace

int main(int argc, char **argv) {
  // Takes the locale from the environment, so the tests also run under the caller's number format.
  setlocale(LC_ALL, "");
  g_test_init(&argc, &argv, nullptr);
  // Set up before any test runs, because the fuzz test calls gst_uri_is_valid.
  gst_init(&argc, &argv);

  g_test_add_func("/server/commands/table", test_table);
  g_test_add_func("/server/commands/locale", test_locale);
  g_test_add_func("/server/commands/fuzz", test_fuzz);
  return g_test_run();
}
