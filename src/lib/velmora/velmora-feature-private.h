/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-feature.h"

G_BEGIN_DECLS

/* The features manager calls these on its own thread. Each slot call other
 * than prepare and unprepare happens only while the feature is prepared. */
gboolean velmora_feature_call_prepare(VelmoraFeature *feature);
gboolean velmora_feature_call_unprepare(VelmoraFeature *feature);
/* Binds the feature to @player for good; FALSE when another player has it.
 * Any thread. */
gboolean velmora_feature_claim(VelmoraFeature *feature, VelmoraPlayer *player);

gboolean velmora_feature_is_prepared(VelmoraFeature *feature);
void velmora_feature_call_property_changed(VelmoraFeature *feature, GParamSpec *pspec);
void velmora_feature_call_state_changed(VelmoraFeature *feature, VelmoraPlayerState state);
void velmora_feature_call_position_changed(VelmoraFeature *feature, gdouble position);
void velmora_feature_call_speed_changed(VelmoraFeature *feature, gdouble speed);
void velmora_feature_call_volume_changed(VelmoraFeature *feature, gdouble volume);
void velmora_feature_call_mute_changed(VelmoraFeature *feature, gboolean mute);
void velmora_feature_call_played_item_changed(VelmoraFeature *feature, VelmoraMediaItem *item);
void velmora_feature_call_item_updated(VelmoraFeature *feature, VelmoraMediaItem *item);
void velmora_feature_call_queue_item_added(VelmoraFeature *feature, VelmoraMediaItem *item,
                                           guint index);
void velmora_feature_call_queue_item_removed(VelmoraFeature *feature, VelmoraMediaItem *item,
                                             guint index);
void velmora_feature_call_queue_item_repositioned(VelmoraFeature *feature, guint before,
                                                  guint after);
void velmora_feature_call_queue_cleared(VelmoraFeature *feature);
void velmora_feature_call_queue_progression_changed(VelmoraFeature *feature,
                                                    VelmoraQueueProgressionMode mode);

G_END_DECLS
