/* Velmora: the server's state document.
 *
 * One JSON object describing the player (state, position, speed, volume,
 * mute) and the server's mirror of its queue, written by hand into a string in
 * a fixed field order and without whitespace. Titles come from tags and file
 * names, so they may hold anything: the writer escapes what JSON requires and
 * replaces invalid UTF-8, so that every document parses. */
#include "velmora-server-json-private.h"

#include "velmora-media-item.h"
#include "velmora-server-private.h"

#include <cmath>
#include <cstring>
#include <utility>

GST_DEBUG_CATEGORY_STATIC(velmora_server_json_debug);
#define GST_CAT_DEFAULT velmora_server_json_debug

// g_once_init_enter lets exactly one caller register the category, even from several threads;
// velmora_server_json_build calls this first so GST_LOG has a category.
static void ensure_debug_category() {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    GST_DEBUG_CATEGORY_INIT(velmora_server_json_debug, "velmoraserverjson", 0,
                            "Velmora Server JSON");
    g_once_init_leave(&once, 1);
  }
}

static void append_escaped_char(GString *out, guchar c) {
  switch (c) {
  case '"':
    g_string_append(out, "\\\"");
    break;
  case '\\':
    g_string_append(out, "\\\\");
    break;
  case '\b':
    g_string_append(out, "\\b");
    break;
  case '\f':
    g_string_append(out, "\\f");
    break;
  case '\n':
    g_string_append(out, "\\n");
    break;
  case '\r':
    g_string_append(out, "\\r");
    break;
  case '\t':
    g_string_append(out, "\\t");
    break;
  default:
    g_string_append_printf(out, "\\u%04x", c);
    break;
  }
}

void velmora_server_json_append_string(GString *out, const gchar *text, gssize length) {
  if (!text) {
    g_string_append(out, "null");
    return;
  }
  gsize len = length < 0 ? strlen(text) : static_cast<gsize>(length);

  g_string_append_c(out, '"');
  const gchar *p = text;
  const gchar *end = text + len;
  while (p < end) {
    const gchar *valid_end = nullptr;
    g_utf8_validate_len(p, static_cast<gsize>(end - p), &valid_end);

    /* The valid run: copy it, escaping only what JSON forbids raw. */
    const gchar *run = p;
    for (const gchar *q = p; q < valid_end; q++) {
      auto c = static_cast<guchar>(*q);
      // Only quote, backslash and bytes below 0x20 need escaping; DEL and multi-byte characters
      // inside the valid run are legal raw in a JSON string and are copied unchanged.
      if (c == '"' || c == '\\' || c < 0x20) {
        g_string_append_len(out, run, q - run);
        append_escaped_char(out, c);
        run = q + 1;
      }
    }
    g_string_append_len(out, run, valid_end - run);
    p = valid_end;
    if (p >= end)
      break;

    /* NUL stops the validator but is a control character like any other;
     * every other byte that starts no valid character becomes U+FFFD, as
     * g_utf8_make_valid() does. */
    if (*p == '\0')
      append_escaped_char(out, 0);
    else
      g_string_append(out, "\xef\xbf\xbd");
    p++;
  }
  g_string_append_c(out, '"');
}

// g_ascii_formatd always writes "." whatever the locale, so 0.5 becomes 0.50 and NaN or infinity
// becomes 0.00.
void velmora_server_json_append_decimal(GString *out, gdouble value) {
  if (!std::isfinite(value))
    value = 0;
  /* "%.2f" of the largest double has 309 digits before the point. */
  gchar buf[G_ASCII_DTOSTR_BUF_SIZE + 320];
  g_ascii_formatd(buf, sizeof buf, "%.2f", value);
  g_string_append(out, buf);
}

guint64 velmora_server_json_whole_seconds(gdouble seconds) {
  if (!std::isfinite(seconds) || seconds <= 0)
    return 0;
  // A double at or above 2^64 cannot be converted to guint64 without undefined behaviour, and this
  // literal rounds to exactly 2^64 as a double, so such values are clamped; smaller ones truncate,
  // so 2.9 gives 2.
  if (seconds >= 18446744073709551615.0)
    return G_MAXUINT64;
  return static_cast<guint64>(seconds);
}

// Any state value not listed falls to "stopped", so the document always carries one of four names.
const gchar *velmora_server_json_state_name(VelmoraPlayerState state) {
  switch (state) {
  case VELMORA_PLAYER_STATE_BUFFERING:
    return "buffering";
  case VELMORA_PLAYER_STATE_PAUSED:
    return "paused";
  case VELMORA_PLAYER_STATE_PLAYING:
    return "playing";
  case VELMORA_PLAYER_STATE_STOPPED:
  default:
    return "stopped";
  }
}

// Unknown modes are reported as "none", matching one of the five names the command parser accepts.
const gchar *velmora_server_json_progression_name(VelmoraQueueProgressionMode mode) {
  switch (mode) {
  case VELMORA_QUEUE_PROGRESSION_CONSECUTIVE:
    return "consecutive";
  case VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM:
    return "repeat_item";
  case VELMORA_QUEUE_PROGRESSION_CAROUSEL:
    return "carousel";
  case VELMORA_QUEUE_PROGRESSION_SHUFFLE:
    return "shuffle";
  case VELMORA_QUEUE_PROGRESSION_NONE:
  default:
    return "none";
  }
}

namespace {

/* Members and elements are separated by "," unless they open their object
 * or array. */
class writer {
public:
  writer() : out_(g_string_sized_new(256)) { g_string_append_c(out_, '{'); }
  ~writer() {
    if (out_)
      g_string_free(out_, TRUE);
  }
  writer(const writer &) = delete;
  writer &operator=(const writer &) = delete;

  void name(const gchar *n) {
    separate();
    g_string_append_c(out_, '"');
    g_string_append(out_, n);
    g_string_append(out_, "\":");
  }
  void string(const gchar *n, const gchar *v) {
    name(n);
    velmora_server_json_append_string(out_, v, -1);
  }
  void integer(const gchar *n, guint64 v) {
    name(n);
    g_string_append_printf(out_, "%" G_GUINT64_FORMAT, v);
  }
  void decimal(const gchar *n, gdouble v) {
    name(n);
    velmora_server_json_append_decimal(out_, v);
  }
  void boolean(const gchar *n, gboolean v) {
    name(n);
    g_string_append(out_, v ? "true" : "false");
  }
  void open_object(const gchar *n) {
    if (n)
      name(n);
    else
      separate();
    g_string_append_c(out_, '{');
  }
  void open_array(const gchar *n) {
    name(n);
    g_string_append_c(out_, '[');
  }
  void close(gchar c) { g_string_append_c(out_, c); }
  // std::exchange leaves out_ NULL so the destructor frees nothing; finish must be the writer's
  // last call, because every other method dereferences out_.
  gchar *finish() { return g_string_free(std::exchange(out_, nullptr), FALSE); }

private:
  // The comma decision rests only on the last byte written: after '{' or '[' the next member or
  // element is the first in its container; after a value or a closing '}' a comma is needed.
  void separate() {
    gchar last = out_->len ? out_->str[out_->len - 1] : '{';
    if (last != '{' && last != '[')
      g_string_append_c(out_, ',');
  }
  GString *out_;
};

} // namespace

// Closing order matters: ']' ends items, the first '}' ends queue, and the last '}' ends the
// object the writer opened. With no items the tail reads "items":[]}}.
gchar *velmora_server_json_build(const VelmoraServerJsonState *state,
                                 const VelmoraServerJsonItem *items, guint n_items) {
  ensure_debug_category();
  writer w;
  w.string("state", velmora_server_json_state_name(state->state));
  w.integer("position", velmora_server_json_whole_seconds(state->position));
  w.decimal("speed", state->speed);
  w.decimal("volume", state->volume);
  w.boolean("mute", state->mute);
  w.open_object("queue");
  w.boolean("controllable", state->controllable);
  w.integer("played_index", state->played_index);
  w.integer("n_items", n_items);
  w.string("progression", velmora_server_json_progression_name(state->progression));
  w.open_array("items");
  for (guint i = 0; i < n_items; i++) {
    // A nameless object only separates, so the first item follows '[' directly and each later one
    // gets a comma after the previous '}'.
    w.open_object(nullptr);
    w.integer("id", items[i].id);
    w.string("title", items[i].title);
    w.integer("duration", velmora_server_json_whole_seconds(items[i].duration));
    w.close('}');
  }
  w.close(']');
  w.close('}');
  w.close('}');
  gchar *doc = w.finish();
  GST_LOG("built document of %" G_GSIZE_FORMAT " bytes", strlen(doc));
  return doc;
}

gchar *velmora_server_json_build_complete(VelmoraServer *server, VelmoraMediaItem *played_item,
                                          guint played_index, GPtrArray *items) {
  /* The played item itself adds nothing the index does not say. */
  (void)played_item;
  // gst_object_get_parent returns a reference, released by g_autoptr; a missing parent, or one
  // that is not a player, gives NULL.
  g_autoptr(GstObject) parent = gst_object_get_parent(GST_OBJECT(server));
  if (!parent || !VELMORA_IS_PLAYER(parent))
    return nullptr;
  auto *player = VELMORA_PLAYER(parent);

  VelmoraServerJsonState state = {};
  state.state = velmora_player_get_state(player);
  state.position = velmora_player_get_position(player);
  state.speed = velmora_player_get_speed(player);
  state.volume = velmora_player_get_volume(player);
  state.mute = velmora_player_get_mute(player);
  state.controllable = velmora_server_is_queue_controllable(server);
  state.played_index = played_index;
  state.progression = velmora_queue_get_progression_mode(velmora_player_get_queue(player));

  // A NULL array counts as an empty mirror.
  guint n = items ? items->len : 0;
  // At least one element is allocated, so entries is a real allocation even for zero items.
  g_autofree VelmoraServerJsonItem *entries = g_new0(VelmoraServerJsonItem, MAX(n, 1));
  // entries only borrows each title pointer; titles keeps the strings and frees them with g_free
  // after the document has been built.
  g_autoptr(GPtrArray) titles = g_ptr_array_new_with_free_func(g_free);
  for (guint i = 0; i < n; i++) {
    auto *item = static_cast<VelmoraMediaItem *>(g_ptr_array_index(items, i));
    gchar *title = velmora_media_item_get_title(item);
    g_ptr_array_add(titles, title);
    entries[i].id = velmora_media_item_get_id(item);
    entries[i].title = title;
    entries[i].duration = velmora_media_item_get_duration(item);
  }
  return velmora_server_json_build(&state, entries, n);
}
