/* Velmora: what the library knows about one installed enhancer. */
#include "velmora-enhancer-proxy-private.h"

#include <cstring>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gobject/gvaluecollector.h>

#include "velmora-cache-private.h"
#include "velmora-enhancer-proxy-list-private.h"
#include "velmora-extractable.h"
#include "velmora-player-private.h"
#include "velmora-playlistable.h"
#include "velmora-reactables-manager-private.h"
#include "velmora-reactable.h"
#include "velmora-enum-types.h"
#include "velmora-gobject-cpp.h"
#include "velmora-init.h"
#include "velmora-ref-ptr.h"
#include "velmora-utils-private.h"

// Describes one installed enhancer: metadata borrowed from its plug-in info, the target interfaces
// and configurable property specs of its instances, whether instances may be created, and
// per-player configuration. A global proxy is built from plug-in info, then filled from the cache
// file or from a live instance, which can be exported back to the cache; each player gets local
// copies made with velmora_enhancer_proxy_copy. Persistent settings come from a schema found in
// the global module's directory and shared with copies, while values set locally merge into
// local_config and combine with settings in make_current_config before apply_config_to_enhancer.
// Job slots of a local proxy live on the global proxy of its module when one is found, so all
// copies serialise against one list.
GST_DEBUG_CATEGORY_STATIC(velmora_enhancer_proxy_debug);
#define GST_CAT_DEFAULT velmora_enhancer_proxy_debug

struct _VelmoraEnhancerProxy {
  GstObject parent;

  // Owned reference; the borrowed strings below stay valid while it is held, which is why copies
  // take their own reference rather than duplicating the strings.
  PeasPluginInfo *peas_info;
  /* Borrowed from peas_info. */
  const gchar *friendly_name;
  const gchar *module_name;
  const gchar *module_dir;
  const gchar *description;
  const gchar *version;

  // Only interfaces accepted by is_target_iface are recorded, and the cache reader refuses more
  // than three, so this holds at most three entries.
  guint n_ifaces;
  GType *ifaces;
  // When filled, pspecs holds n_pspecs owned references followed by one NULL entry.
  guint n_pspecs;
  GParamSpec **pspecs;

  // GLOBAL for proxies from new_global_take, LOCAL for copies; check_local_value demands this flag
  // on each property set, and local proxies take their schema and job slots from the global proxy
  // of the same module.
  VelmoraEnhancerParamFlags scope;

  /* object lock */
  GstStructure *local_config;
  // Written and read only under the object lock, through the setter, the getter and the fill
  // functions.
  gboolean allowed;
  GSettingsSchema *schema;
  // Set before the lookup is tried, so a missing or failing schema is looked up only once per
  // proxy.
  gboolean schema_init_done;

  /* Created on first use under the object lock, then guarded by job_lock. */
  GArray *jobs;
  GMutex job_lock;
  GCond job_cond;
};

enum {
  PROP_0,
  PROP_FRIENDLY_NAME,
  PROP_MODULE_NAME,
  PROP_MODULE_DIR,
  PROP_DESCRIPTION,
  PROP_VERSION,
  PROP_TARGET_CREATION_ALLOWED,
  N_PROPS
};

static GParamSpec *props[N_PROPS];

#define parent_class velmora_enhancer_proxy_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraEnhancerProxy, velmora_enhancer_proxy, GST_TYPE_OBJECT,
                              GST_DEBUG_CATEGORY_INIT(velmora_enhancer_proxy_debug,
                                                      "velmoraenhancerproxy", 0,
                                                      "Velmora Enhancer Proxy"))

static void velmora_enhancer_proxy_init(VelmoraEnhancerProxy *self) {
  // Every proxy starts GLOBAL; velmora_enhancer_proxy_copy switches copies to LOCAL after
  // construction.
  self->scope = VELMORA_ENHANCER_PARAM_GLOBAL;
  g_mutex_init(&self->job_lock);
  g_cond_init(&self->job_cond);
}

static void velmora_enhancer_proxy_finalize(GObject *object) {
  auto *self = VELMORA_ENHANCER_PROXY(object);

  // Drops the plug-in info reference that new_global_take took over or copy added; the borrowed
  // strings become invalid here.
  g_clear_object(&self->peas_info);
  g_free(self->ifaces);
  // Each stored spec holds its own reference from filling or copying; the terminating NULL is not
  // unreferenced because the loop stops at n_pspecs.
  for (guint i = 0; i < self->n_pspecs; i++)
    g_param_spec_unref(self->pspecs[i]);
  g_free(self->pspecs);
  if (self->local_config)
    gst_structure_free(self->local_config);
  if (self->schema)
    g_settings_schema_unref(self->schema);
  if (self->jobs)
    g_array_unref(self->jobs);
  g_mutex_clear(&self->job_lock);
  g_cond_clear(&self->job_cond);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_enhancer_proxy_set_property(GObject *object, guint prop_id,
                                                const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_ENHANCER_PROXY(object);

  switch (prop_id) {
  case PROP_TARGET_CREATION_ALLOWED:
    // Routed through the public setter so the lock, the boolean normalisation and the change-only
    // notify apply to property writes too.
    velmora_enhancer_proxy_set_target_creation_allowed(self, g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_enhancer_proxy_get_property(GObject *object, guint prop_id, GValue *value,
                                                GParamSpec *pspec) {
  auto *self = VELMORA_ENHANCER_PROXY(object);

  switch (prop_id) {
  case PROP_FRIENDLY_NAME:
    g_value_set_string(value, self->friendly_name);
    break;
  case PROP_MODULE_NAME:
    g_value_set_string(value, self->module_name);
    break;
  case PROP_MODULE_DIR:
    g_value_set_string(value, self->module_dir);
    break;
  case PROP_DESCRIPTION:
    g_value_set_string(value, self->description);
    break;
  case PROP_VERSION:
    g_value_set_string(value, self->version);
    break;
  case PROP_TARGET_CREATION_ALLOWED:
    g_value_set_boolean(value, velmora_enhancer_proxy_get_target_creation_allowed(self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_enhancer_proxy_class_init(VelmoraEnhancerProxyClass *klass) {
  auto *gobject_class = G_OBJECT_CLASS(klass);
  // With explicit notify, GObject emits notify only when code calls it, as
  // set_target_creation_allowed does for the one writable property.
  constexpr auto ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  gobject_class->set_property = velmora_enhancer_proxy_set_property;
  gobject_class->get_property = velmora_enhancer_proxy_get_property;
  gobject_class->finalize = velmora_enhancer_proxy_finalize;

  /**
   * VelmoraEnhancerProxy:friendly-name:
   *
   * Name of the enhancer.
   */
  props[PROP_FRIENDLY_NAME] =
      g_param_spec_string("friendly-name", "Friendly Name", "Name of the enhancer", nullptr, ro);
  /**
   * VelmoraEnhancerProxy:module-name:
   *
   * Module of the enhancer.
   */
  props[PROP_MODULE_NAME] =
      g_param_spec_string("module-name", "Module Name", "Module of the enhancer", nullptr, ro);
  /**
   * VelmoraEnhancerProxy:module-dir:
   *
   * Directory of the enhancer module.
   */
  props[PROP_MODULE_DIR] = g_param_spec_string("module-dir", "Module Directory",
                                               "Directory of the enhancer module", nullptr, ro);
  /**
   * VelmoraEnhancerProxy:description:
   *
   * Description of the enhancer.
   */
  props[PROP_DESCRIPTION] = g_param_spec_string("description", "Description",
                                                "Description of the enhancer", nullptr, ro);
  /**
   * VelmoraEnhancerProxy:version:
   *
   * Version of the enhancer.
   */
  props[PROP_VERSION] =
      g_param_spec_string("version", "Version", "Version of the enhancer", nullptr, ro);
  /**
   * VelmoraEnhancerProxy:target-creation-allowed:
   *
   * Whether the library may create instances of the enhancer.
   */
  props[PROP_TARGET_CREATION_ALLOWED] = g_param_spec_boolean(
      "target-creation-allowed", "Target Creation Allowed",
      "Whether the library may create instances of the enhancer", FALSE,
      G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

  g_object_class_install_properties(gobject_class, N_PROPS, props);
}

// True when any bit of flags is set, not all of them: passing GLOBAL | LOCAL matches a property
// that carries either.
static gboolean has_flags(GParamSpec *pspec, guint flags) {
  return (static_cast<guint>(pspec->flags) & flags) != 0;
}

// The three enhancer interfaces a target can implement; every other interface of an instance is
// ignored when recording.
static gboolean is_target_iface(GType type) {
  return type == VELMORA_TYPE_EXTRACTABLE || type == VELMORA_TYPE_PLAYLISTABLE ||
         type == VELMORA_TYPE_REACTABLE;
}

VelmoraEnhancerProxy *velmora_enhancer_proxy_new_global_take(PeasPluginInfo *peas_info) {
  g_return_val_if_fail(PEAS_IS_PLUGIN_INFO(peas_info), nullptr);

  gchar name[64];
  // Gives names such as "Foo-global-proxy"; g_snprintf cuts a name that does not fit in 64 bytes.
  g_snprintf(name, sizeof(name), "%s-global-proxy", peas_plugin_info_get_name(peas_info));

  auto *self = static_cast<VelmoraEnhancerProxy *>(
      g_object_new(VELMORA_TYPE_ENHANCER_PROXY, "name", name, nullptr));
  // The floating reference is sunk so the caller owns the single returned reference.
  gst_object_ref_sink(self);

  // Takes over the caller's reference to peas_info without adding one; finalize releases it.
  self->peas_info = peas_info;
  self->friendly_name = peas_plugin_info_get_name(peas_info);
  self->module_name = peas_plugin_info_get_module_name(peas_info);
  self->module_dir = peas_plugin_info_get_module_dir(peas_info);
  self->description = peas_plugin_info_get_description(peas_info);
  self->version = peas_plugin_info_get_version(peas_info);
  self->scope = VELMORA_ENHANCER_PARAM_GLOBAL;

  return self;
}

VelmoraEnhancerProxy *velmora_enhancer_proxy_copy(VelmoraEnhancerProxy *source, const gchar *name) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(source), nullptr);

  auto *self = static_cast<VelmoraEnhancerProxy *>(
      g_object_new(VELMORA_TYPE_ENHANCER_PROXY, "name", name, nullptr));
  gst_object_ref_sink(self);

  // The copy holds its own plug-in info reference, which keeps the borrowed strings it shares with
  // the source alive as long as the copy.
  self->peas_info = static_cast<PeasPluginInfo *>(g_object_ref(source->peas_info));
  self->friendly_name = source->friendly_name;
  self->module_name = source->module_name;
  self->module_dir = source->module_dir;
  self->description = source->description;
  self->version = source->version;

  self->n_ifaces = source->n_ifaces;
  self->ifaces = static_cast<GType *>(g_memdup2(source->ifaces, sizeof(GType) * source->n_ifaces));
  self->n_pspecs = source->n_pspecs;
  // One extra zeroed slot keeps the array NULL-terminated like those the fill functions build;
  // each spec gets its own reference.
  self->pspecs = g_new0(GParamSpec *, source->n_pspecs + 1);
  for (guint i = 0; i < source->n_pspecs; i++)
    self->pspecs[i] = g_param_spec_ref(source->pspecs[i]);

  self->scope = VELMORA_ENHANCER_PARAM_LOCAL;

  // Only the fields the object lock guards are read under it; the lock is held until the function
  // returns.
  velmora::object_lock lock(source);
  self->schema = source->schema ? g_settings_schema_ref(source->schema) : nullptr;
  self->schema_init_done = source->schema_init_done;
  // The copy starts with its own independent structure holding the source's local values, if any,
  // so later merges do not affect the source.
  self->local_config = source->local_config ? gst_structure_copy(source->local_config) : nullptr;
  self->allowed = source->allowed;

  return self;
}

void velmora_enhancer_proxy_fill_from_instance(VelmoraEnhancerProxy *self, GObject *enhancer) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(self));
  g_return_if_fail(G_IS_OBJECT(enhancer));

  guint n_all = 0;
  // Lists every interface the instance's type implements; the array is freed on return, so only
  // the chosen GTypes are kept.
  g_autofree GType *all = g_type_interfaces(G_OBJECT_TYPE(enhancer), &n_all);
  GArray *ifaces = g_array_new(FALSE, FALSE, sizeof(GType));
  gboolean allowed = FALSE;

  /* The last target interface decides the default: reactable-only
   * enhancers start disabled, the others enabled. */
  for (guint i = 0; i < n_all; i++) {
    if (!is_target_iface(all[i]))
      continue;
    g_array_append_val(ifaces, all[i]);
    // Example: a type listing extractable then reactable ends with allowed FALSE, while reactable
    // then playlistable ends with TRUE.
    allowed = all[i] != VELMORA_TYPE_REACTABLE;
  }

  guint n_class_pspecs = 0;
  g_autofree GParamSpec **class_pspecs =
      g_object_class_list_properties(G_OBJECT_GET_CLASS(enhancer), &n_class_pspecs);
  GPtrArray *pspecs = g_ptr_array_new();
  for (guint i = 0; i < n_class_pspecs; i++) {
    // Keeps only properties flagged GLOBAL or LOCAL; the class array is freed on return, so each
    // kept spec takes its own reference.
    if (has_flags(class_pspecs[i], VELMORA_ENHANCER_PARAM_GLOBAL | VELMORA_ENHANCER_PARAM_LOCAL))
      g_ptr_array_add(pspecs, g_param_spec_ref(class_pspecs[i]));
  }

  // Previous arrays are released and replaced, so filling a proxy again neither leaks nor
  // duplicates entries.
  g_free(self->ifaces);
  self->n_ifaces = ifaces->len;
  self->ifaces = reinterpret_cast<GType *>(g_array_free(ifaces, FALSE));

  for (guint i = 0; i < self->n_pspecs; i++)
    g_param_spec_unref(self->pspecs[i]);
  g_free(self->pspecs);
  self->n_pspecs = pspecs->len;
  // The NULL is appended after reading the count, so n_pspecs excludes the terminator.
  g_ptr_array_add(pspecs, nullptr);
  self->pspecs = reinterpret_cast<GParamSpec **>(g_ptr_array_free(pspecs, FALSE));

  {
    // allowed is the only field written under the lock, matching how its getter and setter read
    // it.
    velmora::object_lock lock(self);
    self->allowed = allowed;
  }
}

static gchar *cache_filename(VelmoraEnhancerProxy *self) {
  return velmora_cache_build_path(self->module_name, "cache.bin", nullptr);
}

gboolean velmora_enhancer_proxy_fill_from_cache(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), FALSE);

  // Without a module name there is no cache file to look for; a disabled cache behaves as a miss.
  if (!self->module_name || velmora_cache_is_disabled())
    return FALSE;

  g_autofree gchar *filename = cache_filename(self);
  VelmoraCacheCursor c;
  GError *error = nullptr;
  GMappedFile *file = velmora_cache_open(filename, &c, &error);
  if (!file) {
    // A missing file is an ordinary miss and only logged at debug level; any other open error is
    // reported as an error.
    if (error && g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
      GST_DEBUG_OBJECT(self, "No cache file: %s", error->message);
    else if (error)
      GST_ERROR_OBJECT(self, "Could not open cache file: %s", error->message);
    g_clear_error(&error);
    return FALSE;
  }

  const gchar *version = nullptr;
  guint n_ifaces = 0, n_pspecs = 0;
  GArray *ifaces = nullptr;
  GPtrArray *pspecs = nullptr;
  gboolean allowed = FALSE;
  gboolean result = FALSE;

  // Layout, matching export_to_cache: version string, interface count and interfaces, property
  // count and specs, then nothing more.
  if (!velmora_cache_read_string(&c, &version))
    goto done;
  // A file written for another enhancer version is stale; it is refused without marking the cursor
  // bad, so no corruption warning follows.
  if (g_strcmp0(version, self->version) != 0) {
    GST_DEBUG_OBJECT(self, "Cached version %s differs from %s", GST_STR_NULL(version),
                     GST_STR_NULL(self->version));
    goto done;
  }

  /* Counts are bounded by what the file can hold, not trusted. */
  if (!velmora_cache_read_uint(&c, &n_ifaces) || n_ifaces > 3) {
    c.bad = TRUE;
    goto done;
  }
  ifaces = g_array_new(FALSE, FALSE, sizeof(GType));
  for (guint i = 0; i < n_ifaces; i++) {
    GType type = velmora_cache_read_iface(&c);
    if (!type)
      goto done;
    g_array_append_val(ifaces, type);
    // Same rule as fill_from_instance: the last recorded interface decides whether creation starts
    // allowed.
    allowed = type != VELMORA_TYPE_REACTABLE;
  }

  if (!velmora_cache_read_uint(&c, &n_pspecs) ||
      n_pspecs > static_cast<gsize>(c.end - c.pos) / 8) {
    c.bad = TRUE;
    goto done;
  }
  pspecs = g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(g_param_spec_unref));
  for (guint i = 0; i < n_pspecs; i++) {
    GParamSpec *pspec = velmora_cache_read_pspec(&c);
    if (!pspec)
      goto done;
    g_ptr_array_add(pspecs, pspec);
  }
  // Leftover bytes after the last spec mean the layout did not match, so the whole file is
  // refused.
  if (c.pos != c.end) {
    c.bad = TRUE;
    goto done;
  }

  // Nothing on self changes until every read has succeeded, so a bad or stale file leaves the
  // proxy as it was.
  g_free(self->ifaces);
  self->n_ifaces = ifaces->len;
  self->ifaces = reinterpret_cast<GType *>(g_array_free(ifaces, FALSE));
  // Cleared so the cleanup after done does not free what self now owns.
  ifaces = nullptr;

  for (guint i = 0; i < self->n_pspecs; i++)
    g_param_spec_unref(self->pspecs[i]);
  g_free(self->pspecs);
  self->n_pspecs = pspecs->len;
  // Clearing the free func moves the spec references into self->pspecs instead of dropping them
  // when the array wrapper is freed.
  g_ptr_array_set_free_func(pspecs, nullptr);
  g_ptr_array_add(pspecs, nullptr);
  self->pspecs = reinterpret_cast<GParamSpec **>(g_ptr_array_free(pspecs, FALSE));
  pspecs = nullptr;

  {
    velmora::object_lock lock(self);
    self->allowed = allowed;
  }
  GST_DEBUG_OBJECT(self, "Filled from cache");
  result = TRUE;

// Reached on success too; ifaces and pspecs are NULL then, so only the mapped file is released.
done:
  if (c.bad) {
    /* An enum or flags type that is not registered yet is no corruption:
     * the plug-in registers it when loaded. */
    GST_WARNING_OBJECT(self, "Cache file is corrupted or invalid");
  }
  if (ifaces)
    g_array_unref(ifaces);
  if (pspecs)
    g_ptr_array_unref(pspecs);
  g_mapped_file_unref(file);
  return result;
}

void velmora_enhancer_proxy_export_to_cache(VelmoraEnhancerProxy *self) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(self));

  if (!self->module_name)
    return;
  // If velmora_cache_create yields no array, the export ends quietly with nothing written.
  GByteArray *array = velmora_cache_create();
  if (!array)
    return;

  // Written in the exact order fill_from_cache reads, including the version that decides
  // staleness.
  velmora_cache_store_string(array, self->version);
  velmora_cache_store_uint(array, self->n_ifaces);
  for (guint i = 0; i < self->n_ifaces; i++) {
    // One interface the cache format cannot store abandons the whole export, so no file is written
    // whose entries fall short of its counts.
    if (!velmora_cache_store_iface(array, self->ifaces[i])) {
      g_warning("Cannot cache enhancer \"%s\" (%s), as it contains unsupported interface type "
                "\"%s\"",
                self->friendly_name, self->module_name, g_type_name(self->ifaces[i]));
      g_byte_array_unref(array);
      return;
    }
  }
  velmora_cache_store_uint(array, self->n_pspecs);
  for (guint i = 0; i < self->n_pspecs; i++) {
    // Same for a property of a type the cache cannot store: the array is dropped and no file is
    // written.
    if (!velmora_cache_store_pspec(array, self->pspecs[i])) {
      GST_WARNING_OBJECT(self,
                         "Cannot cache enhancer \"%s\" (%s), as it contains property \"%s\" of "
                         "unsupported type",
                         self->friendly_name, self->module_name, self->pspecs[i]->name);
      g_byte_array_unref(array);
      return;
    }
  }

  g_autofree gchar *filename = cache_filename(self);
  GError *error = nullptr;
  // A write failure is only logged; the proxy's state is unaffected and the next fill from cache
  // will miss.
  if (!velmora_cache_write(filename, array, &error)) {
    GST_ERROR_OBJECT(self, "Could not write cache file: %s", error->message);
    g_error_free(error);
  }
  g_byte_array_unref(array);
}

PeasPluginInfo *velmora_enhancer_proxy_get_peas_info(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  return self->peas_info;
}

/**
 * velmora_enhancer_proxy_get_friendly_name:
 * @proxy: a #VelmoraEnhancerProxy
 *
 * Gets the name of the enhancer.
 *
 * Returns: (transfer none) (nullable): the name of the enhancer.
 */
const gchar *velmora_enhancer_proxy_get_friendly_name(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  return self->friendly_name;
}

/**
 * velmora_enhancer_proxy_get_module_name:
 * @proxy: a #VelmoraEnhancerProxy
 *
 * Gets the module name of the enhancer.
 *
 * Returns: (transfer none) (nullable): the module name of the enhancer.
 */
const gchar *velmora_enhancer_proxy_get_module_name(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  return self->module_name;
}

/**
 * velmora_enhancer_proxy_get_module_dir:
 * @proxy: a #VelmoraEnhancerProxy
 *
 * Gets the directory of the enhancer module.
 *
 * Returns: (transfer none) (nullable): the directory of the enhancer module.
 */
const gchar *velmora_enhancer_proxy_get_module_dir(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  return self->module_dir;
}

/**
 * velmora_enhancer_proxy_get_description:
 * @proxy: a #VelmoraEnhancerProxy
 *
 * Gets the description of the enhancer.
 *
 * Returns: (transfer none) (nullable): the description of the enhancer.
 */
const gchar *velmora_enhancer_proxy_get_description(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  return self->description;
}

/**
 * velmora_enhancer_proxy_get_version:
 * @proxy: a #VelmoraEnhancerProxy
 *
 * Gets the version of the enhancer.
 *
 * Returns: (transfer none) (nullable): the version of the enhancer.
 */
const gchar *velmora_enhancer_proxy_get_version(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  return self->version;
}

/**
 * velmora_enhancer_proxy_get_extra_data:
 * @proxy: a #VelmoraEnhancerProxy
 * @key: a key of the plug-in description, such as "X-Schemes"
 *
 * Gets the value of @key.
 *
 * Returns: (transfer none) (nullable): the value of @key.
 */
const gchar *velmora_enhancer_proxy_get_extra_data(VelmoraEnhancerProxy *self, const gchar *key) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  g_return_val_if_fail(key != nullptr, nullptr);

  // A proxy without plug-in info has no extra data to look up.
  if (!self->peas_info)
    return nullptr;
  return peas_plugin_info_get_external_data(self->peas_info, key);
}

/**
 * velmora_enhancer_proxy_extra_data_lists_value:
 * @proxy: a #VelmoraEnhancerProxy
 * @key: a key of the plug-in description
 * @value: the element to look for
 *
 * Tells whether the ";"-separated list under @key has an element equal to @value.
 *
 * Returns: whether the ";"-separated list under @key has an element equal
 *   to @value.
 */
gboolean velmora_enhancer_proxy_extra_data_lists_value(VelmoraEnhancerProxy *self,
                                                       const gchar *key, const gchar *value) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), FALSE);
  g_return_val_if_fail(value != nullptr, FALSE);

  const gchar *data = velmora_enhancer_proxy_get_extra_data(self, key);
  // Empty data or an empty value never matches. Example: "http;https" with value "https" splits
  // into two elements and the second matches; comparison is exact and case-sensitive.
  if (!data || !*data || !*value)
    return FALSE;

  g_auto(GStrv) elements = g_strsplit(data, ";", -1);
  for (guint i = 0; elements[i]; i++) {
    if (strcmp(elements[i], value) == 0)
      return TRUE;
  }
  return FALSE;
}

/**
 * velmora_enhancer_proxy_get_target_interfaces:
 * @proxy: a #VelmoraEnhancerProxy
 * @n_interfaces: (out) (optional): number of interfaces
 *
 * Gets the enhancer interfaces the target implements.
 *
 * Returns: (transfer none) (array length=n_interfaces): the enhancer
 *   interfaces the target implements.
 */
GType *velmora_enhancer_proxy_get_target_interfaces(VelmoraEnhancerProxy *self,
                                                    guint *n_interfaces) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  if (n_interfaces)
    *n_interfaces = self->n_ifaces;
  return self->ifaces;
}

/**
 * velmora_enhancer_proxy_target_has_interface:
 * @proxy: a #VelmoraEnhancerProxy
 * @iface_type: an interface type
 *
 * Tells whether the target implements @iface_type.
 *
 * Returns: whether the target implements @iface_type.
 */
gboolean velmora_enhancer_proxy_target_has_interface(VelmoraEnhancerProxy *self, GType iface_type) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), FALSE);

  // Exact GType equality over the recorded interfaces, so a type outside the three target
  // interfaces never matches.
  for (guint i = 0; i < self->n_ifaces; i++) {
    if (self->ifaces[i] == iface_type)
      return TRUE;
  }
  return FALSE;
}

/**
 * velmora_enhancer_proxy_get_target_properties:
 * @proxy: a #VelmoraEnhancerProxy
 * @n_props: (out) (optional): number of properties
 *
 * Gets the target's properties that are global or local settings.
 *
 * Returns: (transfer none) (array length=n_props): the target's properties
 *   that are global or local settings.
 */
GParamSpec **velmora_enhancer_proxy_get_target_properties(VelmoraEnhancerProxy *self,
                                                          guint *n_props) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);
  if (n_props)
    *n_props = self->n_pspecs;
  // The returned array belongs to the proxy and is replaced when the proxy is filled again.
  return self->pspecs;
}

// Linear scan for exact name equality; NULL when no recorded property has that name.
static GParamSpec *find_pspec(VelmoraEnhancerProxy *self, const gchar *name) {
  for (guint i = 0; i < self->n_pspecs; i++) {
    if (strcmp(self->pspecs[i]->name, name) == 0)
      return self->pspecs[i];
  }
  return nullptr;
}

/* Runs once per proxy, under its lock. */
static void init_schema_unlocked(VelmoraEnhancerProxy *self) {
  if (self->schema_init_done)
    return;
  self->schema_init_done = TRUE;

  // A local proxy loads no schema itself but shares the global proxy's, taking that proxy's lock
  // while still holding its own, so the lock order here is local, then global.
  if (self->scope == VELMORA_ENHANCER_PARAM_LOCAL) {
    VelmoraEnhancerProxyList *global = velmora_get_global_enhancer_proxies();
    if (!global || !self->module_name)
      return;
    auto global_proxy = velmora::adopt(
        velmora_enhancer_proxy_list_get_proxy_by_module(global, self->module_name));
    // Stops when the global list returns this very proxy, whose lock is already held.
    if (!global_proxy || global_proxy.get() == self)
      return;
    velmora::object_lock lock(global_proxy.get());
    init_schema_unlocked(global_proxy.get());
    if (global_proxy->schema)
      self->schema = g_settings_schema_ref(global_proxy->schema);
    return;
  }

  // Only a proxy with at least one GLOBAL property and a module directory loads a schema; others
  // end with none.
  gboolean has_global = FALSE;
  for (guint i = 0; i < self->n_pspecs; i++)
    has_global |= has_flags(self->pspecs[i], VELMORA_ENHANCER_PARAM_GLOBAL);
  if (!has_global || !self->module_dir)
    return;

  GError *error = nullptr;
  // Compiled schemas in the module directory are loaded with the default source as parent, so
  // their lookups can fall back to system schemas.
  GSettingsSchemaSource *source = g_settings_schema_source_new_from_directory(
      self->module_dir, g_settings_schema_source_get_default(), TRUE, &error);
  if (!source) {
    GST_DEBUG_OBJECT(self, "Could not load settings, reason: %s", error->message);
    g_error_free(error);
    return;
  }

  g_auto(GStrv) schemas = nullptr;
  // Non-recursive listing covers only this directory's schemas; the first one listed is taken as
  // the enhancer's schema.
  g_settings_schema_source_list_schemas(source, FALSE, &schemas, nullptr);
  if (schemas && schemas[0]) {
    GST_DEBUG_OBJECT(self, "Found settings schema: %s", schemas[0]);
    self->schema = g_settings_schema_source_lookup(source, schemas[0], FALSE);
  }
  g_settings_schema_source_unref(source);
}

/**
 * velmora_enhancer_proxy_get_settings:
 * @proxy: a #VelmoraEnhancerProxy
 *
 * Gets the persistent settings of the enhancer, or %NULL when it has none.
 *
 * Returns: (transfer full) (nullable): the persistent settings of the
 *   enhancer, or %NULL when it has none.
 */
GSettings *velmora_enhancer_proxy_get_settings(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);

  GSettingsSchema *schema;
  {
    velmora::object_lock lock(self);
    init_schema_unlocked(self);
    if (!self->schema)
      return nullptr;
    // The schema is referenced so the object lock can be released before building the GSettings.
    schema = g_settings_schema_ref(self->schema);
  }

  // Settings of every enhancer are kept in one keyfile under the user configuration directory,
  // rooted at "/".
  g_autofree gchar *path =
      g_build_filename(g_get_user_config_dir(), "velmora-0.0", "enhancers", "keyfile", nullptr);
  // A new backend and GSettings are built on each call; the GSettings keeps its own backend
  // reference, so this one is dropped.
  GSettingsBackend *backend = g_keyfile_settings_backend_new(path, "/", nullptr);
  GSettings *settings = g_settings_new_full(schema, backend, nullptr);

  g_object_unref(backend);
  g_settings_schema_unref(schema);
  return settings;
}

/* Checks one local value; returns FALSE (after a warning) when refused. */
static gboolean check_local_value(VelmoraEnhancerProxy *self, GParamSpec *pspec,
                                  const GValue *value) {
  g_auto(GValue) validated = G_VALUE_INIT;
  // The value's type must equal the property's exactly; no conversion is tried, so a gint for a
  // guint property is refused.
  gboolean valid = G_VALUE_TYPE(value) == G_PARAM_SPEC_VALUE_TYPE(pspec);

  if (valid) {
    g_value_init(&validated, G_VALUE_TYPE(value));
    g_value_copy(value, &validated);
    // Validation runs on a copy: g_param_value_validate returns TRUE when it had to change the
    // value, so an out-of-range value is refused rather than clamped.
    valid = !g_param_value_validate(pspec, &validated);
  }
  if (!valid) {
    g_warning("Wrong value type or out of range for \"%s\" (%s) target property \"%s\"",
              self->friendly_name, self->module_name, pspec->name);
    return FALSE;
  }
  // The property must carry the proxy's scope flag; since the setters only run on local proxies,
  // each value must belong to a LOCAL property.
  if (!has_flags(pspec, self->scope)) {
    g_warning("Trying to set \"%s\" (%s) target property \"%s\" that is outside of proxy %s scope",
              self->friendly_name, self->module_name, pspec->name,
              self->scope == VELMORA_ENHANCER_PARAM_GLOBAL ? "GLOBAL" : "LOCAL");
    return FALSE;
  }
  return TRUE;
}

static void store_local_config(VelmoraEnhancerProxy *self, GstStructure *config) {
  // Takes ownership of config; an empty one changes nothing and is simply freed.
  if (gst_structure_n_fields(config) == 0) {
    gst_structure_free(config);
    return;
  }

  {
    velmora::object_lock lock(self);
    // New fields overwrite earlier ones of the same name and the others stay; for example stored
    // {a=1,b=2} merged with {b=3} gives {a=1,b=3}.
    if (self->local_config) {
      gint n = gst_structure_n_fields(config);
      for (gint i = 0; i < n; i++) {
        const gchar *name = gst_structure_nth_field_name(config, i);
        gst_structure_set_value(self->local_config, name, gst_structure_get_value(config, name));
      }
    } else {
      self->local_config = gst_structure_copy(config);
    }
  }

  GST_DEBUG_OBJECT(self, "Local config: %" GST_PTR_FORMAT, config);

  /* A live reactable of the owning player applies it on its own thread */
  if (velmora_enhancer_proxy_target_has_interface(self, VELMORA_TYPE_REACTABLE)) {
    // Only a reactable proxy under a player that has a reactables manager forwards config, handing
    // over ownership; every other case frees it below.
    if (VelmoraPlayer *player = velmora_player_get_from_ancestor(GST_OBJECT_CAST(self))) {
      VelmoraReactablesManager *manager = velmora_player_ref_reactables_manager(player);
      gst_object_unref(player);
      if (manager) {
        velmora_reactables_manager_trigger_configure_take_config(manager, self, config);
        gst_object_unref(manager);
        return;
      }
    }
  }
  gst_structure_free(config);
}

/**
 * velmora_enhancer_proxy_set_locally:
 * @proxy: a local #VelmoraEnhancerProxy of a player
 * @first_prop_name: name of the first property to set
 * @...: value of the first property, then more name/value pairs, ended by
 *   %NULL
 *
 * Sets per-player values of enhancer properties marked
 * %VELMORA_ENHANCER_PARAM_LOCAL.
 */
void velmora_enhancer_proxy_set_locally(VelmoraEnhancerProxy *self, const gchar *first_prop_name,
                                        ...) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(self));

  if (self->scope != VELMORA_ENHANCER_PARAM_LOCAL) {
    g_warning("Trying to apply local config to a non-local enhancer proxy!");
    return;
  }

  GstStructure *config = gst_structure_new_empty("config");
  va_list args;
  va_start(args, first_prop_name);

  // Pairs are collected until the NULL name. An unknown name stops the loop because its value's
  // type, and so how far to advance args, is unknown; a collect error stops it too. Values
  // gathered before the stop are still stored.
  for (const gchar *name = first_prop_name; name; name = va_arg(args, const gchar *)) {
    GParamSpec *pspec = find_pspec(self, name);
    if (!pspec) {
      g_warning("No property \"%s\" in target of \"%s\" (%s)", name, self->friendly_name,
                self->module_name);
      break;
    }

    g_auto(GValue) value = G_VALUE_INIT;
    gchar *error = nullptr;
    G_VALUE_COLLECT_INIT(&value, G_PARAM_SPEC_VALUE_TYPE(pspec), args, 0, &error);
    if (error) {
      g_critical("%s", error);
      g_free(error);
      break;
    }
    // A refused value is skipped after its warning, but the loop goes on because its argument was
    // already consumed.
    if (check_local_value(self, pspec, &value))
      gst_structure_set_value(config, name, &value);
  }

  va_end(args);
  store_local_config(self, config);
}

/**
 * velmora_enhancer_proxy_set_locally_with_table:
 * @proxy: a local #VelmoraEnhancerProxy of a player
 * @table: (element-type utf8 GValue): property names mapped to values; a
 *   %NULL value unsets the property
 *
 * Sets per-player values of enhancer properties marked
 * %VELMORA_ENHANCER_PARAM_LOCAL.
 */
void velmora_enhancer_proxy_set_locally_with_table(VelmoraEnhancerProxy *self, GHashTable *table) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(self));
  g_return_if_fail(table != nullptr);

  if (self->scope != VELMORA_ENHANCER_PARAM_LOCAL) {
    g_warning("Trying to apply local config to a non-local enhancer proxy!");
    return;
  }

  GstStructure *config = gst_structure_new_empty("config");
  GHashTableIter iter;
  gpointer key, val;

  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &val)) {
    auto *name = static_cast<const gchar *>(key);
    GParamSpec *pspec = find_pspec(self, name);
    if (!pspec) {
      g_warning("No property \"%s\" in target of \"%s\" (%s)", name, self->friendly_name,
                self->module_name);
      // Unlike the variadic setter, an unknown name only skips its own entry, since each table
      // entry stands alone.
      continue;
    }

    g_auto(GValue) unset = G_VALUE_INIT;
    auto *value = static_cast<const GValue *>(val);
    if (!value) {
      /* Types that hold a pointer unset to NULL of their own type. */
      GType type = G_PARAM_SPEC_VALUE_TYPE(pspec);
      switch (G_TYPE_FUNDAMENTAL(type)) {
      case G_TYPE_STRING:
      case G_TYPE_OBJECT:
      case G_TYPE_BOXED:
      case G_TYPE_POINTER:
      case G_TYPE_VARIANT:
        g_value_init(&unset, type);
        break;
      default:
        // Other types get a POINTER-typed value, which then fails the exact type check in
        // check_local_value and is skipped with a warning.
        g_value_init(&unset, G_TYPE_POINTER);
        break;
      }
      value = &unset;
    }
    // Hash table iteration order is unspecified, so entries are stored in no particular order.
    if (check_local_value(self, pspec, value))
      gst_structure_set_value(config, name, value);
  }

  store_local_config(self, config);
}

gboolean velmora_enhancer_proxy_has_locally_set(VelmoraEnhancerProxy *self,
                                                const gchar *prop_name) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), FALSE);
  g_return_val_if_fail(prop_name != nullptr, FALSE);

  velmora::object_lock lock(self);
  // Reports only values stored through the local setters; persistent settings are not consulted.
  return self->local_config && gst_structure_has_field(self->local_config, prop_name);
}

GstStructure *velmora_enhancer_proxy_make_current_config(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), nullptr);

  // velmora_enhancer_proxy_get_settings takes the object lock itself, so it runs before the lock
  // below is taken.
  g_autoptr(GSettings) settings = velmora_enhancer_proxy_get_settings(self);
  GSettingsSchema *schema = nullptr;
  // Reading settings-schema yields a new schema reference, released after the loop.
  if (settings)
    g_object_get(settings, "settings-schema", &schema, nullptr);

  GstStructure *config = gst_structure_new_empty("config");
  {
    velmora::object_lock lock(self);

    for (guint i = 0; i < self->n_pspecs; i++) {
      GParamSpec *pspec = self->pspecs[i];

      // A locally set value of a LOCAL property wins over any stored setting of the same name.
      if (has_flags(pspec, VELMORA_ENHANCER_PARAM_LOCAL) && self->local_config &&
          gst_structure_has_field(self->local_config, pspec->name)) {
        gst_structure_set_value(config, pspec->name,
                                gst_structure_get_value(self->local_config, pspec->name));
        continue;
      }
      // Only GLOBAL properties with a key of the same name in the schema fall back to persistent
      // settings.
      if (!has_flags(pspec, VELMORA_ENHANCER_PARAM_GLOBAL) || !schema ||
          !g_settings_schema_has_key(schema, pspec->name))
        continue;

      g_autoptr(GSettingsSchemaKey) key = g_settings_schema_get_key(schema, pspec->name);
      g_autoptr(GVariant) current = g_settings_get_value(settings, pspec->name);
      g_autoptr(GVariant) default_value = g_settings_schema_key_get_default_value(key);
      // Values equal to the schema default are left out; for example a key defaulting to 5 stored
      // as 5 is skipped, stored as 7 is included.
      if (g_variant_equal(current, default_value))
        continue;

      g_auto(GValue) value = G_VALUE_INIT;
      // A variant that velmora_utils_set_value_from_variant cannot convert is left out.
      if (velmora_utils_set_value_from_variant(&value, current))
        gst_structure_set_value(config, pspec->name, &value);
    }
  }

  if (schema)
    g_settings_schema_unref(schema);

  // NULL tells callers there is nothing to apply to a fresh instance.
  if (gst_structure_n_fields(config) == 0) {
    gst_structure_free(config);
    return nullptr;
  }
  return config;
}

void velmora_enhancer_proxy_apply_config_to_enhancer(VelmoraEnhancerProxy *self,
                                                     const GstStructure *config,
                                                     GObject *enhancer) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(self));
  g_return_if_fail(config != nullptr);
  g_return_if_fail(G_IS_OBJECT(enhancer));

  GST_DEBUG_OBJECT(self, "Applying config to enhancer");

  gint n = gst_structure_n_fields(config);
  for (gint i = 0; i < n; i++) {
    const gchar *name = gst_structure_nth_field_name(config, i);
    // Each field name is set as a property of the enhancer, in the structure's field order.
    g_object_set_property(enhancer, name, gst_structure_get_value(config, name));
  }

  GST_DEBUG_OBJECT(self, "Enhancer config applied");
}

/**
 * velmora_enhancer_proxy_set_target_creation_allowed:
 * @proxy: a #VelmoraEnhancerProxy
 * @allowed: whether the library may create instances of the enhancer
 *
 * Enables or disables the enhancer.
 */
void velmora_enhancer_proxy_set_target_creation_allowed(VelmoraEnhancerProxy *self,
                                                        gboolean allowed) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(self));

  // Normalised so that, for example, 2 becomes 1 and compares equal to a stored TRUE, so no change
  // is reported.
  allowed = !!allowed;
  {
    velmora::object_lock lock(self);
    if (self->allowed == allowed)
      return;
    self->allowed = allowed;
  }
  // Notify runs after the lock is released and only on a real change, as the property uses
  // explicit notify.
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_TARGET_CREATION_ALLOWED]);
}

/**
 * velmora_enhancer_proxy_get_target_creation_allowed:
 * @proxy: a #VelmoraEnhancerProxy
 *
 * Tells whether the library may create instances of the enhancer.
 *
 * Returns: whether the library may create instances of the enhancer.
 */
gboolean velmora_enhancer_proxy_get_target_creation_allowed(VelmoraEnhancerProxy *self) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), FALSE);
  velmora::object_lock lock(self);
  return self->allowed;
}

gboolean velmora_enhancer_proxy_await_job_start(VelmoraEnhancerProxy *self, guint job_id,
                                               GCancellable *cancellable) {
  g_return_val_if_fail(VELMORA_IS_ENHANCER_PROXY(self), FALSE);

  GArray *jobs;
  {
    velmora::object_lock lock(self);
    // The slot list is created on first use under the object lock; afterwards it is guarded by
    // job_lock.
    if (!self->jobs)
      self->jobs = g_array_new(FALSE, FALSE, sizeof(guint));
    jobs = self->jobs;
  }

  /* Slots are shared by every copy of the enhancer's proxy, so two players
   * never run one URI through one enhancer at once. */
  VelmoraEnhancerProxy *owner = self;
  if (self->scope == VELMORA_ENHANCER_PARAM_LOCAL) {
    VelmoraEnhancerProxyList *global = velmora_get_global_enhancer_proxies();
    VelmoraEnhancerProxy *found =
        global && self->module_name
            ? velmora_enhancer_proxy_list_get_proxy_by_module(global, self->module_name)
            : nullptr;
    if (found) {
      owner = found;
      gst_object_unref(found); /* the global list lives for the process */
      velmora::object_lock lock(owner);
      if (!owner->jobs)
        owner->jobs = g_array_new(FALSE, FALSE, sizeof(guint));
      jobs = owner->jobs;
    }
  }

  // Waits while an entry equal to job_id is in the list; different IDs run side by side.
  g_mutex_lock(&owner->job_lock);
  for (;;) {
    gboolean running = FALSE;
    for (guint i = 0; i < jobs->len && !running; i++)
      running = g_array_index(jobs, guint, i) == job_id;
    if (!running)
      break;
    /* Waits end on cancellation too; checking often is cheap here. */
    if (g_cancellable_is_cancelled(cancellable)) {
      g_mutex_unlock(&owner->job_lock);
      // On cancellation nothing is appended, so the caller must not call remove_job for this ID.
      return FALSE;
    }
    // Each wait lasts at most 50 ms, so cancellation is noticed within about that time even when
    // no slot is released.
    g_cond_wait_until(&owner->job_cond, &owner->job_lock,
                      g_get_monotonic_time() + 50 * G_TIME_SPAN_MILLISECOND);
  }
  // The caller now holds the slot and releases it with velmora_enhancer_proxy_remove_job, which
  // wakes the other waiters.
  g_array_append_val(jobs, job_id);
  g_mutex_unlock(&owner->job_lock);
  return TRUE;
}

void velmora_enhancer_proxy_remove_job(VelmoraEnhancerProxy *self, guint job_id) {
  g_return_if_fail(VELMORA_IS_ENHANCER_PROXY(self));

  // Same redirect as await_job_start, so the slot is looked for in the list it was added to.
  if (self->scope == VELMORA_ENHANCER_PARAM_LOCAL) {
    VelmoraEnhancerProxyList *global = velmora_get_global_enhancer_proxies();
    VelmoraEnhancerProxy *found =
        global && self->module_name
            ? velmora_enhancer_proxy_list_get_proxy_by_module(global, self->module_name)
            : nullptr;
    if (found) {
      gst_object_unref(found);
      self = found;
    }
  }

  GArray *jobs;
  {
    velmora::object_lock lock(self);
    jobs = self->jobs;
  }

  g_mutex_lock(&self->job_lock);
  gboolean removed = FALSE;
  for (guint i = 0; jobs && i < jobs->len; i++) {
    if (g_array_index(jobs, guint, i) == job_id) {
      // Slot order does not matter, so the last entry fills the gap.
      g_array_remove_index_fast(jobs, i);
      removed = TRUE;
      break;
    }
  }
  if (removed)
    g_cond_broadcast(&self->job_cond);
  g_mutex_unlock(&self->job_lock);

  if (!removed)
    GST_ERROR_OBJECT(self, "Requested removal of nonexistent job ID: %u", job_id);
}
