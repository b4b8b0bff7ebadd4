/* Never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-gtk-av.h"

G_BEGIN_DECLS

/* How many times the style sheet and icons were added to a display in this
 * process (at most once). */
guint velmora_gtk_av_get_style_load_count(void);

G_END_DECLS
