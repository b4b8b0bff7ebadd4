/* The video widget: its sink and picture, overlays and fading, clicks and
 * taps, the status per item, and its lifecycle. */
#include <dirent.h>

#include "../velmora/velmora-test-utils.h"
#include "velmora-gtk-test-utils.h"
#include "velmora-gtk-video-private.h"

using namespace velmora_gtk_test;

namespace {

constexpr guint fade_delay_ms = 400;

/* A video widget in a 640×360 window with a fading controls bar at the
 * bottom (a lead container blocking toggle-play, holding a button and a
 * slider) and a plain lead container at the top blocking the reveal. */
struct video_fixture {
  GtkWidget *video;
  GtkWindow *window;
  VelmoraPlayer *player;
  GtkWidget *controls, *button, *scale, *list, *menu_button, *top_bar;
  guint moves = 0;

  video_fixture() {
    tolerate_gstreamer_warnings();
    video = velmora_gtk_video_new();
    velmora_gtk_video_set_fade_delay(VELMORA_GTK_VIDEO(video), fade_delay_ms);

    controls = velmora_gtk_lead_container_new();
    velmora_gtk_lead_container_set_blocked_actions(VELMORA_GTK_LEAD_CONTAINER(controls),
                                                   VELMORA_GTK_VIDEO_ACTION_TOGGLE_PLAY);
    gtk_widget_set_valign(controls, GTK_ALIGN_END);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_size_request(box, -1, 60);
    button = gtk_button_new_with_label("Button");
    scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
    gtk_widget_set_hexpand(scale, TRUE);
    menu_button = gtk_menu_button_new();
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(menu_button), gtk_popover_new());
    gtk_popover_set_child(GTK_POPOVER(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu_button))),
                          gtk_entry_new());
    list = gtk_list_box_new();
    for (const gchar *text : {"One", "Two"})
      gtk_list_box_append(GTK_LIST_BOX(list), gtk_label_new(text));
    gtk_box_append(GTK_BOX(box), button);
    gtk_box_append(GTK_BOX(box), scale);
    gtk_box_append(GTK_BOX(box), list);
    gtk_box_append(GTK_BOX(box), menu_button);
    velmora_gtk_container_set_child(VELMORA_GTK_CONTAINER(controls), box);
    velmora_gtk_video_add_fading_overlay(VELMORA_GTK_VIDEO(video), controls);

    top_bar = velmora_gtk_lead_container_new();
    velmora_gtk_lead_container_set_blocked_actions(VELMORA_GTK_LEAD_CONTAINER(top_bar),
                                                   VELMORA_GTK_VIDEO_ACTION_ANY);
    gtk_widget_set_valign(top_bar, GTK_ALIGN_START);
    gtk_widget_set_size_request(top_bar, -1, 50);
    velmora_gtk_video_add_overlay(VELMORA_GTK_VIDEO(video), top_bar);

    window = show_in_window(video, 640, 360);
    player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
    /* The window may open under the pointer (weston places new windows
     * anywhere on the output): take the pointer off it and let any reveal
     * that caused fade, so every test starts faded. */
    pointer_move_away();
    g_assert_true(wait_until([&] { return faded(); }));
  }
  ~video_fixture() {
    gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
    pointer_move_away();
    destroy_window(window);
  }

  GtkWidget *revealer() { return gtk_widget_get_parent(controls); }
  /* Real pointer motion over the middle of the video, to a new place each
   * time (motion to the same place sends nothing). */
  void move_in_middle() {
    moves++;
    pointer_move(video, 280 + 20 * (moves % 4), 140 + 10 * (moves % 3));
  }
  bool revealed() {
    return gtk_widget_get_visible(revealer()) && gtk_revealer_get_child_revealed(GTK_REVEALER(revealer()));
  }
  bool faded() { return !gtk_widget_get_visible(revealer()); }
  const gchar *cursor() {
    GdkCursor *cursor = gtk_widget_get_cursor(video);
    return cursor ? gdk_cursor_get_name(cursor) : nullptr;
  }
  GtkGesture *gesture(const gchar *name) {
    return GTK_GESTURE(gtk_widget_get_template_child(video, VELMORA_GTK_TYPE_VIDEO, name));
  }
  GtkEventController *motion_controller() {
    GListModel *controllers = gtk_widget_observe_controllers(video);
    GtkEventController *found = nullptr;
    for (guint i = 0; !found && i < g_list_model_get_n_items(controllers); i++) {
      auto *controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
      if (GTK_IS_EVENT_CONTROLLER_MOTION(controller))
        found = controller;
      g_object_unref(controller);
    }
    g_object_unref(controllers);
    g_assert_nonnull(found);
    return found;
  }
  void play(const gchar *fixture = "h264-aac.mp4") {
    velmora_queue_set_progression_mode(velmora_player_get_queue(player), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
    queue_fixture(player, fixture);
    velmora_player_play(player);
    g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  }
  /* Taps through the click gestures' signals, as if from a touchscreen
   * (the test display has none). */
  void tap(gdouble x, gdouble y, gint n_press) {
    velmora_gtk_video_set_touch_override(VELMORA_GTK_VIDEO(video), TRUE);
    g_signal_emit_by_name(gesture("touch_gesture"), "pressed", n_press, x, y);
    g_signal_emit_by_name(gesture("click_gesture"), "pressed", n_press, x, y);
    g_signal_emit_by_name(gesture("touch_gesture"), "released", n_press, x, y);
    g_signal_emit_by_name(gesture("click_gesture"), "released", n_press, x, y);
  }
  void end_taps() { g_signal_emit_by_name(gesture("click_gesture"), "stopped"); }
};

/* The sink in use and its widget: glsinkbin(velmorasink) where GL runs on a
 * GPU (the runner's llvmpipe poses as one through VELMORA_SINK_GL_RENDERER),
 * velmorasink alone where GL is rendered in software or disabled; frames are
 * visible in a render of the whole widget. */
void test_sink() {
  video_fixture f;
  const gchar *disable = g_getenv("GDK_DISABLE");
  const bool gl_enabled =
      !(disable && strstr(disable, "gl,") == disable) && !(disable && g_str_equal(disable, "gl"));
  const bool gl = gl_enabled && g_getenv("VELMORA_SINK_GL_RENDERER");

  g_autoptr(GstElement) sink = velmora_player_get_video_sink(f.player);
  g_assert_nonnull(sink);
  g_autoptr(GstElement) velmorasink = nullptr;
  if (gl) {
    g_assert_cmpstr(G_OBJECT_TYPE_NAME(sink), ==, "GstGLSinkBin");
    g_object_get(sink, "sink", &velmorasink, nullptr);
  } else {
    velmorasink = GST_ELEMENT(gst_object_ref(sink));
  }
  g_assert_cmpstr(GST_OBJECT_NAME(gst_element_get_factory(velmorasink)), ==, "velmorasink");

  GtkWidget *sink_widget = nullptr;
  g_object_get(velmorasink, "widget", &sink_widget, nullptr);
  g_assert_true(wait_until([&] {
    return gtk_overlay_get_child(GTK_OVERLAY(gtk_widget_get_first_child(f.video))) == sink_widget;
  }));
  g_object_unref(sink_widget);

  f.play();
  velmora_player_pause(f.player);
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PAUSED));
  velmora_player_seek(f.player, 0.5);
  g_assert_true(wait_frames(f.video, 5));

  /* SMPTE bars, 4:3 in 640×360: the picture spans x 80..560, seven bars of
   * about 68.6 px in the upper two thirds. Each colour channel is either lit
   * or dark (the exact levels depend on the colour conversion in use). */
  const struct {
    gint x;
    bool r, g, b;
  } bars[] = {{182, true, true, false}, {251, false, true, true}, {388, true, false, true},
              {525, false, false, true}};
  auto lit = [](guint8 value, bool on) { return on ? value > 150 : value < 70; };
  g_assert_true(wait_until([&] {
    g_autoptr(GdkTexture) texture = render_widget(f.video);
    test::Pixels pixels(texture);
    for (const auto &bar : bars) {
      const test::Rgba got = pixels.at(bar.x, 100);
      if (!lit(got.r, bar.r) || !lit(got.g, bar.g) || !lit(got.b, bar.b) || got.a != 255) {
        g_test_message("x %d: %u,%u,%u,%u", bar.x, got.r, got.g, got.b, got.a);
        return false;
      }
    }
    return true;
  }));
}

/* With the widget library loaded, the library places velmorasink's picture
 * once it hears of the sink on the main thread, which may be after the first
 * caps and frames on a busy machine: the sink has its picture ready for them
 * (it reported the picture as destroyed before it was ever made), and the
 * picture asked for later shows them. */
void test_sink_frames_before_widget() {
  g_type_ensure(VELMORA_GTK_TYPE_VIDEO);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GstElement) pipeline =
      gst_parse_launch("videotestsrc is-live=true ! video/x-raw,width=64,height=48 ! velmorasink name=sink", &error);
  g_assert_no_error(error);
  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  g_autoptr(GstMessage) msg = nullptr;
  g_assert_true(wait_until([&] {
    if (!msg)
      msg = gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    return msg != nullptr;
  }));
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    g_autoptr(GError) failure = nullptr;
    gst_message_parse_error(msg, &failure, nullptr);
    g_error("the sink failed before its picture was asked for: %s", failure->message);
  }

  g_autoptr(GstElement) sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GtkWidget *picture = nullptr;
  g_object_get(sink, "widget", &picture, nullptr);
  g_assert_true(GTK_IS_PICTURE(picture));
  GdkPaintable *paintable = gtk_picture_get_paintable(GTK_PICTURE(picture));
  g_assert_true(wait_until([&] { return gdk_paintable_get_intrinsic_width(paintable) > 0; }));
  gst_element_set_state(pipeline, GST_STATE_NULL);
  g_object_unref(picture);
}

/* Sinks offering a paintable get a picture of it; the placeholder appears
 * when the sink plug-in is missing. */
void test_other_sinks() {
  video_fixture f;
  GstElement *paintable_sink = gst_element_factory_make("gtk4paintablesink", nullptr);
  if (!paintable_sink) {
    g_test_skip("no gtk4paintablesink");
    return;
  }
  GdkPaintable *paintable = nullptr;
  g_object_get(paintable_sink, "paintable", &paintable, nullptr);
  velmora_player_set_video_sink(f.player, paintable_sink);
  g_assert_true(wait_until([&] {
    GtkWidget *child = gtk_overlay_get_child(GTK_OVERLAY(gtk_widget_get_first_child(f.video)));
    return GTK_IS_PICTURE(child) && gtk_picture_get_paintable(GTK_PICTURE(child)) == paintable;
  }));
  g_object_unref(paintable);
}

void test_no_plugin() {
  g_autoptr(GstElementFactory) factory = gst_element_factory_find("velmorasink");
  if (factory) {
    g_test_skip("velmorasink is installed; run with GST_PLUGIN_PATH empty");
    return;
  }
  video_fixture f;
  GtkWidget *child = gtk_overlay_get_child(GTK_OVERLAY(gtk_widget_get_first_child(f.video)));
  g_assert_true(VELMORA_GTK_IS_VIDEO_PLACEHOLDER(child));
}

/* Overlays start faded; pointer motion reveals them and shows the cursor;
 * after fade-delay without input they fade and hide the cursor, except
 * while the pointer is on a hovered button, a slider or a list, or a
 * popover opened from the video has the focus. */
void test_fading() {
  if (!require_pointer())
    return;
  video_fixture f;
  g_assert_true(f.faded());

  f.move_in_middle();
  g_assert_true(wait_until([&] { return f.revealed(); }));
  g_assert_cmpstr(f.cursor(), ==, "default");
  g_assert_true(wait_until([&] { return f.faded(); }));
  g_assert_cmpstr(f.cursor(), ==, "none");

  /* On the hovered button, the slider and the list: no fading. */
  for (GtkWidget *target : {f.button, f.scale, f.list}) {
    graphene_point_t point;
    const graphene_point_t middle =
        GRAPHENE_POINT_INIT(gtk_widget_get_width(target) / 2.0f, gtk_widget_get_height(target) / 2.0f);
    f.move_in_middle();
    g_assert_true(wait_until([&] { return f.revealed(); }));
    g_assert_true(gtk_widget_compute_point(target, f.video, &middle, &point));
    pointer_move(f.video, point.x, point.y);
    run_for(fade_delay_ms * 3);
    g_assert_true(f.revealed());
    f.move_in_middle();
    g_assert_true(wait_until([&] { return f.faded(); }));
  }

  /* A popover opened from the controls keeps them. */
  focus_window(f.window);
  f.move_in_middle();
  g_assert_true(wait_until([&] { return f.revealed(); }));
  gtk_menu_button_popup(GTK_MENU_BUTTON(f.menu_button));
  GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(f.menu_button)));
  g_assert_true(wait_until([&] { return gtk_widget_get_mapped(popover); }));
  gtk_widget_grab_focus(gtk_popover_get_child(GTK_POPOVER(popover)));
  f.move_in_middle();
  run_for(fade_delay_ms * 3);
  g_assert_true(f.revealed());
  gtk_menu_button_popdown(GTK_MENU_BUTTON(f.menu_button));
  f.move_in_middle();
  g_assert_true(wait_until([&] { return f.faded(); }));

  /* Over the top lead container, which blocks the reveal: nothing. */
  pointer_move(f.video, 200, 20);
  pointer_move(f.video, 220, 25);
  run_for(300);
  g_assert_true(f.faded());
}

/* Motion within 100 ms of the last handled one is ignored; moves of one
 * unit or less are stored but reveal nothing. */
void test_motion_throttle() {
  video_fixture f;
  GtkEventController *motion = f.motion_controller();

  g_signal_emit_by_name(motion, "motion", 300.0, 200.0);
  g_assert_true(wait_until([&] { return f.revealed(); }));
  g_assert_true(wait_until([&] { return f.faded(); }));

  run_for(150);
  g_signal_emit_by_name(motion, "motion", 301.0, 201.0); /* one unit: stored only */
  g_signal_emit_by_name(motion, "motion", 350.0, 220.0); /* too soon: ignored */
  run_for(150);
  g_assert_true(f.faded());
  g_signal_emit_by_name(motion, "motion", 350.0, 220.0);
  g_assert_true(wait_until([&] { return f.revealed(); }));
}

/* Clicks through real pointer input: a single click toggles playback once the
 * click sequence ends; a double click only asks for fullscreen; nothing on
 * the controls box or when released outside; triple clicks in the side
 * areas ask for seeks, mirrored in right-to-left. */
void test_clicks() {
  if (!require_pointer())
    return;
  video_fixture f;
  f.play();
  signal_counter fullscreen, seeks;
  fullscreen.connect(f.video, "toggle-fullscreen");
  gboolean forward = FALSE;
  g_signal_connect(f.video, "seek-request", G_CALLBACK(+[](GtkWidget *, gboolean fwd, gboolean *out) noexcept {
                     *out = fwd;
                   }),
                   &forward);
  seeks.connect(f.video, "seek-request");

  click(f.video, 320, 150);
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PAUSED));
  g_assert_cmpint(fullscreen.count, ==, 0);

  double_click(f.video, 320, 150);
  g_assert_true(fullscreen.wait_for(1));
  run_for(double_click_time_ms * 2);
  g_assert_cmpint(fullscreen.count, ==, 1);
  g_assert_cmpint(velmora_player_get_state(f.player), ==, VELMORA_PLAYER_STATE_PAUSED);

  /* On the controls box (revealed by the motion), not on a control. */
  f.move_in_middle();
  g_assert_true(wait_until([&] { return f.revealed(); }));
  click(f.video, 630, 330);
  run_for(double_click_time_ms * 2);
  g_assert_cmpint(velmora_player_get_state(f.player), ==, VELMORA_PLAYER_STATE_PAUSED);

  /* Pressed inside, released outside. */
  f.move_in_middle();
  button(1, true);
  settle();
  pointer_move_away();
  button(1, false);
  settle();
  run_for(double_click_time_ms * 2);
  g_assert_cmpint(velmora_player_get_state(f.player), ==, VELMORA_PLAYER_STATE_PAUSED);

  const struct {
    gdouble x;
    GtkTextDirection direction;
    gboolean forward;
  } sides[] = {{620, GTK_TEXT_DIR_LTR, TRUE},
               {20, GTK_TEXT_DIR_LTR, FALSE},
               {20, GTK_TEXT_DIR_RTL, TRUE},
               {620, GTK_TEXT_DIR_RTL, FALSE}};
  for (const auto &side : sides) {
    gtk_widget_set_default_direction(side.direction);
    const gint before = seeks.count;
    run_for(double_click_time_ms * 2);
    multi_click(f.video, side.x, 200, 3);
    g_assert_true(seeks.wait_for(before + 1));
    g_assert_cmpint(forward, ==, side.forward);
  }
  /* A triple click in the middle asks for nothing. */
  const gint before = seeks.count;
  run_for(double_click_time_ms * 2);
  multi_click(f.video, 320, 200, 3);
  run_for(double_click_time_ms * 2);
  g_assert_cmpint(seeks.count, ==, before);
  g_assert_cmpint(velmora_player_get_state(f.player), ==, VELMORA_PLAYER_STATE_PAUSED);
  fullscreen.disconnect();
  seeks.disconnect();
}

/* Taps: the first one on faded overlays only reveals; a double tap in a
 * side area asks for a seek only with a handler connected (else fullscreen),
 * mirrored in right-to-left. */
void test_taps() {
  video_fixture f;
  f.play();
  signal_counter fullscreen;
  fullscreen.connect(f.video, "toggle-fullscreen");

  f.tap(320, 150, 1);
  f.end_taps();
  g_assert_true(wait_until([&] { return f.revealed(); }));
  run_for(300);
  g_assert_cmpint(velmora_player_get_state(f.player), ==, VELMORA_PLAYER_STATE_PLAYING);

  /* Revealed: a tap toggles. */
  f.tap(320, 150, 1);
  f.end_taps();
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PAUSED));

  /* No seek-request handler: a double tap at the side is fullscreen. */
  f.tap(20, 150, 1);
  f.tap(20, 150, 2);
  f.end_taps();
  g_assert_cmpint(fullscreen.count, ==, 1);

  gboolean forward = FALSE;
  signal_counter seeks;
  g_signal_connect(f.video, "seek-request", G_CALLBACK(+[](GtkWidget *, gboolean fwd, gboolean *out) noexcept {
                     *out = fwd;
                   }),
                   &forward);
  seeks.connect(f.video, "seek-request");
  const struct {
    gdouble x;
    GtkTextDirection direction;
    gint taps;
    gboolean forward;
  } cases[] = {{20, GTK_TEXT_DIR_LTR, 2, FALSE}, {620, GTK_TEXT_DIR_LTR, 2, TRUE},
               {20, GTK_TEXT_DIR_RTL, 2, TRUE},  {620, GTK_TEXT_DIR_LTR, 3, TRUE}};
  for (const auto &c : cases) {
    gtk_widget_set_default_direction(c.direction);
    const gint before = seeks.count;
    for (gint n = 1; n <= c.taps; n++)
      f.tap(c.x, 150, n);
    f.end_taps();
    g_assert_cmpint(seeks.count, ==, before + (c.taps == 3 ? 2 : 1));
    g_assert_cmpint(forward, ==, c.forward);
  }
  /* A double tap in the middle is fullscreen. */
  f.tap(320, 150, 1);
  f.tap(320, 150, 2);
  f.end_taps();
  g_assert_cmpint(fullscreen.count, ==, 2);
  g_assert_cmpint(velmora_player_get_state(f.player), ==, VELMORA_PLAYER_STATE_PAUSED);
  fullscreen.disconnect();
  seeks.disconnect();
}

/* The status shows the first error or missing plug-in of an item, once,
 * and the next item clears it; buffering shows the animation. */
void test_status_per_item() {
  video_fixture f;
  auto *status = GTK_WIDGET(gtk_widget_get_template_child(f.video, VELMORA_GTK_TYPE_VIDEO, "status"));
  auto *title = GTK_LABEL(gtk_widget_get_template_child(status, VELMORA_GTK_TYPE_STATUS, "title_label"));
  auto *animation =
      GTK_WIDGET(gtk_widget_get_template_child(f.video, VELMORA_GTK_TYPE_VIDEO, "buffering_animation"));
  VelmoraQueue *queue = velmora_player_get_queue(f.player);
  g_assert_false(gtk_widget_get_visible(status));

  signal_counter errors;
  errors.connect(f.player, "error");
  queue_fixture(f.player, "random.bin");
  velmora_player_play(f.player);
  g_assert_true(errors.wait_for(1));
  g_assert_true(gtk_widget_get_visible(status));
  g_assert_cmpstr(gtk_label_get_text(title), ==, "Unplayable Content");

  /* A missing plug-in on the same item does not replace it. */
  g_signal_emit_by_name(f.player, "missing-plugin", "Some decoder", "gstreamer|1.0|x|y|decoder-z");
  g_assert_cmpstr(gtk_label_get_text(title), ==, "Unplayable Content");
  errors.disconnect();

  /* The next item clears it; a missing decoder stops the player. */
  queue_fixture(f.player, "unknown-codec.mp4");
  g_assert_true(velmora_queue_select_index(queue, 1));
  g_assert_true(wait_until([&] { return !gtk_widget_get_visible(status); }));
  velmora_player_play(f.player);
  g_assert_true(wait_until([&] { return g_strcmp0(gtk_label_get_text(title), "Missing Plugin") == 0; }));
  g_assert_true(gtk_widget_get_visible(status));
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_STOPPED));

  /* "meta/" reports are ignored. */
  queue_fixture(f.player, "h264-aac.mp4");
  g_assert_true(velmora_queue_select_index(queue, 2));
  g_assert_true(wait_until([&] { return !gtk_widget_get_visible(status); }));
  g_signal_emit_by_name(f.player, "missing-plugin", "meta/x-foo", "detail");
  g_assert_false(gtk_widget_get_visible(status));

  /* Buffering shows the animation. */
  GstElement *identity = gst_element_factory_make("identity", "buffering-source");
  gst_object_ref(identity);
  velmora_player_set_audio_filter(f.player, identity);
  velmora_player_play(f.player);
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_false(gtk_widget_get_visible(animation));
  gst_element_post_message(identity, gst_message_new_buffering(GST_OBJECT(identity), 20));
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_BUFFERING));
  g_assert_true(gtk_widget_get_visible(animation));
  gst_element_post_message(identity, gst_message_new_buffering(GST_OBJECT(identity), 100));
  g_assert_true(wait_for_state(f.player, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_false(gtk_widget_get_visible(animation));
  gst_object_unref(identity);
}

/* Children from UI files, property notification, and the rejected child
 * type. */
void test_buildable_and_properties() {
  tolerate_gstreamer_warnings();
  /* This program links the library's objects, whose symbols GtkBuilder
   * cannot look up. */
  g_type_ensure(VELMORA_GTK_TYPE_VIDEO);
  GtkBuilder *builder = gtk_builder_new_from_string(
      "<interface><object class='VelmoraGtkVideo' id='video'>"
      "<property name='fade-delay'>1234</property>"
      "<child type='overlay'><object class='GtkLabel' id='plain'/></child>"
      "<child type='fading-overlay'><object class='GtkLabel' id='fading'><property name='halign'>end</property>"
      "</object></child>"
      "<child><object class='GtkEventControllerKey'/></child>"
      "</object></interface>",
      -1);
  auto *video = GTK_WIDGET(gtk_builder_get_object(builder, "video"));
  GtkWidget *plain = GTK_WIDGET(gtk_builder_get_object(builder, "plain"));
  GtkWidget *fading = GTK_WIDGET(gtk_builder_get_object(builder, "fading"));
  g_object_ref_sink(video);
  g_object_unref(builder);

  GtkWidget *overlay = gtk_widget_get_first_child(video);
  g_assert_true(gtk_widget_get_parent(plain) == overlay);
  GtkWidget *revealer = gtk_widget_get_parent(fading);
  g_assert_true(GTK_IS_REVEALER(revealer));
  g_assert_true(gtk_widget_get_parent(revealer) == overlay);
  g_assert_cmpint(gtk_widget_get_halign(revealer), ==, GTK_ALIGN_END);
  g_assert_cmpuint(gtk_revealer_get_transition_duration(GTK_REVEALER(revealer)), ==, 800);
  g_assert_false(gtk_widget_get_visible(revealer));
  gtk_widget_set_valign(fading, GTK_ALIGN_START);
  g_assert_cmpint(gtk_widget_get_valign(revealer), ==, GTK_ALIGN_START);

  auto *self = VELMORA_GTK_VIDEO(video);
  g_assert_cmpuint(velmora_gtk_video_get_fade_delay(self), ==, 1234);
  g_assert_cmpuint(velmora_gtk_video_get_touch_fade_delay(self), ==, 5000);
  signal_counter notifies;
  notifies.connect(video, "notify::fade-delay");
  velmora_gtk_video_set_fade_delay(self, 1234);
  velmora_gtk_video_set_touch_fade_delay(self, 7);
  g_assert_cmpint(notifies.count, ==, 1);
  notifies.disconnect();
  g_assert_cmpuint(velmora_gtk_video_get_touch_fade_delay(self), ==, 7);
  velmora_gtk_video_set_auto_inhibit(self, TRUE);
  g_assert_true(velmora_gtk_video_get_auto_inhibit(self));
  g_assert_false(velmora_gtk_video_get_inhibited(self));
  g_assert_cmpstr(gtk_widget_get_css_name(video), ==, "velmora-gtk-video");
  assert_role(video, GTK_ACCESSIBLE_ROLE_GENERIC);
  g_object_unref(video);

  g_test_expect_message("Velmora", G_LOG_LEVEL_CRITICAL, "'bogus' is not a valid child type of 'VelmoraGtkVideo'");
  builder = gtk_builder_new_from_string("<interface><object class='VelmoraGtkVideo' id='video'>"
                                        "<child type='bogus'><object class='GtkLabel'/></child>"
                                        "</object></interface>",
                                        -1);
  g_test_assert_expected_messages();
  g_object_ref_sink(gtk_builder_get_object(builder, "video"));
  GObject *rejected = gtk_builder_get_object(builder, "video");
  g_object_unref(builder);
  g_object_unref(rejected);
}

guint count_entries(const gchar *dir) {
  guint n = 0;
  if (DIR *d = opendir(dir)) {
    while (readdir(d))
      n++;
    closedir(d);
  }
  return n;
}

/* Create, play, destroy: nothing is left behind (the sanitizer build checks
 * memory; threads and file descriptors are counted here). */
void test_lifecycle() {
  tolerate_gstreamer_warnings();
  guint threads = 0, fds = 0;
  const guint cycles = velmora_test::load_size(50, 10);
  for (guint cycle = 0; cycle < cycles; cycle++) {
    GtkWidget *video = velmora_gtk_video_new();
    gpointer weak_video = video, weak_player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
    g_object_add_weak_pointer(G_OBJECT(video), &weak_video);
    g_object_add_weak_pointer(G_OBJECT(weak_player), &weak_player);
    GtkWindow *window = show_in_window(video, 320, 180);
    VelmoraPlayer *player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
    queue_fixture(player, cycle % 2 ? "h264-aac.mp4" : "video-only.mp4");
    velmora_player_play(player);
    g_assert_true(wait_until([player] { return velmora_player_get_state(player) == VELMORA_PLAYER_STATE_PLAYING; }));
    /* Closed while playing. */
    destroy_window(window);
    g_assert_null(weak_video);
    g_assert_true(wait_until([&] { return weak_player == nullptr; }));

    if (cycle == 1) {
      threads = count_entries("/proc/self/task");
      fds = count_entries("/proc/self/fd");
    }
  }
  /* Workers end just after their player is finalized; pools may keep a
   * thread or two warm. */
  g_assert_true(wait_until([threads] { return count_entries("/proc/self/task") <= threads + 2; }));
  g_assert_true(wait_until([fds] { return count_entries("/proc/self/fd") <= fds; }));
}

} // namespace

int main(int argc, char **argv) {
  init(&argc, &argv);

  g_test_add_func("/video/sink", test_sink);
  g_test_add_func("/video/sink-frames-before-widget", test_sink_frames_before_widget);
  g_test_add_func("/video/other-sinks", test_other_sinks);
  g_test_add_func("/video/no-plugin", test_no_plugin);
  g_test_add_func("/video/fading", test_fading);
  g_test_add_func("/video/motion-throttle", test_motion_throttle);
  g_test_add_func("/video/clicks", test_clicks);
  g_test_add_func("/video/taps", test_taps);
  g_test_add_func("/video/status-per-item", test_status_per_item);
  g_test_add_func("/video/buildable-and-properties", test_buildable_and_properties);
  g_test_add_func("/video/lifecycle", test_lifecycle);
  return g_test_run();
}
