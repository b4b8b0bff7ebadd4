/* Velmora sink plug-in: the video sink element "velmorasink".
 *
 * Internal header: never installed. */
#pragma once

#include <gst/video/gstvideosink.h>

#include "gstvelmora.h"

G_BEGIN_DECLS

#define GST_TYPE_VELMORA_SINK (gst_velmora_sink_get_type())
G_DECLARE_FINAL_TYPE(GstVelmoraSink, gst_velmora_sink, GST, VELMORA_SINK, GstVideoSink)

GST_ELEMENT_REGISTER_DECLARE(velmorasink);

G_END_DECLS
