/* Velmora app: the about dialog. */
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS

AdwDialog *velmora_app_about_dialog_new(void);

G_END_DECLS
