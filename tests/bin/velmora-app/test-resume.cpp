/* Tests of resuming items where they were stopped: the store alone (rules,
 * its file, damaged and hand-edited files, its size), then windows playing
 * real items, the switches that turn it off and the saved queue. */
#include <signal.h>

#include <cmath>
#include <string>

#include "app-test-utils.h"
#include "velmora-app-resume.h"
#include "velmora-app-window-private.h"

using namespace app_test;

static VelmoraAppApplication *app;
static gchar *scratch_dir;

static gchar *scratch_file(const gchar *name) {
  gchar *path = g_build_filename(scratch_dir, name, nullptr);
  g_remove(path);
  return path;
}

static std::string read_file(const gchar *path) {
  g_autofree gchar *contents = nullptr;
  if (!g_file_get_contents(path, &contents, nullptr, nullptr))
    return "";
  return contents;
}

static void write_file(const gchar *path, const std::string &contents) {
  g_autoptr(GError) error = nullptr;
  g_assert_true(
      g_file_set_contents(path, contents.data(), static_cast<gssize>(contents.size()), &error));
  g_assert_no_error(error);
}

static std::string uri_n(guint n) {
  return "file:///media/item-" + std::to_string(n) + ".mkv";
}

/* Store */

/* Where an item stopped decides what is kept, in memory and in the file. */
static void test_store_stop_positions() {
  static const struct {
    const gchar *what;
    gdouble position, duration;
    gboolean stored_before; /* an earlier stop in the middle was kept */
    gboolean kept;
    gdouble resumes_at;
  } cases[] = {
      {"near the start", 29.9, 3600, FALSE, FALSE, 0},
      {"just past the start", 30.5, 3600, FALSE, TRUE, 30.5},
      {"in the middle", 1800.25, 3600, FALSE, TRUE, 1800.25},
      {"near the end forgets", 3575, 3600, TRUE, FALSE, 0},
      {"at the end (finished) forgets", 3600, 3600, TRUE, FALSE, 0},
      {"back at the start forgets", 0, 3600, TRUE, FALSE, 0},
      /* 5 % of 10 s is less than 30 s. */
      {"short item, middle", 5, 10, FALSE, TRUE, 5},
      {"short item, within 5 % of its start", 0.4, 10, FALSE, FALSE, 0},
      {"short item, within 5 % of its end", 9.6, 10, FALSE, FALSE, 0},
      {"unknown duration", 100, 0, FALSE, FALSE, 0},
      {"unknown duration keeps what was there", 100, 0, TRUE, TRUE, 1000},
      {"live (no end)", 100, INFINITY, FALSE, FALSE, 0},
      {"NaN position", NAN, 3600, TRUE, FALSE, 0},
  };
  g_autofree gchar *path = scratch_file("positions.txt");
  const gchar *uri = "file:///media/film%20one.mkv";
  for (const auto &c : cases) {
    g_test_message("%s", c.what);
    g_remove(path);
    {
      g_autoptr(VelmoraAppResumeStore) store = velmora_app_resume_store_new(path);
      if (c.stored_before)
        g_assert_true(velmora_app_resume_store_record(store, uri, 1000, 3600));
      velmora_app_resume_store_record(store, uri, c.position, c.duration);
    }
    /* What the next start finds. */
    g_autoptr(VelmoraAppResumeStore) store = velmora_app_resume_store_new(path);
    gdouble position = -1;
    g_assert_cmpint(velmora_app_resume_store_lookup(store, uri, &position), ==, c.kept);
    if (c.kept)
      g_assert_cmpfloat(position, ==, c.resumes_at);
  }
}

/* The file is replaced whole: a process killed while saving again and
 * again leaves a file that reads completely. */
static void test_store_survives_kill() {
  g_autofree gchar *path = scratch_file("killed.txt");
  std::string full = "velmora-resume 1\n";
  for (guint i = 0; i < VELMORA_APP_RESUME_MAX_ENTRIES; i++)
    full += "100\t3600\t" + uri_n(i) + "\n";
  if (g_test_subprocess()) {
    write_file(path, full);
    g_autoptr(VelmoraAppResumeStore) store = velmora_app_resume_store_new(path);
    /* Each record rewrites the whole file; a thread kills the process at
     * some point in the middle of that. */
    g_thread_unref(g_thread_new(
        "killer",
        [](gpointer) noexcept -> gpointer {
          g_usleep(200 * 1000);
          kill(getpid(), SIGKILL);
          return nullptr;
        },
        nullptr));
    for (guint round = 0;; round++) {
      for (guint i = 0; i < VELMORA_APP_RESUME_MAX_ENTRIES; i++)
        velmora_app_resume_store_record(store, uri_n(i).c_str(), 100 + round % 2, 3600);
    }
  }
  g_test_trap_subprocess(nullptr, 60 * G_USEC_PER_SEC, G_TEST_SUBPROCESS_DEFAULT);
  g_test_trap_assert_failed();
  g_autoptr(VelmoraAppResumeStore) store = velmora_app_resume_store_new(path);
  g_assert_cmpuint(velmora_app_resume_store_get_n_entries(store), ==,
                   VELMORA_APP_RESUME_MAX_ENTRIES);
  for (guint i = 0; i < VELMORA_APP_RESUME_MAX_ENTRIES; i++)
    g_assert_true(velmora_app_resume_store_lookup(store, uri_n(i).c_str(), nullptr));
  /* No temporary file of an interrupted save is left to be read. */
  const std::string start = read_file(path).substr(0, 20);
  g_assert_cmpstr(start.c_str(), ==, "velmora-resume 1\n100");
}

/* A file that is not ours is ignored with a warning, and replaced. */
static void test_store_corrupt_file() {
  static const struct {
    const gchar *what;
    std::string contents;
  } cases[] = {
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"another header", "velmora-resume 7\n100\t3600\tfile:///a.mkv\n"},
      {"no header", "100\t3600\tfile:///a.mkv\n"},
      {"cut in its first line", "velmora-res"},
  };
  g_autofree gchar *path = scratch_file("corrupt.txt");
  for (const auto &c : cases) {
    g_test_message("%s", c.what);
    write_file(path, c.contents);
    g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "Ignoring the resume positions in*");
    g_autoptr(VelmoraAppResumeStore) store = velmora_app_resume_store_new(path);
    g_test_assert_expected_messages();
    g_assert_cmpuint(velmora_app_resume_store_get_n_entries(store), ==, 0);
    const std::string rewritten = read_file(path);
    g_assert_cmpstr(rewritten.c_str(), ==, "velmora-resume 1\n");
    /* It works on as usual. */
    g_assert_true(velmora_app_resume_store_record(store, "file:///a.mkv", 100, 3600));
    g_autoptr(VelmoraAppResumeStore) again = velmora_app_resume_store_new(path);
    g_assert_true(velmora_app_resume_store_lookup(again, "file:///a.mkv", nullptr));
  }
}

/* Lines edited by hand that make no sense are dropped, quietly; the rest
 * is read. */
static void test_store_hand_edited() {
  g_autofree gchar *path = scratch_file("edited.txt");
  write_file(path, "velmora-resume 1\n"
                   "1e300\t1e301\tfile:///huge.mkv\n"
                   "600\t99999999999\tfile:///huge-duration.mkv\n"
                   "-50\t3600\tfile:///negative.mkv\n"
                   "nan\t3600\tfile:///nan.mkv\n"
                   "100\tnan\tfile:///nan-duration.mkv\n"
                   "inf\tinf\tfile:///inf.mkv\n"
                   "4000\t3600\tfile:///beyond-end.mkv\n"
                   "12abc\t3600\tfile:///text.mkv\n"
                   "100\t3600\n"
                   "\n"
                   "100\t3600\tfile:///good.mkv\n"
                   "200\t3600\tfile:///good.mkv\n"
                   "42.5\t3600\tfile:///second.mkv");
  g_autoptr(VelmoraAppResumeStore) store = velmora_app_resume_store_new(path);
  g_assert_cmpuint(velmora_app_resume_store_get_n_entries(store), ==, 2);
  gdouble position = 0;
  g_assert_true(velmora_app_resume_store_lookup(store, "file:///good.mkv", &position));
  g_assert_cmpfloat(position, ==, 100);
  g_assert_true(velmora_app_resume_store_lookup(store, "file:///second.mkv", &position));
  g_assert_cmpfloat(position, ==, 42.5);
  for (const gchar *uri : {"file:///huge.mkv", "file:///huge-duration.mkv", "file:///negative.mkv",
                           "file:///nan.mkv", "file:///nan-duration.mkv", "file:///inf.mkv",
                           "file:///beyond-end.mkv", "file:///text.mkv"})
    g_assert_false(velmora_app_resume_store_lookup(store, uri, nullptr));
}

/* 1,001 items keep the 1,000 stopped most recently; stopping an item
 * again makes it recent. */
static void test_store_keeps_most_recent() {
  g_autofree gchar *path = scratch_file("many.txt");
  {
    g_autoptr(VelmoraAppResumeStore) store = velmora_app_resume_store_new(path);
    for (guint i = 0; i < VELMORA_APP_RESUME_MAX_ENTRIES; i++)
      velmora_app_resume_store_record(store, uri_n(i).c_str(), 100, 3600);
    velmora_app_resume_store_record(store, uri_n(0).c_str(), 200, 3600);
    velmora_app_resume_store_record(store, uri_n(1000).c_str(), 100, 3600);
    g_assert_cmpuint(velmora_app_resume_store_get_n_entries(store), ==, 1000);
  }
  g_autoptr(VelmoraAppResumeStore) store = velmora_app_resume_store_new(path);
  g_assert_cmpuint(velmora_app_resume_store_get_n_entries(store), ==, 1000);
  gdouble position = 0;
  g_assert_true(velmora_app_resume_store_lookup(store, uri_n(0).c_str(), &position));
  g_assert_cmpfloat(position, ==, 200);
  g_assert_false(velmora_app_resume_store_lookup(store, uri_n(1).c_str(), nullptr));
  g_assert_true(velmora_app_resume_store_lookup(store, uri_n(2).c_str(), nullptr));
  g_assert_true(velmora_app_resume_store_lookup(store, uri_n(1000).c_str(), nullptr));
  /* A file grown beyond the limit by hand is read up to it. */
  std::string text = "velmora-resume 1\n";
  for (guint i = 0; i < 1005; i++)
    text += "100\t3600\t" + uri_n(i) + "\n";
  write_file(path, text);
  g_autoptr(VelmoraAppResumeStore) big = velmora_app_resume_store_new(path);
  g_assert_cmpuint(velmora_app_resume_store_get_n_entries(big), ==, 1000);
  g_assert_true(velmora_app_resume_store_lookup(big, uri_n(999).c_str(), nullptr));
  g_assert_false(velmora_app_resume_store_lookup(big, uri_n(1000).c_str(), nullptr));
}

/* Windows */

/* 70 minutes in seven key frames, one every 10 minutes. */
static constexpr const char long_fixture[] = "hour-long.mkv";
static constexpr gdouble long_duration = 4200;

static VelmoraAppResumeStore *store() {
  return velmora_app_resume_store_get_default();
}

static VelmoraPlayer *player_of(VelmoraAppWindow *window) {
  return velmora_app_window_get_player(window);
}

static VelmoraQueue *queue_of(VelmoraAppWindow *window) {
  return velmora_player_get_queue(player_of(window));
}

static VelmoraAppWindow *new_window() {
  VelmoraAppWindow *window = new_app_window(GTK_APPLICATION(app));
  /* An item played to its end stays at its end. */
  velmora_queue_set_progression_mode(queue_of(window), VELMORA_QUEUE_PROGRESSION_NONE);
  return window;
}

/* Waits until the window heard of a position from @target to a little
 * after it (the getter runs ahead of the notifications the window follows;
 * a busy machine plays on meanwhile). */
static bool wait_notified_position(VelmoraPlayer *player, gdouble target) {
  gdouble seen = -1;
  const gulong handler =
      g_signal_connect(player, "notify::position",
                       G_CALLBACK(+[](VelmoraPlayer *p, GParamSpec *, gdouble *seen) noexcept {
                         *seen = velmora_player_get_position(p);
                       }),
                       &seen);
  const bool near = wait_until([&] { return seen >= target - 1 && seen <= target + 10; });
  g_signal_handler_disconnect(player, handler);
  return near;
}

/* Pauses the item at @position exactly. */
static void pause_at(VelmoraAppWindow *window, gdouble position) {
  VelmoraPlayer *player = player_of(window);
  velmora_player_pause(player);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
  velmora_player_seek(player, position);
  g_assert_true(wait_notified_position(player, position));
  g_assert_cmpfloat_with_epsilon(velmora_player_get_position(player), position, 0.5);
}

/* Clears the queue and waits until the window heard of it. */
static void clear_queue(VelmoraAppWindow *window) {
  velmora_queue_clear(queue_of(window));
  g_assert_true(wait_until(
      [window] { return g_str_equal(gtk_window_get_title(GTK_WINDOW(window)), "Velmora"); }));
}

/* Queues the long fixture again and checks where it plays from: a
 * position heard after it has played for a while lies between @start and
 * @start plus the time played (the resuming seek is applied at preroll). */
static void assert_reopens_at(VelmoraAppWindow *window, gdouble start) {
  VelmoraPlayer *player = player_of(window);
  const gint64 queued_at = g_get_monotonic_time();
  queue_fixture(player, long_fixture);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  run_for(1000);
  gdouble heard = -1;
  const gulong handler =
      g_signal_connect(player, "notify::position",
                       G_CALLBACK(+[](VelmoraPlayer *p, GParamSpec *, gdouble *heard) noexcept {
                         *heard = velmora_player_get_position(p);
                       }),
                       &heard);
  g_assert_true(wait_until([&] { return heard >= 0; }));
  g_signal_handler_disconnect(player, handler);
  /* It cannot have played longer than it has been queued. */
  const gdouble played = static_cast<gdouble>(g_get_monotonic_time() - queued_at) / G_USEC_PER_SEC;
  g_test_message("reopened at %.3f, heard %.3f after %.3f s", start, heard, played);
  g_assert_cmpfloat(heard, >=, start - 1);
  g_assert_cmpfloat(heard, <=, start + played + 1);
}

static void collect_texts(GtkWidget *widget, std::string &texts) {
  if (GTK_IS_LABEL(widget))
    texts += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "|";
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    collect_texts(child, texts);
}

static std::string billboard_texts(VelmoraAppWindow *window) {
  std::string texts;
  collect_texts(GTK_WIDGET(velmora_app_window_get_billboard(window)), texts);
  return texts;
}

/* A stop is noted when the item goes (another item, a cleared queue) or
 * pauses; reopening the URI starts where it stopped, with a word on the
 * billboard, or at the start. Playing to the end forgets it. */
/* Settings at their defaults, for a test of windows playing. */
static GSettings *fresh_settings() {
  tolerate_gstreamer_warnings();
  reset_settings();
  return g_settings_new("io.github.velmora.Velmora");
}

static void test_window_stop_positions() {
  static const struct {
    const gchar *what;
    gdouble stop_at;
    gboolean play_to_end;
    gboolean kept;
  } cases[] = {
      {"near the start", 10, FALSE, FALSE},
      {"in the middle", 1800, FALSE, TRUE},
      {"near the end", 4180, FALSE, FALSE},
      {"played to the end", 4195, TRUE, FALSE},
  };
  tolerate_gstreamer_warnings();
  reset_settings();
  g_autofree gchar *uri = fixture_uri(long_fixture);
  for (const auto &c : cases) {
    g_test_message("%s", c.what);
    /* An earlier stop in the middle, to be replaced or forgotten. */
    g_assert_true(velmora_app_resume_store_record(store(), uri, 2400, long_duration));
    VelmoraAppWindow *window = new_window();
    /* Opening it resumes the earlier stop. */
    assert_reopens_at(window, 2400);
    if (c.play_to_end) {
      velmora_player_seek(player_of(window), c.stop_at);
      g_assert_true(
          wait_until([&] { return !velmora_app_resume_store_lookup(store(), uri, nullptr); }));
    } else {
      pause_at(window, c.stop_at);
      clear_queue(window);
    }
    gdouble position = 0;
    g_assert_cmpint(velmora_app_resume_store_lookup(store(), uri, &position), ==, c.kept);
    if (c.kept)
      g_assert_cmpfloat_with_epsilon(position, c.stop_at, 0.5);
    /* The file says the same. */
    {
      g_autofree gchar *path = velmora_app_resume_store_get_default_path();
      g_autoptr(VelmoraAppResumeStore) from_file = velmora_app_resume_store_new(path);
      g_assert_cmpint(velmora_app_resume_store_lookup(from_file, uri, nullptr), ==, c.kept);
    }

    clear_queue(window);
    assert_reopens_at(window, c.kept ? c.stop_at : 0);
    if (c.kept)
      g_assert_nonnull(strstr(billboard_texts(window).c_str(), "Resuming from 00:30:00"));
    destroy_window(GTK_WINDOW(window));
    velmora_app_resume_store_forget(store(), uri);
  }
  reset_settings();
}

/* The preference turns resuming off entirely: nothing is noted and nothing
 * resumed. One launch's --no-resume only skips resuming. */
static void test_window_turned_off() {
  g_autoptr(GSettings) settings = fresh_settings();
  g_autofree gchar *uri = fixture_uri(long_fixture);
  g_assert_true(velmora_app_resume_store_record(store(), uri, 2400, long_duration));

  g_settings_set_boolean(settings, "resume-playback", FALSE);
  VelmoraAppWindow *window = new_window();
  assert_reopens_at(window, 0);
  pause_at(window, 1800);
  clear_queue(window);
  gdouble position = 0;
  g_assert_true(velmora_app_resume_store_lookup(store(), uri, &position));
  g_assert_cmpfloat(position, ==, 2400);
  g_assert_null(strstr(billboard_texts(window).c_str(), "Resuming"));

  g_settings_reset(settings, "resume-playback");
  velmora_app_window_set_resume_skipped(window, TRUE);
  assert_reopens_at(window, 0);
  pause_at(window, 1200);
  /* Closing the window notes where its item stopped. */
  destroy_window(GTK_WINDOW(window));
  g_assert_true(velmora_app_resume_store_lookup(store(), uri, &position));
  g_assert_cmpfloat_with_epsilon(position, 1200, 0.5);
  velmora_app_resume_store_forget(store(), uri);
  reset_settings();
}

/* With "restore-queue", closing the last window keeps its queue (items,
 * subtitles, the current item and where it stopped) for the next start;
 * without, nothing is kept. */
static void test_queue_restore() {
  g_autoptr(GSettings) settings = fresh_settings();
  g_settings_set_boolean(settings, "restore-queue", TRUE);
  g_autofree gchar *first_uri = fixture_uri("av-chapters.mkv");
  g_autofree gchar *long_uri = fixture_uri(long_fixture);
  g_autofree gchar *last_uri = fixture_uri("tone.ogg");
  g_autofree gchar *sub_uri = fixture_uri("subtitles.srt");

  VelmoraAppWindow *window = new_window();
  velmora_queue_set_progression_mode(queue_of(window), VELMORA_QUEUE_PROGRESSION_NONE);
  /* Only the second item plays: what is kept is the subject here, and a
   * subtitled item failing before preroll once its subtitles were linked
   * leaves the item after it stalled (an open player fault). */
  velmora_player_set_autoplay(player_of(window), FALSE);
  for (const gchar *uri :
       {(const gchar *)first_uri, (const gchar *)long_uri, (const gchar *)last_uri}) {
    VelmoraMediaItem *item = velmora_media_item_new(uri);
    if (uri == first_uri)
      velmora_media_item_set_suburi(item, sub_uri);
    velmora_queue_add_item(queue_of(window), item);
    gst_object_unref(item);
  }
  velmora_queue_select_index(queue_of(window), 1);
  velmora_player_play(player_of(window));
  /* Playing, and the window shows the second item. */
  g_autoptr(VelmoraMediaItem) second = velmora_queue_get_item(queue_of(window), 1);
  g_assert_true(wait_until([window, &second] {
    g_autofree gchar *title = velmora_media_item_get_title(second);
    return velmora_player_get_state(player_of(window)) == VELMORA_PLAYER_STATE_PLAYING &&
           g_strcmp0(gtk_window_get_title(GTK_WINDOW(window)), title) == 0;
  }));
  pause_at(window, 1800);
  destroy_window(GTK_WINDOW(window));

  window = new_window();
  g_assert_true(velmora_app_application_restore_queue(app, GTK_WINDOW(window)));
  VelmoraQueue *queue = queue_of(window);
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 3);
  const gchar *expected[] = {first_uri, long_uri, last_uri};
  for (guint i = 0; i < 3; i++) {
    g_autoptr(VelmoraMediaItem) item = velmora_queue_get_item(queue, i);
    g_assert_cmpstr(velmora_media_item_get_uri(item), ==, expected[i]);
    g_autofree gchar *suburi = velmora_media_item_get_suburi(item);
    g_assert_cmpstr(suburi, ==, i == 0 ? sub_uri : nullptr);
  }
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 1);
  g_assert_true(wait_for_state(player_of(window), VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(wait_notified_position(player_of(window), 1800));

  /* Turned off: closing keeps nothing, and nothing comes back. */
  g_settings_set_boolean(settings, "restore-queue", FALSE);
  destroy_window(GTK_WINDOW(window));
  g_autofree gchar *path = velmora_app_application_get_saved_queue_path();
  g_assert_false(g_file_test(path, G_FILE_TEST_EXISTS));
  g_settings_set_boolean(settings, "restore-queue", TRUE);
  window = new_window();
  g_assert_false(velmora_app_application_restore_queue(app, GTK_WINDOW(window)));
  g_assert_cmpuint(velmora_queue_get_n_items(queue_of(window)), ==, 0);
  destroy_window(GTK_WINDOW(window));
  velmora_app_resume_store_forget(store(), long_uri);
  reset_settings();
}

int main(int argc, char **argv) {
  /* A subprocess shares the directories of the test that runs it. */
  const bool subprocess = g_getenv("VELMORA_RESUME_TEST_ROOT") != nullptr;
  g_autofree gchar *root =
      subprocess ? g_strdup(g_getenv("VELMORA_RESUME_TEST_ROOT")) : use_private_user_dirs();
  g_setenv("VELMORA_RESUME_TEST_ROOT", root, TRUE);
  scratch_dir = g_build_filename(root, "scratch", nullptr);
  g_mkdir_with_parents(scratch_dir, 0700);
  init(&argc, &argv);
  adw_init();

  /* The store's tests need no window; a subprocess runs only them. */
  static const struct {
    const gchar *path;
    GTestFunc test;
    bool needs_windows;
  } tests[] = {
      {"/resume/store/stop-positions", test_store_stop_positions, false},
      {"/resume/store/survives-kill", test_store_survives_kill, false},
      {"/resume/store/corrupt-file", test_store_corrupt_file, false},
      {"/resume/store/hand-edited", test_store_hand_edited, false},
      {"/resume/store/keeps-most-recent", test_store_keeps_most_recent, false},
      {"/resume/window/stop-positions", test_window_stop_positions, true},
      {"/resume/window/turned-off", test_window_turned_off, true},
      {"/resume/queue-restore", test_queue_restore, true},
  };
  for (const auto &t : tests) {
    if (!subprocess || !t.needs_windows)
      g_test_add_func(t.path, t.test);
  }
  if (!subprocess) {
    warm_up_renderer();
    app = new_registered_application();
  }
  const int status = g_test_run();
  g_clear_object(&app);
  if (!subprocess)
    remove_tree(root);
  g_free(scratch_dir);
  return status;
}
