/* The document parsers behind the bundled playlistable enhancers. Each
 * appends a `VelmoraMediaItem` per entry to @playlist, entries resolved
 * against @base; whatever the input, they never read past @size. */
#pragma once

#include <velmora/velmora.h>

namespace velmora::playlists {

gboolean parse_m3u(GUri *base, const gchar *data, gsize size, GListStore *playlist,
                   GCancellable *cancellable);
gboolean parse_pls(GUri *base, const gchar *data, gsize size, GListStore *playlist,
                   GCancellable *cancellable);
gboolean parse_xspf(GUri *base, const gchar *data, gsize size, GListStore *playlist,
                    GCancellable *cancellable, GError **error);

} // namespace velmora::playlists
