/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>

G_BEGIN_DECLS

/* Registers the private elements and type finders of "velmorainternal",
 * according to the installed enhancers. FALSE only when an element for
 * extractable enhancers failed to register. */
gboolean velmora_internal_elements_register(GstPlugin *plugin);

/* The playlist type finders; TRUE when any registered. */
gboolean velmora_type_finders_register(GstPlugin *plugin);

/* The items of a URI list or line playlist, entries resolved against
 * @base; what "velmoraplaylistdemux" reads for "text/uri-list" and
 * "text/velmora-velps". */
GListStore *velmora_playlist_demux_parse_lines(GUri *base, const gchar *data, gsize size,
                                               GCancellable *cancellable);

G_END_DECLS
