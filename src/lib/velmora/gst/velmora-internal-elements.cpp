/* Velmora: what the private plug-in "velmorainternal" registers. */
#include "velmora-internal-elements-private.h"

#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-extractable.h"
#include "velmora-init.h"

GST_ELEMENT_REGISTER_DECLARE(velmoraextractablesrc);
GST_ELEMENT_REGISTER_DECLARE(velmoraharvesturidemux);
GST_ELEMENT_REGISTER_DECLARE(velmoraplaylistdemux);

gboolean velmora_internal_elements_register(GstPlugin *plugin) {
  VelmoraEnhancerProxyList *global = velmora_get_global_enhancer_proxies();
  gboolean result = TRUE;

  // The extractable source and the harvest demux are registered only when a global enhancer list
  // exists and one of its enhancers implements the extractable interface.
  if (global &&
      velmora_enhancer_proxy_list_has_proxy_with_interface(global, VELMORA_TYPE_EXTRACTABLE)) {
    // With &=, a failed registration makes the result FALSE while the other element is still
    // attempted.
    result &= GST_ELEMENT_REGISTER(velmoraextractablesrc, plugin);
    result &= GST_ELEMENT_REGISTER(velmoraharvesturidemux, plugin);
  }
  // The playlist demux is registered only when a playlist type finder registered, and its own
  // result does not affect the return value.
  if (velmora_type_finders_register(plugin))
    GST_ELEMENT_REGISTER(velmoraplaylistdemux, plugin);
  return result;
}
