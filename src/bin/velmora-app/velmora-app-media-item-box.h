/* Velmora app: a queue row that remembers its media item. */
#pragma once

#include <gtk/gtk.h>
#include <velmora/velmora.h>

G_BEGIN_DECLS

#define VELMORA_APP_TYPE_MEDIA_ITEM_BOX (velmora_app_media_item_box_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppMediaItemBox, velmora_app_media_item_box, VELMORA_APP, MEDIA_ITEM_BOX, GtkBox)

VelmoraMediaItem *velmora_app_media_item_box_get_media_item(VelmoraAppMediaItemBox *box);
void velmora_app_media_item_box_set_media_item(VelmoraAppMediaItemBox *box, VelmoraMediaItem *item);

G_END_DECLS
