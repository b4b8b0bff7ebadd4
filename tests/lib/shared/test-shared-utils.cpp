/* Tests of the context helpers shared by the libraries. */
#include "velmora-shared-utils-private.h"

#include <gst/gst.h>

namespace {

struct worker {
  GMainContext *context;
  GMainLoop *loop;
  GThread *thread;
};

gpointer worker_main(gpointer data) {
  auto *w = static_cast<worker *>(data);
  g_main_context_push_thread_default(w->context);
  g_main_loop_run(w->loop);
  g_main_context_pop_thread_default(w->context);
  return nullptr;
}

void worker_start(worker *w) {
  w->context = g_main_context_new();
  w->loop = g_main_loop_new(w->context, FALSE);
  w->thread = g_thread_new("test-worker", worker_main, w);
}

void worker_stop(worker *w) {
  g_main_loop_quit(w->loop);
  g_thread_join(w->thread);
  g_main_loop_unref(w->loop);
  g_main_context_unref(w->context);
}

gpointer record_thread(gpointer data) {
  *static_cast<GThread **>(data) = g_thread_self();
  return GINT_TO_POINTER(42);
}

void destroy_count(gpointer data) {
  (*static_cast<int *>(data))++;
}

gpointer noop(gpointer) {
  return nullptr;
}

/* The function runs on the worker that iterates the context, and its result
 * comes back to the waiting caller. */
void test_invoke_sync_on_worker() {
  worker w{};
  worker_start(&w);

  GThread *ran_on = nullptr;
  gpointer result = velmora_shared_utils_context_invoke_sync(w.context, record_thread, &ran_on);
  g_assert_cmpint(GPOINTER_TO_INT(result), ==, 42);
  g_assert_true(ran_on == w.thread);

  int destroyed = 0;
  velmora_shared_utils_context_invoke_sync_full(w.context, noop, &destroyed, destroy_count);
  g_assert_cmpint(destroyed, ==, 1);

  worker_stop(&w);
}

/* The caller's own thread-default context (which nobody else runs) executes
 * the function at once on the calling thread instead of deadlocking. */
void test_invoke_sync_own_context() {
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GThread *ran_on = nullptr;
  gpointer result = velmora_shared_utils_context_invoke_sync(context, record_thread, &ran_on);
  g_main_context_pop_thread_default(context);
  g_assert_cmpint(GPOINTER_TO_INT(result), ==, 42);
  g_assert_true(ran_on == g_thread_self());
}

gboolean count_tick(gpointer data) {
  return ++*static_cast<int *>(data) < 3 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

/* The timeout is attached to the given context, not the default one, and the
 * caller may cancel it by destroying the returned source. */
void test_timeout_add_full() {
  g_autoptr(GMainContext) context = g_main_context_new();
  int ticks = 0, destroyed = 0;
  GSource *source = velmora_shared_utils_context_timeout_add_full(
      context, G_PRIORITY_HIGH, 1, count_tick, &ticks, nullptr);
  g_assert_true(g_source_get_context(source) == context);
  g_assert_cmpint(g_source_get_priority(source), ==, G_PRIORITY_HIGH);

  while (ticks < 3)
    g_main_context_iteration(context, TRUE);
  g_assert_true(g_source_is_destroyed(source));
  g_source_unref(source);

  GSource *cancelled = velmora_shared_utils_context_timeout_add_full(
      context, G_PRIORITY_DEFAULT, 60000, count_tick, &destroyed, destroy_count);
  g_source_destroy(cancelled);
  g_source_unref(cancelled);
  g_assert_cmpint(destroyed, ==, 1);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  g_test_add_func("/shared-utils/invoke-sync/worker", test_invoke_sync_on_worker);
  g_test_add_func("/shared-utils/invoke-sync/own-context", test_invoke_sync_own_context);
  g_test_add_func("/shared-utils/timeout-add-full", test_timeout_add_full);
  return g_test_run();
}
