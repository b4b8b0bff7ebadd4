/* Velmora sink plug-in: plug-in entry point. */
#include <gmodule.h>

#include "gstvelmorasink.h"

#ifndef PACKAGE
#define PACKAGE "velmora"
#endif

static gboolean plugin_init(GstPlugin *plugin) {
  if (!g_module_supported())
    return FALSE;

  /* Re-scan the plug-in whenever the installed importer modules change. */
  gst_plugin_add_dependency_simple(plugin, nullptr, GST_VELMORA_IMPORTERS_DIR, nullptr,
                                   GST_PLUGIN_DEPENDENCY_FLAG_NONE);

  return GST_ELEMENT_REGISTER(velmorasink, plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, velmora, "Velmora elements", plugin_init,
                  "0.10.0", "LGPL", "gst-plugin-velmora", "https://velmora.github.io")
