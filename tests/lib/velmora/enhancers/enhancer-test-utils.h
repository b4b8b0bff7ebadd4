/* What the enhancer tests share: players that count their errors, and the
 * private directories every test process starts in. */
#pragma once

#include <velmora/velmora.h>

#include <string>

#include "../velmora-test-utils.h"

namespace velmora_test {

/* Python enhancers exist only in builds with introspection. */
inline gboolean with_python() {
  return g_strcmp0(g_getenv("VELMORA_TEST_PYTHON"), "0") != 0;
}

/* Private cache and configuration directories below a new temporary one,
 * so that runs never see each other's files; returns that directory. */
inline gchar *use_private_dirs(const gchar *tmpl) {
  gchar *home = g_dir_make_tmp(tmpl, nullptr);
  g_autofree gchar *cache = g_build_filename(home, "cache", nullptr);
  g_autofree gchar *config = g_build_filename(home, "config", nullptr);
  g_setenv("XDG_CACHE_HOME", cache, TRUE);
  g_setenv("XDG_CONFIG_HOME", config, TRUE);
  return home;
}

/* A player whose "error" signals are counted, the last message kept. */
struct WatchedPlayer {
  VelmoraPlayer *player = nullptr;
  guint errors = 0;
  std::string error, debug;
};

inline WatchedPlayer *watch_new_player() {
  auto *watched = new WatchedPlayer;
  watched->player = new_player();
  g_signal_connect(watched->player, "error",
                   G_CALLBACK(+[](VelmoraPlayer *, GError *error, const gchar *debug,
                                  WatchedPlayer *w) {
                     w->errors++;
                     w->error = error->message;
                     w->debug = debug ? debug : "";
                   }),
                   watched);
  return watched;
}

inline void queue_uri(VelmoraPlayer *player, const gchar *uri) {
  VelmoraMediaItem *item = velmora_media_item_new(uri);
  velmora_queue_add_item(velmora_player_get_queue(player), item);
  gst_object_unref(item);
}

/* The player's own copy of an enhancer's proxy (a new reference). */
inline VelmoraEnhancerProxy *player_proxy(VelmoraPlayer *player, const gchar *module) {
  return velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_player_get_enhancer_proxies(player), module);
}

inline WatchedPlayer *play_uri(const gchar *uri) {
  WatchedPlayer *watched = watch_new_player();
  queue_uri(watched->player, uri);
  velmora_player_play(watched->player);
  return watched;
}

/* Stops the player and checks that nothing keeps it alive. */
inline void finish(WatchedPlayer *watched) {
  velmora_player_stop(watched->player);
  release_and_wait_finalized(watched->player);
  delete watched;
}

} // namespace velmora_test
