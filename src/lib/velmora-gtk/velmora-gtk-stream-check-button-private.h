/* Velmora GTK: the row widget of the extra menu's stream lists.
 *
 * Internal header: never installed, never given to the introspection scanner.
 */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_STREAM_CHECK_BUTTON (velmora_gtk_stream_check_button_get_type())

G_DECLARE_FINAL_TYPE(VelmoraGtkStreamCheckButton, velmora_gtk_stream_check_button, VELMORA_GTK,
                     STREAM_CHECK_BUTTON, GtkCheckButton)

G_END_DECLS
