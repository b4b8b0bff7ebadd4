/* Velmora: the sorted markers of one media item. */
#include "velmora-timeline-private.h"

#include "velmora-features-triggers-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-marker-private.h"
#include "velmora-media-item.h"
#include "velmora-ref-ptr.h"

#include <vector>

GST_DEBUG_CATEGORY_STATIC(velmora_timeline_debug);
#define GST_CAT_DEFAULT velmora_timeline_debug

// All four fields are read and written only inside the object lock, because set_toc runs on a
// worker while the other entry points run on the application context.
struct _VelmoraTimeline {
  GstObject parent;

  /* The visible markers, always sorted; each is a child of the timeline. */
  GSequence *markers_seq;
  // Last global-scope TOC accepted by set_toc, with a reference of its own; only its pointer is
  // compared, to skip a repeated TOC that is not marked updated.
  GstToc *toc;
  /* Internal markers from the last TOC, swapped in by the next refresh. */
  GPtrArray *pending_markers;
  // Set by set_toc when pending_markers holds a new list and cleared by refresh; while FALSE,
  // refresh returns at once without touching the markers or emitting anything.
  gboolean needs_refresh;
};

enum { PROP_0, PROP_N_MARKERS, N_PROPS };

static GParamSpec *props[N_PROPS];

static void velmora_timeline_list_model_iface_init(GListModelInterface *iface);

#define parent_class velmora_timeline_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraTimeline, velmora_timeline, GST_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL,
                                                    velmora_timeline_list_model_iface_init)
                                  GST_DEBUG_CATEGORY_INIT(velmora_timeline_debug,
                                                          "velmoratimeline", 0,
                                                          "Velmora Timeline"))

/* Millisecond start, then millisecond end, then type: two distinct markers
 * equal in all three are the same marker. */
static gint marker_compare(gconstpointer a, gconstpointer b, gpointer) noexcept {
  if (a == b)
    return 0;

  auto *ma = static_cast<VelmoraMarker *>(const_cast<gpointer>(a));
  auto *mb = static_cast<VelmoraMarker *>(const_cast<gpointer>(b));

  // Seconds are scaled to milliseconds and truncated toward zero, so 12.3456 s and 12.3451 s both
  // give 12345 and compare equal on start; sub-millisecond differences never separate two markers.
  auto sa = static_cast<gint64>(velmora_marker_get_start(ma) * 1000);
  auto sb = static_cast<gint64>(velmora_marker_get_start(mb) * 1000);
  if (sa != sb)
    return sa < sb ? -1 : 1;

  // Markers without an end carry -1, which becomes -1000 here and so sorts before any marker of
  // the same start that has an end.
  auto ea = static_cast<gint64>(velmora_marker_get_end(ma) * 1000);
  auto eb = static_cast<gint64>(velmora_marker_get_end(mb) * 1000);
  if (ea != eb)
    return ea < eb ? -1 : 1;

  gint ta = velmora_marker_get_marker_type(ma);
  gint tb = velmora_marker_get_marker_type(mb);
  return (ta > tb) - (ta < tb);
}

static void velmora_timeline_init(VelmoraTimeline *self) {
  // No free function: the sequence takes no reference of its own, each stored marker being kept
  // alive by its parent link to the timeline and released by gst_object_unparent.
  self->markers_seq = g_sequence_new(nullptr);
  self->pending_markers = g_ptr_array_new_with_free_func(gst_object_unref);
}

// Caller holds the object lock and emits change signals itself. The next iterator is taken first
// because removal invalidates the current one, and each marker leaves the sequence before it is
// unparented.
static void remove_all_markers_unlocked(VelmoraTimeline *self) {
  GSequenceIter *iter = g_sequence_get_begin_iter(self->markers_seq);

  while (!g_sequence_iter_is_end(iter)) {
    GSequenceIter *next = g_sequence_iter_next(iter);
    auto *marker = static_cast<GstObject *>(g_sequence_get(iter));

    g_sequence_remove(iter);
    gst_object_unparent(marker);
    iter = next;
  }
}

static void velmora_timeline_dispose(GObject *object) {
  auto *self = VELMORA_TIMELINE(object);

  {
    // Dispose may run more than once; a second pass finds the sequence and the pending array
    // already empty, and no signal is emitted here.
    velmora::object_lock lock(self);
    if (self->markers_seq)
      remove_all_markers_unlocked(self);
    g_ptr_array_set_size(self->pending_markers, 0);
  }

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_timeline_finalize(GObject *object) {
  auto *self = VELMORA_TIMELINE(object);

  g_sequence_free(self->markers_seq);
  g_ptr_array_unref(self->pending_markers);
  if (self->toc)
    gst_toc_unref(self->toc);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_timeline_get_property(GObject *object, guint prop_id, GValue *value,
                                          GParamSpec *pspec) {
  auto *self = VELMORA_TIMELINE(object);

  switch (prop_id) {
  case PROP_N_MARKERS:
    g_value_set_uint(value, velmora_timeline_get_n_markers(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_timeline_class_init(VelmoraTimelineClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);

  gobject_class->get_property = velmora_timeline_get_property;
  gobject_class->dispose = velmora_timeline_dispose;
  gobject_class->finalize = velmora_timeline_finalize;

  /**
   * VelmoraTimeline:n-markers:
   *
   * Number of markers in the timeline.
   */
  props[PROP_N_MARKERS] =
      g_param_spec_uint("n-markers", "Number of markers", "Number of markers in the timeline", 0,
                        G_MAXUINT, 0, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

  // With G_PARAM_EXPLICIT_NOTIFY, n-markers is notified only where emit_changes and refresh call
  // g_object_notify_by_pspec, which they do only when the count changes.
  g_object_class_install_properties(gobject_class, N_PROPS, props);
}

static GType velmora_timeline_list_model_get_item_type(GListModel *) {
  return VELMORA_TYPE_MARKER;
}

static guint velmora_timeline_list_model_get_n_items(GListModel *model) {
  return velmora_timeline_get_n_markers(VELMORA_TIMELINE(model));
}

static gpointer velmora_timeline_list_model_get_item(GListModel *model, guint position) {
  // GListModel expects a new reference from get_item, which velmora_timeline_get_marker returns,
  // and NULL past the end.
  return velmora_timeline_get_marker(VELMORA_TIMELINE(model), position);
}

static void velmora_timeline_list_model_iface_init(GListModelInterface *iface) {
  iface->get_item_type = velmora_timeline_list_model_get_item_type;
  iface->get_n_items = velmora_timeline_list_model_get_n_items;
  iface->get_item = velmora_timeline_list_model_get_item;
}

/* Lets the player's observers know the item's timeline changed. */
static void announce_item_update(VelmoraTimeline *self) {
  // gst_object_get_parent returns a new reference, released by g_autoptr; a timeline not attached
  // to a media item announces nothing.
  g_autoptr(GstObject) item = gst_object_get_parent(GST_OBJECT_CAST(self));

  if (!item || !VELMORA_IS_MEDIA_ITEM(item))
    return;

  GST_DEBUG_OBJECT(self, "Timeline of %" GST_PTR_FORMAT " updated", item);

  g_autoptr(VelmoraPlayer) player = velmora_player_get_from_ancestor(item);
  auto *media_item = VELMORA_MEDIA_ITEM(item);
  // One callback per manager kind: reactables learn which part of the item changed, its timeline,
  // while features only learn that the item changed.
  velmora::tell_managers(
      player,
      [=](VelmoraReactablesManager *m) {
        velmora_reactables_manager_trigger_item_updated(m, media_item,
                                                        VELMORA_REACTABLE_ITEM_UPDATED_TIMELINE);
      },
      [=](VelmoraFeaturesManager *m) {
        velmora_features_manager_trigger_item_updated(m, media_item);
      });
}

// Called only after the locked block has ended, because handlers of items-changed and notify may
// call get_marker or get_n_markers, which take the same lock. For one removal,
// items-changed(position, 1, 0) fires, then n-markers since 1 differs from 0.
static void emit_changes(VelmoraTimeline *self, guint position, guint removed, guint added) {
  if (removed || added)
    g_list_model_items_changed(G_LIST_MODEL(self), position, removed, added);
  if (removed != added)
    g_object_notify_by_pspec(G_OBJECT(self), props[PROP_N_MARKERS]);
  announce_item_update(self);
}

VelmoraTimeline *velmora_timeline_new(void) {
  auto *timeline = static_cast<VelmoraTimeline *>(g_object_new(VELMORA_TYPE_TIMELINE, nullptr));
  // g_object_new returns a floating reference; sinking it leaves the caller a plain reference to
  // unref.
  gst_object_ref_sink(timeline);
  return timeline;
}

/**
 * velmora_timeline_insert_marker:
 * @timeline: a #VelmoraTimeline
 * @marker: a #VelmoraMarker
 *
 * Inserts @marker at its sorted position. A marker with the same start, end
 * (both in milliseconds) and type as one already present is not inserted.
 *
 * Call this on the application's main context.
 */
void velmora_timeline_insert_marker(VelmoraTimeline *self, VelmoraMarker *marker) {
  g_return_if_fail(VELMORA_IS_TIMELINE(self));
  g_return_if_fail(VELMORA_IS_MARKER(marker));

  guint position;
  {
    velmora::object_lock lock(self);

    // Duplicates are found by value through marker_compare, not by pointer, so a distinct object
    // with the same millisecond start, end and type is refused before it gets a parent.
    if (g_sequence_lookup(self->markers_seq, marker, marker_compare, nullptr)) {
      GST_DEBUG_OBJECT(self, "Ignoring duplicated marker %" GST_PTR_FORMAT, marker);
      return;
    }
    /* The parent link is the sequence's reference; a marker of another
     * timeline is refused here. */
    if (!gst_object_set_parent(GST_OBJECT_CAST(marker), GST_OBJECT_CAST(self))) {
      GST_WARNING_OBJECT(self, "Marker %" GST_PTR_FORMAT " already has a parent", marker);
      return;
    }
    // The position is read while still locked: with markers at 10 s and 30 s, one at 20 s lands at
    // 1 and yields items-changed(1, 0, 1).
    GSequenceIter *iter = g_sequence_insert_sorted(self->markers_seq, marker, marker_compare, nullptr);
    position = g_sequence_iter_get_position(iter);
  }

  GST_DEBUG_OBJECT(self, "Inserted marker at: %u", position);
  emit_changes(self, position, 0, 1);
}

/**
 * velmora_timeline_remove_marker:
 * @timeline: a #VelmoraTimeline
 * @marker: a #VelmoraMarker
 *
 * Removes the marker that has the same start, end and type as @marker (which
 * need not be the very object in the timeline).
 *
 * Call this on the application's main context.
 */
void velmora_timeline_remove_marker(VelmoraTimeline *self, VelmoraMarker *marker) {
  g_return_if_fail(VELMORA_IS_TIMELINE(self));
  g_return_if_fail(VELMORA_IS_MARKER(marker));

  guint position;
  {
    velmora::object_lock lock(self);

    // Found by value, so the stored object may differ from @marker; a miss returns with no signal.
    GSequenceIter *iter = g_sequence_lookup(self->markers_seq, marker, marker_compare, nullptr);
    if (!iter)
      return;

    auto *found = static_cast<GstObject *>(g_sequence_get(iter));
    // Position is read before removal, and removal comes before the unparent that may drop the
    // last reference to found.
    position = g_sequence_iter_get_position(iter);
    g_sequence_remove(iter);
    gst_object_unparent(found);
  }

  GST_DEBUG_OBJECT(self, "Removed marker at: %u", position);
  emit_changes(self, position, 1, 0);
}

/**
 * velmora_timeline_get_marker:
 * @timeline: a #VelmoraTimeline
 * @index: position of the marker
 *
 * Gets the marker at @index, or %NULL past the end.
 *
 * Returns: (transfer full) (nullable): the marker at @index, or %NULL past
 *   the end.
 */
VelmoraMarker *velmora_timeline_get_marker(VelmoraTimeline *self, guint index) {
  g_return_val_if_fail(VELMORA_IS_TIMELINE(self), nullptr);

  velmora::object_lock lock(self);

  if (index >= static_cast<guint>(g_sequence_get_length(self->markers_seq)))
    return nullptr;

  GSequenceIter *iter = g_sequence_get_iter_at_pos(self->markers_seq, index);
  return static_cast<VelmoraMarker *>(gst_object_ref(g_sequence_get(iter)));
}

/**
 * velmora_timeline_get_n_markers:
 * @timeline: a #VelmoraTimeline
 *
 * Gets the number of markers.
 *
 * Returns: the number of markers.
 */
guint velmora_timeline_get_n_markers(VelmoraTimeline *self) {
  g_return_val_if_fail(VELMORA_IS_TIMELINE(self), 0);

  velmora::object_lock lock(self);
  return g_sequence_get_length(self->markers_seq);
}

// Only title, track and chapter entries map to a marker type; every other entry type yields
// UNKNOWN, which collect_markers skips.
static VelmoraMarkerType marker_type_for_entry_type(GstTocEntryType type) {
  switch (type) {
  case GST_TOC_ENTRY_TYPE_TITLE:
    return VELMORA_MARKER_TYPE_TITLE;
  case GST_TOC_ENTRY_TYPE_TRACK:
    return VELMORA_MARKER_TYPE_TRACK;
  case GST_TOC_ENTRY_TYPE_CHAPTER:
    return VELMORA_MARKER_TYPE_CHAPTER;
  default:
    return VELMORA_MARKER_TYPE_UNKNOWN;
  }
}

/* Depth first: alternatives (editions, versions, angles) are descended into;
 * sequence entries become markers and their sub-entries are not visited. */
static void collect_markers(GstTocEntry *entry, GPtrArray *markers) {
  GstTocEntryType type = gst_toc_entry_get_entry_type(entry);

  if (gst_toc_entry_is_alternative(entry)) {
    for (GList *l = gst_toc_entry_get_sub_entries(entry); l; l = l->next)
      collect_markers(static_cast<GstTocEntry *>(l->data), markers);
    return;
  }

  VelmoraMarkerType marker_type = marker_type_for_entry_type(type);
  if (marker_type == VELMORA_MARKER_TYPE_UNKNOWN)
    return;

  gint64 start = -1, stop = -1;
  gst_toc_entry_get_start_stop_times(entry, &start, &stop);
  // An entry without a start time yields no marker; a missing stop is kept as an end of -1.
  if (start < 0)
    return;

  const gchar *title = nullptr;
  if (const GstTagList *tags = gst_toc_entry_get_tags(entry))
    gst_tag_list_peek_string_index(tags, GST_TAG_TITLE, 0, &title);

  // Nanoseconds become seconds: a stop of 90 * GST_SECOND gives 90.0.
  gdouble end = (stop >= 0) ? static_cast<gdouble>(stop) / GST_SECOND : -1;
  g_ptr_array_add(markers, velmora_marker_new_internal(
                               marker_type, title, static_cast<gdouble>(start) / GST_SECOND, end));
}

gboolean velmora_timeline_set_toc(VelmoraTimeline *self, GstToc *toc, gboolean updated) {
  g_return_val_if_fail(VELMORA_IS_TIMELINE(self), FALSE);
  g_return_val_if_fail(toc != nullptr, FALSE);

  // A TOC of any other scope returns FALSE and leaves markers, pending list and stored TOC
  // unchanged.
  if (gst_toc_get_scope(toc) != GST_TOC_SCOPE_GLOBAL) {
    GST_DEBUG_OBJECT(self, "Ignoring TOC with non-global scope");
    return FALSE;
  }

  {
    velmora::object_lock lock(self);

    // Repeated delivery of the same TOC object is ignored unless updated is set;
    // gst_mini_object_replace then refs the new TOC and unrefs the old one.
    if (self->toc == toc && !updated)
      return FALSE;
    gst_mini_object_replace(reinterpret_cast<GstMiniObject **>(&self->toc), GST_MINI_OBJECT_CAST(toc));
  }

  // The lock is not held while parsing; markers go into a fresh array no other caller can see yet.
  GPtrArray *markers = g_ptr_array_new_with_free_func(gst_object_unref);
  for (GList *l = gst_toc_get_entries(toc); l; l = l->next)
    collect_markers(static_cast<GstTocEntry *>(l->data), markers);

  GST_DEBUG_OBJECT(self, "Received TOC %" GST_PTR_FORMAT " (updated: %s), markers: %u", toc,
                   updated ? "yes" : "no", markers->len);

  {
    velmora::object_lock lock(self);

    // A pending list not yet taken by refresh is dropped with its markers: with two TOCs before
    // one refresh, only the second is applied.
    g_ptr_array_unref(self->pending_markers);
    self->pending_markers = markers;
    self->needs_refresh = TRUE;
  }

  return TRUE;
}

void velmora_timeline_refresh(VelmoraTimeline *self) {
  g_return_if_fail(VELMORA_IS_TIMELINE(self));

  guint n_before, n_after;
  {
    velmora::object_lock lock(self);

    if (!self->needs_refresh)
      return;

    GST_DEBUG_OBJECT(self, "Timeline refresh");
    n_before = g_sequence_get_length(self->markers_seq);

    /* Application markers survive a new TOC. */
    std::vector<velmora::ref_ptr<VelmoraMarker>> kept;
    for (GSequenceIter *iter = g_sequence_get_begin_iter(self->markers_seq);
         !g_sequence_iter_is_end(iter); iter = g_sequence_iter_next(iter)) {
      auto *marker = static_cast<VelmoraMarker *>(g_sequence_get(iter));
      if (!velmora_marker_is_internal(marker))
        kept.push_back(velmora::ref(marker));
    }
    remove_all_markers_unlocked(self);

    for (guint i = 0; i < self->pending_markers->len; i++) {
      auto *marker = static_cast<VelmoraMarker *>(g_ptr_array_index(self->pending_markers, i));
      // A marker that already has a parent is skipped and not added to the sequence.
      if (gst_object_set_parent(GST_OBJECT_CAST(marker), GST_OBJECT_CAST(self)))
        g_sequence_append(self->markers_seq, marker);
    }
    g_ptr_array_set_size(self->pending_markers, 0);

    for (auto &marker : kept) {
      if (gst_object_set_parent(GST_OBJECT_CAST(marker.get()), GST_OBJECT_CAST(self)))
        g_sequence_append(self->markers_seq, marker.get());
    }

    g_sequence_sort(self->markers_seq, marker_compare, nullptr);
    self->needs_refresh = FALSE;
    n_after = g_sequence_get_length(self->markers_seq);
  }

  GST_DEBUG_OBJECT(self, "Timeline refreshed, n_before: %u, n_after: %u", n_before, n_after);

  // The whole list is reported as replaced from position 0: with 4 markers before and 6 after,
  // items-changed(0, 4, 6) fires, then n-markers since the counts differ.
  if (n_before || n_after)
    g_list_model_items_changed(G_LIST_MODEL(self), 0, n_before, n_after);
  if (n_before != n_after)
    g_object_notify_by_pspec(G_OBJECT(self), props[PROP_N_MARKERS]);
  announce_item_update(self);
}
