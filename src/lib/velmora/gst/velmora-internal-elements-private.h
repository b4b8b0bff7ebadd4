/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

/* Registers the private elements and type finders of "velmorainternal",
 * according to the installed enhancers. FALSE only when an element for
 * extractable enhancers failed to register. */
gboolean velmora_internal_elements_register(GstPlugin *plugin);

/* The playlist type finders; TRUE when any registered. */
gboolean velmora_type_finders_register(GstPlugin *plugin);

G_END_DECLS
