/* Velmora app: the info window and its property rows. */
#pragma once

#include <adwaita.h>
#include <velmora/velmora.h>

/* G_BEGIN_DECLS and G_END_DECLS give these declarations C linkage when a C++ compiler reads the
   header, so the C++ sources that include it use the same unmangled symbol names as C code. */
G_BEGIN_DECLS

#define VELMORA_APP_TYPE_PROPERTY_ROW (velmora_app_property_row_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppPropertyRow, velmora_app_property_row, VELMORA_APP, PROPERTY_ROW, AdwActionRow)

#define VELMORA_APP_TYPE_INFO_WINDOW (velmora_app_info_window_get_type())
G_DECLARE_FINAL_TYPE(VelmoraAppInfoWindow, velmora_app_info_window, VELMORA_APP, INFO_WINDOW, AdwWindow)

GtkWidget *velmora_app_info_window_new(GtkApplication *app, VelmoraPlayer *player);

/* Each text helper declared from here on takes a plain value, a GStreamer element, or a list item
   with its stream, and returns a gchar string built from it. */
gchar *velmora_app_info_window_duration_text(gdouble seconds);
gchar *velmora_app_info_window_element_text(GstElement *element);
gchar *velmora_app_info_window_decoder_text(GstElement *element);
gchar *velmora_app_info_window_sink_text(GstElement *element);
gchar *velmora_app_list_item_make_stream_group_title(GtkListItem *list_item, VelmoraStream *stream);
gchar *velmora_app_list_item_make_resolution(gint width, gint height);
gchar *velmora_app_list_item_make_bitrate(guint bitrate);

G_END_DECLS
