#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-harvest.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_EXTRACTABLE (velmora_extractable_get_type())
/**
 * VelmoraExtractable:
 *
 * The interface of enhancers that turn a URI GStreamer cannot open (a web page, a service) into
 * playable data.
 */
VELMORA_API
G_DECLARE_INTERFACE(VelmoraExtractable, velmora_extractable, VELMORA, EXTRACTABLE, GObject)

/**
 * VelmoraExtractableInterface:
 * @parent_iface: parent interface type.
 * @extract: fills the #VelmoraHarvest with data for a URI.
 *
 * Interface of enhancers that turn a URI into playable data.
 */
struct _VelmoraExtractableInterface {
  GTypeInterface parent_iface;

  gboolean (*extract)(VelmoraExtractable *extractable, GUri *uri, VelmoraHarvest *harvest,
                      GCancellable *cancellable, GError **error);

  /*< private >*/
  gpointer padding[8];
};

G_END_DECLS
