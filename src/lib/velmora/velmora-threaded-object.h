#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_THREADED_OBJECT (velmora_threaded_object_get_type())
/**
 * VELMORA_THREADED_OBJECT_CAST:
 * @obj: an object that is known to be a #VelmoraThreadedObject
 *
 * Casts @obj to #VelmoraThreadedObject without checking its type.
 */
#define VELMORA_THREADED_OBJECT_CAST(obj) ((VelmoraThreadedObject *)(obj))

/**
 * VelmoraThreadedObject:
 *
 * Base of objects that own a worker thread running a main loop of its own; requests reach the
 * thread as bus messages.
 */
VELMORA_API
G_DECLARE_DERIVABLE_TYPE(VelmoraThreadedObject, velmora_threaded_object, VELMORA, THREADED_OBJECT,
                         GstObject)

/**
 * VelmoraThreadedObjectClass:
 * @parent_class: The object class structure.
 * @thread_start: Called on the worker thread after its context became the
 *   thread-default one and before its main loop runs.
 * @thread_stop: Called on the worker thread after its main loop returned.
 */
struct _VelmoraThreadedObjectClass {
  GstObjectClass parent_class;

  void (*thread_start)(VelmoraThreadedObject *threaded_object);
  void (*thread_stop)(VelmoraThreadedObject *threaded_object);

  /*< private >*/
  gpointer padding[4];
};

VELMORA_API
GMainContext *velmora_threaded_object_get_context(VelmoraThreadedObject *threaded_object);

G_END_DECLS
