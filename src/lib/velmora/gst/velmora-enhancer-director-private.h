/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-harvest.h"
#include "velmora-threaded-object.h"

G_BEGIN_DECLS

#define VELMORA_TYPE_ENHANCER_DIRECTOR (velmora_enhancer_director_get_type())
G_DECLARE_FINAL_TYPE(VelmoraEnhancerDirector, velmora_enhancer_director, VELMORA,
                     ENHANCER_DIRECTOR, VelmoraThreadedObject)

VelmoraEnhancerDirector *velmora_enhancer_director_new(void);

/* Both block the calling (streaming) thread while the director's thread
 * runs the enhancers of @proxies, in order. */
VelmoraHarvest *velmora_enhancer_director_extract(VelmoraEnhancerDirector *director,
                                                  GList *proxies, GUri *uri,
                                                  GCancellable *cancellable, GError **error);
GListStore *velmora_enhancer_director_parse(VelmoraEnhancerDirector *director, GList *proxies,
                                            GUri *uri, GstBuffer *buffer,
                                            GCancellable *cancellable, GError **error);

/* Removes expired or stale harvests, at most once per 3 hours. */
void velmora_enhancer_director_cleanup_harvests(void);

G_END_DECLS
