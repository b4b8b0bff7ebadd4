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
  for (const char *name : {"config", "data", "cache", "state"}) {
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

/* The application of a test program, registered as the primary instance
 * (no "activate": the tests make their windows themselves). */
inline VelmoraAppApplication *new_registered_application() {
  VelmoraAppApplication *app = velmora_app_application_new();
  g_autoptr(GError) error = nullptr;
  g_assert_true(g_application_register(G_APPLICATION(app), nullptr, &error));
  g_assert_no_error(error);
  return app;
}

/* Runs the registered tests with @app set to the program's registered
 * application, then drops it and the user directories below @root. */
inline int run_with_application(VelmoraAppApplication *&app, const gchar *root) {
  adw_init();
  warm_up_renderer();
  app = new_registered_application();
  const int status = g_test_run();
  g_object_unref(app);
  remove_tree(root);
  return status;
}

/* A window of @app with a silent, real-time audio sink, presented and
 * mapped. */
inline VelmoraAppWindow *new_app_window(GtkApplication *app) {
  auto *window = VELMORA_APP_WINDOW(velmora_app_window_new(app));
  g_autoptr(GVariantDict) dict = g_variant_dict_new(nullptr);
  g_variant_dict_insert(dict, "audio-sink", "s", "fakesink sync=true");
  velmora_app_application_apply_options(GTK_WINDOW(window), dict, nullptr, nullptr, nullptr);
  gtk_window_present(GTK_WINDOW(window));
  g_assert_true(wait_until([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  return window;
}

/* Moves @window so that its top-left corner (the window's own, without
 * the shadows of its decorations) is at (x, y) of the screen, as a user
 * dragging it would, and waits until the display server has it there. On
 * X11 the window manager (openbox) is asked through Xlib; on Wayland, where
 * a client cannot place itself, the test compositor's module places it. */
inline void place_window(GtkWindow *window, gint x, gint y) {
  GtkNative *native = GTK_NATIVE(window);
  if (is_x11()) {
    /* An X window's origin is that of its surface, shadows included. */
    double shadow_x = 0, shadow_y = 0;
    gtk_native_get_surface_transform(native, &shadow_x, &shadow_y);
    const int want_x = x - static_cast<int>(shadow_x), want_y = y - static_cast<int>(shadow_y);
    Display *display = xtest_display();
    const Window xid = x_window_of(GTK_WIDGET(window));
    XMoveWindow(display, xid, want_x, want_y);
    XSync(display, False);
    g_assert_true(wait_until([&] {
      int root_x = 0, root_y = 0;
      Window child;
      XSync(display, False);
      XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &root_x, &root_y, &child);
      return root_x == want_x && root_y == want_y;
    }));
    return;
  }
  wayland_input *wayland = wayland_test_input(3);
  velmora_test_input_place_toplevel(wayland->input, wayland_toplevel_id(window), x, y);
  wayland_roundtrip(wayland);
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
