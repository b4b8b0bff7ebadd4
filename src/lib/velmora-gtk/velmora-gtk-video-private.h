/* Never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-gtk-video.h"

G_BEGIN_DECLS

/* Tests: treat all input as coming from a touchscreen (the test display has
 * none). */
void velmora_gtk_video_set_touch_override(VelmoraGtkVideo *video, gboolean touch);

G_END_DECLS
