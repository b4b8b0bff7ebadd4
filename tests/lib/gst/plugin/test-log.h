/* Captures the GStreamer log lines of chosen categories for the tests. */
#pragma once

#include <gst/gst.h>

namespace test {

class LogCapture {
public:
  /* Call before gst_init: a registry rebuild inside it may load the plug-in
   * and log through the categories already. */
  static void install(std::initializer_list<const char *> categories) {
    g_mutex_init(&lock());
    for (const char *category : categories)
      gst_debug_set_threshold_for_name(category, GST_LEVEL_LOG);
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(log_function, nullptr, nullptr);
  }

  /* Number of captured lines of @level or more severe containing @text. */
  static guint count(GstDebugLevel level, const char *text) {
    g_mutex_lock(&lock());
    guint n = 0;
    for (guint i = 0; i < lines()->len; i++) {
      auto *line = static_cast<const char *>(g_ptr_array_index(lines(), i));
      if (line[0] - '0' <= static_cast<int>(level) && strstr(line + 1, text))
        n++;
    }
    g_mutex_unlock(&lock());
    return n;
  }

private:
  static GMutex &lock() {
    static GMutex mutex;
    return mutex;
  }
  static GPtrArray *lines() {
    static GPtrArray *array = g_ptr_array_new_with_free_func(g_free);
    return array;
  }

  static void log_function(GstDebugCategory *category, GstDebugLevel level, const gchar *,
                           const gchar *, gint, GObject *, GstDebugMessage *message,
                           gpointer) noexcept {
    if (level > gst_debug_category_get_threshold(category) || level > GST_LEVEL_LOG)
      return;
    const char *name = gst_debug_category_get_name(category);
    if (!g_str_has_prefix(name, "velmora"))
      return;
    gchar *line = g_strdup_printf("%d%s: %s", static_cast<int>(level), name,
                                  gst_debug_message_get(message));
    g_mutex_lock(&lock());
    g_ptr_array_add(lines(), line);
    g_mutex_unlock(&lock());
  }
};

} // namespace test
