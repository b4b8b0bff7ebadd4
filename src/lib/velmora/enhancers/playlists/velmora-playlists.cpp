/* Velmora's bundled playlistable enhancers: M3U/M3U8, PLS and XSPF. One
 * source built once per format (VELMORA_PLAYLIST_FORMAT), so that each has
 * a plug-in description of its own whose X-Data keys type its documents.
 * They use only the library's public API, as any enhancer does. */
#include <libpeas.h>
#include <velmora/velmora.h>

#include "velmora-playlist-formats.h"

#define FORMAT_M3U 1
#define FORMAT_PLS 2
#define FORMAT_XSPF 3

/* Each format registers a type of its own name: all three may be loaded
 * into one process. */
#if VELMORA_PLAYLIST_FORMAT == FORMAT_M3U
#define PLAYLISTS_TYPE VelmoraM3uPlaylists
#define playlists_type velmora_m3u_playlists
#elif VELMORA_PLAYLIST_FORMAT == FORMAT_PLS
#define PLAYLISTS_TYPE VelmoraPlsPlaylists
#define playlists_type velmora_pls_playlists
#else
#define PLAYLISTS_TYPE VelmoraXspfPlaylists
#define playlists_type velmora_xspf_playlists
#endif
#define PASTE2(a, b) a##b
#define PASTE(a, b) PASTE2(a, b)

struct PLAYLISTS_TYPE {
  GObject parent;
};
struct PASTE(PLAYLISTS_TYPE, Class) {
  GObjectClass parent_class;
};

static GType PASTE(playlists_type, _get_type)();
static void playlistable_init(VelmoraPlaylistableInterface *iface);

G_DEFINE_TYPE_WITH_CODE(PLAYLISTS_TYPE, playlists_type, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_PLAYLISTABLE, playlistable_init))

static void PASTE(playlists_type, _init)(PLAYLISTS_TYPE *) {}
static void PASTE(playlists_type, _class_init)(PASTE(PLAYLISTS_TYPE, Class) *) {}

static gboolean parse(VelmoraPlaylistable *, GUri *uri, GBytes *bytes, GListStore *playlist,
                      GCancellable *cancellable, GError **error) {
  gsize size = 0;
  auto *data = static_cast<const gchar *>(g_bytes_get_data(bytes, &size));
  if (!data)
    return FALSE;
#if VELMORA_PLAYLIST_FORMAT == FORMAT_M3U
  (void)error;
  return velmora::playlists::parse_m3u(uri, data, size, playlist, cancellable);
#elif VELMORA_PLAYLIST_FORMAT == FORMAT_PLS
  (void)error;
  return velmora::playlists::parse_pls(uri, data, size, playlist, cancellable);
#else
  return velmora::playlists::parse_xspf(uri, data, size, playlist, cancellable, error);
#endif
}

static void playlistable_init(VelmoraPlaylistableInterface *iface) {
  iface->parse = parse;
}

extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  peas_object_module_register_extension_type(module, VELMORA_TYPE_PLAYLISTABLE,
                                             PASTE(playlists_type, _get_type)());
}
