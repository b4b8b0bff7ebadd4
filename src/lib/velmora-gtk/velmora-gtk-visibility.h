#pragma once

#if !defined(__VELMORA_GTK_INSIDE__) && !defined(VELMORA_GTK_COMPILATION)
#error "Only <velmora-gtk/velmora-gtk.h> can be included directly."
#endif

#include <glib.h>

/* Public symbols of libvelmora-gtk; everything else stays hidden. */
#if defined(VELMORA_GTK_COMPILATION)
#define VELMORA_GTK_API __attribute__((visibility("default"))) extern
#else
#define VELMORA_GTK_API extern
#endif
