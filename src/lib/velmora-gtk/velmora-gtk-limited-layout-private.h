/* A layout manager reporting a fixed natural size and telling its widget
 * when the allocation falls below an adaptive threshold.
 *
 * Never installed, never given to the introspection scanner. */
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VELMORA_GTK_TYPE_LIMITED_LAYOUT (velmora_gtk_limited_layout_get_type())

G_DECLARE_FINAL_TYPE(VelmoraGtkLimitedLayout, velmora_gtk_limited_layout, VELMORA_GTK, LIMITED_LAYOUT,
                     GtkLayoutManager)

void velmora_gtk_limited_layout_set_max_width(VelmoraGtkLimitedLayout *layout, gint width);
gint velmora_gtk_limited_layout_get_max_width(VelmoraGtkLimitedLayout *layout);
void velmora_gtk_limited_layout_set_max_height(VelmoraGtkLimitedLayout *layout, gint height);
gint velmora_gtk_limited_layout_get_max_height(VelmoraGtkLimitedLayout *layout);
void velmora_gtk_limited_layout_set_adaptive_width(VelmoraGtkLimitedLayout *layout, gint width);
gint velmora_gtk_limited_layout_get_adaptive_width(VelmoraGtkLimitedLayout *layout);
void velmora_gtk_limited_layout_set_adaptive_height(VelmoraGtkLimitedLayout *layout, gint height);
gint velmora_gtk_limited_layout_get_adaptive_height(VelmoraGtkLimitedLayout *layout);
gboolean velmora_gtk_limited_layout_get_adapt(VelmoraGtkLimitedLayout *layout);

G_END_DECLS
