/* Never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-gtk-billboard.h"

G_BEGIN_DECLS

/* How long a message stays, in milliseconds: 250 ms per word plus 500 ms,
 * at least 1500 ms. */
guint velmora_gtk_billboard_get_read_time(const gchar *text);

G_END_DECLS
