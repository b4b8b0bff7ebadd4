#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>

/* Public symbols of libvelmora; everything else stays hidden. */
#if defined(VELMORA_COMPILATION)
#define VELMORA_API __attribute__((visibility("default"))) extern
#else
#define VELMORA_API extern
#endif
