/* Tests of the application's windows in-process, with real players playing
 * the fixtures: options and stored settings, keys, scrolling, drops, the
 * queue list, the info window, rank overrides, the URI dialog, and with real
 * input the right-click menu and the maximize button. Runs on X11 and on
 * Wayland. */
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app-test-utils.h"
#include "velmora-app-headerbar.h"
#include "velmora-app-info-window.h"
#include "velmora-app-media-item-box.h"
#include "velmora-app-preferences-window.h"
#include "velmora-app-queue-list.h"
#include "velmora-app-uri-dialog.h"
#include "velmora-app-window-private.h"

using namespace app_test;

static VelmoraAppApplication *app;

/* A window of the application with a silent, real-time audio sink. */
static VelmoraAppWindow *new_window(GVariantDict *options = nullptr, GtkWindow *source = nullptr,
                                    GSettings *settings = nullptr) {
  auto *window = VELMORA_APP_WINDOW(velmora_app_window_new(GTK_APPLICATION(app)));
  g_autoptr(GVariantDict) dict = options ? g_variant_dict_ref(options) : g_variant_dict_new(nullptr);
  if (!g_variant_dict_contains(dict, "audio-sink"))
    g_variant_dict_insert(dict, "audio-sink", "s", "fakesink sync=true");
  velmora_app_application_apply_options(GTK_WINDOW(window), dict, source, settings, nullptr);
  gtk_window_present(GTK_WINDOW(window));
  g_assert_true(wait_until([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  return window;
}

static void close_window(VelmoraAppWindow *window) {
  destroy_window(GTK_WINDOW(window));
}

static VelmoraPlayer *player_of(VelmoraAppWindow *window) {
  return velmora_app_window_get_player(window);
}

static VelmoraQueue *queue_of(VelmoraAppWindow *window) {
  return velmora_player_get_queue(player_of(window));
}

static GtkWidget *find_descendant(GtkWidget *widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find_descendant(child, type))
      return found;
  }
  return nullptr;
}

/* Shows the header bar (a fading overlay) and drops its queue list down. */
static VelmoraAppQueueList *shown_queue_list(VelmoraAppWindow *window) {
  velmora_gtk_video_set_fade_delay(velmora_app_window_get_video(window), 600000);
  GtkWidget *headerbar = find_descendant(GTK_WIDGET(window), VELMORA_APP_TYPE_HEADERBAR);
  GtkWidget *fading = gtk_widget_get_parent(headerbar);
  g_assert_true(GTK_IS_REVEALER(fading));
  gtk_widget_set_visible(fading, TRUE);
  gtk_revealer_set_reveal_child(GTK_REVEALER(fading), TRUE);
  GtkWidget *list = find_descendant(headerbar, VELMORA_APP_TYPE_QUEUE_LIST);
  gtk_revealer_set_reveal_child(GTK_REVEALER(gtk_widget_get_ancestor(list, GTK_TYPE_REVEALER)), TRUE);
  g_assert_true(wait_until([list] { return gtk_widget_get_realized(list); }));
  return VELMORA_APP_QUEUE_LIST(list);
}

static void press(VelmoraAppWindow *window, guint keyval, GdkModifierType state = static_cast<GdkModifierType>(0)) {
  g_assert_true(velmora_app_window_key_pressed(window, keyval, state));
}

static bool near_position(VelmoraPlayer *player, gdouble target, gdouble tolerance = 0.3) {
  return std::fabs(velmora_player_get_position(player) - target) <= tolerance;
}

/* Setters post to the player's worker; getters follow a moment later. */
#define ASSERT_SOON_NEAR(expr, expected)                                                          \
  G_STMT_START {                                                                                \
    const gdouble expected_ = (expected);                                                       \
    if (!wait_until([&] { return std::fabs((expr) - expected_) < 1e-6; }, 10))                  \
      g_assert_cmpfloat_with_epsilon((expr), expected_, 1e-6);                                  \
  }                                                                                             \
  G_STMT_END

/* Plays @name over and over, so that a slow machine still sees it playing. */
static void play_fixture(VelmoraAppWindow *window, const gchar *name) {
  velmora_queue_set_progression_mode(queue_of(window), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
  queue_fixture(player_of(window), name);
  g_assert_true(wait_for_state(player_of(window), VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(wait_until([window] {
    g_autoptr(VelmoraMediaItem) item = velmora_queue_get_current_item(queue_of(window));
    return item && velmora_media_item_get_duration(item) > 0;
  }));
}

/* Options are clamped on the player and stored when the last window
 * closes; closing a window while another remains stores nothing. */
static void test_options_stored_at_last_close() {
  static const struct {
    gdouble volume, speed;
    gint mode;
    gdouble stored_volume, stored_speed;
    gint stored_mode;
  } cases[] = {
      {3, 0.01, 9, 2.0, 0.05, 4},
      {-1, 5, -3, 0, 2, 0},
      {0.456, 1.234, 2, 0.46, 1.23, 2},
  };
  for (const auto &c : cases) {
    reset_settings();
    g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
    g_autoptr(GVariantDict) options = g_variant_dict_new(nullptr);
    g_variant_dict_insert(options, "volume", "d", c.volume);
    g_variant_dict_insert(options, "speed", "d", c.speed);
    g_variant_dict_insert(options, "progression-mode", "i", c.mode);
    VelmoraAppWindow *first = new_window(options, nullptr, settings);
    VelmoraPlayer *player = player_of(first);
    ASSERT_SOON_NEAR(velmora_player_get_volume(player), c.stored_volume);
    ASSERT_SOON_NEAR(velmora_player_get_speed(player), c.stored_speed);
    g_assert_cmpint(velmora_queue_get_progression_mode(queue_of(first)), ==, c.stored_mode);

    /* A second window copies the first, not the settings, and is not fullscreen. */
    velmora_player_set_mute(player, TRUE);
    g_assert_true(wait_until([player] { return velmora_player_get_mute(player); }, 10));
    VelmoraAppWindow *second = new_window(nullptr, GTK_WINDOW(first), nullptr);
    ASSERT_SOON_NEAR(velmora_player_get_volume(player_of(second)), c.stored_volume);
    g_assert_true(wait_until([second] { return velmora_player_get_mute(player_of(second)); }, 10));
    g_assert_cmpint(velmora_queue_get_progression_mode(queue_of(second)), ==, c.stored_mode);
    g_assert_cmpstr(velmora_app_window_get_extra_options(second)->audio_sink, ==, "fakesink sync=true");
    g_assert_false(gtk_window_is_fullscreen(GTK_WINDOW(second)));

    close_window(second);
    g_assert_cmpfloat(g_settings_get_double(settings, "volume"), ==, 1.0);
    g_assert_false(g_settings_get_boolean(settings, "mute"));

    close_window(first);
    g_assert_cmpfloat_with_epsilon(g_settings_get_double(settings, "volume"), c.stored_volume, 1e-6);
    g_assert_cmpfloat_with_epsilon(g_settings_get_double(settings, "speed"), c.stored_speed, 1e-6);
    g_assert_cmpint(g_settings_get_int(settings, "progression-mode"), ==, c.stored_mode);
    g_assert_true(g_settings_get_boolean(settings, "mute"));
    /* Nothing adaptive played: the learned start bitrate stays. */
    g_assert_cmpint(g_settings_get_int(settings, "adaptive-start-bitrate"), ==, 1600000);
  }
  reset_settings();
}

/* Settings reach a window's player at once. */
static void test_settings_reach_player() {
  reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  VelmoraAppWindow *window = new_window();
  VelmoraPlayer *player = player_of(window);
  g_settings_set_double(settings, "audio-offset", 1.5);
  g_settings_set_string(settings, "subtitle-font-desc", "Serif 30");
  g_assert_true(wait_until([player] { return std::fabs(velmora_player_get_audio_offset(player) - 1.5) < 1e-6; }));
  g_autofree gchar *font = velmora_player_get_subtitle_font_desc(player);
  g_assert_cmpstr(font, ==, "Serif 30");
  close_window(window);
  reset_settings();
}

/* The window shows the item's video under the item's title, or its own
 * name with nothing to play. */
static void test_shows_video_and_title() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  g_assert_cmpstr(gtk_window_get_title(GTK_WINDOW(window)), ==, "Velmora");
  play_fixture(window, "av-chapters.mkv");
  velmora_player_pause(player_of(window));
  g_assert_true(wait_for_state(player_of(window), VELMORA_PLAYER_STATE_PAUSED));
  g_assert_cmpstr(gtk_window_get_title(GTK_WINDOW(window)), ==, "av-chapters");

  GtkWidget *video = GTK_WIDGET(velmora_app_window_get_video(window));
  velmora_player_seek(player_of(window), 0.5);
  g_assert_true(wait_frames(video, 5));
  /* SMPTE bars, letterboxed: yellow in the second bar, blue in the last. */
  g_assert_true(wait_until([video] {
    g_autoptr(GdkTexture) texture = render_widget(video);
    test::Pixels pixels(texture);
    const gint w = pixels.width(), h = pixels.height();
    const gint video_w = MIN(w, h * 4 / 3), x0 = (w - video_w) / 2, y = h * 2 / 5;
    const test::Rgba yellow = pixels.at(x0 + video_w * 3 / 14, y), blue = pixels.at(x0 + video_w * 13 / 14, y);
    /* Each channel is lit or dark; exact levels depend on the conversion. */
    return yellow.r > 150 && yellow.g > 150 && yellow.b < 70 && blue.r < 70 && blue.g < 70 && blue.b > 150;
  }));
  velmora_queue_clear(queue_of(window));
  g_assert_true(wait_until([window] { return g_str_equal(gtk_window_get_title(GTK_WINDOW(window)), "Velmora"); }));
  close_window(window);
}

/* A held key toggles once; the next toggle needs a release. */
static void test_held_key_toggles_once() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraPlayer *player = player_of(window);
  play_fixture(window, "hour-long.mkv");

  press(window, GDK_KEY_space);
  press(window, GDK_KEY_space);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
  run_for(300);
  g_assert_cmpint(velmora_player_get_state(player), ==, VELMORA_PLAYER_STATE_PAUSED);
  velmora_app_window_key_released(window, GDK_KEY_space);
  press(window, GDK_KEY_k);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  velmora_app_window_key_released(window, GDK_KEY_k);
  close_window(window);
}

/* Held Left (three repeats) collects one seek: paused while held, one seek
 * back 30 s on release, then playing again; units of percent follow the
 * duration. */
static void test_seek_operation() {
  reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  VelmoraAppWindow *window = new_window();
  VelmoraPlayer *player = player_of(window);
  play_fixture(window, "hour-long.mkv");
  guint seeks = 0;
  const gulong handler = g_signal_connect_swapped(player, "seek-done", G_CALLBACK(+[](guint *n) noexcept { (*n)++; }),
                                                  &seeks);
  velmora_player_seek(player, 100);
  g_assert_true(wait_until([&] { return seeks >= 1 && near_position(player, 100, 2); }));
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  const gdouble start = velmora_player_get_position(player);

  for (int i = 0; i < 3; i++)
    press(window, GDK_KEY_Left);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
  velmora_app_window_key_released(window, GDK_KEY_Left);
  /* One seek for the three presses. */
  g_assert_true(wait_until([&] { return seeks >= 2; }));
  const bool back = wait_until([&] { return near_position(player, start - 30, 5); }, 10);
  g_test_message("from %.1f: at %.1f after %u seeks", start, velmora_player_get_position(player), seeks);
  g_assert_true(back);
  run_for(200);
  g_assert_cmpuint(seeks, ==, 2);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));

  g_autoptr(VelmoraMediaItem) item = velmora_queue_get_current_item(queue_of(window));
  const gdouble duration = velmora_media_item_get_duration(item);
  g_settings_set_int(settings, "seek-unit", 2);
  g_settings_set_int(settings, "seek-value", 5);
  const gdouble from = velmora_player_get_position(player);
  press(window, GDK_KEY_l);
  velmora_app_window_key_released(window, GDK_KEY_l);
  const bool stepped = wait_until([&] { return near_position(player, from + duration * 0.05, 5); });
  g_test_message("from %.1f of %.1f: at %.1f", from, duration, velmora_player_get_position(player));
  g_assert_true(stepped);
  g_signal_handler_disconnect(player, handler);
  close_window(window);
  reset_settings();
}

/* Shift+Left steps to the previous chapter start unless 1.5 s have passed
 * since the current one; Shift+Right to the next. */
static void test_chapter_steps() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraPlayer *player = player_of(window);
  play_fixture(window, "av-chapters.mkv");
  velmora_player_pause(player);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
  g_assert_true(wait_until([window] {
    g_autoptr(VelmoraMediaItem) item = velmora_queue_get_current_item(queue_of(window));
    VelmoraTimeline *timeline = item ? velmora_media_item_get_timeline(item) : nullptr;
    return timeline && velmora_timeline_get_n_markers(timeline) >= 3;
  }));

  static const struct {
    gdouble from;
    guint keyval;
    gdouble to;
  } cases[] = {
      {2.0, GDK_KEY_Left, 0.0},  /* 1 s into the second chapter: the first */
      {2.9, GDK_KEY_Left, 1.0},  /* 1.9 s into it: its own start */
      {0.5, GDK_KEY_Right, 1.0}, /* the next chapter */
  };
  for (const auto &c : cases) {
    velmora_player_seek_custom(player, c.from, VELMORA_PLAYER_SEEK_METHOD_ACCURATE);
    g_assert_true(wait_until([&] { return near_position(player, c.from, 0.05); }));
    press(window, c.keyval, GDK_SHIFT_MASK);
    velmora_app_window_key_released(window, c.keyval);
    const bool reached = wait_until([&] { return near_position(player, c.to, 0.1); }, 10);
    g_test_message("from %.2f: at %.3f, want %.2f", c.from, velmora_player_get_position(player), c.to);
    g_assert_true(reached);
  }
  close_window(window);
}

/* Ctrl+Right selects the next item, or the previous one right to left. */
static void test_item_steps_follow_direction() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraQueue *queue = queue_of(window);
  for (const gchar *name : {"av-chapters.mkv", "hour-long.mkv", "video-only.mp4"})
    queue_fixture(player_of(window), name);
  velmora_queue_select_index(queue, 1);

  press(window, GDK_KEY_Right, GDK_CONTROL_MASK);
  velmora_app_window_key_released(window, GDK_KEY_Right);
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 2);

  gtk_widget_set_direction(GTK_WIDGET(window), GTK_TEXT_DIR_RTL);
  press(window, GDK_KEY_Right, GDK_CONTROL_MASK);
  velmora_app_window_key_released(window, GDK_KEY_Right);
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 1);
  close_window(window);
}

/* "p" cycles the progression mode and the queue list's drop-down follows;
 * choosing in the drop-down sets the queue's mode. */
static void test_progression_both_ways() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraQueue *queue = queue_of(window);
  GtkWidget *list = GTK_WIDGET(shown_queue_list(window));
  auto *drop_down = GTK_DROP_DOWN(find_descendant(list, GTK_TYPE_DROP_DOWN));

  velmora_queue_set_progression_mode(queue, VELMORA_QUEUE_PROGRESSION_CONSECUTIVE);
  press(window, GDK_KEY_p);
  velmora_app_window_key_released(window, GDK_KEY_p);
  g_assert_cmpint(velmora_queue_get_progression_mode(queue), ==, VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
  g_assert_true(wait_until([drop_down] { return gtk_drop_down_get_selected(drop_down) == 2; }, 10));

  gtk_drop_down_set_selected(drop_down, 4);
  g_assert_true(wait_until([queue] {
    return velmora_queue_get_progression_mode(queue) == VELMORA_QUEUE_PROGRESSION_SHUFFLE;
  }, 10));
  /* Five presses come round to the same mode. */
  for (int i = 0; i < 5; i++) {
    press(window, GDK_KEY_p);
    velmora_app_window_key_released(window, GDK_KEY_p);
  }
  g_assert_true(wait_until([queue] {
    return velmora_queue_get_progression_mode(queue) == VELMORA_QUEUE_PROGRESSION_SHUFFLE;
  }, 10));
  g_assert_true(wait_until([drop_down] { return gtk_drop_down_get_selected(drop_down) == 4; }, 10));
  close_window(window);
}

/* One wheel step down lowers the volume by 0.02; a horizontal step outside
 * a scroll sequence is swallowed and does nothing. */
static void test_scroll() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraPlayer *player = player_of(window);
  velmora_player_set_volume(player, 1.0);
  ASSERT_SOON_NEAR(velmora_player_get_volume(player), 1.0);
  g_assert_true(velmora_app_window_scroll(window, 0, 1));
  ASSERT_SOON_NEAR(velmora_player_get_volume(player), 0.98);
  g_assert_true(velmora_app_window_scroll(window, 0, -2));
  ASSERT_SOON_NEAR(velmora_player_get_volume(player), 1.02);

  play_fixture(window, "hour-long.mkv");
  guint seeks = 0;
  const gulong handler = g_signal_connect_swapped(player, "seek-done", G_CALLBACK(+[](guint *n) noexcept { (*n)++; }),
                                                  &seeks);
  g_assert_true(velmora_app_window_scroll(window, 30, 0));
  run_for(500);
  g_assert_cmpint(velmora_player_get_state(player), ==, VELMORA_PLAYER_STATE_PLAYING);
  g_assert_cmpuint(seeks, ==, 0);
  g_signal_handler_disconnect(player, handler);
  close_window(window);
}

static GValue *file_list_value(std::initializer_list<const gchar *> names) {
  GSList *files = nullptr;
  for (const gchar *name : names) {
    g_autofree gchar *path = velmora_test::fixture_path(name);
    files = g_slist_append(files, g_file_new_for_path(path));
  }
  GValue *value = g_new0(GValue, 1);
  g_value_init(value, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(value, gdk_file_list_new_from_list(files));
  g_slist_free_full(files, g_object_unref);
  return value;
}

static void free_value(GValue *value) {
  g_value_unset(value);
  g_free(value);
}

/* Drops on the window enqueue, on the title bar play the first dropped
 * item; a lone subtitle file joins the current item; text that is no URI is
 * refused. */
static void test_drops() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraQueue *queue = queue_of(window);
  queue_fixture(player_of(window), "av-chapters.mkv");

  GValue *two = file_list_value({"hour-long.mkv", "video-only.mp4"});
  g_assert_true(velmora_app_window_drop_value(window, two));
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 3);
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 0);

  auto *headerbar = VELMORA_APP_HEADERBAR(find_descendant(GTK_WIDGET(window), VELMORA_APP_TYPE_HEADERBAR));
  g_assert_true(velmora_app_headerbar_drop_value(headerbar, two));
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 5);
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 3);
  free_value(two);

  GValue *subtitles = file_list_value({"subtitles.srt"});
  g_assert_true(velmora_app_window_drop_value(window, subtitles));
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 5);
  g_autoptr(VelmoraMediaItem) current = velmora_queue_get_current_item(queue);
  g_autofree gchar *suburi = velmora_media_item_get_suburi(current);
  g_assert_true(g_str_has_suffix(suburi, "/subtitles.srt"));
  free_value(subtitles);

  GValue text = G_VALUE_INIT;
  g_value_init(&text, G_TYPE_STRING);
  g_value_set_string(&text, "not a uri\r\n# nor this");
  g_assert_false(velmora_app_window_drop_value(window, &text));
  g_assert_false(velmora_app_headerbar_drop_value(headerbar, &text));
  g_value_unset(&text);
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 5);
  close_window(window);
}

static std::string queue_names(VelmoraQueue *queue) {
  std::string names;
  for (guint i = 0; i < velmora_queue_get_n_items(queue); i++) {
    g_autoptr(VelmoraMediaItem) item = velmora_queue_get_item(queue, i);
    g_autofree gchar *base = g_path_get_basename(velmora_media_item_get_uri(item));
    names += std::string(base) + " ";
  }
  return names;
}

static void assert_names(VelmoraQueue *queue, const gchar *expected) {
  const std::string names = queue_names(queue);
  g_assert_cmpstr(names.c_str(), ==, expected);
}

/* Files dropped below a row are inserted after it in order, without a gap
 * they are appended; a row of another window's queue moves over. */
static void test_queue_list_drops() {
  reset_settings();
  VelmoraAppWindow *a = new_window();
  VelmoraAppWindow *b = new_window();
  VelmoraQueue *qa = queue_of(a), *qb = queue_of(b);
  velmora_queue_set_progression_mode(qa, VELMORA_QUEUE_PROGRESSION_NONE);
  for (const gchar *name : {"tone.flac", "tone.ogg"})
    queue_fixture(player_of(a), name);
  queue_fixture(player_of(b), "random.bin");
  VelmoraAppQueueList *list_a = shown_queue_list(a);

  GValue *files = file_list_value({"av-chapters.mkv", "hour-long.mkv", "video-only.mp4"});
  g_autoptr(VelmoraMediaItem) first = velmora_queue_get_item(qa, 0);
  g_assert_true(velmora_app_queue_list_drop_value(list_a, files, first, TRUE));
  assert_names(qa, "tone.flac av-chapters.mkv hour-long.mkv video-only.mp4 tone.ogg ");
  free_value(files);

  GValue *one = file_list_value({"subtitles.srt"});
  g_assert_true(velmora_app_queue_list_drop_value(list_a, one, nullptr, FALSE));
  assert_names(qa,
                  "tone.flac av-chapters.mkv hour-long.mkv video-only.mp4 tone.ogg subtitles.srt ");
  free_value(one);

  /* A row of window b, dropped above a's second row. */
  g_autoptr(VelmoraMediaItem) foreign = velmora_queue_get_item(qb, 0);
  GtkWidget *box = GTK_WIDGET(g_object_ref_sink(g_object_new(VELMORA_APP_TYPE_MEDIA_ITEM_BOX, nullptr)));
  velmora_app_media_item_box_set_media_item(VELMORA_APP_MEDIA_ITEM_BOX(box), foreign);
  GValue row = G_VALUE_INIT;
  g_value_init(&row, GTK_TYPE_WIDGET);
  g_value_set_object(&row, box);
  g_autoptr(VelmoraMediaItem) second = velmora_queue_get_item(qa, 1);
  g_assert_true(velmora_app_queue_list_drop_value(list_a, &row, second, FALSE));
  g_assert_cmpuint(velmora_queue_get_n_items(qb), ==, 0);
  assert_names(qa,
                  "tone.flac random.bin av-chapters.mkv hour-long.mkv video-only.mp4 tone.ogg subtitles.srt ");
  g_value_unset(&row);
  g_object_unref(box);
  close_window(b);
  close_window(a);
}

/* The info window follows the player and closes with its main window. */
static void test_info_window() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  play_fixture(window, "av-chapters.mkv");
  gtk_window_present(GTK_WINDOW(window));
  g_action_group_activate_action(G_ACTION_GROUP(app), "info", nullptr);
  GtkWindow *info = nullptr;
  g_assert_true(wait_until([&] {
    for (GList *l = gtk_application_get_windows(GTK_APPLICATION(app)); l; l = l->next) {
      if (VELMORA_APP_IS_INFO_WINDOW(l->data))
        info = GTK_WINDOW(l->data);
    }
    return info && gtk_widget_get_mapped(GTK_WIDGET(info));
  }));
  /* The title row shows the item's title. */
  g_assert_true(wait_until([info] {
    GtkWidget *row = find_descendant(GTK_WIDGET(info), VELMORA_APP_TYPE_PROPERTY_ROW);
    return row && g_strcmp0(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), "av-chapters") == 0;
  }));
  g_object_add_weak_pointer(G_OBJECT(info), reinterpret_cast<gpointer *>(&info));
  close_window(window);
  g_assert_true(wait_until([&info] { return info == nullptr; }));
}

/* Stored rank overrides apply at once; a removed one gives the original
 * rank back; the environment wins over the setting. */
static void test_rank_overrides() {
  reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), "fakesink");
  const guint original = gst_plugin_feature_get_rank(feature);

  g_settings_set_string(settings, "plugin-feature-ranks", "fakesink:300");
  g_assert_true(wait_until([feature] { return gst_plugin_feature_get_rank(feature) == 300; }));
  g_settings_set_string(settings, "plugin-feature-ranks", "");
  g_assert_true(wait_until([&] { return gst_plugin_feature_get_rank(feature) == original; }));

  g_setenv("GST_PLUGIN_FEATURE_RANK", "fakesink:7", TRUE);
  g_settings_set_string(settings, "plugin-feature-ranks", "fakesink:PRIMARY");
  g_assert_true(wait_until([feature] { return gst_plugin_feature_get_rank(feature) == 7; }));
  g_unsetenv("GST_PLUGIN_FEATURE_RANK");
  reset_settings();
  g_assert_true(wait_until([&] { return gst_plugin_feature_get_rank(feature) == original; }));
  gst_object_unref(feature);
}

static GtkEditable *uri_entry(AdwDialog *dialog) {
  return GTK_EDITABLE(g_object_get_data(G_OBJECT(dialog), "entry-row"));
}

/* The URI on the clipboard is offered; plain text is not; "Add" appends,
 * cancelling changes nothing. */
static void test_uri_dialog() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraQueue *queue = queue_of(window);
  velmora_queue_set_progression_mode(queue, VELMORA_QUEUE_PROGRESSION_NONE);
  GdkClipboard *clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  g_autofree gchar *uri = velmora_test::fixture_uri("random.bin");

  gdk_clipboard_set_text(clipboard, uri);
  AdwDialog *dialog = velmora_app_uri_dialog_present(GTK_APPLICATION(app));
  g_object_ref(dialog);
  g_assert_true(wait_until([&] { return g_strcmp0(gtk_editable_get_text(uri_entry(dialog)), uri) == 0; }));
  g_assert_true(adw_alert_dialog_get_response_enabled(ADW_ALERT_DIALOG(dialog), "add"));
  gint start = -1, end = -1;
  g_assert_true(gtk_editable_get_selection_bounds(uri_entry(dialog), &start, &end));
  g_assert_cmpint(end - start, ==, static_cast<gint>(g_utf8_strlen(uri, -1)));
  g_signal_emit_by_name(dialog, "response", "add");
  adw_dialog_force_close(dialog);
  g_object_unref(dialog);
  g_assert_true(wait_until([queue] { return velmora_queue_get_n_items(queue) == 1; }));

  gdk_clipboard_set_text(clipboard, "some words");
  dialog = velmora_app_uri_dialog_present(GTK_APPLICATION(app));
  g_object_ref(dialog);
  run_for(300);
  g_assert_cmpstr(gtk_editable_get_text(uri_entry(dialog)), ==, "");
  g_assert_false(adw_alert_dialog_get_response_enabled(ADW_ALERT_DIALOG(dialog), "add"));
  gtk_editable_set_text(uri_entry(dialog), "no uri");
  g_assert_false(adw_alert_dialog_get_response_enabled(ADW_ALERT_DIALOG(dialog), "add"));
  gtk_editable_set_text(uri_entry(dialog), uri);
  g_assert_true(adw_alert_dialog_get_response_enabled(ADW_ALERT_DIALOG(dialog), "add"));
  g_signal_emit_by_name(dialog, "response", "cancel");
  adw_dialog_force_close(dialog);
  g_object_unref(dialog);
  run_for(200);
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 1);
  close_window(window);
}

static VelmoraAppPreferencesWindow *open_preferences() {
  auto *prefs = VELMORA_APP_PREFERENCES_WINDOW(velmora_app_preferences_window_new(GTK_APPLICATION(app)));
  gtk_window_present(GTK_WINDOW(prefs));
  g_assert_true(wait_until([prefs] { return gtk_widget_get_mapped(GTK_WIDGET(prefs)); }));
  return prefs;
}

static GtkWidget *find_titled(GtkWidget *widget, GType type, const gchar *title) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) &&
      g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)), title) == 0)
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find_titled(child, type, title))
      return found;
  }
  return nullptr;
}

/* Rows and settings follow each other both ways; restoring a default
 * moves the row back. */
static void test_preferences_bindings() {
  reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  VelmoraAppPreferencesWindow *prefs = open_preferences();
  auto *unit = ADW_COMBO_ROW(find_titled(GTK_WIDGET(prefs), ADW_TYPE_COMBO_ROW, "Unit"));
  auto *value = ADW_SPIN_ROW(find_titled(GTK_WIDGET(prefs), ADW_TYPE_SPIN_ROW, "Value"));
  g_assert_nonnull(unit);
  g_assert_nonnull(value);
  g_assert_cmpuint(adw_combo_row_get_selected(unit), ==, 0);
  g_assert_cmpfloat(adw_spin_row_get_value(value), ==, 10);

  adw_combo_row_set_selected(unit, 2);
  g_assert_cmpint(g_settings_get_int(settings, "seek-unit"), ==, 2);
  adw_spin_row_set_value(value, 42);
  g_assert_cmpint(g_settings_get_int(settings, "seek-value"), ==, 42);
  g_settings_set_int(settings, "seek-value", 7);
  g_assert_cmpfloat(adw_spin_row_get_value(value), ==, 7);
  g_settings_reset(settings, "seek-unit");
  g_assert_cmpuint(adw_combo_row_get_selected(unit), ==, 0);

  g_settings_set_string(settings, "subtitle-font-desc", "Serif Italic 22");
  GtkWidget *font_button = find_descendant(GTK_WIDGET(prefs), GTK_TYPE_FONT_DIALOG_BUTTON);
  g_autofree gchar *font = pango_font_description_to_string(
      gtk_font_dialog_button_get_font_desc(GTK_FONT_DIALOG_BUTTON(font_button)));
  g_assert_cmpstr(font, ==, "Serif Italic 22");
  destroy_window(GTK_WINDOW(prefs));
  reset_settings();
}

static std::string rank_rows(VelmoraAppPreferencesWindow *prefs) {
  std::string rows;
  for (guint i = 0; i < velmora_app_preferences_window_get_n_rank_rows(prefs); i++) {
    AdwSpinRow *row = velmora_app_preferences_window_get_rank_row(prefs, i);
    rows += std::string(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))) + "=" +
            std::to_string(static_cast<guint>(adw_spin_row_get_value(row))) +
            (gtk_widget_get_sensitive(GTK_WIDGET(row)) ? "" : "(env)") + " ";
  }
  return rows;
}

/* The ranking page shows the stored overrides and those of the
 * environment (insensitive); leaving it stores the sensitive rows, keeps a
 * stored value the environment hides, and never writes the environment's. */
static void test_preferences_rank_overrides() {
  reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  g_settings_set_string(settings, "plugin-feature-ranks", "vah264dec:0,nvh264dec:300");
  VelmoraAppPreferencesWindow *prefs = open_preferences();
  velmora_app_preferences_window_open_plugins_page(prefs);
  std::string rows = rank_rows(prefs);
  g_assert_cmpstr(rows.c_str(), ==, "vah264dec=0 nvh264dec=300 ");
  velmora_app_preferences_window_save_overrides(prefs);
  g_autofree gchar *same = g_settings_get_string(settings, "plugin-feature-ranks");
  g_assert_cmpstr(same, ==, "vah264dec:0,nvh264dec:300");
  destroy_window(GTK_WINDOW(prefs));

  g_setenv("GST_PLUGIN_FEATURE_RANK", "fakesink:5", TRUE);
  g_settings_set_string(settings, "plugin-feature-ranks", "fakesink:7,identity:300");
  prefs = open_preferences();
  velmora_app_preferences_window_open_plugins_page(prefs);
  rows = rank_rows(prefs);
  g_assert_cmpstr(rows.c_str(), ==, "fakesink=5(env) identity=300 ");
  g_assert_false(velmora_app_preferences_window_add_override(prefs, "identity"));
  g_assert_true(velmora_app_preferences_window_add_override(prefs, "queue"));
  /* The environment's row cannot be removed. */
  GtkWidget *trash = find_descendant(GTK_WIDGET(velmora_app_preferences_window_get_rank_row(prefs, 0)),
                                     GTK_TYPE_BUTTON);
  g_signal_emit_by_name(trash, "clicked");
  adw_spin_row_set_value(velmora_app_preferences_window_get_rank_row(prefs, 1), 280);
  rows = rank_rows(prefs);
  g_assert_cmpstr(rows.c_str(), ==, "fakesink=5(env) identity=280 queue=0 ");
  /* Leaving the window leaves the page: it stores. */
  destroy_window(GTK_WINDOW(prefs));
  g_autofree gchar *text = g_settings_get_string(settings, "plugin-feature-ranks");
  g_assert_cmpstr(text, ==, "identity:280,queue:0,fakesink:7");
  g_unsetenv("GST_PLUGIN_FEATURE_RANK");
  reset_settings();
}

/* The application's menu popovers opened on the window's stack (a right
 * click's), mapped or not. */
static std::vector<GtkWidget *> context_menus(VelmoraAppWindow *window) {
  std::vector<GtkWidget *> menus;
  GtkWidget *stack = gtk_window_get_child(GTK_WINDOW(window));
  for (GtkWidget *child = gtk_widget_get_first_child(stack); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_POPOVER_MENU(child))
      menus.push_back(child);
  }
  return menus;
}

/* A right click on the video asks the desktop for its window menu. Where
 * the desktop shows none (an X11 display without a window manager that
 * offers one), the application's menu opens at the pointer with the add
 * entries first, and once closed (Escape) it is gone with its widgets. On
 * Wayland GTK always hands the click to the compositor
 * (xdg_toplevel.show_window_menu) and never learns whether it showed a
 * menu; weston's shell shows none. There the test checks that the
 * compositor got the request for this window, at the click, with the
 * click's serial (the shell could honour it), and that the application
 * opened no menu of its own. */
static void test_context_menu() {
  if (!require_pointer())
    return;
  reset_settings();
  VelmoraAppWindow *window = new_window();
  focus_window(GTK_WINDOW(window));
  GtkWidget *stack = gtk_window_get_child(GTK_WINDOW(window));
  g_assert_true(wait_frames(stack, 2));
  const gdouble x = gtk_widget_get_width(stack) / 2.0, y = gtk_widget_get_height(stack) / 2.0;

  if (!is_x11()) {
    const guint32 id = wayland_toplevel_id(GTK_WINDOW(window));
    wayland_take_window_menus();
    click(stack, x, y, 3);
    std::vector<wayland_window_menu> requests;
    g_assert_true(wait_until([&] {
      for (const auto &request : wayland_take_window_menus())
        requests.push_back(request);
      return !requests.empty();
    }));
    g_assert_cmpuint(requests.size(), ==, 1);
    const graphene_point_t at = to_surface(stack, x, y);
    g_assert_cmpuint(requests[0].id, ==, id);
    g_assert_cmpint(std::abs(requests[0].x - static_cast<gint>(at.x)), <=, 1);
    g_assert_cmpint(std::abs(requests[0].y - static_cast<gint>(at.y)), <=, 1);
    g_assert_true(requests[0].grab);
    run_for(300);
    g_assert_true(context_menus(window).empty());
    pointer_move_away();
    close_window(window);
    return;
  }

  click(stack, x, y, 3);
  GtkWidget *popover = nullptr;
  g_assert_true(wait_until([&] {
    const auto menus = context_menus(window);
    popover = menus.size() == 1 ? menus[0] : nullptr;
    return popover && gtk_widget_get_mapped(popover);
  }));
  GdkRectangle pointing;
  g_assert_true(gtk_popover_get_pointing_to(GTK_POPOVER(popover), &pointing));
  g_assert_cmpint(pointing.x, ==, static_cast<gint>(x));
  g_assert_cmpint(pointing.y, ==, static_cast<gint>(y));
  GMenuModel *model = gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(popover));
  g_autoptr(GMenuModel) section = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SECTION);
  g_autofree gchar *action = nullptr;
  g_assert_true(g_menu_model_get_item_attribute(section, 0, G_MENU_ATTRIBUTE_ACTION, "s", &action));
  g_assert_cmpstr(action, ==, "app.add-files");

  /* Closed, unparented and freed. The test adds nothing to the popover
   * that could keep it (no tick callback of wait_frames: with one GTK 4.18
   * kept a reference to the closed popover, even past the window's end). */
  g_object_add_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer *>(&popover));
  /* The menu has the keyboard: Escape is its own. */
  g_assert_true(wait_until([&] {
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(window));
    return focus && gtk_widget_is_ancestor(focus, popover);
  }));
  key(XK_Escape);
  g_assert_true(wait_until([&popover] { return popover == nullptr; }));
  g_assert_true(context_menus(window).empty());
  pointer_move_away();
  close_window(window);
}

/* The maximize button of the header bar (with a decoration layout that
 * has one) maximizes the window through the window manager (openbox on
 * X11, the compositor's shell on Wayland): the window fills the screen and
 * the button turns into a restore button, which gives the window its size
 * back. */
static void test_maximize_button() {
  if (!require_pointer())
    return;
  reset_settings();
  const GPid window_manager = is_x11() ? start_window_manager() : 0;
  g_autofree gchar *layout = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "menu:minimize,maximize,close", nullptr);
  VelmoraAppWindow *window = new_window();
  g_assert_true(wait_frames(GTK_WIDGET(window), 2));
  /* On X11, clicks go by screen position: not before openbox has taken the
   * window and placed it (it sets WM_STATE then). */
  if (is_x11()) {
    Display *display = xtest_display();
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    g_assert_true(wait_until([&] {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, remaining = 0;
      unsigned char *data = nullptr;
      XGetWindowProperty(display, x_window_of(GTK_WIDGET(window)), wm_state, 0, 2, False, AnyPropertyType,
                         &type, &format, &n, &remaining, &data);
      if (data)
        XFree(data);
      return type != None;
    }));
  }
  const gint width = gtk_widget_get_width(GTK_WIDGET(window)), height = gtk_widget_get_height(GTK_WIDGET(window));

  /* The header bar's buttons at the end (right in left-to-right). */
  velmora_gtk_video_set_fade_delay(velmora_app_window_get_video(window), 600000);
  GtkWidget *headerbar = find_descendant(GTK_WIDGET(window), VELMORA_APP_TYPE_HEADERBAR);
  GtkWidget *fading = gtk_widget_get_ancestor(headerbar, GTK_TYPE_REVEALER);
  gtk_widget_set_visible(fading, TRUE);
  gtk_revealer_set_reveal_child(GTK_REVEALER(fading), TRUE);
  const auto shown_button = [headerbar](const gchar *icon) -> GtkWidget * {
    std::vector<GtkWidget *> buttons;
    collect(headerbar, GTK_TYPE_BUTTON, buttons);
    for (GtkWidget *button : buttons) {
      if (g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(button)), icon) == 0 && gtk_widget_is_drawable(button) &&
          gtk_widget_get_width(button) > 0)
        return button;
    }
    return nullptr;
  };
  const auto click_button = [&](const gchar *icon) {
    GtkWidget *button = nullptr;
    g_assert_true(wait_until([&] { return (button = shown_button(icon)) != nullptr; }));
    /* Fully revealed: the revealers stop moving the button. */
    g_assert_true(wait_until([fading] { return gtk_revealer_get_child_revealed(GTK_REVEALER(fading)); }));
    g_assert_true(wait_frames(button, 2));
    click(button, gtk_widget_get_width(button) / 2.0, gtk_widget_get_height(button) / 2.0);
  };

  /* The area the window manager fills: on X11 openbox's work area and the
   * X window's size (GTK keeps a few pixels of its frame around a
   * maximized window there); on Wayland the output and the window's
   * geometry. */
  const auto work_area = []() -> GdkRectangle {
    if (!is_x11()) {
      GdkRectangle area;
      GListModel *monitors = gdk_display_get_monitors(gdk_display_get_default());
      g_autoptr(GdkMonitor) monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
      gdk_monitor_get_geometry(monitor, &area);
      return area;
    }
    Display *display = xtest_display();
    Atom type;
    int format;
    unsigned long n = 0, remaining;
    unsigned char *data = nullptr;
    GdkRectangle area = {};
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), 0, 4,
                           False, XA_CARDINAL, &type, &format, &n, &remaining, &data) == Success &&
        n == 4) {
      const long *values = reinterpret_cast<const long *>(data);
      area = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
              static_cast<int>(values[3])};
    }
    if (data)
      XFree(data);
    return area;
  };
  const auto window_size = [window]() -> std::pair<gint, gint> {
    if (!is_x11())
      return {gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window))};
    XWindowAttributes attributes;
    XSync(xtest_display(), False);
    g_assert_true(XGetWindowAttributes(xtest_display(), x_window_of(GTK_WIDGET(window)), &attributes));
    return {attributes.width, attributes.height};
  };
  click_button("window-maximize-symbolic");
  GdkRectangle area = {};
  const bool maximized = wait_until([&] {
    area = work_area();
    return gtk_window_is_maximized(GTK_WINDOW(window)) && area.width > 0 &&
           window_size() == std::pair{area.width, area.height};
  });
  g_test_message("maximized %d: %d×%d in a work area of %d×%d", gtk_window_is_maximized(GTK_WINDOW(window)),
                 window_size().first, window_size().second, area.width, area.height);
  g_assert_true(maximized);
  if (!is_x11()) {
    /* The compositor's own view of it. */
    const wayland_toplevel toplevel = wayland_find_toplevel(wayland_toplevel_id(GTK_WINDOW(window)));
    g_assert_true(toplevel.state & VELMORA_TEST_INPUT_TOPLEVEL_STATE_MAXIMIZED);
    g_assert_cmpint(toplevel.width, ==, toplevel.output_width);
    g_assert_cmpint(toplevel.height, ==, toplevel.output_height);
  }

  click_button("window-restore-symbolic");
  g_assert_true(wait_until([&] {
    return !gtk_window_is_maximized(GTK_WINDOW(window)) && gtk_widget_get_width(GTK_WIDGET(window)) == width &&
           gtk_widget_get_height(GTK_WIDGET(window)) == height;
  }));
  g_assert_nonnull(shown_button("window-maximize-symbolic"));
  pointer_move_away();
  close_window(window);
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", layout, nullptr);
  if (window_manager)
    stop_window_manager(window_manager);
}

/* Windows opened and closed while playing leave nothing behind. (Closing
 * windows whose player is still starting is left out: playbin3 then loses a
 * cycle of its elements, a fault below the application.) */
static void test_many_windows() {
  reset_settings();
  for (int i = 0; i < 20; i++) {
    VelmoraAppWindow *window = new_window();
    play_fixture(window, "av-chapters.mkv");
    close_window(window);
  }
}

int main(int argc, char **argv) {
  g_autofree gchar *root = use_private_user_dirs();
  init(&argc, &argv);
  adw_init();
  warm_up_renderer();

  app = velmora_app_application_new();
  g_autoptr(GError) error = nullptr;
  g_assert_true(g_application_register(G_APPLICATION(app), nullptr, &error));
  g_assert_no_error(error);

  add_tolerant_test("/window/options-stored-at-last-close", test_options_stored_at_last_close);
  add_tolerant_test("/window/settings-reach-player", test_settings_reach_player);
  add_tolerant_test("/window/shows-video-and-title", test_shows_video_and_title);
  add_tolerant_test("/window/keys/held-toggles-once", test_held_key_toggles_once);
  add_tolerant_test("/window/keys/seek-operation", test_seek_operation);
  add_tolerant_test("/window/keys/chapters", test_chapter_steps);
  add_tolerant_test("/window/keys/items-follow-direction", test_item_steps_follow_direction);
  add_tolerant_test("/window/keys/progression", test_progression_both_ways);
  add_tolerant_test("/window/scroll", test_scroll);
  add_tolerant_test("/window/drops", test_drops);
  add_tolerant_test("/queue-list/drops", test_queue_list_drops);
  add_tolerant_test("/info/follows-player-and-closes-with-window", test_info_window);
  add_tolerant_test("/application/rank-overrides", test_rank_overrides);
  add_tolerant_test("/dialogs/uri", test_uri_dialog);
  add_tolerant_test("/preferences/bindings", test_preferences_bindings);
  add_tolerant_test("/preferences/rank-overrides", test_preferences_rank_overrides);
  add_tolerant_test("/window/context-menu", test_context_menu);
  add_tolerant_test("/window/maximize-button", test_maximize_button);
  add_tolerant_test("/window/many", test_many_windows);
  const int status = g_test_run();
  g_object_unref(app);
  remove_tree(root);
  return status;
}
