/* The worker-thread base object, the app bus that carries events back to the
 * application's context, and the run-on-main helpers. */
#include <velmora/velmora.h>

#include "velmora-app-bus-private.h"
#include "velmora-shared-utils-private.h"
#include "velmora-test-utils.h"
#include "velmora-utils-private.h"

#include <string>
#include <vector>

using namespace velmora_test;

/* ---- A minimal subclass that records where its hooks ran ---- */

#define TEST_TYPE_WORKER (test_worker_get_type())
G_DECLARE_FINAL_TYPE(TestWorker, test_worker, TEST, WORKER, VelmoraThreadedObject)

struct _TestWorker {
  VelmoraThreadedObject parent;

  GThread *start_thread;
  GMainContext *start_context;
};

G_DEFINE_FINAL_TYPE(TestWorker, test_worker, VELMORA_TYPE_THREADED_OBJECT)

namespace {

/* The object may be gone when its worker stops, so this is kept outside it. */
gint stop_count;
GThread *stop_thread;

void reset_stop_record() {
  g_atomic_int_set(&stop_count, 0);
  g_atomic_pointer_set(&stop_thread, nullptr);
}

} // namespace

static void test_worker_thread_start(VelmoraThreadedObject *object) {
  auto *self = TEST_WORKER(object);

  self->start_thread = g_thread_self();
  self->start_context = g_main_context_get_thread_default();
}

static void test_worker_thread_stop(VelmoraThreadedObject *object) {
  g_atomic_pointer_set(&stop_thread, g_thread_self());
  g_atomic_int_inc(&stop_count);
}

static void test_worker_init(TestWorker *self) {}

static void test_worker_class_init(TestWorkerClass *klass) {
  auto *threaded_object_class = VELMORA_THREADED_OBJECT_CLASS(klass);

  threaded_object_class->thread_start = test_worker_thread_start;
  threaded_object_class->thread_stop = test_worker_thread_stop;
}

namespace {

gpointer current_thread(gpointer) {
  return g_thread_self();
}

/* Construction returns with a running worker on a context of its own; the
 * last reference dropped elsewhere stops the worker on its own thread. */
void test_start_and_stop() {
  reset_stop_record();

  auto *worker = TEST_WORKER(g_object_new(TEST_TYPE_WORKER, nullptr));
  GMainContext *context = velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(worker));

  g_assert_nonnull(context);
  g_assert_true(context != g_main_context_default());
  g_assert_true(worker->start_context == context);
  g_assert_true(worker->start_thread != g_thread_self());

  /* Work attached to the context runs on the worker */
  gpointer ran_on = velmora_shared_utils_context_invoke_sync(context, current_thread, nullptr);
  g_assert_true(ran_on == worker->start_thread);

  GThread *worker_thread = worker->start_thread;
  gpointer weak = worker;
  g_object_add_weak_pointer(G_OBJECT(worker), &weak);
  gst_object_unref(worker);

  g_assert_null(weak);
  g_assert_cmpint(g_atomic_int_get(&stop_count), ==, 1);
  g_assert_true(g_atomic_pointer_get(&stop_thread) == worker_thread);
}

gint finalized;

gboolean unref_on_worker(gpointer data) noexcept {
  gst_object_unref(data);
  return G_SOURCE_REMOVE;
}

/* Dropping the last reference from one of the worker's own callbacks must
 * neither wait on itself nor touch the object after it is gone. */
void test_release_on_worker() {
  reset_stop_record();
  g_atomic_int_set(&finalized, 0);

  auto *worker = TEST_WORKER(g_object_new(TEST_TYPE_WORKER, nullptr));
  GThread *worker_thread = worker->start_thread;

  g_object_weak_ref(
      G_OBJECT(worker), [](gpointer, GObject *) { g_atomic_int_set(&finalized, 1); }, nullptr);

  GSource *source = g_idle_source_new();
  g_source_set_callback(source, unref_on_worker, worker, nullptr);
  g_source_attach(source, velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(worker)));
  g_source_unref(source);

  g_assert_true(wait_until([] {
    return g_atomic_int_get(&finalized) == 1 && g_atomic_int_get(&stop_count) == 1;
  }));
  g_assert_true(g_atomic_pointer_get(&stop_thread) == worker_thread);
}

/* ---- App bus ---- */

struct notify_record {
  std::vector<std::string> names;
  std::vector<GThread *> threads;
};

void record_notify(GObject *object, GParamSpec *pspec, notify_record *record) {
  record->names.emplace_back(pspec->name);
  record->threads.push_back(g_thread_self());
}

struct post_data {
  VelmoraAppBus *app_bus;
  GstObject *src;
};

gpointer post_notifications(gpointer data) {
  auto *d = static_cast<post_data *>(data);
  GObjectClass *klass = G_OBJECT_GET_CLASS(d->src);
  const gchar *names[] = {"name", "async-handling", "message-forward", "name"};

  for (const gchar *name : names)
    velmora_app_bus_post_prop_notify(d->app_bus, d->src, g_object_class_find_property(klass, name));
  return nullptr;
}

/* Notifications posted on another thread are delivered on the context of the
 * thread that made the bus, in posting order. */
void test_app_bus_delivery() {
  VelmoraAppBus *app_bus = velmora_app_bus_new();
  GstElement *bin = gst_bin_new("source");
  notify_record record;

  g_signal_connect(bin, "notify", G_CALLBACK(record_notify), &record);

  post_data data{app_bus, GST_OBJECT(bin)};
  g_thread_join(g_thread_new("poster", post_notifications, &data));
  g_assert_true(record.names.empty());

  g_assert_true(wait_until([&] { return record.names.size() == 4; }));
  const std::vector<std::string> expected = {"name", "async-handling", "message-forward", "name"};
  g_assert_true(record.names == expected);
  for (GThread *thread : record.threads)
    g_assert_true(thread == g_thread_self());

  gst_bus_set_flushing(GST_BUS(app_bus), TRUE);
  gst_bus_remove_watch(GST_BUS(app_bus));
  gst_object_unref(app_bus);
  gst_object_unref(bin);
}

struct unrun_data {
  GMainContext *context;
  VelmoraPlayer *player;
};

gpointer make_player_on_own_context(gpointer data) {
  auto *d = static_cast<unrun_data *>(data);

  g_main_context_push_thread_default(d->context);
  d->player = velmora_player_new();
  g_main_context_pop_thread_default(d->context);
  return nullptr;
}

/* A player delivers on the context of the thread that made it: while nobody
 * runs that context, nothing arrives, however long the main context runs. */
void test_player_on_unrun_context() {
  unrun_data d{g_main_context_new(), nullptr};
  signal_counter autoplay;

  g_thread_join(g_thread_new("creator", make_player_on_own_context, &d));
  autoplay.connect(d.player, "notify::autoplay");

  velmora_player_set_autoplay(d.player, TRUE);
  g_assert_true(velmora_player_get_autoplay(d.player));
  run_for(300);
  g_assert_cmpint(autoplay.count, ==, 0);

  while (g_main_context_iteration(d.context, FALSE)) {
  }
  g_assert_cmpint(autoplay.count, ==, 1);
  g_assert_true(autoplay.thread == g_thread_self());

  autoplay.disconnect();
  /* Released off the thread that made it, the player is let go of on its
   * own worker; what it still posted to its context holds it until that
   * context runs. */
  release_and_wait_finalized(d.player, d.context);
  g_main_context_unref(d.context);
}

/* ---- Run-on-main helpers ---- */

struct notify_on_main_data {
  GObject *object;
  GParamSpec *pspec;
};

gpointer notify_from_thread(gpointer data) {
  auto *d = static_cast<notify_on_main_data *>(data);
  velmora_utils_props_notify_on_main_sync(d->object, &d->pspec, 1);
  return nullptr;
}

gboolean notify_from_owner(gpointer data) noexcept {
  auto *d = static_cast<notify_on_main_data *>(data);
  auto *counter = static_cast<signal_counter *>(g_object_get_data(d->object, "counter"));
  gint before = counter->count;

  /* The owner of the main context gets the notification at once */
  velmora_utils_props_notify_on_main_sync(d->object, &d->pspec, 1);
  g_assert_cmpint(counter->count, ==, before + 1);
  return G_SOURCE_REMOVE;
}

void test_prop_notify_on_main_sync() {
  GstElement *bin = gst_bin_new(nullptr);
  signal_counter counter;
  notify_on_main_data d{G_OBJECT(bin),
                        g_object_class_find_property(G_OBJECT_GET_CLASS(bin), "name")};

  counter.connect(bin, "notify::name");
  g_object_set_data(G_OBJECT(bin), "counter", &counter);

  GThread *thread = g_thread_new("notifier", notify_from_thread, &d);
  g_assert_true(counter.wait_for(1));
  g_assert_true(counter.thread == g_thread_self());
  g_thread_join(thread);

  g_idle_add(notify_from_owner, &d);
  g_assert_true(counter.wait_for(2));

  counter.disconnect();
  gst_object_unref(bin);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  g_test_add_func("/threaded-object/start-and-stop", test_start_and_stop);
  g_test_add_func("/threaded-object/release-on-worker", test_release_on_worker);
  g_test_add_func("/app-bus/delivery", test_app_bus_delivery);
  g_test_add_func("/app-bus/player-on-unrun-context", test_player_on_unrun_context);
  g_test_add_func("/utils/prop-notify-on-main-sync", test_prop_notify_on_main_sync);

  return g_test_run();
}
