/* The remote-control server against the remote interfaces of two other
 * players, side by side in one run, inside a private network namespace
 * (tests/run-netns.sh; all traffic goes over its loopback):
 *
 * - state requests per second on a 100-item queue, 4 connections, with wrk:
 *   the state document against VLC's HTTP interface, whose state takes
 *   /requests/status.json plus /requests/playlist.json (goal: at least 3
 *   times VLC's rate);
 * - "set_volume" to the "volume" notification over the WebSocket, median and
 *   99th percentile, against mpv's JSON IPC (set_property volume to the
 *   property-change event of observe_property); then with 100 clients, until
 *   the last one has it (goals: median at most 2 times mpv's; 100 clients
 *   add at most 1 ms at the 99th percentile).
 *
 * Neither player plays: both hold the same 100 files, stopped.
 *
 *   bench-server [SECONDS [CHANGES]]
 *
 * The peers come from tools/install-bench-deps.sh; a missing one is skipped.
 */
#include <glib/gstdio.h>
#include <velmora/velmora.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both players are loaded with the same N_ITEMS files, and the second round-trip phase grows each
// side to N_CLIENTS connections.
constexpr guint N_ITEMS = 100;
constexpr guint N_CLIENTS = 100;
constexpr guint WRK_CONNECTIONS = 4;
constexpr guint WRK_ROUNDS = 3;
constexpr guint VLC_PORT = 18080;
constexpr const gchar *VLC_PASSWORD = "bench";
// Every blocking wait in the clients gives up after five seconds.
constexpr gint64 WAIT_US = 5 * G_TIME_SPAN_SECOND;

// fill_queue cycles through these names, so the queue repeats the six files in turn.
const gchar *const fixture_names[] = {"tone.flac", "tone.ogg", "h264-aac.mp4", "av-chapters.mkv",
                                      "video-only.mp4", "multi-stream.mkv"};

double now_ms() {
  return g_get_monotonic_time() / 1000.0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  auto rank = static_cast<gsize>(std::ceil(p * v.size()));
  return v[std::clamp<gsize>(rank, 1, v.size()) - 1];
}

/* ---- Sockets: blocking, with a deadline on every wait ---- */

bool wait_readable(int fd, gint64 deadline) {
  for (;;) {
    // The time left is in whole milliseconds, so less than one millisecond remaining counts as
    // expired. A poll interrupted by a signal is retried with the time recomputed, so the deadline
    // holds across retries.
    gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    if (left <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0)
      return true;
    if (r < 0 && errno != EINTR)
      return false;
  }
}

bool send_all(int fd, const void *data, gsize size) {
  auto *p = static_cast<const char *>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. A
    // zero-byte send is also taken as failure, so the loop cannot spin.
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<gsize>(n);
  }
  return true;
}

int tcp_connect(guint port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  int one = 1;
  // Turns off Nagle's algorithm so short requests and frames leave at once instead of waiting for
  // more data, which would add delay to every round trip.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int unix_connect(const gchar *path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path has a fixed size; g_strlcpy copies at most what fits and always terminates the
  // string.
  g_strlcpy(addr.sun_path, path, sizeof addr.sun_path);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  return fd;
}

/* A connection with what has been read from it and not yet used. */
struct stream {
  // -1 means no socket; the destructor closes only a non-negative fd.
  int fd = -1;
  // Bytes received but not yet taken by read_until, next_text or line_next. A parser leaves an
  // incomplete message here until more bytes arrive.
  std::string in;

  stream() = default;
  explicit stream(int f) : fd(f) {}
  // The move takes the fd and leaves -1 in the source, so exactly one destructor closes it; this
  // is what lets streams live in vectors. Assignment is deleted, and the declared move constructor
  // removes copying.
  stream(stream &&o) noexcept : fd(std::exchange(o.fd, -1)), in(std::move(o.in)) {}
  stream &operator=(stream &&) = delete;
  ~stream() {
    if (fd >= 0)
      close(fd);
  }

  /* Whatever is there now, after waiting for at least one byte. */
  bool fill(gint64 deadline) {
    // recv returns 0 when the peer closes, which fill reports as false just like a timeout;
    // http_get relies on this to stop at the end of an HTTP/1.0 answer.
    if (!wait_readable(fd, deadline))
      return false;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      return false;
    in.append(buf, static_cast<gsize>(n));
    return true;
  }

  bool read_until(const char *delimiter, std::string *out, gint64 deadline) {
    for (;;) {
      // Anything after the delimiter stays in `in`, so a frame that arrives together with the
      // handshake answer is kept for next_text.
      gsize at = in.find(delimiter);
      if (at != std::string::npos) {
        gsize end = at + strlen(delimiter);
        *out = in.substr(0, end);
        in.erase(0, end);
        return true;
      }
      if (!fill(deadline))
        return false;
    }
  }
};

/* An HTTP/1.0 GET (no chunked answer) read to its end: the status and the
 * body. */
bool http_get(guint port, const gchar *path, const gchar *authorization, guint *status,
              std::string *body) {
  // The request is HTTP/1.0 with no keep-alive, so the server closes after answering and the body
  // ends where the connection does.
  stream s(tcp_connect(port));
  if (s.fd < 0)
    return false;
  std::string request = std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (authorization)
    request += std::string("Authorization: ") + authorization + "\r\n";
  request += "\r\n";
  if (!send_all(s.fd, request.data(), request.size()))
    return false;
  gint64 deadline = g_get_monotonic_time() + WAIT_US;
  // Reads until close, error or deadline. Whatever has arrived is then parsed, so a timeout that
  // comes after a complete answer still succeeds.
  while (s.fill(deadline)) {
  }
  gsize head_end = s.in.find("\r\n\r\n");
  // %*s skips the protocol version, so "HTTP/1.0 200 OK" yields 200; the body is everything after
  // the blank line that ends the headers.
  if (head_end == std::string::npos || sscanf(s.in.c_str(), "HTTP/%*s %u", status) != 1)
    return false;
  *body = s.in.substr(head_end + 4);
  return true;
}

guint count(const std::string &text, const char *what) {
  guint n = 0;
  // The search resumes one byte after each hit, so overlapping occurrences are counted too.
  for (gsize at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

/* ---- A WebSocket client of the smallest kind ---- */

struct ws_client : stream {
  using stream::stream;

  bool handshake(guint port) {
    // Only the status line of the answer is checked, for a 101 prefix; the other headers are read
    // past and ignored. The key sent is the same fixed value on every connection.
    fd = tcp_connect(port);
    if (fd < 0)
      return false;
    std::string request = "GET /websocket HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n";
    std::string head;
    return send_all(fd, request.data(), request.size()) &&
           read_until("\r\n\r\n", &head, g_get_monotonic_time() + WAIT_US) &&
           g_str_has_prefix(head.c_str(), "HTTP/1.1 101");
  }

  /* A client's frames are masked; the mask may as well be zero. */
  bool send_text(const std::string &text) {
    std::string frame;
    // 0x81 marks a final frame with the text opcode. Lengths under 126 fit in the second byte;
    // longer ones use the marker 126 followed by a 16-bit big-endian length. The top bit of the
    // second byte flags a mask, and four zero mask bytes follow, so the payload goes out
    // unchanged. For example, "set_volume 0.50" is 15 bytes: 0x81 0x8F 00 00 00 00, then the text.
    frame += static_cast<char>(0x81);
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xff);
    }
    frame.append(4, '\0');
    frame += text;
    return send_all(fd, frame.data(), frame.size());
  }

  /* The next complete text frame already read, if any (the server's frames
   * are not masked; control frames are skipped). */
  bool next_text(std::string *text) {
    for (;;) {
      if (in.size() < 2)
        return false;
      auto b0 = static_cast<guchar>(in[0]), b1 = static_cast<guchar>(in[1]);
      // The low 7 bits of the second byte give the payload length; 126 or 127 means a 16-bit or
      // 64-bit big-endian length follows. No mask key is skipped, because server frames are read
      // as unmasked.
      gsize header = 2, length = b1 & 0x7f;
      if (length == 126) {
        if (in.size() < 4)
          return false;
        length = (static_cast<guchar>(in[2]) << 8) | static_cast<guchar>(in[3]);
        header = 4;
      } else if (length == 127) {
        if (in.size() < 10)
          return false;
        length = 0;
        for (int i = 2; i < 10; i++)
          length = (length << 8) | static_cast<guchar>(in[i]);
        header = 10;
      }
      // An incomplete frame is left whole in `in` and false is returned; wait_all calls again once
      // more bytes have been appended.
      if (in.size() < header + length)
        return false;
      // Opcode 1 is text. Close, ping, pong and continuation frames are dropped, and the loop
      // moves on to the next frame.
      bool is_text = (b0 & 0x0f) == 0x1;
      if (is_text)
        *text = in.substr(header, length);
      in.erase(0, header + length);
      if (is_text)
        return true;
    }
  }
};

/* mpv's IPC: one JSON object per line. */
bool is_volume_event(const std::string &line) {
  // A substring match on the compact form, with no space after each colon.
  return line.find("\"event\":\"property-change\"") != std::string::npos &&
         line.find("\"name\":\"volume\"") != std::string::npos;
}

/* The sockets of a set of clients in one epoll set, made before the timing
 * starts: a wake-up then costs the reader the same for 1 or 100 clients, and
 * what is measured is the player's side. */
struct readiness {
  // The epoll set is created with the object and closed by its destructor; copying is deleted so
  // only one object owns it.
  int ep = epoll_create1(EPOLL_CLOEXEC);
  // The number of leading clients already registered. watch adds only those beyond it, so the
  // vector may grow between calls but must keep its order.
  gsize watched = 0;

  readiness() = default;
  readiness(const readiness &) = delete;
  readiness &operator=(const readiness &) = delete;
  ~readiness() { close(ep); }

  template <typename Client> void watch(const std::vector<Client> &clients) {
    for (; watched < clients.size(); watched++) {
      epoll_event e{};
      e.events = EPOLLIN;
      // The event carries the client's index in the vector, which wait_all uses to find the stream
      // to read from.
      e.data.u64 = watched;
      epoll_ctl(ep, EPOLL_CTL_ADD, clients[watched].fd, &e);
    }
  }
};

/* Waits until every one of @clients has a message @wanted says yes to;
 * FALSE when one has none by the deadline. */
template <typename Client, typename Next, typename Wanted>
bool wait_all(std::vector<Client> &clients, readiness &ready, Next next, Wanted wanted) {
  // Each client's buffered input is searched first, because epoll reports only new bytes, and a
  // message already sitting in `in` would never wake the wait. Messages that wanted rejects are
  // discarded; bytes after the wanted one stay buffered for the next call.
  gint64 deadline = g_get_monotonic_time() + WAIT_US;
  std::vector<bool> done(clients.size(), false);
  gsize left = clients.size();
  std::string message;
  auto take = [&](gsize i) {
    // Once a client is done, its later input stays in `in` untouched until the next call.
    while (!done[i] && next(clients[i], &message)) {
      if (wanted(message)) {
        done[i] = true;
        left--;
      }
    }
  };
  for (gsize i = 0; i < clients.size(); i++)
    take(i);
  // Registers clients added since the last call on this set; clients already watched are skipped.
  ready.watch(clients);
  epoll_event events[64];
  while (left > 0) {
    gint64 ms = (deadline - g_get_monotonic_time()) / 1000;
    if (ms <= 0)
      return false;
    // The set is level-triggered, so a client with more than one buffer's worth waiting is
    // reported again on the next pass.
    int n = epoll_wait(ready.ep, events, G_N_ELEMENTS(events), static_cast<int>(ms));
    if (n < 0 && errno != EINTR)
      return false;
    for (int e = 0; e < n; e++) {
      gsize i = events[e].data.u64;
      char buf[65536];
      ssize_t got = recv(clients[i].fd, buf, sizeof buf, 0);
      // One closed or failing connection ends the whole wait with false, even if every other
      // client is done.
      if (got <= 0)
        return false;
      clients[i].in.append(buf, static_cast<gsize>(got));
      take(i);
    }
  }
  return true;
}

bool ws_next(ws_client &c, std::string *text) {
  return c.next_text(text);
}

bool line_next(stream &s, std::string *line) {
  // A line ends at '\n', which is dropped; a partial line stays buffered.
  gsize at = s.in.find('\n');
  if (at == std::string::npos)
    return false;
  *line = s.in.substr(0, at);
  s.in.erase(0, at + 1);
  return true;
}

/* ---- Peers ---- */

struct peer {
  // A pid of 0 means no child, and stop then does nothing, so an explicit stop followed by the
  // destructor acts only once.
  GPid pid = 0;

  ~peer() { stop(); }
  void stop() {
    if (!pid)
      return;
    // SIGTERM is followed by a blocking wait, so the child has exited and been reaped before stop
    // returns. G_SPAWN_DO_NOT_REAP_CHILD in start keeps the pid valid for this waitpid.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
    pid = 0;
  }
  bool start(const std::vector<std::string> &args, gchar **envp) {
    std::vector<gchar *> argv;
    for (const auto &a : args)
      argv.push_back(const_cast<gchar *>(a.c_str()));
    argv.push_back(nullptr);
    return g_spawn_async(nullptr, argv.data(), envp,
                         static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD |
                                                  G_SPAWN_STDOUT_TO_DEV_NULL |
                                                  G_SPAWN_STDERR_TO_DEV_NULL),
                         nullptr, nullptr, &pid, nullptr);
  }
};

/* VLC refuses to run as root: then it runs as "nobody". */
std::vector<std::string> unprivileged() {
  // When not root, nothing is prepended. When root and setpriv is missing, the result is also
  // empty, and start_vlc then declines to start.
  if (geteuid() != 0)
    return {};
  g_autofree gchar *setpriv = g_find_program_in_path("setpriv");
  if (!setpriv)
    return {};
  // A command prefix that switches to the nobody user and nogroup group with no supplementary
  // groups before running the peer.
  return {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

bool start_vlc(peer *vlc, const gchar *cvlc, const gchar *home,
               const std::vector<std::string> &files) {
  std::vector<std::string> args = unprivileged();
  if (geteuid() == 0 && args.empty())
    return false;
  // Starts the HTTP interface on loopback behind the password, with dummy audio and video outputs
  // and the playlist not started, so the files are held but stopped.
  args.insert(args.end(), {cvlc, "--no-dbus", "-I", "http", "--http-host", "127.0.0.1",
                           "--http-port", std::to_string(VLC_PORT), "--http-password",
                           VLC_PASSWORD, "--no-playlist-autostart", "--aout=dummy",
                           "--vout=dummy"});
  args.insert(args.end(), files.begin(), files.end());
  g_auto(GStrv) envp = g_get_environ();
  // HOME points to a private directory and the XDG variables are unset, so the peer's settings and
  // cache land under that home, which main removes at the end.
  envp = g_environ_setenv(envp, "HOME", home, TRUE);
  envp = g_environ_unsetenv(envp, "XDG_CONFIG_HOME");
  envp = g_environ_unsetenv(envp, "XDG_CACHE_HOME");
  envp = g_environ_unsetenv(envp, "XDG_DATA_HOME");
  return vlc->start(args, envp);
}

bool start_mpv(peer *mpv, const gchar *program, const gchar *socket_path) {
  // Runs with no configuration, idle with nothing to play, null outputs, and its JSON IPC on a
  // Unix socket at socket_path.
  return mpv->start({program, "--no-config", "--idle=yes", "--no-terminal", "--ao=null",
                     "--vo=null", std::string("--input-ipc-server=") + socket_path},
                    nullptr);
}

/* ---- State requests ---- */

gchar *vlc_authorization() {
  // Basic authentication with an empty user name: the credentials are ":" followed by the
  // password, base64-encoded.
  g_autofree gchar *credentials = g_strdup_printf(":%s", VLC_PASSWORD);
  g_autofree gchar *encoded =
      g_base64_encode(reinterpret_cast<const guchar *>(credentials), strlen(credentials));
  return g_strdup_printf("Basic %s", encoded);
}

/* VLC is ready once its playlist has every file; it reads their titles and
 * durations in the background, which is given a few seconds to end. */
bool wait_vlc_ready(const gchar *authorization) {
  // Polls the playlist every 200 ms for at most 30 seconds. The first poll that sees N_ITEMS leaf
  // entries starts a 5-second grace period; the peer counts as ready once no duration is -1 or
  // that grace has run out.
  gint64 deadline = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
  gint64 settled = 0;
  while (g_get_monotonic_time() < deadline) {
    guint status = 0;
    std::string body;
    if (http_get(VLC_PORT, "/requests/playlist.json", authorization, &status, &body) &&
        status == 200 && count(body, "\"type\":\"leaf\"") >= N_ITEMS) {
      if (!settled)
        settled = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
      if (count(body, "\"duration\":-1") == 0 || g_get_monotonic_time() > settled)
        return true;
    }
    g_usleep(200 * 1000);
  }
  return false;
}

/* Requests per second wrk reports; -1 on failure or with failed answers. */
double run_wrk(const gchar *wrk, guint port, const gchar *script, guint seconds) {
  g_autofree gchar *url = g_strdup_printf("http://127.0.0.1:%u/", port);
  g_autofree gchar *duration = g_strdup_printf("%us", seconds);
  g_autofree gchar *connections = g_strdup_printf("%u", WRK_CONNECTIONS);
  // Two threads and WRK_CONNECTIONS connections for the given number of seconds; when a script is
  // given, it picks each request.
  std::vector<const gchar *> argv{wrk, "-t2", "-c", connections, "-d", duration};
  if (script) {
    argv.push_back("-s");
    argv.push_back(script);
  }
  argv.push_back(url);
  argv.push_back(nullptr);
  g_autofree gchar *out = nullptr;
  gint status = 0;
  // A failed spawn or a non-zero exit status gives -1.
  if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr,
                    nullptr, &out, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr))
    return -1;
  // Any non-2xx answer or socket error makes the rate unusable: the full report goes to stderr and
  // -1 is returned.
  const gchar *failed = strstr(out, "Non-2xx or 3xx responses:");
  const gchar *errors = strstr(out, "Socket errors:");
  if (failed || errors) {
    g_printerr("wrk on port %u:\n%s", port, out);
    return -1;
  }
  const gchar *rate = strstr(out, "Requests/sec:");
  // Parses the number after "Requests/sec:", or returns -1 when that line is absent.
  return rate ? g_ascii_strtod(rate + strlen("Requests/sec:"), nullptr) : -1;
}

/* ---- Volume round trips ---- */

/* Milliseconds from each "set_volume" until every client has its
 * notification, @changes times; empty on failure. */
std::vector<double> velmora_round_trips(std::vector<ws_client> &clients, readiness &ready,
                                        guint changes, guint offset) {
  // Only the first client sends the command; the time stops once every client, the sender
  // included, has a text frame starting with "volume ".
  std::vector<double> times;
  for (guint i = 0; i < changes; i++) {
    /* Every value differs from the one before. */
    g_autofree gchar *command =
        g_strdup_printf("set_volume 0.%02u", 50 + (i + offset) % 50);
    double t0 = now_ms();
    if (!clients[0].send_text(command) ||
        !wait_all(clients, ready, ws_next,
                  [](const std::string &m) { return g_str_has_prefix(m.c_str(), "volume "); }))
      return {};
    times.push_back(now_ms() - t0);
  }
  return times;
}

std::vector<double> mpv_round_trips(std::vector<stream> &clients, readiness &ready, guint changes,
                                    guint offset) {
  std::vector<double> times;
  for (guint i = 0; i < changes; i++) {
    // The same cycle as velmora_round_trips, but as the integers 50 to 99, one JSON command per
    // line.
    g_autofree gchar *command = g_strdup_printf(
        "{\"command\":[\"set_property\",\"volume\",%u]}\n", 50 + (i + offset) % 50);
    double t0 = now_ms();
    if (!send_all(clients[0].fd, command, strlen(command)) ||
        !wait_all(clients, ready, line_next, is_volume_event))
      return {};
    times.push_back(now_ms() - t0);
  }
  return times;
}

bool connect_ws_clients(std::vector<ws_client> &clients, guint port, guint n) {
  // Keeps the clients already present and adds newly handshaken ones until there are n.
  while (clients.size() < n) {
    ws_client c;
    if (!c.handshake(port))
      return false;
    clients.push_back(std::move(c));
  }
  /* The server takes a client on after its handshake: one change reaches
   * all of them once they are all taken. */
  for (guint attempt = 0; attempt < 10; attempt++) {
    // Each attempt uses a fresh epoll set that registers every client from the start. Input left
    // by a failed attempt is cleared, so a stale partial frame is not taken for the next message.
    readiness ready;
    if (!velmora_round_trips(clients, ready, 1, attempt + 77).empty())
      return true;
    for (auto &c : clients)
      c.in.clear();
  }
  return false;
}

bool connect_mpv_clients(std::vector<stream> &clients, const gchar *socket_path, guint n) {
  static const gchar observe[] = "{\"command\":[\"observe_property\",1,\"volume\"]}\n";
  while (clients.size() < n) {
    stream s(unix_connect(socket_path));
    /* Observing reports the value at once. */
    std::vector<stream> one;
    if (s.fd < 0 || !send_all(s.fd, observe, strlen(observe)))
      return false;
    one.push_back(std::move(s));
    // A one-element vector because wait_all takes a vector. The stream is moved back out after its
    // first volume event, so every client added here is already subscribed.
    readiness ready;
    if (!wait_all(one, ready, line_next, is_volume_event))
      return false;
    clients.push_back(std::move(one[0]));
  }
  return true;
}

struct round_trips {
  std::vector<double> ours, theirs;
};

/* The two peers take turns, so that both see the same load. */
round_trips compare_round_trips(std::vector<ws_client> &ws, std::vector<stream> *ipc,
                                guint changes) {
  // Each iteration makes one change per side, ours first. A failure on our side returns an empty
  // result, which the callers treat as the end. A failure on the peer's side clears its figures
  // and leaves it out for the remaining changes.
  round_trips r;
  readiness ws_ready, ipc_ready;
  // Both sets are registered before the first change, so registration falls outside every timed
  // interval.
  ws_ready.watch(ws);
  if (ipc)
    ipc_ready.watch(*ipc);
  for (guint i = 0; i < changes; i++) {
    auto ours = velmora_round_trips(ws, ws_ready, 1, i);
    if (ours.empty()) {
      g_printerr("A volume notification did not come\n");
      return {};
    }
    r.ours.push_back(ours[0]);
    if (ipc) {
      auto theirs = mpv_round_trips(*ipc, ipc_ready, 1, i);
      if (theirs.empty()) {
        g_printerr("mpv's volume event did not come\n");
        ipc = nullptr;
        r.theirs.clear();
        continue;
      }
      r.theirs.push_back(theirs[0]);
    }
  }
  return r;
}

// Medians are compared with medians and p99 with p99. The peer's lines and the ratios are printed
// only when it has figures.
void print_round_trips(const char *what, const round_trips &r) {
  printf("  %s\n", what);
  printf("    velmora:  median %7.3f ms  p99 %7.3f ms  (%zu changes)\n", percentile(r.ours, 0.5),
         percentile(r.ours, 0.99), r.ours.size());
  if (!r.theirs.empty()) {
    printf("    mpv:      median %7.3f ms  p99 %7.3f ms\n", percentile(r.theirs, 0.5),
           percentile(r.theirs, 0.99));
    printf("    ratio velmora/mpv: median %5.2f  p99 %5.2f\n",
           percentile(r.ours, 0.5) / percentile(r.theirs, 0.5),
           percentile(r.ours, 0.99) / percentile(r.theirs, 0.99));
  }
}

/* ---- The run ---- */

struct bench {
  // The default duration of each wrk run and the default number of volume changes; main replaces
  // them from the command line.
  guint seconds = 10;
  guint changes = 500;
  // port is the server's port, read once it is running. files holds the fixture paths in queue
  // order and becomes the HTTP peer's playlist. The worker thread quits loop when all measuring is
  // done.
  guint port = 0;
  gchar *dir = nullptr;
  std::vector<std::string> files;
  GMainLoop *loop = nullptr;
};

void run_state_requests(bench *b) {
  g_autofree gchar *wrk = g_find_program_in_path("wrk");
  g_autofree gchar *cvlc = g_find_program_in_path("cvlc");
  printf("state requests: %u-item queue, %u connections, %u s, median of %u (wrk)\n", N_ITEMS,
         WRK_CONNECTIONS, b->seconds, WRK_ROUNDS);

  guint status = 0;
  std::string doc;
  // The document at "/" must hold N_ITEMS entries before anything is timed, so the measured rates
  // are for a full queue.
  if (!http_get(b->port, "/", nullptr, &status, &doc) || status != 200 ||
      count(doc, "{\"id\":") != N_ITEMS) {
    g_printerr("The state document is not there or has not %u items\n", N_ITEMS);
    return;
  }
  if (!wrk) {
    printf("  wrk not found: run tools/install-bench-deps.sh\n");
    return;
  }

  peer vlc;
  g_autofree gchar *authorization = vlc_authorization();
  g_autofree gchar *home = g_build_filename(b->dir, "vlc-home", nullptr);
  g_autofree gchar *script = g_build_filename(b->dir, "vlc.lua", nullptr);
  bool have_vlc = false;
  if (cvlc) {
    g_mkdir(home, 0700);
    if (geteuid() == 0 && chown(home, 65534, 65534) != 0)
      g_printerr("Could not give %s to nobody\n", home);
    /* Both documents of VLC's state, in turns. */
    g_autofree gchar *lua = g_strdup_printf(
        "wrk.headers[\"Authorization\"] = \"%s\"\n"
        "local paths = {\"/requests/status.json\", \"/requests/playlist.json\"}\n"
        "local n = 0\n"
        "request = function()\n"
        "  n = n + 1\n"
        "  return wrk.format(\"GET\", paths[n %% 2 + 1])\n"
        "end\n",
        authorization);
    // "%%" in the format becomes "%" in the script. With n % 2 + 1 the script takes paths 2, 1, 2,
    // 1…, so the two documents alternate, starting with playlist.json.
    g_file_set_contents(script, lua, -1, nullptr);
    have_vlc = start_vlc(&vlc, cvlc, home, b->files) && wait_vlc_ready(authorization);
    if (!have_vlc)
      g_printerr("VLC's HTTP interface did not come up\n");
  } else {
    printf("  cvlc not found: run tools/install-bench-deps.sh\n");
  }

  std::string vlc_status, vlc_playlist;
  if (have_vlc) {
    // Fetched once only so their sizes can be shown in the report.
    http_get(VLC_PORT, "/requests/status.json", authorization, &status, &vlc_status);
    http_get(VLC_PORT, "/requests/playlist.json", authorization, &status, &vlc_playlist);
  }

  std::vector<double> ours, theirs;
  // Each round runs our server and then the peer, each for the full duration; the medians are
  // taken over WRK_ROUNDS rounds.
  for (guint round = 0; round < WRK_ROUNDS; round++) {
    ours.push_back(run_wrk(wrk, b->port, nullptr, b->seconds));
    if (have_vlc)
      theirs.push_back(run_wrk(wrk, VLC_PORT, script, b->seconds));
  }
  // The peer is stopped as soon as its rounds are done, before printing.
  vlc.stop();

  double a = percentile(ours, 0.5);
  printf("  velmora:  %9.0f requests/s  (document: %zu bytes)\n", a, doc.size());
  if (have_vlc) {
    double v = percentile(theirs, 0.5);
    printf("  VLC:      %9.0f requests/s  (status.json %zu bytes + playlist.json %zu bytes,"
           " in turns)\n",
           v, vlc_status.size(), vlc_playlist.size());
    // One complete state from the peer takes two requests, so its state rate is half its request
    // rate. At 30000 and 10000 requests/s the ratios are 3.00 per request and 6.00 per complete
    // state.
    printf("  ratio velmora/VLC: %.2f per request, %.2f per complete state (goal: at least 3)\n",
           a / v, a / (v / 2));
  }
}

void run_round_trips(bench *b) {
  g_autofree gchar *mpv_program = g_find_program_in_path("mpv");
  g_autofree gchar *socket_path = g_build_filename(b->dir, "mpv.sock", nullptr);
  printf("volume round trips: \"set_volume\" to \"volume\", %u changes\n", b->changes);

  peer mpv;
  std::vector<stream> ipc;
  bool have_mpv = false;
  if (mpv_program && start_mpv(&mpv, mpv_program, socket_path)) {
    // Waits up to 10 seconds for the IPC socket file to appear, then connects one client and
    // subscribes it.
    gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
    while (!g_file_test(socket_path, G_FILE_TEST_EXISTS) && g_get_monotonic_time() < deadline)
      g_usleep(50 * 1000);
    have_mpv = connect_mpv_clients(ipc, socket_path, 1);
    if (!have_mpv)
      g_printerr("mpv's IPC did not answer\n");
  } else {
    printf("  mpv not found: run tools/install-bench-deps.sh\n");
  }

  std::vector<ws_client> ws;
  if (!connect_ws_clients(ws, b->port, 1)) {
    g_printerr("The WebSocket client could not connect\n");
    return;
  }
  // The first comparison uses one client per side. Both sides then grow to N_CLIENTS, keeping
  // their first client, which stays the sender, and the same comparison runs again.
  round_trips one = compare_round_trips(ws, have_mpv ? &ipc : nullptr, b->changes);
  if (one.ours.empty())
    return;
  print_round_trips("1 client", one);

  if (!connect_ws_clients(ws, b->port, N_CLIENTS)) {
    g_printerr("%u WebSocket clients could not connect\n", N_CLIENTS);
    return;
  }
  if (have_mpv && !connect_mpv_clients(ipc, socket_path, N_CLIENTS)) {
    g_printerr("%u mpv IPC clients could not connect\n", N_CLIENTS);
    have_mpv = false;
  }
  round_trips many = compare_round_trips(ws, have_mpv ? &ipc : nullptr, b->changes);
  if (many.ours.empty())
    return;
  g_autofree gchar *what = g_strdup_printf("%u clients, until the last has it", N_CLIENTS);
  print_round_trips(what, many);

  if (!one.theirs.empty())
    printf("  goal: median at most 2x mpv's: %.2f\n",
           percentile(one.ours, 0.5) / percentile(one.theirs, 0.5));
  // The extra p99 latency of N_CLIENTS clients over one client; it is positive when more clients
  // cost more.
  printf("  goal: %u clients add at most 1 ms at p99: %+.3f ms\n", N_CLIENTS,
         percentile(many.ours, 0.99) - percentile(one.ours, 0.99));
}

// Runs the two measurements one after the other on a worker thread, then quits the main loop so
// main can go on to cleanup.
gpointer run(gpointer data) {
  auto *b = static_cast<bench *>(data);
  run_state_requests(b);
  run_round_trips(b);
  g_main_loop_quit(b->loop);
  return nullptr;
}

/* The queue both players hold: the media fixtures in turns, with a title
 * and a duration each, as a discoverer or a playlist would give them. */
void fill_queue(VelmoraPlayer *player, bench *b) {
  VelmoraQueue *queue = velmora_player_get_queue(player);
  for (guint i = 0; i < N_ITEMS; i++) {
    // Names repeat in turns: item 7 is tone.ogg, since 7 % 6 = 1.
    const gchar *name = fixture_names[i % G_N_ELEMENTS(fixture_names)];
    g_autofree gchar *path = g_build_filename(VELMORA_FIXTURES_DIR, name, nullptr);
    b->files.push_back(path);
    g_autofree gchar *uri = gst_filename_to_uri(path, nullptr);
    VelmoraMediaItem *item = velmora_media_item_new(uri);
    g_autofree gchar *title = g_strdup_printf("Track %u of the bench", i + 1);
    // Item i gets the title "Track i+1 of the bench" and a duration of 60 + i seconds, so item 0
    // lasts 60 s and item 99 lasts 159 s. Global scope marks the tags as describing the whole
    // medium.
    GstTagList *tags = gst_tag_list_new(GST_TAG_TITLE, title, GST_TAG_DURATION,
                                        static_cast<guint64>((60 + i) * GST_SECOND), nullptr);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    velmora_media_item_populate_tags(item, tags);
    gst_tag_list_unref(tags);
    velmora_queue_add_item(queue, item);
    gst_object_unref(item);
  }
}

} // namespace

int main(int argc, char **argv) {
  /* Never on the machine's own network: into a namespace of our own first. */
  if (!g_getenv("VELMORA_TEST_NETNS")) {
    // Re-runs this program through the namespace runner, using its absolute path from /proc (or
    // argv[0] if that cannot be read) and the same arguments. execv returns only on failure.
    g_autofree gchar *self = g_file_read_link("/proc/self/exe", nullptr);
    std::vector<gchar *> args{const_cast<gchar *>(VELMORA_RUN_NETNS), self ? self : argv[0]};
    for (int i = 1; i < argc; i++)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(VELMORA_RUN_NETNS, args.data());
    g_printerr("Could not run %s: %s\n", VELMORA_RUN_NETNS, g_strerror(errno));
    return 1;
  }

  velmora_init(&argc, &argv);
  bench b;
  // MAX with 1 turns 0, or text that does not parse, into 1.
  if (argc > 1)
    b.seconds = MAX(1u, static_cast<guint>(g_ascii_strtoull(argv[1], nullptr, 10)));
  if (argc > 2)
    b.changes = MAX(1u, static_cast<guint>(g_ascii_strtoull(argv[2], nullptr, 10)));
  b.dir = g_dir_make_tmp("velmora-bench-server-XXXXXX", nullptr);
  // Other users need access to the directory because the HTTP peer may run as nobody with its home
  // inside it.
  g_chmod(b.dir, 0755);
  b.loop = g_main_loop_new(nullptr, FALSE);

  VelmoraPlayer *player = velmora_player_new();
  fill_queue(player, &b);
  VelmoraServer *server = velmora_server_new();
  velmora_player_add_feature(player, VELMORA_FEATURE(server));
  velmora_server_set_enabled(server, TRUE);

  gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
  // Blocking iterations of the default context let the server start. The wait gives up after 10
  // seconds, and a port of 0 means the server never ran.
  while (!velmora_server_get_running(server) && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  b.port = velmora_server_get_current_port(server);
  if (!b.port) {
    g_printerr("The server did not start\n");
    return 1;
  }

  /* The application's thread keeps delivering while the clients run. */
  GThread *thread = g_thread_new("bench-server", run, &b);
  // The main loop on this thread keeps dispatching the server's work until run quits it; the
  // worker thread is joined afterwards.
  g_main_loop_run(b.loop);
  g_thread_join(thread);

  velmora_server_set_enabled(server, FALSE);
  gst_object_unref(player);
  gst_object_unref(server);
  g_main_loop_unref(b.loop);
  /* VLC leaves its settings in its home there. */
  g_autofree gchar *rm = g_find_program_in_path("rm");
  if (rm) {
    // A recursive remove, because the directory still holds the socket, the script and the peer's
    // home.
    const gchar *rm_argv[] = {rm, "-rf", b.dir, nullptr};
    g_spawn_sync(nullptr, const_cast<gchar **>(rm_argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  g_free(b.dir);
  return 0;
}
