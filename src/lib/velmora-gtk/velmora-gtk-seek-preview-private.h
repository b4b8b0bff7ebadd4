/* Preview frames for the seek bar's hover popover.
 *
 * Never installed, never given to the introspection scanner. */
#pragma once

#include <gtk/gtk.h>

#include <list>
#include <map>
#include <memory>

namespace velmora::gtk {

/* Width of the preview frames, in pixels; the height keeps the aspect. */
constexpr gint seek_preview_width = 160;

/* Frames kept per item (about 60 KiB each for 16:9). */
constexpr gsize seek_preview_cache_size = 64;

struct seek_preview_channel;

/* Frames of one URI at given positions, made by a video-only pipeline of its
 * own on a worker thread of its own; the playing pipeline is never touched.
 *
 * Lives on the main thread. Requests never queue: a request replaces the one
 * the worker has not taken yet. Results come back on the main context through
 * the callbacks given at construction, never after the object is gone.
 * Destroying it asks the worker to stop and returns at once; the worker
 * releases its pipeline and ends on its own. */
class seek_preview {
public:
  enum class status {
    opening,     /* the worker is prerolling the pipeline */
    ready,       /* frames can be requested */
    unavailable, /* no video, live, not seekable, or the pipeline failed */
  };

  /* Called on the main context when the status changes, and when a frame
   * arrives: @texture is the frame nearest @position (borrowed). */
  using status_func = void (*)(gpointer data, status status);
  using frame_func = void (*)(gpointer data, gdouble position, GdkTexture *texture);

  seek_preview(const gchar *uri, status_func on_status, frame_func on_frame, gpointer data);
  ~seek_preview();
  seek_preview(const seek_preview &) = delete;
  seek_preview &operator=(const seek_preview &) = delete;

  status get_status() const noexcept { return status_; }

  /* Asks for the frame at @position (seconds). Returns a cached frame when
   * one is known for it (borrowed), or null when the worker was asked. */
  GdkTexture *request(gdouble position);

  /* Requests handed to request(), and frames the worker decoded: a drag over
   * many positions decodes far fewer. */
  guint n_requests() const noexcept { return n_requests_; }
  guint n_decoded() const noexcept;

  /* Workers that have not ended yet, in the whole process. */
  static guint n_workers() noexcept;

private:
  friend struct seek_preview_channel;

  void deliver_status(status status);
  void deliver_frame(gint64 bucket, gdouble position, GdkTexture *texture);
  gint64 bucket_of(gdouble position) const noexcept;

  std::shared_ptr<seek_preview_channel> channel_;
  status status_ = status::opening;
  gdouble duration_ = 0;
  status_func on_status_;
  frame_func on_frame_;
  gpointer data_;
  guint n_requests_ = 0;

  /* Frames by position bucket, least recently used first in lru_. */
  std::map<gint64, std::pair<GdkTexture *, std::list<gint64>::iterator>> cache_;
  std::list<gint64> lru_;
};

/* The preview of a seek bar's current item, or null (tests). */
seek_preview *seek_bar_get_preview(GtkWidget *bar);

} // namespace velmora::gtk
