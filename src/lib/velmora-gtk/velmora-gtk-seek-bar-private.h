/* Internal parts of the seek bar that its tests reach: the time texts.
 *
 * Never installed, never given to the introspection scanner. */
#pragma once

#include <glib.h>

namespace velmora::gtk {

/* A duration of at least this many seconds shows hours on both labels. */
constexpr gdouble seek_bar_hours_threshold = 3600;

/* "HH:MM:SS", or "MM:SS" when @with_hours is false and the time is under an
 * hour: a time of an hour or more always keeps its hours, so a position past
 * a short (or unknown) duration still reads right. Hours are not wrapped.
 * Negative and NaN times read as zero. */
inline gchar *seek_bar_format_time(gdouble seconds, bool with_hours) {
  guint64 s = 0;

  if (seconds >= static_cast<gdouble>(G_MAXUINT64))
    s = G_MAXUINT64;
  else if (seconds > 0)
    s = static_cast<guint64>(seconds);

  if (!with_hours && s < static_cast<guint64>(seek_bar_hours_threshold))
    return g_strdup_printf("%02u:%02u", static_cast<guint>(s / 60), static_cast<guint>(s % 60));

  return g_strdup_printf("%02" G_GUINT64_FORMAT ":%02u:%02u", s / 3600,
                         static_cast<guint>((s / 60) % 60), static_cast<guint>(s % 60));
}

} // namespace velmora::gtk
