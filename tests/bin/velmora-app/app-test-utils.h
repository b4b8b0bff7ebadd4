/* Helpers shared by the tests of the application: a private set of user
 * directories with key-file settings per test program, and the in-process
 * application. */
#pragma once

#include <adwaita.h>
#include <glib/gstdio.h>

#include "../../lib/velmora-gtk/velmora-gtk-test-utils.h"
#include "velmora-app-application.h"
#include "velmora-app-window.h"

namespace app_test {

using namespace velmora_gtk_test;

/* Fresh user directories below a temporary directory; settings go to a key
 * file there. Call before anything reads the user directories. */
inline gchar *use_private_user_dirs() {
  g_autoptr(GError) error = nullptr;
  gchar *root = g_dir_make_tmp("velmora-app-test-XXXXXX", &error);
  g_assert_no_error(error);
  for (const char *name : {"config", "data", "cache"}) {
    g_autofree gchar *dir = g_build_filename(root, name, nullptr);
    g_mkdir_with_parents(dir, 0700);
    g_autofree gchar *var = g_ascii_strup(name, -1);
    g_autofree gchar *env = g_strconcat("XDG_", var, "_HOME", nullptr);
    g_setenv(env, dir, TRUE);
  }
  g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
  return root;
}

inline void remove_tree(const gchar *path) {
  const gchar *argv[] = {"rm", "-rf", path, nullptr};
  g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr);
}

/* Resets every key of the application's settings. */
inline void reset_settings() {
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");
  g_autoptr(GSettingsSchema) schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  g_auto(GStrv) keys = g_settings_schema_list_keys(schema);
  for (gchar **key = keys; *key; key++)
    g_settings_reset(settings, *key);
  g_settings_sync();
}

} // namespace app_test
