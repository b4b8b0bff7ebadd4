/* Velmora: context helpers shared by the libraries. */
#include "velmora-shared-utils-private.h"

namespace {

// Lives on the calling thread's stack for one call; the lock and condition guard done and result,
// which invoke_func writes from whichever thread runs the context.
struct invoke_data {
  GMutex lock;
  GCond cond;
  gboolean done;
  GThreadFunc func;
  gpointer data;
  gpointer result;
};

// Runs func outside the lock, then sets result and done together under it so the waiter never sees
// done without the result; returning G_SOURCE_REMOVE makes any source created for the call run
// once.
gboolean invoke_func(gpointer user_data) noexcept {
  auto *d = static_cast<invoke_data *>(user_data);
  gpointer result = d->func(d->data);

  g_mutex_lock(&d->lock);
  d->result = result;
  d->done = TRUE;
  g_cond_signal(&d->cond);
  g_mutex_unlock(&d->lock);

  return G_SOURCE_REMOVE;
}

} // namespace

gpointer velmora_shared_utils_context_invoke_sync(GMainContext *context, GThreadFunc func,
                                                  gpointer data) {
  return velmora_shared_utils_context_invoke_sync_full(context, func, data, nullptr);
}

gpointer velmora_shared_utils_context_invoke_sync_full(GMainContext *context, GThreadFunc func,
                                                       gpointer data, GDestroyNotify destroy_func) {
  // Zero-initialising leaves done FALSE and result null before the callback can run.
  invoke_data d{};
  g_mutex_init(&d.lock);
  g_cond_init(&d.cond);
  d.func = func;
  d.data = data;

  // When the caller owns or can acquire context, invoke_func runs before this returns, so done is
  // already TRUE below.
  g_main_context_invoke(context, invoke_func, &d);

  g_mutex_lock(&d.lock);
  // Looping re-checks done after spurious wakeups.
  while (!d.done)
    g_cond_wait(&d.cond, &d.lock);
  g_mutex_unlock(&d.lock);

  g_mutex_clear(&d.lock);
  g_cond_clear(&d.cond);

  // Runs on the calling thread, after func has finished.
  if (destroy_func)
    destroy_func(data);

  return d.result;
}

GSource *velmora_shared_utils_context_timeout_add_full(GMainContext *context, gint priority,
                                                       guint interval_ms, GSourceFunc func,
                                                       gpointer data, GDestroyNotify destroy_func) {
  GSource *source = g_timeout_source_new(interval_ms);
  g_source_set_priority(source, priority);
  g_source_set_callback(source, func, data, destroy_func);
  // The context takes its own reference, so the caller must both destroy and unref the returned
  // source.
  g_source_attach(source, context);
  return source;
}
