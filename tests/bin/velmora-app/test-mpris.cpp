/* The desktop's media controls and the application's windows: the first
 * window's player is on the session bus under the name the window gave it,
 * and Raise and Quit act on the windows. */
#include "app-test-utils.h"

using namespace app_test;

static VelmoraAppApplication *app;

static const gchar *const NAME = "org.mpris.MediaPlayer2.Velmora.instance0";

/* A call to the player's root object, answered while this context runs. */
static GVariant *call_root(const gchar *method, GVariant *params) {
  struct result {
    bool done = false;
    GVariant *reply = nullptr;
  } r;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_assert_nonnull(bus);
  g_dbus_connection_call(
      bus, NAME, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", method, params,
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject *source, GAsyncResult *res, gpointer data) noexcept {
        auto *r = static_cast<result *>(data);
        g_autoptr(GError) error = nullptr;
        // The reply is stored before done is set, so the waiting loop never sees done without the
        // reply.
        r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        g_assert_no_error(error);
        r->done = true;
      },
      &r);
  g_assert_true(wait_until([&] { return r.done; }));
  return r.reply;
}

// Calls a no-argument method of the org.mpris.MediaPlayer2 interface on the player's root object.
// Only completion is waited for; the reply is checked for errors and then dropped.
static void call_method(const gchar *method) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool done = false;
  g_dbus_connection_call(
      bus, NAME, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", method, nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject *source, GAsyncResult *res, gpointer data) noexcept {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        g_assert_no_error(error);
        *static_cast<bool *>(data) = true;
      },
      &done);
  g_assert_true(wait_until([&] { return done; }));
}

// Get answers with a (v) tuple, so the boxed value is unwrapped first. The string is copied into
// the std::string before both variants are freed.
static std::string root_string(const gchar *property) {
  g_autoptr(GVariant) reply =
      call_root("Get", g_variant_new("(ss)", "org.mpris.MediaPlayer2", property));
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  return g_variant_get_string(value, nullptr);
}

// Asks the bus daemon synchronously whether the name has an owner. A failed call leaves the reply
// null, which counts as not owned.
static bool name_owned(const gchar *name = NAME) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply)
    g_variant_get(reply, "(b)", &owned);
  return owned;
}

static void test_raise_and_quit() {
  tolerate_gstreamer_warnings();
  reset_settings();
  VelmoraAppWindow *window = new_app_window(GTK_APPLICATION(app));
  // The second window's player is expected to own the instance1 name, next to instance0 of the
  // first window.
  GtkWindow *other = GTK_WINDOW(velmora_app_window_new(GTK_APPLICATION(app)));
  queue_fixture(velmora_app_window_get_player(window), "tone.flac");
  queue_fixture(velmora_app_window_get_player(VELMORA_APP_WINDOW(other)), "tone.ogg");

  /* Each window's player has a name of its own. */
  g_assert_true(wait_until([] { return name_owned(); }));
  g_assert_true(wait_until([] { return name_owned("org.mpris.MediaPlayer2.Velmora.instance1"); }));
  // Both properties are read from the first window's player only.
  const std::string identity = root_string("Identity"), entry = root_string("DesktopEntry");
  g_assert_cmpstr(identity.c_str(), ==, "Velmora");
  g_assert_cmpstr(entry.c_str(), ==, "io.github.velmora.Velmora");

  /* Raise brings the hidden window back. */
  gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  // The window must be unmapped before Raise is called, so that finding it mapped afterwards can
  // only be Raise's doing.
  g_assert_true(wait_until([window] { return !gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  call_method("Raise");
  g_assert_true(wait_until([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

  /* Quit closes every window; the player goes and so does its name. */
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
  g_object_add_weak_pointer(G_OBJECT(other), reinterpret_cast<gpointer *>(&other));
  call_method("Quit");
  g_assert_true(wait_until([&] { return window == nullptr && other == nullptr; }));
  g_assert_null(gtk_application_get_windows(GTK_APPLICATION(app)));
  // The bus names are released only after the windows are gone, so their release is awaited
  // separately.
  g_assert_true(wait_until([] { return !name_owned(); }));
  g_assert_true(wait_until([] { return !name_owned("org.mpris.MediaPlayer2.Velmora.instance1"); }));
}

int main(int argc, char **argv) {
  g_autofree gchar *root = use_private_user_dirs();
  init(&argc, &argv);
  /* As the program does: every installed enhancer may be used. */
  VelmoraEnhancerProxyList *proxies = velmora_get_global_enhancer_proxies();
  // The count is read again on every pass, and each proxy is allowed to create targets before any
  // test runs.
  for (guint i = 0; i < velmora_enhancer_proxy_list_get_n_proxies(proxies); i++)
    velmora_enhancer_proxy_set_target_creation_allowed(
        velmora_enhancer_proxy_list_peek_proxy(proxies, i), TRUE);
  g_test_add_func("/mpris/raise-and-quit", test_raise_and_quit);
  return run_with_application(app, root);
}
