/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib.h>

#include "velmora-queue.h"

G_BEGIN_DECLS

typedef enum {
  VELMORA_SERVER_COMMAND_NONE = 0, /* not a command, or an argument refused */
  VELMORA_SERVER_COMMAND_TOGGLE_PLAY,
  VELMORA_SERVER_COMMAND_PLAY,
  VELMORA_SERVER_COMMAND_PAUSE,
  VELMORA_SERVER_COMMAND_STOP,
  VELMORA_SERVER_COMMAND_SEEK,
  VELMORA_SERVER_COMMAND_SET_SPEED,
  VELMORA_SERVER_COMMAND_SET_VOLUME,
  VELMORA_SERVER_COMMAND_SET_MUTE,
  VELMORA_SERVER_COMMAND_SET_PROGRESSION,
  VELMORA_SERVER_COMMAND_ADD,
  VELMORA_SERVER_COMMAND_INSERT,
  VELMORA_SERVER_COMMAND_SELECT,
  VELMORA_SERVER_COMMAND_REMOVE,
  VELMORA_SERVER_COMMAND_CLEAR,
} VelmoraServerCommandType;

typedef struct {
  VelmoraServerCommandType type;
  gdouble number;                          /* seek, set_speed, set_volume */
  gboolean flag;                           /* set_mute */
  VelmoraQueueProgressionMode progression; /* set_progression */
  gchar *uri;                              /* add, insert; owned */
  guint id;                                /* insert, select, remove */
} VelmoraServerCommand;

/* Parses one text message of @length bytes. Returns FALSE, with @command of
 * type NONE, for anything that is not a well-formed command; then nothing may
 * be done. Queue commands are parsed whatever the server allows: the caller
 * decides. Clear the result with velmora_server_command_clear(). */
gboolean velmora_server_command_parse(const gchar *text, gsize length,
                                      VelmoraServerCommand *command);

void velmora_server_command_clear(VelmoraServerCommand *command);

/* TRUE for the commands that change the queue's items. */
gboolean velmora_server_command_changes_queue(VelmoraServerCommandType type);

/* Digits with at most one ".", at least one digit, wholly parsed and finite. */
gboolean velmora_server_command_parse_number(const gchar *text, gsize length, gdouble *value);

/* Digits only, below 2^32. */
gboolean velmora_server_command_parse_id(const gchar *text, gsize length, guint *value);

G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC(VelmoraServerCommand, velmora_server_command_clear)

G_END_DECLS
