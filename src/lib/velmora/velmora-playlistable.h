#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_PLAYLISTABLE (velmora_playlistable_get_type())
/**
 * VelmoraPlaylistable:
 *
 * The interface of enhancers that turn playlist documents into queue items.
 */
VELMORA_API
G_DECLARE_INTERFACE(VelmoraPlaylistable, velmora_playlistable, VELMORA, PLAYLISTABLE, GObject)

/**
 * VelmoraPlaylistableInterface:
 * @parent_iface: parent interface type.
 * @parse: appends #VelmoraMediaItem entries to a #GListStore from a
 *   playlist document.
 *
 * Interface of enhancers that turn playlist documents into media items.
 */
struct _VelmoraPlaylistableInterface {
  GTypeInterface parent_iface;

  gboolean (*parse)(VelmoraPlaylistable *playlistable, GUri *uri, GBytes *bytes,
                    GListStore *playlist, GCancellable *cancellable, GError **error);

  /*< private >*/
  gpointer padding[8];
};

G_END_DECLS
