/* Velmora sink plug-in: base type of the importers that turn frames into
 * GDK textures and draw them with their overlays. */
#include "gstvelmoraimporter-private.h"

#include "velmora-gobject-cpp.h"
#include "velmora-ref-ptr.h"

// Every GST_*_OBJECT log call in this file goes to the "velmoraimporter" category, which is
// registered once along with the type.
GST_DEBUG_CATEGORY_STATIC(gst_velmora_importer_debug);
#define GST_CAT_DEFAULT gst_velmora_importer_debug

namespace {

/* One overlay rectangle turned into a texture, cached across frames for as
 * long as consecutive compositions carry the same rectangle object. */
struct GdkOverlay {
  GdkTexture *texture;
  // Holds its own reference on the rectangle; the pointer is compared by identity to recognise the
  // same rectangle in a later composition.
  GstVideoOverlayRectangle *rectangle;
  // Render position and size in video coordinates; snapshot scales them to the drawn size, and
  // they may differ from the pixel size of texture.
  gint x, y;
  guint width, height;
  // Position in the current composition, used for sorting; -1 marks an entry not yet matched
  // during a prepare pass.
  gint index;
  gint ref_count;
};

// Atomic because the cache is filled on the calling thread of set_buffer while snapshot takes its
// references on the main thread.
GdkOverlay *overlay_ref(GdkOverlay *overlay) {
  g_atomic_int_inc(&overlay->ref_count);
  return overlay;
}

// Free function of both overlay arrays: the texture and rectangle are released only when the last
// of the two holders drops its reference.
void overlay_unref(gpointer data) {
  auto *overlay = static_cast<GdkOverlay *>(data);
  if (!g_atomic_int_dec_and_test(&overlay->ref_count))
    return;

  GST_TRACE("Freeing overlay: %p", overlay);
  g_object_unref(overlay->texture);
  gst_video_overlay_rectangle_unref(overlay->rectangle);
  g_free(overlay);
}

// g_ptr_array_sort passes pointers to the elements, hence the double dereference; the comparison
// yields -1, 0 or 1 without subtracting, so large indices cannot overflow. Index 2 against 5 gives
// 0 - 1 = -1.
gint compare_overlay_index(gconstpointer a, gconstpointer b) {
  auto *oa = *static_cast<GdkOverlay *const *>(a);
  auto *ob = *static_cast<GdkOverlay *const *>(b);
  return (oa->index > ob->index) - (oa->index < ob->index);
}

} // namespace

// Two sides: the pending fields are written by set_caps and set_buffer under the object lock, and
// snapshot copies them across at its start.
struct GstVelmoraImporterPrivate {
  /* Pending side, guarded by the object lock. */
  velmora::ref_ptr<GstCaps> pending_caps;
  velmora::ref_ptr<GstBuffer> pending_buffer;
  // Persists across frames as the overlay cache that prepare_overlays updates.
  GPtrArray *pending_overlays = g_ptr_array_new_with_free_func(overlay_unref);
  GstVideoInfo pending_v_info;
  // TRUE only when the last caps parsed; otherwise snapshot keeps the previous v_info.
  gboolean has_pending_v_info = FALSE;

  /* Main thread only (the paintable serialises snapshots). */
  velmora::ref_ptr<GstBuffer> buffer;
  // Filled with extra references at the start of each snapshot and emptied at its end.
  GPtrArray *overlays = g_ptr_array_new_with_free_func(overlay_unref);
  GstVideoInfo v_info;
  // Kept while the same buffer pointer is shown, so repeated snapshots of one frame import it
  // once.
  velmora::ref_ptr<GdkTexture> texture;

  // Painted behind frames that have alpha and in place of a missing or unimportable frame; init
  // sets it to black.
  GdkRGBA bg;

  ~GstVelmoraImporterPrivate() {
    g_ptr_array_unref(pending_overlays);
    g_ptr_array_unref(overlays);
  }
};

VELMORA_DEFINE_TYPE_WITH_PRIVATE_CPP(GstVelmoraImporter, gst_velmora_importer, GST_TYPE_OBJECT,
                                     GTypeFlags(0),
                                     GST_DEBUG_CATEGORY_INIT(gst_velmora_importer_debug,
                                                             "velmoraimporter", 0,
                                                             "Velmora Importer"))

static GstBufferPool *gst_velmora_importer_default_create_pool(GstVelmoraImporter *self,
                                                               GstStructure **config) {
  GST_FIXME_OBJECT(self, "Need to create buffer pool");
  return nullptr;
}

// Offers upstream the overlay composition meta, so overlays arrive as rectangles drawn here rather
// than blended in, and the video meta, so buffers may carry their own plane layout.
static void gst_velmora_importer_default_add_allocation_metas(GstVelmoraImporter *self,
                                                              GstQuery *query) {
  gst_query_add_allocation_meta(query, GST_VIDEO_OVERLAY_COMPOSITION_META_API_TYPE, nullptr);
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
}

// A null result makes snapshot log a failed import and fall back to the background colour.
static GdkTexture *gst_velmora_importer_default_generate_texture(GstVelmoraImporter *self,
                                                                 GstBuffer *buffer,
                                                                 GstVideoInfo *v_info) {
  GST_FIXME_OBJECT(self, "GdkTexture generation not implemented");
  return nullptr;
}

static void gst_velmora_importer_init(GstVelmoraImporter *self) {
  auto *priv = gst_velmora_importer_get_instance_private(self);
  gst_video_info_init(&priv->pending_v_info);
  gst_video_info_init(&priv->v_info);
  gdk_rgba_parse(&priv->bg, "black");
}

static void gst_velmora_importer_finalize(GObject *object) {
  /* The private struct's destructor drops every reference. */
}

// set_caps is left unset, so the set_caps wrapper only stores the caps unless a subclass provides
// one.
static void gst_velmora_importer_class_init(GstVelmoraImporterClass *klass) {
  klass->create_pool = gst_velmora_importer_default_create_pool;
  klass->add_allocation_metas = gst_velmora_importer_default_add_allocation_metas;
  klass->generate_texture = gst_velmora_importer_default_generate_texture;
}

/* Caches a texture for every rectangle of the pending buffer's composition,
 * reusing those made for earlier frames. Called with the object lock held. */
static void gst_velmora_importer_prepare_overlays(GstVelmoraImporter *self) {
  auto *priv = gst_velmora_importer_get_instance_private(self);
  GPtrArray *cache = priv->pending_overlays;

  // A null pending buffer is treated like a buffer without overlays, clearing the cache.
  GstVideoOverlayCompositionMeta *meta =
      priv->pending_buffer ? gst_buffer_get_video_overlay_composition_meta(priv->pending_buffer.get())
                           : nullptr;
  if (!meta) {
    if (cache->len > 0) {
      GST_LOG_OBJECT(self, "No overlays in buffer, removing all cached ones");
      g_ptr_array_set_size(cache, 0);
    }
    return;
  }

  // Every entry starts the pass as unmatched; entries found in the new composition get their index
  // back, the rest are removed after the loop.
  for (guint i = 0; i < cache->len; i++)
    static_cast<GdkOverlay *>(g_ptr_array_index(cache, i))->index = -1;

  GstVideoOverlayComposition *comp = meta->overlay;
  const guint n_rectangles = gst_video_overlay_composition_n_rectangles(comp);

  for (guint j = 0; j < n_rectangles; j++) {
    GstVideoOverlayRectangle *rectangle = gst_video_overlay_composition_get_rectangle(comp, j);

    GdkOverlay *cached = nullptr;
    for (guint i = 0; i < cache->len && !cached; i++) {
      auto *overlay = static_cast<GdkOverlay *>(g_ptr_array_index(cache, i));
      if (overlay->rectangle == rectangle)
        cached = overlay;
    }
    if (cached) {
      cached->index = static_cast<gint>(j);
      GST_LOG_OBJECT(self, "Reusing cached overlay: %p", cached);
      continue;
    }

    gint x, y;
    guint width, height;
    if (!gst_video_overlay_rectangle_get_render_rectangle(rectangle, &x, &y, &width, &height)) {
      GST_WARNING_OBJECT(self, "Invalid overlay rectangle dimensions: %p", rectangle);
      continue;
    }

    // Pixels are requested in the alpha form the rectangle already has, and the info flag below
    // tells the texture conversion which form that is.
    const GstVideoOverlayFormatFlags flags = gst_video_overlay_rectangle_get_flags(rectangle);
    const auto premultiplied = static_cast<GstVideoOverlayFormatFlags>(
        flags & GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
    GstBuffer *pixels = gst_video_overlay_rectangle_get_pixels_unscaled_argb(rectangle, premultiplied);
    GstVideoMeta *vmeta = pixels ? gst_buffer_get_video_meta(pixels) : nullptr;
    if (!vmeta) {
      GST_WARNING_OBJECT(self, "Invalid overlay rectangle dimensions: %p", rectangle);
      continue;
    }

    GstVideoInfo info;
    // The stride comes from the meta because the pixel rows may be padded beyond width times four
    // bytes.
    gst_video_info_set_format(&info, vmeta->format, vmeta->width, vmeta->height);
    GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) = vmeta->stride[0];
    if (premultiplied)
      GST_VIDEO_INFO_FLAGS(&info) = static_cast<GstVideoFlags>(GST_VIDEO_INFO_FLAGS(&info) |
                                                          GST_VIDEO_FLAG_PREMULTIPLIED_ALPHA);

    GstVideoFrame frame;
    // A mapping failure stops the pass, leaving the remaining rectangles unprepared; the count
    // check below reports the shortfall.
    if (!gst_video_frame_map(&frame, &info, pixels, GST_MAP_READ))
      break;

    // A new entry starts with one reference, owned by the cache.
    if (GdkTexture *texture = gst_video_frame_into_gdk_texture(&frame)) {
      auto *overlay = g_new0(GdkOverlay, 1);
      *overlay = GdkOverlay{texture, gst_video_overlay_rectangle_ref(rectangle), x, y, width, height,
                            static_cast<gint>(j), 1};
      GST_TRACE_OBJECT(self, "New overlay: %p, position: %ix%i, size: %ux%u", overlay, x, y,
                       width, height);
      /* Skipped rectangles can leave fewer entries than j; the sort below
       * restores composition order either way. */
      g_ptr_array_insert(cache, static_cast<gint>(MIN(j, cache->len)), overlay);
    }
    gst_video_frame_unmap(&frame);
  }

  if (n_rectangles > 0 || cache->len > 0) {
    // Walking backwards keeps removals from shifting entries not yet visited.
    for (guint i = cache->len; i > 0; i--) {
      auto *overlay = static_cast<GdkOverlay *>(g_ptr_array_index(cache, i - 1));
      if (overlay->index < 0) {
        GST_LOG_OBJECT(self, "Removing unused cached overlay: %p", overlay);
        g_ptr_array_remove_index(cache, i - 1);
      }
    }
    // Example: cache [X, B], composition [B, C]. X is left at -1, B gets index 0, C is inserted at
    // MIN(1, 2) = 1 giving [X, C, B]; removing X leaves [C, B], and sorting restores [B, C].
    if (cache->len > 1) {
      GST_LOG_OBJECT(self, "Sorting overlays");
      g_ptr_array_sort(cache, compare_overlay_index);
    }
    // Differs when rectangles were skipped for bad dimensions or missing pixels, or after a
    // mapping failure.
    if (cache->len != n_rectangles)
      GST_WARNING_OBJECT(self, "Some overlays could not be prepared, %u != %u", n_rectangles,
                         cache->len);
  }

  GST_LOG_OBJECT(self, "Prepared overlays: %u", cache->len);
}

/**
 * gst_velmora_importer_set_caps:
 * @self: an importer
 * @caps: the negotiated caps
 *
 * Stores @caps; they describe frames from the next gst_velmora_importer_set_buffer() on.
 */
void gst_velmora_importer_set_caps(GstVelmoraImporter *self, GstCaps *caps) {
  g_return_if_fail(GST_IS_VELMORA_IMPORTER(self));
  auto *priv = gst_velmora_importer_get_instance_private(self);

  {
    velmora::object_lock lock(self);
    priv->pending_caps = velmora::ref(caps);
  }

  auto *klass = GST_VELMORA_IMPORTER_GET_CLASS(self);
  if (klass->set_caps)
    klass->set_caps(self, caps);
}

/**
 * gst_velmora_importer_set_buffer:
 * @self: an importer
 * @buffer: (nullable): the newest frame, or %NULL to show nothing
 */
void gst_velmora_importer_set_buffer(GstVelmoraImporter *self, GstBuffer *buffer) {
  g_return_if_fail(GST_IS_VELMORA_IMPORTER(self));
  auto *priv = gst_velmora_importer_get_instance_private(self);

  velmora::object_lock lock(self);
  // Caps are parsed only when the next buffer arrives, so new video info and the first frame it
  // describes switch together; clearing them stops later buffers reparsing.
  if (priv->pending_caps) {
    priv->has_pending_v_info =
        gst_video_info_from_caps(&priv->pending_v_info, priv->pending_caps.get());
    priv->pending_caps = nullptr;
  }
  priv->pending_buffer = velmora::ref(buffer);
  // Overlays are prepared for the new buffer while the lock is still held, as prepare_overlays
  // requires.
  gst_velmora_importer_prepare_overlays(self);
}

/**
 * gst_velmora_importer_create_pool:
 * @self: an importer
 * @config: (out) (transfer full) (nullable): the pool's configuration
 *
 * Returns: (transfer full) (nullable): a pool to propose upstream
 */
GstBufferPool *gst_velmora_importer_create_pool(GstVelmoraImporter *self, GstStructure **config) {
  g_return_val_if_fail(GST_IS_VELMORA_IMPORTER(self), nullptr);
  auto *klass = GST_VELMORA_IMPORTER_GET_CLASS(self);
  return klass->create_pool ? klass->create_pool(self, config) : nullptr;
}

/**
 * gst_velmora_importer_add_allocation_metas:
 * @self: an importer
 * @query: an ALLOCATION query
 */
void gst_velmora_importer_add_allocation_metas(GstVelmoraImporter *self, GstQuery *query) {
  g_return_if_fail(GST_IS_VELMORA_IMPORTER(self));
  auto *klass = GST_VELMORA_IMPORTER_GET_CLASS(self);
  if (klass->add_allocation_metas)
    klass->add_allocation_metas(self, query);
}

/**
 * gst_velmora_importer_snapshot:
 * @self: an importer
 * @snapshot: where to draw
 * @width: width to draw at
 * @height: height to draw at
 *
 * Draws the newest frame and its overlays; main thread only.
 */
void gst_velmora_importer_snapshot(GstVelmoraImporter *self, GdkSnapshot *snapshot, gdouble width,
                                   gdouble height) {
  g_return_if_fail(GST_IS_VELMORA_IMPORTER(self));
  auto *priv = gst_velmora_importer_get_instance_private(self);
  GtkSnapshot *gtk_snapshot = GTK_SNAPSHOT(snapshot);

  gboolean buffer_changed;
  {
    // All pending state is taken under the lock, and drawing and texture generation happen after
    // it is released, so set_buffer is not held up by an import.
    velmora::object_lock lock(self);
    if (priv->has_pending_v_info) {
      priv->v_info = priv->pending_v_info;
      priv->has_pending_v_info = FALSE;
    }
    // Pointer comparison: pushing the same buffer again counts as unchanged and reuses the
    // texture.
    buffer_changed = priv->buffer.get() != priv->pending_buffer.get();
    priv->buffer = priv->pending_buffer;
    // The extra references keep textures alive while drawing even if a concurrent set_buffer drops
    // them from the cache.
    for (guint i = 0; i < priv->pending_overlays->len; i++)
      g_ptr_array_add(priv->overlays,
                      overlay_ref(static_cast<GdkOverlay *>(g_ptr_array_index(priv->pending_overlays, i))));
  }

  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width),
                                                    static_cast<float>(height));
  const gboolean has_alpha = GST_VIDEO_INFO_HAS_ALPHA(&priv->v_info);

  // With alpha the background is painted first so transparent pixels show it.
  if (!priv->buffer || has_alpha)
    gtk_snapshot_append_color(gtk_snapshot, &priv->bg, &bounds);

  if (priv->buffer) {
    if (!buffer_changed && priv->texture) {
      GST_LOG_OBJECT(self, "Reusing texture from %p", priv->buffer.get());
    } else {
      GST_LOG_OBJECT(self, "Importing %p", priv->buffer.get());
      priv->texture = nullptr;
      // The default generate_texture is always installed, so the hook is called without a null
      // check; the returned reference is adopted.
      priv->texture = velmora::adopt(GST_VELMORA_IMPORTER_GET_CLASS(self)->generate_texture(
          self, priv->buffer.get(), &priv->v_info));
    }

    if (priv->texture) {
      gtk_snapshot_append_texture(gtk_snapshot, priv->texture.get(), &bounds);

      if (priv->overlays->len > 0) {
        // Example: video 1920x1080 drawn at 960x540 gives sx = sy = 0.5, so an overlay at (100,
        // 900) of size 400x100 lands at (50, 450) with size 200x50.
        const float sx = static_cast<float>(width) / GST_VIDEO_INFO_WIDTH(&priv->v_info);
        const float sy = static_cast<float>(height) / GST_VIDEO_INFO_HEIGHT(&priv->v_info);
        for (guint i = 0; i < priv->overlays->len; i++) {
          auto *overlay = static_cast<GdkOverlay *>(g_ptr_array_index(priv->overlays, i));
          const graphene_rect_t rect = GRAPHENE_RECT_INIT(overlay->x * sx, overlay->y * sy,
                                                          overlay->width * sx, overlay->height * sy);
          gtk_snapshot_append_texture(gtk_snapshot, overlay->texture, &rect);
        }
      }
    } else {
      GST_ERROR_OBJECT(self, "Failed import of %p", priv->buffer.get());
      // Without alpha no background was painted above, so it is painted now in place of the frame.
      if (!has_alpha)
        gtk_snapshot_append_color(gtk_snapshot, &priv->bg, &bounds);
    }
  }

  // Drops this snapshot's references; the next snapshot copies them again from the pending cache.
  g_ptr_array_set_size(priv->overlays, 0);
}
