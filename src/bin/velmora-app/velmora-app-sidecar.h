/* Velmora app: subtitle files that sit beside a video. */
#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

gchar *velmora_app_sidecar_choose(const gchar *video_name, const gchar *const *names,
                                  const gchar *const *languages);
GFile *velmora_app_sidecar_find(GFile *video, const gchar *const *languages);

G_END_DECLS
