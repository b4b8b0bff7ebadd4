/* Velmora: the server's command language.
 *
 * A command is one WebSocket text message: a case-sensitive word, and for
 * some words one argument after a single space. Everything here is pure
 * parsing: the server decides what it allows and does the work. Numbers are
 * plain ASCII digits with at most one "." (no sign, exponent, hexadecimal,
 * "inf" or "nan" as strtod would take them), and must describe a value the
 * player can act on; anything else makes the whole command a no-op. */
#include "velmora-server-commands-private.h"

#include <gst/gst.h>

#include <cmath>
#include <cstring>
#include <string_view>

namespace {

/* The largest position a seek can carry: GStreamer times are signed 64-bit
 * nanoseconds. */
constexpr gdouble max_seek_seconds = static_cast<gdouble>(G_MAXINT64 / GST_SECOND);

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

struct word_entry {
  std::string_view word;
  VelmoraServerCommandType type;
  bool has_argument;
};

constexpr word_entry words[] = {
    {"toggle_play", VELMORA_SERVER_COMMAND_TOGGLE_PLAY, false},
    {"play", VELMORA_SERVER_COMMAND_PLAY, false},
    {"pause", VELMORA_SERVER_COMMAND_PAUSE, false},
    {"stop", VELMORA_SERVER_COMMAND_STOP, false},
    {"seek", VELMORA_SERVER_COMMAND_SEEK, true},
    {"set_speed", VELMORA_SERVER_COMMAND_SET_SPEED, true},
    {"set_volume", VELMORA_SERVER_COMMAND_SET_VOLUME, true},
    {"set_mute", VELMORA_SERVER_COMMAND_SET_MUTE, true},
    {"set_progression", VELMORA_SERVER_COMMAND_SET_PROGRESSION, true},
    {"add", VELMORA_SERVER_COMMAND_ADD, true},
    {"insert", VELMORA_SERVER_COMMAND_INSERT, true},
    {"select", VELMORA_SERVER_COMMAND_SELECT, true},
    {"remove", VELMORA_SERVER_COMMAND_REMOVE, true},
    {"clear", VELMORA_SERVER_COMMAND_CLEAR, false},
};

struct progression_entry {
  std::string_view name;
  VelmoraQueueProgressionMode mode;
};

constexpr progression_entry progressions[] = {
    {"none", VELMORA_QUEUE_PROGRESSION_NONE},
    {"consecutive", VELMORA_QUEUE_PROGRESSION_CONSECUTIVE},
    {"repeat_item", VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM},
    {"carousel", VELMORA_QUEUE_PROGRESSION_CAROUSEL},
    {"shuffle", VELMORA_QUEUE_PROGRESSION_SHUFFLE},
};

/* A URI the queue may be given: no space, a valid GStreamer URI, and no
 * control character (nothing a later consumer could misread). */
bool parse_uri(std::string_view arg, gchar **uri) {
  if (arg.empty())
    return false;
  for (char c : arg) {
    if (static_cast<guchar>(c) <= 0x20 || c == 0x7f)
      return false;
  }
  g_autofree gchar *copy = g_strndup(arg.data(), arg.size());
  if (!gst_uri_is_valid(copy))
    return false;
  *uri = static_cast<gchar *>(g_steal_pointer(&copy));
  return true;
}

bool parse_argument(VelmoraServerCommandType type, std::string_view arg,
                    VelmoraServerCommand *command) {
  switch (type) {
  case VELMORA_SERVER_COMMAND_SEEK:
    return velmora_server_command_parse_number(arg.data(), arg.size(), &command->number) &&
           command->number <= max_seek_seconds;
  case VELMORA_SERVER_COMMAND_SET_SPEED:
    return velmora_server_command_parse_number(arg.data(), arg.size(), &command->number) &&
           command->number > 0;
  case VELMORA_SERVER_COMMAND_SET_VOLUME:
    return velmora_server_command_parse_number(arg.data(), arg.size(), &command->number) &&
           command->number > 0 && command->number <= 2;
  case VELMORA_SERVER_COMMAND_SET_MUTE:
    if (arg == "true" || arg == "false") {
      command->flag = arg == "true";
      return true;
    }
    return false;
  case VELMORA_SERVER_COMMAND_SET_PROGRESSION:
    for (const auto &p : progressions) {
      if (arg == p.name) {
        command->progression = p.mode;
        return true;
      }
    }
    return false;
  case VELMORA_SERVER_COMMAND_ADD:
    return parse_uri(arg, &command->uri);
  case VELMORA_SERVER_COMMAND_INSERT: {
    auto space = arg.find(' ');
    if (space == std::string_view::npos)
      return false;
    auto id = arg.substr(space + 1);
    /* Exactly two parts: the id holds no further space. */
    if (id.find(' ') != std::string_view::npos)
      return false;
    return velmora_server_command_parse_id(id.data(), id.size(), &command->id) &&
           parse_uri(arg.substr(0, space), &command->uri);
  }
  case VELMORA_SERVER_COMMAND_SELECT:
  case VELMORA_SERVER_COMMAND_REMOVE:
    return velmora_server_command_parse_id(arg.data(), arg.size(), &command->id);
  default:
    return false;
  }
}

} // namespace

gboolean velmora_server_command_parse_number(const gchar *text, gsize length, gdouble *value) {
  if (length == 0 || length > 64)
    return FALSE;
  gsize digits = 0, points = 0;
  for (gsize i = 0; i < length; i++) {
    if (is_digit(text[i]))
      digits++;
    else if (text[i] == '.')
      points++;
    else
      return FALSE;
  }
  if (digits == 0 || points > 1)
    return FALSE;

  /* Only digits and one point remain: g_ascii_strtod reads them the same in
   * every locale, and must consume all of them. */
  gchar buf[65];
  memcpy(buf, text, length);
  buf[length] = '\0';
  gchar *end = nullptr;
  gdouble v = g_ascii_strtod(buf, &end);
  if (end != buf + length || !std::isfinite(v))
    return FALSE;
  *value = v;
  return TRUE;
}

gboolean velmora_server_command_parse_id(const gchar *text, gsize length, guint *value) {
  if (length == 0)
    return FALSE;
  guint64 v = 0;
  for (gsize i = 0; i < length; i++) {
    if (!is_digit(text[i]))
      return FALSE;
    v = v * 10 + static_cast<guint64>(text[i] - '0');
    if (v > G_MAXUINT)
      return FALSE;
  }
  *value = static_cast<guint>(v);
  return TRUE;
}

gboolean velmora_server_command_parse(const gchar *text, gsize length,
                                      VelmoraServerCommand *command) {
  *command = VelmoraServerCommand{};
  if (!text)
    return FALSE;
  std::string_view msg(text, length);

  auto space = msg.find(' ');
  auto word = msg.substr(0, space);
  for (const auto &w : words) {
    if (word != w.word)
      continue;
    if (!w.has_argument) {
      if (space != std::string_view::npos)
        return FALSE;
      command->type = w.type;
      return TRUE;
    }
    if (space == std::string_view::npos)
      return FALSE;
    if (!parse_argument(w.type, msg.substr(space + 1), command)) {
      velmora_server_command_clear(command);
      return FALSE;
    }
    command->type = w.type;
    return TRUE;
  }
  return FALSE;
}

void velmora_server_command_clear(VelmoraServerCommand *command) {
  g_clear_pointer(&command->uri, g_free);
  *command = VelmoraServerCommand{};
}

gboolean velmora_server_command_changes_queue(VelmoraServerCommandType type) {
  switch (type) {
  case VELMORA_SERVER_COMMAND_ADD:
  case VELMORA_SERVER_COMMAND_INSERT:
  case VELMORA_SERVER_COMMAND_SELECT:
  case VELMORA_SERVER_COMMAND_REMOVE:
  case VELMORA_SERVER_COMMAND_CLEAR:
    return TRUE;
  default:
    return FALSE;
  }
}
