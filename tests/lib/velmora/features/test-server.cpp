/* Tests of the remote-control server on real players: HTTP with libsoup and
 * curl, WebSocket clients, commands and their effects, notifications from
 * real playback, the queue mirror, ports, limits and bad input. Runs in a
 * private network namespace (tests/run-netns.sh). */
#include "velmora-server-private.h"
#include "velmora-server-test-utils.h"

#include <sys/socket.h>

#include <glib/gstdio.h>

#include <clocale>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

using namespace velmora_test;

namespace {

VelmoraQueue *queue_of(const server_player &sp) {
  return velmora_player_get_queue(sp.player);
}

void add_fixture(VelmoraQueue *queue, const gchar *name) {
  g_autoptr(VelmoraMediaItem) item = fixture_item(name);
  velmora_queue_add_item(queue, item);
}

std::string document_field(const std::string &doc, const gchar *name) {
  std::string key = std::string("\"") + name + "\":";
  auto at = doc.find(key);
  if (at == std::string::npos)
    return "";
  auto start = at + key.size();
  auto end = doc.find_first_of(",}", start);
  return doc.substr(start, end - start);
}

/* ---- HTTP ---- */

void test_http_any_request() {
  assert_in_private_netns();
  server_player sp;
  velmora_player_set_volume(sp.player, 0.5);
  g_assert_true(wait_until([&] { return velmora_player_get_volume(sp.player) == 0.5; }));

  /* The whole document for a known state and an empty queue. */
  const gchar *expected =
      "{\"state\":\"stopped\",\"position\":0,\"speed\":1.00,\"volume\":0.50,\"mute\":false,"
      "\"queue\":{\"controllable\":true,\"played_index\":4294967295,\"n_items\":0,"
      "\"progression\":\"consecutive\",\"items\":[]}}";
  velmora_queue_set_progression_mode(queue_of(sp), VELMORA_QUEUE_PROGRESSION_CONSECUTIVE);

  const struct {
    const gchar *method;
    const gchar *path;
  } rows[] = {
      {"GET", "/"},           {"GET", "/status.json"}, {"POST", "/"},
      {"PUT", "/a/b?c=d"},    {"DELETE", "/"},         {"OPTIONS", "/"},
      {"GET", "/websocket"}, /* not an upgrade: the document */
  };
  for (const auto &row : rows) {
    g_autofree gchar *url = sp.url(row.path);
    http_response r = http_request(row.method, url);
    g_test_message("%s %s", row.method, row.path);
    g_assert_cmpuint(r.status, ==, 200);
    g_assert_cmpstr(r.content_type.c_str(), ==, "application/json");
    g_assert_cmpstr(r.server.c_str(), ==, "velmora-server");
    g_assert_false(r.has_cors);
    g_assert_cmpstr(r.body.c_str(), ==, expected);
  }

  /* The same through curl, with the headers as sent on the wire. */
  g_autofree gchar *url = sp.url("/anything");
  std::string out;
  g_assert_cmpint(run_curl({"-i", "-X", "PATCH", "-H", "Origin: http://example.com", url}, &out), ==, 0);
  g_assert_true(g_str_has_prefix(out.c_str(), "HTTP/1.1 200"));
  g_assert_nonnull(g_strstr_len(out.c_str(), -1, "\r\nServer: velmora-server\r\n"));
  g_assert_nonnull(g_strstr_len(out.c_str(), -1, "\r\nContent-Type: application/json"));
  g_assert_null(strcasestr(out.c_str(), "access-control-"));
  g_assert_true(g_str_has_suffix(out.c_str(), expected));
}

/* ---- WebSocket: who may connect ---- */

void test_ws_origin() {
  assert_in_private_netns();
  server_player sp;
  g_autofree gchar *own = g_strdup_printf("http://127.0.0.1:%u", sp.port);

  const struct {
    const gchar *origin;
    bool allowed;
  } rows[] = {
      {nullptr, true},
      {own, true},
      {"http://evil.example", false},
      {"null", false},
      {"http://127.0.0.1", false},
      {"http://localhost:1", false},
  };
  for (const auto &row : rows) {
    ws_client c;
    bool connected = c.connect(sp.port, row.origin);
    g_test_message("origin %s", row.origin ? row.origin : "(none)");
    g_assert_cmpint(connected, ==, row.allowed);
    if (!row.allowed) {
      g_assert_cmpuint(c.status, ==, 403);
      continue;
    }
    velmora_player_set_mute(sp.player, TRUE);
    g_assert_true(c.wait_for("muted"));
    velmora_player_set_mute(sp.player, FALSE);
    g_assert_true(c.wait_for("unmuted"));
  }

  /* A browser-like handshake through curl: refused, and without CORS. */
  g_autofree gchar *url = sp.url("/websocket");
  std::string out;
  run_curl({"-i", "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
            "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
            "-H", "Origin: https://evil.example", url},
           &out);
  g_assert_true(g_str_has_prefix(out.c_str(), "HTTP/1.1 403"));
  g_assert_null(strcasestr(out.c_str(), "access-control-"));
}

/* ---- Commands ---- */

struct command_row {
  const gchar *command;
  bool controllable; /* the server's "queue-controllable" for this row */
  const gchar *note; /* notification it gives, or NULL for none */
};

/* Each command runs on a live player with two items, followed by a marker;
 * a refused one gives no notification before the marker's. */
void test_ws_commands() {
  assert_in_private_netns();
  server_player sp(FALSE);
  VelmoraQueue *queue = queue_of(sp);
  add_fixture(queue, "tone.flac");
  add_fixture(queue, "tone.ogg");
  ws_client c;
  g_assert_true(c.connect(sp.port));
  g_assert_true(wait_until([&] { return document_field(get_document(sp), "n_items") == "2"; }));
  /* Let the additions' notifications pass. */
  run_for(1500);

  g_autofree gchar *uri = fixture_uri("tone.ogg");
  g_autofree gchar *add = g_strdup_printf("add %s", uri);
  g_autofree gchar *add_space = g_strdup_printf("add %s x", uri);

  const command_row rows[] = {
      {"set_volume 0.5", false, "volume 0.50"},
      {"set_volume 2", false, "volume 2.00"},
      {"set_volume 0", false, nullptr},
      {"set_volume 2.01", false, nullptr},
      {"set_volume -1", false, nullptr},
      {"set_volume 1e0", false, nullptr},
      {"set_speed 1.5", false, "speed 1.50"},
      {"set_speed 0", false, nullptr},
      {"set_speed +2", false, nullptr},
      {"set_mute true", false, "muted"},
      {"set_mute yes", false, nullptr},
      {"set_mute false", false, "unmuted"},
      {"set_progression shuffle", false, "queue_progression shuffle"},
      {"set_progression repeat_item", false, "queue_progression repeat_item"},
      {"set_progression carousel", false, "queue_progression carousel"},
      {"set_progression forever", false, nullptr},
      {"seek -5", false, nullptr},
      {"seek 1e2", false, nullptr},
      {"SET_MUTE true", false, nullptr},
      {"", false, nullptr},
      /* Queue commands need "queue-controllable". */
      {add, false, nullptr},
      {"clear", false, nullptr},
      {add, true, "queue_changed"},
      {add_space, true, nullptr},
      {"add nonsense", true, nullptr},
      {"remove 4294967296", true, nullptr},
  };
  bool controllable = false;
  for (const auto &row : rows) {
    if (row.controllable != controllable) {
      controllable = row.controllable;
      velmora_server_set_queue_controllable(sp.server, controllable);
      g_assert_true(c.wait_for("queue_changed"));
      c.received.clear();
    }
    /* The marker toggles mute, which always notifies; for the mute
     * commands it toggles the volume. */
    std::vector<std::string> before;
    if (g_str_has_prefix(row.command, "set_mute")) {
      /* Start from the other state, so that an accepted one notifies. */
      gboolean want_muted = g_str_equal(row.command, "set_mute false");
      if (velmora_player_get_mute(sp.player) != want_muted) {
        velmora_player_set_mute(sp.player, want_muted);
        g_assert_true(c.wait_for(want_muted ? "muted" : "unmuted"));
      }
      bool low = velmora_player_get_volume(sp.player) < 1.05;
      before = c.exchange(row.command, low ? "set_volume 1.1" : "set_volume 1",
                          low ? "volume 1.10" : "volume 1.00");
    } else {
      bool muted = velmora_player_get_mute(sp.player);
      before = c.exchange(row.command, muted ? "set_mute false" : "set_mute true",
                          muted ? "unmuted" : "muted");
    }
    for (const auto &b : before)
      g_test_message("\"%s\" gave \"%s\"", row.command, b.c_str());
    if (row.note) {
      bool found = false;
      for (const auto &b : before)
        found = found || b == row.note;
      if (!found)
        g_error("\"%s\" did not give \"%s\"", row.command, row.note);
    } else {
      for (const auto &b : before)
        g_assert_true(b != "queue_changed" && b != "muted" && b != "unmuted" &&
                      !g_str_has_prefix(b.c_str(), "volume") &&
                      !g_str_has_prefix(b.c_str(), "speed") &&
                      !g_str_has_prefix(b.c_str(), "queue_progression"));
    }
  }
  std::string doc = get_document(sp);
  assert_str(document_field(doc, "volume"),
                  velmora_player_get_volume(sp.player) < 1.05 ? "1.00" : "1.10");
  assert_str(document_field(doc, "speed"), "1.50");
  assert_str(document_field(doc, "progression"), "\"carousel\"");
  assert_str(document_field(doc, "n_items"), "3");
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 3);

  /* insert after an id, at the head for an unknown id; select; remove. */
  g_autoptr(VelmoraMediaItem) first = velmora_queue_get_item(queue, 0);
  guint first_id = velmora_media_item_get_id(first);
  g_autofree gchar *insert = g_strdup_printf("insert %s %u", uri, first_id);
  c.received.clear();
  c.send(insert);
  g_assert_true(wait_until([&] { return velmora_queue_get_n_items(queue) == 4; }));
  g_autoptr(VelmoraMediaItem) second = velmora_queue_get_item(queue, 1);
  g_assert_cmpstr(velmora_media_item_get_uri(second), ==, uri);

  g_autofree gchar *insert_unknown = g_strdup_printf("insert %s 4294967295", uri);
  c.send(insert_unknown);
  g_assert_true(wait_until([&] { return velmora_queue_get_n_items(queue) == 5; }));
  g_autoptr(VelmoraMediaItem) head = velmora_queue_get_item(queue, 0);
  g_assert_true(head != first);
  g_assert_cmpstr(velmora_media_item_get_uri(head), ==, uri);

  g_autofree gchar *select = g_strdup_printf("select %u", first_id);
  c.send(select);
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(queue) == 1; }));

  g_autofree gchar *remove = g_strdup_printf("remove %u", first_id);
  c.send(remove);
  g_assert_true(wait_until([&] { return velmora_queue_get_n_items(queue) == 4; }));
  guint index;
  g_assert_false(velmora_queue_find_item(queue, first, &index));

  c.send("clear");
  g_assert_true(wait_until([&] { return velmora_queue_get_n_items(queue) == 0; }));
  g_assert_true(wait_until([&] { return document_field(get_document(sp), "n_items") == "0"; }));
}

/* Playback commands on real playback, seen in notifications. */
void test_ws_playback() {
  assert_in_private_netns();
  tolerate_gstreamer_warnings();
  server_player sp;
  add_fixture(queue_of(sp), "hour-long.mkv");
  ws_client c;
  g_assert_true(c.connect(sp.port));

  c.send("play");
  g_assert_true(c.wait_for("state playing"));
  g_assert_true(c.wait_for("position 2"));
  c.send("toggle_play");
  g_assert_true(c.wait_for("state paused"));
  c.send("seek 600.5");
  if (!c.wait_for("position 600"))
    g_error("The player is at %.3f s, in state %d", velmora_player_get_position(sp.player),
            velmora_player_get_state(sp.player));
  g_assert_true(wait_until([&] { return document_field(get_document(sp), "position") == "600"; }));
  c.send("play");
  g_assert_true(c.wait_for("position 602"));
  c.send("stop");
  g_assert_true(c.wait_for("state stopped"));
  c.received.clear();
  c.send("toggle_play");
  g_assert_true(c.wait_for("state playing"));

  /* Positions came once per whole second, never twice the same. */
  std::vector<std::string> positions;
  for (const auto &r : c.received) {
    if (g_str_has_prefix(r.c_str(), "position "))
      positions.push_back(r);
  }
  for (gsize i = 1; i < positions.size(); i++)
    g_assert_true(positions[i] != positions[i - 1]);
}

/* ---- The queue mirror ---- */

void test_mirror() {
  assert_in_private_netns();
  tolerate_gstreamer_warnings();
  /* A server added to a player whose queue is not empty and plays. */
  g_autoptr(VelmoraPlayer) player = new_player();
  VelmoraQueue *queue = velmora_player_get_queue(player);
  add_fixture(queue, "tone.flac");
  add_fixture(queue, "hour-long.mkv");
  add_fixture(queue, "tone.ogg");
  velmora_queue_select_index(queue, 1);
  velmora_player_play(player);
  g_assert_true(wait_until(
      [&] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING; }));

  g_autoptr(VelmoraServer) server = velmora_server_new();
  velmora_server_set_enabled(server, TRUE);
  velmora_player_add_feature(player, VELMORA_FEATURE(server));
  g_assert_true(wait_until([&] { return velmora_server_get_running(server); }));

  guint port = velmora_server_get_current_port(server);
  auto played_index = [&] { return document_field(get_document(port), "played_index"); };
  std::string doc = get_document(port);
  assert_str(document_field(doc, "n_items"), "3");
  assert_str(played_index(), "1");

  /* The played index follows its item. */
  g_autoptr(VelmoraMediaItem) extra = fixture_item("tone.flac");
  velmora_queue_insert_item(queue, extra, 0);
  g_assert_true(wait_until([&] { return played_index() == "2"; }));
  g_autoptr(VelmoraMediaItem) played = velmora_queue_get_item(queue, 2);
  velmora_queue_reposition_item(queue, played, 3);
  g_assert_true(wait_until([&] { return played_index() == "3"; }));
  velmora_queue_remove_index(queue, 0);
  g_assert_true(wait_until([&] { return played_index() == "2"; }));
  velmora_queue_reposition_item(queue, played, 0);
  g_assert_true(wait_until([&] { return played_index() == "0"; }));
  velmora_queue_remove_item(queue, played);
  g_assert_true(wait_until([&] { return played_index() == "4294967295"; }));
  doc = get_document(port);
  assert_str(document_field(doc, "n_items"), "2");

  /* Titles come from the items, in queue order. */
  g_assert_nonnull(strstr(doc.c_str(), "\"title\":"));
  velmora_queue_clear(queue);
  g_assert_true(wait_until([&] { return document_field(get_document(port), "n_items") == "0"; }));

  velmora_server_set_enabled(server, FALSE);
  g_assert_true(wait_until([&] { return !velmora_server_get_running(server); }));
  g_object_unref(g_steal_pointer(&server));
  release_and_wait_finalized(g_steal_pointer(&player));
}

/* Updates of the playing item give one "queue_changed" a second after the
 * last of a burst, and at most three seconds after the first; others give
 * one at once. */
void test_delayed_queue_changed() {
  assert_in_private_netns();
  tolerate_gstreamer_warnings();
  server_player sp;
  VelmoraQueue *queue = queue_of(sp);
  add_fixture(queue, "hour-long.mkv");
  add_fixture(queue, "tone.ogg");
  ws_client c;
  g_assert_true(c.connect(sp.port));
  velmora_player_play(sp.player);
  g_assert_true(c.wait_for("played_index 0"));
  g_assert_true(c.wait_for("state playing"));
  /* Paused, the stream stops updating its item: only the test does. */
  velmora_player_pause(sp.player);
  g_assert_true(c.wait_for("state paused"));
  g_autoptr(VelmoraMediaItem) playing = velmora_queue_get_item(queue, 0);
  g_autoptr(VelmoraMediaItem) other = velmora_queue_get_item(queue, 1);
  run_for(3500);

  auto count = [&] {
    guint n = 0;
    for (const auto &r : c.received)
      n += r == "queue_changed";
    return n;
  };
  /* Supplied tags never replace known ones: each update brings a new tag. */
  static const gchar *const tag_names[] = {
      GST_TAG_TITLE,     GST_TAG_ARTIST,      GST_TAG_ALBUM,       GST_TAG_GENRE,
      GST_TAG_COMMENT,   GST_TAG_COMPOSER,    GST_TAG_COPYRIGHT,   GST_TAG_DESCRIPTION,
      GST_TAG_LICENSE,   GST_TAG_ORGANIZATION, GST_TAG_PERFORMER,  GST_TAG_CONTACT,
      GST_TAG_ISRC,      GST_TAG_VERSION,     GST_TAG_LOCATION,    GST_TAG_HOMEPAGE,
      GST_TAG_CONDUCTOR, GST_TAG_PUBLISHER,   GST_TAG_LYRICS,      GST_TAG_CODEC};
  auto update = [](VelmoraMediaItem *item, guint i) {
    g_autofree gchar *text = g_strdup_printf("Update %u", i);
    g_autoptr(GstTagList) tags =
        gst_tag_list_new(tag_names[i % G_N_ELEMENTS(tag_names)], text, nullptr);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    velmora_media_item_populate_tags(item, tags);
  };

  /* Three quick updates: one notification, about a second after the last. */
  c.received.clear();
  gint64 last = 0;
  for (guint i = 0; i < 3; i++) {
    update(playing, i);
    last = g_get_monotonic_time();
    run_for(200);
  }
  g_assert_cmpuint(count(), ==, 0);
  g_assert_true(wait_until([&] { return count() == 1; }));
  g_assert_cmpint(g_get_monotonic_time() - last, >=, 900 * G_TIME_SPAN_MILLISECOND);
  run_for(1500);
  g_assert_cmpuint(count(), ==, 1);

  /* Updates every 400 ms without pause still give one within 3 s. */
  c.received.clear();
  gint64 first = g_get_monotonic_time();
  gint64 seen = 0;
  for (guint i = 0; i < 12; i++) {
    update(playing, 3 + i);
    run_for(400);
    if (!seen && count() > 0)
      seen = g_get_monotonic_time();
  }
  g_assert_cmpint(seen, >, 0);
  g_assert_cmpint(seen - first, <, 4 * G_TIME_SPAN_SECOND + 500 * G_TIME_SPAN_MILLISECOND);

  /* Another item: at once (well before a second). */
  g_assert_true(wait_until([&] { return count() >= 1; }));
  run_for(1500);
  c.received.clear();
  update(other, 0);
  g_assert_true(wait_until([&] { return count() == 1; }, 5));
}

/* ---- Ports and lifecycle ---- */

void test_ports() {
  assert_in_private_netns();
  server_player a;
  g_assert_cmpuint(velmora_server_get_port(a.server), ==, 0);
  guint chosen = a.port;

  /* A new port takes effect only after a restart. */
  g_autoptr(GSocket) probe = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr);
  g_autoptr(GInetAddress) any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) addr0 = g_inet_socket_address_new(any, 0);
  g_assert_true(g_socket_bind(probe, addr0, TRUE, nullptr));
  g_autoptr(GSocketAddress) bound = g_socket_get_local_address(probe, nullptr);
  guint free_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_socket_close(probe, nullptr);

  velmora_server_set_port(a.server, free_port);
  run_for(300);
  g_assert_cmpuint(velmora_server_get_current_port(a.server), ==, chosen);
  a.stop();
  a.start();
  g_assert_cmpuint(a.port, ==, free_port);
  g_assert_cmpuint(get_document(a).size(), >, 0);

  /* Port in use: "error" once, not running; freeing the port and enabling
   * again works. */
  server_player b(TRUE, free_port, false);
  signal_counter errors;
  errors.connect(b.server, "error");
  velmora_server_set_enabled(b.server, TRUE);
  g_assert_true(errors.wait_for(1));
  run_for(300);
  g_assert_cmpint(errors.count, ==, 1);
  g_assert_true(errors.thread == g_thread_self());
  g_assert_false(velmora_server_get_running(b.server));

  a.stop();
  velmora_server_set_enabled(b.server, FALSE);
  b.start();
  g_assert_cmpuint(b.port, ==, free_port);

  /* Two players, two servers, each with its own state. */
  velmora_server_set_port(a.server, 0);
  a.start();
  velmora_player_set_mute(a.player, TRUE);
  g_assert_true(wait_until([&] { return document_field(get_document(a), "mute") == "true"; }));
  assert_str(document_field(get_document(b), "mute"), "false");
  g_assert_cmpuint(a.port, !=, b.port);
}

/* Stopping closes every client; a client cannot act after that. */
void test_stop_closes_clients() {
  assert_in_private_netns();
  server_player sp;
  std::vector<std::unique_ptr<ws_client>> clients;
  for (int i = 0; i < 3; i++) {
    clients.push_back(std::make_unique<ws_client>());
    g_assert_true(clients.back()->connect(sp.port));
  }
  velmora_player_set_mute(sp.player, TRUE);
  for (auto &c : clients)
    g_assert_true(c->wait_for("muted"));

  sp.stop();
  for (auto &c : clients)
    g_assert_true(wait_until([&] { return c->closed; }));
  g_autofree gchar *url = sp.url();
  g_assert_cmpuint(http_request("GET", url).status, ==, 0);

  /* Running again: new clients work, the old ones stay closed. */
  sp.start();
  ws_client fresh;
  g_assert_true(fresh.connect(sp.port));
  velmora_player_set_mute(sp.player, FALSE);
  g_assert_true(fresh.wait_for("unmuted"));
  for (auto &c : clients)
    g_assert_false(c->has("unmuted"));
}

/* ---- Bad input and limits ---- */

void test_limits() {
  assert_in_private_netns();
  server_player sp;
  velmora_server_set_limits(sp.server, 500, VELMORA_SERVER_MAX_CONNECTIONS);
  sp.stop();
  sp.start();

  ws_client keeper, big, binary;
  g_assert_true(keeper.connect(sp.port));
  g_assert_true(big.connect(sp.port));
  g_assert_true(binary.connect(sp.port));

  /* An oversized message closes that connection only. */
  std::string huge(VELMORA_SERVER_MAX_WS_MESSAGE + 1, 'a');
  big.send(huge.c_str());
  g_assert_true(wait_until([&] { return big.closed; }));
  /* Binary frames are ignored, and the connection stays. */
  soup_websocket_connection_send_binary(binary.conn, "set_mute true", 13);
  velmora_player_set_volume(sp.player, 0.25);
  g_assert_true(keeper.wait_for("volume 0.25"));
  g_assert_true(binary.wait_for("volume 0.25"));
  g_assert_false(binary.has("muted"));
  g_assert_false(velmora_player_get_mute(sp.player));

  /* Bodies past the limit: 413, whether announced or chunked. */
  g_autofree gchar *url = sp.url();
  g_autofree gchar *big_file = g_build_filename(g_get_tmp_dir(), "velmora-server-body", nullptr);
  std::string body(VELMORA_SERVER_MAX_REQUEST_BODY + 1, 'x');
  g_assert_true(g_file_set_contents(big_file, body.data(), static_cast<gssize>(body.size()), nullptr));
  g_autofree gchar *at_file = g_strdup_printf("@%s", big_file);
  std::string out;
  run_curl({"-o", "/dev/null", "-w", "%{http_code}", "--data-binary", at_file, url}, &out);
  g_assert_cmpstr(out.c_str(), ==, "413");
  run_curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "Transfer-Encoding: chunked",
            "--data-binary", "small", url},
           &out);
  g_assert_cmpstr(out.c_str(), ==, "413");
  run_curl({"-o", "/dev/null", "-w", "%{http_code}", "--data-binary", "small", url}, &out);
  g_assert_cmpstr(out.c_str(), ==, "200");
  g_unlink(big_file);

  /* A body announced far past the limit and never sent: 413 at once, and
   * the server does not wait for it. */
  {
    raw_connection raw(sp.port);
    raw.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n");
    std::string answer;
    g_assert_true(raw.closed_by_server(10, &answer));
    g_assert_true(g_str_has_prefix(answer.c_str(), "HTTP/1.1 413"));
  }

  /* Half-sent requests and half handshakes time out; random bytes are
   * answered or dropped; the server keeps serving. */
  const gchar *partial[] = {
      "",
      "GET / HTTP/1.1\r\nHost: x\r\n",
      "GET /websocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345",
  };
  for (const gchar *p : partial) {
    raw_connection raw(sp.port);
    raw.send(p);
    g_assert_true(raw.closed_by_server(10));
  }
  g_autoptr(GRand) rand = g_rand_new_with_seed(g_test_rand_int());
  for (int i = 0; i < 20; i++) {
    raw_connection raw(sp.port);
    std::string junk;
    guint len = g_rand_int_range(rand, 1, 2000);
    for (guint j = 0; j < len; j++)
      junk += static_cast<char>(g_rand_int_range(rand, 0, 256));
    if (i % 2)
      junk = "GET /websocket HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + junk + "\r\n\r\n";
    raw.send(junk);
    g_assert_true(raw.closed_by_server(10));
  }
  g_assert_cmpuint(get_document(sp).size(), >, 0);
  velmora_player_set_volume(sp.player, 0.5);
  g_assert_true(keeper.wait_for("volume 0.50"));
}

/* Connections past the documented limit are closed at once; the others go
 * on, and once some close new ones are taken again. */
void test_connection_limit() {
  assert_in_private_netns();
  server_player sp;
  /* Idle connections must stay for this test. */
  velmora_server_set_limits(sp.server, 120000, VELMORA_SERVER_MAX_CONNECTIONS);
  sp.stop();
  sp.start();
  ws_client keeper;
  g_assert_true(keeper.connect(sp.port));

  std::vector<std::unique_ptr<raw_connection>> held;
  /* The keeper holds one; idle connections wait for their request. */
  for (guint i = 0; i + 1 < VELMORA_SERVER_MAX_CONNECTIONS; i++) {
    held.push_back(std::make_unique<raw_connection>(sp.port));
    held.back()->send("GET / HTTP/1.1\r\n");
  }
  run_for(500);
  for (int i = 0; i < 5; i++) {
    raw_connection extra(sp.port);
    extra.send("GET / HTTP/1.1\r\n");
    g_assert_true(extra.closed_by_server(5));
  }
  velmora_player_set_mute(sp.player, TRUE);
  g_assert_true(keeper.wait_for("muted"));
  for (int i = 0; i < 10; i++)
    g_assert_false(held[i]->closed_by_server(0));

  held.resize(held.size() - 10);
  g_assert_true(wait_until([&] {
    g_autofree gchar *url = sp.url();
    return http_request("GET", url).status == 200;
  }));
}

/* A client that completes the handshake and then never reads is dropped once
 * what it has not taken passes the bound; what the server queued for it
 * stays bounded, and a client that reads gets every notification. */
void test_slow_client() {
  assert_in_private_netns();
  server_player sp;
  const guint64 max_unsent = 8192;
  velmora_server_set_max_unsent(sp.server, max_unsent);
  ws_client reader;
  g_assert_true(reader.connect(sp.port));

  /* A small receive window: the client's end takes little on its own. */
  raw_connection slow(sp.port, 4096);
  slow.send("GET /websocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  std::string answer;
  g_socket_set_timeout(slow.socket(), 10);
  while (answer.find("\r\n\r\n") == std::string::npos) {
    gchar buf[256];
    gssize n = g_socket_receive(slow.socket(), buf, sizeof buf, nullptr, nullptr);
    g_assert_cmpint(n, >, 0);
    answer.append(buf, static_cast<gsize>(n));
  }
  g_assert_true(g_str_has_prefix(answer.c_str(), "HTTP/1.1 101"));
  gsize taken = answer.size() - (answer.find("\r\n\r\n") + 4);

  /* The player folds quick changes of one property into one notification:
   * each round changes the volume and the mute once and waits for both
   * (13 and 7 or 9 bytes on the wire), until far more than the bound went
   * out. */
  const guint n_rounds = 2000;
  std::vector<std::string> expected_volumes, expected_mutes;
  gsize sent_bytes = 0;
  for (guint round = 0; round < n_rounds; round++) {
    guint hundredths = round % 199 + 1;
    g_autofree gchar *volume = g_strdup_printf("%u.%02u", hundredths / 100, hundredths % 100);
    g_autofree gchar *command = g_strdup_printf("set_volume %s", volume);
    bool mute = round % 2 == 0;
    reader.send(command);
    reader.send(mute ? "set_mute true" : "set_mute false");
    expected_volumes.push_back(std::string("volume ") + volume);
    expected_mutes.push_back(mute ? "muted" : "unmuted");
    sent_bytes += 2 + expected_volumes.back().size() + 2 + expected_mutes.back().size();
    gsize want = 2 * (round + 1);
    g_assert_true(wait_until([&] { return reader.received.size() >= want; }));
  }
  std::vector<std::string> volumes, mutes;
  for (const auto &r : reader.received)
    (g_str_has_prefix(r.c_str(), "volume ") ? volumes : mutes).push_back(r);
  g_assert_cmpuint(volumes.size(), ==, n_rounds);
  g_assert_cmpuint(mutes.size(), ==, n_rounds);
  for (guint i = 0; i < n_rounds; i++) {
    assert_str(volumes[i], expected_volumes[i]);
    assert_str(mutes[i], expected_mutes[i]);
  }

  /* The slow client finds its connection closed after a bounded part of
   * the stream. */
  std::string rest;
  g_assert_true(slow.closed_by_server(10, &rest));
  taken += rest.size();
  g_test_message("the slow client took %zu bytes of %zu", taken, sent_bytes);
  g_assert_cmpuint(taken, <, max_unsent + 16384);
  g_assert_cmpuint(taken, <, sent_bytes / 2);
}

/* ---- Load ---- */

/* 10,000 state requests, all 200 with a valid document; afterwards the
 * process has as many descriptors and threads as before. */
void test_load_requests() {
  assert_in_private_netns();
  server_player sp;
  VelmoraQueue *queue = queue_of(sp);
  for (int i = 0; i < 100; i++)
    add_fixture(queue, i % 2 ? "tone.flac" : "tone.ogg");
  g_assert_true(wait_until([&] { return document_field(get_document(sp), "n_items") == "100"; }));

  guint sockets = count_socket_fds();
  guint threads = count_threads();
  g_autofree gchar *url = sp.url();
  g_autoptr(SoupSession) session = soup_session_new_with_options("max-conns", 4, nullptr);
  const guint n_requests = load_size(10000, 100);
  for (guint i = 0; i < n_requests; i++) {
    g_autoptr(SoupMessage) msg = soup_message_new("GET", url);
    g_autoptr(GBytes) body = soup_session_send_and_read(session, msg, nullptr, nullptr);
    g_assert_nonnull(body);
    g_assert_cmpuint(soup_message_get_status(msg), ==, 200);
    if (i % 500 == 0) {
      gsize len;
      auto *data = static_cast<const char *>(g_bytes_get_data(body, &len));
      g_assert_true(json_checker(std::string(data, len)).valid());
    }
  }
  g_clear_object(&session);
  /* Sockets and threads come back to what they were (the client's session
   * made some of the process's lasting descriptors: every descriptor is
   * checked in the lifecycle tests). */
  if (!wait_until([&] { return count_socket_fds() <= sockets && count_threads() <= threads; }))
    g_error("%u sockets (%u before), %u threads (%u before): %s", count_socket_fds(), sockets,
            count_threads(), threads, describe_fds().c_str());
}

/* 100 clients through 60 s of playback: each gets every notification, in
 * the same order, and the positions never go back. */
void test_load_clients() {
  assert_in_private_netns();
  tolerate_gstreamer_warnings();
  guint seconds = load_size(60, 6), n_clients = load_size(100, 10);
  if (const gchar *s = g_getenv("VELMORA_SERVER_LOAD_SECONDS"))
    seconds = static_cast<guint>(g_ascii_strtoull(s, nullptr, 10));
  if (const gchar *s = g_getenv("VELMORA_SERVER_LOAD_CLIENTS"))
    n_clients = static_cast<guint>(g_ascii_strtoull(s, nullptr, 10));

  /* What the process keeps once set up (GStreamer, GIO, libsoup) is made
   * by a first, short round. */
  {
    server_player warm_up;
    add_fixture(queue_of(warm_up), "hour-long.mkv");
    ws_client c;
    g_assert_true(c.connect(warm_up.port));
    velmora_player_play(warm_up.player);
    g_assert_true(c.wait_for("position 1"));
    get_document(warm_up);
  }
  run_for(1000);
  guint fds = count_fds();
  guint threads = count_threads();
  {
    server_player sp;
    add_fixture(queue_of(sp), "hour-long.mkv");
    std::vector<std::unique_ptr<ws_client>> clients;
    for (guint i = 0; i < n_clients; i++) {
      clients.push_back(std::make_unique<ws_client>());
      clients.back()->connect_async(sp.port);
    }
    g_assert_true(wait_until([&] {
      for (auto &c : clients) {
        if (!c->conn)
          return false;
      }
      return true;
    }));
    velmora_player_play(sp.player);
    for (guint s = 0; s < seconds; s += 5) {
      run_for(5000);
      velmora_player_set_volume(sp.player, 0.1 + (s % 10) * 0.05);
    }
    velmora_player_pause(sp.player);
    g_assert_true(clients[0]->wait_for("state paused"));

    const auto &ref = clients[0]->received;
    g_assert_true(wait_until([&] {
      for (auto &c : clients) {
        if (c->received.size() < ref.size())
          return false;
      }
      return true;
    }));
    for (auto &c : clients) {
      g_assert_cmpuint(c->received.size(), ==, ref.size());
      for (gsize i = 0; i < ref.size(); i++)
        g_assert_cmpstr(c->received[i].c_str(), ==, ref[i].c_str());
    }
    guint prev = 0;
    for (const auto &r : ref) {
      if (g_str_has_prefix(r.c_str(), "position ")) {
        guint p = static_cast<guint>(g_ascii_strtoull(r.c_str() + 9, nullptr, 10));
        g_assert_cmpuint(p, >=, prev);
        prev = p;
      }
    }
    /* Playback went on under the load (with room for a slow, shared
     * machine: this is no speed test). */
    g_test_message("last position %u after %u s", prev, seconds);
    g_assert_cmpuint(prev, >=, seconds * 3 / 4);
    g_test_message("%zu notifications per client", ref.size());
  }
  /* Descriptors and threads come back to what they were. */
  if (!wait_until([&] { return count_fds() <= fds && count_threads() <= threads; }))
    g_error("%u descriptors (%u before), %u threads (%u before): %s", count_fds(), fds,
            count_threads(), threads, describe_fds().c_str());
}

/* Dropping the player on main while clients flood "add" and requests. */
void test_drop_under_flood() {
  assert_in_private_netns();
  auto *sp = new server_player();
  g_autofree gchar *uri = fixture_uri("tone.ogg");
  g_autofree gchar *add = g_strdup_printf("add %s", uri);
  std::vector<std::unique_ptr<ws_client>> clients;
  for (int i = 0; i < 5; i++) {
    clients.push_back(std::make_unique<ws_client>());
    g_assert_true(clients.back()->connect(sp->port));
  }
  for (int round = 0; round < 50; round++) {
    for (auto &c : clients)
      c->send(add);
  }
  run_for(50);
  delete sp;
  for (auto &c : clients)
    g_assert_true(wait_until([&] { return c->closed; }));
}

/* Many players with servers made and dropped leave nothing behind, also
 * when they played and a WebSocket client was connected till the end (its
 * connection must be done closing before the features thread ends, or it
 * keeps that thread's main context). */
void test_many_players() {
  assert_in_private_netns();
  tolerate_gstreamer_warnings();
  auto cycle = [](int i) {
    bool serving = i % 5 == 0;
    /* The client goes before the player or after it. */
    auto before = std::make_unique<ws_client>();
    server_player sp(TRUE, 0, serving);
    if (!serving)
      return;
    auto after = std::make_unique<ws_client>();
    ws_client &c = i % 2 ? *before : *after;
    g_assert_true(c.connect(sp.port));
    add_fixture(queue_of(sp), "tone.ogg");
    velmora_player_play(sp.player);
    g_assert_true(c.wait_for("state playing"));
  };
  /* The first ones set up what the process keeps (GStreamer, GIO, libsoup). */
  cycle(0);
  cycle(5);
  guint fds = count_fds();
  for (int i = 0; i < 50; i++)
    cycle(i);
  bool clean = wait_until([&] {
    return count_fds() <= fds && count_threads_named("velmora-server") == 0;
  });
  if (!clean)
    g_error("%u descriptors (%u before), %u announcer threads: %s", count_fds(), fds,
            count_threads_named("velmora-server"), describe_fds().c_str());
}

} // namespace

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  g_test_add_func("/server/http/any-request", test_http_any_request);
  g_test_add_func("/server/websocket/origin", test_ws_origin);
  g_test_add_func("/server/websocket/commands", test_ws_commands);
  g_test_add_func("/server/websocket/playback", test_ws_playback);
  g_test_add_func("/server/mirror", test_mirror);
  g_test_add_func("/server/queue-changed/delayed", test_delayed_queue_changed);
  g_test_add_func("/server/ports", test_ports);
  g_test_add_func("/server/stop", test_stop_closes_clients);
  g_test_add_func("/server/limits/input", test_limits);
  g_test_add_func("/server/limits/connections", test_connection_limit);
  g_test_add_func("/server/limits/slow-client", test_slow_client);
  g_test_add_func("/server/lifecycle/drop-under-flood", test_drop_under_flood);
  g_test_add_func("/server/lifecycle/many-players", test_many_players);
  g_test_add_func("/server/load/requests", test_load_requests);
  g_test_add_func("/server/load/clients", test_load_clients);
  return g_test_run();
}
