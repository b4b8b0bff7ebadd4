/* Velmora: the servers' mDNS announcement.
 *
 * One announcer per process, on a thread of its own, announces one service
 * instance of "_velmora._tcp.local" per listening server through libmicrodns:
 * PTR, TXT, SRV and an A (or AAAA) record for the address a query arrived on.
 * Servers add and remove entries from their features threads; the announcer
 * ends when the last entry is gone and a new one starts with the next server.
 * Failures here never reach the servers: without mDNS they keep serving. */
#include "velmora-server-mdns-private.h"

#include <gst/gst.h>

#include <microdns/microdns.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

GST_DEBUG_CATEGORY_STATIC(velmora_server_mdns_debug);
#define GST_CAT_DEFAULT velmora_server_mdns_debug

namespace {

constexpr guint32 record_ttl = 120;
/* A DNS label holds at most 63 bytes. */
constexpr gsize max_label = 63;

struct mdns_entry {
  gchar *name;
  gchar *service_link;
  guint port;
};

void mdns_entry_free(gpointer data) {
  auto *entry = static_cast<mdns_entry *>(data);
  g_free(entry->name);
  g_free(entry->service_link);
  g_free(entry);
}

/* Exists only while an announcer thread runs. */
struct announcer_state {
  GPtrArray *entries;         /* announced */
  GPtrArray *pending_entries; /* waiting for their first announcement */
  struct mdns_ctx *ctx;       /* set once libmicrodns is initialised */
};

GMutex state_lock;
GCond state_cond;
announcer_state *state = nullptr; /* (state_lock) */

/* Cuts @s to at most @max bytes without splitting a UTF-8 character. */
void truncate_utf8(std::string &s, gsize max) {
  if (s.size() <= max)
    return;
  gsize cut = max;
  while (cut > 0 && (static_cast<guchar>(s[cut]) & 0xc0) == 0x80)
    cut--;
  s.resize(cut);
}

std::string host_label() {
  std::string host = g_get_host_name();
  auto dot = host.find('.');
  if (dot != std::string::npos)
    host.resize(dot);
  if (host.empty())
    host = "localhost";
  truncate_utf8(host, max_label);
  return host;
}

void log_mdns_error(const gchar *what, int error) {
  gchar buf[128];
  mdns_strerror(error, buf, sizeof buf);
  GST_WARNING("%s: %s", what, buf);
}

/* Appends the PTR, TXT and SRV records of @entry (and the address record
 * when @addr is given) to the list ending at @tail. */
struct record_list {
  rr_entry records[64 * 4];
  guint n = 0;
  rr_entry *head = nullptr;
  rr_entry *tail = nullptr;

  rr_entry *next_record(const gchar *name, guint16 type, guint32 ttl) {
    if (n >= G_N_ELEMENTS(records))
      return nullptr;
    rr_entry *r = &records[n++];
    memset(r, 0, sizeof *r);
    r->name = const_cast<gchar *>(name);
    r->type = type;
    r->rr_class = RR_IN;
    r->msbit = 1;
    r->ttl = ttl;
    if (tail)
      tail->next = r;
    else
      head = r;
    tail = r;
    return r;
  }
};

void add_entry_records(record_list &list, const mdns_entry *entry, gchar *target,
                       const struct sockaddr *addr, guint32 ttl) {
  if (rr_entry *ptr = list.next_record(VELMORA_SERVER_MDNS_SERVICE_TYPE, RR_PTR, ttl))
    ptr->data.PTR.domain = entry->service_link;
  list.next_record(entry->service_link, RR_TXT, ttl);
  if (rr_entry *srv = list.next_record(entry->service_link, RR_SRV, ttl)) {
    srv->data.SRV.port = static_cast<guint16>(entry->port);
    srv->data.SRV.target = target;
  }
  if (!addr)
    return;
  if (addr->sa_family == AF_INET) {
    if (rr_entry *a = list.next_record(target, RR_A, ttl))
      a->data.A.addr = reinterpret_cast<const struct sockaddr_in *>(addr)->sin_addr;
  } else if (addr->sa_family == AF_INET6) {
    if (rr_entry *aaaa = list.next_record(target, RR_AAAA, ttl))
      aaaa->data.AAAA.addr = reinterpret_cast<const struct sockaddr_in6 *>(addr)->sin6_addr;
  }
}

/* Under state_lock. */
void send_entries(GPtrArray *entries, const struct sockaddr *addr, guint32 ttl) {
  if (!state || !state->ctx || entries->len == 0)
    return;
  g_autofree gchar *target = velmora_server_mdns_make_target_host();
  auto list = std::make_unique<record_list>();
  for (guint i = 0; i < entries->len; i++)
    add_entry_records(*list, static_cast<mdns_entry *>(g_ptr_array_index(entries, i)), target,
                      addr, ttl);
  struct mdns_hdr hdr = {};
  hdr.flags = FLAG_QR | FLAG_AA;
  hdr.num_ans_rr = static_cast<guint16>(list->n);
  int res = mdns_entries_send(state->ctx, &hdr, list->head);
  if (res < 0)
    log_mdns_error("Could not send mDNS answers", res);
}

void announce_callback(void *, const struct sockaddr *addr, const char *service,
                       enum mdns_announce_type type) noexcept {
  /* NULL is the announcer's own start-up or a requested announcement. */
  if (service && strcmp(service, VELMORA_SERVER_MDNS_SERVICE_TYPE) != 0)
    return;
  g_mutex_lock(&state_lock);
  if (state) {
    switch (type) {
    case MDNS_ANNOUNCE_INITIAL:
      if (state->pending_entries->len > 0) {
        send_entries(state->pending_entries, addr, record_ttl);
        while (state->pending_entries->len > 0)
          g_ptr_array_add(state->entries, g_ptr_array_steal_index(state->pending_entries, 0));
      }
      break;
    case MDNS_ANNOUNCE_RESPONSE:
      send_entries(state->entries, addr, record_ttl);
      break;
    case MDNS_ANNOUNCE_GOODBYE:
      send_entries(state->entries, addr, 0);
      break;
    }
  }
  g_mutex_unlock(&state_lock);
}

bool stop_callback(void *data) noexcept {
  auto *ctx = static_cast<struct mdns_ctx *>(data);
  bool stop = false, announce = false;
  g_mutex_lock(&state_lock);
  if (state->pending_entries->len > 0)
    announce = true;
  else if (state->entries->len == 0)
    stop = true;
  g_mutex_unlock(&state_lock);
  /* libmicrodns calls the announce callback from here, which takes the
   * lock itself. */
  if (announce)
    mdns_request_initial_announce(ctx, nullptr);
  return stop;
}

/* Under state_lock: the announcer is gone, and so are its entries. */
void end_state() {
  g_ptr_array_unref(state->entries);
  g_ptr_array_unref(state->pending_entries);
  g_free(state);
  state = nullptr;
  g_cond_broadcast(&state_cond);
}

gpointer announcer_thread(gpointer) noexcept {
  struct mdns_ctx *ctx = nullptr;
  int res = mdns_init(&ctx, MDNS_ADDR_IPV4, MDNS_PORT);
  if (res < 0) {
    log_mdns_error("Could not initialise mDNS", res);
    if (ctx)
      mdns_destroy(ctx);
    g_mutex_lock(&state_lock);
    end_state();
    g_mutex_unlock(&state_lock);
    return nullptr;
  }
  mdns_announce(ctx, RR_PTR, announce_callback, ctx);

  g_mutex_lock(&state_lock);
  state->ctx = ctx;
  g_mutex_unlock(&state_lock);

  GST_DEBUG("mDNS announcer started");
  while (true) {
    res = mdns_serve(ctx, stop_callback, ctx);
    g_mutex_lock(&state_lock);
    if (res < 0) {
      log_mdns_error("mDNS serving failed", res);
      break;
    }
    if (state->entries->len == 0 && state->pending_entries->len == 0)
      break;
    g_mutex_unlock(&state_lock);
  }
  /* Still under state_lock: a server that starts now finds no state and
   * starts a new announcer. */
  state->ctx = nullptr;
  mdns_destroy(ctx);
  end_state();
  g_mutex_unlock(&state_lock);
  GST_DEBUG("mDNS announcer ended");
  return nullptr;
}

} // namespace

void velmora_server_mdns_debug_init(void) {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    GST_DEBUG_CATEGORY_INIT(velmora_server_mdns_debug, "velmoraservermdns", 0,
                            "Velmora Server mDNS");
    g_once_init_leave(&once, 1);
  }
}

gchar *velmora_server_mdns_make_service_link(const gchar *name) {
  const gchar *prgname = g_get_prgname();
  std::string instance = host_label();
  instance += ' ';
  instance += prgname && *prgname ? prgname : "velmoraplayer";
  instance += ' ';
  instance += name ? name : "";
  /* The instance is one label: no dots, at most 63 bytes. */
  for (auto &c : instance) {
    if (c == '.')
      c = '-';
  }
  truncate_utf8(instance, max_label);
  return g_strdup_printf("%s.%s", instance.c_str(), VELMORA_SERVER_MDNS_SERVICE_TYPE);
}

gchar *velmora_server_mdns_make_target_host(void) {
  return g_strdup_printf("%s.local", host_label().c_str());
}

void velmora_server_mdns_serve(gchar *name, guint port) {
  velmora_server_mdns_debug_init();
  auto *entry = g_new0(mdns_entry, 1);
  entry->name = name;
  entry->service_link = velmora_server_mdns_make_service_link(name);
  entry->port = port;
  GST_DEBUG("announcing \"%s\" on port %u", entry->service_link, port);

  g_mutex_lock(&state_lock);
  if (state) {
    g_ptr_array_add(state->pending_entries, entry);
    g_cond_broadcast(&state_cond);
    g_mutex_unlock(&state_lock);
    return;
  }
  state = g_new0(announcer_state, 1);
  state->entries = g_ptr_array_new_with_free_func(mdns_entry_free);
  state->pending_entries = g_ptr_array_new_with_free_func(mdns_entry_free);
  g_ptr_array_add(state->pending_entries, entry);

  g_autoptr(GError) error = nullptr;
  GThread *thread = g_thread_try_new("velmora-server-mdns", announcer_thread, nullptr, &error);
  if (!thread) {
    GST_ERROR("Could not start the mDNS announcer: %s", error->message);
    end_state();
  } else {
    g_thread_unref(thread);
  }
  g_mutex_unlock(&state_lock);
}

static gboolean remove_port(GPtrArray *entries, guint port, GPtrArray *removed) {
  gboolean found = FALSE;
  for (guint i = entries->len; i-- > 0;) {
    if (static_cast<mdns_entry *>(g_ptr_array_index(entries, i))->port == port) {
      g_ptr_array_add(removed, g_ptr_array_steal_index(entries, i));
      found = TRUE;
    }
  }
  return found;
}

void velmora_server_mdns_remove(guint port) {
  velmora_server_mdns_debug_init();
  g_autoptr(GPtrArray) removed = g_ptr_array_new_with_free_func(mdns_entry_free);

  g_mutex_lock(&state_lock);
  if (!state) {
    g_mutex_unlock(&state_lock);
    return;
  }
  gboolean was_announced = remove_port(state->entries, port, removed);
  remove_port(state->pending_entries, port, removed);
  /* Say goodbye for this server now, whoever else is still announced. */
  if (was_announced)
    send_entries(removed, nullptr, 0);
  GST_DEBUG("withdrew %u entries for port %u", removed->len, port);

  /* The last one: wait until the announcer has ended, unless another server
   * was announced meanwhile and keeps it running. */
  while (state && state->entries->len == 0 && state->pending_entries->len == 0)
    g_cond_wait(&state_cond, &state_lock);
  g_mutex_unlock(&state_lock);
}
