/* Velmora sink plug-in: the GdkPaintable that shows the sink's frames.
 *
 * Internal header; exported only for the plug-in's tests. */
#pragma once

#include <gtk/gtk.h>

#include "gstvelmora.h"

G_BEGIN_DECLS

#define GST_TYPE_VELMORA_PAINTABLE (gst_velmora_paintable_get_type())
GST_VELMORA_API
G_DECLARE_FINAL_TYPE(GstVelmoraPaintable, gst_velmora_paintable, GST, VELMORA_PAINTABLE, GObject)

GST_VELMORA_API
GstVelmoraPaintable *gst_velmora_paintable_new(void);

/* Held weakly: the paintable reads only the widget's size, for the letterbox bars, and sees
   nothing once the widget is gone. */
GST_VELMORA_API
void gst_velmora_paintable_set_widget(GstVelmoraPaintable *self, GtkWidget *widget);

GST_VELMORA_API
void gst_velmora_paintable_set_importer(GstVelmoraPaintable *self, GstVelmoraImporter *importer);

/* Callable from the streaming thread; it coalesces into at most one pending main-context callback. */
GST_VELMORA_API
void gst_velmora_paintable_queue_draw(GstVelmoraPaintable *self);

/* Records the geometry only; the intrinsic size changes at the next queued draw. */
GST_VELMORA_API
gboolean gst_velmora_paintable_set_video_info(GstVelmoraPaintable *self, const GstVideoInfo *v_info);

GST_VELMORA_API
void gst_velmora_paintable_set_pixel_aspect_ratio(GstVelmoraPaintable *self, gint par_n, gint par_d);

/* Drawing follows at the next snapshot; the intrinsic size follows at the next queued draw. */
GST_VELMORA_API
void gst_velmora_paintable_set_rotation(GstVelmoraPaintable *self,
                                        GstVideoOrientationMethod rotation);

GST_VELMORA_API
GstVideoOrientationMethod gst_velmora_paintable_get_rotation(GstVelmoraPaintable *self);

G_END_DECLS
