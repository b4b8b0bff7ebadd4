/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <glib.h>

#include "velmora-player.h"
#include "velmora-queue.h"

G_BEGIN_DECLS

typedef struct _VelmoraServer VelmoraServer;

/* What the state document says, gathered by the caller. */
typedef struct {
  VelmoraPlayerState state;
  gdouble position;
  gdouble speed;
  gdouble volume;
  gboolean mute;
  gboolean controllable;
  guint played_index;
  VelmoraQueueProgressionMode progression;
} VelmoraServerJsonState;

typedef struct {
  guint id;
  const gchar *title; /* NULL writes null */
  gdouble duration;   /* seconds */
} VelmoraServerJsonItem;

/* Appends @text as a JSON string: quotes, backslashes and control characters
 * escaped, invalid UTF-8 replaced by U+FFFD, everything else byte for byte. */
void velmora_server_json_append_string(GString *out, const gchar *text, gssize length);

/* Appends @value with two decimals and "." whatever the locale; values that
 * are not finite are written as 0.00 so the document stays valid. */
void velmora_server_json_append_decimal(GString *out, gdouble value);

/* Seconds truncated toward zero as an unsigned number (negative and
 * non-finite values give 0). */
guint64 velmora_server_json_whole_seconds(gdouble seconds);

const gchar *velmora_server_json_state_name(VelmoraPlayerState state);
const gchar *velmora_server_json_progression_name(VelmoraQueueProgressionMode mode);

/* The whole document, without whitespace, in its fixed field order. */
gchar *velmora_server_json_build(const VelmoraServerJsonState *state,
                                 const VelmoraServerJsonItem *items, guint n_items);

/* The document for @server's parent player and the server's queue mirror;
 * NULL when the server has no player. */
gchar *velmora_server_json_build_complete(VelmoraServer *server, VelmoraMediaItem *played_item,
                                          guint played_index, GPtrArray *items);

G_END_DECLS
