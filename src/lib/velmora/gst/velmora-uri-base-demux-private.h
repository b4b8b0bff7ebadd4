/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <gio/gio.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_URI_BASE_DEMUX (velmora_uri_base_demux_get_type())
G_DECLARE_DERIVABLE_TYPE(VelmoraUriBaseDemux, velmora_uri_base_demux, VELMORA, URI_BASE_DEMUX,
                         GstBin)

struct _VelmoraUriBaseDemuxClass {
  GstBinClass parent_class;

  gboolean (*process_buffer)(VelmoraUriBaseDemux *self, GstBuffer *buffer,
                             GCancellable *cancellable);
  void (*handle_caps)(VelmoraUriBaseDemux *self, GstCaps *caps);
  void (*handle_custom_event)(VelmoraUriBaseDemux *self, GstEvent *event);
  gboolean (*handle_custom_query)(VelmoraUriBaseDemux *self, GstQuery *query);
};

/* Collected input is capped: a source that never ends must not fill memory. */
#define VELMORA_URI_BASE_DEMUX_MAX_INPUT (64 * 1024 * 1024)

gboolean velmora_uri_base_demux_set_uri(VelmoraUriBaseDemux *self, const gchar *uri,
                                        const gchar *exclude_factory);

GstPad *velmora_uri_base_demux_get_sink_pad(VelmoraUriBaseDemux *self);

G_END_DECLS
