/* Velmora: a source for URIs that only an extractable enhancer understands.
 *
 * It claims every scheme an installed extractable enhancer declares, accepts
 * a URI only when an enhancer really matches it, runs that enhancer through
 * its director and pushes the harvest downstream as one buffer whose caps
 * name its media type; GStreamer's type handling routes it from there. */
#include "velmora-enhancer-director-private.h"
#include "velmora-internal-elements-private.h"

#include <gst/base/gstpushsrc.h>

#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-enhancers-loader-private.h"
#include "velmora-extractable.h"
#include "velmora-harvest-private.h"
#include "velmora-init.h"

// Default category for the GST_* logging macros in this file.
GST_DEBUG_CATEGORY_STATIC(velmora_extractable_src_debug);
#define GST_CAT_DEFAULT velmora_extractable_src_debug

// The type is declared here and not in a header, so it is reachable only through the element
// registration below.
#define VELMORA_TYPE_EXTRACTABLE_SRC (velmora_extractable_src_get_type())
G_DECLARE_FINAL_TYPE(VelmoraExtractableSrc, velmora_extractable_src, VELMORA, EXTRACTABLE_SRC,
                     GstPushSrc)

struct _VelmoraExtractableSrc {
  GstPushSrc parent;

  // Cancelled by unlock and replaced by unlock_stop. create passes its own reference on to the
  // director, so a swap during an extraction does not free it.
  GCancellable *cancellable;
  // Zero until create has produced its single buffer, then that buffer's size. A nonzero value
  // makes create return EOS and lets get_size answer. stop resets it.
  gsize buf_size;
  // Created lazily by the first create and released in dispose.
  VelmoraEnhancerDirector *director;
  // The string form is kept for get_uri, and guri is the parsed form handed to the director.
  // set_uri updates both under the object lock.
  gchar *uri;
  GUri *guri;
  // Set through the write-only property. When it is null, create falls back to the global list.
  VelmoraEnhancerProxyList *enhancer_proxies;
};

// enhancer-proxies is write-only, so get_property handles only PROP_URI.
enum { PROP_0, PROP_URI, PROP_ENHANCER_PROXIES, N_PROPS };
static GParamSpec *props[N_PROPS];

// Any caps, since the actual caps come from each harvest.
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void uri_handler_init(gpointer iface, gpointer);

#define parent_class velmora_extractable_src_parent_class
// Also hooks up the GstURIHandler interface, which is how URI-based element lookup finds this
// source.
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraExtractableSrc, velmora_extractable_src, GST_TYPE_PUSH_SRC,
                              G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, uri_handler_init)
                                  GST_DEBUG_CATEGORY_INIT(velmora_extractable_src_debug,
                                                          "velmoraextractablesrc", 0,
                                                          "Velmora Extractable Source"))
GST_ELEMENT_REGISTER_DEFINE(velmoraextractablesrc, "velmoraextractablesrc", 512,
                            VELMORA_TYPE_EXTRACTABLE_SRC)

static gboolean is_web_scheme(const gchar *scheme) {
  return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"));
}

/* ---- URI handler ---- */

static GstURIType get_uri_type(GType) {
  // Always a source: the element produces data for the URIs it accepts.
  return GST_URI_SRC;
}

// Built on the first call only, for every GType, from the ';'-separated X-Schemes of every
// extractable proxy in the global list. Empty pieces are skipped and repeats dropped, so
// "foo;bar;;foo" gives {"foo", "bar"}. The array is kept for the life of the process.
static const gchar *const *get_protocols(GType) {
  static gchar **protocols = nullptr;

  if (g_once_init_enter_pointer(&protocols)) {
    GPtrArray *array = g_ptr_array_new();
    VelmoraEnhancerProxyList *list = velmora_get_global_enhancer_proxies();
    guint n = list ? velmora_enhancer_proxy_list_get_n_proxies(list) : 0;

    for (guint i = 0; i < n; i++) {
      VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_peek_proxy(list, i);
      if (!velmora_enhancer_proxy_target_has_interface(proxy, VELMORA_TYPE_EXTRACTABLE))
        continue;
      const gchar *schemes = velmora_enhancer_proxy_get_extra_data(proxy, "X-Schemes");
      if (!schemes)
        continue;
      g_auto(GStrv) split = g_strsplit(schemes, ";", -1);
      for (guint s = 0; split[s]; s++) {
        if (*split[s] && !g_ptr_array_find_with_equal_func(array, split[s], g_str_equal, nullptr))
          g_ptr_array_add(array, g_strdup(split[s]));
      }
    }
    // NULL-terminates the array, as callers walking it to the first null expect.
    g_ptr_array_add(array, nullptr);
    g_once_init_leave_pointer(&protocols, reinterpret_cast<gchar **>(g_ptr_array_free(array, FALSE)));
  }
  return protocols;
}

// Returns a newly allocated copy taken under the object lock.
static gchar *get_uri(GstURIHandler *handler) {
  auto *self = VELMORA_EXTRACTABLE_SRC(handler);
  GST_OBJECT_LOCK(self);
  gchar *uri = g_strdup(self->uri);
  GST_OBJECT_UNLOCK(self);
  return uri;
}

static gboolean set_uri(GstURIHandler *handler, const gchar *uri, GError **error) {
  auto *self = VELMORA_EXTRACTABLE_SRC(handler);

  if (!uri) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "URI property cannot be NULL");
    return FALSE;
  }
  // Only possible in NULL or READY, so the URI never changes under a running create.
  if (GST_STATE(self) > GST_STATE_READY) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                "Cannot change URI property while element is running");
    return FALSE;
  }
  gboolean has_protocol = FALSE;
  // A scheme listed by get_protocols is necessary but not sufficient. The enhancer check below
  // also looks at the host.
  for (const gchar *const *p = get_protocols(0); p && *p && !has_protocol; p++)
    has_protocol = gst_uri_has_protocol(uri, *p);
  if (!has_protocol) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL,
                "URI protocol is not supported");
    return FALSE;
  }
  // G_URI_FLAGS_ENCODED keeps percent-encoded parts as written, so the URI handed on to enhancers
  // is not decoded.
  GUri *guri = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!guri) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "URI is invalid");
    return FALSE;
  }
  if (!velmora_enhancer_check(VELMORA_TYPE_EXTRACTABLE, g_uri_get_scheme(guri),
                              g_uri_get_host(guri), nullptr)) {
    g_uri_unref(guri);
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI,
                "None of the available enhancers can handle this URI");
    return FALSE;
  }

  GST_OBJECT_LOCK(self);
  // The string is replaced only when it differs, but guri is always replaced by the newly parsed
  // one.
  if (g_strcmp0(self->uri, uri) != 0) {
    g_free(self->uri);
    self->uri = g_strdup(uri);
  }
  g_clear_pointer(&self->guri, g_uri_unref);
  self->guri = guri;
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

static void uri_handler_init(gpointer g_iface, gpointer) {
  auto *iface = static_cast<GstURIHandlerInterface *>(g_iface);
  iface->get_type = get_uri_type;
  iface->get_protocols = get_protocols;
  iface->get_uri = get_uri;
  iface->set_uri = set_uri;
}

/* ---- Source ---- */

static gboolean start(GstBaseSrc *base) {
  // Fails the start with an element error when no URI was accepted, instead of failing later in
  // create.
  auto *self = VELMORA_EXTRACTABLE_SRC(base);
  GST_OBJECT_LOCK(self);
  gboolean has_uri = self->guri != nullptr;
  GST_OBJECT_UNLOCK(self);

  if (!has_uri) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("No media URI"), (nullptr));
    return FALSE;
  }
  return TRUE;
}

// Resetting buf_size lets the next start push a buffer again instead of going straight to EOS.
static gboolean stop(GstBaseSrc *base) {
  VELMORA_EXTRACTABLE_SRC(base)->buf_size = 0;
  return TRUE;
}

static gboolean is_seekable(GstBaseSrc *) {
  return FALSE;
}

// The size is unknown until the buffer has been made. Before that, FALSE reports no size.
static gboolean get_size(GstBaseSrc *base, guint64 *size) {
  auto *self = VELMORA_EXTRACTABLE_SRC(base);
  if (!self->buf_size)
    return FALSE;
  *size = self->buf_size;
  return TRUE;
}

// Cancels the cancellable that create passed to the director, so a running extraction, or one
// still waiting for its job slot, can stop early.
static gboolean unlock(GstBaseSrc *base) {
  auto *self = VELMORA_EXTRACTABLE_SRC(base);
  GST_OBJECT_LOCK(self);
  g_cancellable_cancel(self->cancellable);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

// A cancelled GCancellable stays cancelled, so a fresh one is needed for the next create.
static gboolean unlock_stop(GstBaseSrc *base) {
  auto *self = VELMORA_EXTRACTABLE_SRC(base);
  GST_OBJECT_LOCK(self);
  g_object_unref(self->cancellable);
  self->cancellable = g_cancellable_new();
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

// Answers URI queries with the fixed "data:," instead of the element's own URI. Every other query
// goes to GstBaseSrc.
static gboolean query(GstBaseSrc *base, GstQuery *query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_URI) {
    gst_query_set_uri(query, "data:,");
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(parent_class)->query(base, query);
}

// Produces exactly one buffer per start. It runs the director synchronously on the streaming
// thread, then posts the harvest's tags, TOC and headers alongside it.
static GstFlowReturn create(GstPushSrc *push_src, GstBuffer **outbuf) {
  auto *self = VELMORA_EXTRACTABLE_SRC(push_src);

  if (self->buf_size)
    return GST_FLOW_EOS;

  VelmoraEnhancerProxyList *list;
  GUri *guri;
  GCancellable *cancellable;
  // Takes references under the lock, then works unlocked, so unlock and set_property can proceed
  // while the extraction runs.
  GST_OBJECT_LOCK(self);
  if (!self->director)
    self->director = velmora_enhancer_director_new();
  VelmoraEnhancerDirector *director =
      static_cast<VelmoraEnhancerDirector *>(gst_object_ref(self->director));
  list = self->enhancer_proxies;
  if (list)
    gst_object_ref(list);
  guri = g_uri_ref(self->guri);
  cancellable = static_cast<GCancellable *>(g_object_ref(self->cancellable));
  GST_OBJECT_UNLOCK(self);

  if (!list) {
    GST_WARNING_OBJECT(self, "Falling back to using global enhancer proxy list!");
    list = static_cast<VelmoraEnhancerProxyList *>(
        gst_object_ref(velmora_get_global_enhancer_proxies()));
  }

  /* The first matching enhancer of this player's list. */
  GList *proxies = nullptr;
  const gchar *scheme = g_uri_get_scheme(guri);
  // For http or https an empty host matches nothing, so proxies stays null and the director
  // reports "Extraction failed".
  const gchar *host = velmora_enhancers_loader_normalise_host(g_uri_get_host(guri));
  if (!is_web_scheme(scheme) || (host && *host)) {
    guint n = velmora_enhancer_proxy_list_get_n_proxies(list);
    // Only the first match is taken, so the order of the list decides which enhancer runs.
    for (guint i = 0; i < n && !proxies; i++) {
      VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_peek_proxy(list, i);
      if (velmora_enhancers_loader_proxy_matches(proxy, VELMORA_TYPE_EXTRACTABLE, scheme, host))
        proxies = g_list_append(proxies, gst_object_ref(proxy));
    }
  }

  GError *error = nullptr;
  VelmoraHarvest *harvest =
      velmora_enhancer_director_extract(director, proxies, guri, cancellable, &error);
  // Read before the reference is dropped just below.
  gboolean cancelled = g_cancellable_is_cancelled(cancellable);

  g_list_free_full(proxies, gst_object_unref);
  gst_object_unref(list);
  g_uri_unref(guri);
  g_object_unref(cancellable);
  gst_object_unref(director);

  if (!harvest) {
    /* A flush, stop or item change is no error: a late error would stop
     * whatever plays next. */
    if (cancelled) {
      g_clear_error(&error);
      return GST_FLOW_FLUSHING;
    }
    // Uses the director's message when there is one, otherwise a generic one.
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", error ? error->message : "Extraction failed"),
                      (nullptr));
    g_clear_error(&error);
    return GST_FLOW_ERROR;
  }

  GstBuffer *buffer = nullptr;
  gsize size = 0;
  GstCaps *caps = nullptr;
  GstTagList *tags = nullptr;
  GstToc *toc = nullptr;
  GstStructure *headers = nullptr;
  gboolean unpacked =
      velmora_harvest_unpack(harvest, &buffer, &size, &caps, &tags, &toc, &headers);
  // The harvest is released right after unpacking, because buffer, caps, tags, toc and headers now
  // belong to this function.
  gst_object_unref(harvest);
  if (!unpacked) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Extraction harvest is empty"), (nullptr));
    return GST_FLOW_ERROR;
  }
  // Marks the single buffer as produced, so the next create returns EOS and get_size reports this
  // size.
  self->buf_size = size;

  // The caps are set before the buffer is returned, so the buffer arrives downstream under them. A
  // failure only logs.
  if (caps && !gst_base_src_set_caps(GST_BASE_SRC(self), caps))
    GST_WARNING_OBJECT(self, "Current caps could not be set");
  gst_clear_caps(&caps);

  // The message gets its own reference, and the unpacked list is released right after.
  if (tags && !gst_tag_list_is_empty(tags))
    gst_element_post_message(GST_ELEMENT(self),
                             gst_message_new_tag(GST_OBJECT(self), gst_tag_list_ref(tags)));
  gst_clear_tag_list(&tags);

  // A TOC without entries is not posted, but it is still released.
  if (toc) {
    if (gst_toc_get_entries(toc))
      gst_element_post_message(GST_ELEMENT(self), gst_message_new_toc(GST_OBJECT(self), toc, FALSE));
    gst_toc_unref(toc);
  }

  // The headers are copied into an "http-headers" structure under "request-headers" and sent as a
  // sticky downstream event, so pads linked later still receive them.
  if (headers) {
    GstStructure *structure = gst_structure_new("http-headers", "request-headers",
                                                GST_TYPE_STRUCTURE, headers, nullptr);
    gst_structure_free(headers);
    gst_pad_push_event(GST_BASE_SRC_PAD(self),
                       gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM_STICKY, structure));
  }

  *outbuf = buffer;
  return GST_FLOW_OK;
}

/* ---- Object ---- */

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_EXTRACTABLE_SRC(object);

  switch (id) {
  case PROP_URI: {
    GError *error = nullptr;
    // Goes through the URI handler, so the property is held to the same checks. A rejected URI
    // only logs and leaves the old one in place.
    if (!gst_uri_handler_set_uri(GST_URI_HANDLER(self), g_value_get_string(value), &error)) {
      GST_ERROR_OBJECT(self, "Could not set URI: %s", error->message);
      g_error_free(error);
    }
    break;
  }
  case PROP_ENHANCER_PROXIES: {
    // The list is swapped under the lock and the old one unreffed outside it, so no unref runs
    // while the lock is held.
    auto *list = static_cast<VelmoraEnhancerProxyList *>(g_value_dup_object(value));
    GST_OBJECT_LOCK(self);
    VelmoraEnhancerProxyList *old = self->enhancer_proxies;
    self->enhancer_proxies = list;
    list = old;
    GST_OBJECT_UNLOCK(self);
    if (list)
      gst_object_unref(list);
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  switch (id) {
  case PROP_URI:
    g_value_take_string(value, get_uri(GST_URI_HANDLER(object)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void velmora_extractable_src_init(VelmoraExtractableSrc *self) {
  self->cancellable = g_cancellable_new();
}

// The director is detached under the lock before its last reference goes. Dispose may run more
// than once, so every pointer is cleared.
static void velmora_extractable_src_dispose(GObject *object) {
  auto *self = VELMORA_EXTRACTABLE_SRC(object);
  VelmoraEnhancerDirector *director;

  GST_OBJECT_LOCK(self);
  director = self->director;
  self->director = nullptr;
  GST_OBJECT_UNLOCK(self);
  if (director)
    gst_object_unref(director);
  if (self->enhancer_proxies) {
    gst_object_unref(self->enhancer_proxies);
    self->enhancer_proxies = nullptr;
  }
  G_OBJECT_CLASS(parent_class)->dispose(object);
}

// Frees what dispose keeps: the cancellable, the URI string and the parsed URI.
static void velmora_extractable_src_finalize(GObject *object) {
  auto *self = VELMORA_EXTRACTABLE_SRC(object);
  g_clear_object(&self->cancellable);
  g_free(self->uri);
  g_clear_pointer(&self->guri, g_uri_unref);
  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_extractable_src_class_init(VelmoraExtractableSrcClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);
  auto *element_class = GST_ELEMENT_CLASS(klass);
  auto *base_class = GST_BASE_SRC_CLASS(klass);

  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->dispose = velmora_extractable_src_dispose;
  gobject_class->finalize = velmora_extractable_src_finalize;

  props[PROP_URI] = g_param_spec_string(
      "uri", "URI", "URI", nullptr,
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  // Write-only: there is no getter for it, and get_property would warn.
  props[PROP_ENHANCER_PROXIES] = g_param_spec_object(
      "enhancer-proxies", "Enhancer Proxies", "The list of enhancer proxies to choose from",
      VELMORA_TYPE_ENHANCER_PROXY_LIST,
      static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties(gobject_class, N_PROPS, props);

  base_class->start = start;
  base_class->stop = stop;
  base_class->is_seekable = is_seekable;
  base_class->get_size = get_size;
  base_class->unlock = unlock;
  base_class->unlock_stop = unlock_stop;
  base_class->query = query;
  GST_PUSH_SRC_CLASS(klass)->create = create;

  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "Velmora Extractable Source", "Source",
      "A source element that uses Velmora extractable enhancers to produce data",
      "The Velmora developers");
}
