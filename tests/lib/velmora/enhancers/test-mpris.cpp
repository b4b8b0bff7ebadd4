/* The bundled MPRIS enhancer on real players, seen by real clients in the
 * test's private D-Bus session: `playerctl` and `gdbus` as processes, and a
 * connection of the test's own that follows the signals. */
#include <velmora/velmora.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../velmora-test-utils.h"

using velmora_test::wait_until;

namespace {

// The object path of every MPRIS call and signal in these tests.
const gchar *const PATH = "/org/mpris/MediaPlayer2";
const gchar *const PLAYER_IFACE = "org.mpris.MediaPlayer2.Player";
const gchar *const TRACKLIST_IFACE = "org.mpris.MediaPlayer2.TrackList";
// The MPRIS path meaning "no track". It is used as an id that matches no queued item.
const gchar *const NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Connects once and keeps the connection in a function static for the whole run. A later change to
// DBUS_SESSION_BUS_ADDRESS therefore does not move this connection.
GDBusConnection *bus() {
  static GDBusConnection *connection;
  if (!connection) {
    g_autoptr(GError) error = nullptr;
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_assert_no_error(error);
  }
  return connection;
}

// Asks the bus daemon. A failed call leaves reply NULL, and the answer is then false.
bool name_has_owner(const gchar *name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply)
    g_variant_get(reply, "(b)", &owned);
  return owned;
}

/* A method call answered while the default context runs (the player may
 * need it to finish the call). Returns the reply or NULL with @error. */
GVariant *call(const gchar *name, const gchar *iface, const gchar *method, GVariant *params,
               GError **error = nullptr) {
  // r lives in this stack frame, and the callback writes into it. The wait below must see the
  // callback run before the function returns, and a timed-out wait fails the test instead.
  struct result {
    bool done = false;
    GVariant *reply = nullptr;
    GError *error = nullptr;
  } r;
  // Waits up to 10000 ms for a reply, and does not check the reply's type.
  g_dbus_connection_call(
      bus(), name, PATH, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject *source, GAsyncResult *res, gpointer data) noexcept {
        auto *r = static_cast<result *>(data);
        r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &r->error);
        r->done = true;
      },
      &r);
  g_assert_true(wait_until([&] { return r.done; }));
  // Hands the error over to the caller if one was asked for, otherwise frees it, so the caller
  // never gets an error it must free without asking.
  if (error)
    *error = r.error;
  else
    g_clear_error(&r.error);
  return r.reply;
}

// Unwraps the "(v)" reply and returns the inner value, which the caller owns. Any D-Bus error
// fails the test.
GVariant *get_property(const gchar *name, const gchar *iface, const gchar *property) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = call(name, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", iface, property), &error);
  g_assert_no_error(error);
  GVariant *value = nullptr;
  g_variant_get(reply, "(v)", &value);
  return value;
}

// Gives an empty string when the key is absent. A present key must hold a string-typed value.
std::string metadata_string(const gchar *name, const gchar *key) {
  g_autoptr(GVariant) metadata = get_property(name, PLAYER_IFACE, "Metadata");
  g_autoptr(GVariant) value = g_variant_lookup_value(metadata, key, nullptr);
  if (!value)
    return {};
  return g_variant_get_string(value, nullptr);
}

/* Runs a client program to its end while the default context runs; its
 * standard output, or fails the test when it does not succeed. */
std::string run_client(const std::vector<const gchar *> &args, bool must_succeed = true) {
  // A copy of the arguments, NULL-terminated as g_subprocess_newv needs.
  std::vector<const gchar *> argv = args;
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  // Only stdout is piped, so the client's stderr goes to the test's own output.
  g_autoptr(GSubprocess) process =
      g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  g_assert_no_error(error);
  struct result {
    bool done = false;
    gchar *out = nullptr;
  } r;
  // Reads asynchronously, so the default context keeps running while the client talks to the
  // player.
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject *source, GAsyncResult *res, gpointer data) noexcept {
        auto *r = static_cast<result *>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &r->out, nullptr, nullptr);
        r->done = true;
      },
      &r);
  g_assert_true(wait_until([&] { return r.done; }));
  if (must_succeed) {
    // Logs the client's output before the assertion, so the log shows why the client failed.
    if (!g_subprocess_get_successful(process))
      g_test_message("%s failed: %s", args[0], r.out ? r.out : "");
    g_assert_true(g_subprocess_get_successful(process));
  }
  // Strips surrounding whitespace such as the trailing newline, so output compares directly with
  // text like "Playing".
  std::string out = r.out ? g_strstrip(r.out) : "";
  g_free(r.out);
  return out;
}

/* `playerctl --player=NAME ARGS...` (its names drop the MPRIS prefix). */
std::string playerctl(const gchar *name, std::vector<const gchar *> args) {
  // name must begin with "org.mpris.MediaPlayer2.": "org.mpris.MediaPlayer2.Velmora.ctl" becomes
  // "--player=Velmora.ctl".
  g_autofree gchar *player =
      g_strconcat("--player=", name + strlen("org.mpris.MediaPlayer2."), nullptr);
  // Prepends the program and the player option to the caller's arguments.
  args.insert(args.begin(), {"playerctl", player});
  return run_client(args);
}

/* Compares text a call returned (a temporary) with the expected one. */
void assert_text(const std::string &got, const gchar *expected) {
  // Compares the text only after the temporary string exists, so the c_str() pointer is still
  // valid during the check.
  g_assert_cmpstr(got.c_str(), ==, expected);
}

/* ---- Players with the enhancer ---- */

struct mpris_player {
  // player is NULL once finish() has released it. name is the bus name the enhancer is told to
  // own.
  VelmoraPlayer *player = nullptr;
  std::string name;
};

// Returns a borrowed pointer after dropping this reference. The queue keeps the item alive, so the
// pointer is valid only while the item stays queued.
VelmoraMediaItem *add_fixture(mpris_player &p, const gchar *fixture) {
  VelmoraMediaItem *item = velmora_test::fixture_item(fixture);
  velmora_queue_add_item(velmora_player_get_queue(p.player), item);
  gst_object_unref(item);
  return item;
}

/* A player whose MPRIS enhancer is allowed and named; one queued item makes
 * the first event, which brings the enhancer up. */
mpris_player new_mpris_player(const gchar *name, const gchar *first_fixture = "hour-long.mkv",
                              gboolean queue_controllable = TRUE) {
  // Sets the enhancer's local app id, the bus name to own, the identity, and whether the queue can
  // be controlled, all on this player's copy only.
  mpris_player p;
  p.name = name;
  p.player = velmora_test::new_player();
  VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_player_get_enhancer_proxies(p.player), "velmora-mpris");
  g_assert_nonnull(proxy);
  velmora_enhancer_proxy_set_target_creation_allowed(proxy, TRUE);
  velmora_enhancer_proxy_set_locally(proxy, "app-id", "io.github.velmora.Test", "own-name", name,
                                     "identity", "Velmora Test", "queue-controllable",
                                     queue_controllable, nullptr);
  gst_object_unref(proxy);
  if (first_fixture)
    add_fixture(p, first_fixture);
  else /* an event all the same */
    velmora_queue_set_progression_mode(velmora_player_get_queue(p.player),
                                       VELMORA_QUEUE_PROGRESSION_CONSECUTIVE);
  return p;
}

// Polls the bus daemon until this player's name has an owner.
void wait_owned(const mpris_player &p) {
  g_assert_true(wait_until([&] { return name_has_owner(p.name.c_str()); }));
}

/* Releases the player; its name goes with it. */
void finish(mpris_player &p) {
  velmora_player_stop(p.player);
  velmora_test::release_and_wait_finalized(p.player);
  p.player = nullptr;
  g_assert_true(wait_until([&] { return !name_has_owner(p.name.c_str()); }));
}

// True once the player reaches the state, false if wait_until gives up.
bool wait_state(VelmoraPlayer *player, VelmoraPlayerState state) {
  return wait_until([&] { return velmora_player_get_state(player) == state; });
}

// Builds the track id the tests expect from the test app id and the item's id. An item with id 3
// gives "/io/github/velmora/Test/Track/3".
gchar *track_id_of(VelmoraMediaItem *item) {
  return g_strdup_printf("/io/github/velmora/Test/Track/%u", velmora_media_item_get_id(item));
}

/* ---- Signals seen by a client ---- */

struct signal_log {
  std::vector<std::string> statuses;  /* PlaybackStatus values announced */
  std::vector<std::string> trackids;  /* Metadata trackids announced */
  std::vector<gint64> seeked;         /* Seeked positions */
  std::vector<std::string> tracklist; /* TrackList signal names */
  // The two subscription ids returned by follow(), used by stop() to unsubscribe.
  guint ids[2] = {0, 0};

  // The first subscription receives PropertiesChanged. The second receives every signal on PATH
  // from that sender, including PropertiesChanged again, which on_signal ignores.
  void follow(const gchar *name) {
    ids[0] = g_dbus_connection_signal_subscribe(
        bus(), name, "org.freedesktop.DBus.Properties", "PropertiesChanged", PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_properties, this, nullptr);
    ids[1] = g_dbus_connection_signal_subscribe(bus(), name, nullptr, nullptr, PATH, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }
  // Must run before the log goes out of scope, because both subscriptions hold this pointer.
  void stop() {
    for (guint id : ids)
      g_dbus_connection_signal_unsubscribe(bus(), id);
  }
  static void on_properties(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                            const gchar *, GVariant *params, gpointer data) noexcept {
    auto *log = static_cast<signal_log *>(data);
    const gchar *iface = nullptr;
    g_autoptr(GVariant) changed = nullptr;
    // The arguments are (interface, changed properties, invalidated names). The invalidated list
    // is not read.
    g_variant_get(params, "(&s@a{sv}as)", &iface, &changed, nullptr);
    if (g_strcmp0(iface, PLAYER_IFACE) != 0)
      return;
    const gchar *status = nullptr;
    // Records a PlaybackStatus value and a Metadata trackid only when the change carries them.
    if (g_variant_lookup(changed, "PlaybackStatus", "&s", &status))
      log->statuses.push_back(status);
    g_autoptr(GVariant) metadata =
        g_variant_lookup_value(changed, "Metadata", G_VARIANT_TYPE_VARDICT);
    const gchar *trackid = nullptr;
    if (metadata && g_variant_lookup(metadata, "mpris:trackid", "&o", &trackid))
      log->trackids.push_back(trackid);
  }
  static void on_signal(GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                        const gchar *signal, GVariant *params, gpointer data) noexcept {
    auto *log = static_cast<signal_log *>(data);
    // Seeked carries the new position in microseconds.
    if (g_str_equal(signal, "Seeked")) {
      gint64 position = 0;
      g_variant_get(params, "(x)", &position);
      log->seeked.push_back(position);
    } else if (g_str_equal(iface, TRACKLIST_IFACE)) {
      log->tracklist.push_back(signal);
    }
  }
};

/* ---- Tests ---- */

/* playerctl finds the player and drives it; what it reads back is what the
 * player does. */
void test_playerctl() {
  // The player has two items, av-chapters.mkv at index 0 and tone.flac at 1. Each step is checked
  // both on the player and through what playerctl reads back.
  velmora_test::tolerate_gstreamer_warnings();
  mpris_player p = new_mpris_player("org.mpris.MediaPlayer2.Velmora.ctl", "av-chapters.mkv");
  add_fixture(p, "tone.flac");
  wait_owned(p);
  VelmoraQueue *queue = velmora_player_get_queue(p.player);

  // playerctl lists names without the MPRIS prefix.
  std::string listed = run_client({"playerctl", "--list-all"});
  g_assert_nonnull(strstr(listed.c_str(), "Velmora.ctl"));

  // From the initial state, the first play-pause must start playback.
  playerctl(p.name.c_str(), {"play-pause"});
  g_assert_true(wait_state(p.player, VELMORA_PLAYER_STATE_PLAYING));
  // wait_until reruns playerctl on every poll until the status text appears.
  g_assert_true(wait_until([&] { return playerctl(p.name.c_str(), {"status"}) == "Playing"; }));
  playerctl(p.name.c_str(), {"play-pause"});
  g_assert_true(wait_state(p.player, VELMORA_PLAYER_STATE_PAUSED));
  g_assert_true(wait_until([&] { return playerctl(p.name.c_str(), {"status"}) == "Paused"; }));

  g_autofree gchar *first_uri = velmora_test::fixture_uri("av-chapters.mkv");
  assert_text(playerctl(p.name.c_str(), {"metadata", "xesam:url"}), first_uri);

  // playerctl takes seconds. The player must land within 0.1 s of 1.5.
  playerctl(p.name.c_str(), {"position", "1.5"});
  g_assert_true(
      wait_until([&] { return std::fabs(velmora_player_get_position(p.player) - 1.5) < 0.1; }));
  g_assert_cmpfloat(
      std::fabs(g_ascii_strtod(playerctl(p.name.c_str(), {"position"}).c_str(), nullptr) - 1.5), <,
      0.1);

  // Volume is checked within 0.01, both on the player and as playerctl reads it.
  playerctl(p.name.c_str(), {"volume", "0.5"});
  g_assert_true(
      wait_until([&] { return std::fabs(velmora_player_get_volume(p.player) - 0.5) < 0.01; }));
  g_assert_cmpfloat(
      std::fabs(g_ascii_strtod(playerctl(p.name.c_str(), {"volume"}).c_str(), nullptr) - 0.5), <,
      0.01);

  g_autofree gchar *second_uri = velmora_test::fixture_uri("tone.flac");
  // "next" must move the queue to index 1, and the metadata then follows the new item.
  playerctl(p.name.c_str(), {"next"});
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(queue) == 1; }));
  g_assert_true(wait_until([&] {
    return playerctl(p.name.c_str(), {"metadata", "xesam:url"}) == second_uri;
  }));
  g_assert_true(wait_until([&] {
    return playerctl(p.name.c_str(), {"metadata", "xesam:title"}) == "Test Tone";
  }));
  // The full metadata listing must include a trackid and a length.
  std::string all = playerctl(p.name.c_str(), {"metadata"});
  g_assert_nonnull(strstr(all.c_str(), "mpris:trackid"));
  g_assert_nonnull(strstr(all.c_str(), "mpris:length"));

  // "previous" goes back to index 0 and its URI.
  playerctl(p.name.c_str(), {"previous"});
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(queue) == 0; }));
  g_assert_true(wait_until([&] {
    return playerctl(p.name.c_str(), {"metadata", "xesam:url"}) == first_uri;
  }));
  finish(p);
}

/* OpenUri queues the URI and plays it; SetPosition acts only on the track
 * that plays. Both through `gdbus`. */
void test_gdbus_open_uri_and_set_position() {
  velmora_test::tolerate_gstreamer_warnings();
  // OpenUri goes through gdbus, then SetPosition is tried with ids that do not match the playing
  // track.
  mpris_player p = new_mpris_player("org.mpris.MediaPlayer2.Velmora.gdbus", "tone.flac");
  wait_owned(p);
  VelmoraQueue *queue = velmora_player_get_queue(p.player);

  g_autofree gchar *uri = velmora_test::fixture_uri("av-chapters.mkv");
  // run_client returns only after gdbus succeeded, so the call has been answered before the queue
  // is checked.
  run_client({"gdbus", "call", "--session", "--dest", p.name.c_str(), "--object-path", PATH,
              "--method", "org.mpris.MediaPlayer2.Player.OpenUri", uri});
  // The opened URI is appended after tone.flac and becomes the current item.
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 2);
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 1);
  g_assert_true(wait_state(p.player, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(wait_until([&] { return metadata_string(p.name.c_str(), "xesam:url") == uri; }));
  velmora_player_pause(p.player);
  g_assert_true(wait_state(p.player, VELMORA_PLAYER_STATE_PAUSED));
  // The position is taken while paused, so it should not move unless a SetPosition is applied.
  const gdouble paused_at = velmora_player_get_position(p.player);

  g_autoptr(VelmoraMediaItem) opened = velmora_queue_get_item(queue, 1);
  g_autoptr(VelmoraMediaItem) other = velmora_queue_get_item(queue, 0);
  g_autofree gchar *opened_id = track_id_of(opened);
  g_autofree gchar *other_id = track_id_of(other);
  // The non-playing item and NoTrack must both leave the position alone. 2000000 µs is 2 s.
  for (const gchar *id : {static_cast<const gchar *>(other_id), NO_TRACK}) {
    run_client({"gdbus", "call", "--session", "--dest", p.name.c_str(), "--object-path", PATH,
                "--method", "org.mpris.MediaPlayer2.Player.SetPosition", id, "2000000"});
    // Gives a wrongly applied seek 300 ms to show before the position is checked.
    velmora_test::run_for(300);
    g_assert_cmpfloat(std::fabs(velmora_player_get_position(p.player) - paused_at), <, 0.05);
  }
  // With the playing track's id, the same request moves playback to 2.0 s.
  run_client({"gdbus", "call", "--session", "--dest", p.name.c_str(), "--object-path", PATH,
              "--method", "org.mpris.MediaPlayer2.Player.SetPosition", opened_id, "2000000"});
  g_assert_true(
      wait_until([&] { return std::fabs(velmora_player_get_position(p.player) - 2.0) < 0.1; }));
  finish(p);
}

/* A client following a whole queue: every track and state change is
 * announced, in order, and every seek ends with Seeked. */
void test_signals_through_queue() {
  velmora_test::tolerate_gstreamer_warnings();
  // With no first fixture, the log subscribes before the name is owned, so no signal from the
  // start is missed.
  mpris_player p = new_mpris_player("org.mpris.MediaPlayer2.Velmora.follow", nullptr);
  signal_log log;
  log.follow(p.name.c_str());
  wait_owned(p);
  VelmoraMediaItem *first = add_fixture(p, "tone.flac");
  VelmoraMediaItem *second = add_fixture(p, "tone.ogg");
  g_autofree gchar *first_id = track_id_of(first);
  g_autofree gchar *second_id = track_id_of(second);

  velmora_player_play(p.player);
  g_assert_true(
      wait_until([&] { return !log.statuses.empty() && log.statuses.back() == "Playing"; }));
  // Seek is relative: 500000 µs moves 0.5 s forward. The Seeked position must reach at least 0.4
  // s.
  g_autoptr(GVariant) reply =
      call(p.name.c_str(), PLAYER_IFACE, "Seek", g_variant_new("(x)", G_GINT64_CONSTANT(500000)));
  g_assert_nonnull(reply);
  g_assert_true(wait_until([&] { return log.seeked.size() == 1; }));
  g_assert_cmpint(log.seeked[0], >=, 400000);

  /* Both played to the end: the player pauses after the last. */
  g_assert_true(
      wait_until([&] { return log.trackids.size() >= 2 && log.trackids.back() == second_id; }));
  g_assert_true(wait_until([&] { return log.statuses.back() == "Paused"; }));
  std::vector<std::string> tracks;
  for (const auto &id : log.trackids) {
    if (tracks.empty() || tracks.back() != id)
      tracks.push_back(id);
  }
  g_assert_cmpuint(tracks.size(), ==, 2);
  g_assert_cmpstr(tracks[0].c_str(), ==, first_id);
  g_assert_cmpstr(tracks[1].c_str(), ==, second_id);
  /* Playing, then (perhaps through a preroll pause) paused at the end. */
  auto playing = std::find(log.statuses.begin(), log.statuses.end(), std::string("Playing"));
  g_assert_true(playing != log.statuses.end() && playing + 1 != log.statuses.end());

  // At the last item there is no next track, and a previous one exists.
  g_autoptr(GVariant) can_next = get_property(p.name.c_str(), PLAYER_IFACE, "CanGoNext");
  g_autoptr(GVariant) can_previous = get_property(p.name.c_str(), PLAYER_IFACE, "CanGoPrevious");
  g_assert_false(g_variant_get_boolean(can_next));
  g_assert_true(g_variant_get_boolean(can_previous));

  /* A seek while paused is announced too. */
  velmora_player_seek(p.player, 1.0);
  g_assert_true(wait_until([&] { return log.seeked.size() == 2; }));
  g_assert_cmpint(std::llabs(log.seeked[1] - 1000000), <, 100000);
  // Unsubscribes before the log is destroyed at the end of the scope.
  log.stop();
  finish(p);
}

/* The track list: what is queued, with metadata (cover art written to the
 * cache), and the calls that change it, each announced. */
void test_tracklist() {
  velmora_test::tolerate_gstreamer_warnings();
  // Each change to the track list must arrive as a TrackList signal, and the cover art is checked
  // in the cache.
  mpris_player p = new_mpris_player("org.mpris.MediaPlayer2.Velmora.tracks", nullptr);
  signal_log log;
  log.follow(p.name.c_str());
  VelmoraQueue *queue = velmora_player_get_queue(p.player);
  wait_owned(p);
  VelmoraMediaItem *first = add_fixture(p, "tone.flac");
  // Adding the first item must emit exactly one TrackAdded.
  g_assert_true(wait_until([&] { return log.tracklist.size() == 1; }));
  g_assert_cmpstr(log.tracklist[0].c_str(), ==, "TrackAdded");

  /* A cover in the item's tags */
  static const guint8 png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3, 4};
  GstBuffer *buffer = gst_buffer_new_memdup(png, sizeof(png));
  GstCaps *caps = gst_caps_new_empty_simple("image/png");
  GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  GstTagList *tags = gst_tag_list_new(GST_TAG_IMAGE, sample, GST_TAG_TITLE, "Tone", nullptr);
  // Global scope makes these tags describe the whole item.
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  // Adding tags to an item already in the list must emit TrackMetadataChanged.
  velmora_media_item_populate_tags(first, tags);
  // The tag list is released right after populating, then the sample, caps and buffer.
  gst_tag_list_unref(tags);
  gst_sample_unref(sample);
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
  g_assert_true(wait_until([&] { return log.tracklist.size() == 2; }));
  g_assert_cmpstr(log.tracklist[1].c_str(), ==, "TrackMetadataChanged");

  g_autofree gchar *first_id = track_id_of(first);
  // Asks for two ids. The unknown one is left out, so exactly one entry comes back.
  g_autoptr(GVariant) reply = call(p.name.c_str(), TRACKLIST_IFACE, "GetTracksMetadata",
                                   g_variant_new_parsed("([%o, '/no/such/track'],)", first_id));
  g_autoptr(GVariant) list = g_variant_get_child_value(reply, 0);
  g_assert_cmpuint(g_variant_n_children(list), ==, 1);
  g_autoptr(GVariant) metadata = g_variant_get_child_value(list, 0);
  const gchar *title = nullptr, *art = nullptr;
  g_assert_true(g_variant_lookup(metadata, "xesam:title", "&s", &title));
  g_assert_cmpstr(title, ==, "Tone");
  g_assert_true(g_variant_lookup(metadata, "mpris:artUrl", "&s", &art));
  // The art URL is a file URI under <user cache dir>/velmora-0.0/enhancers/velmora-mpris, and the
  // file holds exactly the image bytes.
  g_autofree gchar *art_path = g_filename_from_uri(art, nullptr, nullptr);
  g_autofree gchar *cache = g_build_filename(g_get_user_cache_dir(), "velmora-0.0", "enhancers",
                                             "velmora-mpris", nullptr);
  g_assert_true(g_str_has_prefix(art_path, cache));
  g_autofree gchar *contents = nullptr;
  gsize length = 0;
  g_assert_true(g_file_get_contents(art_path, &contents, &length, nullptr));
  g_assert_cmpmem(contents, length, png, sizeof(png));

  /* AddTrack first, then after the first track, current; GoTo; RemoveTrack. */
  g_autofree gchar *uri = velmora_test::fixture_uri("tone.ogg");
  g_clear_pointer(&reply, g_variant_unref);
  // NoTrack as the "after" track inserts at the front, so the new item is at index 0 and is not
  // made current.
  reply = call(p.name.c_str(), TRACKLIST_IFACE, "AddTrack",
               g_variant_new("(sob)", uri, NO_TRACK, FALSE));
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 2);
  g_autoptr(VelmoraMediaItem) added = velmora_queue_get_item(queue, 0);
  g_assert_cmpstr(velmora_media_item_get_uri(added), ==, uri);
  g_clear_pointer(&reply, g_variant_unref);
  // Inserting after first_id, now at index 1, puts the item at index 2. TRUE makes it current and
  // starts playback.
  reply = call(p.name.c_str(), TRACKLIST_IFACE, "AddTrack",
               g_variant_new("(sob)", uri, first_id, TRUE));
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 3);
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 2);
  g_assert_true(wait_state(p.player, VELMORA_PLAYER_STATE_PLAYING));

  g_autofree gchar *added_id = track_id_of(added);
  g_clear_pointer(&reply, g_variant_unref);
  // GoTo must move the queue to the first added item at index 0.
  reply = call(p.name.c_str(), TRACKLIST_IFACE, "GoTo", g_variant_new("(o)", added_id));
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 0);
  g_clear_pointer(&reply, g_variant_unref);
  // Removing the first fixture leaves two items.
  reply = call(p.name.c_str(), TRACKLIST_IFACE, "RemoveTrack", g_variant_new("(o)", first_id));
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 2);

  // Counts how many times a TrackList signal name was logged.
  auto count = [&](const gchar *signal) {
    return std::count(log.tracklist.begin(), log.tracklist.end(), std::string(signal));
  };
  g_assert_true(wait_until([&] { return count("TrackRemoved") == 1; }));
  // Three additions: the fixture and the two AddTrack calls.
  g_assert_cmpint(count("TrackAdded"), ==, 3);
  g_autoptr(GVariant) tracks = get_property(p.name.c_str(), TRACKLIST_IFACE, "Tracks");
  g_assert_cmpuint(g_variant_n_children(tracks), ==, 2);
  g_autofree gchar *new_id = nullptr;
  // The item added at the front is still first in the Tracks property.
  g_variant_get_child(tracks, 0, "o", &new_id);
  g_assert_cmpstr(new_id, ==, added_id);
  log.stop();
  // The test checks that the player's cached cover is removed once the player is finalized.
  finish(p);
  /* Its covers went with it */
  g_assert_false(g_file_test(art_path, G_FILE_TEST_EXISTS));
}

/* Two players, two names; each answers for itself. */
void test_two_players() {
  velmora_test::tolerate_gstreamer_warnings();
  // Player a gets hour-long.mkv and b gets tone.flac, each under its own name.
  mpris_player a = new_mpris_player("org.mpris.MediaPlayer2.Velmora.one");
  mpris_player b = new_mpris_player("org.mpris.MediaPlayer2.Velmora.two", "tone.flac");
  wait_owned(a);
  wait_owned(b);
  std::string listed = run_client({"playerctl", "--list-all"});
  g_assert_nonnull(strstr(listed.c_str(), "Velmora.one"));
  g_assert_nonnull(strstr(listed.c_str(), "Velmora.two"));

  playerctl(a.name.c_str(), {"play"});
  g_assert_true(wait_state(a.player, VELMORA_PLAYER_STATE_PLAYING));
  // Playing a must not start b.
  g_assert_cmpint(velmora_player_get_state(b.player), ==, VELMORA_PLAYER_STATE_STOPPED);
  g_autofree gchar *b_uri = velmora_test::fixture_uri("tone.flac");
  assert_text(metadata_string(b.name.c_str(), "xesam:url"), b_uri);

  finish(a);
  // Releasing a must leave b's name owned and b still answering.
  g_assert_true(name_has_owner(b.name.c_str()));
  assert_text(playerctl(b.name.c_str(), {"status"}), "Stopped");
  finish(b);
}

/* A client that leaves before its answer: the call is done, the player
 * plays on and answers the next client. */
void test_client_gone_mid_call() {
  velmora_test::tolerate_gstreamer_warnings();
  mpris_player p = new_mpris_player("org.mpris.MediaPlayer2.Velmora.gone");
  wait_owned(p);
  g_autoptr(GError) error = nullptr;
  // The bus address, so that each client below opens its own connection apart from bus().
  g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_assert_no_error(error);
  /* OpenUri waits for the application's context, which does not run until
   * the client is gone. */
  g_autofree gchar *uri = velmora_test::fixture_uri("hour-long.mkv");
  for (guint i = 0; i < 3; i++) {
    // Each round opens a fresh connection and sends OpenUri and then Seek without waiting for
    // replies. It flushes, blocks for 300 ms, and closes. g_usleep does not run the default
    // context, so the connection closes before any answer.
    g_autoptr(GDBusConnection) client = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_assert_no_error(error);
    g_autoptr(GDBusMessage) open =
        g_dbus_message_new_method_call(p.name.c_str(), PATH, PLAYER_IFACE, "OpenUri");
    g_dbus_message_set_body(open, g_variant_new("(s)", uri));
    g_assert_true(g_dbus_connection_send_message(client, open, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                 nullptr, &error));
    g_autoptr(GDBusMessage) seek =
        g_dbus_message_new_method_call(p.name.c_str(), PATH, PLAYER_IFACE, "Seek");
    g_dbus_message_set_body(seek, g_variant_new("(x)", G_GINT64_CONSTANT(1000000)));
    g_assert_true(g_dbus_connection_send_message(client, seek, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                 nullptr, &error));
    /* On the wire, and given time to reach the player, which then waits
     * for this context: the client leaves before any answer. */
    g_assert_true(g_dbus_connection_flush_sync(client, nullptr, &error));
    g_usleep(300 * 1000);
    g_assert_true(g_dbus_connection_close_sync(client, nullptr, &error));
  }
  VelmoraQueue *queue = velmora_player_get_queue(p.player);
  // Three OpenUri calls plus the initial item make four.
  g_assert_true(wait_until([&] { return velmora_queue_get_n_items(queue) == 4; }));
  g_assert_true(wait_state(p.player, VELMORA_PLAYER_STATE_PLAYING));
  // A new client must still get answers after the three that left.
  assert_text(playerctl(p.name.c_str(), {"status"}), "Playing");
  playerctl(p.name.c_str(), {"pause"});
  g_assert_true(wait_state(p.player, VELMORA_PLAYER_STATE_PAUSED));
  finish(p);
}

/* Wrong values and wrong types: a D-Bus error or nothing at all, the player
 * unchanged, never a critical (they are fatal here). */
struct bad_case {
  // The test path. One test is registered for each row.
  const gchar *path;
  const gchar *method; /* "Set" for a property, else a Player method */
  const gchar *property;
  const gchar *params; /* GVariant text of the arguments or of the value */
  const gchar *error;  /* expected D-Bus error, NULL: accepted and ignored */
};

// Rows with "%s" receive the current item's track id. g_strdup_printf leaves the others unchanged.
// SetPosition rows use the current track, so out-of-range positions are accepted and ignored.
// "nan" and "inf" are valid GVariant double text.
const bad_case bad_cases[] = {
    {"/mpris/bad/rate-zero", "Set", "Rate", "0.0", "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/rate-negative", "Set", "Rate", "-1.0", "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/rate-nan", "Set", "Rate", "nan", "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/volume-nan", "Set", "Volume", "nan", "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/volume-infinite", "Set", "Volume", "inf",
     "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/volume-string", "Set", "Volume", "'loud'",
     "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/read-only", "Set", "PlaybackStatus", "'Playing'",
     "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/set-position-negative", "SetPosition", nullptr, "(@o '%s', @x -5000000)", nullptr},
    {"/mpris/bad/set-position-past-end", "SetPosition", nullptr, "(@o '%s', @x 999999999999)",
     nullptr},
    {"/mpris/bad/set-position-signature", "SetPosition", nullptr, "('%s', 'ten')",
     "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/seek-signature", "Seek", nullptr, "('far',)",
     "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/open-not-a-uri", "OpenUri", nullptr, "('no uri at all',)",
     "org.freedesktop.DBus.Error.InvalidArgs"},
    {"/mpris/bad/open-unknown-scheme", "OpenUri", nullptr, "('nosuchscheme://x',)",
     "org.freedesktop.DBus.Error.NotSupported"},
    {"/mpris/bad/no-such-method", "Fly", nullptr, "()", "org.freedesktop.DBus.Error.UnknownMethod"},
};

/* One player serves every row. */
mpris_player bad_player;

// Sends one bad row and checks the error name, or that no error came back. The player's speed,
// volume, position, queue size and bus name must stay unchanged.
void test_bad_value(gconstpointer data) {
  auto *c = static_cast<const bad_case *>(data);
  velmora_test::tolerate_gstreamer_warnings();
  // The first row creates the player and pauses it, so the position stays still between the
  // checks.
  if (!bad_player.player) {
    bad_player = new_mpris_player("org.mpris.MediaPlayer2.Velmora.bad");
    wait_owned(bad_player);
    velmora_player_pause(bad_player.player);
    g_assert_true(wait_state(bad_player.player, VELMORA_PLAYER_STATE_PAUSED));
  }
  VelmoraPlayer *player = bad_player.player;
  VelmoraQueue *queue = velmora_player_get_queue(player);
  // Snapshot before the call, compared after it.
  const gdouble speed = velmora_player_get_speed(player),
                volume = velmora_player_get_volume(player);
  const gdouble position = velmora_player_get_position(player);
  const guint n_items = velmora_queue_get_n_items(queue);

  g_autoptr(VelmoraMediaItem) item = velmora_queue_get_item(queue, 0);
  g_autofree gchar *id = track_id_of(item);
  // Fills the "%s" of the row with the current track's id.
  g_autofree gchar *text = g_strdup_printf(c->params, id);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) parsed = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  g_assert_no_error(error);
  g_autoptr(GVariant) reply = nullptr;
  // A property row wraps the parsed value in a variant for Properties.Set. Other rows send the
  // parsed tuple as the method's arguments.
  if (g_str_equal(c->method, "Set"))
    reply = call(bad_player.name.c_str(), "org.freedesktop.DBus.Properties", "Set",
                 g_variant_new("(ssv)", PLAYER_IFACE, c->property, parsed), &error);
  else
    reply = call(bad_player.name.c_str(), PLAYER_IFACE, c->method, parsed, &error);

  if (c->error) {
    g_assert_null(reply);
    g_assert_nonnull(error);
    // Compares the remote D-Bus error name, not the local error code.
    g_autofree gchar *remote = g_dbus_error_get_remote_error(error);
    g_assert_cmpstr(remote, ==, c->error);
  } else {
    g_assert_no_error(error);
  }
  // Gives any delayed effect of the call 200 ms to show.
  velmora_test::run_for(200);
  g_assert_cmpfloat(velmora_player_get_speed(player), ==, speed);
  g_assert_cmpfloat(velmora_player_get_volume(player), ==, volume);
  g_assert_cmpfloat(std::fabs(velmora_player_get_position(player) - position), <, 0.01);
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, n_items);
  g_assert_true(name_has_owner(bad_player.name.c_str()));
}

// Registered after every row, so it runs last among them and releases the shared player.
void test_bad_done() {
  finish(bad_player);
}

/* A name another client holds, and no session bus at all: one warning each,
 * and the player plays. */
void test_no_name_no_bus() {
  // First a name already held by another client, then a bus address that does not exist. Each must
  // cause one warning while playback still works.
  velmora_test::tolerate_gstreamer_warnings();
  const gchar *taken = "org.mpris.MediaPlayer2.Velmora.taken";
  // The test's own connection takes the name first, so the player cannot own it.
  guint owner = g_bus_own_name_on_connection(bus(), taken, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr);
  g_assert_true(wait_until([&] { return name_has_owner(taken); }));

  // The expectation is set before the player is created, since the warning may come as soon as the
  // player is set up.
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "Could not own the bus name*");
  mpris_player p = new_mpris_player(taken, "tone.flac");
  velmora_player_play(p.player);
  g_assert_true(wait_state(p.player, VELMORA_PLAYER_STATE_PLAYING));
  velmora_test::run_for(300);
  g_test_assert_expected_messages();
  velmora_player_stop(p.player);
  velmora_test::release_and_wait_finalized(p.player);
  g_bus_unown_name(owner);

  // Saves the real address and points new session connections at a path that does not exist. bus()
  // keeps its earlier connection.
  g_autofree gchar *address = g_strdup(g_getenv("DBUS_SESSION_BUS_ADDRESS"));
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", TRUE);
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "No session bus*");
  mpris_player q = new_mpris_player("org.mpris.MediaPlayer2.Velmora.nobus", "tone.flac");
  velmora_player_play(q.player);
  g_assert_true(wait_state(q.player, VELMORA_PLAYER_STATE_PLAYING));
  velmora_test::run_for(300);
  g_test_assert_expected_messages();
  // Restores the real address before the second player is released.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
  velmora_player_stop(q.player);
  velmora_test::release_and_wait_finalized(q.player);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  g_test_add_func("/mpris/playerctl", test_playerctl);
  g_test_add_func("/mpris/gdbus/open-uri-and-set-position", test_gdbus_open_uri_and_set_position);
  g_test_add_func("/mpris/signals/through-queue", test_signals_through_queue);
  g_test_add_func("/mpris/tracklist", test_tracklist);
  g_test_add_func("/mpris/two-players", test_two_players);
  g_test_add_func("/mpris/client-gone-mid-call", test_client_gone_mid_call);
  // Each row is registered with a pointer into the static array, which lives for the whole run.
  for (const auto &c : bad_cases)
    g_test_add_data_func(c.path, &c, test_bad_value);
  g_test_add_func("/mpris/bad/zz-done", test_bad_done);
  g_test_add_func("/mpris/no-name-no-bus", test_no_name_no_bus);

  return g_test_run();
}
