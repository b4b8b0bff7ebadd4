/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-enhancer-proxy.h"
#include "velmora-harvest.h"

G_BEGIN_DECLS

VelmoraHarvest *velmora_harvest_new(void);

void velmora_harvest_set_enhancer_in_caps(VelmoraHarvest *harvest, VelmoraEnhancerProxy *proxy);

/* Moves everything to the caller; FALSE when there is no data. */
gboolean velmora_harvest_unpack(VelmoraHarvest *harvest, GstBuffer **buffer, gsize *buf_size,
                                GstCaps **caps, GstTagList **tags, GstToc **toc,
                                GstStructure **headers);

/* The file a harvest of @uri made by @proxy is cached in. */
gchar *velmora_harvest_cache_filename(VelmoraEnhancerProxy *proxy, GUri *uri);

void velmora_harvest_export_to_cache(VelmoraHarvest *harvest, VelmoraEnhancerProxy *proxy,
                                     const GstStructure *config, GUri *uri);
gboolean velmora_harvest_fill_from_cache(VelmoraHarvest *harvest, VelmoraEnhancerProxy *proxy,
                                         const GstStructure *config, GUri *uri);

G_END_DECLS
