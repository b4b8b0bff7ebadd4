/* Velmora sink plug-in: finds the importer modules and picks an importer for
 * the negotiated caps. */
#include "gstvelmoraimporterloader.h"

#include <gio/gio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gstvelmoraimporter-private.h"
#include "velmora-gobject-cpp.h"
#include "velmora-ref-ptr.h"

#ifndef GST_VELMORA_IMPORTERS_DIR
#error "GST_VELMORA_IMPORTERS_DIR must name the installed importer directory"
#endif

GST_DEBUG_CATEGORY_STATIC(gst_velmora_importer_loader_debug);
#define GST_CAT_DEFAULT gst_velmora_importer_loader_debug

namespace {

struct ImporterData {
  GModule *module; /* not owned: modules stay loaded for the whole process */
  velmora::ref_ptr<GstCaps> caps;
  guint rank; /* not GstRank: modules may rank between or above its values */
};

void ensure_debug_category() {
  static gsize initialized = 0;
  if (g_once_init_enter(&initialized)) {
    GST_DEBUG_CATEGORY_INIT(gst_velmora_importer_loader_debug, "velmoraimporterloader", 0,
                            "Velmora Importer Loader");
    g_once_init_leave(&initialized, 1);
  }
}

gchar *importers_directory() {
  const gchar *env = g_getenv("VELMORA_SINK_IMPORTER_PATH");
  if (env && *env)
    return g_strdup(env);

#ifdef G_OS_WIN32
  if (gchar *base = g_win32_get_package_installation_directory_of_module(nullptr)) {
    gchar *dir = g_build_filename(base, "lib", "velmora-0.0", "gst", "plugin", "importers", nullptr);
    g_free(base);
    GST_DEBUG("Win32 importers path: %s", dir);
    return dir;
  }
#endif

  return g_strdup(GST_VELMORA_IMPORTERS_DIR);
}

gboolean has_module_suffix(const gchar *name) {
  return g_str_has_suffix(name, "." G_MODULE_SUFFIX);
}

gpointer open_modules(gpointer) {
  GST_DEBUG("Preparing modules");

  auto *modules = new std::vector<GModule *>();
  g_autofree gchar *dir_path = importers_directory();
  g_autoptr(GFile) dir = g_file_new_for_path(dir_path);
  g_autoptr(GError) error = nullptr;

  g_autoptr(GFileEnumerator) enumerator =
      g_file_enumerate_children(dir, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
  std::vector<std::string> names;
  while (enumerator) {
    GFileInfo *info = nullptr;
    if (!g_file_enumerator_iterate(enumerator, &info, nullptr, nullptr, &error) || !info)
      break;
    const char *name = g_file_info_get_name(info);
    if (has_module_suffix(name))
      names.emplace_back(name);
  }
  if (error)
    GST_ERROR("Could not load module, reason: %s", error->message ? error->message : "unknown");

  /* Directory order is arbitrary; a fixed order keeps equal ranks stable. */
  std::sort(names.begin(), names.end());

  for (const auto &name : names) {
    g_autofree gchar *path = g_build_filename(dir_path, name.c_str(), nullptr);
    /* Local binding: every module exports the same symbol names, which must
     * not resolve into another module. */
    GModule *module =
        g_module_open(path, static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module) {
      GST_WARNING("Could not read module: %s, reason: %s", path, g_module_error());
      continue;
    }
    GST_INFO("Found module: %s", path);
    modules->push_back(module);
  }

  return modules;
}

const std::vector<GModule *> &modules() {
  static GOnce once = G_ONCE_INIT;
  ensure_debug_category();
  return *static_cast<std::vector<GModule *> *>(g_once(&once, open_modules, nullptr));
}

std::vector<ImporterData> evaluate_importers(gboolean is_template, GPtrArray *handlers) {
  const char *kind = is_template ? "available" : "usable";
  GST_DEBUG("Checking %s importers", kind);

  std::vector<ImporterData> importers;
  for (GModule *module : modules()) {
    gpointer symbol = nullptr;
    if (!g_module_symbol(module, GST_VELMORA_IMPORTER_MAKE_CAPS_SYMBOL, &symbol) || !symbol) {
      GST_WARNING("Make caps function missing in importer: %s", g_module_name(module));
      continue;
    }

    auto make_caps = reinterpret_cast<GstVelmoraImporterMakeCapsFunc>(symbol);
    ImporterData data{module, nullptr, GST_RANK_NONE};
    data.caps = velmora::adopt(make_caps(is_template, &data.rank, handlers));
    if (!data.caps) {
      GST_DEBUG("Importer %s gave no caps, skipping it", g_module_name(module));
      continue;
    }
    GST_DEBUG("Importer %s, rank %u, caps: %" GST_PTR_FORMAT, g_module_name(module), data.rank,
              data.caps.get());
    importers.push_back(std::move(data));
  }

  std::stable_sort(importers.begin(), importers.end(),
                   [](const ImporterData &a, const ImporterData &b) { return a.rank > b.rank; });
  GST_DEBUG("Found %i %s importers", static_cast<gint>(importers.size()), kind);
  return importers;
}

} // namespace

struct _GstVelmoraImporterLoader {
  GstObject parent;
};

struct GstVelmoraImporterLoaderPrivate {
  GModule *last_module = nullptr;
  std::vector<ImporterData> importers;
  GPtrArray *context_handlers = g_ptr_array_new_with_free_func(gst_object_unref);

  ~GstVelmoraImporterLoaderPrivate() { g_ptr_array_unref(context_handlers); }
};

VELMORA_DEFINE_TYPE_WITH_PRIVATE_CPP(GstVelmoraImporterLoader, gst_velmora_importer_loader,
                                     GST_TYPE_OBJECT, G_TYPE_FLAG_FINAL, ensure_debug_category();)

static void gst_velmora_importer_loader_init(GstVelmoraImporterLoader *self) {}

static void gst_velmora_importer_loader_finalize(GObject *object) {
  GST_TRACE_OBJECT(object, "Finalize");
}

static void gst_velmora_importer_loader_class_init(GstVelmoraImporterLoaderClass *klass) {}

/**
 * gst_velmora_importer_loader_new:
 *
 * Creates a loader and asks every importer module what it can take now; this
 * may create graphics contexts on the main thread.
 *
 * Returns: (transfer full): a new loader
 */
GstVelmoraImporterLoader *gst_velmora_importer_loader_new(void) {
  auto *self = GST_VELMORA_IMPORTER_LOADER(g_object_new(GST_TYPE_VELMORA_IMPORTER_LOADER, nullptr));
  gst_object_ref_sink(self);

  auto *priv = gst_velmora_importer_loader_get_instance_private(self);
  priv->importers = evaluate_importers(FALSE, priv->context_handlers);
  return self;
}

/**
 * gst_velmora_importer_loader_make_sink_pad_template:
 *
 * Returns: (transfer floating): the sink pad template covering every module's
 * template caps, or ANY caps without modules
 */
GstPadTemplate *gst_velmora_importer_loader_make_sink_pad_template(void) {
  ensure_debug_category();
  GST_DEBUG("Making sink pad template");

  GstCaps *caps = gst_caps_new_empty();
  for (auto &data : evaluate_importers(TRUE, nullptr))
    gst_caps_append(caps, gst_caps_ref(data.caps.get()));
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    caps = gst_caps_new_any();
  }

  GstPadTemplate *templ = gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps);
  gst_caps_unref(caps);
  GST_DEBUG("Created sink pad template");
  return templ;
}

/**
 * gst_velmora_importer_loader_make_actual_caps:
 * @self: a loader
 *
 * Returns: (transfer full): the caps of every usable importer, highest rank first
 */
GstCaps *gst_velmora_importer_loader_make_actual_caps(GstVelmoraImporterLoader *self) {
  g_return_val_if_fail(GST_IS_VELMORA_IMPORTER_LOADER(self), nullptr);
  auto *priv = gst_velmora_importer_loader_get_instance_private(self);

  /* The records never change after construction, so no lock is needed. */
  GstCaps *caps = gst_caps_new_empty();
  for (auto &data : priv->importers)
    gst_caps_append(caps, gst_caps_ref(data.caps.get()));
  return caps;
}

/**
 * gst_velmora_importer_loader_handle_context_query:
 * @self: a loader
 * @sink: the sink that received @query
 * @query: a CONTEXT query
 *
 * Returns: %TRUE when one of the context handlers answered @query
 */
gboolean gst_velmora_importer_loader_handle_context_query(GstVelmoraImporterLoader *self,
                                                          GstBaseSink *sink, GstQuery *query) {
  g_return_val_if_fail(GST_IS_VELMORA_IMPORTER_LOADER(self), FALSE);
  auto *priv = gst_velmora_importer_loader_get_instance_private(self);

  for (guint i = 0; i < priv->context_handlers->len; i++) {
    auto *handler = GST_VELMORA_CONTEXT_HANDLER(g_ptr_array_index(priv->context_handlers, i));
    if (gst_velmora_context_handler_handle_context_query(handler, sink, query))
      return TRUE;
  }
  return FALSE;
}

/**
 * gst_velmora_importer_loader_find_importer_for_caps:
 * @self: a loader
 * @caps: the negotiated caps
 * @importer: (inout) (nullable) (transfer full): the current importer; kept
 *   when the same module takes @caps, replaced or cleared otherwise
 *
 * Returns: %TRUE when an importer for @caps is in place
 */
gboolean gst_velmora_importer_loader_find_importer_for_caps(GstVelmoraImporterLoader *self,
                                                            GstCaps *caps,
                                                            GstVelmoraImporter **importer) {
  g_return_val_if_fail(GST_IS_VELMORA_IMPORTER_LOADER(self), FALSE);
  g_return_val_if_fail(GST_IS_CAPS(caps), FALSE);
  g_return_val_if_fail(importer != nullptr, FALSE);
  auto *priv = gst_velmora_importer_loader_get_instance_private(self);

  velmora::object_lock lock(self);
  GST_DEBUG_OBJECT(self, "Requested importer for caps: %" GST_PTR_FORMAT, caps);

  const ImporterData *found = nullptr;
  for (auto &data : priv->importers) {
    if (gst_caps_is_always_compatible(caps, data.caps.get())) {
      found = &data;
      break;
    }
  }
  GST_DEBUG_OBJECT(self, "Old importer path: %s, new path: %s",
                   priv->last_module ? g_module_name(priv->last_module) : "(none)",
                   found ? g_module_name(found->module) : "(none)");

  if (!found) {
    gst_clear_object(importer);
    priv->last_module = nullptr;
    return FALSE;
  }

  if (*importer && found->module == priv->last_module) {
    GST_DEBUG_OBJECT(self, "No importer change");
    gst_velmora_importer_set_caps(*importer, caps);
    return TRUE;
  }

  gpointer symbol = nullptr;
  if (!g_module_symbol(found->module, GST_VELMORA_IMPORTER_MAKE_IMPORTER_SYMBOL, &symbol) ||
      !symbol) {
    GST_WARNING_OBJECT(self, "Make function missing in importer: %s", g_module_name(found->module));
    gst_clear_object(importer);
    priv->last_module = nullptr;
    return FALSE;
  }

  auto make_importer = reinterpret_cast<GstVelmoraImporterMakeFunc>(symbol);
  GstVelmoraImporter *created = make_importer(priv->context_handlers);
  gst_clear_object(importer);
  if (!created) {
    priv->last_module = nullptr;
    return FALSE;
  }

  /* Modules may hand out a floating or an owned reference. */
  if (g_object_is_floating(created))
    gst_object_ref_sink(created);
  gst_velmora_importer_set_caps(created, caps);
  *importer = created;
  priv->last_module = found->module;
  return TRUE;
}
