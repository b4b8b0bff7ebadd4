/* Helpers for the server's tests: a player with a server on the test's own
 * network namespace, WebSocket clients that record what they receive, plain
 * HTTP through libsoup and curl, and raw TCP connections for bad input. */
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <velmora/velmora.h>

#include "../velmora-test-utils.h"
#include "velmora-server-test-json.h"

#include <dirent.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace velmora_test {

/* g_assert_cmpstr on a string that may be a temporary: it lives until the
 * comparison is done. */
inline void assert_str(const std::string &actual, const std::string &expected) {
  g_assert_cmpstr(actual.c_str(), ==, expected.c_str());
}

/* The server tests must never touch the machine's own network. */
inline void assert_in_private_netns() {
  // Only the exact value "1" passes; g_error then aborts the whole test program, not just the
  // current test.
  if (g_strcmp0(g_getenv("VELMORA_TEST_NETNS"), "1") != 0)
    g_error("not in a private network namespace: run through tests/run-netns.sh");
}

// Names starting with '.' are skipped, which drops . and ..; a directory that cannot be opened
// counts as 0.
inline guint count_dir_entries(const gchar *path) {
  guint n = 0;
  if (DIR *dir = opendir(path)) {
    while (struct dirent *e = readdir(dir)) {
      if (e->d_name[0] != '.')
        n++;
    }
    closedir(dir);
  }
  return n;
}

// The directory stream opened for the count is itself listed in /proc/self/fd, so the result is
// one above what was open before; comparing two counts taken this way cancels that out.
inline guint count_fds() {
  return count_dir_entries("/proc/self/fd");
}

/* Open sockets: connections and listeners. */
inline guint count_socket_fds() {
  // Each descriptor is resolved through its /proc link, and sockets read as socket:[inode]; . and
  // .. are not links, so reading them fails and they are not counted.
  guint n = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (struct dirent *e = readdir(dir)) {
      g_autofree gchar *path = g_strdup_printf("/proc/self/fd/%s", e->d_name);
      g_autofree gchar *target = g_file_read_link(path, nullptr);
      if (target && g_str_has_prefix(target, "socket:"))
        n++;
    }
    closedir(dir);
  }
  return n;
}

/* What the open descriptors are, for a failure message. */
inline std::string describe_fds() {
  // Each entry reads as name=target, such as "3=/dev/null "; '?' stands for a link that can no
  // longer be read, as for a descriptor closed meanwhile.
  std::string out;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (struct dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.')
        continue;
      g_autofree gchar *path = g_strdup_printf("/proc/self/fd/%s", e->d_name);
      g_autofree gchar *target = g_file_read_link(path, nullptr);
      out += std::string(e->d_name) + "=" + (target ? target : "?") + " ";
    }
    closedir(dir);
  }
  return out;
}

// Each entry of /proc/self/task is one thread of this process, the calling one included.
inline guint count_threads() {
  return count_dir_entries("/proc/self/task");
}

/* Threads whose name starts with @prefix (names are cut to 15 bytes). */
inline guint count_threads_named(const gchar *prefix) {
  guint n = 0;
  DIR *dir = opendir("/proc/self/task");
  if (!dir)
    return 0;
  while (struct dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    g_autofree gchar *path = g_strdup_printf("/proc/self/task/%s/comm", e->d_name);
    g_autofree gchar *comm = nullptr;
    // comm holds the name followed by a newline, hence a prefix test; a thread that exited after
    // readdir fails the read and is not counted.
    if (g_file_get_contents(path, &comm, nullptr, nullptr) && g_str_has_prefix(comm, prefix))
      n++;
  }
  closedir(dir);
  return n;
}

/* A player with a server attached and listening. */
struct server_player {
  VelmoraPlayer *player = nullptr;
  VelmoraServer *server = nullptr;
  // 0 until start() has read the bound port; stop() leaves the old value here.
  guint port = 0;

  // The server is attached to the player before it is enabled; with enable false, port stays 0
  // until the test calls start().
  explicit server_player(gboolean queue_controllable = TRUE, guint port_wanted = 0,
                         bool enable = true) {
    player = new_player();
    server = velmora_server_new();
    velmora_server_set_queue_controllable(server, queue_controllable);
    velmora_server_set_port(server, port_wanted);
    velmora_player_add_feature(player, VELMORA_FEATURE(server));
    if (enable)
      start();
  }
  // The reference from velmora_server_new is dropped first, then the player is handed to
  // release_and_wait_finalized.
  ~server_player() {
    if (player) {
      g_object_unref(server);
      release_and_wait_finalized(player);
    }
  }
  server_player(const server_player &) = delete;
  server_player &operator=(const server_player &) = delete;

  // Enabling alone is not enough: the test waits, within wait_until's limit, for the server to
  // report running before reading the port it actually bound.
  void start() {
    velmora_server_set_enabled(server, TRUE);
    g_assert_true(wait_until([this] { return velmora_server_get_running(server); }));
    port = velmora_server_get_current_port(server);
    g_assert_cmpuint(port, >, 0);
  }

  // Waiting also for the current port to read 0 means a start() right after this reads the new
  // port, not the old one.
  void stop() {
    velmora_server_set_enabled(server, FALSE);
    g_assert_true(wait_until([this] {
      return !velmora_server_get_running(server) && velmora_server_get_current_port(server) == 0;
    }));
  }

  // The caller owns the returned string and frees it with g_free; @path should begin with '/'.
  gchar *url(const gchar *path = "/") const {
    return g_strdup_printf("http://127.0.0.1:%u%s", port, path);
  }
};

/* A WebSocket client on the default main context that keeps every text
 * message it receives. */
struct ws_client {
  SoupSession *session = nullptr;
  SoupWebsocketConnection *conn = nullptr;
  std::vector<std::string> received;
  bool closed = false;
  bool failed = false;
  // HTTP status of the handshake message, set by its finished handler; 0 until that runs.
  guint status = 0;

  ws_client() { session = soup_session_new(); }
  ~ws_client() {
    if (conn) {
      // Handlers are disconnected first so a message or closed signal emitted during the close
      // cannot write into this object while it is destroyed.
      g_signal_handlers_disconnect_by_data(conn, this);
      if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      g_object_unref(conn);
    }
    g_object_unref(session);
  }
  ws_client(const ws_client &) = delete;
  ws_client &operator=(const ws_client &) = delete;

  /* Starts connecting; wait with connected() or done(). */
  void connect_async(guint port, const gchar *origin = nullptr) {
    g_autofree gchar *url = g_strdup_printf("ws://127.0.0.1:%u/websocket", port);
    SoupMessage *msg = soup_message_new("GET", url);
    soup_session_websocket_connect_async(
        session, msg, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject *source, GAsyncResult *res, gpointer data) noexcept {
          auto *self = static_cast<ws_client *>(data);
          g_autoptr(GError) error = nullptr;
          // The connection returned here is owned by this client and released in its destructor.
          self->conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), res, &error);
          if (!self->conn) {
            self->failed = true;
            return;
          }
          g_signal_connect(self->conn, "message",
                           G_CALLBACK(+[](SoupWebsocketConnection *, gint type, GBytes *bytes,
                                          gpointer d) noexcept {
                             // Binary frames are ignored; only text frames are kept.
                             if (type != SOUP_WEBSOCKET_DATA_TEXT)
                               return;
                             gsize len = 0;
                             auto *p = static_cast<const char *>(g_bytes_get_data(bytes, &len));
                             // Building from pointer and length keeps the frame exactly, embedded
                             // NUL bytes included.
                             static_cast<ws_client *>(d)->received.emplace_back(p, len);
                           }),
                           self);
          g_signal_connect(self->conn, "closed",
                           G_CALLBACK(+[](SoupWebsocketConnection *, gpointer d) noexcept {
                             static_cast<ws_client *>(d)->closed = true;
                           }),
                           self);
        },
        this);
    // Set on success and on refusal alike, so a test can read the status of a rejected handshake.
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupMessage *m, gpointer d) noexcept {
                       static_cast<ws_client *>(d)->status = soup_message_get_status(m);
                     }),
                     this);
    g_object_unref(msg);
  }

  bool connect(guint port, const gchar *origin = nullptr) {
    connect_async(port, origin);
    // False on failure and on timeout: wait_until can give up while the connection is still
    // pending, so conn is checked again.
    return wait_until([this] { return conn || failed; }) && conn;
  }

  // Only after a successful connect(); conn is null before that.
  void send(const gchar *text) { soup_websocket_connection_send_text(conn, text); }

  // Whole-message equality: a substring never matches.
  bool has(const std::string &text) const {
    for (const auto &r : received) {
      if (r == text)
        return true;
    }
    return false;
  }

  bool wait_for(const std::string &text, guint timeout_s = default_timeout_s) {
    if (wait_until([&] { return has(text); }, timeout_s))
      return true;
    g_test_message("\"%s\" did not come; what came:", text.c_str());
    for (const auto &r : received)
      g_test_message("  %s", r.c_str());
    return false;
  }

  /* Sends @text, then a harmless marker command whose notification shows
   * that @text was handled (the server handles a client's messages in
   * order); returns what arrived in between. */
  std::vector<std::string> exchange(const gchar *text, const gchar *marker_cmd,
                                    const std::string &marker_note) {
    // Clearing first keeps earlier notifications out. Example: text draws an error E and the
    // marker yields M; received holds E, M, so E is returned, and anything after M is dropped.
    received.clear();
    send(text);
    send(marker_cmd);
    g_assert_true(wait_for(marker_note));
    std::vector<std::string> before;
    for (const auto &r : received) {
      if (r == marker_note)
        break;
      before.push_back(r);
    }
    return before;
  }
};

struct http_response {
  guint status = 0;
  std::string body;
  std::string content_type;
  std::string server;
  // True when any response header name starts with Access-Control-, in any letter case.
  bool has_cors = false;
};

/* One request with libsoup's synchronous API (the server runs on its own
 * thread; nothing it does here needs the main context). */
inline http_response http_request(const gchar *method, const gchar *url) {
  // A fresh session per call, so no connection is reused between requests.
  g_autoptr(SoupSession) session = soup_session_new();
  g_autoptr(SoupMessage) msg = soup_message_new(method, url);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) body = soup_session_send_and_read(session, msg, nullptr, &error);
  http_response r;
  // On a transport error the response keeps all its defaults, status 0, and the GError is
  // discarded.
  if (!body)
    return r;
  r.status = soup_message_get_status(msg);
  gsize len = 0;
  auto *data = static_cast<const char *>(g_bytes_get_data(body, &len));
  // The data pointer of an empty body may be null, hence the empty fallback.
  r.body.assign(data ? data : "", len);
  SoupMessageHeaders *headers = soup_message_get_response_headers(msg);
  const gchar *ct = soup_message_headers_get_content_type(headers, nullptr);
  r.content_type = ct ? ct : "";
  const gchar *server = soup_message_headers_get_one(headers, "Server");
  r.server = server ? server : "";
  soup_message_headers_foreach(
      headers,
      [](const char *name, const char *, gpointer d) noexcept {
        // 15 is the length of "Access-Control-".
        if (g_ascii_strncasecmp(name, "Access-Control-", 15) == 0)
          static_cast<http_response *>(d)->has_cors = true;
      },
      &r);
  return r;
}

// Fails the test unless the root answers 200 with a body json_checker accepts; returns that body.
inline std::string get_document(guint port) {
  g_autofree gchar *url = g_strdup_printf("http://127.0.0.1:%u/", port);
  http_response r = http_request("GET", url);
  g_assert_cmpuint(r.status, ==, 200);
  g_assert_true(json_checker(r.body).valid());
  return r.body;
}

inline std::string get_document(const server_player &sp) {
  return get_document(sp.port);
}

/* Runs curl with @args; returns its exit status and fills @out. */
inline gint run_curl(const std::vector<std::string> &args, std::string *out) {
  // -s drops the progress meter and -S keeps error messages; curl's stderr is not captured and
  // goes to the test's own, and --max-time 20 bounds each run.
  std::vector<const gchar *> argv = {"curl", "-s", "-S", "--max-time", "20"};
  for (const auto &a : args)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);
  g_autofree gchar *stdout_text = nullptr;
  g_autoptr(GError) error = nullptr;
  gint status = -1;
  if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                    nullptr, nullptr, &stdout_text, nullptr, &status, &error))
    g_error("cannot run curl: %s", error->message);
  if (out)
    *out = stdout_text ? stdout_text : "";
  // 0 when curl exited with 0; otherwise the raw wait status, not curl's exit code: exit code 7
  // comes back as 7 << 8 = 1792.
  return g_spawn_check_wait_status(status, nullptr) ? 0 : status;
}

/* A plain TCP connection to the server, for what well-behaved clients
 * never send. */
struct raw_connection {
  GSocketConnection *conn = nullptr;

  /* @receive_buffer: when not 0, the socket's SO_RCVBUF, set before
   * connecting so that the window stays that small. */
  explicit raw_connection(guint port, gint receive_buffer = 0) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSocket) socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                             G_SOCKET_PROTOCOL_TCP, &error);
    g_assert_no_error(error);
    if (receive_buffer)
      g_assert_true(g_socket_set_option(socket, SOL_SOCKET, SO_RCVBUF, receive_buffer, &error));
    g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    g_assert_true(g_socket_connect(socket, address, nullptr, &error));
    g_assert_no_error(error);
    conn = g_socket_connection_factory_create_connection(socket);
  }
  ~raw_connection() {
    if (conn) {
      // Errors on close are ignored, as the server may already have dropped the connection.
      g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
      g_object_unref(conn);
    }
  }
  raw_connection(const raw_connection &) = delete;
  raw_connection &operator=(const raw_connection &) = delete;

  GSocket *socket() const { return g_socket_connection_get_socket(conn); }

  void send(const std::string &bytes) {
    // Neither the count sent nor an error is reported back to the caller.
    g_socket_send(socket(), bytes.data(), bytes.size(), nullptr, nullptr);
  }

  /* Whether the server closed the connection within @timeout_s (reading and
   * dropping what it answered meanwhile). */
  bool closed_by_server(guint timeout_s, std::string *answer = nullptr) {
    gint64 deadline = g_get_monotonic_time() + timeout_s * G_TIME_SPAN_SECOND;
    GSocket *s = socket();
    while (g_get_monotonic_time() < deadline) {
      // Waiting in 100 ms slices lets the loop check the deadline between waits; a wait that sees
      // no data just loops.
      if (!g_socket_condition_timed_wait(s, G_IO_IN, 100 * G_TIME_SPAN_MILLISECOND, nullptr, nullptr))
        continue;
      gchar buf[4096];
      gssize n = g_socket_receive(s, buf, sizeof buf, nullptr, nullptr);
      // 0 is the server's orderly close and a negative result an error such as a reset; both count
      // as closed.
      if (n <= 0)
        return true;
      if (answer)
        answer->append(buf, static_cast<gsize>(n));
    }
    return false;
  }
};

} // namespace velmora_test
