/* Tests of the features each window attaches to its player: the
 * discoverer describes queued items before they play, and the
 * remote-control server listens only while the setting asks for it. */
#include <cmath>

#include "app-test-utils.h"
#include "velmora-app-window-private.h"

using namespace app_test;

static VelmoraAppApplication *app;

static VelmoraAppWindow *new_window() {
  return new_app_window(GTK_APPLICATION(app));
}

static gdouble duration_of(VelmoraQueue *queue, guint index) {
  g_autoptr(VelmoraMediaItem) item = velmora_queue_get_item(queue, index);
  return velmora_media_item_get_duration(item);
}

/* Items queued behind the playing one get their durations while they
 * wait. */
static void test_discoverer_describes_queued_items() {
  static const struct {
    const gchar *fixture;
    gdouble duration;
  } waiting[] = {
      {"tone.flac", 3},
      {"hour-long.mkv", 4200},
  };
  tolerate_gstreamer_warnings();
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraPlayer *player = velmora_app_window_get_player(window);
  VelmoraQueue *queue = velmora_player_get_queue(player);
  velmora_queue_set_progression_mode(queue, VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
  queue_fixture(player, "av-chapters.mkv");
  for (const auto &w : waiting)
    queue_fixture(player, w.fixture);
  for (guint i = 0; i < G_N_ELEMENTS(waiting); i++) {
    g_test_message("%s", waiting[i].fixture);
    g_assert_true(wait_until([&] { return duration_of(queue, i + 1) > 0; }));
    g_assert_cmpfloat(std::fabs(duration_of(queue, i + 1) - waiting[i].duration), <, 0.5);
  }
  /* None of them was played for it. */
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 0);
  destroy_window(GTK_WINDOW(window));
}

/* Off by default: no port; the setting starts and stops listening. */
static void test_server_follows_setting() {
  reset_settings();
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  VelmoraAppWindow *window = new_window();
  VelmoraServer *server = velmora_app_window_get_server(window);
  g_assert_nonnull(server);
  g_assert_false(velmora_server_get_enabled(server));
  run_for(300);
  g_assert_false(velmora_server_get_running(server));
  g_assert_cmpuint(velmora_server_get_current_port(server), ==, 0);

  g_settings_set_boolean(settings, "server-enabled", TRUE);
  g_assert_true(wait_until([server] { return velmora_server_get_running(server); }));
  g_assert_cmpuint(velmora_server_get_current_port(server), >, 0);
  g_settings_set_boolean(settings, "server-enabled", FALSE);
  g_assert_true(wait_until([server] { return !velmora_server_get_running(server); }));
  destroy_window(GTK_WINDOW(window));
  reset_settings();
}

int main(int argc, char **argv) {
  g_autofree gchar *root = use_private_user_dirs();
  init(&argc, &argv);
  g_test_add_func("/features/discoverer/describes-queued-items",
                  test_discoverer_describes_queued_items);
  g_test_add_func("/features/server/follows-setting", test_server_follows_setting);
  return run_with_application(app, root);
}
