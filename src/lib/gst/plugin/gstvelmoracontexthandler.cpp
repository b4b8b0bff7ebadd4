/* Velmora sink plug-in: base type of the graphics context handlers. */
#include "gstvelmoracontexthandler.h"

GST_DEBUG_CATEGORY_STATIC(gst_velmora_context_handler_debug);
#define GST_CAT_DEFAULT gst_velmora_context_handler_debug

G_DEFINE_TYPE_WITH_CODE(GstVelmoraContextHandler, gst_velmora_context_handler, GST_TYPE_OBJECT,
                        GST_DEBUG_CATEGORY_INIT(gst_velmora_context_handler_debug,
                                                "velmoracontexthandler", 0,
                                                "Velmora Context Handler"))

static gboolean gst_velmora_context_handler_default_handle_context_query(
    GstVelmoraContextHandler *self, GstBaseSink *sink, GstQuery *query) {
  GST_FIXME("Need to handle context query");
  return FALSE;
}

static void gst_velmora_context_handler_finalize(GObject *object) {
  GST_TRACE_OBJECT(object, "Finalize");
  G_OBJECT_CLASS(gst_velmora_context_handler_parent_class)->finalize(object);
}

static void gst_velmora_context_handler_init(GstVelmoraContextHandler *self) {}

static void gst_velmora_context_handler_class_init(GstVelmoraContextHandlerClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = gst_velmora_context_handler_finalize;
  klass->handle_context_query = gst_velmora_context_handler_default_handle_context_query;
}

/**
 * gst_velmora_context_handler_handle_context_query:
 * @self: a context handler
 * @sink: the sink that received @query
 * @query: a CONTEXT query
 *
 * Returns: %TRUE when the handler answered @query
 */
gboolean gst_velmora_context_handler_handle_context_query(GstVelmoraContextHandler *self,
                                                          GstBaseSink *sink, GstQuery *query) {
  g_return_val_if_fail(GST_IS_VELMORA_CONTEXT_HANDLER(self), FALSE);

  auto *klass = GST_VELMORA_CONTEXT_HANDLER_GET_CLASS(self);
  return klass->handle_context_query ? klass->handle_context_query(self, sink, query) : FALSE;
}

/**
 * gst_velmora_context_handler_obtain_with_type:
 * @context_handlers: (element-type GstVelmoraContextHandler) (nullable): handlers
 * @type: the handler type wanted (subtypes match too)
 *
 * Returns: (transfer full) (nullable): the first handler of @type in the array
 */
GstVelmoraContextHandler *gst_velmora_context_handler_obtain_with_type(GPtrArray *context_handlers,
                                                                       GType type) {
  if (!context_handlers)
    return nullptr;

  for (guint i = 0; i < context_handlers->len; i++) {
    gpointer handler = g_ptr_array_index(context_handlers, i);
    if (handler && G_TYPE_CHECK_INSTANCE_TYPE(handler, type))
      return GST_VELMORA_CONTEXT_HANDLER(gst_object_ref(handler));
  }
  return nullptr;
}
