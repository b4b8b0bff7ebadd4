/* The AV base: "av." actions on a playing player, the audio widget, the
 * style sheet and icons, and idle inhibition through GtkApplication. */
#include <cmath>
#include <mutex>
#include <set>
#include <string>

#include "velmora-gtk-av-private.h"
#include "velmora-gtk-test-utils.h"

using namespace velmora_gtk_test;

namespace {

// Compares within 1e-6, the same tolerance the final checks in test_action use, so a value that
// reached its target by floating arithmetic still counts as equal.
bool near(gdouble a, gdouble b) {
  return std::fabs(a - b) < 1e-6;
}

// Polls through wait_until until the player reports @volume within that tolerance; the result is
// whatever wait_until returns, so callers wrap it in g_assert_true.
bool wait_volume(VelmoraPlayer *player, gdouble volume) {
  return wait_until([=] { return near(velmora_player_get_volume(player), volume); });
}

bool wait_speed(VelmoraPlayer *player, gdouble speed) {
  return wait_until([=] { return near(velmora_player_get_speed(player), speed); });
}

/* An audio widget in a window playing tone.flac, repeated so it never ends
 * during a test. */
struct playing_audio {
  // The AV widget. test_inhibit sets it to null after the widget has left the window; the
  // destructor only uses the window.
  GtkWidget *audio;
  // Holds the widget, so destroying it in the destructor also disposes the widget.
  GtkWindow *window;
  // Taken from the widget and never unreffed here, so it is valid only while the widget lives.
  VelmoraPlayer *player;

  // The order matters: auto-inhibit is set before the widget is shown, and the repeat mode is set
  // before the fixture is queued, so the tone never reaches its end. Playback is left STOPPED, so
  // each test starts playing itself.
  explicit playing_audio(GtkApplication *app = nullptr, gboolean auto_inhibit = FALSE) {
    tolerate_gstreamer_warnings();
    audio = velmora_gtk_audio_new();
    velmora_gtk_audio_set_child(VELMORA_GTK_AUDIO(audio), gtk_label_new("Audio"));
    velmora_gtk_av_set_auto_inhibit(VELMORA_GTK_AV(audio), auto_inhibit);
    window = show_in_window(audio, 320, 200);
    // With no application the window has none either, which test_inhibit_without_application
    // relies on to reach the warning path.
    if (app)
      gtk_window_set_application(window, app);
    player = velmora_gtk_av_get_player(VELMORA_GTK_AV(audio));
    velmora_queue_set_progression_mode(velmora_player_get_queue(player), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
    queue_fixture(player, "tone.flac");
  }
  ~playing_audio() { destroy_window(window); }

  /* Takes @parameter (floating or not). */
  void activate(const gchar *action, GVariant *parameter = nullptr) {
    // g_variant_take_ref sinks a floating variant and leaves a non-floating one alone. Either way
    // the unref below drops the only reference, so activate always consumes @parameter, including
    // the owned result of g_variant_parse.
    if (parameter)
      g_variant_take_ref(parameter);
    // This returns TRUE whenever the action is found and run, even if the action ignores its
    // value, which test_bad_parameters depends on.
    g_assert_true(gtk_widget_activate_action_variant(audio, action, parameter));
    if (parameter)
      g_variant_unref(parameter);
  }
};

/* One row: the player is brought to @volume / @speed (when >= 0), then the
 * action runs; the result is awaited. */
struct action_case {
  // The GTest path under which main registers the row.
  const gchar *path;
  const gchar *action;
  const gchar *parameter; /* GVariant text, or null */
  // A negative value skips that step: a negative before-value sets nothing, and a negative
  // after-value awaits nothing.
  gdouble volume_before, volume_after;
  gdouble speed_before, speed_after;
};

// The rows pin down step and clamp behaviour. For example, 0.5 goes to 0.52 with a 0.02 step,
// 0.503 goes down to 0.48 rather than 0.483, volume clamps to 0..2, and speed runs from 0.05 to
// 2.0 with 1.1 moving up to 1.25 and 0.3 moving down to 0.25.
const action_case action_cases[] = {
    {"/av/actions/volume-up-to-max", "av.volume-up", nullptr, 1.99, 2.0, -1, -1},
    {"/av/actions/volume-up-at-max", "av.volume-up", nullptr, 2.0, 2.0, -1, -1},
    {"/av/actions/volume-up", "av.volume-up", nullptr, 0.5, 0.52, -1, -1},
    {"/av/actions/volume-down-to-zero", "av.volume-down", nullptr, 0.01, 0.0, -1, -1},
    {"/av/actions/volume-down-rounds", "av.volume-down", nullptr, 0.503, 0.48, -1, -1},
    {"/av/actions/set-volume", "av.set-volume", "0.25", 1.0, 0.25, -1, -1},
    {"/av/actions/set-volume-clamped-high", "av.set-volume", "5.0", 1.0, 2.0, -1, -1},
    {"/av/actions/set-volume-clamped-low", "av.set-volume", "-1.0", 1.0, 0.0, -1, -1},
    {"/av/actions/speed-up-from-minimum", "av.speed-up", nullptr, -1, -1, 0.05, 0.25},
    {"/av/actions/speed-up-from-normal", "av.speed-up", nullptr, -1, -1, 1.0, 1.25},
    {"/av/actions/speed-up-between-steps", "av.speed-up", nullptr, -1, -1, 1.1, 1.25},
    {"/av/actions/speed-up-at-max", "av.speed-up", nullptr, -1, -1, 2.0, 2.0},
    {"/av/actions/speed-down-from-normal", "av.speed-down", nullptr, -1, -1, 1.0, 0.75},
    {"/av/actions/speed-down-to-minimum", "av.speed-down", nullptr, -1, -1, 0.25, 0.05},
    {"/av/actions/speed-down-between-steps", "av.speed-down", nullptr, -1, -1, 0.3, 0.25},
    {"/av/actions/speed-down-above-max", "av.speed-down", nullptr, -1, -1, 2.5, 2.0},
    {"/av/actions/speed-down-at-minimum", "av.speed-down", nullptr, -1, -1, 0.05, 0.05},
    {"/av/actions/set-speed", "av.set-speed", "1.5", -1, -1, 1.0, 1.5},
};

// @data points into the static action_cases array, so it stays valid for the whole test run.
void test_action(gconstpointer data) {
  const auto *c = static_cast<const action_case *>(data);
  playing_audio f;
  velmora_player_play(f.player);
  // The player is playing before any row runs, so the actions are exercised on a live pipeline
  // rather than on a stopped one.
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));

  if (c->volume_before >= 0) {
    velmora_player_set_volume(f.player, c->volume_before);
    g_assert_true(wait_volume(f.player, c->volume_before));
  }
  if (c->speed_before >= 0) {
    velmora_player_set_speed(f.player, c->speed_before);
    g_assert_true(wait_speed(f.player, c->speed_before));
  }

  // With a null type the text is inferred, so "0.25" becomes a double. The owned result is
  // released inside activate.
  GVariant *parameter = c->parameter ? g_variant_parse(nullptr, c->parameter, nullptr, nullptr, nullptr) : nullptr;
  f.activate(c->action, parameter);

  if (c->volume_after >= 0) {
    g_assert_true(wait_volume(f.player, c->volume_after));
    // Waits a little longer and checks again, so a value that only passes through the target (for
    // example one that keeps stepping) fails.
    run_for(200); /* and stays there */
    g_assert_cmpfloat_with_epsilon(velmora_player_get_volume(f.player), c->volume_after, 1e-6);
  }
  if (c->speed_after >= 0) {
    g_assert_true(wait_speed(f.player, c->speed_after));
    run_for(200);
    g_assert_cmpfloat_with_epsilon(velmora_player_get_speed(f.player), c->speed_after, 1e-6);
  }
}

/* Toggle-play per state; nothing while buffering. Mute, seek, stop and the
 * queue actions reach the player. */
void test_playback_actions() {
  playing_audio f;
  // The identity element serves as the audio filter only so that buffering messages can be posted
  // from inside the pipeline. The extra reference keeps it usable until the unref after the
  // buffering checks.
  GstElement *identity = gst_element_factory_make("identity", "buffering-source");
  gst_object_ref(identity);
  velmora_player_set_audio_filter(f.player, identity);

  f.activate("av.toggle-play"); /* STOPPED → PLAYING */
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
  f.activate("av.toggle-play"); /* PLAYING → PAUSED */
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PAUSED));
  f.activate("av.toggle-play"); /* PAUSED → PLAYING */
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));

  // At 30 percent the player enters BUFFERING; the post at 100 returns it to PLAYING.
  gst_element_post_message(identity, gst_message_new_buffering(GST_OBJECT(identity), 30));
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_BUFFERING));
  f.activate("av.toggle-play"); /* BUFFERING: nothing */
  gst_element_post_message(identity, gst_message_new_buffering(GST_OBJECT(identity), 100));
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
  // If toggle-play had been queued during buffering rather than dropped, the player would pause
  // within this wait.
  run_for(300);
  g_assert_cmpint(velmora_player_get_state(f.player), ==, VELMORA_PLAYER_STATE_PLAYING);
  gst_object_unref(identity);

  f.activate("av.toggle-mute");
  g_assert_true(wait_until([&] { return velmora_player_get_mute(f.player); }));
  f.activate("av.toggle-mute");
  g_assert_true(wait_until([&] { return !velmora_player_get_mute(f.player); }));
  f.activate("av.set-mute", g_variant_new_boolean(TRUE));
  g_assert_true(wait_until([&] { return velmora_player_get_mute(f.player); }));

  f.activate("av.pause");
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PAUSED));
  // The count is cumulative, so the second seek waits for 2, not 1.
  signal_counter seeks;
  seeks.connect(f.player, "seek-done");
  f.activate("av.seek", g_variant_new_double(1.5));
  g_assert_true(seeks.wait_for(1));
  // A 0.2 s margin accepts where an accurate seek lands in the stream.
  g_assert_cmpfloat_with_epsilon(velmora_player_get_position(f.player), 1.5, 0.2);
  // This only checks that the position moved back from 1.5 to below 1.0, because a FAST seek need
  // not land on 0.5 exactly.
  f.activate("av.seek-custom", g_variant_new("(di)", 0.5, VELMORA_PLAYER_SEEK_METHOD_FAST));
  g_assert_true(seeks.wait_for(2));
  g_assert_cmpfloat(velmora_player_get_position(f.player), <, 1.0);
  seeks.disconnect();
  f.activate("av.play");
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
  f.activate("av.stop");
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_STOPPED));

  VelmoraQueue *queue = velmora_player_get_queue(f.player);
  // This adds a second item. CONSECUTIVE replaces REPEAT_ITEM so that next-item actually moves the
  // index.
  queue_fixture(f.player, "tone.ogg");
  velmora_queue_set_progression_mode(queue, VELMORA_QUEUE_PROGRESSION_CONSECUTIVE);
  f.activate("av.next-item");
  // The index is read right after activation, without waiting, so queue actions must take effect
  // synchronously.
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 1);
  f.activate("av.previous-item");
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 0);
  f.activate("av.select-item", g_variant_new_uint32(1));
  g_assert_cmpuint(velmora_queue_get_current_index(queue), ==, 1);
}

/* Out-of-range parameters are ignored without any warning (warnings are
 * fatal here). */
void test_bad_parameters() {
  // Volume is first moved to 0.5 so that an ignored set-volume is told apart from a reset to a
  // default.
  playing_audio f;
  velmora_player_play(f.player);
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
  velmora_player_set_volume(f.player, 0.5);
  g_assert_true(wait_volume(f.player, 0.5));

  // Each variant is floating and is consumed by activate. Only tone.flac is queued, so select-item
  // 1 is out of range just like G_MAXUINT32, and seek method 7 lies outside the enum.
  const struct {
    const gchar *action;
    GVariant *parameter;
  } ignored[] = {
      {"av.set-volume", g_variant_new_double(NAN)},
      {"av.set-speed", g_variant_new_double(0)},
      {"av.set-speed", g_variant_new_double(NAN)},
      {"av.set-speed", g_variant_new_double(INFINITY)},
      {"av.set-speed", g_variant_new_double(-INFINITY)},
      {"av.seek", g_variant_new_double(-1)},
      {"av.seek", g_variant_new_double(NAN)},
      {"av.seek-custom", g_variant_new("(di)", -2.0, 0)},
      {"av.seek-custom", g_variant_new("(di)", 1.0, 7)},
      {"av.select-item", g_variant_new_uint32(1)},
      {"av.select-item", g_variant_new_uint32(G_MAXUINT32)},
  };
  signal_counter seeks;
  seeks.connect(f.player, "seek-done");
  for (const auto &c : ignored)
    f.activate(c.action, c.parameter);
  // Leaves time for any asynchronous effect, such as a seek-done or a state change, to appear
  // before the checks below.
  run_for(500);
  g_assert_cmpint(seeks.count, ==, 0);
  seeks.disconnect();
  g_assert_cmpfloat_with_epsilon(velmora_player_get_volume(f.player), 0.5, 1e-6);
  // 1.0 is the speed nothing in this test changed, so any set-speed that took effect would show
  // here.
  g_assert_cmpfloat_with_epsilon(velmora_player_get_speed(f.player), 1.0, 1e-6);
  g_assert_cmpuint(velmora_queue_get_current_index(velmora_player_get_queue(f.player)), ==, 0);
  g_assert_cmpint(velmora_player_get_state(f.player), ==, VELMORA_PLAYER_STATE_PLAYING);
}

/* The audio widget plays the FLAC with video and subtitles off, and keeps
 * one child, set by property, function or UI file. */
void test_audio_widget() {
  tolerate_gstreamer_warnings();
  /* This program links the library's objects, whose symbols GtkBuilder
   * cannot look up. */
  g_type_ensure(VELMORA_GTK_TYPE_AUDIO);
  // The <child> element must become the widget's one child through its buildable support, which
  // the next check confirms.
  GtkBuilder *builder = gtk_builder_new_from_string(
      "<interface><object class='GtkWindow' id='window'><property name='child'>"
      "<object class='VelmoraGtkAudio' id='audio'><child><object class='GtkLabel' id='label'/></child>"
      "</object></property></object></interface>",
      -1);
  GtkWindow *window = GTK_WINDOW(gtk_builder_get_object(builder, "window"));
  auto *audio = VELMORA_GTK_AUDIO(gtk_builder_get_object(builder, "audio"));
  GtkWidget *label = GTK_WIDGET(gtk_builder_get_object(builder, "label"));
  g_assert_true(velmora_gtk_audio_get_child(audio) == label);
  g_assert_cmpstr(gtk_widget_get_css_name(GTK_WIDGET(audio)), ==, "velmora-gtk-audio");
  assert_role(GTK_WIDGET(audio), GTK_ACCESSIBLE_ROLE_GENERIC);

  VelmoraPlayer *player = nullptr;
  // g_object_get returns a new reference. Releasing it at once is fine because the widget keeps
  // the player alive, so the pointer is still used below.
  g_object_get(audio, "player", &player, nullptr);
  g_assert_true(player == velmora_gtk_av_get_player(VELMORA_GTK_AV(audio)));
  gst_object_unref(player);
  /* The player applies both on its worker. */
  g_assert_true(wait_until([player] {
    return !velmora_player_get_video_enabled(player) && !velmora_player_get_subtitles_enabled(player);
  }));

  GtkWidget *other = gtk_button_new();
  signal_counter child_notifies;
  child_notifies.connect(audio, "notify::child");
  // Exactly one notify, and the button being both first and last child shows that it replaced the
  // label instead of joining it.
  g_object_set(audio, "child", other, nullptr);
  g_assert_cmpint(child_notifies.count, ==, 1);
  g_assert_true(velmora_gtk_audio_get_child(audio) == other);
  g_assert_true(gtk_widget_get_first_child(GTK_WIDGET(audio)) == other &&
                gtk_widget_get_last_child(GTK_WIDGET(audio)) == other);
  child_notifies.disconnect();

  gtk_window_present(window);
  velmora_queue_set_progression_mode(velmora_player_get_queue(player), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
  queue_fixture(player, "tone.flac");
  velmora_player_play(player);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  // A position past 0.2 s shows that audio actually flows; a PLAYING state alone would not.
  g_assert_true(wait_until([player] { return velmora_player_get_position(player) > 0.2; }));
  g_autoptr(GstElement) decoder = velmora_player_get_current_video_decoder(player);
  // No video decoder is expected, since video is disabled for the audio widget.
  g_assert_null(decoder);
  g_object_unref(builder);
  destroy_window(window);
}

/* The style sheet and icons are added once, however many AV widgets are
 * shown, and the library's icons are found in the display's theme. */
void test_style_once() {
  // Three widgets, one of them a video widget, still give a load count of 1, so audio and video
  // share the one-time setup.
  GtkWindow *first = show_in_window(velmora_gtk_audio_new(), 100, 100);
  GtkWindow *second = show_in_window(velmora_gtk_audio_new(), 100, 100);
  GtkWindow *third = show_in_window(velmora_gtk_video_new(), 100, 100);
  g_assert_cmpuint(velmora_gtk_av_get_style_load_count(), ==, 1);

  GtkIconTheme *theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  g_auto(GStrv) paths = gtk_icon_theme_get_resource_path(theme);
  guint found = 0;
  // The count is kept rather than a flag, so a path added twice fails the check of exactly one.
  for (guint i = 0; paths && paths[i]; i++)
    found += g_str_equal(paths[i], "/io/github/velmora/Velmora/velmora-gtk/icons");
  g_assert_cmpuint(found, ==, 1);
  for (const gchar *icon : {"velmora-gtk-speed-slow-symbolic", "velmora-gtk-speed-normal-symbolic",
                            "velmora-gtk-speed-fast-symbolic"})
    g_assert_true(gtk_icon_theme_has_icon(theme, icon));

  destroy_window(first);
  destroy_window(second);
  destroy_window(third);
}

/* A stand-in for the GNOME session manager on the test session bus, on a
 * thread of its own: GtkApplication calls it synchronously. */
class session_manager {
public:
  // Blocks until the bus name is owned, so GtkApplication's first Inhibit call finds a peer.
  session_manager() {
    thread_ = g_thread_new("session-manager", run, this);
    g_assert_true(wait_until([this] { return ready(); }));
  }
  // g_main_loop_quit may be called from this thread; joining then waits for run to unregister and
  // close the connection.
  ~session_manager() {
    g_main_loop_quit(loop_);
    g_thread_join(thread_);
  }

  // The number of cookies handed out and not yet returned through Uninhibit.
  guint active() {
    std::scoped_lock lock(mutex_);
    return static_cast<guint>(cookies_.size());
  }
  // Counts every Inhibit call, including those later undone. test_inhibit expects 3.
  guint inhibit_calls() {
    std::scoped_lock lock(mutex_);
    return inhibit_calls_;
  }
  guint last_flags() {
    std::scoped_lock lock(mutex_);
    return last_flags_;
  }
  std::string last_reason() {
    std::scoped_lock lock(mutex_);
    return last_reason_;
  }

private:
  // The introspection data for the three methods served. Only Inhibit returns a cookie.
  static constexpr const gchar *xml =
      "<node><interface name='org.gnome.SessionManager'>"
      "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
      "<method name='Uninhibit'><arg type='u' direction='in'/></method>"
      "<method name='IsInhibited'><arg type='u' direction='in'/><arg type='b' direction='out'/></method>"
      "</interface></node>";

  bool ready() {
    std::scoped_lock lock(mutex_);
    return ready_;
  }

  // Runs on the manager thread while the test thread reads the same fields, hence the lock. Only
  // the three declared methods are dispatched here, so the last branch handles IsInhibited.
  static void method_call(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                          const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                          gpointer data) noexcept {
    auto *self = static_cast<session_manager *>(data);
    std::scoped_lock lock(self->mutex_);
    if (g_str_equal(method, "Inhibit")) {
      const gchar *app_id, *reason;
      guint xid, flags;
      g_variant_get(parameters, "(&su&su)", &app_id, &xid, &reason, &flags);
      // Pre-increment from 0 gives cookies 1, 2, 3 and so on, each unique, so Uninhibit removes
      // exactly one entry. Erasing an unknown cookie changes nothing.
      const guint cookie = ++self->next_cookie_;
      self->cookies_.insert(cookie);
      self->inhibit_calls_++;
      self->last_flags_ = flags;
      self->last_reason_ = reason;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (g_str_equal(method, "Uninhibit")) {
      guint cookie;
      g_variant_get(parameters, "(u)", &cookie);
      self->cookies_.erase(cookie);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      guint flags;
      g_variant_get(parameters, "(u)", &flags);
      // Ignores the flags and answers whether any inhibition is outstanding.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", !self->cookies_.empty()));
    }
  }

  // The context becomes this thread's default before the connection, registration and name
  // ownership are created, so their callbacks are dispatched by this loop. The test thread blocks
  // inside GtkApplication's synchronous calls and therefore cannot serve them.
  static gpointer run(gpointer data) {
    auto *self = static_cast<session_manager *>(data);
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    self->loop_ = g_main_loop_new(context, FALSE);

    g_autoptr(GError) error = nullptr;
    // A connection of its own, not the shared session bus connection, so the application's calls
    // travel over the bus to a separate peer.
    g_autofree gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_assert_no_error(error);
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_assert_no_error(error);
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(xml, &error);
    g_assert_no_error(error);
    static const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};
    const guint registration = g_dbus_connection_register_object(
        connection, "/org/gnome/SessionManager", info->interfaces[0], &vtable, self, nullptr, &error);
    g_assert_no_error(error);
    // The acquired callback sets ready_ under the mutex. Because loop_ is assigned before that
    // point, the destructor sees it once the constructor's wait has ended.
    const guint owner = g_bus_own_name_on_connection(
        connection, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection *, const gchar *, gpointer data) noexcept {
          auto *self = static_cast<session_manager *>(data);
          std::scoped_lock lock(self->mutex_);
          self->ready_ = true;
        },
        nullptr, self, nullptr);

    // Returns only when the destructor quits the loop; the cleanup below then runs in reverse
    // order of setup.
    g_main_loop_run(self->loop_);

    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(connection, registration);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_loop_unref(self->loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return nullptr;
  }

  GThread *thread_ = nullptr;
  GMainLoop *loop_ = nullptr;
  // Guards ready_, cookies_, the counters and last_reason_, which are shared between the manager
  // thread and the test thread.
  std::mutex mutex_;
  bool ready_ = false;
  std::set<guint> cookies_;
  guint next_cookie_ = 0;
  guint inhibit_calls_ = 0;
  guint last_flags_ = 0;
  std::string last_reason_;
};

/* Inhibition follows PLAYING exactly, ends when auto-inhibit is turned off or
 * the widget leaves its window, and starts at once when auto-inhibit is
 * turned on during playback. */
void test_inhibit() {
  /* GTK asks a Wayland compositor first (idle-inhibit protocol); the test
   * compositor (weston 14) offers none, so there too the request reaches
   * the session manager. */
  session_manager sm;
  // With NON_UNIQUE, registration needs no other instance. Once registered, the application
  // becomes the default, which the check below confirms.
  GtkApplication *app = gtk_application_new("io.github.velmora.VelmoraGtkTest", G_APPLICATION_NON_UNIQUE);
  g_autoptr(GError) error = nullptr;
  g_assert_true(g_application_register(G_APPLICATION(app), nullptr, &error));
  g_assert_no_error(error);
  g_assert_true(g_application_get_default() == G_APPLICATION(app));

  {
    playing_audio f(app, TRUE);
    auto *av = VELMORA_GTK_AV(f.audio);
    g_assert_false(velmora_gtk_av_get_inhibited(av));

    velmora_player_play(f.player);
    g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
    // Checked at once without polling: inhibition happens when the state changes, and the cookie
    // already exists by then because the Inhibit call is synchronous.
    g_assert_true(velmora_gtk_av_get_inhibited(av));
    g_assert_cmpuint(sm.active(), ==, 1);
    g_assert_cmpuint(sm.last_flags(), ==, GTK_APPLICATION_INHIBIT_IDLE);
    const std::string reason = sm.last_reason();
    g_assert_cmpstr(reason.c_str(), ==, "Media is playing");

    velmora_player_pause(f.player);
    g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PAUSED));
    g_assert_false(velmora_gtk_av_get_inhibited(av));
    // Only the session manager's side is polled; the widget's own flag clears immediately.
    g_assert_true(wait_until([&] { return sm.active() == 0; }));

    velmora_player_play(f.player);
    g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
    g_assert_true(velmora_gtk_av_get_inhibited(av));

    /* Turned off: ended at once. */
    signal_counter inhibited_notifies;
    inhibited_notifies.connect(av, "notify::inhibited");
    velmora_gtk_av_set_auto_inhibit(av, FALSE);
    g_assert_false(velmora_gtk_av_get_inhibited(av));
    // Exactly one notify: the flag fell from TRUE to FALSE once.
    g_assert_cmpint(inhibited_notifies.count, ==, 1);
    g_assert_true(wait_until([&] { return sm.active() == 0; }));

    /* Turned on while playing: inhibits at once. */
    velmora_gtk_av_set_auto_inhibit(av, TRUE);
    g_assert_true(velmora_gtk_av_get_inhibited(av));
    g_assert_cmpint(inhibited_notifies.count, ==, 2);
    g_assert_true(wait_until([&] { return sm.active() == 1; }));
    inhibited_notifies.disconnect();

    /* Unrooted: ended. */
    g_object_ref(f.audio);
    gtk_window_set_child(f.window, nullptr);
    g_assert_false(velmora_gtk_av_get_inhibited(av));
    g_assert_true(wait_until([&] { return sm.active() == 0; }));
    g_object_unref(f.audio);
    f.audio = nullptr;
    // The three calls are the first play, the second play and auto-inhibit being turned back on;
    // the pause, turning auto-inhibit off and the unroot each end an inhibition without calling
    // Inhibit.
    g_assert_cmpuint(sm.inhibit_calls(), ==, 3);
  }
  /* A registered GtkApplication outlives its last reference here; let the
   * next test run without it. */
  g_application_set_default(nullptr);
  // Drops the test's reference after the default has been cleared.
  g_object_unref(app);
}

/* Without a GtkApplication, playing with auto-inhibit warns and does not
 * inhibit. */
void test_inhibit_without_application() {
  playing_audio f(nullptr, TRUE);
  // The expectation is registered before play, because the warning comes during the state change.
  // g_test_assert_expected_messages then fails if it never arrived.
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING, "Cannot inhibit session without window application set");
  velmora_player_play(f.player);
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
  g_test_assert_expected_messages();
  // The warning path leaves the widget uninhibited.
  g_assert_false(velmora_gtk_av_get_inhibited(VELMORA_GTK_AV(f.audio)));
}

/* "video." actions forward to the "av." ones with their parameters. */
void test_video_forwards() {
  tolerate_gstreamer_warnings();
  GtkWidget *video = velmora_gtk_video_new();
  GtkWindow *window = show_in_window(video, 320, 240);
  VelmoraPlayer *player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
  queue_fixture(player, "tone.flac");
  velmora_queue_set_progression_mode(velmora_player_get_queue(player), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);

  // The "video." names act on the same player as the widget's "av." ones, so the checks below go
  // through the player directly.
  g_assert_true(gtk_widget_activate_action(video, "video.toggle-play", nullptr));
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(gtk_widget_activate_action(video, "video.set-volume", "d", 0.4));
  g_assert_true(wait_volume(player, 0.4));
  g_assert_true(gtk_widget_activate_action(video, "video.volume-up", nullptr));
  // 0.4 plus the 0.02 step gives 0.42, and speed-down from 1.5 gives 1.25, the same steps the
  // action rows expect.
  g_assert_true(wait_volume(player, 0.42));
  g_assert_true(gtk_widget_activate_action(video, "video.set-speed", "d", 1.5));
  g_assert_true(wait_speed(player, 1.5));
  g_assert_true(gtk_widget_activate_action(video, "video.speed-down", nullptr));
  g_assert_true(wait_speed(player, 1.25));
  g_assert_true(gtk_widget_activate_action(video, "video.set-mute", "b", TRUE));
  g_assert_true(wait_until([player] { return velmora_player_get_mute(player); }));
  g_assert_true(gtk_widget_activate_action(video, "video.pause", nullptr));
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
  g_assert_true(gtk_widget_activate_action(video, "video.stop", nullptr));
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_STOPPED));
  destroy_window(window);
}

} // namespace

int main(int argc, char **argv) {
  init(&argc, &argv);

  // Each row is registered with a pointer into the static table, so the data outlives g_test_run.
  for (const auto &c : action_cases)
    g_test_add_data_func(c.path, &c, test_action);
  g_test_add_func("/av/playback-actions", test_playback_actions);
  g_test_add_func("/av/bad-parameters", test_bad_parameters);
  g_test_add_func("/av/video-forwards", test_video_forwards);
  g_test_add_func("/av/style-once", test_style_once);
  g_test_add_func("/av/inhibit", test_inhibit);
  g_test_add_func("/av/inhibit-without-application", test_inhibit_without_application);
  g_test_add_func("/audio/widget", test_audio_widget);
  return g_test_run();
}
