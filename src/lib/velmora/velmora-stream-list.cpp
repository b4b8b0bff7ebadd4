/* Velmora: a list of the played item's streams of one kind. */
#include "velmora-stream-list-private.h"

#include "velmora-gobject-cpp.h"
#include "velmora-player-private.h"
#include "velmora-stream-private.h"

// Holds the played item's streams of one kind as a GListModel of VelmoraStream objects and tracks
// which one is selected. velmora_stream_list_replace_streams swaps in a new set, parents each
// stream to the list, picks an initial selection from the GStreamer stream flags and announces it.
// The select functions change the selection later and also post a stream change to the owning
// player's playbin bus. The array, current stream, index and refresh flag are read and written
// under the object lock, while notifications and bus posts happen after the lock is released.
#define GST_CAT_DEFAULT velmora_stream_list_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

struct _VelmoraStreamList {
  GstObject parent;

  // Owns one reference to each stream; its free function release_stream unparents and unrefs, so
  // clearing the array detaches and drops every old stream.
  GPtrArray *streams;
  // Holds its own reference, separate from the array's, so the selected stream stays alive after
  // replace_streams clears the old array entries.
  VelmoraStream *current_stream;
  // Index of current_stream in streams, or G_MAXUINT when nothing is selected (an empty list),
  // matching the current-index property default.
  guint current_index;
  // TRUE only while replace_streams runs; post_stream_change checks it so selections made from
  // notify handlers during the refresh are not posted to the playbin bus.
  gboolean in_refresh;
};

static void velmora_stream_list_model_iface_init(GListModelInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraStreamList, velmora_stream_list, GST_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL,
                                                    velmora_stream_list_model_iface_init)
                              GST_DEBUG_CATEGORY_INIT(velmora_stream_list_debug,
                                                      "velmorastreamlist", 0,
                                                      "Velmora Stream List"))

enum {
  PROP_0,
  PROP_CURRENT_STREAM,
  PROP_CURRENT_INDEX,
  PROP_N_STREAMS,
  N_PROPS,
};

static GParamSpec *props[N_PROPS] = {nullptr};

// Free function of the streams array: unparent drops the reference gst_object_set_parent took in
// replace_streams, then unref drops the one the array received from the caller.
static void release_stream(gpointer data) noexcept {
  auto *stream = GST_OBJECT_CAST(data);

  gst_object_unparent(stream);
  gst_object_unref(stream);
}

static GType velmora_stream_list_get_item_type(GListModel *model) {
  return VELMORA_TYPE_STREAM;
}

// Both model callbacks go through the public getters, which take the object lock; get_item hands
// out a new reference, as GListModel expects.
static guint velmora_stream_list_get_n_items(GListModel *model) {
  return velmora_stream_list_get_n_streams(VELMORA_STREAM_LIST(model));
}

static gpointer velmora_stream_list_get_item(GListModel *model, guint index) {
  return velmora_stream_list_get_stream(VELMORA_STREAM_LIST(model), index);
}

static void velmora_stream_list_model_iface_init(GListModelInterface *iface) {
  iface->get_item_type = velmora_stream_list_get_item_type;
  iface->get_n_items = velmora_stream_list_get_n_items;
  iface->get_item = velmora_stream_list_get_item;
}

// Notifies current-stream, then current-index. On the thread owning the default main context, or
// when no player is found among the ancestors, it notifies at once; otherwise it posts both
// notifications to that player's app bus.
static void announce_current_stream_change(VelmoraStreamList *self) {
  VelmoraPlayer *player = nullptr;

  /* Off the main context, a list of a player goes through its app bus; a
   * list on its own has no other way than notifying at once. */
  if (!g_main_context_is_owner(g_main_context_default()))
    player = velmora_player_get_from_ancestor(GST_OBJECT_CAST(self));

  if (!player) {
    g_object_notify_by_pspec(G_OBJECT(self), props[PROP_CURRENT_STREAM]);
    g_object_notify_by_pspec(G_OBJECT(self), props[PROP_CURRENT_INDEX]);
    return;
  }

  VelmoraAppBus *app_bus = velmora_player_get_app_bus(player);
  velmora_app_bus_post_prop_notify(app_bus, GST_OBJECT_CAST(self), props[PROP_CURRENT_STREAM]);
  velmora_app_bus_post_prop_notify(app_bus, GST_OBJECT_CAST(self), props[PROP_CURRENT_INDEX]);
  gst_object_unref(player);
}

// Tells the player's playbin bus that the selection changed; with no player ancestor nothing is
// posted. Called only from select_index_internal, after the new stream is stored.
static void post_stream_change(VelmoraStreamList *self) {
  gboolean in_refresh;

  {
    velmora::object_lock lock(self);
    // Copied under the lock so that the warning and the bus post run without holding it.
    in_refresh = self->in_refresh;
  }

  if (in_refresh) {
    GST_WARNING_OBJECT(self, "Trying to select/autoselect stream before initial selection. "
                             "This is not supported, please fix your app.");
    return;
  }

  VelmoraPlayer *player = velmora_player_get_from_ancestor(GST_OBJECT_CAST(self));
  if (player) {
    velmora_playbin_bus_post_stream_change(velmora_player_get_playbin_bus(player));
    gst_object_unref(player);
  }
}

VelmoraStreamList *velmora_stream_list_new(void) {
  return VELMORA_STREAM_LIST(g_object_new(VELMORA_TYPE_STREAM_LIST, nullptr));
}

// Steps: swap the array contents under the lock, emit items-changed and n-streams, then store the
// initial selection and announce it. No stream change is posted to the playbin bus here; the
// initial choice is only announced.
void velmora_stream_list_replace_streams(VelmoraStreamList *self, GList *streams) {
  guint n_before, n_after, candidate = 0;
  gboolean chosen = FALSE;

  {
    velmora::object_lock lock(self);

    // Set first so that selections attempted from the notifications below are not posted by
    // post_stream_change until this function ends.
    self->in_refresh = TRUE;
    n_before = self->streams->len;
    // Runs release_stream on every old stream; current_stream still keeps the old selected one
    // alive for the pointer comparison further down.
    g_ptr_array_set_size(self->streams, 0);

    for (GList *iter = streams; iter; iter = iter->next) {
      auto *stream = VELMORA_STREAM(iter->data);

      // The parent link takes its own reference and places the stream under this list, so ancestor
      // lookups starting from the stream pass through the list.
      gst_object_set_parent(GST_OBJECT_CAST(stream), GST_OBJECT_CAST(self));
      g_ptr_array_add(self->streams, stream);

      // Once a stream flagged SELECT is found, the remaining streams are only added, not examined.
      if (chosen)
        continue;

      GstStream *gst_stream = velmora_stream_get_gst_stream(stream);
      GstStreamFlags flags = gst_stream ? gst_stream_get_stream_flags(gst_stream)
                                        : GST_STREAM_FLAG_NONE;
      guint index = self->streams->len - 1;

      // The first SELECT stream wins; otherwise UNSELECT streams at the front push the candidate
      // past them. With flags UNSELECT, UNSELECT, NONE, index 0 moves the candidate to 1, index 1
      // moves it to 2, and index 2 leaves it at 2. With NONE, UNSELECT it stays 0, because
      // UNSELECT only moves the candidate when it sits on that index.
      if (flags & GST_STREAM_FLAG_SELECT) {
        candidate = index;
        chosen = TRUE;
      } else if ((flags & GST_STREAM_FLAG_UNSELECT) && candidate == index) {
        candidate++;
      }
    }
    n_after = self->streams->len;
  }
  // Frees only the list nodes; the stream references now belong to the array.
  g_list_free(streams);

  // The whole range is reported as replaced, from position 0 with the old and new counts, outside
  // the lock; an empty-to-empty refresh emits nothing.
  if (n_before > 0 || n_after > 0)
    g_list_model_items_changed(G_LIST_MODEL(self), 0, n_before, n_after);
  if (n_before != n_after)
    g_object_notify_by_pspec(G_OBJECT(self), props[PROP_N_STREAMS]);

  gboolean changed;
  guint index;
  {
    velmora::object_lock lock(self);

    // If every stream was UNSELECT, the candidate ends at n_after (for example 2 of 2) and falls
    // back to index 0; an empty list selects nothing.
    if (n_after == 0)
      index = G_MAXUINT;
    else
      index = (candidate < n_after) ? candidate : 0;

    auto *stream = (index != G_MAXUINT)
                       ? VELMORA_STREAM(g_ptr_array_index(self->streams, index))
                       : nullptr;
    // changed is FALSE only when the same stream object is chosen again. The pointer comparison
    // holds because current_stream kept the old stream's reference.
    changed = gst_object_replace(reinterpret_cast<GstObject **>(&self->current_stream),
                                 GST_OBJECT_CAST(stream));
    self->current_index = index;
  }

  if (changed) {
    GST_DEBUG_OBJECT(self, "Initially selecting stream index: %u", index);
    // Outside the lock, since announcing may run notify handlers synchronously.
    announce_current_stream_change(self);
  }

  // Cleared last, so in_refresh also covers the announce above.
  velmora::object_lock lock(self);
  self->in_refresh = FALSE;
}

// Linear search by identity of the wrapped GstStream pointer; returns the first match with a new
// reference, or NULL when no stream wraps it.
VelmoraStream *velmora_stream_list_get_stream_for_gst_stream(VelmoraStreamList *self,
                                                             GstStream *gst_stream) {
  velmora::object_lock lock(self);

  for (guint i = 0; i < self->streams->len; ++i) {
    auto *stream = VELMORA_STREAM(g_ptr_array_index(self->streams, i));

    if (velmora_stream_get_gst_stream(stream) == gst_stream)
      return VELMORA_STREAM(gst_object_ref(stream));
  }
  return nullptr;
}

// Shared by both select functions: returns FALSE only for an index past the end. It returns TRUE
// otherwise, including when that stream is already selected, in which case nothing is posted or
// notified.
static gboolean select_index_internal(VelmoraStreamList *self, guint index) {
  gboolean changed;

  {
    velmora::object_lock lock(self);

    if (index >= self->streams->len)
      return FALSE;

    auto *stream = VELMORA_STREAM(g_ptr_array_index(self->streams, index));
    changed = (self->current_stream != stream);
    if (changed) {
      gst_object_replace(reinterpret_cast<GstObject **>(&self->current_stream),
                         GST_OBJECT_CAST(stream));
      self->current_index = index;
    }
  }

  if (changed) {
    GST_DEBUG_OBJECT(self, "Selected stream index: %u", index);
    // The playbin bus is told first and the property notifications follow, both after the lock is
    // released.
    post_stream_change(self);
    announce_current_stream_change(self);
  }

  return TRUE;
}

/**
 * velmora_stream_list_select_stream:
 * @list: a #VelmoraStreamList
 * @stream: a #VelmoraStream of @list
 *
 * Makes @stream the one the pipeline plays.
 *
 * Returns: %TRUE when @stream is in @list.
 */
gboolean velmora_stream_list_select_stream(VelmoraStreamList *self, VelmoraStream *stream) {
  g_return_val_if_fail(VELMORA_IS_STREAM_LIST(self), FALSE);
  g_return_val_if_fail(VELMORA_IS_STREAM(stream), FALSE);

  guint index;
  {
    velmora::object_lock lock(self);
    // Found by pointer identity. The lock is dropped before selecting, so select_index_internal
    // checks the index against the length again.
    if (!g_ptr_array_find(self->streams, stream, &index))
      return FALSE;
  }

  return select_index_internal(self, index);
}

/**
 * velmora_stream_list_select_index:
 * @list: a #VelmoraStreamList
 * @index: the index of a stream
 *
 * Makes the stream at @index the one the pipeline plays.
 *
 * Returns: %TRUE when @index is in range.
 */
gboolean velmora_stream_list_select_index(VelmoraStreamList *self, guint index) {
  g_return_val_if_fail(VELMORA_IS_STREAM_LIST(self), FALSE);

  return select_index_internal(self, index);
}

/**
 * velmora_stream_list_get_stream:
 * @list: a #VelmoraStreamList
 * @index: the index of a stream
 *
 * Gets the #VelmoraStream at @index.
 *
 * Returns: (transfer full) (nullable): the #VelmoraStream at @index.
 */
VelmoraStream *velmora_stream_list_get_stream(VelmoraStreamList *self, guint index) {
  g_return_val_if_fail(VELMORA_IS_STREAM_LIST(self), nullptr);

  velmora::object_lock lock(self);
  if (index >= self->streams->len)
    return nullptr;
  // The reference is taken under the lock, so a concurrent replace_streams cannot release the
  // stream before the caller holds it.
  return VELMORA_STREAM(gst_object_ref(g_ptr_array_index(self->streams, index)));
}

/**
 * velmora_stream_list_get_current_stream:
 * @list: a #VelmoraStreamList
 *
 * Gets the selected #VelmoraStream.
 *
 * Returns: (transfer full) (nullable): the selected #VelmoraStream.
 */
VelmoraStream *velmora_stream_list_get_current_stream(VelmoraStreamList *self) {
  g_return_val_if_fail(VELMORA_IS_STREAM_LIST(self), nullptr);

  velmora::object_lock lock(self);
  return self->current_stream ? VELMORA_STREAM(gst_object_ref(self->current_stream)) : nullptr;
}

/**
 * velmora_stream_list_get_current_index:
 * @list: a #VelmoraStreamList
 *
 * Gets the index of the selected stream, or %G_MAXUINT when none.
 *
 * Returns: the index of the selected stream, or %G_MAXUINT when none.
 */
guint velmora_stream_list_get_current_index(VelmoraStreamList *self) {
  g_return_val_if_fail(VELMORA_IS_STREAM_LIST(self), G_MAXUINT);

  velmora::object_lock lock(self);
  return self->current_index;
}

/**
 * velmora_stream_list_get_n_streams:
 * @list: a #VelmoraStreamList
 *
 * Gets the number of streams in @list.
 *
 * Returns: the number of streams in @list.
 */
guint velmora_stream_list_get_n_streams(VelmoraStreamList *self) {
  g_return_val_if_fail(VELMORA_IS_STREAM_LIST(self), 0);

  velmora::object_lock lock(self);
  return self->streams->len;
}

// The other fields start zeroed: no current stream, not refreshing.
static void velmora_stream_list_init(VelmoraStreamList *self) {
  self->streams = g_ptr_array_new_with_free_func(release_stream);
  self->current_index = G_MAXUINT;
}

static void velmora_stream_list_finalize(GObject *object) {
  auto *self = VELMORA_STREAM_LIST(object);

  // Drops the selected stream's extra reference before the array releases the list's own ones.
  gst_clear_object(&self->current_stream);
  g_ptr_array_unref(self->streams);

  G_OBJECT_CLASS(velmora_stream_list_parent_class)->finalize(object);
}

static void velmora_stream_list_get_property(GObject *object, guint prop_id, GValue *value,
                                             GParamSpec *pspec) {
  auto *self = VELMORA_STREAM_LIST(object);

  switch (prop_id) {
  case PROP_CURRENT_STREAM:
    // take_object, because the getter already returns a new reference.
    g_value_take_object(value, velmora_stream_list_get_current_stream(self));
    break;
  case PROP_CURRENT_INDEX:
    g_value_set_uint(value, velmora_stream_list_get_current_index(self));
    break;
  case PROP_N_STREAMS:
    g_value_set_uint(value, velmora_stream_list_get_n_streams(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_stream_list_set_property(GObject *object, guint prop_id, const GValue *value,
                                             GParamSpec *pspec) {
  auto *self = VELMORA_STREAM_LIST(object);

  switch (prop_id) {
  case PROP_CURRENT_INDEX:
    // Uses the normal selection path, so an out-of-range index is ignored and the notification
    // comes from announce_current_stream_change.
    velmora_stream_list_select_index(self, g_value_get_uint(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_stream_list_class_init(VelmoraStreamListClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  // EXPLICIT_NOTIFY: notifications come only from this file's own calls, not automatically from
  // g_object_set.
  constexpr GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;
  constexpr GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  gobject_class->get_property = velmora_stream_list_get_property;
  gobject_class->set_property = velmora_stream_list_set_property;
  gobject_class->finalize = velmora_stream_list_finalize;

  /**
   * VelmoraStreamList:current-stream:
   *
   * The selected stream.
   */
  props[PROP_CURRENT_STREAM] =
      g_param_spec_object("current-stream", nullptr, nullptr, VELMORA_TYPE_STREAM, ro);

  /**
   * VelmoraStreamList:current-index:
   *
   * The index of the selected stream; writing it selects another one.
   */
  props[PROP_CURRENT_INDEX] =
      g_param_spec_uint("current-index", nullptr, nullptr, 0, G_MAXUINT, G_MAXUINT, rw);

  /**
   * VelmoraStreamList:n-streams:
   *
   * The number of streams.
   */
  props[PROP_N_STREAMS] =
      g_param_spec_uint("n-streams", nullptr, nullptr, 0, G_MAXUINT, 0, ro);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}
