/* Tests of the seek bar: time texts, following a playing player, real drags
 * and drops seen as seek events in the pipeline, touchpad scrubbing, marks
 * and their colours, marker titles under the pointer, accessibility. */
#include "velmora-gtk-test-utils.h"

#include "velmora-gtk-seek-bar-private.h"

#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace velmora_gtk_test;

namespace {

constexpr GstSeekFlags method_flags_mask =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_KEY_UNIT |
                              GST_SEEK_FLAG_SNAP_BEFORE | GST_SEEK_FLAG_SNAP_AFTER);

/* The flags by which a seek's method shows in the pipeline. */
GstSeekFlags flags_of_method(VelmoraPlayerSeekMethod method) {
  switch (method) {
  case VELMORA_PLAYER_SEEK_METHOD_ACCURATE:
    return GST_SEEK_FLAG_ACCURATE;
  case VELMORA_PLAYER_SEEK_METHOD_FAST:
    return static_cast<GstSeekFlags>(GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST);
  default:
    return GST_SEEK_FLAG_NONE;
  }
}

/* Seek events reaching the player's sinks, told apart by sequence number:
 * playbin may hand one seek to several sinks. */
struct SeekProbe {
  struct Seek {
    guint32 seqnum;
    GstSeekFlags flags;
    gint64 start;
  };

  std::mutex mutex;
  std::vector<Seek> seeks;

  void attach(GstElement *sink) {
    g_autoptr(GstPad) pad = gst_element_get_static_pad(sink, "sink");
    g_assert_nonnull(pad);
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) noexcept -> GstPadProbeReturn {
          GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
          if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK)
            return GST_PAD_PROBE_OK;

          auto *self = static_cast<SeekProbe *>(data);
          Seek seek;
          gst_event_parse_seek(event, nullptr, nullptr, &seek.flags, nullptr, &seek.start, nullptr,
                               nullptr);
          seek.seqnum = gst_event_get_seqnum(event);

          std::scoped_lock lock(self->mutex);
          for (const Seek &seen : self->seeks) {
            if (seen.seqnum == seek.seqnum)
              return GST_PAD_PROBE_OK;
          }
          self->seeks.push_back(seek);
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
  }

  std::vector<Seek> get() {
    std::scoped_lock lock(mutex);
    return seeks;
  }
};

/* A video widget playing to fakesinks (the bar needs no picture) with a seek
 * bar along its bottom, in a window. */
struct Scene {
  GtkWindow *window = nullptr;
  GtkWidget *video = nullptr;
  VelmoraPlayer *player = nullptr;
  GtkWidget *bar = nullptr;
  GtkWidget *scale = nullptr;
  GtkPopover *popover = nullptr;
  SeekProbe *probe = nullptr;

  /* Changes of the scale's value, and what the scale showed when the player
   * last reported "seek-done" (before the bar's own handler ran). */
  gint value_changes = 0;
  gint seek_dones = 0;
  gint value_changes_at_seek_done = -1;
  gdouble value_at_seek_done = -1;

  /* @bar: the seek bar to use (floating), or null for a new one. */
  explicit Scene(GtkWidget *seek_bar = nullptr) {
    tolerate_gstreamer_warnings();
    probe = new SeekProbe();

    video = velmora_gtk_video_new();
    player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
    for (const gchar *name : {"video", "audio"}) {
      GstElement *sink = gst_element_factory_make("fakesink", nullptr);
      g_object_set(sink, "sync", TRUE, nullptr);
      probe->attach(sink);
      if (g_str_equal(name, "video"))
        velmora_player_set_video_sink(player, sink);
      else
        velmora_player_set_audio_sink(player, sink);
    }

    bar = seek_bar ? seek_bar : velmora_gtk_seek_bar_new();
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

    g_signal_connect_swapped(scale, "value-changed",
                             G_CALLBACK(+[](Scene *self) noexcept { self->value_changes++; }),
                             this);
    /* Connected before the bar maps, so it runs before the bar's handler. */
    g_signal_connect_swapped(player, "seek-done", G_CALLBACK(+[](Scene *self) noexcept {
                               self->seek_dones++;
                               self->value_changes_at_seek_done = self->value_changes;
                               self->value_at_seek_done = self->value();
                             }),
                             this);

    window = show_in_window(video, 480, 200);
    g_assert_true(wait_until([this] { return gtk_widget_get_width(scale) > 100; }));
  }

  ~Scene() {
    pointer_move_away();
    velmora_player_stop(player);
    destroy_window(window);
    delete probe;
  }

  Scene(const Scene &) = delete;
  Scene &operator=(const Scene &) = delete;

  gdouble value() const { return gtk_range_get_value(GTK_RANGE(scale)); }
  gdouble upper() const {
    return gtk_adjustment_get_upper(gtk_range_get_adjustment(GTK_RANGE(scale)));
  }

  const gchar *label_text(guint index) const {
    /* The position label (0) and the duration label (1), inside their
     * revealers. */
    GtkWidget *revealer = index == 0 ? gtk_widget_get_first_child(bar)
                                     : gtk_widget_get_next_sibling(GTK_WIDGET(popover));
    return gtk_label_get_text(GTK_LABEL(gtk_revealer_get_child(GTK_REVEALER(revealer))));
  }

  /* Loads @name paused, optionally seeking to @position. */
  void load_paused(const gchar *name, gdouble position = -1) {
    queue_fixture(player, name);
    velmora_player_pause(player);
    g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
    g_assert_true(wait_until([this] { return upper() > 0; }));
    if (position >= 0)
      seek_and_wait(position);
  }

  void seek_and_wait(gdouble position) {
    signal_counter done;
    done.connect(player, "seek-done");
    velmora_player_seek(player, position);
    g_assert_true(done.wait_for(1, 2 * velmora_test::default_timeout_s));
    done.disconnect();
  }

  /* The x of @value along the scale, in the scale's coordinates. */
  gdouble x_of(gdouble value) const {
    gdouble width = gtk_widget_get_width(scale);
    gdouble x = 2 + (width - 4) * value / upper();
    bool rtl = gtk_widget_get_direction(scale) == GTK_TEXT_DIR_RTL;
    return rtl ? width - x : x;
  }

  gdouble y_middle() const { return gtk_widget_get_height(scale) / 2.0; }

  /* Waits until the scale's value has not changed for 200 ms. */
  void wait_still() {
    for (int i = 0; i < 25; i++) {
      gint changes = value_changes;
      run_for(200);
      if (changes == value_changes)
        return;
    }
    g_assert_not_reached();
  }

  /* The marks on the scale: the "mark" nodes of both rows. */
  std::vector<GtkWidget *> marks() const {
    std::vector<GtkWidget *> result;
    for (GtkWidget *row = gtk_widget_get_first_child(scale); row;
         row = gtk_widget_get_next_sibling(row)) {
      if (!g_str_equal(gtk_widget_get_css_name(row), "marks"))
        continue;
      for (GtkWidget *mark = gtk_widget_get_first_child(row); mark;
           mark = gtk_widget_get_next_sibling(mark))
        result.push_back(mark);
    }
    return result;
  }
};

void add_marker(VelmoraMediaItem *item, VelmoraMarkerType type, const gchar *title, gdouble start) {
  VelmoraMarker *marker = velmora_marker_new(type, title, start, start + 0.5);
  velmora_timeline_insert_marker(velmora_media_item_get_timeline(item), marker);
  gst_object_unref(marker);
}

/* Appends @name with markers to the queue. */
VelmoraMediaItem *queue_with_markers(
    VelmoraPlayer *player, const gchar *name,
    std::initializer_list<std::tuple<VelmoraMarkerType, const gchar *, gdouble>> markers) {
  VelmoraMediaItem *item = fixture_item(name);
  for (const auto &[type, title, start] : markers)
    add_marker(item, type, title, start);
  velmora_queue_add_item(velmora_player_get_queue(player), item);
  return item;
}

/* Time texts. A position of an hour or more keeps its hours even when the
 * duration is short or unknown. */
void test_time_text() {
  const struct {
    gdouble seconds;
    bool with_hours;
    const gchar *expected;
  } cases[] = {
      {0, false, "00:00"},        {59.99, false, "00:59"},     {3599, false, "59:59"},
      {3599.999, false, "59:59"}, {3600, true, "01:00:00"},    {125, true, "00:02:05"},
      {3725, false, "01:02:05"},  {360059, true, "100:00:59"}, {-1, false, "00:00"},
      {NAN, true, "00:00:00"},
  };

  for (const auto &c : cases) {
    g_autofree gchar *text = velmora::gtk::seek_bar_format_time(c.seconds, c.with_hours);
    g_test_message("%lf (hours: %d) -> %s", c.seconds, c.with_hours, text);
    g_assert_cmpstr(text, ==, c.expected);
  }
  g_assert_cmpfloat(velmora::gtk::seek_bar_hours_threshold, ==, 3600);
}

/* Both labels switch form with the duration; the scale is a labelled slider
 * whose value text reads "position of duration". */
void test_labels() {
  Scene scene;

  assert_role(scene.bar, GTK_ACCESSIBLE_ROLE_GENERIC);
  assert_role(scene.scale, GTK_ACCESSIBLE_ROLE_SLIDER);
  assert_label(scene.scale, "Position");
  gtk_test_accessible_assert_property(GTK_ACCESSIBLE(scene.scale),
                                      GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, "00:00 of 00:00");

  /* Seventy minutes: hours on both labels. */
  scene.load_paused("hour-long.mkv", 3725);
  g_assert_true(wait_until([&] { return g_str_equal(scene.label_text(0), "01:02:05"); }));
  g_assert_cmpstr(scene.label_text(1), ==, "01:10:00");
  gtk_test_accessible_assert_property(GTK_ACCESSIBLE(scene.scale),
                                      GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, "01:02:05 of 01:10:00");

  /* Three seconds: both labels drop the hours at once. */
  VelmoraQueue *queue = velmora_player_get_queue(scene.player);
  queue_fixture(scene.player, "av-chapters.mkv");
  velmora_queue_select_index(queue, 1);
  g_assert_true(wait_until([&] { return g_str_equal(scene.label_text(1), "00:03"); }));
  /* Its three chapters (from the file's table of contents) are marked. */
  g_assert_true(wait_until([&] { return scene.marks().size() == 6; }));
  g_assert_true(wait_until([&] { return g_str_equal(scene.label_text(0), "00:00"); }));
  gtk_test_accessible_assert_property(GTK_ACCESSIBLE(scene.scale),
                                      GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, "00:00 of 00:03");

  /* And back: the position label takes the hours again with the duration. */
  velmora_queue_select_index(queue, 0);
  g_assert_true(wait_until([&] { return g_str_equal(scene.label_text(1), "01:10:00"); }));
  g_assert_cmpstr(scene.label_text(0), ==, "00:00:00");
}

/* While playing the scale moves only when the position crosses a whole
 * second; pausing shows the exact position. */
void test_follow() {
  Scene scene;
  struct Record {
    bool pausing = false;
    std::vector<gdouble> playing; /* applied before the pause was asked */
  } record;
  signal_counter positions;

  /* Seventy minutes: no end of stream however slow the machine. */
  scene.load_paused("hour-long.mkv");
  record.playing.push_back(scene.value());
  g_signal_connect(scene.scale, "value-changed",
                   G_CALLBACK(+[](GtkRange *range, Record *r) noexcept {
                     if (!r->pausing)
                       r->playing.push_back(gtk_range_get_value(range));
                   }),
                   &record);
  positions.connect(scene.player, "notify::position");

  velmora_player_play(scene.player);
  g_assert_true(wait_until([&] { return scene.value() >= 2; }));
  const gdouble applied = scene.value();
  g_assert_true(wait_until(
      [&] { return velmora_player_get_position(scene.player) >= std::trunc(applied) + 0.3; }));
  record.pausing = true;
  velmora_player_pause(scene.player);
  g_assert_true(wait_for_state(scene.player, VELMORA_PLAYER_STATE_PAUSED));
  run_for(200);

  /* Every position applied while playing left the whole second applied
   * before it: a busy machine may skip a second, never add one. */
  g_assert_cmpint(positions.count, >=, 10);
  g_assert_cmpuint(record.playing.size(), >=, 2);
  for (size_t i = 1; i < record.playing.size(); i++) {
    g_test_message("applied %lf after %lf", record.playing[i], record.playing[i - 1]);
    g_assert_cmpfloat(record.playing[i], >=, std::trunc(record.playing[i - 1]) + 1);
  }

  /* Paused: exactly the player's position, although it may lie within the
   * second applied last. */
  gdouble paused_at = velmora_player_get_position(scene.player);
  g_test_message("paused at %lf", paused_at);
  g_assert_cmpfloat(std::fabs(scene.value() - paused_at), <, 1e-9);

  positions.disconnect();
  g_signal_handlers_disconnect_by_data(scene.scale, &record);
}

/* A real drag: the scale ignores the playing position while the slider is
 * held, seeks once at the drop with the bar's method (never FAST on a
 * chapter's start) and keeps the drop point until the seek is done. */
struct DragCase {
  const gchar *path;
  VelmoraPlayerSeekMethod method;
  gdouble target; /* seconds; 1200 is the start of the second chapter */
  VelmoraPlayerSeekMethod expected;
};

void test_drag(gconstpointer data) {
  const auto *c = static_cast<const DragCase *>(data);
  if (!require_pointer())
    return;

  Scene scene;
  velmora_gtk_seek_bar_set_seek_method(VELMORA_GTK_SEEK_BAR(scene.bar), c->method);
  /* Seventy minutes, so that no end of stream comes during a slow drag. */
  g_autoptr(VelmoraMediaItem) item =
      queue_with_markers(scene.player, "hour-long.mkv",
                         {{VELMORA_MARKER_TYPE_CHAPTER, "One", 0},
                          {VELMORA_MARKER_TYPE_CHAPTER, "Two", 1200},
                          {VELMORA_MARKER_TYPE_CHAPTER, "Three", 2400}});
  velmora_player_play(scene.player);
  g_assert_true(wait_until([&] { return scene.marks().size() == 6; }));
  g_assert_true(wait_until([&] { return velmora_player_get_position(scene.player) >= 0.3; }));

  /* Press on the trough, drag to the target and hold there. */
  drag(scene.scale, scene.x_of(3600), scene.y_middle(), scene.x_of(c->target), scene.y_middle(), 8,
       false);
  g_assert_true(gtk_widget_has_css_class(scene.scale, "dragging"));
  /* A busy machine may still hold motions back. */
  auto near_target = [&] { return std::fabs(scene.value() - c->target) < 100; };
  /* A busy machine may merge or hold back motions: move again, by a pixel
   * to and fro, until the slider got there. */
  for (int i = 0; i < 10 && !wait_until(near_target, 3); i++) {
    send_motion(scene.scale, scene.x_of(c->target) + (i % 2 ? 0 : 1), scene.y_middle());
    sync_input();
  }
  if (!near_target())
    g_error("the drag ended at %lf, not near %lf", scene.value(), c->target);
  scene.wait_still();
  gdouble held = scene.value();
  if (c->target == 1200)
    g_assert_cmpfloat(held, ==, 1200); /* the slider snaps to the mark */

  gint changes = scene.value_changes;
  run_for(400);
  g_assert_cmpint(scene.value_changes, ==, changes);
  g_assert_cmpuint(scene.probe->get().size(), ==, 0);
  g_assert_cmpint(velmora_player_get_state(scene.player), ==, VELMORA_PLAYER_STATE_PLAYING);

  /* Drop: one seek; the scale shows the drop point until "seek-done". */
  const gint dones = scene.seek_dones;
  button(1, false);
  g_assert_true(wait_until([&] { return scene.seek_dones > dones; }));
  g_assert_cmpint(scene.value_changes_at_seek_done, ==, changes);
  g_assert_cmpfloat(scene.value_at_seek_done, ==, held);

  auto seeks = scene.probe->get();
  g_assert_cmpuint(seeks.size(), ==, 1);
  g_assert_cmpint(seeks[0].flags & method_flags_mask, ==, flags_of_method(c->expected));
  g_assert_cmpint(seeks[0].start, ==, static_cast<gint64>(held * GST_SECOND));

  /* Following again. */
  g_assert_true(wait_until([&] {
    return std::fabs(scene.value() - velmora_player_get_position(scene.player)) < 1 &&
           scene.value() != held;
  }));
  run_for(300);
  g_assert_cmpuint(scene.probe->get().size(), ==, 1);
}

/* A click on the bar of a stopped player seeks to nothing ("seek-done"
 * never comes): the bar follows the player again from its next state
 * change instead of staying frozen. */
void test_ignored_seek() {
  if (!require_pointer())
    return;
  Scene scene;
  /* Seventy minutes: no end of stream pauses the player during the test. */
  scene.load_paused("hour-long.mkv");
  velmora_player_stop(scene.player);
  g_assert_true(wait_for_state(scene.player, VELMORA_PLAYER_STATE_STOPPED));
  run_for(200);
  g_assert_cmpfloat(scene.upper(), >, 3600);

  click(scene.scale, scene.x_of(3900), scene.y_middle());
  g_assert_true(wait_until(
      [&] { return scene.value() > 3600 && !gtk_widget_has_css_class(scene.scale, "dragging"); }));

  /* Frozen, the scale would keep the click, or the position it showed if
   * the player paused on its way to playing. */
  velmora_player_play(scene.player);
  g_assert_true(wait_until([&] { return scene.value() >= 1 && scene.value() < 600; }));
  g_assert_cmpuint(scene.probe->get().size(), ==, 0);
}

/* Scroll sequences (touchpads) scrub like a drag: one seek, when the
 * sequence ends, to where the scroll left the scale. A wheel without a
 * sequence only moves the scale. */
void test_scrub() {
  if (!require_pointer())
    return;
  Scene scene;
  /* A marker just behind: scrolling past it must not stick to it. */
  g_autoptr(VelmoraMediaItem) item = queue_with_markers(
      scene.player, "hour-long.mkv", {{VELMORA_MARKER_TYPE_CHAPTER, "Near", 1790}});
  velmora_player_pause(scene.player);
  g_assert_true(wait_until([&] { return scene.marks().size() == 2; }));
  scene.seek_and_wait(1800);
  const size_t setup_seeks = scene.probe->get().size();

  GtkEventController *controller = nullptr;
  g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(scene.scale);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); i++) {
    g_autoptr(GObject) object = G_OBJECT(g_list_model_get_item(controllers, i));
    if (GTK_IS_EVENT_CONTROLLER_SCROLL(object) &&
        gtk_event_controller_get_propagation_phase(GTK_EVENT_CONTROLLER(object)) ==
            GTK_PHASE_CAPTURE)
      controller = GTK_EVENT_CONTROLLER(object);
  }
  g_assert_nonnull(controller);

  pointer_move(scene.scale, scene.x_of(1800), scene.y_middle());
  g_assert_cmpfloat(scene.value(), ==, 1800);

  /* The test displays have no touchpad: the sequence's phases are emitted,
   * the scrolls in between are real wheel events. */
  g_signal_emit_by_name(controller, "scroll-begin");
  for (int i = 0; i < 3; i++) {
    button(5, true);
    button(5, false);
  }
  /* The first scroll starts the drag, the two others move the scale by 8 s
   * each, past the marker. */
  g_assert_true(wait_until([&] { return scene.value() == 1784; }));
  scene.wait_still();
  g_assert_true(gtk_widget_has_css_class(scene.scale, "dragging"));
  gdouble scrubbed = scene.value();
  g_assert_cmpuint(scene.probe->get().size(), ==, setup_seeks);

  const gint dones = scene.seek_dones;
  g_signal_emit_by_name(controller, "scroll-end");
  g_assert_false(gtk_widget_has_css_class(scene.scale, "dragging"));
  g_assert_true(wait_until([&] { return scene.seek_dones > dones; }));
  g_assert_cmpfloat(scene.value_at_seek_done, ==, scrubbed);

  auto seeks = scene.probe->get();
  g_assert_cmpuint(seeks.size(), ==, setup_seeks + 1);
  g_assert_cmpint(seeks.back().start, ==, static_cast<gint64>(scrubbed * GST_SECOND));

  /* No sequence: the scale moves, nothing seeks. */
  button(4, true);
  button(4, false);
  g_assert_true(wait_until([&] { return scene.value() > scrubbed; }));
  run_for(300);
  g_assert_false(gtk_widget_has_css_class(scene.scale, "dragging"));
  g_assert_cmpuint(scene.probe->get().size(), ==, setup_seeks + 1);
}

/* Custom markers get coloured marks, once the duration is known; an
 * application's style sheet overrides the library's colours. */
void test_marks(gconstpointer data) {
  const GtkTextDirection direction = static_cast<GtkTextDirection>(GPOINTER_TO_INT(data));
  gtk_widget_set_default_direction(direction);

  Scene scene;
  g_autoptr(VelmoraMediaItem) item =
      queue_with_markers(scene.player, "h264-aac.mp4",
                         {{VELMORA_MARKER_TYPE_CUSTOM_1, "One", 0.6},
                          {VELMORA_MARKER_TYPE_CUSTOM_2, "Two", 1.5},
                          {VELMORA_MARKER_TYPE_CUSTOM_3, "Three", 2.4},
                          {VELMORA_MARKER_TYPE_CHAPTER, "Plain", 2.8}});

  /* Markers without a duration: nothing to place them on yet. */
  run_for(200);
  g_assert_cmpfloat(scene.upper(), ==, 0);
  g_assert_cmpuint(scene.marks().size(), ==, 0);

  velmora_player_pause(scene.player);
  g_assert_true(wait_until([&] { return scene.marks().size() == 8; }));
  wait_frames(scene.bar, 2);

  const struct {
    const gchar *css_class;
    gdouble start;
    test::Rgba color;
  } expected[] = {
      {"custom1", 0.6, {255, 99, 71, 255}},  /* tomato */
      {"custom2", 1.5, {218, 165, 32, 255}}, /* goldenrod */
      {"custom3", 2.4, {50, 205, 50, 255}},  /* limegreen */
  };
  const test::Rgba override_color = {0, 0, 255, 255};

  GtkCssProvider *provider = gtk_css_provider_new();
  gtk_css_provider_load_from_string(provider, "mark.custom1 indicator { color: rgb(0, 0, 255); }");

  for (bool overridden : {false, true}) {
    if (overridden) {
      gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                                 GTK_STYLE_PROVIDER(provider),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      wait_frames(scene.bar, 2);
    }

    g_autoptr(GdkTexture) texture = render_widget(scene.bar);
    test::Pixels pixels(texture);
    guint coloured = 0;

    for (GtkWidget *mark : scene.marks()) {
      GtkWidget *indicator = gtk_widget_get_first_child(mark);
      graphene_rect_t bounds;
      g_assert_true(gtk_widget_compute_bounds(indicator, scene.bar, &bounds));
      gint x = static_cast<gint>(bounds.origin.x + bounds.size.width / 2);
      gint y = static_cast<gint>(bounds.origin.y + bounds.size.height / 2);

      bool custom = false;
      for (const auto &e : expected) {
        if (!gtk_widget_has_css_class(mark, e.css_class))
          continue;
        custom = true;
        coloured++;

        /* Where the mark lies says which marker it is, in either direction. */
        graphene_point_t scale_point;
        const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), 0.f);
        g_assert_true(gtk_widget_compute_point(scene.bar, scene.scale, &point, &scale_point));
        g_assert_cmpfloat(std::fabs(scale_point.x - scene.x_of(e.start)), <, 16);

        test::Rgba want =
            overridden && g_str_equal(e.css_class, "custom1") ? override_color : e.color;
        TEST_ASSERT_COLOR(pixels, x, y, want);
      }
      if (!custom) {
        for (const auto &e : expected)
          g_assert_false(test::near(pixels.at(x, y), e.color, 24));
      }
    }
    g_assert_cmpuint(coloured, ==, 6);
  }

  gtk_style_context_remove_provider_for_display(gdk_display_get_default(),
                                                GTK_STYLE_PROVIDER(provider));
  g_object_unref(provider);
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
}

/* Hovering names the marker under the pointer: nothing before the first
 * one, the titled marker before an untitled one. The track follows the
 * scale's own place and direction. */
void test_hover(gconstpointer data) {
  enum Layout { LTR, RTL, SCALE_RTL_WITH_CHILD };
  const Layout layout = static_cast<Layout>(GPOINTER_TO_INT(data));
  if (!require_pointer())
    return;

  gtk_widget_set_default_direction(layout == RTL ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);

  GtkWidget *bar = nullptr;
  g_autoptr(GtkBuilder) builder = nullptr;
  if (layout == SCALE_RTL_WITH_CHILD) {
    /* A UI file appends a wide child after the duration label. */
    builder = gtk_builder_new_from_string(
        "<interface><object class='VelmoraGtkSeekBar' id='bar'>"
        "<child><object class='GtkLabel'><property name='label'>An appended wide label</property>"
        "</object></child></object></interface>",
        -1);
    bar = GTK_WIDGET(gtk_builder_get_object(builder, "bar"));
    g_assert_true(GTK_IS_LABEL(gtk_widget_get_last_child(bar)));
  }

  Scene scene(bar);
  if (layout == SCALE_RTL_WITH_CHILD)
    gtk_widget_set_direction(scene.scale, GTK_TEXT_DIR_RTL);
  /* Titles alone: with preview frames the popover shows everywhere. */
  velmora_gtk_seek_bar_set_show_previews(VELMORA_GTK_SEEK_BAR(scene.bar), FALSE);

  g_autoptr(VelmoraMediaItem) item = queue_with_markers(
      scene.player, "h264-aac.mp4",
      {{VELMORA_MARKER_TYPE_CHAPTER, "First", 1.0}, {VELMORA_MARKER_TYPE_CHAPTER, nullptr, 2.0}});
  velmora_player_pause(scene.player);
  g_assert_true(wait_until([&] { return scene.marks().size() == 4; }));
  wait_frames(scene.bar, 2);

  const struct {
    gdouble value;
    const gchar *title;
  } probes[] = {
      {0.5, nullptr}, /* before the first marker */
      {1.5, "First"},
      {2.5, "First"}, /* untitled: falls back */
      {0.3, nullptr},
  };

  for (const auto &p : probes) {
    g_test_message("hover at %lf", p.value);
    pointer_move(scene.scale, scene.x_of(p.value), scene.y_middle());
    /* The title is the last line of the popover. */
    GtkLabel *label = GTK_LABEL(gtk_widget_get_last_child(gtk_popover_get_child(scene.popover)));
    if (p.title) {
      g_assert_true(wait_until([&] {
        return gtk_widget_get_visible(GTK_WIDGET(scene.popover)) &&
               g_str_equal(gtk_label_get_text(label), p.title);
      }));
    } else {
      g_assert_true(wait_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(scene.popover)); }));
      run_for(200);
      g_assert_false(gtk_widget_get_visible(GTK_WIDGET(scene.popover)));
    }
  }

  pointer_move_away();
  g_assert_true(wait_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(scene.popover)); }));
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
}

/* Properties notify on change only; hiding the labels hides both. */
void test_properties() {
  GtkWidget *bar = g_object_ref_sink(velmora_gtk_seek_bar_new());
  GtkWidget *position_revealer = gtk_widget_get_first_child(bar);
  GtkWidget *duration_revealer = gtk_widget_get_last_child(bar);

  g_assert_true(velmora_gtk_seek_bar_get_reveal_labels(VELMORA_GTK_SEEK_BAR(bar)));
  g_assert_cmpint(velmora_gtk_seek_bar_get_seek_method(VELMORA_GTK_SEEK_BAR(bar)), ==,
                  VELMORA_PLAYER_SEEK_METHOD_NORMAL);

  const struct {
    const gchar *name;
    gint value;
  } cases[] = {
      {"reveal-labels", FALSE},
      {"seek-method", VELMORA_PLAYER_SEEK_METHOD_FAST},
      {"seek-method", VELMORA_PLAYER_SEEK_METHOD_ACCURATE},
  };

  for (const auto &c : cases) {
    g_autofree gchar *signal = g_strdup_printf("notify::%s", c.name);
    signal_counter notified;
    notified.connect(bar, signal);
    for (int i = 0; i < 2; i++)
      g_object_set(bar, c.name, c.value, nullptr);
    g_assert_cmpint(notified.count, ==, 1);
    notified.disconnect();

    gint read = 0;
    g_object_get(bar, c.name, &read, nullptr);
    g_assert_cmpint(read, ==, c.value);
  }

  g_assert_false(gtk_revealer_get_reveal_child(GTK_REVEALER(position_revealer)));
  g_assert_false(gtk_revealer_get_reveal_child(GTK_REVEALER(duration_revealer)));
  velmora_gtk_seek_bar_set_reveal_labels(VELMORA_GTK_SEEK_BAR(bar), TRUE);
  g_assert_true(gtk_revealer_get_reveal_child(GTK_REVEALER(duration_revealer)));

  g_assert_true(gtk_widget_compute_expand(bar, GTK_ORIENTATION_HORIZONTAL));
  g_assert_false(gtk_widget_compute_expand(bar, GTK_ORIENTATION_VERTICAL));

  g_assert_finalize_object(bar);
}

} // namespace

int main(int argc, char **argv) {
  init(&argc, &argv);
  warm_up_renderer();
  /* Revealers and popovers show at once. */
  set_animations(FALSE);
  /* A press that a busy machine follows late with motion must not turn into
   * a long press: that puts GTK scales into their slow fine-tuning mode. */
  g_object_set(gtk_settings_get_default(), "gtk-long-press-time", 60000, nullptr);

  g_test_add_func("/seek-bar/time-text", test_time_text);
  g_test_add_func("/seek-bar/properties", test_properties);
  g_test_add_func("/seek-bar/labels", test_labels);
  g_test_add_func("/seek-bar/follow", test_follow);

  static const DragCase drags[] = {
      {"/seek-bar/drag/fast", VELMORA_PLAYER_SEEK_METHOD_FAST, 1750,
       VELMORA_PLAYER_SEEK_METHOD_FAST},
      {"/seek-bar/drag/fast-on-chapter", VELMORA_PLAYER_SEEK_METHOD_FAST, 1200,
       VELMORA_PLAYER_SEEK_METHOD_NORMAL},
      {"/seek-bar/drag/accurate-on-chapter", VELMORA_PLAYER_SEEK_METHOD_ACCURATE, 1200,
       VELMORA_PLAYER_SEEK_METHOD_ACCURATE},
  };
  for (const auto &d : drags)
    g_test_add_data_func(d.path, &d, test_drag);

  g_test_add_func("/seek-bar/ignored-seek", test_ignored_seek);
  g_test_add_func("/seek-bar/scrub", test_scrub);
  g_test_add_data_func("/seek-bar/marks/ltr", GINT_TO_POINTER(GTK_TEXT_DIR_LTR), test_marks);
  g_test_add_data_func("/seek-bar/marks/rtl", GINT_TO_POINTER(GTK_TEXT_DIR_RTL), test_marks);
  g_test_add_data_func("/seek-bar/hover/ltr", GINT_TO_POINTER(0), test_hover);
  g_test_add_data_func("/seek-bar/hover/rtl", GINT_TO_POINTER(1), test_hover);
  g_test_add_data_func("/seek-bar/hover/scale-rtl-with-child", GINT_TO_POINTER(2), test_hover);

  return g_test_run();
}
