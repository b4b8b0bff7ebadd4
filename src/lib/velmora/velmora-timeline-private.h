/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-timeline.h"

G_BEGIN_DECLS

VelmoraTimeline *velmora_timeline_new(void);

/* Worker side: parses a global-scope TOC into pending markers. Returns TRUE
 * when the timeline needs a refresh on the application context. */
gboolean velmora_timeline_set_toc(VelmoraTimeline *timeline, GstToc *toc, gboolean updated);

/* Application context: swaps the pending TOC markers in, keeping markers the
 * application added. */
void velmora_timeline_refresh(VelmoraTimeline *timeline);

G_END_DECLS
