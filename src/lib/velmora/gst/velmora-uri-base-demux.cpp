/* Velmora: a bin that collects its whole input, hands it to a subclass at
 * end-of-stream, and can then play some URI inside itself (a source for it
 * followed by "typefind"), exposed as its own source pad. To playbin it is
 * a demuxer with one sometimes-pad. */
#include "velmora-uri-base-demux-private.h"

#include <gst/base/gstadapter.h>

#include <algorithm>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(velmora_uri_base_demux_debug);
#define GST_CAT_DEFAULT velmora_uri_base_demux_debug

// The sink pad is made in constructed(). The adapter holds all input until EOS, and uri_handler,
// typefind and srcpad exist only after set_uri. The cancellable, guarded by the object lock, is
// swapped on PAUSED to READY, and overflow limits the error to one post.
struct VelmoraUriBaseDemuxPrivate {
  GstPad *sinkpad;
  GstAdapter *input_adapter;
  GstElement *uri_handler;
  GstElement *typefind;
  GstPad *srcpad;
  GCancellable *cancellable;
  gboolean overflow;
};

// A sometimes-pad with any caps: set_uri is the only place it is created.
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS_ANY);

#define parent_class velmora_uri_base_demux_parent_class
G_DEFINE_ABSTRACT_TYPE_WITH_CODE(VelmoraUriBaseDemux, velmora_uri_base_demux, GST_TYPE_BIN,
                                 G_ADD_PRIVATE(VelmoraUriBaseDemux)
                                     GST_DEBUG_CATEGORY_INIT(velmora_uri_base_demux_debug,
                                                             "velmorauribasedemux", 0,
                                                             "Velmora URI Base Demux"))

static VelmoraUriBaseDemuxPrivate *get_priv(VelmoraUriBaseDemux *self) {
  return static_cast<VelmoraUriBaseDemuxPrivate *>(
      velmora_uri_base_demux_get_instance_private(self));
}

static GstFlowReturn sink_chain(GstPad *, GstObject *parent, GstBuffer *buffer) {
  auto *self = VELMORA_URI_BASE_DEMUX(parent);
  auto *priv = get_priv(self);

  // The sum is checked before pushing. With 67108000 bytes held, a 1000-byte buffer gives
  // 67109000, which exceeds 64 MiB (67108864), so the buffer is dropped.
  if (gst_adapter_available(priv->input_adapter) + gst_buffer_get_size(buffer) >
      VELMORA_URI_BASE_DEMUX_MAX_INPUT) {
    gst_buffer_unref(buffer);
    // Later buffers are still refused with FLOW_ERROR, but the element error is posted only once
    // until PAUSED to READY resets the flag.
    if (!priv->overflow) {
      priv->overflow = TRUE;
      GST_ELEMENT_ERROR(self, STREAM, TOO_LAZY, ("Input is too large"),
                        ("More than %d bytes of input", VELMORA_URI_BASE_DEMUX_MAX_INPUT));
    }
    return GST_FLOW_ERROR;
  }
  gst_adapter_push(priv->input_adapter, buffer);
  return GST_FLOW_OK;
}

static gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  auto *self = VELMORA_URI_BASE_DEMUX(parent);
  auto *priv = get_priv(self);
  auto *klass = VELMORA_URI_BASE_DEMUX_GET_CLASS(self);

  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_EOS: {
    gsize available = gst_adapter_available(priv->input_adapter);
    // With no data the EOS goes to the default handler unchanged.
    if (available == 0) {
      GST_WARNING_OBJECT(self, "Received EOS without any data");
      break;
    }
    GstBuffer *buffer = gst_adapter_take_buffer(priv->input_adapter, available);
    GCancellable *cancellable;
    GST_OBJECT_LOCK(self);
    // change_state may replace the cancellable concurrently, so a ref is taken under the lock and
    // used outside it.
    cancellable = static_cast<GCancellable *>(g_object_ref(priv->cancellable));
    GST_OBJECT_UNLOCK(self);

    gboolean handled = klass->process_buffer && klass->process_buffer(self, buffer, cancellable);
    // The buffer is released after the call, so a subclass that keeps it must hold its own ref.
    gst_buffer_unref(buffer);
    g_object_unref(cancellable);
    // A TRUE return consumes the EOS; FALSE, or no vfunc, sends it on to gst_pad_event_default.
    if (handled) {
      gst_event_unref(event);
      return TRUE;
    }
    break;
  }
  case GST_EVENT_CUSTOM_DOWNSTREAM_STICKY:
    // The subclass only sees the event; it still goes to the default handler.
    if (klass->handle_custom_event)
      klass->handle_custom_event(self, event);
    break;
  case GST_EVENT_CAPS:
    if (klass->handle_caps) {
      GstCaps *caps;
      gst_event_parse_caps(event, &caps);
      // Unfixed caps never reach handle_caps, but they are still forwarded.
      if (gst_caps_is_fixed(caps))
        klass->handle_caps(self, caps);
    }
    break;
  case GST_EVENT_FLUSH_STOP:
    // Flushing discards partly collected input, so the next EOS hands over only data that came
    // after the flush.
    gst_adapter_clear(priv->input_adapter);
    break;
  default:
    break;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  auto *self = VELMORA_URI_BASE_DEMUX(parent);
  auto *klass = VELMORA_URI_BASE_DEMUX_GET_CLASS(self);

  // Custom queries go to the subclass first; a FALSE return, like any other query, falls back to
  // the default handler.
  if (GST_QUERY_TYPE(query) == GST_QUERY_CUSTOM && klass->handle_custom_query &&
      klass->handle_custom_query(self, query))
    return TRUE;
  return gst_pad_query_default(pad, parent, query);
}

GstPad *velmora_uri_base_demux_get_sink_pad(VelmoraUriBaseDemux *self) {
  // Returns the pad without adding a ref.
  return get_priv(self)->sinkpad;
}

// The ghost pad is deactivated and removed before the inner elements are set to NULL and removed.
// Clearing the pointers makes set_uri build a new chain.
static void remove_inner(VelmoraUriBaseDemux *self) {
  auto *priv = get_priv(self);

  if (priv->srcpad) {
    gst_pad_set_active(priv->srcpad, FALSE);
    if (!gst_element_remove_pad(GST_ELEMENT(self), priv->srcpad))
      g_critical("Failed to remove pad from bin");
    priv->srcpad = nullptr;
  }
  for (GstElement **element : {&priv->uri_handler, &priv->typefind}) {
    if (*element) {
      gst_element_set_state(*element, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(self), *element);
      *element = nullptr;
    }
  }
}

gboolean velmora_uri_base_demux_set_uri(VelmoraUriBaseDemux *self, const gchar *uri,
                                        const gchar *exclude_factory) {
  g_return_val_if_fail(VELMORA_IS_URI_BASE_DEMUX(self), FALSE);
  auto *priv = get_priv(self);

  // An existing handler that accepts the new URI is reused with its pad. A NULL or refused URI
  // tears it down, and a NULL URI then fails with an error.
  if (priv->uri_handler) {
    if (uri && gst_uri_handler_set_uri(GST_URI_HANDLER(priv->uri_handler), uri, nullptr)) {
      gst_element_sync_state_with_parent(priv->typefind);
      gst_element_sync_state_with_parent(priv->uri_handler);
      return TRUE;
    }
    remove_inner(self);
  }

  if (!uri || !gst_uri_is_valid(uri)) {
    GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, ("Missing plugin to handle URI: %s", GST_STR_NULL(uri)), (nullptr));
    return FALSE;
  }
  g_autofree gchar *protocol = gst_uri_get_protocol(uri);

  // All source factories of any rank are listed. Those kept are URI sources, not named
  // exclude_factory, with a protocol that matches case-insensitively.
  GList *factories =
      gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SRC, GST_RANK_NONE);
  std::vector<GstElementFactory *> candidates;
  for (GList *l = factories; l; l = l->next) {
    auto *factory = GST_ELEMENT_FACTORY(l->data);
    if (gst_element_factory_get_uri_type(factory) != GST_URI_SRC)
      continue;
    if (exclude_factory && g_str_equal(GST_OBJECT_NAME(factory), exclude_factory))
      continue;
    const gchar *const *protocols = gst_element_factory_get_uri_protocols(factory);
    for (guint i = 0; protocols && protocols[i]; i++) {
      if (g_ascii_strcasecmp(protocols[i], protocol) == 0) {
        candidates.push_back(factory);
        break;
      }
    }
  }
  // A stable sort by descending rank keeps the registry's order among equal ranks.
  std::stable_sort(candidates.begin(), candidates.end(), [](GstElementFactory *a, GstElementFactory *b) {
    return gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(a)) >
           gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(b));
  });

  GstElement *handler = nullptr;
  for (GstElementFactory *factory : candidates) {
    GstElement *element = gst_element_factory_create(factory, nullptr);
    if (!element)
      continue;
    if (gst_uri_handler_set_uri(GST_URI_HANDLER(element), uri, nullptr)) {
      handler = element;
      break;
    }
    // A refused element is still floating; ref_sink plus unref destroys it.
    gst_object_unref(gst_object_ref_sink(element));
  }
  // The vector borrows pointers from this list, so the list is freed only after the loop.
  gst_plugin_feature_list_free(factories);

  if (!handler) {
    GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, ("Missing plugin to handle URI: %s", uri), (nullptr));
    return FALSE;
  }

  priv->uri_handler = handler;
  priv->typefind = gst_element_factory_make("typefind", nullptr);
  gst_bin_add_many(GST_BIN(self), priv->uri_handler, priv->typefind, nullptr);
  if (!gst_element_link_pads(priv->uri_handler, "src", priv->typefind, "sink"))
    g_critical("Failed to link bin elements");

  // The ghost pad holds the target itself, so the local ref is dropped.
  GstPad *target = gst_element_get_static_pad(priv->typefind, "src");
  GstPadTemplate *templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), "src");
  priv->srcpad = gst_ghost_pad_new_from_template("src", target, templ);
  gst_object_unref(target);
  // The query function replaces the ghost pad's own, so custom queries reach the subclass.
  gst_pad_set_query_function(priv->srcpad, src_query);
  gst_pad_set_active(priv->srcpad, TRUE);
  if (!gst_element_add_pad(GST_ELEMENT(self), priv->srcpad)) {
    g_critical("Failed to add source pad to bin");
    priv->srcpad = nullptr;
  }
  // Tells playbin no other pad will appear.
  gst_element_no_more_pads(GST_ELEMENT(self));

  // typefind is brought up before the source, so the downstream element is ready before data
  // flows.
  gst_element_sync_state_with_parent(priv->typefind);
  gst_element_sync_state_with_parent(priv->uri_handler);
  return TRUE;
}

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
  auto *self = VELMORA_URI_BASE_DEMUX(element);
  auto *priv = get_priv(self);

  /* A blocked streaming thread holds the stream lock that deactivating the
   * pads needs: cancel what it waits for before chaining up. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    GST_OBJECT_LOCK(self);
    g_cancellable_cancel(priv->cancellable);
    GST_OBJECT_UNLOCK(self);
  }

  GstStateChangeReturn ret = GST_ELEMENT_CLASS(parent_class)->change_state(element, transition);
  if (ret == GST_STATE_CHANGE_FAILURE)
    return ret;

  // A fresh cancellable keeps the next run from starting out cancelled. Input, overflow and the
  // src pad are reset, but uri_handler and typefind keep their pointers.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    GST_OBJECT_LOCK(self);
    g_object_unref(priv->cancellable);
    priv->cancellable = g_cancellable_new();
    GST_OBJECT_UNLOCK(self);
    gst_adapter_clear(priv->input_adapter);
    priv->overflow = FALSE;
    if (priv->srcpad) {
      gst_pad_set_active(priv->srcpad, FALSE);
      if (!gst_element_remove_pad(element, priv->srcpad))
        g_critical("Failed to remove pad from bin");
      priv->srcpad = nullptr;
    }
  }
  return ret;
}

static void velmora_uri_base_demux_init(VelmoraUriBaseDemux *self) {
  auto *priv = get_priv(self);

  priv->input_adapter = gst_adapter_new();
  priv->cancellable = g_cancellable_new();
}

/* The sink template is the subclass's: its class is complete only here. */
static void velmora_uri_base_demux_constructed(GObject *object) {
  auto *self = VELMORA_URI_BASE_DEMUX(object);
  auto *priv = get_priv(self);
  GstPadTemplate *templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), "sink");

  G_OBJECT_CLASS(parent_class)->constructed(object);
  priv->sinkpad = gst_pad_new_from_template(templ, "sink");
  gst_pad_set_chain_function(priv->sinkpad, sink_chain);
  gst_pad_set_event_function(priv->sinkpad, sink_event);
  // The pad is activated before it is added, as GStreamer expects for pads added to a running
  // element.
  gst_pad_set_active(priv->sinkpad, TRUE);
  gst_element_add_pad(GST_ELEMENT(self), priv->sinkpad);
}

static void velmora_uri_base_demux_dispose(GObject *object) {
  auto *priv = get_priv(VELMORA_URI_BASE_DEMUX(object));
  // g_clear_object nulls the pointers, so a repeated dispose releases nothing twice.
  g_clear_object(&priv->input_adapter);
  g_clear_object(&priv->cancellable);
  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_uri_base_demux_class_init(VelmoraUriBaseDemuxClass *klass) {
  G_OBJECT_CLASS(klass)->constructed = velmora_uri_base_demux_constructed;
  G_OBJECT_CLASS(klass)->dispose = velmora_uri_base_demux_dispose;
  GST_ELEMENT_CLASS(klass)->change_state = change_state;
  // Only the src template is added here; the "sink" template constructed() needs must come from
  // the subclass's class_init.
  gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &src_template);
}
