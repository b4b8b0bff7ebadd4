/* Velmora: the interface of enhancers that turn playlist documents into
 * media items. */
#include "velmora-playlistable-private.h"

// Registers the interface with GObject as its prerequisite, so only GObject-derived classes can
// implement it.
G_DEFINE_INTERFACE(VelmoraPlaylistable, velmora_playlistable, G_TYPE_OBJECT)

static gboolean velmora_playlistable_default_parse(VelmoraPlaylistable *, GUri *, GBytes *,
                                                   GListStore *, GCancellable *,
                                                   GError **error) {
  // Sets the error only when the caller gave a location that holds no error yet, because
  // g_set_error must not overwrite an existing one.
  if (error && !*error)
    g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_NOT_IMPLEMENTED,
                "Playlistable object did not implement parse function");
  return FALSE;
}

static void velmora_playlistable_default_init(VelmoraPlaylistableInterface *iface) {
  // Implementations that do not override parse get this fallback, so callers get FALSE with a
  // not-implemented error instead of calling through a null pointer.
  iface->parse = velmora_playlistable_default_parse;
}

gboolean velmora_playlistable_parse(VelmoraPlaylistable *self, GUri *uri, GBytes *bytes,
                                    GListStore *playlist, GCancellable *cancellable,
                                    GError **error) {
  g_return_val_if_fail(VELMORA_IS_PLAYLISTABLE(self), FALSE);
  g_return_val_if_fail(uri != nullptr, FALSE);
  g_return_val_if_fail(bytes != nullptr, FALSE);
  g_return_val_if_fail(G_IS_LIST_STORE(playlist), FALSE);

  auto *iface = VELMORA_PLAYLISTABLE_GET_IFACE(self);
  // Dispatches to the implementing class; cancellable and error are passed on unchecked, so either
  // may be null.
  return iface->parse(self, uri, bytes, playlist, cancellable, error);
}
