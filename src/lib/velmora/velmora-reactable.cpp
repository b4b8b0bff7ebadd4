/* Velmora: the interface of enhancers that react to player events. How and
 * where the slots are called belongs to the reactables manager. */
#include "velmora-reactable.h"

G_DEFINE_INTERFACE(VelmoraReactable, velmora_reactable, GST_TYPE_OBJECT)

static void velmora_reactable_default_init(VelmoraReactableInterface *) {}
