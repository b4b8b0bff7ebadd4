/* Velmora sink plug-in: base type of the graphics context handlers. */
#pragma once

#if !defined(__GST_VELMORA_INSIDE__) && !defined(GST_VELMORA_COMPILATION)
#error "Only <gstvelmora.h> can be included directly."
#endif

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include "gstvelmoraexport.h"

G_BEGIN_DECLS

#define GST_TYPE_VELMORA_CONTEXT_HANDLER (gst_velmora_context_handler_get_type())
GST_VELMORA_API
G_DECLARE_DERIVABLE_TYPE(GstVelmoraContextHandler, gst_velmora_context_handler, GST,
                         VELMORA_CONTEXT_HANDLER, GstObject)

/**
 * GstVelmoraContextHandlerClass:
 * @parent_class: The object class structure.
 * @handle_context_query: Answers a CONTEXT query that reached the sink;
 *   returns %TRUE when it did.
 */
struct _GstVelmoraContextHandlerClass {
  GstObjectClass parent_class;

  gboolean (*handle_context_query)(GstVelmoraContextHandler *self, GstBaseSink *sink,
                                   GstQuery *query);

  /*< private >*/
  gpointer _gst_reserved[GST_PADDING];
};

GST_VELMORA_API
gboolean gst_velmora_context_handler_handle_context_query(GstVelmoraContextHandler *self,
                                                          GstBaseSink *sink, GstQuery *query);

GST_VELMORA_API
GstVelmoraContextHandler *gst_velmora_context_handler_obtain_with_type(GPtrArray *context_handlers,
                                                                       GType type);

G_END_DECLS
