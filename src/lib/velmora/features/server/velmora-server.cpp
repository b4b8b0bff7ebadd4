/* Velmora: the remote-control server.
 *
 * A feature that serves its player's state as one JSON document over HTTP,
 * sends short text notifications of every change to WebSocket clients on
 * "/websocket" and takes text commands from them. All of it runs on the
 * features thread, whose main context the SoupServer uses; the application's
 * thread only sets properties and receives "running", "current-port" and
 * "error". Queue-changing commands are taken only with "queue-controllable".
 *
 * The server keeps a mirror of the player's queue, updated from queue events,
 * so that the document never reads the queue in the middle of a change.
 *
 * Who may connect: any device of the network while "enabled" is TRUE. Web
 * pages are refused: a WebSocket handshake whose Origin is present and not
 * the server's own address gets 403, and no CORS header is ever sent.
 * Resources stay bounded: request bodies, WebSocket messages, the time a
 * request may take to arrive, the number of connections and the bytes queued
 * for a client that does not read are limited (see velmora-server-private.h). */
#include "velmora-server-private.h"

#include <libsoup/soup.h>

#include "velmora-feature-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-media-item.h"
#include "velmora-player-private.h"
#include "velmora-queue.h"
#include "velmora-server-commands-private.h"
#include "velmora-server-json-private.h"
#include "velmora-server-mdns-private.h"
#include "velmora-utils-private.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_set>

GST_DEBUG_CATEGORY_STATIC(velmora_server_debug);
#define GST_CAT_DEFAULT velmora_server_debug

#define QUEUE_CHANGED_QUIET_MS 1000
/* A burst of updates of the playing item delays "queue_changed" at most this
 * long after its first update. */
#define QUEUE_CHANGED_MAX_DELAY_MS 3000

namespace {

/* Counts open connections by their sockets. Weak references on the sockets
 * may fire on any thread, and may outlive the server. */
struct connection_tracker {
  std::mutex lock;
  std::unordered_set<GSocket *> sockets;
};

} // namespace

struct _VelmoraServer {
  VelmoraFeature parent;

  SoupServer *server;          /* features thread */
  GPtrArray *ws_connections;   /* features thread */
  GPtrArray *ws_closing;       /* features thread: closed by the server, not yet done */
  GPtrArray *items;            /* features thread: the queue mirror */
  VelmoraMediaItem *played_item; /* features thread */
  guint played_index;          /* features thread */
  guint position_uint;         /* features thread */
  GSource *timeout_source;     /* features thread: delayed "queue_changed" */
  gint64 delayed_since;        /* features thread: first update it covers, or 0 */

  guint error_id;   /* (lock) */
  guint running_id; /* (lock) */
  gint enabled;     /* atomic */
  gboolean running; /* (lock) */
  guint port;       /* (lock) */
  guint current_port; /* (lock) */
  gint queue_controllable; /* atomic */

  guint request_timeout_ms; /* (lock) */
  guint max_connections;    /* (lock) */
  guint64 max_unsent;       /* (lock) */
  std::shared_ptr<connection_tracker> *tracker;
};

enum {
  PROP_0,
  PROP_ENABLED,
  PROP_RUNNING,
  PROP_PORT,
  PROP_CURRENT_PORT,
  PROP_QUEUE_CONTROLLABLE,
  N_PROPS
};

static GParamSpec *props[N_PROPS];

enum { SIGNAL_ERROR, N_SIGNALS };

static guint signals[N_SIGNALS];

#define parent_class velmora_server_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraServer, velmora_server, VELMORA_TYPE_FEATURE,
                              GST_DEBUG_CATEGORY_INIT(velmora_server_debug, "velmoraserver", 0,
                                                      "Velmora Server");
                              velmora_server_mdns_debug_init())

/* ---- Main-context deliveries ---- */

static gboolean notify_running_on_main(gpointer data) noexcept {
  auto *self = VELMORA_SERVER(data);
  {
    velmora::object_lock lock(self);
    self->running_id = 0;
  }
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_CURRENT_PORT]);
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_RUNNING]);
  return G_SOURCE_REMOVE;
}

/* Under the object lock. */
static void schedule_running_notify_unlocked(VelmoraServer *self) {
  if (self->running_id)
    return;
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, notify_running_on_main, g_object_ref(self), g_object_unref);
  self->running_id = g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

struct error_data {
  VelmoraServer *server;
  GError *error;
};

static void error_data_free(gpointer data) noexcept {
  auto *d = static_cast<error_data *>(data);
  g_object_unref(d->server);
  g_error_free(d->error);
  g_free(d);
}

static gboolean emit_error_on_main(gpointer data) noexcept {
  auto *d = static_cast<error_data *>(data);
  {
    velmora::object_lock lock(d->server);
    d->server->error_id = 0;
  }
  g_signal_emit(d->server, signals[SIGNAL_ERROR], 0, d->error);
  return G_SOURCE_REMOVE;
}

static void remove_main_source(guint *id) {
  if (!*id)
    return;
  if (GSource *source = g_main_context_find_source_by_id(g_main_context_default(), *id))
    g_source_destroy(source);
  *id = 0;
}

/* ---- Clients that do not read (features thread) ---- */

/* libsoup queues every frame it cannot write at once, without a bound, and
 * tells nobody how much it holds. What a client has not taken is counted
 * here instead: the bytes of the frames given to libsoup, less those the
 * client's end has acknowledged, which the kernel counts from the start of
 * the connection. That covers libsoup's queue and the kernel's. */
struct ws_peer {
  GSocket *socket;  /* NULL when the kernel gives no count: no bound */
  guint64 written;  /* everything given for the client, on the kernel's count */
  guint64 acked;    /* what the client had acknowledged at the last look */
  guint64 max_unsent;
};

static GQuark ws_peer_quark() {
  static GQuark quark = g_quark_from_static_string("velmora-server-ws-peer");
  return quark;
}

static void ws_peer_free(gpointer data) noexcept {
  auto *peer = static_cast<ws_peer *>(data);
  g_clear_object(&peer->socket);
  g_free(peer);
}

/* The bytes the client's end has acknowledged, on the count that started
 * with the connection. */
static gboolean socket_acked(GSocket *socket, guint64 *acked) {
  if (g_socket_is_closed(socket))
    return FALSE;
  struct tcp_info info = {};
  socklen_t length = sizeof info;
  if (getsockopt(g_socket_get_fd(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return FALSE;
  *acked = info.tcpi_bytes_acked;
  return TRUE;
}

/* Starts counting for a new client: what was written to @socket so far (the
 * handshake's answer) is the kernel's acknowledged bytes plus its queue. */
static void ws_peer_attach(SoupWebsocketConnection *conn, GSocket *socket, guint64 max_unsent) {
  auto *peer = g_new0(ws_peer, 1);
  peer->max_unsent = max_unsent;
  gint queued = 0;
  if (socket && socket_acked(socket, &peer->acked) &&
      ioctl(g_socket_get_fd(socket), SIOCOUTQ, &queued) == 0 && queued >= 0) {
    peer->socket = G_SOCKET(g_object_ref(socket));
    peer->written = peer->acked + static_cast<guint64>(queued);
  } else {
    GST_INFO("No count of a WebSocket client's unsent bytes: its queue is not bounded");
  }
  g_object_set_qdata_full(G_OBJECT(conn), ws_peer_quark(), peer, ws_peer_free);
}

/* A frame from the server: no mask, the length in 0, 2 or 8 more bytes. */
static guint64 ws_frame_size(gsize payload) {
  return 2 + (payload < 126 ? 0 : payload <= G_MAXUINT16 ? 2 : 8) + payload;
}

/* Counts a frame of @payload bytes given for @conn; FALSE when the client
 * has fallen too far behind. The kernel is asked only when what may be
 * unsent passes the bound. */
static gboolean ws_peer_count(SoupWebsocketConnection *conn, gsize payload, guint64 *unsent) {
  auto *peer = static_cast<ws_peer *>(g_object_get_qdata(G_OBJECT(conn), ws_peer_quark()));
  if (!peer || !peer->socket)
    return TRUE;
  peer->written += ws_frame_size(payload);
  if (peer->written - peer->acked <= peer->max_unsent)
    return TRUE;
  guint64 acked;
  if (socket_acked(peer->socket, &acked))
    peer->acked = MAX(peer->acked, acked);
  *unsent = peer->written - MIN(peer->acked, peer->written);
  return *unsent <= peer->max_unsent;
}

/* Closes @conn from the server's side without waiting for the client: the
 * close frame goes out if the socket takes it, then the socket is shut down,
 * so that libsoup ends the connection (and drops its queue) at once. */
static void ws_close_now(SoupWebsocketConnection *conn, gushort code) {
  if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(conn, code, nullptr);
  auto *peer = static_cast<ws_peer *>(g_object_get_qdata(G_OBJECT(conn), ws_peer_quark()));
  if (peer && peer->socket && !g_socket_is_closed(peer->socket))
    g_socket_shutdown(peer->socket, TRUE, TRUE, nullptr);
}

/* Closes a client that does not read. */
static void drop_slow_client(VelmoraServer *self, SoupWebsocketConnection *conn,
                             guint64 unsent) {
  GST_DEBUG_OBJECT(self, "Dropping a WebSocket client that has not taken %" G_GUINT64_FORMAT
                   " bytes", unsent);
  ws_close_now(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION);
}

/* ---- Notifications (features thread) ---- */

static gboolean server_is_running(VelmoraServer *self) {
  velmora::object_lock lock(self);
  return self->running;
}

static void send_text(VelmoraServer *self, const gchar *text) {
  if (self->ws_connections->len == 0 || !server_is_running(self))
    return;
  GST_LOG_OBJECT(self, "sending \"%s\" to %u clients", text, self->ws_connections->len);
  gsize length = strlen(text);
  for (guint i = 0; i < self->ws_connections->len; i++) {
    auto *conn = static_cast<SoupWebsocketConnection *>(g_ptr_array_index(self->ws_connections, i));
    if (soup_websocket_connection_get_state(conn) != SOUP_WEBSOCKET_STATE_OPEN)
      continue;
    soup_websocket_connection_send_text(conn, text);
    /* Closing emits nothing at once: the array stays as it is. */
    guint64 unsent = 0;
    if (!ws_peer_count(conn, length, &unsent))
      drop_slow_client(self, conn, unsent);
  }
}

static void send_decimal(VelmoraServer *self, const gchar *name, gdouble value) {
  g_autoptr(GString) text = g_string_new(name);
  g_string_append_c(text, ' ');
  velmora_server_json_append_decimal(text, value);
  send_text(self, text->str);
}

static void cancel_delayed_queue_changed(VelmoraServer *self) {
  if (self->timeout_source) {
    g_source_destroy(self->timeout_source);
    g_clear_pointer(&self->timeout_source, g_source_unref);
  }
  self->delayed_since = 0;
}

static void send_queue_changed(VelmoraServer *self) {
  cancel_delayed_queue_changed(self);
  send_text(self, "queue_changed");
}

static gboolean delayed_queue_changed_cb(gpointer data) noexcept {
  auto *self = VELMORA_SERVER(data);
  g_clear_pointer(&self->timeout_source, g_source_unref);
  self->delayed_since = 0;
  send_text(self, "queue_changed");
  return G_SOURCE_REMOVE;
}

/* The playing item changes many times a second while it starts (tags,
 * duration, chapters): one notification after a quiet second, but never
 * later than QUEUE_CHANGED_MAX_DELAY_MS after the first update. */
static void schedule_delayed_queue_changed(VelmoraServer *self) {
  gint64 now = g_get_monotonic_time();
  gint64 since = self->delayed_since ? self->delayed_since : now;
  if (self->timeout_source) {
    g_source_destroy(self->timeout_source);
    g_clear_pointer(&self->timeout_source, g_source_unref);
  }
  self->delayed_since = since;

  gint64 left_ms = (since + QUEUE_CHANGED_MAX_DELAY_MS * G_TIME_SPAN_MILLISECOND - now) /
                   G_TIME_SPAN_MILLISECOND;
  guint delay = static_cast<guint>(CLAMP(left_ms, 0, QUEUE_CHANGED_QUIET_MS));

  self->timeout_source = g_timeout_source_new(delay);
  g_source_set_priority(self->timeout_source, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(self->timeout_source, delayed_queue_changed_cb, self, nullptr);
  g_source_attach(self->timeout_source, g_main_context_get_thread_default());
}

/* ---- Queue mirror (features thread) ---- */

static guint mirror_find(VelmoraServer *self, VelmoraMediaItem *item) {
  guint index;
  if (item && g_ptr_array_find(self->items, item, &index))
    return index;
  return G_MAXUINT;
}

/* The played item keeps its index through insertions, removals and moves. */
static void update_played_index(VelmoraServer *self) {
  self->played_index = mirror_find(self, self->played_item);
}

static void forget_played_item(VelmoraServer *self) {
  gst_clear_object(&self->played_item);
  self->played_index = G_MAXUINT;
}

static void mirror_clear(VelmoraServer *self) {
  g_ptr_array_set_size(self->items, 0);
  forget_played_item(self);
}

/* A server added to a player with a queue starts from that queue and the
 * item playing then. Events posted between the addition and now may already
 * be part of this picture: the mirror's event handlers check identities, so
 * applying them again changes nothing. */
static void mirror_load(VelmoraServer *self, VelmoraPlayer *player) {
  mirror_clear(self);
  VelmoraQueue *queue = velmora_player_get_queue(player);
  guint n = velmora_queue_get_n_items(queue);
  for (guint i = 0; i < n; i++) {
    if (VelmoraMediaItem *item = velmora_queue_get_item(queue, i))
      g_ptr_array_add(self->items, item);
  }
  {
    velmora::object_lock lock(player);
    if (player->played_item)
      self->played_item = VELMORA_MEDIA_ITEM(gst_object_ref(player->played_item));
  }
  update_played_index(self);
  GST_DEBUG_OBJECT(self, "mirror starts with %u items, played index %u", self->items->len,
                   self->played_index);
}

/* ---- Commands (features thread) ---- */

static VelmoraMediaItem *mirror_find_id(VelmoraServer *self, guint id) {
  for (guint i = 0; i < self->items->len; i++) {
    auto *item = static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->items, i));
    if (velmora_media_item_get_id(item) == id)
      return item;
  }
  return nullptr;
}

static void handle_command(VelmoraServer *self, const gchar *text, gsize length) {
  g_auto(VelmoraServerCommand) command = {};
  if (!velmora_server_command_parse(text, length, &command)) {
    GST_INFO_OBJECT(self, "Ignoring a message of %" G_GSIZE_FORMAT " bytes: not a command", length);
    return;
  }
  if (velmora_server_command_changes_queue(command.type) &&
      !g_atomic_int_get(&self->queue_controllable)) {
    GST_INFO_OBJECT(self, "Ignoring a queue command: the queue is not controllable");
    return;
  }

  g_autoptr(GstObject) parent = gst_object_get_parent(GST_OBJECT(self));
  if (!parent || !VELMORA_IS_PLAYER(parent))
    return;
  auto *player = VELMORA_PLAYER(parent);
  VelmoraQueue *queue = velmora_player_get_queue(player);

  switch (command.type) {
  case VELMORA_SERVER_COMMAND_TOGGLE_PLAY:
    switch (velmora_player_get_state(player)) {
    case VELMORA_PLAYER_STATE_PLAYING:
      velmora_player_pause(player);
      break;
    case VELMORA_PLAYER_STATE_STOPPED:
    case VELMORA_PLAYER_STATE_PAUSED:
      velmora_player_play(player);
      break;
    default:
      break;
    }
    break;
  case VELMORA_SERVER_COMMAND_PLAY:
    velmora_player_play(player);
    break;
  case VELMORA_SERVER_COMMAND_PAUSE:
    velmora_player_pause(player);
    break;
  case VELMORA_SERVER_COMMAND_STOP:
    velmora_player_stop(player);
    break;
  case VELMORA_SERVER_COMMAND_SEEK:
    velmora_player_seek(player, command.number);
    break;
  case VELMORA_SERVER_COMMAND_SET_SPEED:
    velmora_player_set_speed(player, command.number);
    break;
  case VELMORA_SERVER_COMMAND_SET_VOLUME:
    velmora_player_set_volume(player, command.number);
    break;
  case VELMORA_SERVER_COMMAND_SET_MUTE:
    velmora_player_set_mute(player, command.flag);
    break;
  case VELMORA_SERVER_COMMAND_SET_PROGRESSION:
    velmora_queue_set_progression_mode(queue, command.progression);
    break;
  case VELMORA_SERVER_COMMAND_ADD: {
    g_autoptr(VelmoraMediaItem) item = velmora_media_item_new(command.uri);
    velmora_utils_queue_append_on_main_sync(queue, item);
    break;
  }
  case VELMORA_SERVER_COMMAND_INSERT: {
    g_autoptr(VelmoraMediaItem) item = velmora_media_item_new(command.uri);
    velmora_utils_queue_insert_on_main_sync(queue, item, mirror_find_id(self, command.id));
    break;
  }
  case VELMORA_SERVER_COMMAND_SELECT:
    if (VelmoraMediaItem *item = mirror_find_id(self, command.id))
      velmora_queue_select_item(queue, item);
    break;
  case VELMORA_SERVER_COMMAND_REMOVE:
    if (VelmoraMediaItem *item = mirror_find_id(self, command.id))
      velmora_utils_queue_remove_on_main_sync(queue, item);
    break;
  case VELMORA_SERVER_COMMAND_CLEAR:
    velmora_utils_queue_clear_on_main_sync(queue);
    break;
  case VELMORA_SERVER_COMMAND_NONE:
    break;
  }
}

/* ---- Connections (features thread) ---- */

static void ws_message_cb(SoupWebsocketConnection *conn, gint type, GBytes *message,
                          gpointer data) noexcept {
  auto *self = VELMORA_SERVER(data);
  /* Commands are text; binary frames mean nothing here. */
  if (type != SOUP_WEBSOCKET_DATA_TEXT || !server_is_running(self))
    return;
  if (!g_ptr_array_find(self->ws_connections, conn, nullptr))
    return;
  gsize length = 0;
  auto *text = static_cast<const gchar *>(g_bytes_get_data(message, &length));
  handle_command(self, text, length);
}

static void ws_closed_cb(SoupWebsocketConnection *conn, gpointer data) noexcept {
  auto *self = VELMORA_SERVER(data);
  GST_DEBUG_OBJECT(self, "WebSocket connection closed (code %u)",
                   soup_websocket_connection_get_close_code(conn));
  g_signal_handlers_disconnect_by_data(conn, self);
  if (!g_ptr_array_remove(self->ws_connections, conn))
    g_ptr_array_remove(self->ws_closing, conn);
}

/* Nothing @conn sends is read any more; it stays in "ws_closing" until
 * libsoup is done with it. */
static void forget_ws_connection(VelmoraServer *self, SoupWebsocketConnection *conn) {
  g_signal_handlers_disconnect_by_func(conn, reinterpret_cast<gpointer>(ws_message_cb), self);
  g_ptr_array_add(self->ws_closing, g_object_ref(conn));
  ws_close_now(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY);
}

/* libsoup ends a connection with tasks that hold the features thread's main
 * context: a task left pending when the thread ends keeps the context, its
 * wakeup descriptor and the connection for good. The sockets are shut down
 * already, so this takes a few iterations; a connection still there after
 * the deadline is left behind, with a warning. */
static void finish_closing_connections(VelmoraServer *self) {
  if (self->ws_closing->len == 0)
    return;
  GMainContext *context = g_main_context_get_thread_default();
  gint64 deadline = g_get_monotonic_time() + 2 * G_TIME_SPAN_SECOND;
  GSource *tick = g_timeout_source_new(50);
  g_source_set_callback(tick, [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
                        nullptr);
  g_source_attach(tick, context);
  while (self->ws_closing->len > 0 && g_get_monotonic_time() < deadline)
    g_main_context_iteration(context, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  if (self->ws_closing->len > 0)
    GST_WARNING_OBJECT(self, "%u WebSocket connections did not finish closing",
                       self->ws_closing->len);
  for (guint i = 0; i < self->ws_closing->len; i++)
    g_signal_handlers_disconnect_by_data(g_ptr_array_index(self->ws_closing, i), self);
  g_ptr_array_set_size(self->ws_closing, 0);
}

static void ws_upgraded_cb(SoupServerMessage *msg, gpointer data) noexcept {
  auto *self = VELMORA_SERVER(data);
  g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(ws_upgraded_cb), data);
  /* The socket is the message's only until the connection is taken. */
  GSocket *msg_socket = soup_server_message_get_socket(msg);
  g_autoptr(GSocket) socket = msg_socket ? G_SOCKET(g_object_ref(msg_socket)) : nullptr;
  g_autoptr(GIOStream) stream = soup_server_message_steal_connection(msg);
  if (!stream)
    return;
  auto *conn = soup_websocket_connection_new(stream, soup_server_message_get_uri(msg),
                                             SOUP_WEBSOCKET_CONNECTION_SERVER, nullptr, nullptr,
                                             nullptr);
  if (!server_is_running(self)) {
    soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    if (socket && !g_socket_is_closed(socket))
      g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    g_object_unref(conn);
    return;
  }
  soup_websocket_connection_set_max_incoming_payload_size(conn, VELMORA_SERVER_MAX_WS_MESSAGE);
  soup_websocket_connection_set_keepalive_interval(conn, 0);
  guint64 max_unsent;
  {
    velmora::object_lock lock(self);
    max_unsent = self->max_unsent;
  }
  ws_peer_attach(conn, socket, max_unsent);
  g_signal_connect(conn, "message", G_CALLBACK(ws_message_cb), self);
  g_signal_connect(conn, "closed", G_CALLBACK(ws_closed_cb), self);
  g_ptr_array_add(self->ws_connections, conn);
  GST_DEBUG_OBJECT(self, "WebSocket client connected (%u now)", self->ws_connections->len);
}

/* A browser sends the origin of the page that opens the connection; only a
 * page served from this very address could be allowed, and this server
 * serves none. Clients that are not browsers send no Origin. */
static gboolean origin_allowed(VelmoraServer *self, SoupServerMessage *msg) {
  const gchar *origin =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  if (!origin)
    return TRUE;
  GSocketAddress *local = soup_server_message_get_local_address(msg);
  if (!local || !G_IS_INET_SOCKET_ADDRESS(local))
    return FALSE;
  auto *inet = G_INET_SOCKET_ADDRESS(local);
  g_autofree gchar *address = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  g_autofree gchar *own =
      g_strdup_printf("http://%s:%u", address, g_inet_socket_address_get_port(inet));
  gboolean allowed = g_ascii_strcasecmp(origin, own) == 0;
  if (!allowed)
    GST_INFO_OBJECT(self, "Refusing a WebSocket handshake from origin \"%s\"", origin);
  return allowed;
}

static gboolean is_websocket_request(SoupServerMessage *msg) {
  const gchar *upgrade =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Upgrade");
  return upgrade && g_ascii_strcasecmp(upgrade, "websocket") == 0;
}

static void serve_document(VelmoraServer *self, SoupServerMessage *msg) {
  g_autoptr(VelmoraMediaItem) played = self->played_item
                                          ? VELMORA_MEDIA_ITEM(gst_object_ref(self->played_item))
                                          : nullptr;
  gchar *doc = velmora_server_json_build_complete(self, played, self->played_index, self->items);
  if (!doc) {
    soup_server_message_set_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
    return;
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_TAKE, doc, strlen(doc));
}

static void request_cb(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                       gpointer data) noexcept {
  auto *self = VELMORA_SERVER(data);

  if (g_strcmp0(path, "/websocket") == 0 && is_websocket_request(msg)) {
    if (!origin_allowed(self, msg)) {
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    g_autoptr(GError) error = nullptr;
    /* No extensions: messages arrive as sent, within the size limit. */
    if (!soup_websocket_server_process_handshake(msg, nullptr, nullptr, nullptr, nullptr)) {
      GST_INFO_OBJECT(self, "Refusing a malformed WebSocket handshake");
      if (soup_server_message_get_status(msg) == 0)
        soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
      return;
    }
    g_signal_connect_object(msg, "wrote-informational", G_CALLBACK(ws_upgraded_cb), self,
                            G_CONNECT_DEFAULT);
    return;
  }
  serve_document(self, msg);
}

/* ---- Limits (features thread, except the weak notifications) ---- */

static void socket_gone(gpointer data, GObject *where) noexcept {
  auto *tracker = static_cast<std::shared_ptr<connection_tracker> *>(data);
  {
    std::scoped_lock lock((*tracker)->lock);
    (*tracker)->sockets.erase(reinterpret_cast<GSocket *>(where));
  }
  delete tracker;
}

static void close_socket(GSocket *socket) {
  g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

static gboolean request_timeout_cb(gpointer data) noexcept {
  auto *msg = SOUP_SERVER_MESSAGE(data);
  GST_INFO("A request did not arrive in time: closing its connection");
  if (GSocket *socket = soup_server_message_get_socket(msg))
    close_socket(socket);
  g_object_set_data(G_OBJECT(msg), "velmora-request-timeout", nullptr);
  return G_SOURCE_REMOVE;
}

static void destroy_timeout(gpointer data) noexcept {
  auto *source = static_cast<GSource *>(data);
  g_source_destroy(source);
  g_source_unref(source);
}

/* A request whose body is larger than the limit, or of unknown length, is
 * answered 413 as soon as its headers are read: the connection is taken from
 * libsoup, so that not one byte of the body is read or kept. */
static void got_headers_cb(SoupServerMessage *msg, gpointer) noexcept {
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(msg);
  SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  gboolean too_large = (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
                        soup_message_headers_get_content_length(headers) >
                            VELMORA_SERVER_MAX_REQUEST_BODY) ||
                       encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF;
  if (!too_large)
    return;

  g_object_set_data(G_OBJECT(msg), "velmora-request-timeout", nullptr);
  g_autoptr(GIOStream) stream = soup_server_message_steal_connection(msg);
  if (!stream)
    return;
  static const gchar answer[] = "HTTP/1.1 413 Payload Too Large\r\n"
                                "Server: velmora-server\r\n"
                                "Content-Length: 0\r\n"
                                "Connection: close\r\n\r\n";
  /* A few bytes into an idle socket's send buffer: this does not block. */
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), answer, sizeof answer - 1,
                            nullptr, nullptr, nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
}

static void request_read_cb(SoupServer *, SoupServerMessage *msg, gpointer) noexcept {
  g_object_set_data(G_OBJECT(msg), "velmora-request-timeout", nullptr);
}

static void request_started_cb(SoupServer *, SoupServerMessage *msg, gpointer data) noexcept {
  auto *self = VELMORA_SERVER(data);
  guint timeout_ms, max_connections;
  {
    velmora::object_lock lock(self);
    timeout_ms = self->request_timeout_ms;
    max_connections = self->max_connections;
  }

  GSocket *socket = soup_server_message_get_socket(msg);
  if (!socket)
    GST_WARNING_OBJECT(self, "A request without a socket: not counted");
  if (socket) {
    auto &tracker = *self->tracker;
    bool refuse = false, added = false;
    gsize open = 0;
    {
      std::scoped_lock lock(tracker->lock);
      open = tracker->sockets.size();
      if (!tracker->sockets.contains(socket)) {
        if (tracker->sockets.size() >= max_connections) {
          refuse = true;
        } else {
          tracker->sockets.insert(socket);
          added = true;
        }
      }
    }
    GST_LOG_OBJECT(self, "request started on socket %p (new: %d, refused: %d, %" G_GSIZE_FORMAT
                   " open)", socket, added, refuse, open);
    if (added)
      g_object_weak_ref(G_OBJECT(socket), socket_gone,
                        new std::shared_ptr<connection_tracker>(tracker));
    if (refuse) {
      GST_INFO_OBJECT(self, "Refusing a connection: %u are open already", max_connections);
      close_socket(socket);
      return;
    }
  }

  GSource *source = g_timeout_source_new(timeout_ms);
  g_source_set_callback(source, request_timeout_cb, msg, nullptr);
  g_source_attach(source, g_main_context_get_thread_default());
  g_object_set_data_full(G_OBJECT(msg), "velmora-request-timeout", source, destroy_timeout);
  g_signal_connect(msg, "got-headers", G_CALLBACK(got_headers_cb), nullptr);
}

/* ---- Starting and stopping (features thread) ---- */

static void start(VelmoraServer *self) {
  guint port;
  {
    velmora::object_lock lock(self);
    if (self->running)
      return;
    port = self->port;
  }

  g_autoptr(GError) error = nullptr;
  if (!soup_server_listen_all(self->server, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    GST_WARNING_OBJECT(self, "Error starting server: %s", error->message);
    /* Nothing may stay half-open for the next attempt. */
    soup_server_disconnect(self->server);
    auto *d = g_new0(error_data, 1);
    d->server = VELMORA_SERVER(g_object_ref(self));
    d->error = static_cast<GError *>(g_steal_pointer(&error));
    velmora::object_lock lock(self);
    remove_main_source(&self->error_id);
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(source, emit_error_on_main, d, error_data_free);
    self->error_id = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return;
  }

  guint current_port = 0;
  GSList *uris = soup_server_get_uris(self->server);
  for (GSList *l = uris; l; l = l->next) {
    gint p = g_uri_get_port(static_cast<GUri *>(l->data));
    if (p > 0) {
      current_port = static_cast<guint>(p);
      break;
    }
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (!current_port)
    GST_WARNING_OBJECT(self, "Could not determine server current port");

  {
    velmora::object_lock lock(self);
    self->current_port = current_port;
    self->running = TRUE;
    schedule_running_notify_unlocked(self);
  }
  GST_INFO_OBJECT(self, "Server listening on port %u", current_port);
  velmora_server_mdns_serve(gst_object_get_name(GST_OBJECT(self)), current_port);
}

static void stop(VelmoraServer *self) {
  guint old_port;
  cancel_delayed_queue_changed(self);
  {
    velmora::object_lock lock(self);
    if (!self->running)
      return;
    old_port = self->current_port;
  }

  /* Every client goes: nothing it sends from now on is read. */
  g_autoptr(GPtrArray) conns = g_steal_pointer(&self->ws_connections);
  self->ws_connections = g_ptr_array_new_with_free_func(g_object_unref);
  for (guint i = 0; i < conns->len; i++)
    forget_ws_connection(self, static_cast<SoupWebsocketConnection *>(g_ptr_array_index(conns, i)));
  soup_server_disconnect(self->server);

  /* Reported only now, so that "running" FALSE means the port is free. */
  {
    velmora::object_lock lock(self);
    self->running = FALSE;
    self->current_port = 0;
    schedule_running_notify_unlocked(self);
  }
  velmora_server_mdns_remove(old_port);
  GST_INFO_OBJECT(self, "Server stopped listening");
}

/* ---- Feature slots (features thread) ---- */

static gboolean velmora_server_prepare(VelmoraFeature *feature) {
  auto *self = VELMORA_SERVER(feature);

  self->server = soup_server_new("server-header", "velmora-server", nullptr);
  soup_server_add_handler(self->server, "/", request_cb, self, nullptr);
  g_signal_connect(self->server, "request-started", G_CALLBACK(request_started_cb), self);
  g_signal_connect(self->server, "request-read", G_CALLBACK(request_read_cb), self);

  g_autoptr(GstObject) parent = gst_object_get_parent(GST_OBJECT(self));
  if (parent && VELMORA_IS_PLAYER(parent))
    mirror_load(self, VELMORA_PLAYER(parent));

  if (g_atomic_int_get(&self->enabled))
    start(self);
  return TRUE;
}

static gboolean velmora_server_unprepare(VelmoraFeature *feature) {
  auto *self = VELMORA_SERVER(feature);

  stop(self);
  finish_closing_connections(self);
  cancel_delayed_queue_changed(self);
  mirror_clear(self);
  if (self->server) {
    g_signal_handlers_disconnect_by_data(self->server, self);
    soup_server_remove_handler(self->server, "/");
    g_clear_object(&self->server);
  }
  return TRUE;
}

static void velmora_server_property_changed(VelmoraFeature *feature, GParamSpec *pspec) {
  auto *self = VELMORA_SERVER(feature);

  if (pspec == props[PROP_ENABLED]) {
    if (g_atomic_int_get(&self->enabled))
      start(self);
    else
      stop(self);
  } else if (pspec == props[PROP_QUEUE_CONTROLLABLE]) {
    send_queue_changed(self);
  }
}

static void velmora_server_state_changed(VelmoraFeature *feature, VelmoraPlayerState state) {
  auto *self = VELMORA_SERVER(feature);
  g_autofree gchar *text = g_strdup_printf("state %s", velmora_server_json_state_name(state));
  send_text(self, text);
}

static void velmora_server_position_changed(VelmoraFeature *feature, gdouble position) {
  auto *self = VELMORA_SERVER(feature);
  if (std::isnan(position) || std::fabs(position - self->position_uint) < 1)
    return;
  guint64 seconds = velmora_server_json_whole_seconds(position);
  self->position_uint = static_cast<guint>(MIN(seconds, G_MAXUINT));
  gchar text[24];
  g_snprintf(text, sizeof text, "position %u", self->position_uint);
  send_text(self, text);
}

static void velmora_server_speed_changed(VelmoraFeature *feature, gdouble speed) {
  send_decimal(VELMORA_SERVER(feature), "speed", speed);
}

static void velmora_server_volume_changed(VelmoraFeature *feature, gdouble volume) {
  send_decimal(VELMORA_SERVER(feature), "volume", volume);
}

static void velmora_server_mute_changed(VelmoraFeature *feature, gboolean mute) {
  send_text(VELMORA_SERVER(feature), mute ? "muted" : "unmuted");
}

static void velmora_server_played_item_changed(VelmoraFeature *feature, VelmoraMediaItem *item) {
  auto *self = VELMORA_SERVER(feature);
  gst_object_replace(reinterpret_cast<GstObject **>(&self->played_item), GST_OBJECT_CAST(item));
  update_played_index(self);
  gchar text[24];
  g_snprintf(text, sizeof text, "played_index %u", self->played_index);
  send_text(self, text);
}

static void velmora_server_item_updated(VelmoraFeature *feature, VelmoraMediaItem *item) {
  auto *self = VELMORA_SERVER(feature);
  if (item && item == self->played_item)
    schedule_delayed_queue_changed(self);
  else
    send_queue_changed(self);
}

static void velmora_server_queue_item_added(VelmoraFeature *feature, VelmoraMediaItem *item,
                                            guint index) {
  auto *self = VELMORA_SERVER(feature);
  if (!item || g_ptr_array_find(self->items, item, nullptr))
    return;
  g_ptr_array_insert(self->items, static_cast<gint>(MIN(index, self->items->len)),
                     gst_object_ref(item));
  update_played_index(self);
  send_queue_changed(self);
}

static void velmora_server_queue_item_removed(VelmoraFeature *feature, VelmoraMediaItem *item,
                                              guint index) {
  auto *self = VELMORA_SERVER(feature);
  if (index >= self->items->len || g_ptr_array_index(self->items, index) != item) {
    if (!item || !g_ptr_array_find(self->items, item, &index))
      return;
  }
  if (item == self->played_item)
    forget_played_item(self);
  g_ptr_array_remove_index(self->items, index);
  update_played_index(self);
  send_queue_changed(self);
}

static void velmora_server_queue_item_repositioned(VelmoraFeature *feature, guint before,
                                                   guint after) {
  auto *self = VELMORA_SERVER(feature);
  if (before >= self->items->len)
    return;
  gpointer item = g_ptr_array_steal_index(self->items, before);
  g_ptr_array_insert(self->items, static_cast<gint>(MIN(after, self->items->len)), item);
  update_played_index(self);
  send_queue_changed(self);
}

static void velmora_server_queue_cleared(VelmoraFeature *feature) {
  auto *self = VELMORA_SERVER(feature);
  mirror_clear(self);
  send_queue_changed(self);
}

static void velmora_server_queue_progression_changed(VelmoraFeature *feature,
                                                     VelmoraQueueProgressionMode mode) {
  auto *self = VELMORA_SERVER(feature);
  const gchar *name;
  switch (mode) {
  case VELMORA_QUEUE_PROGRESSION_NONE:
    name = "none";
    break;
  case VELMORA_QUEUE_PROGRESSION_CONSECUTIVE:
    name = "consecutive";
    break;
  case VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM:
    name = "repeat_item";
    break;
  case VELMORA_QUEUE_PROGRESSION_SHUFFLE:
    name = "shuffle";
    break;
  default:
    name = "carousel";
    break;
  }
  g_autofree gchar *text = g_strdup_printf("queue_progression %s", name);
  send_text(self, text);
}

/* ---- GObject ---- */

static void velmora_server_init(VelmoraServer *self) {
  self->ws_connections = g_ptr_array_new_with_free_func(g_object_unref);
  self->ws_closing = g_ptr_array_new_with_free_func(g_object_unref);
  self->items = g_ptr_array_new_with_free_func(gst_object_unref);
  self->played_index = G_MAXUINT;
  self->request_timeout_ms = VELMORA_SERVER_REQUEST_TIMEOUT_MS;
  self->max_connections = VELMORA_SERVER_MAX_CONNECTIONS;
  self->max_unsent = VELMORA_SERVER_MAX_WS_UNSENT;
  self->tracker = new std::shared_ptr<connection_tracker>(std::make_shared<connection_tracker>());
}

static void velmora_server_dispose(GObject *object) {
  auto *self = VELMORA_SERVER(object);
  {
    velmora::object_lock lock(self);
    remove_main_source(&self->error_id);
    remove_main_source(&self->running_id);
  }
  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_server_finalize(GObject *object) {
  auto *self = VELMORA_SERVER(object);

  if (self->timeout_source) {
    g_source_destroy(self->timeout_source);
    g_source_unref(self->timeout_source);
  }
  g_clear_object(&self->server);
  g_ptr_array_unref(self->ws_connections);
  g_ptr_array_unref(self->ws_closing);
  g_ptr_array_unref(self->items);
  gst_clear_object(&self->played_item);
  delete self->tracker;

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_server_set_property(GObject *object, guint prop_id, const GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_SERVER(object);

  switch (prop_id) {
  case PROP_ENABLED:
    velmora_server_set_enabled(self, g_value_get_boolean(value));
    break;
  case PROP_PORT:
    velmora_server_set_port(self, g_value_get_uint(value));
    break;
  case PROP_QUEUE_CONTROLLABLE:
    velmora_server_set_queue_controllable(self, g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_server_get_property(GObject *object, guint prop_id, GValue *value,
                                        GParamSpec *pspec) {
  auto *self = VELMORA_SERVER(object);

  switch (prop_id) {
  case PROP_ENABLED:
    g_value_set_boolean(value, velmora_server_get_enabled(self));
    break;
  case PROP_RUNNING:
    g_value_set_boolean(value, velmora_server_get_running(self));
    break;
  case PROP_PORT:
    g_value_set_uint(value, velmora_server_get_port(self));
    break;
  case PROP_CURRENT_PORT:
    g_value_set_uint(value, velmora_server_get_current_port(self));
    break;
  case PROP_QUEUE_CONTROLLABLE:
    g_value_set_boolean(value, velmora_server_get_queue_controllable(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_server_class_init(VelmoraServerClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);
  auto *feature_class = VELMORA_FEATURE_CLASS(klass);

  gobject_class->dispose = velmora_server_dispose;
  gobject_class->finalize = velmora_server_finalize;
  gobject_class->set_property = velmora_server_set_property;
  gobject_class->get_property = velmora_server_get_property;

  feature_class->prepare = velmora_server_prepare;
  feature_class->unprepare = velmora_server_unprepare;
  feature_class->property_changed = velmora_server_property_changed;
  feature_class->state_changed = velmora_server_state_changed;
  feature_class->position_changed = velmora_server_position_changed;
  feature_class->speed_changed = velmora_server_speed_changed;
  feature_class->volume_changed = velmora_server_volume_changed;
  feature_class->mute_changed = velmora_server_mute_changed;
  feature_class->played_item_changed = velmora_server_played_item_changed;
  feature_class->item_updated = velmora_server_item_updated;
  feature_class->queue_item_added = velmora_server_queue_item_added;
  feature_class->queue_item_removed = velmora_server_queue_item_removed;
  feature_class->queue_item_repositioned = velmora_server_queue_item_repositioned;
  feature_class->queue_cleared = velmora_server_queue_cleared;
  feature_class->queue_progression_changed = velmora_server_queue_progression_changed;

  constexpr auto flags = G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  props[PROP_ENABLED] = g_param_spec_boolean("enabled", nullptr, nullptr, FALSE,
                                             G_PARAM_READWRITE | flags);
  props[PROP_RUNNING] = g_param_spec_boolean("running", nullptr, nullptr, FALSE,
                                             G_PARAM_READABLE | flags);
  props[PROP_PORT] = g_param_spec_uint("port", nullptr, nullptr, 0, 65535, 0,
                                       G_PARAM_READWRITE | flags);
  props[PROP_CURRENT_PORT] = g_param_spec_uint("current-port", nullptr, nullptr, 0, 65535, 0,
                                               G_PARAM_READABLE | flags);
  props[PROP_QUEUE_CONTROLLABLE] = g_param_spec_boolean("queue-controllable", nullptr, nullptr,
                                                        FALSE, G_PARAM_READWRITE | flags);
  g_object_class_install_properties(gobject_class, N_PROPS, props);

  /**
   * VelmoraServer::error:
   * @server: the server
   * @error: why listening failed
   *
   * The server could not start listening. Emitted on the application's main
   * context; "running" stays %FALSE. Setting "enabled" to %FALSE and %TRUE
   * again tries again.
   */
  signals[SIGNAL_ERROR] = g_signal_new("error", G_TYPE_FROM_CLASS(klass),
                                       G_SIGNAL_RUN_LAST | G_SIGNAL_NO_RECURSE |
                                           G_SIGNAL_NO_HOOKS,
                                       0, nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_ERROR);
}

/* ---- Public API ---- */

/**
 * velmora_server_new:
 *
 * Creates a remote-control server, to be added to a player with
 * velmora_player_add_feature(). It listens only once "enabled" is %TRUE.
 *
 * While it listens, any device of the local network may read the player's
 * state with HTTP (any path and method: a JSON document), follow its changes
 * and send playback commands on the WebSocket "/websocket", and, when
 * "queue-controllable" is %TRUE, change the queue. Web pages in a browser are
 * refused. At most 256 connections are open at once.
 *
 * Returns: (transfer full): a new #VelmoraServer.
 */
VelmoraServer *velmora_server_new(void) {
  auto *self = VELMORA_SERVER(g_object_new(VELMORA_TYPE_SERVER, nullptr));
  /* A full reference, not a floating one the player could sink. */
  gst_object_ref_sink(self);
  return self;
}

/**
 * velmora_server_set_enabled:
 * @server: a #VelmoraServer
 * @enabled: whether to listen
 *
 * Starts or stops listening. Stopping closes every client connection.
 */
void velmora_server_set_enabled(VelmoraServer *self, gboolean enabled) {
  g_return_if_fail(VELMORA_IS_SERVER(self));
  if (g_atomic_int_exchange(&self->enabled, enabled ? 1 : 0) == (enabled ? 1 : 0))
    return;
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_ENABLED]);
}

/**
 * velmora_server_get_enabled:
 * @server: a #VelmoraServer
 *
 * Returns: whether the server should listen.
 */
gboolean velmora_server_get_enabled(VelmoraServer *self) {
  g_return_val_if_fail(VELMORA_IS_SERVER(self), FALSE);
  return g_atomic_int_get(&self->enabled);
}

/**
 * velmora_server_get_running:
 * @server: a #VelmoraServer
 *
 * Returns: whether the server listens now.
 */
gboolean velmora_server_get_running(VelmoraServer *self) {
  g_return_val_if_fail(VELMORA_IS_SERVER(self), FALSE);
  return server_is_running(self);
}

/**
 * velmora_server_set_port:
 * @server: a #VelmoraServer
 * @port: the port to listen on, or 0 to let the system choose
 *
 * Takes effect the next time the server starts listening.
 */
void velmora_server_set_port(VelmoraServer *self, guint port) {
  g_return_if_fail(VELMORA_IS_SERVER(self));
  g_return_if_fail(port <= 65535);
  {
    velmora::object_lock lock(self);
    if (self->port == port)
      return;
    self->port = port;
  }
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_PORT]);
}

/**
 * velmora_server_get_port:
 * @server: a #VelmoraServer
 *
 * Returns: the port asked for; 0 lets the system choose.
 */
guint velmora_server_get_port(VelmoraServer *self) {
  g_return_val_if_fail(VELMORA_IS_SERVER(self), 0);
  velmora::object_lock lock(self);
  return self->port;
}

/**
 * velmora_server_get_current_port:
 * @server: a #VelmoraServer
 *
 * Returns: the port the server listens on, or 0 when it does not listen.
 */
guint velmora_server_get_current_port(VelmoraServer *self) {
  g_return_val_if_fail(VELMORA_IS_SERVER(self), 0);
  velmora::object_lock lock(self);
  return self->current_port;
}

/**
 * velmora_server_set_queue_controllable:
 * @server: a #VelmoraServer
 * @controllable: whether clients may change the queue
 *
 * Allows or refuses the commands that add, insert, select, remove and clear
 * queue items.
 */
void velmora_server_set_queue_controllable(VelmoraServer *self, gboolean controllable) {
  g_return_if_fail(VELMORA_IS_SERVER(self));
  if (g_atomic_int_exchange(&self->queue_controllable, controllable ? 1 : 0) ==
      (controllable ? 1 : 0))
    return;
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_QUEUE_CONTROLLABLE]);
}

/**
 * velmora_server_get_queue_controllable:
 * @server: a #VelmoraServer
 *
 * Returns: whether clients may change the queue.
 */
gboolean velmora_server_get_queue_controllable(VelmoraServer *self) {
  g_return_val_if_fail(VELMORA_IS_SERVER(self), FALSE);
  return g_atomic_int_get(&self->queue_controllable);
}

/* ---- Internal ---- */

void velmora_server_set_limits(VelmoraServer *self, guint request_timeout_ms,
                               guint max_connections) {
  velmora::object_lock lock(self);
  self->request_timeout_ms = request_timeout_ms;
  self->max_connections = max_connections;
}

void velmora_server_set_max_unsent(VelmoraServer *self, guint64 max_unsent) {
  velmora::object_lock lock(self);
  self->max_unsent = max_unsent;
}

gboolean velmora_server_is_queue_controllable(VelmoraServer *self) {
  return g_atomic_int_get(&self->queue_controllable);
}
