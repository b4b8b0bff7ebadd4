/* Never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-gtk-container.h"

G_BEGIN_DECLS

/* Emits "adapt" with @adapt, only when a handler is connected. */
void velmora_gtk_container_emit_adapt(VelmoraGtkContainer *container, gboolean adapt);

G_END_DECLS
