/* Overlays: billboard, status, buffering animation and video placeholder. */
#include <cmath>

#include "velmora-gtk-billboard-private.h"
#include "velmora-gtk-test-utils.h"

using namespace velmora_gtk_test;

namespace {

// Asserting non-null makes a misspelt template-child name fail here with a clear message, instead
// of in the cast that follows.
GtkWidget *child_of(GtkWidget *widget, GType type, const gchar *name) {
  GObject *child = gtk_widget_get_template_child(widget, type, name);
  g_assert_nonnull(child);
  return GTK_WIDGET(child);
}

const gchar *label_text(GtkWidget *widget, GType type, const gchar *name) {
  return gtk_label_get_text(GTK_LABEL(child_of(widget, type, name)));
}

const gchar *image_icon(GtkWidget *widget, GType type, const gchar *name) {
  return gtk_image_get_icon_name(GTK_IMAGE(child_of(widget, type, name)));
}

/* A billboard inside an audio widget in a window, its player playing the
 * repeated tone so that speed changes apply. */
struct billboard_fixture {
  // All four are set in the constructor. player is the audio widget's own player, whose volume and
  // speed the billboard's announcements read.
  GtkWidget *audio;
  GtkWidget *billboard;
  GtkWindow *window;
  VelmoraPlayer *player;

  // The height defaults to 600, and test_billboard_adapt passes 400 to get the small layout.
  // Animations are switched off before the widgets are built.
  explicit billboard_fixture(gint height = 600) {
    tolerate_gstreamer_warnings();
    set_animations(FALSE);
    audio = velmora_gtk_audio_new();
    billboard = velmora_gtk_billboard_new();
    velmora_gtk_audio_set_child(VELMORA_GTK_AUDIO(audio), billboard);
    window = show_in_window(audio, 640, height);
    player = velmora_gtk_av_get_player(VELMORA_GTK_AV(audio));
  }
  // The window is destroyed before animations are switched back on, so later tests start with them
  // enabled.
  ~billboard_fixture() {
    destroy_window(window);
    set_animations(TRUE);
  }

  void play() {
    // Repeating the item keeps playback going once the fixture's single item ends.
    velmora_queue_set_progression_mode(velmora_player_get_queue(player), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
    queue_fixture(player, "tone.flac");
    velmora_player_play(player);
    // Playback must reach PLAYING before a test changes speed or volume, and a timeout fails here.
    g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  }

  const gchar *text(const gchar *name) { return label_text(billboard, VELMORA_GTK_TYPE_BILLBOARD, name); }
  GtkWidget *child(const gchar *name) { return child_of(billboard, VELMORA_GTK_TYPE_BILLBOARD, name); }
  gdouble fraction(const gchar *name) { return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(child(name))); }
  // A visible billboard alone is not enough: the message revealer must also have finished
  // revealing its child.
  bool message_shown() {
    return gtk_widget_get_visible(billboard) &&
           gtk_revealer_get_child_revealed(GTK_REVEALER(child("message_revealer")));
  }
};

// Five words give 1750 and ten give 3000, so each word adds 250 ms, while everything up to four
// words stays at 1500. Words on separate lines count too: eleven one-letter lines give 3250, and
// "line one\nline two" counts as four words. The empty string also gets 1500.
void test_read_time() {
  const struct {
    const gchar *text;
    guint ms;
  } cases[] = {
      {"", 1500},
      {"Paused", 1500},
      {"Two words", 1500},
      {"one two three four", 1500},
      {"one two three four five", 1750},
      {"one two three four five six seven eight nine ten", 3000},
      {"line one\nline two", 1500},
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk", 3250},
  };
  for (const auto &c : cases)
    g_assert_cmpuint(velmora_gtk_billboard_get_read_time(c.text), ==, c.ms);
}

/* A posted message shows, stays at least its read time, then hides; with
 * nothing else shown the billboard itself becomes invisible. */
void test_post_then_hide() {
  billboard_fixture f;
  // Before any message is shown, the billboard is invisible.
  g_assert_false(gtk_widget_get_visible(f.billboard));

  velmora_gtk_billboard_post_message(VELMORA_GTK_BILLBOARD(f.billboard), "media-playback-pause-symbolic",
                                     "Two words");
  g_assert_true(f.message_shown());
  g_assert_cmpstr(f.text("message_label"), ==, "Two words");
  g_assert_cmpstr(image_icon(f.billboard, VELMORA_GTK_TYPE_BILLBOARD, "message_image"), ==,
                  "media-playback-pause-symbolic");

  // 1000 ms is below the 1500 ms that test_read_time expects for "Two words".
  run_for(1000); /* a timer never fires early */
  g_assert_true(f.message_shown());
  // The billboard itself must turn invisible, and the message revealer must be hidden with it.
  g_assert_true(wait_until([&] { return !gtk_widget_get_visible(f.billboard); }));
  g_assert_false(gtk_widget_get_visible(f.child("message_revealer")));
}

/* A pinned message blocks posts and pins until unpinned; it does not time
 * out. */
void test_pinned_blocks_posts() {
  billboard_fixture f;
  auto *billboard = VELMORA_GTK_BILLBOARD(f.billboard);

  velmora_gtk_billboard_pin_message(billboard, "network-offline-symbolic", "Pinned");
  // The post and the second pin both arrive while a pin is active, so the label keeps "Pinned".
  velmora_gtk_billboard_post_message(billboard, "dialog-information-symbolic", "Posted");
  velmora_gtk_billboard_pin_message(billboard, "dialog-information-symbolic", "Pinned again");
  g_assert_cmpstr(f.text("message_label"), ==, "Pinned");
  // 2000 ms exceeds the 1500 ms read time of a short text, yet the pinned message stays.
  run_for(2000);
  g_assert_true(f.message_shown());

  // Unpinning lets the message hide, and with nothing else shown the billboard goes invisible.
  velmora_gtk_billboard_unpin_pinned_message(billboard);
  g_assert_true(wait_until([&] { return !gtk_widget_get_visible(f.billboard); }));

  // After the unpin, posts are accepted again.
  velmora_gtk_billboard_post_message(billboard, "dialog-information-symbolic", "Posted");
  g_assert_cmpstr(f.text("message_label"), ==, "Posted");
  g_assert_true(f.message_shown());
}

// One row per announcement: which value is changed, and the text, bar fractions, inversion,
// overamp class and icon expected afterwards.
struct announce_case {
  const gchar *path;
  gdouble volume; /* < 0: announce the speed instead */
  gboolean mute;
  gdouble speed;
  const gchar *text;
  gdouble top, bottom;
  gboolean bottom_inverted;
  gboolean overamp;
  const gchar *icon;
};

// A volume of 1.5 reads "150%", with the bottom bar full and inverted, the top bar at 0.5 and the
// overamp class. A volume of 0.5 gives 0 and 0.5. The speed rows leave the bottom bar not
// inverted: 0.5 fills the bottom bar to 0.5, 1.5 fills the top bar to 0.5, and 1.0 leaves both
// empty.
const announce_case announce_cases[] = {
    {"/billboard/announce/volume-overamplified", 1.5, FALSE, 1.0, "150%", 0.5, 1.0, TRUE, TRUE,
     "audio-volume-overamplified-symbolic"},
    {"/billboard/announce/volume-half", 0.5, FALSE, 1.0, "50%", 0.0, 0.5, TRUE, FALSE, "audio-volume-medium-symbolic"},
    {"/billboard/announce/volume-muted", 0.5, TRUE, 1.0, "50%", 0.0, 0.5, TRUE, FALSE, "audio-volume-muted-symbolic"},
    {"/billboard/announce/speed-half", -1, FALSE, 0.5, "0.50x", 0.0, 0.5, FALSE, FALSE, "velmora-gtk-speed-slow-symbolic"},
    {"/billboard/announce/speed-fast", -1, FALSE, 1.5, "1.50x", 0.5, 0.0, FALSE, FALSE, "velmora-gtk-speed-fast-symbolic"},
    {"/billboard/announce/speed-normal", -1, FALSE, 1.0, "1.00x", 0.0, 0.0, FALSE, FALSE,
     "velmora-gtk-speed-normal-symbolic"},
};

void test_announce(gconstpointer data) {
  const auto *c = static_cast<const announce_case *>(data);
  // Each case builds a fresh fixture and starts playback, as speed changes need.
  billboard_fixture f;
  f.play();
  auto *billboard = VELMORA_GTK_BILLBOARD(f.billboard);

  /* Overamplified first: the class must also be removed again. */
  velmora_player_set_volume(f.player, 2.0);
  // The test polls until the player reports 2.0, so the announcement below reads the new value.
  g_assert_true(wait_until([&] { return velmora_player_get_volume(f.player) == 2.0; }));
  velmora_gtk_billboard_announce_volume(billboard);
  // 2.0 is above 1.0, so the progress box gets the overamp class, and every case then checks
  // whether its own announcement keeps it.
  g_assert_true(gtk_widget_has_css_class(f.child("progress_box"), "overamp"));

  // Mute is set before the case's own change, so the muted row still expects the muted icon after
  // announcing 0.5 with the text "50%".
  if (c->mute) {
    /* The billboard announces the change when the notification arrives. */
    velmora_player_set_mute(f.player, TRUE);
    g_assert_true(wait_until([&] {
      return g_strcmp0(image_icon(f.billboard, VELMORA_GTK_TYPE_BILLBOARD, "progress_image"),
                       "audio-volume-muted-symbolic") == 0;
    }));
  }
  if (c->volume >= 0) {
    velmora_player_set_volume(f.player, c->volume);
    // The read-back value is compared within 1e-6, so a double that is not bit-identical to the
    // one set still matches.
    g_assert_true(wait_until([&] { return std::fabs(velmora_player_get_volume(f.player) - c->volume) < 1e-6; }));
    velmora_gtk_billboard_announce_volume(billboard);
  } else {
    // In the speed rows the volume stays at 2.0. The speed announcement then replaces what is
    // shown, and those rows expect the overamp class to be gone.
    velmora_player_set_speed(f.player, c->speed);
    g_assert_true(wait_until([&] { return std::fabs(velmora_player_get_speed(f.player) - c->speed) < 1e-6; }));
    velmora_gtk_billboard_announce_speed(billboard);
  }

  g_assert_cmpstr(f.text("progress_label"), ==, c->text);
  g_assert_cmpfloat_with_epsilon(f.fraction("top_progress"), c->top, 1e-6);
  g_assert_cmpfloat_with_epsilon(f.fraction("bottom_progress"), c->bottom, 1e-6);
  g_assert_cmpint(gtk_progress_bar_get_inverted(GTK_PROGRESS_BAR(f.child("bottom_progress"))), ==,
                  c->bottom_inverted);
  g_assert_cmpint(gtk_widget_has_css_class(f.child("progress_box"), "overamp"), ==, c->overamp);
  g_assert_cmpstr(image_icon(f.billboard, VELMORA_GTK_TYPE_BILLBOARD, "progress_image"), ==, c->icon);
  // Whichever path ran, the announcement leaves the billboard visible with its side revealer
  // revealed.
  g_assert_true(gtk_widget_get_visible(f.billboard));
  g_assert_true(gtk_revealer_get_child_revealed(GTK_REVEALER(f.child("side_revealer"))));
}

/* A mute change announces the volume by itself. The billboard stays while
 * either part shows (a pinned message never times out) and becomes
 * invisible once both have hidden. */
void test_mute_announces_then_hides() {
  billboard_fixture f;
  // The pinned message has no icon and keeps the billboard visible throughout.
  velmora_gtk_billboard_pin_message(VELMORA_GTK_BILLBOARD(f.billboard), nullptr, "Pinned");
  // No announce call follows: the mute notification alone must put the muted icon on the progress
  // image.
  velmora_player_set_mute(f.player, TRUE);
  g_assert_true(wait_until([&] {
    return g_strcmp0(image_icon(f.billboard, VELMORA_GTK_TYPE_BILLBOARD, "progress_image"),
                     "audio-volume-muted-symbolic") == 0;
  }));
  g_assert_true(gtk_widget_get_visible(f.child("side_revealer")));

  // The side part times out on its own while the pin keeps the billboard visible.
  g_assert_true(wait_until([&] { return !gtk_widget_get_visible(f.child("side_revealer")); }));
  g_assert_true(gtk_widget_get_visible(f.billboard));
  velmora_gtk_billboard_unpin_pinned_message(VELMORA_GTK_BILLBOARD(f.billboard));
  g_assert_true(wait_until([&] { return !gtk_widget_get_visible(f.billboard); }));
  g_assert_false(gtk_widget_get_visible(f.child("message_revealer")));
}

/* Small windows show the percentage instead of the bars. */
void test_billboard_adapt() {
  // In the 640-pixel-wide window, a height of 400 gives no bars and a height of 600 shows them.
  const struct {
    gint height;
    gboolean bars;
  } cases[] = {{400, FALSE}, {600, TRUE}};
  for (const auto &c : cases) {
    billboard_fixture f(c.height);
    velmora_player_set_volume(f.player, 0.5);
    g_assert_true(wait_until([&] { return velmora_player_get_volume(f.player) == 0.5; }));
    velmora_gtk_billboard_announce_volume(VELMORA_GTK_BILLBOARD(f.billboard));
    // Two frames let the allocation at the window's size run before reveal-child is read. The
    // target state is compared, not the revealed state.
    g_assert_true(wait_frames(f.billboard, 2));
    g_assert_cmpint(gtk_revealer_get_reveal_child(GTK_REVEALER(f.child("progress_revealer"))), ==, c.bars);
  }
}

/* Outside an AV widget there is no player: announcements do nothing (and
 * warn about nothing), messages still show. */
void test_billboard_outside_av() {
  // This test does not use the fixture, so it switches animations off and back on itself.
  set_animations(FALSE);
  GtkWidget *billboard = velmora_gtk_billboard_new();
  GtkWindow *window = show_in_window(billboard, 640, 480);
  // Neither announcement finds a player, so the billboard stays invisible.
  velmora_gtk_billboard_announce_volume(VELMORA_GTK_BILLBOARD(billboard));
  velmora_gtk_billboard_announce_speed(VELMORA_GTK_BILLBOARD(billboard));
  g_assert_false(gtk_widget_get_visible(billboard));
  velmora_gtk_billboard_post_message(VELMORA_GTK_BILLBOARD(billboard), nullptr, "Hello");
  g_assert_true(gtk_widget_get_visible(billboard));
  destroy_window(window);
  set_animations(TRUE);
}

void test_status() {
  GtkWidget *status = velmora_gtk_status_new();
  auto *self = VELMORA_GTK_STATUS(status);
  GType type = VELMORA_GTK_TYPE_STATUS;
  GtkWindow *window = show_in_window(status, 800, 600);

  // A stream error whose message must appear unchanged as the description.
  g_autoptr(GError) error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_TYPE_NOT_FOUND,
                                                "Could not determine type of stream.");
  velmora_gtk_status_set_error(self, error);
  g_assert_true(gtk_widget_get_visible(status));
  g_assert_cmpstr(image_icon(status, type, "image"), ==, "dialog-warning-symbolic");
  g_assert_cmpstr(label_text(status, type, "title_label"), ==, "Unplayable Content");
  g_assert_cmpstr(label_text(status, type, "description_label"), ==, "Could not determine type of stream.");

  // Clearing hides the status widget until something else is set.
  velmora_gtk_status_clear(self);
  g_assert_false(gtk_widget_get_visible(status));
  velmora_gtk_status_set_missing_plugin(self, "WMV3 decoder");
  g_assert_true(gtk_widget_get_visible(status));
  g_assert_cmpstr(image_icon(status, type, "image"), ==, "dialog-information-symbolic");
  g_assert_cmpstr(label_text(status, type, "title_label"), ==, "Missing Plugin");
  g_assert_cmpstr(label_text(status, type, "description_label"), ==,
                  "Your GStreamer installation is missing a plugin: WMV3 decoder");

  /* Large: no adaptation. */
  g_assert_true(wait_frames(status, 2));
  // At 800×600 the box keeps a spacing of 16 and the status gets no adapted class.
  GtkWidget *box = child_of(status, type, "status_box");
  g_assert_cmpint(gtk_box_get_spacing(GTK_BOX(box)), ==, 16);
  g_assert_false(gtk_widget_has_css_class(status, "adapted"));
  destroy_window(window);

  /* Small: compact. */
  status = velmora_gtk_status_new();
  // A fresh status in a 500×300 window adapts: it gains the adapted class, the box spacing drops
  // to 8 and the title label gets title-2. The first status went away with its window above.
  velmora_gtk_status_set_missing_plugin(VELMORA_GTK_STATUS(status), "x");
  window = show_in_window(status, 500, 300);
  g_assert_true(wait_until([&] { return gtk_widget_has_css_class(status, "adapted"); }));
  g_assert_cmpint(gtk_box_get_spacing(GTK_BOX(child_of(status, type, "status_box"))), ==, 8);
  g_assert_true(gtk_widget_has_css_class(child_of(status, type, "title_label"), "title-2"));
  destroy_window(window);
}

/* Renders a paintable at its intrinsic size with the Cairo renderer. */
GdkTexture *render_paintable(GdkPaintable *paintable, gint size) {
  // The viewport runs size×size from the origin, and both the colour node and the render use it,
  // so the texture covers exactly size×size pixels.
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(size), static_cast<float>(size));
  const GdkRGBA clear = {0, 0, 0, 0};
  GtkSnapshot *snapshot = gtk_snapshot_new();
  /* Transparent backdrop: an empty snapshot gives no node. */
  gtk_snapshot_append_color(snapshot, &clear, &viewport);
  // The paintable draws at the full requested size, and callers pass its intrinsic 184.
  gdk_paintable_snapshot(paintable, snapshot, size, size);
  GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
  // A Cairo renderer is realised on the default display for this one render and unrealised before
  // it is released. The caller owns the returned texture.
  GskRenderer *renderer = gsk_cairo_renderer_new();
  g_assert_true(gsk_renderer_realize_for_display(renderer, gdk_display_get_default(), nullptr));
  GdkTexture *texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  gsk_render_node_unref(node);
  return texture;
}

/* Which dots are drawn (white at their centres 34, 92, 150 of 184). */
void assert_dots(GdkPaintable *paintable, bool first, bool second, bool third) {
  // 92 is the vertical midline of the 184-pixel render, and every probe uses that row.
  g_autoptr(GdkTexture) texture = render_paintable(paintable, 184);
  test::Pixels pixels(texture);
  const bool expected[] = {first, second, third};
  const gint centres[] = {34, 92, 150};
  // A drawn dot must be white at its centre, and an absent dot must leave that pixel fully
  // transparent.
  for (gint i = 0; i < 3; i++) {
    const test::Rgba pixel = pixels.at(centres[i], 92);
    if (expected[i])
      TEST_ASSERT_COLOR(pixels, centres[i], 92, test::white);
    else
      g_assert_cmpuint(pixel.a, ==, 0);
  }
  /* Between the dots nothing is ever drawn. */
  g_assert_cmpuint(pixels.at(63, 92).a, ==, 0);
  // 63 and 121 are the midpoints between neighbouring centres: (34+92)/2 and (92+150)/2.
  g_assert_cmpuint(pixels.at(121, 92).a, ==, 0);
}

/* Each dot joins when the one before has reached 0.3 (0.04 per step). */
void test_buffering_paintable() {
  g_autoptr(VelmoraGtkBufferingPaintable) paintable = velmora_gtk_buffering_paintable_new();
  auto *p = GDK_PAINTABLE(paintable);
  g_assert_cmpint(gdk_paintable_get_intrinsic_width(p), ==, 184);
  g_assert_cmpint(gdk_paintable_get_intrinsic_height(p), ==, 184);
  // The flags are exactly STATIC_SIZE, so the contents are not declared static and may change as
  // the paintable steps.
  g_assert_cmpuint(gdk_paintable_get_flags(p), ==, GDK_PAINTABLE_STATIC_SIZE);
  assert_dots(p, false, false, false);

  const struct {
    guint steps; /* in total */
    bool first, second, third;
    bool first_wide; /* the first dot reaches 8 units out */
  } rows[] = {{8, true, false, false, false},
              {16, true, true, false, true},
              {30, true, true, true, true},
              /* The first dot has turned at full size and shrinks. */
              {45, true, true, true, false}};
  // done carries over between rows, so each row only adds steps up to its total: the second row
  // runs 8 more steps and the last row 15 more.
  guint done = 0;
  signal_counter invalidations;
  invalidations.connect(paintable, "invalidate-contents");
  for (const auto &row : rows) {
    for (; done < row.steps; done++)
      velmora_gtk_buffering_paintable_step(paintable);
    // assert_dots renders once more on its own, so this row's render below gives the same picture.
    assert_dots(p, row.first, row.second, row.third);
    g_autoptr(GdkTexture) texture = render_paintable(p, 184);
    test::Pixels pixels(texture);
    // Pixel 42 is 8 pixels right of the first centre at 34, so it is white only while the first
    // dot is that wide: not at 8 steps, yes at 16 and 30, and no longer at 45.
    g_assert_cmpint(test::near(pixels.at(42, 92), test::white), ==, row.first_wide);
  }
  // There is one invalidation per step: 45 steps give 45 invalidations.
  g_assert_cmpint(invalidations.count, ==, 45);

  /* The current image keeps the dots while the paintable moves on. */
  g_autoptr(GdkPaintable) image = gdk_paintable_get_current_image(p);
  // The image taken before the reset still shows all three dots afterwards, so it does not follow
  // later steps.
  velmora_gtk_buffering_paintable_reset(paintable);
  assert_dots(p, false, false, false);
  assert_dots(image, true, true, true);
  invalidations.disconnect();
}

/* In a window the animation steps at most once per 30 ms of frame time; it
 * pauses while unmapped and resumes on map while still started. */
void test_buffering_animation() {
  GtkWidget *animation = velmora_gtk_buffering_animation_new();
  GtkWindow *window = show_in_window(animation, 300, 300);
  // The paintable is reached through the animation's first child, a picture.
  GtkWidget *picture = gtk_widget_get_first_child(animation);
  GdkPaintable *paintable = gtk_picture_get_paintable(GTK_PICTURE(picture));
  g_assert_true(VELMORA_GTK_IS_BUFFERING_PAINTABLE(paintable));

  GArray *times = g_array_new(FALSE, FALSE, sizeof(gint64));
  // The handler gets the picture as user data and finds the array through object data, because a
  // capture-less lambda holds no state. A missing frame clock is recorded as -1.
  const gulong handler = g_signal_connect(
      paintable, "invalidate-contents", G_CALLBACK(+[](GdkPaintable *, gpointer data) noexcept {
        auto *w = static_cast<GtkWidget *>(data);
        GdkFrameClock *clock = gtk_widget_get_frame_clock(w);
        GArray *t = static_cast<GArray *>(g_object_get_data(G_OBJECT(w), "times"));
        const gint64 frame_time = clock ? gdk_frame_clock_get_frame_time(clock) : -1;
        g_array_append_val(t, frame_time);
      }),
      picture);
  // The array is attached before start, because the handler reads it on the first invalidation.
  g_object_set_data(G_OBJECT(picture), "times", times);

  velmora_gtk_buffering_animation_start(VELMORA_GTK_BUFFERING_ANIMATION(animation));
  g_assert_true(wait_until([&] { return times->len >= 20; }));
  for (guint i = 1; i < times->len; i++) {
    const gint64 delta = g_array_index(times, gint64, i) - g_array_index(times, gint64, i - 1);
    // Frame times are in microseconds, so 30000 means at least 30 ms between consecutive steps.
    g_assert_cmpint(delta, >=, 30000);
  }

  /* Unmapped: stopped (one reset), nothing more. */
  gtk_widget_set_visible(animation, FALSE);
  // Hiding unmaps the widget, after which at most one more invalidation, the reset, may arrive
  // within 300 ms.
  const guint after_hide = times->len;
  run_for(300);
  g_assert_cmpuint(times->len, <=, after_hide + 1);
  /* Mapped again while still started: it goes on. */
  const guint before_show = times->len;
  gtk_widget_set_visible(animation, TRUE);
  // Once mapped again, at least five more steps must arrive.
  g_assert_true(wait_until([&] { return times->len >= before_show + 5; }));

  /* Stopped: stays stopped across unmap and map. */
  velmora_gtk_buffering_animation_stop(VELMORA_GTK_BUFFERING_ANIMATION(animation));
  gtk_widget_set_visible(animation, FALSE);
  gtk_widget_set_visible(animation, TRUE);
  // After stop, hiding and showing must not restart the animation: no invalidation may arrive
  // within 300 ms.
  const guint after_stop = times->len;
  run_for(300);
  g_assert_cmpuint(times->len, ==, after_stop);

  // The handler is disconnected and the data cleared before the array is freed, so no later
  // invalidation can append to freed memory.
  g_signal_handler_disconnect(paintable, handler);
  g_object_set_data(G_OBJECT(picture), "times", nullptr);
  g_array_unref(times);
  destroy_window(window);
}

/* A sink without a widget (fakesink) gives the placeholder, whose texts are
 * hidden while the player is stopped. */
void test_placeholder() {
  tolerate_gstreamer_warnings();
  GtkWidget *video = velmora_gtk_video_new();
  GtkWindow *window = show_in_window(video, 640, 480);
  VelmoraPlayer *player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
  GstElement *fakesink = gst_element_factory_make("fakesink", nullptr);
  // With sync on, the fakesink consumes buffers against the pipeline clock rather than as fast as
  // they arrive.
  g_object_set(fakesink, "sync", TRUE, nullptr);
  velmora_player_set_video_sink(player, fakesink);

  GtkWidget *placeholder = nullptr;
  // The test polls until the overlay's main child is the placeholder and is mapped. placeholder is
  // captured by reference for the checks below.
  g_assert_true(wait_until([&] {
    GtkWidget *overlay = gtk_widget_get_first_child(video);
    placeholder = gtk_overlay_get_child(GTK_OVERLAY(overlay));
    return VELMORA_GTK_IS_VIDEO_PLACEHOLDER(placeholder) && gtk_widget_get_mapped(placeholder);
  }));
  GtkWidget *box = child_of(placeholder, VELMORA_GTK_TYPE_VIDEO_PLACEHOLDER, "box");
  g_assert_cmpstr(label_text(placeholder, VELMORA_GTK_TYPE_VIDEO_PLACEHOLDER, "title_label"), ==,
                  "External video output");
  // Before playback the box holding the texts is hidden.
  g_assert_false(gtk_widget_get_visible(box));

  // Repeating the item keeps the state at PLAYING while the box is checked.
  velmora_queue_set_progression_mode(velmora_player_get_queue(player), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
  queue_fixture(player, "h264-aac.mp4");
  velmora_player_play(player);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(gtk_widget_get_visible(box));
  velmora_player_stop(player);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_STOPPED));
  g_assert_false(gtk_widget_get_visible(box));
  destroy_window(window);
}

} // namespace

int main(int argc, char **argv) {
  init(&argc, &argv);

  g_test_add_func("/billboard/read-time", test_read_time);
  g_test_add_func("/billboard/post-then-hide", test_post_then_hide);
  g_test_add_func("/billboard/pinned-blocks-posts", test_pinned_blocks_posts);
  // Each case gets a pointer into the static table, which stays valid through g_test_run.
  for (const auto &c : announce_cases)
    g_test_add_data_func(c.path, &c, test_announce);
  g_test_add_func("/billboard/mute-announces-then-hides", test_mute_announces_then_hides);
  g_test_add_func("/billboard/adapt", test_billboard_adapt);
  g_test_add_func("/billboard/outside-av", test_billboard_outside_av);
  g_test_add_func("/status/texts-and-adapt", test_status);
  g_test_add_func("/buffering/paintable", test_buffering_paintable);
  g_test_add_func("/buffering/animation", test_buffering_animation);
  g_test_add_func("/placeholder/texts-follow-state", test_placeholder);
  return g_test_run();
}
