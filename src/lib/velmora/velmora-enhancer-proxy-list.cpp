/* Velmora: a list of enhancer proxies (the global one, or a player's copies). */
#include "velmora-enhancer-proxy-list-private.h"

#include "velmora-enhancer-proxy-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-init.h"

// Holds an ordered array of enhancer proxies that the list parents, and exposes it both through
// its own accessors and as a GListModel whose items are VelmoraEnhancerProxy. A list is created
// with new_named and filled either by take_proxy calls or by fill_from_global_proxies, which
// copies every proxy of the global list under names numbered per call; it may then be sorted by
// friendly name. After filling, the accessors, the n-proxies property and the list model only read
// the array. get_proxy and get_proxy_by_module hand out new references, while peek_proxy lends the
// stored pointer.
GST_DEBUG_CATEGORY_STATIC(velmora_enhancer_proxy_list_debug);
#define GST_CAT_DEFAULT velmora_enhancer_proxy_list_debug

struct _VelmoraEnhancerProxyList {
  GstObject parent;

  /* Children; removal unparents and releases. Filled once, then never
   * changed, so reads need no lock. */
  GPtrArray *proxies;
};

// n-proxies is read-only and is computed from the array length on each read rather than stored.
enum { PROP_0, PROP_N_PROXIES, N_PROPS };

static GParamSpec *props[N_PROPS];

/* Shared by the copies made for one list, so their names tell lists apart. */
static guint copies_counter = 0;

static void velmora_enhancer_proxy_list_list_model_iface_init(GListModelInterface *iface);

#define parent_class velmora_enhancer_proxy_list_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraEnhancerProxyList, velmora_enhancer_proxy_list,
                              GST_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL,
                                                    velmora_enhancer_proxy_list_list_model_iface_init)
                                  GST_DEBUG_CATEGORY_INIT(velmora_enhancer_proxy_list_debug,
                                                          "velmoraenhancerproxylist", 0,
                                                          "Velmora Enhancer Proxy List"))

static void velmora_enhancer_proxy_list_init(VelmoraEnhancerProxyList *self) {
  // Unparenting on removal drops the reference the parent link holds, so when finalize releases
  // the array every child loses the list's reference and its parent.
  self->proxies =
      g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(gst_object_unparent));
}

static void velmora_enhancer_proxy_list_finalize(GObject *object) {
  auto *self = VELMORA_ENHANCER_PROXY_LIST(object);

  g_ptr_array_unref(self->proxies);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_enhancer_proxy_list_get_property(GObject *object, guint prop_id,
                                                     GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_ENHANCER_PROXY_LIST(object);

  switch (prop_id) {
  case PROP_N_PROXIES:
    g_value_set_uint(value, velmora_enhancer_proxy_list_get_n_proxies(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_enhancer_proxy_list_class_init(VelmoraEnhancerProxyListClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);

  gobject_class->get_property = velmora_enhancer_proxy_list_get_property;
  gobject_class->finalize = velmora_enhancer_proxy_list_finalize;

  /**
   * VelmoraEnhancerProxyList:n-proxies:
   *
   * Number of enhancer proxies.
   */
  props[PROP_N_PROXIES] =
      g_param_spec_uint("n-proxies", "Number of proxies", "Number of enhancer proxies", 0,
                        G_MAXUINT, 0, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}

// Always the proxy type, which is the only type take_proxy accepts into the array.
static GType velmora_enhancer_proxy_list_list_model_get_item_type(GListModel *) {
  return VELMORA_TYPE_ENHANCER_PROXY;
}

static guint velmora_enhancer_proxy_list_list_model_get_n_items(GListModel *model) {
  return velmora_enhancer_proxy_list_get_n_proxies(VELMORA_ENHANCER_PROXY_LIST(model));
}

// GListModel's get_item must return a new reference and NULL past the end; get_proxy supplies
// both.
static gpointer velmora_enhancer_proxy_list_list_model_get_item(GListModel *model,
                                                                guint position) {
  return velmora_enhancer_proxy_list_get_proxy(VELMORA_ENHANCER_PROXY_LIST(model), position);
}

static void velmora_enhancer_proxy_list_list_model_iface_init(GListModelInterface *iface) {
  iface->get_item_type = velmora_enhancer_proxy_list_list_model_get_item_type;
  iface->get_n_items = velmora_enhancer_proxy_list_list_model_get_n_items;
  iface->get_item = velmora_enhancer_proxy_list_list_model_get_item;
}

// GstObject instances start with a floating reference; sinking it here gives the caller an
// ordinary owned reference.
VelmoraEnhancerProxyList *velmora_enhancer_proxy_list_new_named(const gchar *name) {
  auto *list = static_cast<VelmoraEnhancerProxyList *>(
      g_object_new(VELMORA_TYPE_ENHANCER_PROXY_LIST, "name", name, nullptr));
  gst_object_ref_sink(list);
  return list;
}

void velmora_enhancer_proxy_list_take_proxy(VelmoraEnhancerProxyList *self,
                                            VelmoraEnhancerProxy *proxy) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(self));
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(proxy));

  /* The parent link becomes the list's reference. */
  if (!gst_object_set_parent(GST_OBJECT_CAST(proxy), GST_OBJECT_CAST(self))) {
    GST_WARNING_OBJECT(self, "Proxy %" GST_PTR_FORMAT " already has a parent", proxy);
    // The call takes the caller's reference, so it is dropped even when the proxy is refused; a
    // proxy that already had a parent stays with that parent and is not added.
    gst_object_unref(proxy);
    return;
  }
  // gst_object_set_parent added its own reference, so the caller's is dropped and the list keeps
  // only the parent link's, which unparenting later releases.
  gst_object_unref(proxy);
  g_ptr_array_add(self->proxies, proxy);
}

void velmora_enhancer_proxy_list_fill_from_global_proxies(VelmoraEnhancerProxyList *self) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(self));

  // Without a global list the target list stays empty.
  VelmoraEnhancerProxyList *global = velmora_get_global_enhancer_proxies();
  if (!global)
    return;

  // g_atomic_int_add returns the value before adding, so the first fill uses 0 and names copies
  // like "Foo-proxy0", the next fill uses 1, and so on; every copy made in one call shares the
  // number, while g_snprintf cuts names longer than 64 bytes.
  guint n = g_atomic_int_add(&copies_counter, 1);

  for (guint i = 0; i < global->proxies->len; i++) {
    auto *proxy = static_cast<VelmoraEnhancerProxy *>(g_ptr_array_index(global->proxies, i));
    gchar name[64];

    g_snprintf(name, sizeof(name), "%s-proxy%u", velmora_enhancer_proxy_get_friendly_name(proxy),
               n);
    velmora_enhancer_proxy_list_take_proxy(self, velmora_enhancer_proxy_copy(proxy, name));
  }

  GST_DEBUG_OBJECT(self, "Filled with %u proxies", self->proxies->len);
}

// g_ptr_array_sort passes pointers to the array slots, not the stored proxies, hence the extra
// dereference below.
static gint compare_friendly_names(gconstpointer a, gconstpointer b) {
  auto *pa = *static_cast<VelmoraEnhancerProxy *const *>(a);
  auto *pb = *static_cast<VelmoraEnhancerProxy *const *>(b);
  const gchar *na = velmora_enhancer_proxy_get_friendly_name(pa);
  const gchar *nb = velmora_enhancer_proxy_get_friendly_name(pb);

  // A proxy without a friendly name sorts before any named one: NULL against "a" gives 0 - 1 = -1,
  // and two NULL names compare equal.
  if (!na || !nb)
    return (na != nullptr) - (nb != nullptr);
  return g_ascii_strcasecmp(na, nb);
}

void velmora_enhancer_proxy_list_sort(VelmoraEnhancerProxyList *self) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(self));
  g_ptr_array_sort(self->proxies, compare_friendly_names);
}

// Linear scan that stops at the first proxy whose recorded target interfaces include iface_type;
// an empty list gives FALSE.
gboolean velmora_enhancer_proxy_list_has_proxy_with_interface(VelmoraEnhancerProxyList *self,
                                                              GType iface_type) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(self), FALSE);

  for (guint i = 0; i < self->proxies->len; i++) {
    auto *proxy = static_cast<VelmoraEnhancerProxy *>(g_ptr_array_index(self->proxies, i));
    if (velmora_enhancer_proxy_target_has_interface(proxy, iface_type))
      return TRUE;
  }
  return FALSE;
}

/**
 * velmora_enhancer_proxy_list_get_n_proxies:
 * @list: a #VelmoraEnhancerProxyList
 *
 * Gets the number of proxies.
 *
 * Returns: the number of proxies.
 */
guint velmora_enhancer_proxy_list_get_n_proxies(VelmoraEnhancerProxyList *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(self), 0);
  return self->proxies->len;
}

/**
 * velmora_enhancer_proxy_list_get_proxy:
 * @list: a #VelmoraEnhancerProxyList
 * @index: position of the proxy
 *
 * Gets the proxy at @index, or %NULL past the end.
 *
 * Returns: (transfer full) (nullable): the proxy at @index, or %NULL past
 *   the end.
 */
VelmoraEnhancerProxy *velmora_enhancer_proxy_list_get_proxy(VelmoraEnhancerProxyList *self,
                                                            guint index) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(self), nullptr);

  // Unlike peek_proxy, a position past the end is not a precondition failure here: it returns NULL
  // without a critical.
  if (index >= self->proxies->len)
    return nullptr;
  return static_cast<VelmoraEnhancerProxy *>(
      gst_object_ref(g_ptr_array_index(self->proxies, index)));
}

/**
 * velmora_enhancer_proxy_list_peek_proxy:
 * @list: a #VelmoraEnhancerProxyList
 * @index: a valid position
 *
 * Gets the proxy at @index.
 *
 * Returns: (transfer none): the proxy at @index.
 */
VelmoraEnhancerProxy *velmora_enhancer_proxy_list_peek_proxy(VelmoraEnhancerProxyList *self,
                                                             guint index) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(self), nullptr);
  // An out-of-range index fails the precondition, logging a critical and returning NULL.
  g_return_val_if_fail(index < self->proxies->len, nullptr);

  return static_cast<VelmoraEnhancerProxy *>(g_ptr_array_index(self->proxies, index));
}

/**
 * velmora_enhancer_proxy_list_get_proxy_by_module:
 * @list: a #VelmoraEnhancerProxyList
 * @module_name: module name of an enhancer
 *
 * Gets the first proxy whose module name is @module_name.
 *
 * Returns: (transfer full) (nullable): the first proxy whose module name is
 *   @module_name.
 */
VelmoraEnhancerProxy *velmora_enhancer_proxy_list_get_proxy_by_module(
    VelmoraEnhancerProxyList *self, const gchar *module_name) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY_LIST(self), nullptr);
  g_return_val_if_fail(module_name != nullptr, nullptr);

  // The first match in array order wins, so on a sorted list it is the first by friendly name;
  // g_strcmp0 lets a proxy without a module name be compared without crashing.
  for (guint i = 0; i < self->proxies->len; i++) {
    auto *proxy = static_cast<VelmoraEnhancerProxy *>(g_ptr_array_index(self->proxies, i));
    if (g_strcmp0(velmora_enhancer_proxy_get_module_name(proxy), module_name) == 0)
      return static_cast<VelmoraEnhancerProxy *>(gst_object_ref(proxy));
  }
  return nullptr;
}
