/* Helpers shared by the tests of libvelmora: fixture locations and waiting
 * on the default main context with a timeout, so a hang fails a test instead
 * of blocking it. */
#pragma once

#include <gst/gst.h>
#include <velmora/velmora.h>

#include <functional>

namespace velmora_test {

/* Generous: the machine running the tests is shared and may be slow. */
constexpr guint default_timeout_s = 30;

/* The size of a load case: @n, divided by VELMORA_TEST_LOAD_DIVISOR when set
 * (the sanitizer build runs the same paths at a tenth of their size), never
 * below @at_least. */
inline guint load_size(guint n, guint at_least = 1) {
  const gchar *divisor = g_getenv("VELMORA_TEST_LOAD_DIVISOR");
  guint64 d = divisor ? g_ascii_strtoull(divisor, nullptr, 10) : 1;
  return MAX(at_least, static_cast<guint>(n / MAX(d, 1)));
}

inline gchar *fixture_path(const gchar *name) {
  return g_build_filename(g_getenv("VELMORA_FIXTURES_DIR"), name, nullptr);
}

inline gchar *fixture_uri(const gchar *name) {
  g_autofree gchar *path = fixture_path(name);
  return gst_filename_to_uri(path, nullptr);
}

inline VelmoraMediaItem *fixture_item(const gchar *name) {
  g_autofree gchar *uri = fixture_uri(name);
  return velmora_media_item_new(uri);
}

/* Iterates the default main context until @done holds or the timeout ran
 * out; returns whether @done holds. */
inline bool wait_until(const std::function<bool()> &done, guint timeout_s = default_timeout_s) {
  gint64 deadline = g_get_monotonic_time() + timeout_s * G_TIME_SPAN_SECOND;
  GSource *wakeup = g_timeout_source_new(20);

  g_source_set_callback(
      wakeup, [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(wakeup, nullptr);

  while (!done() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, TRUE);

  g_source_destroy(wakeup);
  g_source_unref(wakeup);
  return done();
}

/* Iterates the default main context for @ms milliseconds: used only to show
 * that something does NOT happen; a slow machine cannot make it fail. */
inline void run_for(guint ms) {
  gint64 deadline = g_get_monotonic_time() + ms * G_TIME_SPAN_MILLISECOND;
  wait_until([deadline] { return g_get_monotonic_time() >= deadline; }, ms / 1000 + 2);
}

/* Waits until the property @name of @object reads @expected (compared with
 * gst_value_compare). */
inline bool wait_for_property(gpointer object, const gchar *name, const GValue *expected,
                              guint timeout_s = default_timeout_s) {
  return wait_until(
      [&] {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_VALUE_TYPE(expected));
        g_object_get_property(G_OBJECT(object), name, &value);
        bool equal = gst_value_compare(&value, expected) == GST_VALUE_EQUAL;
        g_value_unset(&value);
        return equal;
      },
      timeout_s);
}

/* Counts emissions of a signal (or notifications of a property with
 * "notify::name") and remembers the thread of the last one. */
struct signal_counter {
  gint count = 0;
  GThread *thread = nullptr;
  gulong handler_id = 0;
  gpointer instance = nullptr;

  static void on_emission(signal_counter *counter) {
    counter->count++;
    counter->thread = g_thread_self();
  }

  void connect(gpointer object, const gchar *detailed_signal) {
    instance = object;
    handler_id = g_signal_connect_swapped(object, detailed_signal, G_CALLBACK(on_emission), this);
  }

  void disconnect() {
    if (handler_id)
      g_signal_handler_disconnect(instance, handler_id);
    handler_id = 0;
  }

  bool wait_for(gint n, guint timeout_s = default_timeout_s) {
    return wait_until([this, n] { return count >= n; }, timeout_s);
  }
};

/* GStreamer's own elements log warnings and criticals on some racy paths
 * (pads released twice by urisourcebin during a reload, data racing a stream
 * switch) that are no fault of the code under test. Playback tests keep them
 * as TAP comments instead of failing; messages of the library, GLib and
 * GObject stay fatal. Call at the start of each test function: GLib resets
 * the fatal handler before every test case. */
inline void tolerate_gstreamer_warnings() {
  static gsize handler_set = 0;
  if (g_once_init_enter(&handler_set)) {
    g_log_set_handler(
        "GStreamer",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
        [](const gchar *domain, GLogLevelFlags, const gchar *message, gpointer) noexcept {
          g_test_message("%s (tolerated): %s", domain, message);
        },
        nullptr);
    g_once_init_leave(&handler_set, 1);
  }
  g_test_log_set_fatal_handler(
      [](const gchar *domain, GLogLevelFlags, const gchar *, gpointer) noexcept -> gboolean {
        return !(domain && g_str_has_prefix(domain, "GStreamer"));
      },
      nullptr);
}

/* Registers @test to run with GStreamer's warnings tolerated as above, for
 * programs whose cases play media: a pipeline of one case may still be
 * winding down while the next runs, cases that play nothing included. */
inline void add_tolerant_test(const gchar *path, void (*test)()) {
  g_test_add_data_func(path, reinterpret_cast<gconstpointer>(test), [](gconstpointer data) {
    tolerate_gstreamer_warnings();
    reinterpret_cast<void (*)()>(data)();
  });
}

/* The same for a case of a table: @test gets @data. */
inline void add_tolerant_data_test(const gchar *path, gconstpointer data, GTestDataFunc test) {
  struct table_case {
    gconstpointer data;
    GTestDataFunc test;
  };
  g_test_add_data_func_full(
      path, new table_case{data, test},
      [](gconstpointer p) {
        tolerate_gstreamer_warnings();
        auto *tc = static_cast<const table_case *>(p);
        tc->test(tc->data);
      },
      [](gpointer p) { delete static_cast<table_case *>(p); });
}

/* A player whose sinks are fakesinks with sync on, so media plays in real
 * time without any device. */
inline VelmoraPlayer *new_player() {
  VelmoraPlayer *player = velmora_player_new();
  GstElement *video_sink = gst_element_factory_make("fakesink", "test-video-sink");
  GstElement *audio_sink = gst_element_factory_make("fakesink", "test-audio-sink");

  g_object_set(video_sink, "sync", TRUE, nullptr);
  g_object_set(audio_sink, "sync", TRUE, nullptr);
  velmora_player_set_video_sink(player, video_sink);
  velmora_player_set_audio_sink(player, audio_sink);

  return player;
}

/* Drops the caller's reference to @object and waits until it is finalized,
 * delivering whatever is still queued for it on the default main context and
 * on @other_context (the context a player made on another thread delivers
 * on): undelivered messages hold the player. Fails the test on a leak. */
inline void release_and_wait_finalized(gpointer object, GMainContext *other_context = nullptr) {
  /* Object data is destroyed in finalize (a weak pointer is already cleared
   * in dispose), possibly on the object's worker thread. */
  gint finalized = 0;

  g_object_set_qdata_full(
      G_OBJECT(object), g_quark_from_static_string("velmora-test-finalized"), &finalized,
      [](gpointer data) noexcept { g_atomic_int_set(static_cast<gint *>(data), 1); });
  g_object_unref(object);
  g_assert_true(wait_until([&finalized, other_context] {
    if (other_context) {
      while (g_main_context_iteration(other_context, FALSE)) {
      }
    }
    return g_atomic_int_get(&finalized) == 1;
  }));
}

/* The pipeline element that contains @element (found by walking its parents). */
inline GstElement *find_pipeline(GstElement *element) {
  GstObject *top = GST_OBJECT(gst_object_ref(element));

  while (GstObject *parent = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = parent;
  }
  return GST_ELEMENT(top);
}

} // namespace velmora_test
