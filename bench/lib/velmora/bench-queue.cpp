/* Queue scale: appends N items to a player's queue, then selects, moves and
 * removes items in it, for growing N, and reports the cost per operation. With
 * linear growth the cost per operation stays flat as N grows.
 */
#include <velmora/velmora.h>

#include <cstdio>
#include <vector>

namespace {

double now_ms() {
  return g_get_monotonic_time() / 1000.0;
}

// Runs every pending main-context event without blocking, so work queued by one phase
// (notifications, for example) is done before the next phase's clock starts instead of being
// counted in it.
void drain() {
  while (g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, FALSE);
}

struct figures {
  double append_ms, select_ms, move_ms, remove_ms;
};

// Each size gets a fresh player, each phase is timed on its own, and events are drained between
// phases. ops must stay below n, because the remove phase draws from a queue that shrinks by one
// per step.
figures run(guint n, guint ops) {
  figures f{};
  VelmoraPlayer *player = velmora_player_new();
  VelmoraQueue *queue = velmora_player_get_queue(player);
  // Seeding with n gives each size the same sequence of indices on every run.
  GRand *rand = g_rand_new_with_seed(n);

  double t0 = now_ms();
  for (guint i = 0; i < n; i++) {
    g_autofree char *uri = g_strdup_printf("file:///nonexistent/bench/item-%u.mkv", i);
    VelmoraMediaItem *item = velmora_media_item_new(uri);
    velmora_queue_add_item(queue, item);
    gst_object_unref(item);
  }
  f.append_ms = now_ms() - t0;
  drain();

  t0 = now_ms();
  for (guint i = 0; i < ops; i++)
    velmora_queue_select_index(queue, g_rand_int_range(rand, 0, n));
  f.select_ms = now_ms() - t0;
  drain();

  t0 = now_ms();
  for (guint i = 0; i < ops; i++) {
    VelmoraMediaItem *item = velmora_queue_get_item(queue, g_rand_int_range(rand, 0, n));
    velmora_queue_reposition_item(queue, item, g_rand_int_range(rand, 0, n));
    gst_object_unref(item);
  }
  f.move_ms = now_ms() - t0;
  drain();

  t0 = now_ms();
  // g_rand_int_range excludes its end, and after i removals the queue holds n - i items, so every
  // drawn index is in range.
  for (guint i = 0; i < ops; i++)
    velmora_queue_remove_index(queue, g_rand_int_range(rand, 0, n - i));
  f.remove_ms = now_ms() - t0;
  drain();

  g_rand_free(rand);
  gst_object_unref(player);
  drain();
  return f;
}

} // namespace

int main(int argc, char **argv) {
  velmora_init(&argc, &argv);

  constexpr guint ops = 1000;
  printf("%8s %14s %14s %14s %14s   (microseconds per operation)\n", "items", "append", "select",
         "move", "remove");
  std::vector<figures> all;
  for (guint n : {1250u, 2500u, 5000u, 10000u}) {
    figures f = run(n, ops);
    all.push_back(f);
    // Append is divided by n, the number of adds; the other phases are divided by ops.
    printf("%8u %14.2f %14.2f %14.2f %14.2f\n", n, 1000.0 * f.append_ms / n,
           1000.0 * f.select_ms / ops, 1000.0 * f.move_ms / ops, 1000.0 * f.remove_ms / ops);
  }
  const figures &small = all.front(), &large = all.back();
  // Append's total is normalized per item. The other phases did the same number of ops at both
  // sizes, so their ratio of totals is already the per-operation growth. For example, append
  // taking 10 ms at 1250 and 80 ms at 10000 gives (80/10000)/(10/1250) = 1.0.
  printf("growth of cost per operation, 10000 vs 1250 items: append %.2f, select %.2f, move %.2f, "
         "remove %.2f (1.0 = linear total cost)\n",
         (large.append_ms / 10000) / (small.append_ms / 1250), large.select_ms / small.select_ms,
         large.move_ms / small.move_ms, large.remove_ms / small.remove_ms);
  return 0;
}
