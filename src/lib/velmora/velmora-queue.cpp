/* Velmora: the ordered media items of one player and which one is current. */
#include "velmora-queue-private.h"

#include <utility>
#include <vector>

#include "velmora-app-bus-private.h"
#include "velmora-enum-types.h"
#include "velmora-features-triggers-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-media-item-private.h"
#include "velmora-playbin-bus-private.h"
#include "velmora-player-private.h"
#include "velmora-ref-ptr.h"

GST_DEBUG_CATEGORY_STATIC(velmora_queue_debug);
#define GST_CAT_DEFAULT velmora_queue_debug

struct _VelmoraQueue {
  GstObject parent;

  /* Guards items, current_item and current_index; recursive so that queue
   * operations may call each other. */
  GRecMutex rec_lock;
  GPtrArray *items; /* children; removal unparents and releases */
  VelmoraMediaItem *current_item;
  guint current_index;

  /* object lock */
  VelmoraQueueProgressionMode progression_mode;
  gboolean gapless;
  gboolean instant;
  gboolean handled_gapless;
};

enum {
  PROP_0,
  PROP_CURRENT_ITEM,
  PROP_CURRENT_INDEX,
  PROP_N_ITEMS,
  PROP_PROGRESSION_MODE,
  PROP_GAPLESS,
  PROP_INSTANT,
  N_PROPS
};

static GParamSpec *props[N_PROPS];

static void velmora_queue_list_model_iface_init(GListModelInterface *iface);

#define parent_class velmora_queue_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraQueue, velmora_queue, GST_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL,
                                                    velmora_queue_list_model_iface_init)
                                  GST_DEBUG_CATEGORY_INIT(velmora_queue_debug, "velmoraqueue", 0,
                                                          "Velmora Queue"))

namespace {

class rec_lock_guard {
public:
  explicit rec_lock_guard(VelmoraQueue *queue) noexcept : mutex_(&queue->rec_lock) {
    g_rec_mutex_lock(mutex_);
  }
  ~rec_lock_guard() { g_rec_mutex_unlock(mutex_); }
  rec_lock_guard(const rec_lock_guard &) = delete;
  rec_lock_guard &operator=(const rec_lock_guard &) = delete;

private:
  GRecMutex *mutex_;
};

/* Changes are decided under rec_lock and announced after it is released, so
 * that no lock is held across a bus post or a signal emission. Declare the
 * announcer before the lock guard: it runs when the guard is gone. */
class announcer {
public:
  explicit announcer(VelmoraQueue *queue) noexcept : queue_(queue) {}
  ~announcer() { flush(); }
  announcer(const announcer &) = delete;
  announcer &operator=(const announcer &) = delete;

  void model_update(guint position, guint removed, guint added, VelmoraMediaItem *item) {
    entries_.push_back({kind::model, position, removed, added, velmora::ref(item)});
  }
  void current_item_change(VelmoraMediaItem *item) {
    entries_.push_back({kind::current_item, 0, 0, 0, velmora::ref(item)});
  }
  void current_index_change() { entries_.push_back({kind::current_index, 0, 0, 0, {}}); }
  /* Reuses `removed` and `added` as the indexes before and after */
  void move(guint before, guint after) {
    entries_.push_back({kind::move, 0, before, after, {}});
  }

private:
  enum class kind { model, current_item, current_index, move };
  struct entry {
    kind what;
    guint position, removed, added;
    velmora::ref_ptr<VelmoraMediaItem> item;
  };

  void flush();

  VelmoraQueue *queue_;
  std::vector<entry> entries_;
};

} // namespace

static void notify_selection(VelmoraQueue *self, VelmoraPlayer *player, gboolean with_item) {
  if (with_item)
    velmora_player_notify_on_app_context(player, GST_OBJECT_CAST(self), props[PROP_CURRENT_ITEM]);
  velmora_player_notify_on_app_context(player, GST_OBJECT_CAST(self), props[PROP_CURRENT_INDEX]);
}

void announcer::flush() {
  if (entries_.empty())
    return;

  auto player = velmora::adopt(velmora_player_get_from_ancestor(GST_OBJECT_CAST(queue_)));

  for (auto &e : entries_) {
    switch (e.what) {
    case kind::model:
      /* A move changes no count and concerns nobody but list views. */
      if (e.removed != e.added && player) {
        GST_DEBUG_OBJECT(queue_, "Queue changed at %u, removed: %u, added: %u", e.position,
                         e.removed, e.added);
        VelmoraMediaItem *item = e.item.get();
        guint position = e.position;
        if (e.removed == 0 && e.added == 1)
          velmora::tell_managers(
              player.get(),
              [=](VelmoraReactablesManager *m) {
                velmora_reactables_manager_trigger_queue_item_added(m, item, position);
              },
              [=](VelmoraFeaturesManager *m) {
                velmora_features_manager_trigger_queue_item_added(m, item, position);
              });
        else if (e.removed == 1 && e.added == 0)
          velmora::tell_managers(
              player.get(),
              [=](VelmoraReactablesManager *m) {
                velmora_reactables_manager_trigger_queue_item_removed(m, item, position);
              },
              [=](VelmoraFeaturesManager *m) {
                velmora_features_manager_trigger_queue_item_removed(m, item, position);
              });
        else
          velmora::tell_managers(
              player.get(),
              [](VelmoraReactablesManager *m) { velmora_reactables_manager_trigger_queue_cleared(m); },
              [](VelmoraFeaturesManager *m) { velmora_features_manager_trigger_queue_cleared(m); });
      }
      g_list_model_items_changed(G_LIST_MODEL(queue_), e.position, e.removed, e.added);
      if (e.removed != e.added)
        g_object_notify_by_pspec(G_OBJECT(queue_), props[PROP_N_ITEMS]);
      break;
    case kind::current_item: {
      if (!player)
        break;
      gboolean instant;
      {
        velmora::object_lock lock(queue_);
        instant = queue_->instant;
      }
      velmora_playbin_bus_post_current_item_change(
          velmora_player_get_playbin_bus(player.get()), e.item.get(),
          instant ? VELMORA_QUEUE_ITEM_CHANGE_INSTANT : VELMORA_QUEUE_ITEM_CHANGE_NORMAL);
      notify_selection(queue_, player.get(), TRUE);
      break;
    }
    case kind::current_index:
      if (player)
        notify_selection(queue_, player.get(), FALSE);
      break;
    case kind::move: {
      guint before = e.removed, after = e.added;
      velmora::tell_managers(
          player.get(),
          [=](VelmoraReactablesManager *m) {
            velmora_reactables_manager_trigger_queue_item_repositioned(m, before, after);
          },
          [=](VelmoraFeaturesManager *m) {
            velmora_features_manager_trigger_queue_item_repositioned(m, before, after);
          });
      break;
    }
    }
  }
  entries_.clear();
}

static void velmora_queue_init(VelmoraQueue *self) {
  g_rec_mutex_init(&self->rec_lock);
  self->items = g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(gst_object_unparent));
  self->current_index = G_MAXUINT;
  self->progression_mode = VELMORA_QUEUE_PROGRESSION_NONE;
}

static void velmora_queue_dispose(GObject *object) {
  auto *self = VELMORA_QUEUE(object);

  {
    rec_lock_guard lock(self);
    gst_clear_object(&self->current_item);
    self->current_index = G_MAXUINT;
    g_ptr_array_set_size(self->items, 0);
  }

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_queue_finalize(GObject *object) {
  auto *self = VELMORA_QUEUE(object);

  g_ptr_array_unref(self->items);
  g_rec_mutex_clear(&self->rec_lock);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_queue_set_property(GObject *object, guint prop_id, const GValue *value,
                                       GParamSpec *pspec) {
  auto *self = VELMORA_QUEUE(object);

  switch (prop_id) {
  case PROP_CURRENT_INDEX:
    velmora_queue_select_index(self, g_value_get_uint(value));
    break;
  case PROP_PROGRESSION_MODE:
    velmora_queue_set_progression_mode(
        self, static_cast<VelmoraQueueProgressionMode>(g_value_get_enum(value)));
    break;
  case PROP_GAPLESS:
    velmora_queue_set_gapless(self, g_value_get_boolean(value));
    break;
  case PROP_INSTANT:
    velmora_queue_set_instant(self, g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_queue_get_property(GObject *object, guint prop_id, GValue *value,
                                       GParamSpec *pspec) {
  auto *self = VELMORA_QUEUE(object);

  switch (prop_id) {
  case PROP_CURRENT_ITEM:
    g_value_take_object(value, velmora_queue_get_current_item(self));
    break;
  case PROP_CURRENT_INDEX:
    g_value_set_uint(value, velmora_queue_get_current_index(self));
    break;
  case PROP_N_ITEMS:
    g_value_set_uint(value, velmora_queue_get_n_items(self));
    break;
  case PROP_PROGRESSION_MODE:
    g_value_set_enum(value, velmora_queue_get_progression_mode(self));
    break;
  case PROP_GAPLESS:
    g_value_set_boolean(value, velmora_queue_get_gapless(self));
    break;
  case PROP_INSTANT:
    g_value_set_boolean(value, velmora_queue_get_instant(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_queue_class_init(VelmoraQueueClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);
  constexpr auto ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;
  constexpr auto rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  gobject_class->set_property = velmora_queue_set_property;
  gobject_class->get_property = velmora_queue_get_property;
  gobject_class->dispose = velmora_queue_dispose;
  gobject_class->finalize = velmora_queue_finalize;

  /**
   * VelmoraQueue:current-item:
   *
   * The item the player plays or is about to play.
   */
  props[PROP_CURRENT_ITEM] = g_param_spec_object("current-item", "Current Item",
                                                 "The item the player plays or is about to play",
                                                 VELMORA_TYPE_MEDIA_ITEM, ro);
  /**
   * VelmoraQueue:current-index:
   *
   * Index of the current item (G_MAXUINT when none).
   */
  props[PROP_CURRENT_INDEX] =
      g_param_spec_uint("current-index", "Current Index",
                        "Index of the current item (G_MAXUINT when none)", 0, G_MAXUINT,
                        G_MAXUINT, rw);
  /**
   * VelmoraQueue:n-items:
   *
   * Number of items in the queue.
   */
  props[PROP_N_ITEMS] =
      g_param_spec_uint("n-items", "Number of Items", "Number of items in the queue", 0,
                        G_MAXUINT, 0, ro);
  /**
   * VelmoraQueue:progression-mode:
   *
   * Which item plays after the current one ends.
   */
  props[PROP_PROGRESSION_MODE] = g_param_spec_enum(
      "progression-mode", "Progression Mode", "Which item plays after the current one ends",
      VELMORA_TYPE_QUEUE_PROGRESSION_MODE, VELMORA_QUEUE_PROGRESSION_NONE, rw);
  /**
   * VelmoraQueue:gapless:
   *
   * Hand the next item over before the current one ends.
   */
  props[PROP_GAPLESS] = g_param_spec_boolean(
      "gapless", "Gapless", "Hand the next item over before the current one ends", FALSE, rw);
  /**
   * VelmoraQueue:instant:
   *
   * Switch items without stopping the pipeline.
   */
  props[PROP_INSTANT] = g_param_spec_boolean(
      "instant", "Instant", "Switch items without stopping the pipeline", FALSE, rw);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}

static GType velmora_queue_list_model_get_item_type(GListModel *) {
  return VELMORA_TYPE_MEDIA_ITEM;
}

static guint velmora_queue_list_model_get_n_items(GListModel *model) {
  return velmora_queue_get_n_items(VELMORA_QUEUE(model));
}

static gpointer velmora_queue_list_model_get_item(GListModel *model, guint position) {
  return velmora_queue_get_item(VELMORA_QUEUE(model), position);
}

static void velmora_queue_list_model_iface_init(GListModelInterface *iface) {
  iface->get_item_type = velmora_queue_list_model_get_item_type;
  iface->get_n_items = velmora_queue_list_model_get_n_items;
  iface->get_item = velmora_queue_list_model_get_item;
}

static VelmoraQueueProgressionMode get_progression_mode(VelmoraQueue *self) {
  velmora::object_lock lock(self);
  return self->progression_mode;
}

/* All *_unlocked helpers expect rec_lock held. */
static gboolean find_item_unlocked(VelmoraQueue *self, VelmoraMediaItem *item, guint *index) {
  return g_ptr_array_find(self->items, item, index);
}

static void replace_current_item_unlocked(VelmoraQueue *self, VelmoraMediaItem *item, guint index,
                                          announcer &ann) {
  if (self->current_item == item)
    return;

  gst_object_replace(reinterpret_cast<GstObject **>(&self->current_item), GST_OBJECT_CAST(item));
  self->current_index = item ? index : G_MAXUINT;
  if (item)
    velmora_media_item_set_used(item, TRUE);

  GST_DEBUG_OBJECT(self, "Current item: %" GST_PTR_FORMAT ", index: %i", item,
                   static_cast<gint>(self->current_index));
  ann.current_item_change(item);
}

static gboolean select_index_unlocked(VelmoraQueue *self, guint index, announcer &ann) {
  if (index == G_MAXUINT) {
    replace_current_item_unlocked(self, nullptr, G_MAXUINT, ann);
    return TRUE;
  }
  if (index >= self->items->len)
    return FALSE;

  replace_current_item_unlocked(
      self, static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->items, index)), index, ann);
  return TRUE;
}

/* Inserts through the insertion rules: the first item becomes current, and an
 * item appended while the player rests at the end of a consecutive queue
 * continues playback. */
static void insert_item_unlocked(VelmoraQueue *self, VelmoraMediaItem *item, gint index,
                                 VelmoraQueueProgressionMode mode, gboolean player_eos,
                                 announcer &ann) {
  if (find_item_unlocked(self, item, nullptr)) {
    GST_DEBUG_OBJECT(self, "Item %" GST_PTR_FORMAT " is already queued", item);
    return;
  }
  if (!gst_object_set_parent(GST_OBJECT_CAST(item), GST_OBJECT_CAST(self))) {
    GST_WARNING_OBJECT(self, "Item %" GST_PTR_FORMAT " already belongs to another queue", item);
    return;
  }

  guint prev_len = self->items->len;
  guint pos = (index < 0 || static_cast<guint>(index) > prev_len) ? prev_len
                                                                   : static_cast<guint>(index);
  g_ptr_array_insert(self->items, static_cast<gint>(pos), item);

  GST_DEBUG_OBJECT(self, "Inserted item %" GST_PTR_FORMAT " at: %u", item, pos);
  ann.model_update(pos, 0, 1, item);

  if (self->current_item && self->current_index >= pos) {
    self->current_index++;
    ann.current_index_change();
    return;
  }
  if (prev_len == 0) {
    replace_current_item_unlocked(self, item, 0, ann);
    return;
  }
  if (self->current_item && self->current_index + 1 == prev_len &&
      mode == VELMORA_QUEUE_PROGRESSION_CONSECUTIVE && player_eos) {
    GST_DEBUG_OBJECT(self, "Continuing after the end of the queue");
    replace_current_item_unlocked(self, item, pos, ann);
  }
}

static gboolean get_player_eos(VelmoraQueue *self) {
  auto player = velmora::adopt(velmora_player_get_from_ancestor(GST_OBJECT_CAST(self)));
  return player ? velmora_player_get_eos(player.get()) : FALSE;
}

/* Returns a new reference to the item that follows the current one in
 * @mode, or nullptr. */
static VelmoraMediaItem *choose_next_item_unlocked(VelmoraQueue *self,
                                                   VelmoraQueueProgressionMode mode) {
  if (!self->current_item) {
    GST_DEBUG_OBJECT(self, "No current item, can not advance");
    return nullptr;
  }

  guint len = self->items->len;
  VelmoraMediaItem *next = nullptr;

  switch (mode) {
  case VELMORA_QUEUE_PROGRESSION_NONE:
    break;
  case VELMORA_QUEUE_PROGRESSION_CONSECUTIVE:
    if (self->current_index + 1 < len)
      next = static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->items, self->current_index + 1));
    break;
  case VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM:
    next = self->current_item;
    break;
  case VELMORA_QUEUE_PROGRESSION_CAROUSEL:
    next = static_cast<VelmoraMediaItem *>(
        g_ptr_array_index(self->items, self->current_index + 1 < len ? self->current_index + 1 : 0));
    break;
  case VELMORA_QUEUE_PROGRESSION_SHUFFLE: {
    GRand *rand = g_rand_new();
    std::vector<VelmoraMediaItem *> unused;

    for (guint i = 0; i < len; i++) {
      auto *item = static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->items, i));
      if (!velmora_media_item_get_used(item))
        unused.push_back(item);
    }
    if (!unused.empty()) {
      next = unused[g_rand_int_range(rand, 0, static_cast<gint32>(unused.size()))];
    } else {
      /* Every item was played in this cycle: start a new one. */
      GST_DEBUG_OBJECT(self, "Shuffle cycle complete, starting a new one");
      for (guint i = 0; i < len; i++)
        velmora_media_item_set_used(static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->items, i)),
                                    FALSE);
      next = static_cast<VelmoraMediaItem *>(
          g_ptr_array_index(self->items, g_rand_int_range(rand, 0, static_cast<gint32>(len))));
    }
    g_rand_free(rand);
    break;
  }
  }

  GST_DEBUG_OBJECT(self, "Next item with mode %i: %" GST_PTR_FORMAT, mode, next);
  return next ? static_cast<VelmoraMediaItem *>(gst_object_ref(next)) : nullptr;
}

VelmoraQueue *velmora_queue_new(void) {
  auto *queue = static_cast<VelmoraQueue *>(g_object_new(VELMORA_TYPE_QUEUE, nullptr));
  gst_object_ref_sink(queue);
  return queue;
}

/**
 * velmora_queue_add_item:
 * @queue: a #VelmoraQueue
 * @item: a #VelmoraMediaItem
 *
 * Appends @item. An item already in the queue is ignored. The first item
 * added to an empty queue becomes the current one and is loaded.
 */
void velmora_queue_add_item(VelmoraQueue *self, VelmoraMediaItem *item) {
  velmora_queue_insert_item(self, item, -1);
}

/**
 * velmora_queue_insert_item:
 * @queue: a #VelmoraQueue
 * @item: a #VelmoraMediaItem
 * @index: position, or a negative value to append
 *
 * Inserts @item at @index. An item already in the queue is ignored.
 */
void velmora_queue_insert_item(VelmoraQueue *self, VelmoraMediaItem *item, gint index) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));

  VelmoraQueueProgressionMode mode = get_progression_mode(self);
  gboolean player_eos = get_player_eos(self);

  announcer ann(self);
  rec_lock_guard lock(self);
  insert_item_unlocked(self, item, index, mode, player_eos, ann);
}

/**
 * velmora_queue_insert_item_after:
 * @queue: a #VelmoraQueue
 * @item: a #VelmoraMediaItem
 * @after_item: (nullable): the item to insert after
 *
 * Inserts @item directly after @after_item, at the front when @after_item
 * is %NULL, or at the end when @after_item is not in the queue.
 */
void velmora_queue_insert_item_after(VelmoraQueue *self, VelmoraMediaItem *item,
                                     VelmoraMediaItem *after_item) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));
  g_return_if_fail(after_item == nullptr || VELMORA_IS_MEDIA_ITEM(after_item));

  VelmoraQueueProgressionMode mode = get_progression_mode(self);
  gboolean player_eos = get_player_eos(self);

  announcer ann(self);
  rec_lock_guard lock(self);

  gint index = 0;
  if (after_item) {
    guint found;
    index = find_item_unlocked(self, after_item, &found) ? static_cast<gint>(found) + 1 : -1;
  }
  insert_item_unlocked(self, item, index, mode, player_eos, ann);
}

/**
 * velmora_queue_reposition_item:
 * @queue: a #VelmoraQueue
 * @item: a #VelmoraMediaItem in the queue
 * @index: the new position, or a negative value for the last one
 *
 * Moves @item to @index. The current item stays current.
 */
void velmora_queue_reposition_item(VelmoraQueue *self, VelmoraMediaItem *item, gint index) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));

  announcer ann(self);
  rec_lock_guard lock(self);

  guint o;
  if (!find_item_unlocked(self, item, &o))
    return;

  guint last = self->items->len - 1;
  guint n = (index < 0 || static_cast<guint>(index) > last) ? last : static_cast<guint>(index);
  if (n == o)
    return;

  /* Moving within the array keeps the parent link. */
  gpointer moved = g_ptr_array_steal_index(self->items, o);
  g_ptr_array_insert(self->items, static_cast<gint>(n), moved);

  GST_DEBUG_OBJECT(self, "Repositioned item from %u to %u", o, n);
  ann.move(o, n);

  if (self->current_item) {
    guint c = self->current_index;
    if (c < o && c >= n)
      c++;
    else if (c == o)
      c = n;
    else if (c > o && n >= c)
      c--;
    if (c != self->current_index) {
      self->current_index = c;
      ann.current_index_change();
    }
  }

  guint count = (o > n ? o - n : n - o) + 1;
  ann.model_update(MIN(o, n), count, count, nullptr);
}

static VelmoraMediaItem *steal_index_unlocked(VelmoraQueue *self, guint index, announcer &ann) {
  if (index >= self->items->len)
    return nullptr;

  if (self->current_item && index == self->current_index) {
    replace_current_item_unlocked(self, nullptr, G_MAXUINT, ann);
  } else if (self->current_item && index < self->current_index) {
    self->current_index--;
    ann.current_index_change();
  }

  auto *item = static_cast<VelmoraMediaItem *>(g_ptr_array_steal_index(self->items, index));
  gst_object_ref(item);
  gst_object_unparent(GST_OBJECT_CAST(item));

  GST_DEBUG_OBJECT(self, "Removed item %" GST_PTR_FORMAT " from: %u", item, index);
  ann.model_update(index, 1, 0, item);
  return item;
}

/**
 * velmora_queue_steal_index:
 * @queue: a #VelmoraQueue
 * @index: position of the item
 *
 * Removes the item at @index and hands it to the caller. Removing the
 * current item clears the selection, which stops the player.
 *
 * Returns: (transfer full) (nullable): the removed item, or %NULL when
 *   @index is out of range.
 */
VelmoraMediaItem *velmora_queue_steal_index(VelmoraQueue *self, guint index) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), nullptr);

  announcer ann(self);
  rec_lock_guard lock(self);
  return steal_index_unlocked(self, index, ann);
}

/**
 * velmora_queue_remove_index:
 * @queue: a #VelmoraQueue
 * @index: position of the item
 *
 * Removes the item at @index.
 */
void velmora_queue_remove_index(VelmoraQueue *self, guint index) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));

  announcer ann(self);
  rec_lock_guard lock(self);
  if (VelmoraMediaItem *item = steal_index_unlocked(self, index, ann))
    gst_object_unref(item);
}

/**
 * velmora_queue_remove_item:
 * @queue: a #VelmoraQueue
 * @item: a #VelmoraMediaItem
 *
 * Removes @item when it is in the queue.
 */
void velmora_queue_remove_item(VelmoraQueue *self, VelmoraMediaItem *item) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(item));

  announcer ann(self);
  rec_lock_guard lock(self);

  guint index;
  if (!find_item_unlocked(self, item, &index))
    return;
  if (VelmoraMediaItem *stolen = steal_index_unlocked(self, index, ann))
    gst_object_unref(stolen);
}

/**
 * velmora_queue_clear:
 * @queue: a #VelmoraQueue
 *
 * Removes every item; the player stops.
 */
void velmora_queue_clear(VelmoraQueue *self) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));

  announcer ann(self);
  rec_lock_guard lock(self);

  guint n = self->items->len;
  if (n == 0)
    return;

  replace_current_item_unlocked(self, nullptr, G_MAXUINT, ann);
  g_ptr_array_set_size(self->items, 0);

  GST_DEBUG_OBJECT(self, "Cleared %u items", n);
  ann.model_update(0, n, 0, nullptr);
}

/**
 * velmora_queue_select_index:
 * @queue: a #VelmoraQueue
 * @index: position of the item, or %G_MAXUINT to clear the selection
 *
 * Makes the item at @index current; the player loads it.
 *
 * Returns: %FALSE when @index is beyond the end.
 */
gboolean velmora_queue_select_index(VelmoraQueue *self, guint index) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);

  announcer ann(self);
  rec_lock_guard lock(self);
  return select_index_unlocked(self, index, ann);
}

/**
 * velmora_queue_select_item:
 * @queue: a #VelmoraQueue
 * @item: (nullable): an item of the queue, or %NULL to clear the selection
 *
 * Makes @item current; the player loads it.
 *
 * Returns: %FALSE when @item is not in the queue.
 */
gboolean velmora_queue_select_item(VelmoraQueue *self, VelmoraMediaItem *item) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);
  g_return_val_if_fail(item == nullptr || VELMORA_IS_MEDIA_ITEM(item), FALSE);

  announcer ann(self);
  rec_lock_guard lock(self);

  guint index = G_MAXUINT;
  if (item && !find_item_unlocked(self, item, &index))
    return FALSE;
  return select_index_unlocked(self, index, ann);
}

/**
 * velmora_queue_select_next_item:
 * @queue: a #VelmoraQueue
 *
 * Selects the item after the current one, whatever the progression mode.
 *
 * Returns: %FALSE when there is no current item or it is the last one.
 */
gboolean velmora_queue_select_next_item(VelmoraQueue *self) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);

  announcer ann(self);
  rec_lock_guard lock(self);

  if (!self->current_item || self->current_index + 1 >= self->items->len)
    return FALSE;

  GST_DEBUG_OBJECT(self, "Selecting next item");
  return select_index_unlocked(self, self->current_index + 1, ann);
}

/**
 * velmora_queue_select_previous_item:
 * @queue: a #VelmoraQueue
 *
 * Selects the item before the current one, whatever the progression mode.
 *
 * Returns: %FALSE when there is no current item or it is the first one.
 */
gboolean velmora_queue_select_previous_item(VelmoraQueue *self) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);

  announcer ann(self);
  rec_lock_guard lock(self);

  if (!self->current_item || self->current_index < 1)
    return FALSE;

  GST_DEBUG_OBJECT(self, "Selecting previous item");
  return select_index_unlocked(self, self->current_index - 1, ann);
}

/**
 * velmora_queue_get_item:
 * @queue: a #VelmoraQueue
 * @index: position of the item
 *
 * Gets the item at @index, or %NULL past the end.
 *
 * Returns: (transfer full) (nullable): the item at @index, or %NULL past the
 *   end.
 */
VelmoraMediaItem *velmora_queue_get_item(VelmoraQueue *self, guint index) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), nullptr);

  rec_lock_guard lock(self);
  if (index >= self->items->len)
    return nullptr;
  return static_cast<VelmoraMediaItem *>(gst_object_ref(g_ptr_array_index(self->items, index)));
}

/**
 * velmora_queue_get_current_item:
 * @queue: a #VelmoraQueue
 *
 * Gets the current item.
 *
 * Returns: (transfer full) (nullable): the current item.
 */
VelmoraMediaItem *velmora_queue_get_current_item(VelmoraQueue *self) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), nullptr);

  rec_lock_guard lock(self);
  return self->current_item ? static_cast<VelmoraMediaItem *>(gst_object_ref(self->current_item))
                            : nullptr;
}

/**
 * velmora_queue_get_current_index:
 * @queue: a #VelmoraQueue
 *
 * Gets the index of the current item, or %G_MAXUINT when there is none.
 *
 * Returns: the index of the current item, or %G_MAXUINT when there is none.
 */
guint velmora_queue_get_current_index(VelmoraQueue *self) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), G_MAXUINT);

  rec_lock_guard lock(self);
  return self->current_index;
}

/**
 * velmora_queue_item_is_current:
 * @queue: a #VelmoraQueue
 * @item: a #VelmoraMediaItem
 *
 * Tells whether @item is the current item.
 *
 * Returns: whether @item is the current item.
 */
gboolean velmora_queue_item_is_current(VelmoraQueue *self, VelmoraMediaItem *item) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(item), FALSE);

  rec_lock_guard lock(self);
  return self->current_item == item;
}

/**
 * velmora_queue_find_item:
 * @queue: a #VelmoraQueue
 * @item: a #VelmoraMediaItem
 * @index: (out) (optional): position of @item
 *
 * Tells whether @item is in the queue.
 *
 * Returns: whether @item is in the queue.
 */
gboolean velmora_queue_find_item(VelmoraQueue *self, VelmoraMediaItem *item, guint *index) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);
  g_return_val_if_fail(VELMORA_IS_MEDIA_ITEM(item), FALSE);

  rec_lock_guard lock(self);
  return find_item_unlocked(self, item, index);
}

/**
 * velmora_queue_get_n_items:
 * @queue: a #VelmoraQueue
 *
 * Gets the number of items.
 *
 * Returns: the number of items.
 */
guint velmora_queue_get_n_items(VelmoraQueue *self) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), 0);

  rec_lock_guard lock(self);
  return self->items->len;
}

/* Settings changed on any thread reach the application on its context. */
static void notify_setting(VelmoraQueue *self, GParamSpec *pspec) {
  auto player = velmora::adopt(velmora_player_get_from_ancestor(GST_OBJECT_CAST(self)));
  if (player)
    velmora_player_notify_on_app_context(player.get(), GST_OBJECT_CAST(self), pspec);
  else
    g_object_notify_by_pspec(G_OBJECT(self), pspec);
}

/**
 * velmora_queue_set_progression_mode:
 * @queue: a #VelmoraQueue
 * @mode: a #VelmoraQueueProgressionMode
 *
 * Sets which item plays after the current one ends. Switching to
 * %VELMORA_QUEUE_PROGRESSION_SHUFFLE starts a new shuffle cycle in which only
 * the current item counts as played.
 */
void velmora_queue_set_progression_mode(VelmoraQueue *self, VelmoraQueueProgressionMode mode) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));

  {
    velmora::object_lock lock(self);
    if (self->progression_mode == mode)
      return;
    self->progression_mode = mode;
  }

  GST_DEBUG_OBJECT(self, "Progression mode: %i", mode);

  if (mode == VELMORA_QUEUE_PROGRESSION_SHUFFLE) {
    rec_lock_guard lock(self);
    for (guint i = 0; i < self->items->len; i++)
      velmora_media_item_set_used(static_cast<VelmoraMediaItem *>(g_ptr_array_index(self->items, i)),
                                  FALSE);
    if (self->current_item)
      velmora_media_item_set_used(self->current_item, TRUE);
  }

  notify_setting(self, props[PROP_PROGRESSION_MODE]);
  auto player = velmora::adopt(velmora_player_get_from_ancestor(GST_OBJECT_CAST(self)));
  velmora::tell_managers(
      player.get(),
      [=](VelmoraReactablesManager *m) {
        velmora_reactables_manager_trigger_queue_progression_changed(m, mode);
      },
      [=](VelmoraFeaturesManager *m) {
        velmora_features_manager_trigger_queue_progression_changed(m, mode);
      });
}

/**
 * velmora_queue_get_progression_mode:
 * @queue: a #VelmoraQueue
 *
 * Gets the progression mode.
 *
 * Returns: the progression mode.
 */
VelmoraQueueProgressionMode velmora_queue_get_progression_mode(VelmoraQueue *self) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), VELMORA_QUEUE_PROGRESSION_NONE);
  return get_progression_mode(self);
}

/**
 * velmora_queue_set_gapless:
 * @queue: a #VelmoraQueue
 * @gapless: whether to hand the next item over before the current one ends
 *
 * With gapless on, the next item plays without a gap after the current one.
 */
void velmora_queue_set_gapless(VelmoraQueue *self, gboolean gapless) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));

  gapless = !!gapless;
  {
    velmora::object_lock lock(self);
    if (self->gapless == gapless)
      return;
    self->gapless = gapless;
  }
  notify_setting(self, props[PROP_GAPLESS]);
}

/**
 * velmora_queue_get_gapless:
 * @queue: a #VelmoraQueue
 *
 * Tells whether gapless hand-over is on.
 *
 * Returns: whether gapless hand-over is on.
 */
gboolean velmora_queue_get_gapless(VelmoraQueue *self) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);
  velmora::object_lock lock(self);
  return self->gapless;
}

/**
 * velmora_queue_set_instant:
 * @queue: a #VelmoraQueue
 * @instant: whether to switch items without stopping the pipeline
 *
 * With instant on, selecting another item while playing switches to it
 * without passing through the stopped state.
 */
void velmora_queue_set_instant(VelmoraQueue *self, gboolean instant) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));

  instant = !!instant;
  {
    velmora::object_lock lock(self);
    if (self->instant == instant)
      return;
    self->instant = instant;
  }
  notify_setting(self, props[PROP_INSTANT]);
}

/**
 * velmora_queue_get_instant:
 * @queue: a #VelmoraQueue
 *
 * Tells whether instant switching is on.
 *
 * Returns: whether instant switching is on.
 */
gboolean velmora_queue_get_instant(VelmoraQueue *self) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);
  velmora::object_lock lock(self);
  return self->instant;
}

gboolean velmora_queue_handle_eos(VelmoraQueue *self, VelmoraPlayer *player) {
  g_return_val_if_fail(VELMORA_IS_QUEUE(self), FALSE);

  GST_DEBUG_OBJECT(self, "Handling EOS");

  VelmoraQueueProgressionMode mode;
  {
    velmora::object_lock lock(self);
    if (self->handled_gapless) {
      /* The decision was taken at "about-to-finish". */
      self->handled_gapless = FALSE;
      return FALSE;
    }
    mode = self->progression_mode;
  }

  gboolean restart = FALSE;
  {
    announcer ann(self);
    rec_lock_guard lock(self);

    auto next = velmora::adopt(choose_next_item_unlocked(self, mode));
    if (!next)
      return FALSE;

    if (next.get() == self->current_item) {
      restart = TRUE;
    } else {
      guint index;
      find_item_unlocked(self, next.get(), &index);
      replace_current_item_unlocked(self, next.get(), index, ann);
    }
  }

  /* The same item again: seeking to the start avoids reloading it. */
  if (restart)
    velmora_player_seek(player, 0);

  return TRUE;
}

void velmora_queue_handle_about_to_finish(VelmoraQueue *self, VelmoraPlayer *player) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));

  GST_DEBUG_OBJECT(self, "Handling \"about-to-finish\"");

  VelmoraQueueProgressionMode mode;
  {
    velmora::object_lock lock(self);
    self->handled_gapless = self->gapless;
    if (!self->gapless)
      return;
    mode = self->progression_mode;
  }

  velmora::ref_ptr<VelmoraMediaItem> next;
  {
    rec_lock_guard lock(self);
    next = velmora::adopt(choose_next_item_unlocked(self, mode));
  }

  /* The queue's current item follows once the next stream has started. */
  if (next)
    velmora_player_set_pending_item(player, next.get(), VELMORA_QUEUE_ITEM_CHANGE_GAPLESS);
}

void velmora_queue_handle_played_item_changed(VelmoraQueue *self, VelmoraMediaItem *played_item,
                                              VelmoraAppBus *app_bus) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(played_item));

  {
    rec_lock_guard lock(self);

    guint index;
    if (played_item == self->current_item || !find_item_unlocked(self, played_item, &index))
      return;

    gst_object_replace(reinterpret_cast<GstObject **>(&self->current_item),
                       GST_OBJECT_CAST(played_item));
    self->current_index = index;
    velmora_media_item_set_used(played_item, TRUE);
  }

  GST_DEBUG_OBJECT(self, "Played item became current: %" GST_PTR_FORMAT, played_item);

  velmora_app_bus_post_prop_notify(app_bus, GST_OBJECT_CAST(self), props[PROP_CURRENT_ITEM]);
  velmora_app_bus_post_prop_notify(app_bus, GST_OBJECT_CAST(self), props[PROP_CURRENT_INDEX]);
}

void velmora_queue_handle_playlist(VelmoraQueue *self, VelmoraMediaItem *playlist_item,
                                   GListModel *playlist) {
  g_return_if_fail(VELMORA_IS_QUEUE(self));
  g_return_if_fail(VELMORA_IS_MEDIA_ITEM(playlist_item));
  g_return_if_fail(G_IS_LIST_MODEL(playlist));

  guint n_entries = g_list_model_get_n_items(playlist);
  GST_DEBUG_OBJECT(self, "Inserting %u playlist entries", n_entries > 0 ? n_entries - 1 : 0);

  VelmoraQueueProgressionMode mode = get_progression_mode(self);
  gboolean player_eos = get_player_eos(self);

  announcer ann(self);
  rec_lock_guard lock(self);

  /* Entry 0 already replaced the playlist item itself. */
  guint found;
  gint index = find_item_unlocked(self, playlist_item, &found) ? static_cast<gint>(found) + 1 : -1;

  for (guint i = 1; i < n_entries; i++) {
    auto entry = velmora::adopt(static_cast<GObject *>(g_list_model_get_item(playlist, i)));
    if (!VELMORA_IS_MEDIA_ITEM(entry.get()))
      continue;

    auto *item = VELMORA_MEDIA_ITEM(entry.get());
    guint before = self->items->len;
    insert_item_unlocked(self, item, index, mode, player_eos, ann);
    if (index >= 0 && self->items->len > before)
      index++;
  }
}
