/* Tests of the seek bar's preview frames: the frame shown for positions of a
 * clip whose frames differ by position, drags that must not queue work or
 * block the main thread, items without previews, failing preview pipelines
 * beside a playing one, and items coming and going without leaving threads,
 * descriptors or memory behind. */
#include "velmora-gtk-test-utils.h"

#include "velmora-gtk-seek-preview-private.h"

#include <dirent.h>

#include <mutex>
#include <string>
#include <vector>

using namespace velmora_gtk_test;
using velmora::gtk::seek_preview;

namespace {

/* Seek events reaching a sink. */
struct SeekCounter {
  std::mutex mutex;
  guint seeks = 0;

  void attach(GstElement *sink) {
    g_autoptr(GstPad) pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) noexcept -> GstPadProbeReturn {
          if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEEK) {
            auto *self = static_cast<SeekCounter *>(data);
            std::scoped_lock lock(self->mutex);
            self->seeks++;
          }
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
  }

  guint get() {
    std::scoped_lock lock(mutex);
    return seeks;
  }
};

/* A video widget playing to fakesinks with a seek bar along its bottom, in a
 * window tall enough for the popover above the bar. */
struct Scene {
  GtkWindow *window = nullptr;
  GtkWidget *video = nullptr;
  VelmoraPlayer *player = nullptr;
  GtkWidget *bar = nullptr;
  GtkWidget *scale = nullptr;
  GtkPopover *popover = nullptr;
  GtkPicture *picture = nullptr;
  GtkLabel *time_label = nullptr;
  SeekCounter seeks;

  Scene() {
    tolerate_gstreamer_warnings();

    video = velmora_gtk_video_new();
    player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
    for (bool is_video : {true, false}) {
      GstElement *sink = gst_element_factory_make("fakesink", nullptr);
      g_object_set(sink, "sync", TRUE, nullptr);
      seeks.attach(sink);
      if (is_video)
        velmora_player_set_video_sink(player, sink);
      else
        velmora_player_set_audio_sink(player, sink);
    }

    bar = velmora_gtk_seek_bar_new();
    gtk_widget_set_valign(bar, GTK_ALIGN_END);
    velmora_gtk_video_add_overlay(VELMORA_GTK_VIDEO(video), bar);

    for (GtkWidget *child = gtk_widget_get_first_child(bar); child;
         child = gtk_widget_get_next_sibling(child)) {
      if (GTK_IS_SCALE(child))
        scale = child;
      else if (GTK_IS_POPOVER(child))
        popover = GTK_POPOVER(child);
    }
    g_assert_nonnull(scale);
    g_assert_nonnull(popover);
    /* Frame, time, marker title. */
    GtkWidget *box = gtk_popover_get_child(popover);
    picture = GTK_PICTURE(gtk_widget_get_first_child(box));
    time_label = GTK_LABEL(gtk_widget_get_next_sibling(GTK_WIDGET(picture)));

    window = show_in_window(video, 480, 360);
    g_assert_true(wait_until([this] { return gtk_widget_get_width(scale) > 100; }));
  }

  ~Scene() {
    pointer_move_away();
    velmora_player_stop(player);
    destroy_window(window);
  }

  Scene(const Scene &) = delete;
  Scene &operator=(const Scene &) = delete;

  gdouble upper() const {
    return gtk_adjustment_get_upper(gtk_range_get_adjustment(GTK_RANGE(scale)));
  }

  void load_paused(const gchar *name) {
    velmora_queue_clear(velmora_player_get_queue(player));
    queue_fixture(player, name);
    velmora_player_pause(player);
    g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
    g_assert_true(wait_until([this] { return upper() > 0; }));
  }

  /* The x of @value along the scale, in the scale's coordinates. */
  gdouble x_of(gdouble value) const {
    return 2 + (gtk_widget_get_width(scale) - 4) * value / upper();
  }

  gdouble y_middle() const { return gtk_widget_get_height(scale) / 2.0; }

  /* The bar previews on motion. On Wayland a window may get the pointer
   * (enter, no motion) only at a later repaint: the pointer is first brought
   * next to the point, then moved onto it. */
  void hover(gdouble value) {
    pointer_move_onto(scale, x_of(value) - 1, y_middle());
    pointer_move(scale, x_of(value), y_middle());
  }

  seek_preview *preview() const { return velmora::gtk::seek_bar_get_preview(bar); }

  bool showing_frame() const {
    return gtk_widget_get_visible(GTK_WIDGET(popover)) &&
           gtk_widget_get_visible(GTK_WIDGET(picture)) && gtk_picture_get_paintable(picture);
  }
};

/* The moving-bar fixture: a red bar 22 pixels wide on blue, at x = 24 n in
 * the key frame of second n. */
constexpr gint bar_width = 22;
gint bar_x(gint second) {
  return 24 * second;
}

bool is_red(test::Rgba p) {
  return p.r > 180 && p.b < 90;
}
bool is_blue(test::Rgba p) {
  return p.b > 180 && p.r < 90;
}

/* The picture as the popover's renderer draws it, or null while the popover
 * has nothing drawn (it is being mapped or moved). */
GdkTexture *render_picture(GtkWidget *picture) {
  const gint width = gtk_widget_get_width(picture), height = gtk_widget_get_height(picture);
  GtkNative *native = gtk_widget_get_native(picture);
  if (!gtk_widget_get_mapped(picture) || width <= 0 || height <= 0 || !native)
    return nullptr;

  GdkPaintable *paintable = gtk_widget_paintable_new(picture);
  GtkSnapshot *snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node)
    return nullptr;

  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width),
                                                      static_cast<float>(height));
  GdkTexture *texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &viewport);
  gsk_render_node_unref(node);
  return texture;
}

/* Whether the picture on screen shows the bar of key frame @second. */
bool shows_key_frame(GtkWidget *picture, gint second) {
  g_autoptr(GdkTexture) texture = render_picture(picture);
  if (!texture)
    return false;
  test::Pixels pixels(texture);
  const gint y = pixels.height() / 2;
  for (gint n = 0; n <= 4; n++) {
    const test::Rgba p = pixels.at(bar_x(n) + bar_width / 2, y);
    if (n == second ? !is_red(p) : !is_blue(p))
      return false;
  }
  return true;
}

/* What the popover shows, for failure messages. */
void describe_frame(GtkWidget *picture) {
  g_test_message("popover picture: visible %d, paintable %p, %d x %d", gtk_widget_get_visible(picture),
                 static_cast<gpointer>(gtk_picture_get_paintable(GTK_PICTURE(picture))),
                 gtk_widget_get_width(picture), gtk_widget_get_height(picture));
  g_autoptr(GdkTexture) texture = render_picture(picture);
  if (!texture)
    return;
  test::Pixels pixels(texture);
  for (gint n = 0; n <= 4; n++) {
    const test::Rgba p = pixels.at(bar_x(n) + bar_width / 2, pixels.height() / 2);
    g_test_message("  x %d: %u,%u,%u,%u", bar_x(n) + bar_width / 2, p.r, p.g, p.b, p.a);
  }
}

/* The popover shows the frame of the key frame nearest each hovered position,
 * 160 pixels wide with the clip's 16:9 aspect, above the position's time; the
 * item has no markers. */
void test_frames() {
  if (!require_pointer())
    return;
  Scene scene;
  scene.load_paused("moving-bar.mp4");

  const struct {
    gdouble position;
    gint key_frame;
    const gchar *time;
  } cases[] = {
      {0.2, 0, "00:00"},
      {2.1, 2, "00:02"},
      {4.3, 4, "00:04"},
      {1.1, 1, "00:01"},
  };

  for (const auto &c : cases) {
    g_test_message("hover at %.1lf s", c.position);
    scene.hover(c.position);
    if (!wait_until([&] {
          return scene.showing_frame() && shows_key_frame(GTK_WIDGET(scene.picture), c.key_frame);
        })) {
      g_test_message("popover visible %d", gtk_widget_get_visible(GTK_WIDGET(scene.popover)));
      describe_frame(GTK_WIDGET(scene.picture));
      g_test_fail();
      return;
    }
    g_assert_cmpstr(gtk_label_get_text(scene.time_label), ==, c.time);
    g_assert_cmpint(gtk_widget_get_width(GTK_WIDGET(scene.picture)), ==,
                    velmora::gtk::seek_preview_width);
    g_assert_cmpint(gtk_widget_get_height(GTK_WIDGET(scene.picture)), ==, 90);
  }

  /* The playing pipeline was never asked to seek. */
  g_assert_cmpuint(scene.seeks.get(), ==, 0);

  pointer_move_away();
  g_assert_true(wait_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(scene.popover)); }));
}

/* A drag over 100 positions: the main thread keeps painting frames, the
 * worker decodes far fewer frames than were asked for and has no backlog
 * once the drag stops, and the frame shown is the one of the drop point. */
void test_drag() {
  if (!require_pointer())
    return;
  Scene scene;
  scene.load_paused("moving-bar.mp4");

  /* Opens the preview before the drag. */
  scene.hover(0.2);
  g_assert_true(wait_until([&] { return scene.showing_frame(); }));

  guint ticks = 0;
  const guint tick_id = gtk_widget_add_tick_callback(
      GTK_WIDGET(scene.window),
      [](GtkWidget *, GdkFrameClock *, gpointer data) noexcept -> gboolean {
        (*static_cast<guint *>(data))++;
        return G_SOURCE_CONTINUE;
      },
      &ticks, nullptr);

  constexpr guint steps = 100;
  drag(scene.scale, scene.x_of(0.2), scene.y_middle(), scene.x_of(4.3), scene.y_middle(), steps,
       false);
  gtk_widget_remove_tick_callback(GTK_WIDGET(scene.window), tick_id);

  seek_preview *preview = scene.preview();
  g_assert_nonnull(preview);
  g_test_message("%u ticks, %u requests, %u frames decoded", ticks, preview->n_requests(),
                 preview->n_decoded());
  g_assert_cmpuint(ticks, >=, steps);
  g_assert_cmpuint(preview->n_requests(), >=, steps / 2);
  g_assert_cmpuint(preview->n_decoded() * 3, <=, preview->n_requests());

  g_assert_true(wait_until([&] { return shows_key_frame(GTK_WIDGET(scene.picture), 4); }));
  const guint decoded = preview->n_decoded();
  run_for(500);
  g_assert_cmpuint(preview->n_decoded(), ==, decoded);

  button(1, false);
  settle();
}

/* Items that get no frame: the popover stays text only (here: hidden, as
 * the items have no markers) and, for the audio-only item, the preview tells
 * why. Turning previews off stops the preview at once. */
void test_no_frame() {
  if (!require_pointer())
    return;
  Scene scene;

  scene.load_paused("tone.flac");
  scene.hover(1.0);
  g_assert_true(wait_until([&] {
    return scene.preview() && scene.preview()->get_status() == seek_preview::status::unavailable;
  }));
  scene.hover(2.0);
  run_for(300);
  g_assert_false(gtk_widget_get_visible(GTK_WIDGET(scene.popover)));
  g_assert_false(gtk_widget_get_visible(GTK_WIDGET(scene.picture)));
  g_assert_cmpuint(scene.preview()->n_decoded(), ==, 0);

  scene.load_paused("moving-bar.mp4");
  velmora_gtk_seek_bar_set_show_previews(VELMORA_GTK_SEEK_BAR(scene.bar), FALSE);
  g_assert_null(scene.preview());
  scene.hover(1.0);
  scene.hover(2.0);
  run_for(300);
  g_assert_null(scene.preview());
  g_assert_false(gtk_widget_get_visible(GTK_WIDGET(scene.popover)));

  velmora_gtk_seek_bar_set_show_previews(VELMORA_GTK_SEEK_BAR(scene.bar), TRUE);
  scene.hover(3.0);
  g_assert_true(wait_until([&] { return scene.showing_frame(); }));
  velmora_gtk_seek_bar_set_show_previews(VELMORA_GTK_SEEK_BAR(scene.bar), FALSE);
  g_assert_null(scene.preview());
  g_assert_false(gtk_widget_get_visible(GTK_WIDGET(scene.popover)));
}

/* Previews of broken items fail on their own: no frame, and the player
 * beside them (paused, so that nothing of its own changes its state) sees no
 * seek, no error and no state change. */
void test_failures() {
  Scene scene;
  scene.load_paused("h264-aac.mp4");

  signal_counter errors;
  errors.connect(scene.player, "error");
  signal_counter states;
  states.connect(scene.player, "notify::state");

  for (const gchar *name : {"truncated.mp4", "random.bin", "unknown-codec.mp4", "tone.flac"}) {
    g_test_message("%s", name);
    g_autofree gchar *uri = fixture_uri(name);
    struct Result {
      seek_preview::status status = seek_preview::status::opening;
      guint frames = 0;
    } result;
    seek_preview preview(
        uri,
        [](gpointer data, seek_preview::status status) noexcept {
          static_cast<Result *>(data)->status = status;
        },
        [](gpointer data, gdouble, GdkTexture *) noexcept { static_cast<Result *>(data)->frames++; },
        &result);
    g_assert_null(preview.request(1.0));
    g_assert_true(wait_until([&] { return result.status != seek_preview::status::opening; }));
    g_assert_true(result.status == seek_preview::status::unavailable);
    run_for(100);
    g_assert_cmpuint(result.frames, ==, 0);
    g_assert_cmpuint(preview.n_decoded(), ==, 0);
    g_assert_null(preview.request(2.0));
  }

  g_assert_cmpuint(scene.seeks.get(), ==, 0);
  g_assert_cmpint(errors.count, ==, 0);
  g_assert_cmpint(states.count, ==, 0);
  g_assert_cmpint(velmora_player_get_state(scene.player), ==, VELMORA_PLAYER_STATE_PAUSED);
  errors.disconnect();
  states.disconnect();
}

guint count_descriptors() {
  guint n = 0;
  if (DIR *dir = opendir("/proc/self/fd")) {
    while (readdir(dir))
      n++;
    closedir(dir);
  }
  return n;
}

bool preview_threads_running() {
  return teardown_threads().find("velmorapreview") != std::string::npos;
}

/* 20 items previewed one after the other, then the window closed: every
 * worker ends, no descriptor stays open (and the sanitizer build finds no
 * leak). */
void test_lifecycle() {
  if (!require_pointer())
    return;

  guint descriptors = 0;
  {
    Scene scene;
    for (guint i = 0; i < 20; i++) {
      const gchar *name = i % 2 ? "h264-aac.mp4" : "moving-bar.mp4";
      scene.load_paused(name);
      scene.hover(0.5 + (i % 5) * 0.4);
      g_assert_true(wait_until([&] { return scene.showing_frame(); }));
      if (i == 0) {
        /* What the first item opened for good (GL, the player's pipeline)
         * is the baseline. */
        scene.load_paused("tone.flac");
        g_assert_true(wait_until([] { return seek_preview::n_workers() == 0; }));
        descriptors = count_descriptors();
      }
      scene.hover(0.3);
    }
    g_assert_cmpuint(seek_preview::n_workers(), >=, 1);
    scene.load_paused("tone.flac");
    g_assert_true(wait_until([] { return seek_preview::n_workers() == 0; }));
    g_assert_cmpuint(count_descriptors(), <=, descriptors);
  }

  g_assert_true(wait_until([] { return seek_preview::n_workers() == 0; }));
  g_assert_true(wait_until([] { return !preview_threads_running(); }));
}

/* "show-previews": on by default, notifies on change only. */
void test_property() {
  GtkWidget *bar = g_object_ref_sink(velmora_gtk_seek_bar_new());
  signal_counter notifies;
  notifies.connect(bar, "notify::show-previews");

  g_assert_true(velmora_gtk_seek_bar_get_show_previews(VELMORA_GTK_SEEK_BAR(bar)));
  const gboolean values[] = {TRUE, FALSE, FALSE, TRUE};
  for (gboolean value : values) {
    const gint before = notifies.count;
    const gboolean changed = value != velmora_gtk_seek_bar_get_show_previews(VELMORA_GTK_SEEK_BAR(bar));
    g_object_set(bar, "show-previews", value, nullptr);
    g_assert_cmpint(notifies.count, ==, before + (changed ? 1 : 0));
    gboolean got;
    g_object_get(bar, "show-previews", &got, nullptr);
    g_assert_cmpint(got, ==, value);
  }
  notifies.disconnect();
  g_assert_finalize_object(bar);
}

} // namespace

int main(int argc, char **argv) {
  init(&argc, &argv);
  warm_up_renderer();

  g_test_add_func("/seek-preview/property", test_property);
  g_test_add_func("/seek-preview/frames", test_frames);
  g_test_add_func("/seek-preview/drag", test_drag);
  g_test_add_func("/seek-preview/no-frame", test_no_frame);
  g_test_add_func("/seek-preview/failures", test_failures);
  g_test_add_func("/seek-preview/lifecycle", test_lifecycle);

  return g_test_run();
}
