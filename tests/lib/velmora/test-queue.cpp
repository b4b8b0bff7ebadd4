/* Queue operations on a real player's queue: insertion, moves, removal,
 * selection and their index arithmetic and announcements. Nothing is played:
 * without autoplay the player only loads the current item. */
#include <velmora/velmora.h>

#include <vector>

namespace {

// NONE serves both as the no-selection index and as the unset value for the recorded items-changed
// fields.
constexpr guint NONE = G_MAXUINT;

// The fixture records what the queue announces. Tests compare these counts against their cases
// after drain().
struct fixture {
  VelmoraPlayer *player = nullptr;
  VelmoraQueue *queue = nullptr;
  // The queue holds references of its own; teardown asserts that each item finalizes once these
  // are dropped.
  std::vector<VelmoraMediaItem *> items; /* our own references */

  // position, removed and added hold only the last items-changed emission, which is why tests
  // first assert n_changes == 1.
  guint n_changes = 0, position = 0, removed = 0, added = 0;
  guint n_items_notifies = 0, current_index_notifies = 0, current_item_notifies = 0;
};

void on_items_changed(GListModel *, guint position, guint removed, guint added,
                      gpointer user_data) noexcept {
  auto *f = static_cast<fixture *>(user_data);
  f->n_changes++;
  f->position = position;
  f->removed = removed;
  f->added = added;
}

// One handler on the generic notify signal dispatches by property name, so a single connection
// counts all three properties.
void on_notify(GObject *, GParamSpec *pspec, gpointer user_data) noexcept {
  auto *f = static_cast<fixture *>(user_data);
  if (g_str_equal(pspec->name, "n-items"))
    f->n_items_notifies++;
  else if (g_str_equal(pspec->name, "current-index"))
    f->current_index_notifies++;
  else if (g_str_equal(pspec->name, "current-item"))
    f->current_item_notifies++;
}

/* Delivers what the player posted for the application. */
void drain() {
  // This iterates without blocking until no source is dispatched, so each announcement already
  // queued is delivered before the counts are read.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

VelmoraMediaItem *make_item(guint n) {
  g_autofree gchar *uri = g_strdup_printf("file:///queue/item-%u.mkv", n);
  return velmora_media_item_new(uri);
}

void reset_counts(fixture *f) {
  // Announcements queued by setup are drained before the counters are zeroed; otherwise they would
  // count against the test.
  drain();
  f->n_changes = f->n_items_notifies = f->current_index_notifies = f->current_item_notifies = 0;
  f->position = f->removed = f->added = NONE;
}

/* Fills the queue with @n items and selects @current (NONE: no selection). */
void setup(fixture *f, guint n, guint current) {
  f->player = velmora_player_new();
  f->queue = velmora_player_get_queue(f->player);
  g_signal_connect(f->queue, "items-changed", G_CALLBACK(on_items_changed), f);
  g_signal_connect(f->queue, "notify", G_CALLBACK(on_notify), f);

  for (guint i = 0; i < n; i++) {
    f->items.push_back(make_item(i));
    velmora_queue_add_item(f->queue, f->items.back());
  }
  // Selecting NONE must also return TRUE, as it does for an empty queue in the first insert case
  // and for the no-selection cases.
  g_assert_true(velmora_queue_select_index(f->queue, current));
  reset_counts(f);
}

void teardown(fixture *f) {
  // Dropping the player releases the queue's references; g_assert_finalize_object then drops ours
  // and requires the item to finalize.
  g_clear_object(&f->player);
  for (VelmoraMediaItem *item : f->items)
    g_assert_finalize_object(item);
}

/* The queue's order as indices of f->items. */
void assert_order(fixture *f, std::vector<guint> order) {
  // The check covers the count, the identity of each item, that the queue is each item's parent,
  // and that the index just past the end yields NULL.
  g_assert_cmpuint(velmora_queue_get_n_items(f->queue), ==, order.size());
  for (guint i = 0; i < order.size(); i++) {
    g_autoptr(VelmoraMediaItem) item = velmora_queue_get_item(f->queue, i);
    g_assert_true(item == f->items[order[i]]);
    g_assert_true(gst_object_has_as_parent(GST_OBJECT(item), GST_OBJECT(f->queue)));
  }
  g_autoptr(VelmoraMediaItem) past_end = velmora_queue_get_item(f->queue, order.size());
  g_assert_null(past_end);
}

void assert_current(fixture *f, guint index, VelmoraMediaItem *item) {
  g_autoptr(VelmoraMediaItem) current = velmora_queue_get_current_item(f->queue);
  g_assert_cmpuint(velmora_queue_get_current_index(f->queue), ==, index);
  g_assert_true(current == item);
  guint prop_index;
  // The current-index property must agree with the getter.
  g_object_get(f->queue, "current-index", &prop_index, nullptr);
  g_assert_cmpuint(prop_index, ==, index);
}

/* ---- insertion ---- */

enum class insert_how { at_index, after_item, after_none, after_foreign };

struct insert_case {
  const gchar *path;
  guint n;
  guint current;
  insert_how how;
  gint arg; /* index, or index of the after-item */
  guint expected_position;
  guint expected_current;
};

// For example, with 3 items and current 1: inserting at 0 or at 1 pushes the current item to 2,
// inserting at 2 leaves it at 1, and -1 or 17 append at 3. In an empty queue the inserted item
// becomes current at 0. Inserting after items[1] with current 2 lands at 2 and moves current to 3.
const insert_case insert_cases[] = {
    {"/queue/insert/first-item-becomes-current", 0, NONE, insert_how::at_index, -1, 0, 0},
    {"/queue/insert/before-current", 3, 1, insert_how::at_index, 0, 0, 2},
    {"/queue/insert/at-current", 3, 1, insert_how::at_index, 1, 1, 2},
    {"/queue/insert/after-current", 3, 1, insert_how::at_index, 2, 2, 1},
    {"/queue/insert/append", 3, 1, insert_how::at_index, -1, 3, 1},
    {"/queue/insert/index-past-end-appends", 3, 1, insert_how::at_index, 17, 3, 1},
    {"/queue/insert/no-selection-stays", 3, NONE, insert_how::at_index, 0, 0, NONE},
    {"/queue/insert-after/item", 3, 2, insert_how::after_item, 1, 2, 3},
    {"/queue/insert-after/none-goes-first", 3, 0, insert_how::after_none, 0, 0, 1},
    {"/queue/insert-after/foreign-appends", 3, 0, insert_how::after_foreign, 0, 3, 0},
};

void test_insert(gconstpointer data) {
  auto *tc = static_cast<const insert_case *>(data);
  fixture f;
  setup(&f, tc->n, tc->current);

  VelmoraMediaItem *item = make_item(100);
  f.items.push_back(item);
  g_autoptr(VelmoraMediaItem) foreign = make_item(200);

  switch (tc->how) {
  case insert_how::at_index:
    velmora_queue_insert_item(f.queue, item, tc->arg);
    break;
  case insert_how::after_item:
    velmora_queue_insert_item_after(f.queue, item, f.items[tc->arg]);
    break;
  case insert_how::after_none:
    velmora_queue_insert_item_after(f.queue, item, nullptr);
    break;
  case insert_how::after_foreign:
    velmora_queue_insert_item_after(f.queue, item, foreign);
    break;
  }
  drain();

  g_assert_cmpuint(f.n_changes, ==, 1);
  g_assert_cmpuint(f.position, ==, tc->expected_position);
  g_assert_cmpuint(f.removed, ==, 0);
  g_assert_cmpuint(f.added, ==, 1);
  g_assert_cmpuint(f.n_items_notifies, ==, 1);

  guint found = NONE;
  g_assert_true(velmora_queue_find_item(f.queue, item, &found));
  g_assert_cmpuint(found, ==, tc->expected_position);
  g_assert_false(velmora_queue_find_item(f.queue, foreign, nullptr));

  VelmoraMediaItem *expected_item = nullptr;
  if (tc->expected_current != NONE) {
    // In an empty queue the inserted item itself becomes current; otherwise the previously current
    // item stays current at its possibly shifted index.
    expected_item = (tc->n == 0) ? item : f.items[tc->current];
  }
  assert_current(&f, tc->expected_current, expected_item);
  // current-index notifies exactly when the index changed, while current-item notifies only when
  // the first item filled an empty queue.
  g_assert_cmpuint(f.current_index_notifies, ==, tc->expected_current != tc->current ? 1 : 0);
  g_assert_cmpuint(f.current_item_notifies, ==, tc->n == 0 ? 1 : 0);

  teardown(&f);
}

/* An item is in at most one queue, once. */
void test_insert_duplicate() {
  fixture f;
  setup(&f, 3, 0);

  // Each of these tries to add an item already in this queue, so none of them changes the order or
  // announces anything.
  velmora_queue_add_item(f.queue, f.items[1]);
  velmora_queue_insert_item(f.queue, f.items[2], 0);
  velmora_queue_insert_item_after(f.queue, f.items[0], nullptr);
  drain();
  g_assert_cmpuint(f.n_changes, ==, 0);
  assert_order(&f, {0, 1, 2});

  g_autoptr(VelmoraPlayer) other = velmora_player_new();
  // An item already in one queue is not taken into another queue.
  velmora_queue_add_item(velmora_player_get_queue(other), f.items[1]);
  g_assert_cmpuint(velmora_queue_get_n_items(velmora_player_get_queue(other)), ==, 0);

  teardown(&f);
}

/* ---- reposition ---- */

struct reposition_case {
  const gchar *path;
  guint n;
  guint current;
  guint item;
  gint index;
  guint expected_current;
  guint order[5];
  guint position, count;
};

const reposition_case reposition_cases[] = {
    {"/queue/reposition/current-forward", 3, 0, 0, 2, 2, {1, 2, 0}, 0, 3},
    {"/queue/reposition/over-current-backward", 4, 1, 3, 0, 2, {3, 0, 1, 2}, 0, 4},
    {"/queue/reposition/over-current-forward", 4, 2, 0, 3, 1, {1, 2, 3, 0}, 0, 4},
    {"/queue/reposition/to-current-position", 4, 2, 0, 2, 1, {1, 2, 0, 3}, 0, 3},
    {"/queue/reposition/negative-is-last", 4, 1, 2, -1, 1, {0, 1, 3, 2}, 2, 2},
    {"/queue/reposition/current-backward", 5, 3, 3, 1, 1, {0, 3, 1, 2, 4}, 1, 3},
    {"/queue/reposition/behind-current", 5, 1, 2, 4, 1, {0, 1, 3, 4, 2}, 2, 3},
    {"/queue/reposition/no-selection", 3, NONE, 2, 0, NONE, {2, 0, 1}, 0, 3},
};

void test_reposition(gconstpointer data) {
  auto *tc = static_cast<const reposition_case *>(data);
  fixture f;
  setup(&f, tc->n, tc->current);

  VelmoraMediaItem *current = tc->current != NONE ? f.items[tc->current] : nullptr;
  velmora_queue_reposition_item(f.queue, f.items[tc->item], tc->index);
  drain();

  // The order array has a fixed capacity of 5; only its first n entries apply to a case.
  assert_order(&f, std::vector<guint>(tc->order, tc->order + tc->n));
  assert_current(&f, tc->expected_current, current);

  /* A move is one replacement of the range it spans; counts stay. */
  g_assert_cmpuint(f.n_changes, ==, 1);
  g_assert_cmpuint(f.position, ==, tc->position);
  g_assert_cmpuint(f.removed, ==, tc->count);
  g_assert_cmpuint(f.added, ==, tc->count);
  g_assert_cmpuint(f.n_items_notifies, ==, 0);
  g_assert_cmpuint(f.current_item_notifies, ==, 0);
  g_assert_cmpuint(f.current_index_notifies, ==, tc->expected_current != tc->current ? 1 : 0);

  teardown(&f);
}

/* ---- removal ---- */

struct remove_case {
  const gchar *path;
  guint n;
  guint current;
  guint index;
  gboolean by_item;
  guint expected_current;
  // The expected item is looked up by function because the items exist only after setup has run.
  VelmoraMediaItem *(*expected_item)(fixture *);
};

// Removing the current item clears the selection. Removing an item before the current one shifts
// the index down, as in 3 items with current 2 minus index 0, which leaves the same item current
// at 1.
const remove_case remove_cases[] = {
    {"/queue/remove/current-clears-selection", 3, 1, 1, FALSE, NONE,
     [](fixture *) -> VelmoraMediaItem * { return nullptr; }},
    {"/queue/remove/before-current", 3, 2, 0, FALSE, 1,
     [](fixture *f) { return f->items[2]; }},
    {"/queue/remove/after-current", 3, 0, 2, TRUE, 0, [](fixture *f) { return f->items[0]; }},
    {"/queue/remove/by-item-before-current", 4, 3, 1, TRUE, 2,
     [](fixture *f) { return f->items[3]; }},
};

void test_remove(gconstpointer data) {
  auto *tc = static_cast<const remove_case *>(data);
  fixture f;
  setup(&f, tc->n, tc->current);

  VelmoraMediaItem *removed = f.items[tc->index];
  if (tc->by_item)
    velmora_queue_remove_item(f.queue, removed);
  else
    velmora_queue_remove_index(f.queue, tc->index);
  drain();

  // A removed item no longer has the queue as its parent.
  g_assert_null(gst_object_get_parent(GST_OBJECT(removed)));
  g_assert_false(velmora_queue_find_item(f.queue, removed, nullptr));
  g_assert_cmpuint(velmora_queue_get_n_items(f.queue), ==, tc->n - 1);
  assert_current(&f, tc->expected_current, tc->expected_item(&f));

  g_assert_cmpuint(f.n_changes, ==, 1);
  g_assert_cmpuint(f.position, ==, tc->index);
  g_assert_cmpuint(f.removed, ==, 1);
  g_assert_cmpuint(f.added, ==, 0);
  g_assert_cmpuint(f.n_items_notifies, ==, 1);
  g_assert_cmpuint(f.current_index_notifies, ==, tc->expected_current != tc->current ? 1 : 0);
  // current-item notifies only when the removed item was the current one.
  g_assert_cmpuint(f.current_item_notifies, ==, tc->index == tc->current ? 1 : 0);

  teardown(&f);
}

void test_steal_and_clear() {
  fixture f;
  setup(&f, 3, 2);

  // An out-of-range steal returns NULL, and both the out-of-range remove_index and the removal of
  // a foreign item are no-ops that announce nothing.
  g_assert_null(velmora_queue_steal_index(f.queue, 3));
  velmora_queue_remove_index(f.queue, 7);
  g_autoptr(VelmoraMediaItem) foreign = make_item(300);
  velmora_queue_remove_item(f.queue, foreign);
  drain();
  g_assert_cmpuint(f.n_changes, ==, 0);

  /* The caller gets the reference the queue held. */
  VelmoraMediaItem *stolen = velmora_queue_steal_index(f.queue, 0);
  g_assert_true(stolen == f.items[0]);
  g_assert_null(gst_object_get_parent(GST_OBJECT(stolen)));
  g_object_unref(stolen);
  assert_current(&f, 1, f.items[2]);

  reset_counts(&f);
  // Clearing the two remaining items is a single change at position 0 that removes 2 and also
  // announces the loss of the current item.
  velmora_queue_clear(f.queue);
  drain();
  g_assert_cmpuint(velmora_queue_get_n_items(f.queue), ==, 0);
  assert_current(&f, NONE, nullptr);
  g_assert_cmpuint(f.n_changes, ==, 1);
  g_assert_cmpuint(f.position, ==, 0);
  g_assert_cmpuint(f.removed, ==, 2);
  g_assert_cmpuint(f.current_item_notifies, ==, 1);

  /* Clearing an empty queue announces nothing. */
  reset_counts(&f);
  velmora_queue_clear(f.queue);
  drain();
  g_assert_cmpuint(f.n_changes + f.current_item_notifies, ==, 0);

  teardown(&f);
}

/* ---- selection ---- */

void test_select() {
  fixture f;
  setup(&f, 3, NONE);
  g_autoptr(VelmoraMediaItem) foreign = make_item(400);

  // With no selection, moving to the next or previous item fails, as do selecting an out-of-range
  // index and selecting a foreign item.
  g_assert_false(velmora_queue_select_next_item(f.queue));
  g_assert_false(velmora_queue_select_previous_item(f.queue));
  g_assert_false(velmora_queue_select_index(f.queue, 3));
  g_assert_false(velmora_queue_select_item(f.queue, foreign));
  drain();
  assert_current(&f, NONE, nullptr);
  g_assert_cmpuint(f.current_item_notifies, ==, 0);

  g_assert_true(velmora_queue_select_item(f.queue, f.items[2]));
  g_assert_true(velmora_queue_item_is_current(f.queue, f.items[2]));
  // Selection does not wrap: from the last item next fails, while previous moves to index 1.
  g_assert_false(velmora_queue_select_next_item(f.queue));
  g_assert_true(velmora_queue_select_previous_item(f.queue));
  drain();
  assert_current(&f, 1, f.items[1]);
  g_assert_cmpuint(f.current_item_notifies, ==, 2);

  /* Selecting the current index again changes nothing. */
  g_assert_true(velmora_queue_select_index(f.queue, 1));
  drain();
  g_assert_cmpuint(f.current_item_notifies, ==, 2);

  // Setting the property selects just as select_index does; at index 0, previous then fails.
  g_object_set(f.queue, "current-index", 0, nullptr);
  g_assert_false(velmora_queue_select_previous_item(f.queue));
  g_assert_true(velmora_queue_select_next_item(f.queue));
  drain();
  assert_current(&f, 1, f.items[1]);

  // Selecting NULL succeeds and clears the selection. The total of 5 current-item notifies is the
  // earlier 2 plus the property set, the next and the clear.
  g_assert_true(velmora_queue_select_item(f.queue, nullptr));
  drain();
  assert_current(&f, NONE, nullptr);
  g_assert_cmpuint(f.current_item_notifies, ==, 5);

  teardown(&f);
}

/* ---- settings ---- */

struct setting_case {
  const gchar *path;
  const gchar *name;
  GType type;
  gint value;
};

// Each setting is set to a nonzero value, and later to 0 as its other value.
const setting_case setting_cases[] = {
    {"/queue/setting/progression-mode", "progression-mode", G_TYPE_ENUM,
     VELMORA_QUEUE_PROGRESSION_CAROUSEL},
    {"/queue/setting/gapless", "gapless", G_TYPE_BOOLEAN, TRUE},
    {"/queue/setting/instant", "instant", G_TYPE_BOOLEAN, TRUE},
};

void on_setting_notify(GObject *, GParamSpec *, gpointer user_data) noexcept {
  (*static_cast<guint *>(user_data))++;
}

void test_setting(gconstpointer data) {
  auto *tc = static_cast<const setting_case *>(data);
  fixture f;
  setup(&f, 0, NONE);
  guint notifies = 0;
  g_autofree gchar *signal = g_strdup_printf("notify::%s", tc->name);
  g_signal_connect(f.queue, signal, G_CALLBACK(on_setting_notify), &notifies);

  // Setting the same value a second time is a no-op, so notifies stays at 1 after both rounds.
  for (guint round = 0; round < 2; round++) {
    g_object_set(f.queue, tc->name, tc->value, nullptr);
    drain();
    g_assert_cmpuint(notifies, ==, 1);
  }
  gint value = 0;
  // Enum and boolean properties can both be read into a gint.
  g_object_get(f.queue, tc->name, &value, nullptr);
  g_assert_cmpint(value, ==, tc->value);

  // Changing back to 0 is a real change and notifies once more.
  g_object_set(f.queue, tc->name, 0, nullptr);
  drain();
  g_assert_cmpuint(notifies, ==, 2);

  teardown(&f);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  // Table-driven cases pass pointers into the static arrays as test data.
  for (const auto &tc : insert_cases)
    g_test_add_data_func(tc.path, &tc, test_insert);
  g_test_add_func("/queue/insert/duplicate-ignored", test_insert_duplicate);
  for (const auto &tc : reposition_cases)
    g_test_add_data_func(tc.path, &tc, test_reposition);
  for (const auto &tc : remove_cases)
    g_test_add_data_func(tc.path, &tc, test_remove);
  g_test_add_func("/queue/remove/steal-and-clear", test_steal_and_clear);
  g_test_add_func("/queue/select", test_select);
  for (const auto &tc : setting_cases)
    g_test_add_data_func(tc.path, &tc, test_setting);

  return g_test_run();
}
