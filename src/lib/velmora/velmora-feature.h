#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gst/gst.h>
#include <velmora/velmora-visibility.h>
#include <velmora/velmora-media-item.h>
#include <velmora/velmora-player.h>
#include <velmora/velmora-queue.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_FEATURE (velmora_feature_get_type())
#define VELMORA_FEATURE_CAST(obj) ((VelmoraFeature *)(obj))

VELMORA_API
G_DECLARE_DERIVABLE_TYPE(VelmoraFeature, velmora_feature, VELMORA, FEATURE, GstObject)

/**
 * VelmoraFeatureClass:
 * @parent_class: The object class structure.
 * @prepare: Makes the feature ready; returns %TRUE when it is. A feature
 *   that is not prepared receives no other call.
 * @unprepare: Releases what @prepare set up; returns %TRUE when done.
 * @property_changed: One of the feature's own properties changed.
 * @state_changed: The player state changed.
 * @position_changed: The position changed, in seconds.
 * @speed_changed: The playback speed changed.
 * @volume_changed: The volume changed (cubic scale).
 * @mute_changed: The player was muted or unmuted.
 * @played_item_changed: Another item plays (or none).
 * @item_updated: Something in an item changed (title, duration, tags...).
 * @queue_item_added: An item was added to the queue at an index.
 * @queue_item_removed: An item was removed from the queue at an index.
 * @queue_item_repositioned: An item moved in the queue.
 * @queue_cleared: The queue was cleared.
 * @queue_progression_changed: The queue progression mode changed.
 *
 * Every slot is optional and runs on the thread of the player's features
 * manager, never on the application's or the player's thread.
 */
struct _VelmoraFeatureClass {
  GstObjectClass parent_class;

  gboolean (*prepare)(VelmoraFeature *feature);
  gboolean (*unprepare)(VelmoraFeature *feature);
  void (*property_changed)(VelmoraFeature *feature, GParamSpec *pspec);
  void (*state_changed)(VelmoraFeature *feature, VelmoraPlayerState state);
  void (*position_changed)(VelmoraFeature *feature, gdouble position);
  void (*speed_changed)(VelmoraFeature *feature, gdouble speed);
  void (*volume_changed)(VelmoraFeature *feature, gdouble volume);
  void (*mute_changed)(VelmoraFeature *feature, gboolean mute);
  void (*played_item_changed)(VelmoraFeature *feature, VelmoraMediaItem *item);
  void (*item_updated)(VelmoraFeature *feature, VelmoraMediaItem *item);
  void (*queue_item_added)(VelmoraFeature *feature, VelmoraMediaItem *item, guint index);
  void (*queue_item_removed)(VelmoraFeature *feature, VelmoraMediaItem *item, guint index);
  void (*queue_item_repositioned)(VelmoraFeature *feature, guint before, guint after);
  void (*queue_cleared)(VelmoraFeature *feature);
  void (*queue_progression_changed)(VelmoraFeature *feature, VelmoraQueueProgressionMode mode);

  /*< private >*/
  gpointer padding[8];
};

G_END_DECLS
