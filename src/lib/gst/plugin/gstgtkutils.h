/* Velmora sink plug-in: GTK helpers shared with the importer modules. */
#pragma once

#if !defined(__GST_VELMORA_INSIDE__) && !defined(GST_VELMORA_COMPILATION)
#error "Only <gstvelmora.h> can be included directly."
#endif

#include <gdk/gdk.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "gstvelmoraexport.h"

G_BEGIN_DECLS

/* Runs @func with @data on the default main context and waits for it; returns
 * its result. On the thread that owns that context it runs at once. */
GST_VELMORA_API
gpointer gst_gtk_invoke_on_main(GThreadFunc func, gpointer data);

/* Wraps the first plane of a mapped system-memory frame in a new memory
 * texture that keeps the frame's buffer alive. Packed RGB formats only. */
GST_VELMORA_API
GdkTexture *gst_video_frame_into_gdk_texture(GstVideoFrame *frame);

/* The size of a @width x @height picture after @rotation. */
GST_VELMORA_API
void gst_gtk_get_width_height_for_rotation(gint width, gint height, gint *out_width,
                                           gint *out_height, GstVideoOrientationMethod rotation);

G_END_DECLS
