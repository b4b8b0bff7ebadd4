/* The blocking helpers that change a queue or a timeline on the main context
 * from another thread. */
#include <velmora/velmora.h>

#include "velmora-utils-private.h"

#include <functional>

namespace {

/* Runs @work on a new thread while a main loop runs the main context, as in
 * an application, and returns once the thread finished. The thread starts
 * from inside the loop: a running loop holds the context, so the helpers
 * must hand their work over to it. */
void run_on_thread(const std::function<void()> &work) {
  // The job lives on run_on_thread's stack and is shared by the idle callback, the worker thread
  // and the completion idle. It stays valid because run_on_thread returns only after the loop has
  // quit and the thread has been joined. The done flag tells a normal finish apart from the
  // timeout.
  struct job {
    const std::function<void()> *work;
    GMainLoop *loop;
    GThread *thread;
    gboolean done;
  } j{&work, g_main_loop_new(nullptr, FALSE), nullptr, FALSE};

  // The idle is dispatched only once g_main_loop_run owns the default context, so the worker
  // starts while the loop is already running.
  g_idle_add(
      [](gpointer data) noexcept -> gboolean {
        auto *jp = static_cast<job *>(data);
        // The thread is stored in the job so that run_on_thread can join it after the loop quits.
        jp->thread = g_thread_new(
            "list-helper",
            [](gpointer data) noexcept -> gpointer {
              auto *jp = static_cast<job *>(data);
              (*jp->work)();
              // The completion is handed back to the main context rather than set from the worker,
              // so done and the quit happen on the main thread. This idle is queued only after the
              // blocking helpers inside work have returned, so every change they made is already
              // done when the loop stops.
              g_idle_add(
                  [](gpointer data) noexcept -> gboolean {
                    auto *jp = static_cast<job *>(data);
                    jp->done = TRUE;
                    g_main_loop_quit(jp->loop);
                    return G_SOURCE_REMOVE;
                  },
                  jp);
              return nullptr;
            },
            jp);
        return G_SOURCE_REMOVE;
      },
      &j);
  // If work hangs, this 30 s timeout quits the loop, and the assertion on done below then fails
  // instead of blocking forever.
  guint timeout = g_timeout_add_seconds(
      30,
      [](gpointer loop) noexcept -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop *>(loop));
        return G_SOURCE_REMOVE;
      },
      j.loop);

  g_main_loop_run(j.loop);
  // done is still FALSE here only when the timeout, not the completion idle, quit the loop.
  g_assert_true(j.done);
  g_source_remove(timeout);
  // The worker's last step after queuing the completion idle is its return, so this join finishes
  // promptly.
  g_thread_join(j.thread);
  g_main_loop_unref(j.loop);
}

// main_thread is captured on the test's thread before any helper runs. Once wrong_thread is TRUE
// it stays TRUE for the rest of the test.
struct thread_check {
  GThread *main_thread;
  gboolean wrong_thread = FALSE;
};

void on_items_changed(GListModel *, guint, guint, guint, gpointer user_data) noexcept {
  auto *check = static_cast<thread_check *>(user_data);
  // |= keeps one emission from a foreign thread recorded even if later emissions come from the
  // main thread.
  check->wrong_thread |= g_thread_self() != check->main_thread;
}

enum class after { none, present, absent };

struct insert_case {
  const gchar *path;
  after where;
  guint expected_index;
};

// With queue [a, b]: no after-item puts the new item at 0, after a puts it at 1, and an item that
// is not in the queue makes it appended at 2.
const insert_case insert_cases[] = {
    {"/utils/queue-insert/no-after-item-goes-first", after::none, 0},
    {"/utils/queue-insert/after-queued-item", after::present, 1},
    {"/utils/queue-insert/after-foreign-item-appends", after::absent, 2},
};

void test_queue_insert(gconstpointer data) {
  auto *tc = static_cast<const insert_case *>(data);
  g_autoptr(VelmoraPlayer) player = velmora_player_new();
  VelmoraQueue *queue = velmora_player_get_queue(player);
  g_autoptr(VelmoraMediaItem) a = velmora_media_item_new("file:///u/a.ogg");
  g_autoptr(VelmoraMediaItem) b = velmora_media_item_new("file:///u/b.ogg");
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///u/new.ogg");
  g_autoptr(VelmoraMediaItem) foreign = velmora_media_item_new("file:///u/foreign.ogg");
  thread_check check{g_thread_self()};

  velmora_queue_add_item(queue, a);
  velmora_queue_add_item(queue, b);
  // The handler is connected after the two direct adds, so it sees only emissions caused by the
  // helper.
  g_signal_connect(queue, "items-changed", G_CALLBACK(on_items_changed), &check);

  VelmoraMediaItem *after_item = tc->where == after::none      ? nullptr
                                 : tc->where == after::present ? a
                                                               : foreign;
  // The helper is called on the worker thread and blocks until the main context has done the
  // insert, so find_item below already sees the new item.
  run_on_thread([&] { velmora_utils_queue_insert_on_main_sync(queue, item, after_item); });

  // G_MAXUINT is not a valid index among three items, so a find that never writes index would fail
  // the comparison.
  guint index = G_MAXUINT;
  g_assert_true(velmora_queue_find_item(queue, item, &index));
  g_assert_cmpuint(index, ==, tc->expected_index);
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 3);
  g_assert_false(check.wrong_thread);
}

void test_queue_append_remove_clear() {
  g_autoptr(VelmoraPlayer) player = velmora_player_new();
  VelmoraQueue *queue = velmora_player_get_queue(player);
  g_autoptr(VelmoraMediaItem) a = velmora_media_item_new("file:///u/a.ogg");
  g_autoptr(VelmoraMediaItem) b = velmora_media_item_new("file:///u/b.ogg");
  thread_check check{g_thread_self()};
  g_signal_connect(queue, "items-changed", G_CALLBACK(on_items_changed), &check);

  // Each append blocks until it is done on the main context, so a lands before b and b ends at
  // index 1.
  run_on_thread([&] {
    velmora_utils_queue_append_on_main_sync(queue, a);
    velmora_utils_queue_append_on_main_sync(queue, b);
  });
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 2);
  guint index;
  g_assert_true(velmora_queue_find_item(queue, b, &index));
  g_assert_cmpuint(index, ==, 1);

  run_on_thread([&] { velmora_utils_queue_remove_on_main_sync(queue, a); });
  g_assert_false(velmora_queue_find_item(queue, a, nullptr));
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 1);

  run_on_thread([&] { velmora_utils_queue_clear_on_main_sync(queue); });
  g_assert_cmpuint(velmora_queue_get_n_items(queue), ==, 0);
  g_assert_false(check.wrong_thread);
}

// The marker and its twin are separate objects built from the same arguments.
void test_timeline_insert_remove() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///u/a.mkv");
  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);
  g_autoptr(VelmoraMarker) marker = velmora_marker_new(VELMORA_MARKER_TYPE_CHAPTER, "C", 1, 2);
  g_autoptr(VelmoraMarker) twin = velmora_marker_new(VELMORA_MARKER_TYPE_CHAPTER, "C", 1, 2);
  thread_check check{g_thread_self()};
  g_signal_connect(timeline, "items-changed", G_CALLBACK(on_items_changed), &check);

  run_on_thread([&] { velmora_utils_timeline_insert_on_main_sync(timeline, marker); });
  g_assert_cmpuint(velmora_timeline_get_n_markers(timeline), ==, 1);

  // Removing by the twin empties the timeline, so timeline removal matches markers by value and
  // not by identity.
  run_on_thread([&] { velmora_utils_timeline_remove_on_main_sync(timeline, twin); });
  g_assert_cmpuint(velmora_timeline_get_n_markers(timeline), ==, 0);
  g_assert_false(check.wrong_thread);
}

} // namespace

// Each case is registered with a pointer into the static insert_cases array, so the data outlives
// the test run.
int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  for (const auto &tc : insert_cases)
    g_test_add_data_func(tc.path, &tc, test_queue_insert);
  g_test_add_func("/utils/queue-append-remove-clear", test_queue_append_remove_clear);
  g_test_add_func("/utils/timeline-insert-remove", test_timeline_insert_remove);

  return g_test_run();
}
