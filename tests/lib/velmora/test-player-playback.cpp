/* Playback control on real pipelines: play, pause, stop, the seek methods,
 * speed changes, reverse playback, frame stepping, the position tick and
 * item switching. Sinks are fakesinks with sync on, so media plays in real
 * time; every wait has a generous timeout so that a hang fails. */
#include <gst/video/gstvideosink.h>
#include <velmora/velmora.h>

#include "velmora-test-utils.h"

#include <cmath>
#include <mutex>
#include <vector>

using namespace velmora_test;

namespace {

struct fixture {
  VelmoraPlayer *player;
  VelmoraQueue *queue;
  std::vector<VelmoraPlayerState> states;
  gulong state_id;
};

void record_state(VelmoraPlayer *player, GParamSpec *, fixture *f) {
  f->states.push_back(velmora_player_get_state(player));
}

void fixture_set_up(fixture *f, gconstpointer) {
  new (f) fixture();
  f->player = new_player();
  f->queue = velmora_player_get_queue(f->player);
  f->state_id = g_signal_connect(f->player, "notify::state", G_CALLBACK(record_state), f);
}

void fixture_tear_down(fixture *f, gconstpointer) {
  g_signal_handler_disconnect(f->player, f->state_id);
  release_and_wait_finalized(f->player);
  f->~fixture();
}

void add_fixture(fixture *f, const gchar *name) {
  VelmoraMediaItem *item = fixture_item(name);
  velmora_queue_add_item(f->queue, item);
  gst_object_unref(item);
}

bool wait_state(fixture *f, VelmoraPlayerState state) {
  return wait_until([f, state] { return velmora_player_get_state(f->player) == state; });
}

bool wait_position_at_least(fixture *f, gdouble position) {
  return wait_until(
      [f, position] { return velmora_player_get_position(f->player) >= position; });
}

/* The pipeline's own state, read from the element that contains our sink. */
GstState pipeline_state(fixture *f) {
  g_autoptr(GstElement) sink = velmora_player_get_audio_sink(f->player);
  g_autoptr(GstElement) pipeline = find_pipeline(sink);
  GstState state = GST_STATE_VOID_PENDING;

  gst_element_get_state(pipeline, &state, nullptr, 0);
  return state;
}

/* Play, pause, stop and play again, with the state machine seen by the
 * application. Play before any item is queued does nothing, and a loaded
 * item does not start on its own. */
void test_play_pause_stop(fixture *f, gconstpointer) {
  velmora_player_play(f->player);
  add_fixture(f, "av-chapters.mkv");

  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));
  run_for(300);
  g_assert_cmpint(velmora_player_get_state(f->player), ==, VELMORA_PLAYER_STATE_PAUSED);

  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));
  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));
  velmora_player_stop(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_STOPPED));

  /* The queue still has its item, so play starts it again */
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  /* One notification per change: PAUSED, PLAYING, PAUSED, STOPPED, PAUSED,
   * PLAYING (handlers read the latest state, so only the count is exact) */
  run_for(200);
  g_assert_cmpuint(f->states.size(), ==, 6);
  g_assert_cmpint(f->states.back(), ==, VELMORA_PLAYER_STATE_PLAYING);
}

void test_autoplay(fixture *f, gconstpointer) {
  velmora_player_set_autoplay(f->player, TRUE);
  add_fixture(f, "tone.ogg");

  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));
}

/* The position is published on a timer while playing, and only then. */
void test_position_tick(fixture *f, gconstpointer) {
  std::vector<gdouble> positions;
  gulong id = g_signal_connect(
      f->player, "notify::position", G_CALLBACK(+[](VelmoraPlayer *player, GParamSpec *,
                                                     std::vector<gdouble> *positions) {
        positions->push_back(velmora_player_get_position(player));
      }),
      &positions);

  add_fixture(f, "av-chapters.mkv");
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  /* Handlers read the latest value, so two deliveries may see the same one */
  g_assert_true(wait_until([&positions] {
    return positions.size() >= 4 && positions.back() > positions.front();
  }));
  for (gsize i = 1; i < positions.size(); ++i)
    g_assert_cmpfloat(positions[i], >=, positions[i - 1]);

  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));
  run_for(100);
  gsize n_paused = positions.size();
  gdouble paused_at = velmora_player_get_position(f->player);
  run_for(500);
  g_assert_cmpuint(positions.size(), ==, n_paused);
  g_assert_cmpfloat(velmora_player_get_position(f->player), ==, paused_at);

  g_signal_handler_disconnect(f->player, id);
}

struct seek_case {
  VelmoraPlayerSeekMethod method;
  gdouble target;
  gdouble min, max; /* where the position may land */
  gboolean on_key_frame;
};

/* h264-aac.mp4 has a key frame every second. A fast seek lands on a key frame
 * next to the target (which one is the demuxer's choice). */
const seek_case seek_cases[] = {
    {VELMORA_PLAYER_SEEK_METHOD_ACCURATE, 1.3, 1.28, 1.32, FALSE},
    {VELMORA_PLAYER_SEEK_METHOD_NORMAL, 1.3, 0.98, 1.32, FALSE},
    {VELMORA_PLAYER_SEEK_METHOD_FAST, 1.3, 0.98, 2.02, TRUE},
    {VELMORA_PLAYER_SEEK_METHOD_FAST, 1.8, 0.98, 2.02, TRUE},
};

void test_seek(fixture *f, gconstpointer data) {
  auto *c = static_cast<const seek_case *>(data);
  signal_counter seek_done;

  seek_done.connect(f->player, "seek-done");
  add_fixture(f, "h264-aac.mp4");
  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));

  velmora_player_seek_custom(f->player, c->target, c->method);
  g_assert_true(seek_done.wait_for(1));
  g_assert_true(seek_done.thread == g_thread_self());

  gdouble position = velmora_player_get_position(f->player);
  g_assert_cmpfloat(position, >=, c->min);
  g_assert_cmpfloat(position, <=, c->max);
  if (c->on_key_frame)
    g_assert_cmpfloat_with_epsilon(position, round(position), 0.02);

  /* The transient states of a flushing seek are not shown */
  g_assert_cmpint(velmora_player_get_state(f->player), ==, VELMORA_PLAYER_STATE_PAUSED);
  g_assert_cmpuint(f->states.size(), ==, 1);
  seek_done.disconnect();
}

/* A video sink that notes the stream time of every frame it shows, the
 * preroll frame included when "show-preroll-frame" lets it. */
struct FrameSink {
  GstVideoSink parent;
};
struct FrameSinkClass {
  GstVideoSinkClass parent_class;
};
G_DEFINE_TYPE(FrameSink, frame_sink, GST_TYPE_VIDEO_SINK)

std::mutex shown_lock;
std::vector<gdouble> shown; /* seconds of stream time */

void note_shown(GstBaseSink *sink, GstBuffer *buffer) {
  guint64 time = gst_segment_to_stream_time(&sink->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  std::lock_guard lock(shown_lock);
  shown.push_back(GST_CLOCK_TIME_IS_VALID(time) ? static_cast<gdouble>(time) / GST_SECOND : -1);
}

void frame_sink_init(FrameSink *) {}

void frame_sink_class_init(FrameSinkClass *klass) {
  static GstStaticPadTemplate sink_template =
      GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
  gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &sink_template);
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Frame sink", "Sink/Video",
                                        "Notes the frames it shows", "Velmora");
  GST_VIDEO_SINK_CLASS(klass)->show_frame = [](GstVideoSink *sink,
                                               GstBuffer *buffer) noexcept -> GstFlowReturn {
    note_shown(GST_BASE_SINK(sink), buffer);
    return GST_FLOW_OK;
  };
}

/* A seek asked for while the item loads is applied once prerolled, and
 * nothing from before the position plays or shows meanwhile: neither the
 * preroll frame at 0 nor the first moments of sound. */
void test_seek_before_preroll(fixture *f, gconstpointer) {
  signal_counter seek_done;
  std::vector<gdouble> heard;

  auto *video_sink = GST_ELEMENT(g_object_new(frame_sink_get_type(), "sync", TRUE, nullptr));
  velmora_player_set_video_sink(f->player, video_sink);
  GstElement *audio_sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(audio_sink, "sync", TRUE, "signal-handoffs", TRUE, nullptr);
  velmora_player_set_audio_sink(f->player, audio_sink);
  gulong handoff = g_signal_connect(
      audio_sink, "handoff",
      G_CALLBACK(+[](GstElement *sink, GstBuffer *buffer, GstPad *, std::vector<gdouble> *heard) {
        guint64 time = gst_segment_to_stream_time(&GST_BASE_SINK(sink)->segment, GST_FORMAT_TIME,
                                                  GST_BUFFER_PTS(buffer));
        std::lock_guard lock(shown_lock);
        heard->push_back(static_cast<gdouble>(time) / GST_SECOND);
      }),
      &heard);
  {
    std::lock_guard lock(shown_lock);
    shown.clear();
  }

  seek_done.connect(f->player, "seek-done");
  add_fixture(f, "av-chapters.mkv");
  velmora_player_play(f->player);
  velmora_player_seek(f->player, 2.0);

  g_assert_true(seek_done.wait_for(1));
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(wait_position_at_least(f, 2.5));
  g_signal_handler_disconnect(audio_sink, handoff);
  seek_done.disconnect();

  std::lock_guard lock(shown_lock);
  g_assert_false(shown.empty());
  g_assert_false(heard.empty());
  /* A frame or a buffer of sound may start a little before the position
   * and reach into it. */
  for (gdouble t : shown)
    g_assert_cmpfloat(t, >=, 1.9);
  for (gdouble t : heard)
    g_assert_cmpfloat(t, >=, 1.9);
  /* The video sink shows its preroll frames again afterwards */
  gboolean preroll_shown = FALSE;
  g_object_get(video_sink, "show-preroll-frame", &preroll_shown, nullptr);
  g_assert_true(preroll_shown);
}

/* While a rate change is in flight, only the latest request is kept and
 * applied after it; a speed within FLT_EPSILON of 1.0 becomes exactly 1.0. */
void test_speed_coalesced(fixture *f, gconstpointer) {
  std::vector<gdouble> speeds;
  gulong id = g_signal_connect(
      f->player, "notify::speed",
      G_CALLBACK(+[](VelmoraPlayer *player, GParamSpec *, std::vector<gdouble> *speeds) {
        speeds->push_back(velmora_player_get_speed(player));
      }),
      &speeds);

  add_fixture(f, "av-chapters.mkv");
  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));

  velmora_player_set_speed(f->player, 1.5);
  velmora_player_set_speed(f->player, 1.75);
  velmora_player_set_speed(f->player, 2.0);
  g_assert_true(wait_until([f] { return velmora_player_get_speed(f->player) == 2.0; }));
  /* 1.5 was superseded before it completed and is never reported */
  g_assert_cmpuint(speeds.size(), ==, 1);
  g_assert_cmpfloat(speeds.back(), ==, 2.0);

  velmora_player_set_speed(f->player, 1.00000001);
  g_assert_true(wait_until([f] { return velmora_player_get_speed(f->player) < 2.0; }));
  g_assert_cmpfloat(velmora_player_get_speed(f->player), ==, 1.0);

  g_signal_handler_disconnect(f->player, id);
}

/* A negative speed plays backwards from the current position. */
void test_reverse(fixture *f, gconstpointer) {
  add_fixture(f, "h264-aac.mp4");
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(wait_position_at_least(f, 2.0));

  velmora_player_set_speed(f->player, -1.0);
  g_assert_true(wait_until([f] { return velmora_player_get_speed(f->player) == -1.0; }));
  gdouble turned_at = velmora_player_get_position(f->player);

  g_assert_true(wait_until([f, turned_at] {
    return velmora_player_get_position(f->player) < turned_at - 0.5;
  }));

  /* Seeks use the [0, position] segment backwards */
  signal_counter seek_done;
  seek_done.connect(f->player, "seek-done");
  velmora_player_seek(f->player, 1.5);
  g_assert_true(seek_done.wait_for(1));
  g_assert_cmpfloat(velmora_player_get_position(f->player), <=, 1.55);
  seek_done.disconnect();
}

/* Stepping while playing pauses first; each step moves one frame. */
void test_advance_frame(fixture *f, gconstpointer) {
  add_fixture(f, "av-chapters.mkv");
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(wait_position_at_least(f, 0.5));

  velmora_player_advance_frame(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));
  g_assert_true(wait_until([f] { return pipeline_state(f) == GST_STATE_PAUSED; }));
  run_for(200);
  gdouble before = velmora_player_get_position(f->player);

  velmora_player_advance_frame(f->player);
  g_assert_true(wait_until([f, before] { return velmora_player_get_position(f->player) > before; }));
  gdouble after = velmora_player_get_position(f->player);
  g_assert_cmpfloat(after - before, <, 0.1); /* one frame at 25 fps is 0.04 s */
  g_assert_cmpint(velmora_player_get_state(f->player), ==, VELMORA_PLAYER_STATE_PAUSED);
}

/* A step asked for while audio-only media plays after a video has nothing
 * to step: the idle video sink must stay usable for the next video. */
void test_advance_frame_without_video(fixture *f, gconstpointer) {
  add_fixture(f, "av-chapters.mkv");
  add_fixture(f, "tone.ogg");
  velmora_player_play(f->player);
  g_assert_true(wait_position_at_least(f, 0.3));

  velmora_queue_select_index(f->queue, 1);
  VelmoraStreamList *videos = velmora_player_get_video_streams(f->player);
  g_assert_true(wait_until([f, videos] {
    return velmora_stream_list_get_n_streams(videos) == 0 &&
           velmora_player_get_state(f->player) == VELMORA_PLAYER_STATE_PLAYING;
  }));
  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));
  g_assert_true(wait_until([f] { return pipeline_state(f) == GST_STATE_PAUSED; }));
  velmora_player_advance_frame(f->player);
  run_for(200);

  velmora_queue_select_index(f->queue, 0);
  velmora_player_play(f->player);
  g_assert_true(wait_until([f] {
    return velmora_queue_get_current_index(f->queue) == 0 &&
           velmora_player_get_state(f->player) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_player_get_position(f->player) > 0.3;
  }));
}

/* Selecting another item keeps the target state: playing goes on playing,
 * paused prerolls the new item and stays paused. */
void test_item_switch(fixture *f, gconstpointer) {
  add_fixture(f, "av-chapters.mkv");
  add_fixture(f, "tone.ogg");
  add_fixture(f, "h264-aac.mp4");

  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  velmora_queue_select_index(f->queue, 1);
  g_assert_true(wait_until([f] {
    return velmora_player_get_state(f->player) == VELMORA_PLAYER_STATE_PLAYING &&
           velmora_player_get_position(f->player) > 0.3 && f->states.back() ==
           VELMORA_PLAYER_STATE_PLAYING && f->states.size() > 2;
  }));

  velmora_player_pause(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PAUSED));
  gsize n_states = f->states.size();

  velmora_queue_select_index(f->queue, 2);
  g_assert_true(wait_until([f, n_states] {
    return f->states.size() >= n_states + 2 && f->states.back() == VELMORA_PLAYER_STATE_PAUSED;
  }));
  run_for(300);
  g_assert_cmpint(velmora_player_get_state(f->player), ==, VELMORA_PLAYER_STATE_PAUSED);
  g_assert_cmpint(pipeline_state(f), ==, GST_STATE_PAUSED);
}

/* The volume set while stopped reaches playbin after preroll, as the linear
 * value of the cubic one. */
void test_volume_applied(fixture *f, gconstpointer) {
  velmora_player_set_volume(f->player, 0.5);
  g_assert_true(wait_until([f] { return velmora_player_get_volume(f->player) == 0.5; }));

  add_fixture(f, "tone.ogg");
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  g_autoptr(GstElement) sink = velmora_player_get_audio_sink(f->player);
  g_autoptr(GstElement) pipeline = find_pipeline(sink);
  g_assert_true(wait_until([&pipeline] {
    gdouble volume = 0;
    g_object_get(pipeline, "volume", &volume, nullptr);
    return G_APPROX_VALUE(volume, 0.125, 1e-6);
  }));
  g_assert_cmpfloat_with_epsilon(velmora_player_get_volume(f->player), 0.5, 1e-6);
}

/* At the end of the last item with nothing to follow, the player rests
 * paused at the end. */
void test_end_of_queue(fixture *f, gconstpointer) {
  add_fixture(f, "tone.ogg");
  velmora_player_play(f->player);
  g_assert_true(wait_state(f, VELMORA_PLAYER_STATE_PLAYING));

  g_assert_true(wait_until([f] {
    return velmora_player_get_state(f->player) == VELMORA_PLAYER_STATE_PAUSED;
  }));
  g_assert_cmpfloat(velmora_player_get_position(f->player), >, 2.9);
  g_assert_cmpuint(velmora_queue_get_current_index(f->queue), ==, 0);
}

void add_test(const gchar *path, void (*func)(fixture *, gconstpointer),
              gconstpointer data = nullptr) {
  g_test_add(path, fixture, data, fixture_set_up, func, fixture_tear_down);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  add_test("/playback/play-pause-stop", test_play_pause_stop);
  add_test("/playback/autoplay", test_autoplay);
  add_test("/playback/position-tick", test_position_tick);
  for (guint i = 0; i < G_N_ELEMENTS(seek_cases); ++i) {
    const gchar *nick = seek_cases[i].method == VELMORA_PLAYER_SEEK_METHOD_ACCURATE ? "accurate"
                        : seek_cases[i].method == VELMORA_PLAYER_SEEK_METHOD_FAST   ? "fast"
                                                                                   : "normal";
    g_autofree gchar *path = g_strdup_printf("/playback/seek/%s/%.1f", nick, seek_cases[i].target);
    add_test(path, test_seek, &seek_cases[i]);
  }
  add_test("/playback/seek-before-preroll", test_seek_before_preroll);
  add_test("/playback/speed-coalesced", test_speed_coalesced);
  add_test("/playback/reverse", test_reverse);
  add_test("/playback/advance-frame", test_advance_frame);
  add_test("/playback/advance-frame-without-video", test_advance_frame_without_video);
  add_test("/playback/item-switch", test_item_switch);
  add_test("/playback/volume-applied", test_volume_applied);
  add_test("/playback/end-of-queue", test_end_of_queue);

  return g_test_run();
}
