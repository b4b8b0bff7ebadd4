/* Tests of the servers' mDNS announcement, seen by python3-zeroconf as a
 * remote app sees it, in a private network namespace (tests/run-netns.sh):
 * instance names, ports, SRV targets and addresses; goodbyes; the
 * announcer thread's life; other service types; servers without mDNS. */
#include "velmora-server-mdns-private.h"
#include "velmora-server-private.h"
#include "velmora-server-test-utils.h"

#include <clocale>
#include <string>
#include <vector>

using namespace velmora_test;

namespace {

constexpr const gchar *announcer_thread_name = "velmora-server-"; /* cut to 15 bytes */

struct mdns_event {
  std::string event;
  std::string name;
  gdouble t = 0;
  guint port = 0;
  std::string server;
  std::vector<std::string> addresses;
};

/* Runs the browse script for @seconds while the main context keeps going
 * (servers notify on it), then parses what it printed. */
struct browser {
  GSubprocess *process = nullptr;
  std::string output;
  bool done = false;

  browser(const gchar *type, guint seconds) {
    g_autofree gchar *script =
        g_build_filename(g_getenv("VELMORA_TEST_SRCDIR"), "server-mdns-browse.py", nullptr);
    g_autofree gchar *secs = g_strdup_printf("%u", seconds);
    g_autoptr(GError) error = nullptr;
    process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "/usr/bin/python3", script,
                               type, secs, g_getenv("VELMORA_TEST_NETNS_ADDRESS"), nullptr);
    g_assert_no_error(error);
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject *source, GAsyncResult *res, gpointer data) noexcept {
          auto *self = static_cast<browser *>(data);
          g_autofree gchar *out = nullptr;
          g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &out, nullptr, nullptr);
          self->output = out ? out : "";
          self->done = true;
        },
        this);
  }
  ~browser() {
    if (!done)
      g_subprocess_force_exit(process);
    wait_until([this] { return done; }, 10);
    g_object_unref(process);
  }
  browser(const browser &) = delete;
  browser &operator=(const browser &) = delete;

  std::vector<mdns_event> finish() {
    g_assert_true(wait_until([this] { return done; }, 60));
    g_assert_true(g_subprocess_get_successful(process));
    std::vector<mdns_event> events;
    g_auto(GStrv) lines = g_strsplit(output.c_str(), "\n", -1);
    for (gchar **l = lines; *l; l++) {
      if (!**l)
        continue;
      json_checker check(*l);
      g_assert_true(check.valid());
      /* A line is small and flat: read the fields by name. */
      mdns_event e;
      std::string line(*l);
      auto str = [&](const char *key) {
        std::string k = std::string("\"") + key + "\": \"";
        auto at = line.find(k);
        if (at == std::string::npos)
          return std::string();
        auto start = at + k.size();
        return line.substr(start, line.find('"', start) - start);
      };
      auto num = [&](const char *key) {
        std::string k = std::string("\"") + key + "\": ";
        auto at = line.find(k);
        return at == std::string::npos ? 0.0 : g_ascii_strtod(line.c_str() + at + k.size(), nullptr);
      };
      e.event = str("event");
      e.name = str("name");
      e.server = str("server");
      e.t = num("t");
      e.port = static_cast<guint>(num("port"));
      auto at = line.find("\"addresses\": [");
      if (at != std::string::npos) {
        std::string list = line.substr(at + 14, line.find(']', at) - at - 14);
        g_auto(GStrv) parts = g_strsplit(list.c_str(), ",", -1);
        for (gchar **p = parts; *p; p++) {
          g_autofree gchar *a = g_strstrip(g_strdelimit(g_strdup(*p), "\"", ' '));
          if (*a)
            e.addresses.emplace_back(a);
        }
      }
      g_test_message("mDNS: %s", *l);
      events.push_back(std::move(e));
    }
    return events;
  }
};

const mdns_event *find_event(const std::vector<mdns_event> &events, const gchar *kind,
                             const std::string &name) {
  for (const auto &e : events) {
    if (e.event == kind && e.name == name)
      return &e;
  }
  return nullptr;
}

std::string service_link(VelmoraServer *server) {
  g_autofree gchar *name = gst_object_get_name(GST_OBJECT(server));
  g_autofree gchar *link = velmora_server_mdns_make_service_link(name);
  return std::string(link) + ".";
}

/* Two servers are two instances; stopping one says goodbye for it at once
 * while the other stays announced. */
void test_announce() {
  assert_in_private_netns();
  server_player a, b;
  std::string link_a = service_link(a.server), link_b = service_link(b.server);
  g_assert_cmpstr(link_a.c_str(), !=, link_b.c_str());
  g_autofree gchar *target = velmora_server_mdns_make_target_host();

  browser watch(VELMORA_SERVER_MDNS_SERVICE_TYPE ".", 8);
  run_for(4000);
  gint64 stopped = g_get_monotonic_time();
  a.stop();
  /* Stopping did not wait for the other server. */
  g_assert_cmpint(g_get_monotonic_time() - stopped, <, 5 * G_TIME_SPAN_SECOND);
  g_assert_cmpuint(count_threads_named(announcer_thread_name), ==, 1);
  auto events = watch.finish();

  for (const auto &[sp, link] : {std::pair{&a, link_a}, std::pair{&b, link_b}}) {
    const mdns_event *resolved = find_event(events, "resolved", link);
    g_assert_nonnull(resolved);
    g_assert_cmpuint(resolved->port, ==, sp->port);
    assert_str(resolved->server, std::string(target) + ".");
    g_assert_cmpuint(resolved->addresses.size(), >=, 1);
    g_assert_cmpstr(resolved->addresses[0].c_str(), ==, g_getenv("VELMORA_TEST_NETNS_ADDRESS"));
  }
  const mdns_event *removed = find_event(events, "removed", link_a);
  g_assert_nonnull(removed);
  g_assert_null(find_event(events, "removed", link_b));

  /* The instance name: host, program and server names. */
  g_autofree gchar *host = g_strdup(g_get_host_name());
  *strchrnul(host, '.') = '\0';
  g_assert_true(g_str_has_prefix(link_a.c_str(), host));
  g_assert_nonnull(strstr(link_a.c_str(), g_get_prgname()));
  g_autofree gchar *name_a = gst_object_get_name(GST_OBJECT(a.server));
  g_autofree gchar *tail = g_strdup_printf(" %s._velmora._tcp.local.", name_a);
  g_assert_true(g_str_has_suffix(link_a.c_str(), tail));
}

/* The announcer has ended (its thread may take a moment to exit after
 * it let the last server's stop return). */
bool announcer_gone() {
  return wait_until([] { return count_threads_named(announcer_thread_name) == 0; }, 5);
}

/* The last server's stop ends the announcer thread; the next start starts a
 * new one. */
void test_announcer_thread() {
  assert_in_private_netns();
  g_assert_true(announcer_gone());
  server_player sp;
  g_assert_true(wait_until([] { return count_threads_named(announcer_thread_name) == 1; }));
  sp.stop();
  g_assert_true(announcer_gone());

  sp.start();
  g_assert_true(wait_until([] { return count_threads_named(announcer_thread_name) == 1; }));
  browser watch(VELMORA_SERVER_MDNS_SERVICE_TYPE ".", 4);
  auto events = watch.finish();
  g_assert_nonnull(find_event(events, "resolved", service_link(sp.server)));
  sp.stop();
  g_assert_true(announcer_gone());
}

/* A query for another type gets no answer. */
void test_other_type() {
  assert_in_private_netns();
  server_player sp;
  browser watch("_http._tcp.local.", 3);
  auto events = watch.finish();
  g_assert_cmpuint(events.size(), ==, 0);
}

/* Names: "velmoraplayer" without a program name; every label at most 63
 * bytes; the target is the host name's first label in ".local". */
void test_names() {
  g_autofree gchar *saved = g_strdup(g_get_prgname());

  g_set_prgname("");
  g_autofree gchar *plain = velmora_server_mdns_make_service_link("velmoraserver3");
  g_autofree gchar *host = g_strdup(g_get_host_name());
  *strchrnul(host, '.') = '\0';
  g_autofree gchar *expected = g_strdup_printf("%.63s velmoraplayer velmoraserver3._velmora._tcp.local", host);
  if (strlen(host) + 29 <= 63)
    g_assert_cmpstr(plain, ==, expected);

  std::string long_name(100, 'p');
  long_name += ".with.dots";
  g_set_prgname(long_name.c_str());
  g_autofree gchar *cut = velmora_server_mdns_make_service_link("velmoraserver3");
  g_autofree gchar *label = g_strndup(cut, strlen(cut) - strlen("._velmora._tcp.local"));
  g_assert_true(g_str_has_suffix(cut, "._velmora._tcp.local"));
  g_assert_cmpuint(strlen(label), <=, 63);
  g_assert_null(strchr(label, '.'));

  g_autofree gchar *target = velmora_server_mdns_make_target_host();
  g_autofree gchar *want = g_strdup_printf("%.63s.local", host);
  g_assert_cmpstr(target, ==, want);
  g_set_prgname(saved);
}

/* No mDNS possible (its port taken without sharing): the server serves all
 * the same, and stopping does not wait for an announcer. */
void test_without_mdns() {
  assert_in_private_netns();
  g_autoptr(GSocket) blocker = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM,
                                            G_SOCKET_PROTOCOL_UDP, nullptr);
  g_autoptr(GInetAddress) any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) addr = g_inet_socket_address_new(any, 5353);
  g_assert_true(g_socket_bind(blocker, addr, FALSE, nullptr));

  server_player sp;
  g_assert_cmpuint(get_document(sp).size(), >, 0);
  g_assert_true(wait_until([] { return count_threads_named(announcer_thread_name) == 0; }));
  sp.stop();
  sp.start();
  g_assert_cmpuint(get_document(sp).size(), >, 0);
  sp.stop();
}

} // namespace

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  g_test_add_func("/server/mdns/announce", test_announce);
  g_test_add_func("/server/mdns/announcer-thread", test_announcer_thread);
  g_test_add_func("/server/mdns/other-type", test_other_type);
  g_test_add_func("/server/mdns/names", test_names);
  g_test_add_func("/server/mdns/without-mdns", test_without_mdns);
  return g_test_run();
}
