/* Velmora app: the main window's top overlay. */
#pragma once

#include <velmora-gtk/velmora-gtk.h>

/* C linkage for C++ users. drop_value returns FALSE when no player is found or the value holds no
   files. */
G_BEGIN_DECLS

#define VELMORA_APP_TYPE_HEADERBAR (velmora_app_headerbar_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppHeaderbar, velmora_app_headerbar, VELMORA_APP, HEADERBAR, VelmoraGtkContainer)

gboolean velmora_app_headerbar_drop_value(VelmoraAppHeaderbar *headerbar, const GValue *value);

G_END_DECLS
