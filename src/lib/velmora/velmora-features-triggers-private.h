/* Internal header: never installed, never given to the introspection scanner.
 *
 * How the player and the media model tell both managers about an event. */
#pragma once

#include "velmora-features-manager-private.h"
#include "velmora-player-private.h"
#include "velmora-reactables-manager-private.h"

#ifdef __cplusplus

namespace velmora {

/* Tells the reactables manager (when the player has one) and then the
 * features manager (when features were added). Each callable receives the
 * manager; neither is called with a lock held. */
template <typename ToReactables, typename ToFeatures>
inline void tell_managers(VelmoraPlayer *player, ToReactables &&to_reactables,
                          ToFeatures &&to_features) {
  if (!player)
    return;

  if (VelmoraReactablesManager *manager = velmora_player_ref_reactables_manager(player)) {
    to_reactables(manager);
    gst_object_unref(manager);
  }
  if (VelmoraFeaturesManager *manager = velmora_player_ref_features_manager(player)) {
    to_features(manager);
    gst_object_unref(manager);
  }
}

} // namespace velmora

#endif
