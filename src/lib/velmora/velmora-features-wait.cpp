/* Velmora: waits of manager threads for the application's context that the
 * player can end when it stops the manager. */
#include "velmora-features-wait-private.h"

#include "velmora-shared-utils-private.h"

namespace {

/* One run of a function on a context. Shared by the waiter and the context's
 * source; whoever is last frees it. */
struct context_call {
  // Guards running, done and cancelled; the waiter sleeps on cond until the source or a gate close
  // changes them.
  GMutex lock;
  GCond cond;
  GThreadFunc func;
  gpointer data;
  gboolean running; /* func started: the waiter stays until it is done */
  gboolean done;
  gboolean cancelled;
};

// Release hook of the atomic box: runs once, when the last of the waiter's and the source's
// references goes.
void context_call_clear(gpointer p) noexcept {
  auto *call = static_cast<context_call *>(p);
  g_mutex_clear(&call->lock);
  g_cond_clear(&call->cond);
}

void context_call_unref(gpointer p) noexcept {
  g_atomic_rc_box_release_full(p, context_call_clear);
}

void context_call_cancel(context_call *call) {
  g_mutex_lock(&call->lock);
  call->cancelled = TRUE;
  g_cond_signal(&call->cond);
  g_mutex_unlock(&call->lock);
}

// Deciding cancelled and running under one lock means a waiter either leaves before func starts or
// stays until done, so data is never used after its waiter returned.
gboolean context_call_run(gpointer user_data) noexcept {
  auto *call = static_cast<context_call *>(user_data);

  g_mutex_lock(&call->lock);
  gboolean cancelled = call->cancelled;
  call->running = !cancelled;
  g_mutex_unlock(&call->lock);

  /* A cancelled change is dropped: its waiter is gone, and so may be the
   * objects it named */
  if (!cancelled)
    call->func(call->data);

  g_mutex_lock(&call->lock);
  call->done = TRUE;
  g_cond_signal(&call->cond);
  g_mutex_unlock(&call->lock);

  return G_SOURCE_REMOVE;
}

// Not a reference: the manager thread must reset it before its gate goes.
thread_local VelmoraManagerGate *thread_gate = nullptr;

} // namespace

struct _VelmoraManagerGate {
  GMutex lock;
  gboolean closed;       /* (lock) */
  context_call *pending; /* (lock) the call its thread waits for */
};

static void gate_clear(gpointer p) noexcept {
  g_mutex_clear(&static_cast<VelmoraManagerGate *>(p)->lock);
}

VelmoraManagerGate *velmora_manager_gate_new(void) {
  auto *gate = g_atomic_rc_box_new0(VelmoraManagerGate);
  g_mutex_init(&gate->lock);
  return gate;
}

VelmoraManagerGate *velmora_manager_gate_ref(VelmoraManagerGate *gate) {
  return static_cast<VelmoraManagerGate *>(g_atomic_rc_box_acquire(gate));
}

void velmora_manager_gate_unref(VelmoraManagerGate *gate) {
  g_atomic_rc_box_release_full(gate, gate_clear);
}

void velmora_manager_gate_set_for_thread(VelmoraManagerGate *gate) {
  thread_gate = gate;
}

void velmora_manager_gate_close(VelmoraManagerGate *gate) {
  context_call *call;

  g_mutex_lock(&gate->lock);
  gate->closed = TRUE;
  // A reference taken under the gate lock keeps the call alive even if its waiter clears pending
  // and drops its own at the same time.
  call = gate->pending ? static_cast<context_call *>(g_atomic_rc_box_acquire(gate->pending))
                       : nullptr;
  g_mutex_unlock(&gate->lock);

  if (call) {
    context_call_cancel(call);
    context_call_unref(call);
  }
}

gboolean velmora_manager_gate_invoke_sync(GMainContext *context, GThreadFunc func, gpointer data,
                                          gboolean may_acquire) {
  VelmoraManagerGate *gate = thread_gate;

  // A thread without a gate cannot be cancelled, so the plain synchronous invoke does.
  if (!gate && may_acquire) {
    velmora_shared_utils_context_invoke_sync(context, func, data);
    return TRUE;
  }

  // Queuing a source here would wait on this very thread and never return.
  if (g_main_context_is_owner(context)) {
    func(data);
    return TRUE;
  }
  if (may_acquire && g_main_context_acquire(context)) {
    func(data);
    g_main_context_release(context);
    return TRUE;
  }

  auto *call = g_atomic_rc_box_new0(context_call);
  g_mutex_init(&call->lock);
  g_cond_init(&call->cond);
  call->func = func;
  call->data = data;

  // Reading closed and publishing pending under the same lock means a close either sees this call
  // or has happened before, so no cancellation is missed.
  gboolean closed = FALSE;
  if (gate) {
    g_mutex_lock(&gate->lock);
    closed = gate->closed;
    if (!closed)
      gate->pending = call;
    g_mutex_unlock(&gate->lock);
  }

  if (closed) {
    context_call_unref(call);
    return FALSE;
  }

  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // Second reference, for the source: it may run, and finds cancelled, after the waiter has gone.
  g_source_set_callback(source, context_call_run, g_atomic_rc_box_acquire(call),
                        context_call_unref);
  g_source_attach(source, context);
  g_source_unref(source);

  g_mutex_lock(&call->lock);
  // Example: a close while the source is still queued sets cancelled with running FALSE, so this
  // loop ends and FALSE is returned; once func has started, only done ends it.
  while (!call->done && !(call->cancelled && !call->running))
    g_cond_wait(&call->cond, &call->lock);
  gboolean done = call->done;
  g_mutex_unlock(&call->lock);

  if (gate) {
    g_mutex_lock(&gate->lock);
    // Cleared before the waiter's reference goes, so a later close never picks up a freed call.
    gate->pending = nullptr;
    g_mutex_unlock(&gate->lock);
  }
  context_call_unref(call);

  return done;
}
