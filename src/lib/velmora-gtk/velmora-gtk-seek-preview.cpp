/* Velmora GTK: preview frames for the seek bar.
 *
 * Each previewed item gets a pipeline of its own, run by a worker thread of
 * its own: uridecodebin exposing video only (audio is never decoded), scaled
 * to a small RGBA frame and prerolled into a fakesink. A request is a
 * key-unit flushing seek followed by the new preroll; the frame goes back to
 * the main context as pixels, where it becomes a texture and joins the
 * item's cache.
 *
 * Requests reach the worker as messages on a bus of its own. Only the latest
 * position is kept: while the worker is busy, newer requests replace the one
 * it has not taken, and at most one message is in flight, so moving fast
 * never queues work. The worker blocks only on its own pipeline; the main
 * thread never waits for it, not even when the preview goes away. */
#include "velmora-gtk-seek-preview-private.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "velmora-gobject-cpp.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_seek_preview_debug);
#define GST_CAT_DEFAULT velmora_gtk_seek_preview_debug

namespace velmora::gtk {

namespace {

std::atomic<guint> workers_alive{0};

/* How long the worker waits for its pipeline to open or to preroll after a
 * seek before it gives up on the item. Generous: a network source or a
 * sanitizer build on a busy machine is slow, and nothing waits for this. */
constexpr gint64 preroll_timeout_us = 30 * G_TIME_SPAN_SECOND;
constexpr GstClockTime poll_interval = 100 * GST_MSECOND;

/* Positions closer than this share a cached frame: key-unit seeks land on the
 * same key frame for most of them anyway. */
constexpr gdouble min_bucket_seconds = 0.25;
constexpr gdouble buckets_per_item = 500;

} // namespace

/* What the main thread and the worker share. */
struct seek_preview_channel {
  std::string uri;
  GstBus *requests = gst_bus_new();
  GMainContext *main_context = g_main_context_ref_thread_default();

  std::mutex mutex;
  gdouble pending = -1; /* guarded by mutex */
  bool posted = false;  /* guarded by mutex: a request message is in flight */

  std::atomic<bool> quit{false};
  std::atomic<guint> decoded{0};

  /* Main thread only: the preview, until it is destroyed. */
  seek_preview *owner = nullptr;

  ~seek_preview_channel() {
    gst_object_unref(requests);
    g_main_context_unref(main_context);
  }

  /* Runs on the main context; the preview may be gone by then. */
  struct delivery {
    std::shared_ptr<seek_preview_channel> channel;
    bool is_frame = false;
    seek_preview::status status = seek_preview::status::opening;
    gdouble duration = 0;
    gdouble position = 0;
    gint width = 0, height = 0;
    GBytes *pixels = nullptr;

    ~delivery() {
      if (pixels)
        g_bytes_unref(pixels);
    }
  };

  /* An idle source, never g_main_context_invoke: from a thread without a
   * context of its own, that may run the function right here when the main
   * thread happens not to hold its context. */
  static void post_to_main(delivery *d) {
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_static_name(source, "velmora-seek-preview");
    g_source_set_callback(
        source,
        [](gpointer data) noexcept -> gboolean {
          auto *d = static_cast<delivery *>(data);
          seek_preview *owner = d->channel->owner;
          if (!owner)
            return G_SOURCE_REMOVE;
          if (!d->is_frame) {
            owner->duration_ = d->duration;
            owner->deliver_status(d->status);
          } else {
            GdkTexture *texture = gdk_memory_texture_new(d->width, d->height, GDK_MEMORY_R8G8B8A8,
                                                         d->pixels, static_cast<gsize>(d->width) * 4);
            owner->deliver_frame(owner->bucket_of(d->position), d->position, texture);
            g_object_unref(texture);
          }
          return G_SOURCE_REMOVE;
        },
        d, [](gpointer data) noexcept { delete static_cast<delivery *>(data); });
    g_source_attach(source, d->channel->main_context);
    g_source_unref(source);
  }
};

namespace {

/* The worker's pipeline. Lives on the worker thread only. */
class preview_pipeline {
public:
  explicit preview_pipeline(seek_preview_channel &channel) : channel_(channel) {}

  ~preview_pipeline() {
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
    }
  }

  preview_pipeline(const preview_pipeline &) = delete;
  preview_pipeline &operator=(const preview_pipeline &) = delete;

  /* Prerolls the pipeline. Returns the duration in seconds, or a negative
   * value when the item cannot be previewed. */
  gdouble open() {
    GstElement *decoder = gst_element_factory_make("uridecodebin", nullptr);
    GstElement *scale = gst_element_factory_make("videoscale", nullptr);
    GstElement *scale_filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement *format_filter = gst_element_factory_make("capsfilter", nullptr);
    sink_ = gst_element_factory_make("fakesink", nullptr);

    pipeline_ = gst_pipeline_new("velmora-seek-preview");
    if (!decoder || !scale || !scale_filter || !convert || !format_filter || !sink_) {
      GST_WARNING("Elements for seek previews are missing");
      for (GstElement *e : {decoder, scale, scale_filter, convert, format_filter, sink_}) {
        if (e)
          gst_object_unref(gst_object_ref_sink(e));
      }
      sink_ = nullptr;
      return -1;
    }

    g_object_set(decoder, "uri", channel_.uri.c_str(), nullptr);
    g_autoptr(GstCaps) small = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT,
                                                   seek_preview_width, "pixel-aspect-ratio",
                                                   GST_TYPE_FRACTION, 1, 1, nullptr);
    g_object_set(scale_filter, "caps", small, nullptr);
    g_autoptr(GstCaps) rgba = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA",
                                                  nullptr);
    g_object_set(format_filter, "caps", rgba, nullptr);
    g_object_set(sink_, "sync", FALSE, "enable-last-sample", TRUE, nullptr);

    gst_bin_add_many(GST_BIN(pipeline_), decoder, scale, scale_filter, convert, format_filter,
                     sink_, nullptr);
    if (!gst_element_link_many(scale, scale_filter, convert, format_filter, sink_, nullptr)) {
      GST_WARNING("Cannot link the preview pipeline");
      return -1;
    }
    scale_ = scale;

    g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(on_autoplug_continue), nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(on_pad_added), this);
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(on_no_more_pads), this);
    g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(on_element_added), nullptr);

    GstStateChangeReturn ret = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    if (ret == GST_STATE_CHANGE_NO_PREROLL) {
      GST_DEBUG("%s is live: no previews", channel_.uri.c_str());
      return -1;
    }
    if (ret == GST_STATE_CHANGE_FAILURE || !wait_preroll()) {
      GST_DEBUG("%s did not preroll: no previews", channel_.uri.c_str());
      return -1;
    }

    gint64 duration = 0;
    if (!gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) || duration <= 0) {
      GST_DEBUG("%s has no duration: no previews", channel_.uri.c_str());
      return -1;
    }

    g_autoptr(GstQuery) query = gst_query_new_seeking(GST_FORMAT_TIME);
    gboolean seekable = FALSE;
    if (gst_element_query(pipeline_, query))
      gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
    if (!seekable) {
      GST_DEBUG("%s cannot seek: no previews", channel_.uri.c_str());
      return -1;
    }

    return static_cast<gdouble>(duration) / GST_SECOND;
  }

  /* Seeks to the key frame nearest @position and waits for its preroll.
   * Returns the frame, or null when the pipeline failed. */
  seek_preview_channel::delivery *grab(gdouble position) {
    const auto ns = static_cast<gint64>(std::max(position, 0.0) * GST_SECOND);
    if (!gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                 GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT |
                                     GST_SEEK_FLAG_SNAP_NEAREST,
                                 ns) ||
        !wait_preroll())
      return nullptr;

    g_autoptr(GstSample) sample = nullptr;
    g_object_get(sink_, "last-sample", &sample, nullptr);
    if (!sample)
      return nullptr;

    GstVideoInfo info;
    GstVideoFrame frame;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA ||
        !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
      return nullptr;

    /* Copied row by row into a tight buffer: the stride of the frame is the
     * pipeline's business. */
    const gint width = GST_VIDEO_FRAME_WIDTH(&frame);
    const gint height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const gsize row = static_cast<gsize>(width) * 4;
    auto *pixels = static_cast<guint8 *>(g_malloc(row * height));
    const auto *data = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (gint y = 0; y < height; y++)
      memcpy(pixels + row * y, data + static_cast<gsize>(stride) * y, row);
    gst_video_frame_unmap(&frame);

    channel_.decoded++;

    auto *d = new seek_preview_channel::delivery();
    d->is_frame = true;
    d->position = position;
    d->width = width;
    d->height = height;
    d->pixels = g_bytes_new_take(pixels, row * height);
    return d;
  }

private:
  /* Polls (the worker has nothing else to do) until the pipeline prerolled,
   * failed, found no video, timed out or was asked to quit. Messages of the
   * pipeline's bus are consumed here, so none piles up. */
  bool wait_preroll() {
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline_);
    const gint64 deadline = g_get_monotonic_time() + preroll_timeout_us;

    for (;;) {
      GstStateChangeReturn ret = gst_element_get_state(pipeline_, nullptr, nullptr, poll_interval);

      while (GstMessage *msg = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
          g_autoptr(GError) error = nullptr;
          gst_message_parse_error(msg, &error, nullptr);
          GST_DEBUG("No previews for %s: %s", channel_.uri.c_str(), error->message);
          ret = GST_STATE_CHANGE_FAILURE;
        }
        gst_message_unref(msg);
      }

      if (ret == GST_STATE_CHANGE_SUCCESS)
        return true;
      if (ret != GST_STATE_CHANGE_ASYNC || channel_.quit)
        return false;
      if (no_more_pads_ && !linked_) {
        GST_DEBUG("%s has no video: no previews", channel_.uri.c_str());
        return false;
      }
      if (g_get_monotonic_time() > deadline) {
        GST_DEBUG("%s did not preroll in time: no previews", channel_.uri.c_str());
        return false;
      }
    }
  }

  /* Streaming thread. Audio and subtitles are never decoded: they come out
   * as they are and stay unlinked. */
  static gboolean on_autoplug_continue(GstElement *, GstPad *, GstCaps *caps, gpointer) noexcept {
    const GstStructure *s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    return !s || !(g_str_has_prefix(gst_structure_get_name(s), "audio/") ||
                   g_str_has_prefix(gst_structure_get_name(s), "text/") ||
                   g_str_has_prefix(gst_structure_get_name(s), "subpicture/") ||
                   g_str_has_prefix(gst_structure_get_name(s), "application/x-ssa") ||
                   g_str_has_prefix(gst_structure_get_name(s), "application/x-ass"));
  }

  /* Streaming thread. The first raw video stream goes to the scaler. */
  static void on_pad_added(GstElement *, GstPad *pad, preview_pipeline *self) noexcept {
    if (self->linked_)
      return;
    g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
    if (!caps)
      caps = gst_pad_query_caps(pad, nullptr);
    if (!caps || gst_caps_is_empty(caps) ||
        !gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw"))
      return;
    g_autoptr(GstPad) sink_pad = gst_element_get_static_pad(self->scale_, "sink");
    if (gst_pad_link(pad, sink_pad) == GST_PAD_LINK_OK)
      self->linked_ = true;
  }

  static void on_no_more_pads(GstElement *, preview_pipeline *self) noexcept {
    self->no_more_pads_ = true;
  }

  /* One key frame is decoded per request: frame threading would hold it back
   * until more frames arrive. */
  static void on_element_added(GstBin *, GstBin *, GstElement *element, gpointer) noexcept {
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory && g_str_has_prefix(GST_OBJECT_NAME(factory), "avdec_") &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "thread-type"))
      gst_util_set_object_arg(G_OBJECT(element), "thread-type", "slice");
  }

  seek_preview_channel &channel_;
  GstElement *pipeline_ = nullptr;
  GstElement *scale_ = nullptr;
  GstElement *sink_ = nullptr;
  std::atomic<bool> linked_{false};
  std::atomic<bool> no_more_pads_{false};
};

bool message_is(GstMessage *msg, const gchar *name) {
  const GstStructure *s = gst_message_get_structure(msg);
  return s && gst_structure_has_name(s, name);
}

gpointer worker_main(gpointer data) {
  std::shared_ptr<seek_preview_channel> channel(
      std::move(*static_cast<std::shared_ptr<seek_preview_channel> *>(data)));
  delete static_cast<std::shared_ptr<seek_preview_channel> *>(data);

  {
    preview_pipeline pipeline(*channel);
    const gdouble duration = pipeline.open();
    bool ready = duration > 0;

    auto *status = new seek_preview_channel::delivery();
    status->channel = channel;
    status->status = ready ? seek_preview::status::ready : seek_preview::status::unavailable;
    status->duration = std::max(duration, 0.0);
    seek_preview_channel::post_to_main(status);

    /* An item without previews needs no pipeline: the worker ends. */
    while (ready && !channel->quit) {
      g_autoptr(GstMessage) msg = gst_bus_timed_pop(channel->requests, GST_CLOCK_TIME_NONE);
      if (!msg || message_is(msg, "quit"))
        break;
      if (!message_is(msg, "request"))
        continue;

      gdouble position;
      {
        std::scoped_lock lock(channel->mutex);
        position = channel->pending;
        channel->posted = false;
      }

      if (seek_preview_channel::delivery *frame = pipeline.grab(position)) {
        frame->channel = channel;
        seek_preview_channel::post_to_main(frame);
      } else if (!channel->quit) {
        /* The pipeline broke under us: no more previews for this item. */
        ready = false;
        auto *failed = new seek_preview_channel::delivery();
        failed->channel = channel;
        failed->status = seek_preview::status::unavailable;
        seek_preview_channel::post_to_main(failed);
      }
    }
  }

  workers_alive--;
  return nullptr;
}

} // namespace

seek_preview::seek_preview(const gchar *uri, status_func on_status, frame_func on_frame,
                           gpointer data)
    : channel_(std::make_shared<seek_preview_channel>()), on_status_(on_status),
      on_frame_(on_frame), data_(data) {
  static gsize debug_initialized = 0;
  if (g_once_init_enter(&debug_initialized)) {
    GST_DEBUG_CATEGORY_INIT(velmora_gtk_seek_preview_debug, "velmoragtkseekpreview", 0,
                            "Velmora GTK Seek Preview");
    g_once_init_leave(&debug_initialized, 1);
  }

  channel_->uri = uri;
  channel_->owner = this;

  GST_DEBUG("Starting previews of %s", uri);
  workers_alive++;
  g_thread_unref(g_thread_new("velmorapreview", worker_main,
                              new std::shared_ptr<seek_preview_channel>(channel_)));
}

seek_preview::~seek_preview() {
  /* Deliveries already on their way find no owner and are dropped. */
  channel_->owner = nullptr;
  channel_->quit = true;
  gst_bus_post(channel_->requests,
               gst_message_new_application(nullptr, gst_structure_new_empty("quit")));

  for (auto &entry : cache_)
    g_object_unref(entry.second.first);
}

guint seek_preview::n_decoded() const noexcept {
  return channel_->decoded;
}

guint seek_preview::n_workers() noexcept {
  return workers_alive;
}

gint64 seek_preview::bucket_of(gdouble position) const noexcept {
  const gdouble length = std::max(min_bucket_seconds, duration_ / buckets_per_item);
  return static_cast<gint64>(std::floor(std::max(position, 0.0) / length));
}

GdkTexture *seek_preview::request(gdouble position) {
  if (status_ == status::unavailable || !std::isfinite(position))
    return nullptr;

  n_requests_++;

  if (status_ == status::ready) {
    auto it = cache_.find(bucket_of(position));
    if (it != cache_.end()) {
      lru_.splice(lru_.end(), lru_, it->second.second);
      return it->second.first;
    }
  }

  bool post;
  {
    std::scoped_lock lock(channel_->mutex);
    channel_->pending = position;
    post = !channel_->posted;
    channel_->posted = true;
  }
  if (post) {
    gst_bus_post(channel_->requests,
                 gst_message_new_application(nullptr, gst_structure_new_empty("request")));
  }
  return nullptr;
}

void seek_preview::deliver_status(status status) {
  if (status_ == status)
    return;
  GST_DEBUG("Previews of %s: %s", channel_->uri.c_str(),
            status == status::ready ? "ready" : "unavailable");
  status_ = status;
  on_status_(data_, status);
}

void seek_preview::deliver_frame(gint64 bucket, gdouble position, GdkTexture *texture) {
  auto it = cache_.find(bucket);
  if (it != cache_.end()) {
    g_object_unref(it->second.first);
    it->second.first = GDK_TEXTURE(g_object_ref(texture));
    lru_.splice(lru_.end(), lru_, it->second.second);
  } else {
    if (cache_.size() >= seek_preview_cache_size) {
      auto oldest = cache_.find(lru_.front());
      g_object_unref(oldest->second.first);
      cache_.erase(oldest);
      lru_.pop_front();
    }
    lru_.push_back(bucket);
    cache_.emplace(bucket, std::make_pair(GDK_TEXTURE(g_object_ref(texture)), std::prev(lru_.end())));
  }

  on_frame_(data_, position, texture);
}

} // namespace velmora::gtk
