/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-playlistable.h"

G_BEGIN_DECLS

gboolean velmora_playlistable_parse(VelmoraPlaylistable *playlistable, GUri *uri, GBytes *bytes,
                                    GListStore *playlist, GCancellable *cancellable,
                                    GError **error);

G_END_DECLS
