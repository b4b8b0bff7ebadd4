/* Velmora: plays the single URI an extractable enhancer harvested, with the
 * HTTP headers the enhancer asked for. The URI is never opened by the
 * extractable source again, so an extraction cannot loop into itself. */
#include "velmora-internal-elements-private.h"
#include "velmora-uri-base-demux-private.h"

GST_DEBUG_CATEGORY_STATIC(velmora_harvest_uri_demux_debug);
#define GST_CAT_DEFAULT velmora_harvest_uri_demux_debug

#define VELMORA_TYPE_HARVEST_URI_DEMUX (velmora_harvest_uri_demux_get_type())
G_DECLARE_FINAL_TYPE(VelmoraHarvestUriDemux, velmora_harvest_uri_demux, VELMORA,
                     HARVEST_URI_DEMUX, VelmoraUriBaseDemux)

struct _VelmoraHarvestUriDemux {
  VelmoraUriBaseDemux parent;

  // Guards http_headers, which handle_custom_event replaces and deep_element_added reads while it
  // configures a new source element.
  GMutex lock;
  // Copy of the most recent "http-headers" event structure, owned here; NULL until such an event
  // arrives. It is freed when replaced and in finalize.
  GstStructure *http_headers;
};

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("text/x-uri, source=(string)velmora-harvest"));

#define parent_class velmora_harvest_uri_demux_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraHarvestUriDemux, velmora_harvest_uri_demux,
                              VELMORA_TYPE_URI_BASE_DEMUX,
                              GST_DEBUG_CATEGORY_INIT(velmora_harvest_uri_demux_debug,
                                                      "velmoraharvesturidemux", 0,
                                                      "Velmora Harvest URI Demux"))
GST_ELEMENT_REGISTER_DEFINE(velmoraharvesturidemux, "velmoraharvesturidemux", 512,
                            VELMORA_TYPE_HARVEST_URI_DEMUX)

static void handle_custom_event(VelmoraUriBaseDemux *base, GstEvent *event) {
  auto *self = VELMORA_HARVEST_URI_DEMUX(base);
  const GstStructure *structure = gst_event_get_structure(event);

  // Events without a structure, or with a different name, leave the stored headers untouched. A
  // new "http-headers" event replaces the previous one whole; the two are never merged.
  if (!structure || !gst_structure_has_name(structure, "http-headers"))
    return;
  g_mutex_lock(&self->lock);
  g_clear_pointer(&self->http_headers, gst_structure_free);
  self->http_headers = gst_structure_copy(structure);
  g_mutex_unlock(&self->lock);
}

static gboolean process_buffer(VelmoraUriBaseDemux *base, GstBuffer *buffer, GCancellable *) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
    return FALSE;
  // The mapped bytes are not NUL-terminated, so g_strndup copies exactly map.size bytes and adds
  // the terminator.
  g_autofree gchar *uri = g_strndup(reinterpret_cast<const gchar *>(map.data), map.size);
  gst_buffer_unmap(buffer, &map);

  g_strstrip(uri);
  GST_DEBUG_OBJECT(base, "Harvested URI: %s", uri);
  // The third argument names the extractable source element, so the harvested URI is handed on
  // with that element named alongside it.
  return velmora_uri_base_demux_set_uri(base, uri, "velmoraextractablesrc");
}

// Runs once per field of the stored headers. It always returns TRUE, so gst_structure_foreach
// visits every field, and only fields holding a structure named "request-headers" change anything.
static gboolean configure_field(GQuark field, const GValue *value, gpointer user_data) {
  auto *element = GST_ELEMENT(user_data);

  if (!GST_VALUE_HOLDS_STRUCTURE(value))
    return TRUE;
  const GstStructure *headers = gst_value_get_structure(value);
  if (!gst_structure_has_name(headers, "request-headers"))
    return TRUE;

  // Both properties are looked up on the class first, so a source element without them is skipped
  // instead of getting a g_object_set warning.
  GObjectClass *klass = G_OBJECT_GET_CLASS(element);
  const gchar *ua = gst_structure_get_string(headers, "User-Agent");
  if (ua && g_object_class_find_property(klass, "user-agent")) {
    GST_DEBUG_OBJECT(element, "Setting user-agent: %s", ua);
    g_object_set(element, "user-agent", ua, nullptr);
  }
  // User-Agent goes into its own property and is removed from the copy, so it is not sent twice.
  // For example, {User-Agent=X, Referer=Y} gives user-agent "X" and extra-headers {Referer=Y}.
  if (g_object_class_find_property(klass, "extra-headers")) {
    GstStructure *extra = gst_structure_copy(headers);
    gst_structure_set_name(extra, "extra-headers");
    gst_structure_remove_field(extra, "User-Agent");
    GST_DEBUG_OBJECT(element, "Setting extra-headers: %" GST_PTR_FORMAT, extra);
    g_object_set(element, "extra-headers", extra, nullptr);
    gst_structure_free(extra);
  }
  (void)field;
  return TRUE;
}

static void deep_element_added(GstBin *bin, GstBin *sub_bin, GstElement *element) {
  auto *self = VELMORA_HARVEST_URI_DEMUX(bin);

  // Only elements flagged as sources are configured, at the moment they are added anywhere below
  // this bin. A source added before any headers event arrived keeps its defaults.
  if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE)) {
    // The lock is held through the whole foreach, so handle_custom_event cannot free the structure
    // while it is being walked.
    g_mutex_lock(&self->lock);
    if (self->http_headers)
      gst_structure_foreach(self->http_headers, configure_field, element);
    g_mutex_unlock(&self->lock);
  }
  // Chained for every added element, source or not, so the parent class still sees each addition.
  GST_BIN_CLASS(parent_class)->deep_element_added(bin, sub_bin, element);
}

static void velmora_harvest_uri_demux_init(VelmoraHarvestUriDemux *self) {
  g_mutex_init(&self->lock);
}

static void velmora_harvest_uri_demux_finalize(GObject *object) {
  auto *self = VELMORA_HARVEST_URI_DEMUX(object);
  // The headers are freed before the mutex is cleared; the mutex must not be used after
  // g_mutex_clear.
  g_clear_pointer(&self->http_headers, gst_structure_free);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_harvest_uri_demux_class_init(VelmoraHarvestUriDemuxClass *klass) {
  auto *element_class = GST_ELEMENT_CLASS(klass);
  auto *base_class = reinterpret_cast<VelmoraUriBaseDemuxClass *>(klass);

  G_OBJECT_CLASS(klass)->finalize = velmora_harvest_uri_demux_finalize;
  GST_BIN_CLASS(klass)->deep_element_added = deep_element_added;
  base_class->process_buffer = process_buffer;
  base_class->handle_custom_event = handle_custom_event;

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_set_static_metadata(element_class, "Velmora Harvest URI Demux", "Demuxer",
                                        "A custom demuxer for harvested URI",
                                        "The Velmora developers");
}
