/* Tests of the application's pure helpers: element descriptions, rank
 * overrides, URI lists, file types, progression names, decoration layouts,
 * auto-resize sizes, info texts and queue drop positions. */
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <velmora/velmora.h>

#include <cmath>
#include <string>
#include <vector>

#include "app-test-utils.h"
#include "velmora-app-info-window.h"
#include "velmora-app-queue-list.h"
#include "velmora-app-utils.h"
#include "velmora-app-window-private.h"
#include "velmora-app-window-state-buttons.h"

/* Element descriptions: "none", factory names, bins, and descriptions that
 * only partly parse (an error, never a half-built bin). */
static void test_make_element() {
  // Each case pairs a description with the factory expected of the result, the word "bin" standing
  // for any GstBin, and whether a GError must be set; "none" must give neither an element nor an
  // error.
  static const struct {
    const gchar *description;
    const gchar *factory; /* of the result; nullptr: no element */
    bool error;
  } cases[] = {
      {"none", nullptr, false},
      {"identity", "identity", false},
      {"no-such-element", nullptr, true},
      {"videoconvert ! videoflip method=clockwise", "bin", false},
      {"videoconvert ! no-such-element", nullptr, true},
      {"videoconvert ! videoflip method=no-such-method", nullptr, true},
  };
  // Error and element are checked separately, so a description that partly parses must both set
  // the error and return nullptr, never a bin with some of its elements.
  for (const auto &c : cases) {
    g_autoptr(GError) error = nullptr;
    GstElement *element = velmora_app_utils_make_element(c.description, &error);
    g_test_message("%s", c.description);
    // Only whether an error is set is compared; its domain, code and message are not checked.
    g_assert_true((error != nullptr) == c.error);
    if (!c.factory) {
      g_assert_null(element);
      continue;
    }
    g_assert_nonnull(element);
    // Taking a sinking reference owns the element whether it came back floating or not, so the one
    // unref below frees it in both cases.
    gst_object_ref_sink(element);
    // A chain such as "videoconvert ! videoflip method=clockwise" has no single factory, so only
    // its GstBin type is checked.
    if (g_str_equal(c.factory, "bin"))
      g_assert_true(GST_IS_BIN(element));
    else
      g_assert_cmpstr(GST_OBJECT_NAME(gst_element_get_factory(element)), ==, c.factory);
    gst_object_unref(element);
  }
}

// Appends "name=rank;", with "(env)" when the override came from the environment, so a whole walk,
// order and duplicates included, compares as one string.
static void collect_rank(const gchar *name, guint rank, gboolean from_env, gpointer data) {
  auto *out = static_cast<std::string *>(data);
  *out += std::string(name) + "=" + std::to_string(rank) + (from_env ? "(env)" : "") + ";";
}

static void test_rank_string() {
  // Named ranks match in any case (NONE 0, MARGINAL 64, SECONDARY 128, PRIMARY 256, MAX G_MAXINT)
  // and spaces around names and values are trimmed; each entry of the second and fifth cases
  // (trailing text, empty value or name, no colon, negative, past 32 bits, a second colon) gives
  // no callback.
  static const struct {
    const gchar *text;
    const gchar *expected;
  } cases[] = {
      {"a:NONE,b:none,c:0", "a=0;b=0;c=0;"},
      {"a:12abc,b:,:5,c", ""},
      {" vah264dec : 300 , nvh264dec:PRIMARY", "vah264dec=300;nvh264dec=256;"},
      {"a:marginal,b:Secondary,c:MAX", "a=64;b=128;c=2147483647;"},
      {"a:-1,b:4294967296,c:1:2", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::string out;
    // FALSE goes in as the environment flag, so no "(env)" mark is expected here.
    velmora_app_utils_iterate_rank_string(c.text, FALSE, collect_rank, &out);
    g_assert_cmpstr(out.c_str(), ==, c.expected);
  }
}

/* The stored overrides come first, the environment last, so it wins. */
static void test_rank_settings_and_environment() {
  // Stored settings are shared by every test of this program, so the key is reset before use and
  // again afterwards.
  app_test::reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  g_settings_set_string(settings, "plugin-feature-ranks", "vah264dec:PRIMARY,nvh264dec:300");
  g_setenv("GST_PLUGIN_FEATURE_RANK", "vah264dec:0", TRUE);
  std::string out;
  velmora_app_utils_iterate_plugin_feature_ranks(settings, collect_rank, &out);
  // The variable is removed before the assertion, so a failing comparison does not leave it set
  // for later tests.
  g_unsetenv("GST_PLUGIN_FEATURE_RANK");
  // vah264dec is reported twice, 256 from PRIMARY in the settings and then 0 from the environment:
  // duplicates are not merged.
  g_assert_cmpstr(out.c_str(), ==, "vah264dec=256;nvh264dec=300;vah264dec=0(env);");
  app_test::reset_settings();
}

// Joins the URIs of a null-terminated GFile array, each followed by "|"; a null array gives "",
// matching the cases that yield nothing.
static std::string uris_of(GFile **files) {
  std::string out;
  for (GFile **f = files; f && *f; f++) {
    g_autofree gchar *uri = g_file_get_uri(*f);
    out += std::string(uri) + "|";
  }
  return out;
}

/* URI lists: CR LF line ends are trimmed; blank, "#" and non-URI lines are
 * skipped. */
static void test_files_from_string() {
  static const struct {
    const gchar *text;
    const gchar *expected;
  } cases[] = {
      {"file:///a.mkv\r\nfile:///b.mkv\r\n", "file:///a.mkv|file:///b.mkv|"},
      {"# comment\n\nhttps://example.org/v.webm\n  \n", "https://example.org/v.webm|"},
      {"just some text", ""},
      {"", ""},
  };
  for (const auto &c : cases) {
    GFile **files = nullptr;
    gint n = -1;
    const gboolean any = velmora_app_utils_files_from_string(c.text, &files, &n);
    // The return value must be TRUE exactly when at least one URI came out of the text.
    g_assert_true(any == (c.expected[0] != '\0'));
    const std::string uris = uris_of(files);
    g_assert_cmpstr(uris.c_str(), ==, c.expected);
    // Freed on every case, including those that found nothing.
    velmora_app_utils_files_free(files);
  }
}

static void test_value_is_valid() {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_set_string(&value, "not a uri");
  g_assert_false(velmora_app_utils_value_for_item_is_valid(&value));
  // The same URI with a trailing CR LF still counts, whereas "not a uri" above does not.
  g_value_set_string(&value, "file:///tmp/x.mkv\r\n");
  g_assert_true(velmora_app_utils_value_for_item_is_valid(&value));
  g_value_unset(&value);

  g_value_init(&value, G_TYPE_FILE);
  g_value_take_object(&value, g_file_new_for_path("/tmp/x.mkv"));
  g_assert_true(velmora_app_utils_value_for_item_is_valid(&value));
  g_value_unset(&value);

  // A value of another type, left without an object, must be refused.
  g_value_init(&value, GTK_TYPE_WIDGET);
  g_assert_false(velmora_app_utils_value_for_item_is_valid(&value));
  g_value_unset(&value);
}

/* SubRip and WebVTT files are subtitles; media is not. */
static void test_subtitles_file() {
  // Each case's file is written into this fresh directory and unlinked after its check, so the
  // g_rmdir at the end finds it empty.
  g_autofree gchar *dir = g_dir_make_tmp("velmora-subs-XXXXXX", nullptr);
  static const struct {
    const gchar *name;
    const gchar *content;
    gboolean subtitles;
  } cases[] = {
      {"a.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n", TRUE},
      {"a.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n", TRUE},
      {"a.txt", "plain text\n", FALSE},
  };
  for (const auto &c : cases) {
    g_autofree gchar *path = g_build_filename(dir, c.name, nullptr);
    g_assert_true(g_file_set_contents(path, c.content, -1, nullptr));
    g_autoptr(GFile) file = g_file_new_for_path(path);
    g_test_message("%s", c.name);
    g_assert_true(velmora_app_utils_is_subtitles_file(file) == c.subtitles);
    g_unlink(path);
  }
  // A real media fixture must not be taken for subtitles.
  g_autofree gchar *media = velmora_test::fixture_path("av-chapters.mkv");
  g_autoptr(GFile) file = g_file_new_for_path(media);
  g_assert_false(velmora_app_utils_is_subtitles_file(file));
  g_rmdir(dir);
}

static void test_progression_names() {
  static const gchar *const icons[] = {"action-unavailable-symbolic", "media-playlist-consecutive-symbolic",
                                       "media-playlist-repeat-song-symbolic", "media-playlist-repeat-symbolic",
                                       "media-playlist-shuffle-symbolic"};
  static const gchar *const labels[] = {"No progression", "Consecutive", "Repeat item", "Carousel", "Shuffle"};
  // Modes 0 to 4 index both tables in the same order.
  for (guint mode = 0; mode < 5; mode++) {
    const gchar *icon, *label;
    velmora_app_utils_parse_progression(mode, &icon, &label);
    g_assert_cmpstr(icon, ==, icons[mode]);
    g_assert_cmpstr(label, ==, labels[mode]);
  }
  // The icon starts non-null so the assertion shows that mode 5, out of range, writes nullptr;
  // passing nullptr for the label checks that a missing out-pointer is accepted.
  const gchar *icon = "x";
  velmora_app_utils_parse_progression(5, &icon, nullptr);
  g_assert_null(icon);
}

// In the expected orders "i" stands for minimize, "a" for maximize and "c" for close; the part
// before ":" is the left side and after it the right, other names such as icon, menu or appmenu
// give no letter, and a layout without ":" has an empty right side.
static void test_decoration_layout() {
  static const struct {
    const gchar *layout;
    GtkPositionType position;
    const gchar *order;
  } cases[] = {
      {"icon:minimize,maximize,close", GTK_POS_RIGHT, "iac"},
      {"icon:minimize,maximize,close", GTK_POS_LEFT, ""},
      {"close,minimize:appmenu", GTK_POS_LEFT, "ci"},
      {"close,minimize:appmenu", GTK_POS_RIGHT, ""},
      {"menu:close", GTK_POS_RIGHT, "c"},
      {"minimize,maximize,close", GTK_POS_RIGHT, ""},
      {"", GTK_POS_LEFT, ""},
  };
  for (const auto &c : cases) {
    gchar order[8];
    velmora_app_window_state_buttons_parse_layout(c.layout, c.position, order, sizeof(order));
    g_assert_cmpstr(order, ==, c.order);
  }
}

/* Auto resize keeps the largest multiple of the reduced ratio that fits the
 * window, at least the minimum size, at most the monitor. */
static void test_auto_size() {
  // Worked case: 1920x1080 reduces to 16:9, and in a 1000x1000 window 1000 / 16 = 62 steps give
  // 992x558. For 16:9 in 100x100 the 6 steps that fit (96x54) are under the minimum, and 22 steps
  // (352x198) come out. A max of 0x0 sets no limit in these cases.
  static const struct {
    gint vw, vh, w, h, max_w, max_h, tw, th;
  } cases[] = {
      {1920, 1080, 1024, 576, 0, 0, 1024, 576},
      {1920, 1080, 1000, 1000, 0, 0, 992, 558},
      {160, 120, 1024, 576, 0, 0, 768, 576},
      {16, 9, 100, 100, 0, 0, 352, 198},
      /* Ratios that do not reduce: one step may be past the monitor. */
      {1921, 1080, 400, 300, 1280, 1024, 1280, 719},
      {641, 480, 400, 300, 1280, 1024, 641, 480},
      {1283, 1001, 400, 300, 1280, 1024, 1280, 998},
  };
  for (const auto &c : cases) {
    gint tw, th;
    velmora_app_window_compute_auto_size(c.vw, c.vh, c.w, c.h, c.max_w, c.max_h, &tw, &th);
    g_test_message("%dx%d in %dx%d", c.vw, c.vh, c.w, c.h);
    g_assert_cmpint(tw, ==, c.tw);
    g_assert_cmpint(th, ==, c.th);
  }
}

static void test_info_texts() {
  static const struct {
    gdouble seconds;
    const gchar *text;
  } durations[] = {{3725.5, "01:02:05.500"}, {0, "00:00:00.000"}, {59.9999, "00:00:59.999"}};
  for (const auto &d : durations) {
    g_autofree gchar *text = velmora_app_info_window_duration_text(d.seconds);
    g_assert_cmpstr(text, ==, d.text);
  }
  static const struct {
    guint bitrate;
    const gchar *text;
  } bitrates[] = {{1000000, "1.000 Mbps"}, {999999, "999 kbps"}, {2500000, "2.500 Mbps"}, {0, "0 kbps"}};
  for (const auto &b : bitrates) {
    g_autofree gchar *text = velmora_app_list_item_make_bitrate(b.bitrate);
    g_assert_cmpstr(text, ==, b.text);
  }
  g_autofree gchar *resolution = velmora_app_list_item_make_resolution(1920, 1080);
  g_assert_cmpstr(resolution, ==, "1920x1080");

  // No element gives no text.
  g_assert_null(velmora_app_info_window_element_text(nullptr));
  GstElement *identity = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("identity", nullptr)));
  g_autofree gchar *element = velmora_app_info_window_element_text(identity);
  g_assert_cmpstr(element, ==, "identity");
  g_autofree gchar *decoder = velmora_app_info_window_decoder_text(identity);
  g_assert_cmpstr(decoder, ==, "identity [Software]");
  gst_object_unref(identity);

  /* A sink bin names the sink it wraps. */
  GstElement *bin = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("glsinkbin", nullptr)));
  g_assert_nonnull(bin);
  // The fakesink is floating when handed to the bin, so the single unref of the bin below releases
  // both.
  g_object_set(bin, "sink", gst_element_factory_make("fakesink", nullptr), nullptr);
  g_autofree gchar *sink = velmora_app_info_window_sink_text(bin);
  g_assert_cmpstr(sink, ==, "glsinkbin + fakesink");
  gst_object_unref(bin);
}

/* Where a dropped row lands: [gap row, below it, dragged row (-1: from
 * outside)] → index. */
static void test_drop_index() {
  // Worked case: dropping above row 3 aims at index 3, but the dragged row 0 sits above the gap
  // and leaves first, so it lands at 2; below row 1 from outside is simply 2.
  static const struct {
    guint gap;
    gboolean after;
    gint dragged;
    gint index;
  } cases[] = {
      {0, FALSE, 2, 0}, /* third of five onto the upper half of the first */
      {4, TRUE, 2, 4},  /* onto the lower half of the fifth: the end */
      {1, TRUE, -1, 2}, /* files below the second row */
      {5, FALSE, -1, 5},
      {3, FALSE, 0, 2},
  };
  for (const auto &c : cases)
    g_assert_cmpint(velmora_app_queue_list_target_index(c.gap, c.after, c.dragged), ==, c.index);
}

/* Without Graphviz the pipeline graph fails with a message, never a
 * file; with it, the graph is an SVG file. */
static void test_pipeline_graph() {
  // Released through release_and_wait_finalized, which waits for the player to be finalized before
  // the test ends.
  VelmoraPlayer *player = velmora_player_new();
  g_autofree gchar *dot = g_find_program_in_path("dot");
  GAsyncResult *result = nullptr;
  // The callback keeps its own reference on the result, which the wait below polls for and which
  // is dropped after finish.
  velmora_app_utils_create_pipeline_svg_file_async(
      player, nullptr, [](GObject *, GAsyncResult *res, gpointer data) noexcept {
        *static_cast<GAsyncResult **>(data) = G_ASYNC_RESULT(g_object_ref(res));
      },
      &result);
  g_assert_true(velmora_test::wait_until([&result] { return result != nullptr; }));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GFile) file = velmora_app_utils_create_pipeline_svg_file_finish(result, &error);
  // Whether "dot" is on PATH decides which outcome is expected, so the test passes with or without
  // Graphviz.
  if (dot) {
    g_assert_no_error(error);
    g_autofree gchar *name = g_file_get_basename(file);
    g_assert_true(g_str_has_suffix(name, ".svg"));
    // The SVG is deleted so the test leaves no file behind.
    g_file_delete(file, nullptr, nullptr);
  } else {
    g_assert_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED);
    g_assert_null(file);
  }
  g_object_unref(result);
  velmora_test::release_and_wait_finalized(player);
}

int main(int argc, char **argv) {
  // The private user directories are set before either init and their tree is removed after the
  // run, so settings written by these tests stay out of the real ones.
  g_autofree gchar *root = app_test::use_private_user_dirs();
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  g_test_add_func("/utils/make-element", test_make_element);
  g_test_add_func("/utils/ranks/string", test_rank_string);
  g_test_add_func("/utils/ranks/settings-and-environment", test_rank_settings_and_environment);
  g_test_add_func("/utils/files/from-string", test_files_from_string);
  g_test_add_func("/utils/files/value-is-valid", test_value_is_valid);
  g_test_add_func("/utils/files/subtitles", test_subtitles_file);
  g_test_add_func("/utils/progression-names", test_progression_names);
  g_test_add_func("/window/decoration-layout", test_decoration_layout);
  g_test_add_func("/window/auto-size", test_auto_size);
  g_test_add_func("/info/texts", test_info_texts);
  g_test_add_func("/queue-list/drop-index", test_drop_index);
  g_test_add_func("/utils/pipeline-graph", test_pipeline_graph);
  const int status = g_test_run();
  app_test::remove_tree(root);
  return status;
}
