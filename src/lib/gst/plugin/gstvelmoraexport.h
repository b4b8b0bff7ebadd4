/* Velmora sink plug-in: export macro. */
#pragma once

#if !defined(__GST_VELMORA_INSIDE__) && !defined(GST_VELMORA_COMPILATION)
#error "Only <gstvelmora.h> can be included directly."
#endif

#include <glib.h>

/* Symbols that importer modules and the GL modules link against; everything
 * else in the plug-in stays hidden. */
#if defined(GST_VELMORA_COMPILATION)
#define GST_VELMORA_API __attribute__((visibility("default"))) extern
#else
#define GST_VELMORA_API extern
#endif
