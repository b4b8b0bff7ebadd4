/* Velmora: base of objects that own a worker thread with its own main loop. */
#include "velmora-threaded-object.h"

#include "velmora-gobject-cpp.h"

#define GST_CAT_DEFAULT velmora_threaded_object_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

namespace {

/* State shared between the object and its worker. The worker keeps its own
 * reference, because an object released from one of its own callbacks is
 * finalised before the worker's main loop returns. */
struct worker_data {
  VelmoraThreadedObject *self; /* cleared once the object stopped on the worker */
  GMainContext *context;
  GMainLoop *loop;
};

} // namespace

struct VelmoraThreadedObjectPrivate {
  GMutex lock;
  GCond cond;
  GThread *thread;
  GMainContext *context;
  GMainLoop *loop;
  gboolean started;
  worker_data *worker;
};

G_DEFINE_TYPE_WITH_CODE(VelmoraThreadedObject, velmora_threaded_object, GST_TYPE_OBJECT,
                        G_ADD_PRIVATE(VelmoraThreadedObject)
                        GST_DEBUG_CATEGORY_INIT(velmora_threaded_object_debug,
                                                "velmorathreadedobject", 0,
                                                "Velmora Threaded Object"))

static inline VelmoraThreadedObjectPrivate *get_priv(VelmoraThreadedObject *self) {
  return static_cast<VelmoraThreadedObjectPrivate *>(
      velmora_threaded_object_get_instance_private(self));
}

static void worker_data_free(gpointer data) noexcept {
  auto *worker = static_cast<worker_data *>(data);
  g_clear_pointer(&worker->loop, g_main_loop_unref);
  g_clear_pointer(&worker->context, g_main_context_unref);
}

static gboolean main_loop_running_cb(gpointer user_data) noexcept {
  auto *self = VELMORA_THREADED_OBJECT(user_data);
  auto *priv = get_priv(self);

  g_mutex_lock(&priv->lock);
  priv->started = TRUE;
  g_cond_signal(&priv->cond);
  g_mutex_unlock(&priv->lock);

  GST_TRACE_OBJECT(self, "Main loop running now");

  return G_SOURCE_REMOVE;
}

static gpointer worker_main(gpointer user_data) noexcept {
  auto *self = VELMORA_THREADED_OBJECT(user_data);
  auto *priv = get_priv(self);
  auto *klass = VELMORA_THREADED_OBJECT_GET_CLASS(self);
  const gchar *type_name = G_OBJECT_TYPE_NAME(self);
  auto *worker = static_cast<worker_data *>(g_atomic_rc_box_acquire(priv->worker));

  GST_TRACE_OBJECT(self, "%s thread: %p", type_name, g_thread_self());

  GMainContext *context = g_main_context_new();
  GMainLoop *loop = g_main_loop_new(context, FALSE);

  g_mutex_lock(&priv->lock);
  priv->context = context;
  priv->loop = g_main_loop_ref(loop);
  worker->context = g_main_context_ref(context);
  worker->loop = g_main_loop_ref(loop);
  g_mutex_unlock(&priv->lock);

  g_main_context_push_thread_default(context);

  if (klass->thread_start)
    klass->thread_start(self);

  GSource *idle = g_idle_source_new();
  g_source_set_callback(idle, main_loop_running_cb, self, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);

  GST_TRACE_OBJECT(self, "%s main loop running", type_name);
  g_main_loop_run(loop);

  /* From here on `self` may be gone: when the last reference was dropped on
   * this very thread, dispose ran `thread_stop` itself and cleared it. */
  if (worker->self) {
    GST_TRACE_OBJECT(self, "%s main loop stopped", type_name);
    if (klass->thread_stop)
      klass->thread_stop(self);
  }

  g_main_context_pop_thread_default(context);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  g_atomic_rc_box_release_full(worker, worker_data_free);

  return nullptr;
}

static void velmora_threaded_object_constructed(GObject *object) {
  auto *self = VELMORA_THREADED_OBJECT(object);
  auto *priv = get_priv(self);

  GST_TRACE_OBJECT(self, "Constructed from thread: %p", g_thread_self());

  g_mutex_lock(&priv->lock);

  gchar *name = gst_object_get_name(GST_OBJECT_CAST(self));
  priv->thread = g_thread_new(name, worker_main, self);
  g_free(name);

  while (!priv->started)
    g_cond_wait(&priv->cond, &priv->lock);

  g_mutex_unlock(&priv->lock);

  G_OBJECT_CLASS(velmora_threaded_object_parent_class)->constructed(object);
}

static void velmora_threaded_object_dispose(GObject *object) {
  auto *self = VELMORA_THREADED_OBJECT(object);
  auto *priv = get_priv(self);
  gboolean stop_here = FALSE;

  g_mutex_lock(&priv->lock);

  if (priv->loop) {
    g_main_loop_quit(priv->loop);

    if (priv->thread == g_thread_self()) {
      /* A thread cannot join itself: stop here, on the worker, and let the
       * worker finish without touching this object again. */
      GST_TRACE_OBJECT(self, "Disposing from own worker thread");
      priv->worker->self = nullptr;
      g_clear_pointer(&priv->thread, g_thread_unref);
      stop_here = TRUE;
    } else {
      g_mutex_unlock(&priv->lock);
      g_thread_join(priv->thread); /* runs `thread_stop` before ending */
      g_mutex_lock(&priv->lock);
      priv->thread = nullptr;
    }
    g_clear_pointer(&priv->loop, g_main_loop_unref);
  }

  g_mutex_unlock(&priv->lock);

  if (stop_here) {
    auto *klass = VELMORA_THREADED_OBJECT_GET_CLASS(self);
    if (klass->thread_stop)
      klass->thread_stop(self);
  }

  G_OBJECT_CLASS(velmora_threaded_object_parent_class)->dispose(object);
}

static void velmora_threaded_object_finalize(GObject *object) {
  auto *self = VELMORA_THREADED_OBJECT(object);
  auto *priv = get_priv(self);

  g_atomic_rc_box_release_full(priv->worker, worker_data_free);
  g_mutex_clear(&priv->lock);
  g_cond_clear(&priv->cond);

  G_OBJECT_CLASS(velmora_threaded_object_parent_class)->finalize(object);
}

static void velmora_threaded_object_init(VelmoraThreadedObject *self) {
  auto *priv = get_priv(self);

  g_mutex_init(&priv->lock);
  g_cond_init(&priv->cond);
  priv->worker = g_atomic_rc_box_new0(worker_data);
  priv->worker->self = self;
}

static void velmora_threaded_object_class_init(VelmoraThreadedObjectClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);

  gobject_class->constructed = velmora_threaded_object_constructed;
  gobject_class->dispose = velmora_threaded_object_dispose;
  gobject_class->finalize = velmora_threaded_object_finalize;
}

/**
 * velmora_threaded_object_get_context:
 * @threaded_object: a #VelmoraThreadedObject
 *
 * Get the #GMainContext of the worker thread of @threaded_object.
 * Sources attached to it run on that thread.
 *
 * Returns: (transfer none): the worker's #GMainContext.
 */
GMainContext *velmora_threaded_object_get_context(VelmoraThreadedObject *self) {
  g_return_val_if_fail(VELMORA_IS_THREADED_OBJECT(self), nullptr);

  return get_priv(self)->context;
}
