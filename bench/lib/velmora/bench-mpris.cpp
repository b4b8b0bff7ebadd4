/* The MPRIS enhancer's PlayPause against an application action doing the
 * same, in the same run: the time from a client's request to the player's
 * state notification on the main context, median of 100 each, interleaved.
 *
 * The peer is what an application exports for its "app." actions: a
 * GApplication registered on the session bus whose action "play-pause"
 * toggles the same player on the main thread, reached through
 * org.gtk.Actions.Activate.
 *
 * - clients as processes: `playerctl play-pause` against
 *   `gdbus call ... org.gtk.Actions.Activate play-pause`;
 * - clients in process: one GDBus call on a connection of its own, the same
 *   on both sides (org.mpris.MediaPlayer2.Player.PlayPause against
 *   org.gtk.Actions.Activate).
 *
 * Needs a session bus: run under tests/run-session.sh. BENCH_ROUNDS sets the
 * number of rounds (100). */
#include <velmora/velmora.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

int rounds = 100;
constexpr gint64 wait_limit_us = 20 * G_USEC_PER_SEC;
const gchar *const MPRIS_NAME = "org.mpris.MediaPlayer2.Velmora.bench";
const gchar *const APP_ID = "org.velmora.BenchMpris";
const gchar *const APP_PATH = "/org/velmora/BenchMpris";

VelmoraPlayer *player;
GDBusConnection *client;

bool wait_until(const std::function<bool()> &done) {
  const gint64 deadline = g_get_monotonic_time() + wait_limit_us;
  while (!done() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(100), true);
  return done();
}

/* Runs @start and returns the microseconds until the player's state is
 * @target, as the main context hears it. */
gint64 time_to_state(const gchar *what, VelmoraPlayerState target,
                     const std::function<void()> &start) {
  struct watch {
    VelmoraPlayerState target;
    gint64 at = 0;
  } w{target};
  const gulong id = g_signal_connect(player, "notify::state",
                                     G_CALLBACK(+[](VelmoraPlayer *p, GParamSpec *, watch *w) {
                                       if (!w->at && velmora_player_get_state(p) == w->target)
                                         w->at = g_get_monotonic_time();
                                     }),
                                     &w);
  const gint64 t0 = g_get_monotonic_time();
  start();
  const bool ok = wait_until([&] { return w.at != 0; });
  /* Let the pipeline settle before the next command: a pause asked for
   * right after PLAYING is announced can leave the player paused for good
   * (seen with the player alone, without any D-Bus). */
  const gint64 settle = g_get_monotonic_time() + 50 * 1000;
  wait_until([&] { return g_get_monotonic_time() >= settle; });
  if (!ok)
    g_printerr("%s: no state change to %d (state %d)\n", what, target,
               velmora_player_get_state(player));
  g_signal_handler_disconnect(player, id);
  return ok ? w.at - t0 : -1;
}

void spawn(const std::vector<const gchar *> &args) {
  std::vector<const gchar *> argv = args;
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  GSubprocess *process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
  if (!process) {
    g_printerr("%s: %s\n", args[0], error->message);
    return;
  }
  /* Reaped in the background; the measure ends at the state change. */
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject *source, GAsyncResult *, gpointer) noexcept { g_object_unref(source); }, nullptr);
}

void call(const gchar *dest, const gchar *path, const gchar *iface, const gchar *method,
          GVariant *params) {
  g_dbus_connection_call(client, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, nullptr, nullptr);
}

double median(std::vector<gint64> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2] / 1000.0;
}

void toggle(GSimpleAction *, GVariant *, gpointer) {
  if (velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING)
    velmora_player_pause(player);
  else
    velmora_player_play(player);
}

} // namespace

int main(int argc, char **argv) {
  g_setenv("VELMORA_ENHANCERS_EXTRA_PATH", BENCH_MPRIS_DIR, TRUE);
  velmora_init(&argc, &argv);
  const gchar *media = argc > 1 ? argv[1] : VELMORA_FIXTURES_DIR "/hour-long.mkv";
  if (const gchar *n = g_getenv("BENCH_ROUNDS"))
    rounds = MAX(1, atoi(n));

  player = velmora_player_new();
  GstElement *video_sink = gst_element_factory_make("fakesink", nullptr);
  GstElement *audio_sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(video_sink, "sync", TRUE, nullptr);
  g_object_set(audio_sink, "sync", TRUE, nullptr);
  velmora_player_set_video_sink(player, video_sink);
  velmora_player_set_audio_sink(player, audio_sink);
  VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_player_get_enhancer_proxies(player), "velmora-mpris");
  if (!proxy) {
    g_printerr("The MPRIS enhancer is not built\n");
    return 1;
  }
  velmora_enhancer_proxy_set_target_creation_allowed(proxy, TRUE);
  velmora_enhancer_proxy_set_locally(proxy, "own-name", MPRIS_NAME, nullptr);
  gst_object_unref(proxy);

  g_autofree gchar *uri = gst_filename_to_uri(media, nullptr);
  VelmoraMediaItem *item = velmora_media_item_new(uri);
  velmora_queue_add_item(velmora_player_get_queue(player), item);
  gst_object_unref(item);

  /* The peer: an application's action on the same bus. */
  GApplication *app = g_application_new(APP_ID, G_APPLICATION_DEFAULT_FLAGS);
  GSimpleAction *action = g_simple_action_new("play-pause", nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(toggle), nullptr);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    g_printerr("No session bus (run under tests/run-session.sh): %s\n", error->message);
    return 1;
  }

  g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  client = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);

  velmora_player_pause(player);
  if (!wait_until([] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PAUSED; })) {
    g_printerr("The player did not pause\n");
    return 1;
  }
  g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!wait_until([&] {
        g_autoptr(GVariant) r = g_dbus_connection_call_sync(
            session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", MPRIS_NAME), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        gboolean owned = FALSE;
        if (r)
          g_variant_get(r, "(b)", &owned);
        return owned;
      })) {
    g_printerr("The player is not on the bus\n");
    return 1;
  }

  const gchar *playerctl_player = "--player=Velmora.bench";
  std::vector<gint64> spawned_mpris, spawned_app, direct_mpris, direct_app;
  auto next_state = [] {
    return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING
               ? VELMORA_PLAYER_STATE_PAUSED
               : VELMORA_PLAYER_STATE_PLAYING;
  };
  auto record = [](std::vector<gint64> &v, gint64 t) {
    if (t >= 0)
      v.push_back(t);
  };
  for (int i = 0; i < rounds; i++) {
    record(spawned_mpris, time_to_state("playerctl", next_state(), [&] {
             spawn({"playerctl", playerctl_player, "play-pause"});
           }));
    record(spawned_app, time_to_state("gdbus", next_state(), [&] {
             spawn({"gdbus", "call", "--session", "--dest", APP_ID, "--object-path", APP_PATH,
                    "--method", "org.gtk.Actions.Activate", "play-pause", "[]", "{}"});
           }));
    record(direct_mpris, time_to_state("MPRIS call", next_state(), [] {
             call(MPRIS_NAME, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                  "PlayPause", nullptr);
           }));
    record(direct_app, time_to_state("action call", next_state(), [] {
             call(APP_ID, APP_PATH, "org.gtk.Actions", "Activate",
                  g_variant_new("(sava{sv})", "play-pause", nullptr, nullptr));
           }));
  }

  printf("PlayPause to the player's state change, median of %d (ms)\n", rounds);
  printf(
      "  clients as processes: playerctl %.2f, gdbus app action %.2f, ratio %.2f (goal <= 1.2)\n",
      median(spawned_mpris), median(spawned_app), median(spawned_mpris) / median(spawned_app));
  printf("  clients in process:   MPRIS %.2f, app action %.2f, ratio %.2f (goal <= 1.2)\n",
         median(direct_mpris), median(direct_app), median(direct_mpris) / median(direct_app));
  printf("  (samples: %zu %zu %zu %zu)\n", spawned_mpris.size(), spawned_app.size(),
         direct_mpris.size(), direct_app.size());

  velmora_player_stop(player);
  gst_object_unref(player);
  g_object_unref(client);
  g_object_unref(action);
  g_object_unref(app);
  return 0;
}
