/* Tests of the application's start in-process: what a launch with a file has
 * done by the time its window first shows. Like the program, and unlike the
 * other test programs, this one leaves libadwaita to the application. Runs
 * on X11 and on Wayland. */
#include "app-test-utils.h"

using namespace app_test;

static VelmoraAppApplication *app;

struct AtFirstMap {
  bool mapped = false;
  guint queued = 0;
  bool styled = false;
  bool dark = false;
};

static void first_map_cb(GtkWidget *widget, AtFirstMap *seen) noexcept {
  if (seen->mapped)
    return;
  seen->mapped = true;
  seen->queued = velmora_queue_get_n_items(
      velmora_player_get_queue(velmora_app_window_get_player(VELMORA_APP_WINDOW(widget))));
  seen->styled = adw_is_initialized();
  seen->dark = seen->styled && adw_style_manager_get_dark(adw_style_manager_get_default());
}

/* The window is made as the command line makes it (options applied, not
 * shown), then the file is opened: when the window first maps, the file's
 * item is already queued (its pipeline starts while the window is realized
 * and libadwaita loads) and the window is styled by libadwaita, dark. */
static void test_queues_before_showing() {
  tolerate_gstreamer_warnings();
  g_assert_false(adw_is_initialized());

  auto *window = VELMORA_APP_WINDOW(velmora_app_window_new(GTK_APPLICATION(app)));
  g_autoptr(GVariantDict) options = g_variant_dict_new(nullptr);
  g_variant_dict_insert(options, "audio-sink", "s", "fakesink sync=true");
  velmora_app_application_apply_options(GTK_WINDOW(window), options, nullptr, nullptr, nullptr);
  AtFirstMap seen;
  const gulong handler = g_signal_connect(window, "map", G_CALLBACK(first_map_cb), &seen);

  g_autofree gchar *path = fixture_path("h264-aac.mp4");
  g_autoptr(GFile) file = g_file_new_for_path(path);
  GFile *files[] = {file};
  g_application_open(G_APPLICATION(app), files, G_N_ELEMENTS(files), "");

  g_assert_true(wait_until([&seen] { return seen.mapped; }));
  g_assert_cmpuint(seen.queued, ==, 1);
  g_assert_true(seen.styled);
  g_assert_true(seen.dark);
  g_assert_false(velmora_app_window_get_shows_initial_state(window));

  /* A player closed while still starting can lose a cycle of playbin3's
   * elements (see test-window.cpp): it plays first. */
  g_assert_true(wait_for_state(velmora_app_window_get_player(window), VELMORA_PLAYER_STATE_PLAYING));
  g_signal_handler_disconnect(window, handler);
  destroy_window(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  g_autofree gchar *root = use_private_user_dirs();
  init(&argc, &argv);
  warm_up_renderer();
  app = new_registered_application();

  g_test_add_func("/start/queues-before-showing", test_queues_before_showing);
  const int status = g_test_run();
  g_object_unref(app);
  remove_tree(root);
  return status;
}
