/* Shared by the GStreamer deadlock reproducers: each drives a plain playbin,
 * playbin3 or discoverer (no Velmora code) through one order of calls and watches every
 * call into the pipeline with a watchdog. A call that does not return within
 * the watchdog's limit is a deadlock inside GStreamer: the program says so,
 * prints every thread's stack when gdb is there, and exits 1 (meson counts it
 * as an expected failure while GStreamer has the bug). When every attempt
 * completes it exits 0: the deadlock may be fixed upstream, and the player's
 * workaround for it may go (meson then reports an unexpected pass).
 * Exit 77 (skipped) when the media or elements it needs are missing. */
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace gst_repro {

constexpr gint64 hang_limit_us = 10 * G_USEC_PER_SEC;

struct watchdog {
  std::atomic<gint64> armed_at{0}; /* 0: no call in flight */
  std::atomic<const char *> what{nullptr};
  std::atomic<int> attempt{0};
  GThread *thread = nullptr;

  static gpointer run(gpointer data) noexcept {
    auto *self = static_cast<watchdog *>(data);
    for (;;) {
      g_usleep(100 * 1000);
      gint64 since = self->armed_at.load();
      if (since && g_get_monotonic_time() - since > hang_limit_us) {
        printf("REPRODUCED: attempt %d: \"%s\" has not returned after %" G_GINT64_FORMAT
               " s: %s deadlocked\n",
               self->attempt.load(), self->what.load(), hang_limit_us / G_USEC_PER_SEC,
               gst_version_string());
        fflush(stdout);
        g_autofree gchar *cmd = g_strdup_printf(
            "command -v gdb >/dev/null && gdb -p %d -batch -ex 'thread apply all bt' 2>/dev/null",
            static_cast<int>(getpid()));
        if (system(cmd) < 0)
          printf("(no backtrace)\n");
        fflush(stdout);
        _exit(1);
      }
    }
    return nullptr;
  }

  void start() { thread = g_thread_new("watchdog", run, this); }

  /* Runs @call under the watchdog. */
  template <typename F> auto guard(const char *name, F &&call) {
    what = name;
    armed_at = g_get_monotonic_time();
    auto result = call();
    armed_at = 0;
    return result;
  }
};

inline gchar *media_uri(const char *name) {
  const gchar *dir = g_getenv("VELMORA_FIXTURES_DIR");
  g_autofree gchar *path = g_build_filename(dir ? dir : ".", name, nullptr);
  if (!g_file_test(path, G_FILE_TEST_EXISTS))
    return nullptr;
  return gst_filename_to_uri(path, nullptr);
}

/* playbin or playbin3 with clocked fake sinks, so media plays in real time
 * without any device. */
inline GstElement *make_playbin(const char *factory) {
  GstElement *playbin = gst_element_factory_make(factory, nullptr);
  if (!playbin)
    return nullptr;
  GstElement *video = gst_element_factory_make("fakesink", nullptr);
  GstElement *audio = gst_element_factory_make("fakesink", nullptr);
  g_object_set(video, "sync", TRUE, nullptr);
  g_object_set(audio, "sync", TRUE, nullptr);
  g_object_set(playbin, "video-sink", video, "audio-sink", audio, nullptr);
  return GST_ELEMENT(gst_object_ref_sink(playbin));
}

/* Pops messages until one of @types (or an error) arrives or @timeout ran
 * out; returns it (or nullptr). */
inline GstMessage *wait_message(GstElement *pipeline, GstMessageType types, GstClockTime timeout) {
  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
  return gst_bus_timed_pop_filtered(bus, timeout,
                                    static_cast<GstMessageType>(types | GST_MESSAGE_ERROR));
}

/* Waits for an ASYNC_DONE of @pipeline itself; false on error or timeout. */
inline bool wait_async_done(GstElement *pipeline, GstClockTime timeout) {
  gint64 deadline = g_get_monotonic_time() + GST_TIME_AS_USECONDS(timeout);
  while (g_get_monotonic_time() < deadline) {
    GstMessage *msg = wait_message(pipeline, GST_MESSAGE_ASYNC_DONE, 100 * GST_MSECOND);
    if (!msg)
      continue;
    bool done = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ASYNC_DONE &&
                GST_MESSAGE_SRC(msg) == GST_OBJECT_CAST(pipeline);
    bool failed = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
    gst_message_unref(msg);
    if (done)
      return true;
    if (failed)
      return false;
  }
  return false;
}

} // namespace gst_repro
