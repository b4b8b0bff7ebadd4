/* The simple controls and their extra menu in a video widget with a real
 * player: width adaptation (time labels, the fullscreen button's move), the
 * volume and speed spin buttons (input, output in a comma-decimal locale,
 * following the player only while the menu is open), the stream lists of a
 * file with several streams, and the subtitle entries. Clicks are real X
 * input. */
#include "velmora-gtk-test-utils.h"

#include <clocale>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

using namespace velmora_gtk_test;

namespace {

/* Depth first search under @root. */
template <typename Match> GtkWidget *find(GtkWidget *root, Match match) {
  if (match(root))
    return root;
  for (GtkWidget *child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find(child, match))
      return found;
  }
  return nullptr;
}

GtkWidget *find_type(GtkWidget *root, GType type) {
  return find(root, [type](GtkWidget *w) { return g_type_is_a(G_OBJECT_TYPE(w), type); });
}

void click_center(GtkWidget *widget) {
  click(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
}

/* A video widget in a window of @width with the simple controls over it (a
 * plain overlay: they never fade here). */
struct controls_window {
  GtkWindow *window = nullptr;
  GtkWidget *video = nullptr;
  GtkWidget *controls = nullptr;
  VelmoraPlayer *player = nullptr;

  explicit controls_window(gint width = 800, gint height = 480) {
    video = velmora_gtk_video_new();
    player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
    controls = velmora_gtk_simple_controls_new();
    velmora_gtk_video_add_overlay(VELMORA_GTK_VIDEO(video), controls);
    window = show_in_window(video, width, height);
  }
  ~controls_window() { destroy_window(window); }

  GtkWidget *seek_bar() const { return find_type(controls, VELMORA_GTK_TYPE_SEEK_BAR); }
  GtkWidget *menu() const {
    return GTK_WIDGET(
        velmora_gtk_simple_controls_get_extra_menu_button(VELMORA_GTK_SIMPLE_CONTROLS(controls)));
  }
  GtkWidget *menu_button() const { return gtk_widget_get_first_child(menu()); }
  GtkWidget *popover() const {
    return GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu_button())));
  }
  GtkSpinButton *spin(guint index) const {
    std::vector<GtkWidget *> spins;
    collect(popover(), GTK_TYPE_SPIN_BUTTON, spins);
    g_assert_cmpuint(spins.size(), ==, 2);
    return GTK_SPIN_BUTTON(spins[index]);
  }
  GtkSpinButton *volume_spin() const { return spin(0); }
  GtkSpinButton *speed_spin() const { return spin(1); }

  void resize(gint width) {
    gtk_window_set_default_size(window, width, 480);
    g_assert_true(wait_until([&] { return gtk_widget_get_width(controls) == width; }));
    wait_frames(GTK_WIDGET(window), 2);
  }

  void open_menu() {
    gtk_menu_button_popup(GTK_MENU_BUTTON(menu_button()));
    g_assert_true(wait_until([&] { return gtk_widget_get_mapped(popover()); }));
    wait_frames(popover(), 2);
  }
  void close_menu() {
    gtk_menu_button_popdown(GTK_MENU_BUTTON(menu_button()));
    g_assert_true(wait_until([&] { return !gtk_widget_get_mapped(popover()); }));
  }

  /* An entry of the popover's menu, by its text. */
  GtkWidget *menu_entry(const gchar *text) const {
    return find(popover(), [text](GtkWidget *w) {
      if (g_strcmp0(G_OBJECT_TYPE_NAME(w), "GtkModelButton") != 0)
        return false;
      g_autofree gchar *entry_text = nullptr;
      g_object_get(w, "text", &entry_text, nullptr);
      return g_strcmp0(entry_text, text) == 0;
    });
  }
  bool menu_entry_shown(const gchar *text) const {
    GtkWidget *entry = menu_entry(text);
    return entry && gtk_widget_get_visible(entry);
  }
  void open_submenu(const gchar *text) {
    GtkWidget *entry = menu_entry(text);
    g_assert_nonnull(entry);
    click_center(entry);
    g_assert_true(wait_until([&] {
      g_autofree gchar *visible = nullptr;
      g_object_get(popover(), "visible-submenu", &visible, nullptr);
      return g_strcmp0(visible, text) == 0;
    }));
    /* Until the submenu has slid in and the popover has grown to it: on
     * Wayland each size step goes through the compositor and ends later,
     * and a click meanwhile lands where the rows are not yet. */
    GtkStack *stack = GTK_STACK(find_type(popover(), GTK_TYPE_STACK));
    g_assert_true(wait_until([stack] { return !gtk_stack_get_transition_running(stack); }));
    wait_frames(popover(), 2);
  }
};

/* Width adaptation: at 560 px or less the seek bar's time labels hide. The
 * first report comes at the first crossing. */
void test_labels() {
  controls_window w(800);
  const struct {
    gint width;
    gboolean labels;
  } steps[] = {{800, TRUE}, {560, FALSE}, {561, TRUE}, {560, FALSE}, {700, TRUE}};

  for (const auto &step : steps) {
    w.resize(step.width);
    g_assert_cmpint(velmora_gtk_seek_bar_get_reveal_labels(VELMORA_GTK_SEEK_BAR(w.seek_bar())), ==,
                    step.labels);
  }
}

/* At 400 px or less the fullscreen button moves from beside the box to above
 * it, one transition at a time; whatever the path, exactly one button shows
 * at the end and never two at once. */
struct chain_case {
  const gchar *path;
  gint widths[3];  /* 0 ends */
  guint settle_ms; /* between widths: short ones turn the chain around */
  bool on_top;
};

const chain_case chain_cases[] = {
    {"/simple-controls/fullscreen-chain/narrow", {400, 0}, 0, true},
    {"/simple-controls/fullscreen-chain/narrow-wide", {400, 800, 0}, 1500, false},
    {"/simple-controls/fullscreen-chain/turn-around", {400, 800, 0}, 250, false},
    {"/simple-controls/fullscreen-chain/turn-twice", {400, 800, 400}, 250, true},
};

struct fullscreen_buttons {
  GtkRevealer *top, *slide, *bottom;

  bool top_shown() const {
    return gtk_widget_get_visible(GTK_WIDGET(top)) && gtk_revealer_get_child_revealed(top);
  }
  bool bottom_shown() const {
    return gtk_revealer_get_child_revealed(slide) && gtk_revealer_get_child_revealed(bottom);
  }
  bool settled() const {
    for (GtkRevealer *r : {top, slide, bottom}) {
      if (gtk_revealer_get_reveal_child(r) != gtk_revealer_get_child_revealed(r))
        return false;
    }
    return top_shown() != bottom_shown();
  }
};

void test_fullscreen_chain(gconstpointer data) {
  const auto *c = static_cast<const chain_case *>(data);
  set_animations(TRUE);
  controls_window w(800);

  std::vector<GtkWidget *> revealers;
  collect(w.controls, GTK_TYPE_REVEALER, revealers);
  fullscreen_buttons b = {};
  for (GtkWidget *r : revealers) {
    GtkWidget *child = gtk_revealer_get_child(GTK_REVEALER(r));
    if (G_OBJECT_TYPE(child) == VELMORA_GTK_TYPE_TOGGLE_FULLSCREEN_BUTTON) {
      if (gtk_widget_get_valign(child) == GTK_ALIGN_CENTER)
        b.top = GTK_REVEALER(r);
      else
        b.bottom = GTK_REVEALER(r);
    } else if (GTK_IS_REVEALER(child)) {
      b.slide = GTK_REVEALER(r);
    }
  }
  g_assert_true(b.top && b.slide && b.bottom);
  g_assert_true(b.bottom_shown() && !b.top_shown());

  /* Sampled at every frame */
  struct sample {
    fullscreen_buttons *b;
    bool both = false;
  } s = {&b};
  guint tick = gtk_widget_add_tick_callback(
      w.controls,
      [](GtkWidget *, GdkFrameClock *, gpointer data) noexcept -> gboolean {
        auto *s = static_cast<sample *>(data);
        s->both = s->both || (s->b->top_shown() && s->b->bottom_shown());
        return G_SOURCE_CONTINUE;
      },
      &s, nullptr);

  for (gint width : c->widths) {
    if (width == 0)
      break;
    gtk_window_set_default_size(w.window, width, 480);
    g_assert_true(wait_until([&] { return gtk_widget_get_width(w.controls) == width; }));
    run_for(c->settle_ms);
  }
  g_assert_true(wait_until([&] { return b.settled() && b.top_shown() == c->on_top; }));
  /* And it stays so */
  run_for(900);
  gtk_widget_remove_tick_callback(w.controls, tick);

  g_assert_true(b.settled());
  g_assert_cmpint(b.top_shown(), ==, c->on_top);
  g_assert_cmpint(b.bottom_shown(), ==, !c->on_top);
  g_assert_false(s.both);
}

/* Spin buttons: typed text and the value it gives, also at the player. */
enum spin_kind { VOLUME, SPEED };

struct spin_case {
  const gchar *path;
  spin_kind kind;
  const gchar *text;
  gdouble expected; /* NAN: refused, the value stays */
};

const spin_case spin_cases[] = {
    {"/extra-menu/spin-input/volume-150", VOLUME, "150", 1.5},
    {"/extra-menu/spin-input/volume-250", VOLUME, "250", 2.0},
    {"/extra-menu/spin-input/volume-negative", VOLUME, "-5", 0.0},
    {"/extra-menu/spin-input/volume-near-100", VOLUME, "99.5", 1.0},
    {"/extra-menu/spin-input/volume-no-number", VOLUME, "loud", NAN},
    {"/extra-menu/spin-input/volume-not-finite", VOLUME, "nan", NAN},
    {"/extra-menu/spin-input/speed-near-1", SPEED, "1.005x", 1.0},
    {"/extra-menu/spin-input/speed-below", SPEED, "0.01", 0.05},
    {"/extra-menu/spin-input/speed-above", SPEED, "3", 2.0},
    {"/extra-menu/spin-input/speed-empty", SPEED, "", NAN},
};

void type_into(GtkSpinButton *spin, const gchar *text) {
  gtk_editable_set_text(GTK_EDITABLE(spin), text);
  gtk_spin_button_update(spin);
}

void test_spin_input(gconstpointer data) {
  const auto *c = static_cast<const spin_case *>(data);
  controls_window w;
  w.open_menu();

  GtkSpinButton *spin = c->kind == VOLUME ? w.volume_spin() : w.speed_spin();
  const gchar *property = c->kind == VOLUME ? "volume" : "speed";
  /* A known value first, away from every expected one */
  const gdouble start = 0.6;
  type_into(spin, c->kind == VOLUME ? "60" : "0.6");
  g_assert_cmpfloat(gtk_spin_button_get_value(spin), ==, start);
  g_autofree gchar *start_text = g_strdup(gtk_editable_get_text(GTK_EDITABLE(spin)));

  type_into(spin, c->text);

  const bool refused = std::isnan(c->expected);
  const gdouble expected = refused ? start : c->expected;
  g_assert_cmpfloat_with_epsilon(gtk_spin_button_get_value(spin), expected, 1e-9);
  g_assert_true(wait_until([&] {
    gdouble value;
    g_object_get(w.player, property, &value, nullptr);
    return std::fabs(value - expected) < 1e-6;
  }));
  if (refused)
    g_assert_cmpstr(gtk_editable_get_text(GTK_EDITABLE(spin)), ==, start_text);
}

/* In a comma-decimal locale the text shown reads back as the same value, and
 * a decimal point still works. */
void test_spin_locale() {
  const gchar *locpath = test_locpath();
  g_assert_nonnull(locpath);
  g_setenv("LOCPATH", locpath, TRUE);
  g_assert_nonnull(setlocale(LC_NUMERIC, "de_DE.UTF-8"));

  {
    controls_window w;
    w.open_menu();
    const struct {
      spin_kind kind;
      gdouble value;
      const gchar *text;
    } rows[] = {
        {SPEED, 1.25, "1,25x"}, {SPEED, 0.05, "0,05x"}, {SPEED, 2.0, "2,00x"},
        {VOLUME, 1.37, "137%"}, {VOLUME, 0.05, "5%"},
    };
    for (const auto &row : rows) {
      GtkSpinButton *spin = row.kind == VOLUME ? w.volume_spin() : w.speed_spin();
      gtk_spin_button_set_value(spin, row.value);
      g_assert_cmpstr(gtk_editable_get_text(GTK_EDITABLE(spin)), ==, row.text);
      gtk_spin_button_set_value(spin, 1.0);
      type_into(spin, row.text);
      g_assert_cmpfloat_with_epsilon(gtk_spin_button_get_value(spin), row.value, 1e-9);
    }
    type_into(w.speed_spin(), "1.5x");
    g_assert_cmpfloat_with_epsilon(gtk_spin_button_get_value(w.speed_spin()), 1.5, 1e-9);
  }

  setlocale(LC_NUMERIC, "C");
}

/* The spin buttons follow the player only while the menu is open; opening it
 * brings them up to date. Their icons follow the values. */
bool player_double_is(VelmoraPlayer *player, const gchar *property, gdouble expected) {
  return wait_until([&] {
    gdouble value;
    g_object_get(player, property, &value, nullptr);
    return std::fabs(value - expected) < 1e-6;
  });
}

void test_sync_while_open() {
  controls_window w;
  GtkWidget *volume_button = gtk_widget_get_prev_sibling(GTK_WIDGET(w.volume_spin()));
  GtkWidget *speed_button = gtk_widget_get_prev_sibling(GTK_WIDGET(w.speed_spin()));
  assert_label(volume_button, "Mute");
  assert_label(speed_button, "Reset Speed");

  velmora_player_set_volume(w.player, 0.5);
  velmora_player_set_speed(w.player, 0.5);
  g_assert_true(player_double_is(w.player, "volume", 0.5));
  g_assert_true(player_double_is(w.player, "speed", 0.5));
  g_assert_cmpfloat(gtk_spin_button_get_value(w.volume_spin()), ==, 1.0);
  g_assert_cmpfloat(gtk_spin_button_get_value(w.speed_spin()), ==, 1.0);

  w.open_menu();
  g_assert_cmpfloat_with_epsilon(gtk_spin_button_get_value(w.volume_spin()), 0.5, 1e-9);
  g_assert_cmpfloat_with_epsilon(gtk_spin_button_get_value(w.speed_spin()), 0.5, 1e-9);
  g_assert_cmpstr(gtk_button_get_icon_name(GTK_BUTTON(volume_button)), ==,
                  "audio-volume-medium-symbolic");
  g_assert_cmpstr(gtk_button_get_icon_name(GTK_BUTTON(speed_button)), ==,
                  "velmora-gtk-speed-slow-symbolic");

  /* While open, both ways */
  velmora_player_set_volume(w.player, 1.5);
  g_assert_true(wait_until(
      [&] { return std::fabs(gtk_spin_button_get_value(w.volume_spin()) - 1.5) < 1e-9; }));
  g_assert_cmpstr(gtk_button_get_icon_name(GTK_BUTTON(volume_button)), ==,
                  "audio-volume-overamplified-symbolic");
  velmora_player_set_mute(w.player, TRUE);
  g_assert_true(wait_until([&] {
    return g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(volume_button)),
                     "audio-volume-muted-symbolic") == 0;
  }));
  gtk_spin_button_set_value(w.speed_spin(), 1.5);
  g_assert_true(player_double_is(w.player, "speed", 1.5));
  g_assert_cmpstr(gtk_button_get_icon_name(GTK_BUTTON(speed_button)), ==,
                  "velmora-gtk-speed-fast-symbolic");

  w.close_menu();
  velmora_player_set_volume(w.player, 0.25);
  g_assert_true(player_double_is(w.player, "volume", 0.25));
  g_assert_cmpfloat_with_epsilon(gtk_spin_button_get_value(w.volume_spin()), 1.5, 1e-9);

  w.open_menu();
  g_assert_cmpfloat_with_epsilon(gtk_spin_button_get_value(w.volume_spin()), 0.25, 1e-9);
}

/* Audio reaching the sink: sine tones whose frequency is estimated from
 * zero crossings, to tell the file's two audio streams (440 and 880 Hz)
 * apart at the output. */
struct tone_meter {
  std::mutex lock;
  guint64 samples = 0;
  guint64 crossings = 0;
  gint16 last = 0;

  static void on_handoff(GstElement *, GstBuffer *buffer, GstPad *, tone_meter *meter) noexcept {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
      return;
    const auto *data = reinterpret_cast<const gint16 *>(map.data);
    const gsize n = map.size / sizeof(gint16);
    std::scoped_lock guard(meter->lock);
    for (gsize i = 0; i < n; i++) {
      if ((data[i] >= 0) != (meter->last >= 0))
        meter->crossings++;
      meter->last = data[i];
    }
    meter->samples += n;
    gst_buffer_unmap(buffer, &map);
  }

  void reset() {
    std::scoped_lock guard(lock);
    samples = crossings = 0;
  }
  /* The frequency over what arrived since the last reset, once @seconds of
   * sound arrived. */
  gdouble measure(gdouble seconds, guint timeout_s = velmora_test::default_timeout_s) {
    g_assert_true(wait_until(
        [&] {
          std::scoped_lock guard(lock);
          return samples >= seconds * 44100;
        },
        timeout_s));
    std::scoped_lock guard(lock);
    return crossings / 2.0 / (samples / 44100.0);
  }
};

GstElement *make_metered_audio_sink(tone_meter *meter) {
  g_autoptr(GError) error = nullptr;
  GstElement *bin = gst_parse_bin_from_description(
      "audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=44100 ! "
      "fakesink name=meter sync=true signal-handoffs=true",
      TRUE, &error);
  g_assert_no_error(error);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "meter");
  g_signal_connect(sink, "handoff", G_CALLBACK(tone_meter::on_handoff), meter);
  gst_object_unref(sink);
  return bin;
}

/* The stream rows of a submenu ("Video", "Audio" or "Subtitles"). */
std::vector<GtkWidget *> rows_of(GtkWidget *popover, const gchar *submenu) {
  GtkWidget *stack = find_type(popover, GTK_TYPE_STACK);
  g_assert_nonnull(stack);
  GtkWidget *page = gtk_stack_get_child_by_name(GTK_STACK(stack), submenu);
  g_assert_nonnull(page);
  std::vector<GtkWidget *> rows;
  collect(page, g_type_from_name("VelmoraGtkStreamCheckButton"), rows);
  return rows;
}

std::vector<std::string> labels_of(const std::vector<GtkWidget *> &rows) {
  std::vector<std::string> labels;
  for (GtkWidget *row : rows)
    labels.emplace_back(gtk_check_button_get_label(GTK_CHECK_BUTTON(row)));
  return labels;
}

bool active(GtkWidget *row) {
  return gtk_check_button_get_active(GTK_CHECK_BUTTON(row));
}

void test_streams() {
  if (!require_pointer())
    return;
  tolerate_gstreamer_warnings();
  tone_meter meter;
  controls_window w;
  velmora_player_set_audio_sink(w.player, make_metered_audio_sink(&meter));
  VelmoraStreamList *audio = velmora_player_get_audio_streams(w.player);
  VelmoraStreamList *video = velmora_player_get_video_streams(w.player);

  queue_fixture(w.player, "multi-stream.mkv");
  /* Never paused by the end of the clip, however slow the machine */
  velmora_queue_set_progression_mode(velmora_player_get_queue(w.player),
                                     VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
  /* Everything below happens while playing: starting this file through
   * playbin3 is slow under the sanitizers, so it happens once, with time. */
  constexpr guint slow_start_s = 120;
  velmora_player_play(w.player);
  g_assert_true(wait_for_state(w.player, VELMORA_PLAYER_STATE_PLAYING, slow_start_s));
  g_assert_true(wait_until([&] { return velmora_stream_list_get_n_streams(audio) == 2; }));
  meter.reset();
  const gdouble before = meter.measure(0.3, slow_start_s);
  g_assert_cmpfloat(std::fabs(before - 440), <, 60);

  /* A real click opens the menu */
  click_center(w.menu_button());
  g_assert_true(wait_until([&] { return gtk_widget_get_mapped(w.popover()); }));
  wait_frames(w.popover(), 2);

  /* The file's tracks carry titles; the video track's codec is known */
  const struct {
    const gchar *submenu;
    std::vector<std::string> labels;
  } lists[] = {
      {"Video", {"120p@25.000 [On2 VP8]"}},
      {"Audio", {"Audio", "Audio"}},
      {"Subtitles", {"Subtitle"}},
  };
  for (const auto &list : lists) {
    std::vector<GtkWidget *> rows = rows_of(w.popover(), list.submenu);
    std::vector<std::string> labels = labels_of(rows);
    g_assert_cmpuint(labels.size(), ==, list.labels.size());
    for (guint j = 0; j < labels.size(); j++)
      g_assert_cmpstr(labels[j].c_str(), ==, list.labels[j].c_str());
    g_assert_true(active(rows[0]));
  }

  /* Choosing the second audio row switches the pipeline's audio */
  w.open_submenu("Audio");
  std::vector<GtkWidget *> rows = rows_of(w.popover(), "Audio");
  click_center(rows[1]);
  g_assert_true(wait_until([&] { return velmora_stream_list_get_current_index(audio) == 1; }));
  g_assert_true(active(rows[1]));
  g_assert_false(active(rows[0]));

  /* An active row stays on when clicked */
  click_center(rows[1]);
  run_for(200);
  g_assert_true(active(rows[1]));
  g_assert_cmpuint(velmora_stream_list_get_current_index(audio), ==, 1);

  /* The pipeline switches once the new stream's data flows: listen in short
   * stretches until the second tone plays */
  const gint64 deadline = g_get_monotonic_time() + slow_start_s * G_TIME_SPAN_SECOND;
  gdouble after = 0;
  do {
    meter.reset();
    after = meter.measure(0.2, slow_start_s);
  } while (std::fabs(after - 880) >= 60 && g_get_monotonic_time() < deadline);
  g_assert_cmpfloat(std::fabs(after - 880), <, 60);

  /* A list with a single row: it cannot be clicked off */
  w.close_menu();
  w.open_menu();
  w.open_submenu("Video");
  std::vector<GtkWidget *> video_rows = rows_of(w.popover(), "Video");
  g_assert_cmpuint(video_rows.size(), ==, 1);
  click_center(video_rows[0]);
  run_for(200);
  g_assert_true(active(video_rows[0]));
  g_assert_cmpuint(velmora_stream_list_get_current_index(video), ==, 0);

  velmora_player_stop(w.player);
  g_assert_true(wait_for_state(w.player, VELMORA_PLAYER_STATE_STOPPED));
}

/* Row labels from what a stream knows, with GStreamer's language names. */
struct label_case {
  const gchar *path;
  GType (*type)(void);
  VelmoraStreamType stream_type;
  const gchar *caps;
  const gchar *tags;
  const gchar *label;
};

const label_case label_cases[] = {
    {"/extra-menu/row-label/audio-title-codec", velmora_audio_stream_get_type,
     VELMORA_STREAM_TYPE_AUDIO, "audio/x-raw, channels=(int)2",
     "taglist, title=(string)Commentary, audio-codec=(string)AAC", "Commentary [AAC, 2 Channels]"},
    {"/extra-menu/row-label/audio-title", velmora_audio_stream_get_type, VELMORA_STREAM_TYPE_AUDIO,
     "audio/x-raw, channels=(int)2", "taglist, title=(string)Commentary", "Commentary"},
    {"/extra-menu/row-label/audio-language-codec", velmora_audio_stream_get_type,
     VELMORA_STREAM_TYPE_AUDIO, "audio/x-raw, channels=(int)2",
     "taglist, language-code=(string)en, audio-codec=(string)AAC", "English [AAC, 2 Channels]"},
    {"/extra-menu/row-label/audio-codec", velmora_audio_stream_get_type, VELMORA_STREAM_TYPE_AUDIO,
     "audio/x-raw, channels=(int)6", "taglist, audio-codec=(string)AAC",
     "Undetermined [AAC, 6 Channels]"},
    {"/extra-menu/row-label/audio-language", velmora_audio_stream_get_type,
     VELMORA_STREAM_TYPE_AUDIO, "audio/x-raw, channels=(int)2", "taglist, language-code=(string)en",
     "English"},
    {"/extra-menu/row-label/audio-nothing", velmora_audio_stream_get_type,
     VELMORA_STREAM_TYPE_AUDIO, "audio/x-raw", "taglist", "Undetermined"},
    {"/extra-menu/row-label/subtitle-title", velmora_subtitle_stream_get_type,
     VELMORA_STREAM_TYPE_SUBTITLE, "text/x-raw",
     "taglist, title=(string)Forced, language-code=(string)fr", "Forced"},
    {"/extra-menu/row-label/subtitle-language", velmora_subtitle_stream_get_type,
     VELMORA_STREAM_TYPE_SUBTITLE, "text/x-raw", "taglist, language-code=(string)fr", "French"},
    {"/extra-menu/row-label/subtitle-nothing", velmora_subtitle_stream_get_type,
     VELMORA_STREAM_TYPE_SUBTITLE, "text/x-raw", "taglist", "Undetermined"},
    {"/extra-menu/row-label/video-codec", velmora_video_stream_get_type, VELMORA_STREAM_TYPE_VIDEO,
     "video/x-raw, width=(int)1920, height=(int)1080, framerate=(fraction)30000/1001",
     "taglist, video-codec=(string)H.264", "1080p@29.970 [H.264]"},
    {"/extra-menu/row-label/video", velmora_video_stream_get_type, VELMORA_STREAM_TYPE_VIDEO,
     "video/x-raw, width=(int)1920, height=(int)1080, framerate=(fraction)30000/1001", "taglist",
     "1080p@29.970"},
};

void test_row_label(gconstpointer data) {
  const auto *c = static_cast<const label_case *>(data);
  auto *stream =
      static_cast<VelmoraStream *>(g_object_new(c->type(), "stream-type", c->stream_type, nullptr));
  gst_object_ref_sink(stream);
  g_autoptr(GstCaps) caps = gst_caps_from_string(c->caps);
  g_autoptr(GstTagList) tags = gst_tag_list_new_from_string(c->tags);
  g_assert_nonnull(caps);
  g_assert_nonnull(tags);
  VELMORA_STREAM_GET_CLASS(stream)->internal_stream_updated(stream, caps, tags);

  GtkWidget *row = GTK_WIDGET(g_object_ref_sink(
      g_object_new(g_type_from_name("VelmoraGtkStreamCheckButton"), "stream", stream, nullptr)));
  g_assert_cmpstr(gtk_check_button_get_label(GTK_CHECK_BUTTON(row)), ==, c->label);

  g_object_unref(row);
  gst_object_unref(stream);
}

/* "Show Subtitles" sets the player's subtitles and follows them while the
 * menu is open; "Open…" shows only when allowed and with a current item, and
 * hands that item to the application. */
bool entry_active(controls_window &w, const gchar *text) {
  GtkWidget *entry = w.menu_entry(text);
  g_assert_nonnull(entry);
  gboolean is_active = FALSE;
  g_object_get(entry, "active", &is_active, nullptr);
  return is_active;
}

void test_subtitles() {
  if (!require_pointer())
    return;
  tolerate_gstreamer_warnings();
  controls_window w;
  auto *menu = VELMORA_GTK_EXTRA_MENU_BUTTON(w.menu());
  queue_fixture(w.player, "multi-stream.mkv");
  VelmoraQueue *queue = velmora_player_get_queue(w.player);
  g_autoptr(VelmoraMediaItem) item = velmora_queue_get_current_item(queue);

  w.open_menu();
  w.open_submenu("Subtitles");
  g_assert_true(entry_active(w, "Show Subtitles"));
  click_center(w.menu_entry("Show Subtitles"));
  g_assert_true(wait_until([&] { return !velmora_player_get_subtitles_enabled(w.player); }));
  g_assert_true(wait_until([&] { return !entry_active(w, "Show Subtitles"); }));

  /* Choosing an entry closes the menu; open, it follows the player */
  g_assert_true(wait_until([&] { return !gtk_widget_get_mapped(w.popover()); }));
  w.open_menu();
  g_assert_false(entry_active(w, "Show Subtitles"));
  velmora_player_set_subtitles_enabled(w.player, TRUE);
  g_assert_true(wait_until([&] { return entry_active(w, "Show Subtitles"); }));

  /* Closed, the entry is left alone until the menu opens again */
  w.close_menu();
  velmora_player_set_subtitles_enabled(w.player, FALSE);
  g_assert_true(wait_until([&] { return !velmora_player_get_subtitles_enabled(w.player); }));
  g_assert_true(entry_active(w, "Show Subtitles"));
  w.open_menu();
  g_assert_false(entry_active(w, "Show Subtitles"));

  /* Open… */
  const gchar *open = "Open…";
  g_assert_false(w.menu_entry_shown(open));
  struct {
    gint count = 0;
    VelmoraMediaItem *item = nullptr;
  } opened;
  g_signal_connect(menu, "open-subtitles",
                   G_CALLBACK(+[](VelmoraGtkExtraMenuButton *, VelmoraMediaItem *item,
                                  decltype(opened) *o) noexcept {
                     o->count++;
                     o->item = item;
                   }),
                   &opened);
  velmora_gtk_extra_menu_button_set_can_open_subtitles(menu, TRUE);
  g_assert_true(wait_until([&] { return w.menu_entry_shown(open); }));
  w.open_submenu("Subtitles");
  click_center(w.menu_entry(open));
  g_assert_true(wait_until([&] { return opened.count == 1; }));
  g_assert_true(opened.item == item);

  /* Without a current item there is nothing to add subtitles to */
  w.open_menu();
  velmora_queue_clear(queue);
  g_assert_true(wait_until([&] { return !w.menu_entry_shown(open); }));
  velmora_gtk_extra_menu_button_set_can_open_subtitles(menu, FALSE);
  queue_fixture(w.player, "multi-stream.mkv");
  run_for(100);
  g_assert_false(w.menu_entry_shown(open));
  g_assert_cmpint(opened.count, ==, 1);
}

/* Properties: each notifies once per change, never for the same value. */
void test_properties() {
  GtkWidget *controls = g_object_ref_sink(velmora_gtk_simple_controls_new());
  GtkWidget *menu = g_object_ref_sink(velmora_gtk_extra_menu_button_new());
  GtkWidget *top_separator = find_type(
      GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(gtk_widget_get_first_child(menu)))),
      GTK_TYPE_SEPARATOR);

  struct prop_row {
    GObject *object;
    const gchar *name;
    gint initial, changed;
  };
  const prop_row props[] = {
      {G_OBJECT(controls), "fullscreenable", TRUE, FALSE},
      {G_OBJECT(controls), "seek-method", VELMORA_PLAYER_SEEK_METHOD_NORMAL,
       VELMORA_PLAYER_SEEK_METHOD_FAST},
      {G_OBJECT(menu), "volume-visible", TRUE, FALSE},
      {G_OBJECT(menu), "speed-visible", TRUE, FALSE},
      {G_OBJECT(menu), "can-open-subtitles", FALSE, TRUE},
  };
  for (const auto &p : props) {
    gint value = -1;
    g_object_get(p.object, p.name, &value, nullptr);
    g_assert_cmpint(value, ==, p.initial);

    g_autofree gchar *signal = g_strconcat("notify::", p.name, nullptr);
    signal_counter notified;
    notified.connect(p.object, signal);
    g_object_set(p.object, p.name, p.changed, nullptr);
    g_object_set(p.object, p.name, p.changed, nullptr);
    g_assert_cmpint(notified.count, ==, 1);
    g_object_get(p.object, p.name, &value, nullptr);
    g_assert_cmpint(value, ==, p.changed);
    notified.disconnect();
  }

  /* The seek method reaches the seek bar */
  g_assert_cmpint(velmora_gtk_seek_bar_get_seek_method(
                      VELMORA_GTK_SEEK_BAR(find_type(controls, VELMORA_GTK_TYPE_SEEK_BAR))),
                  ==, VELMORA_PLAYER_SEEK_METHOD_FAST);
  /* Both rows hidden: so is the separator below them */
  g_assert_false(gtk_widget_get_visible(top_separator));
  velmora_gtk_extra_menu_button_set_speed_visible(VELMORA_GTK_EXTRA_MENU_BUTTON(menu), TRUE);
  g_assert_true(gtk_widget_get_visible(top_separator));

  g_assert_true(velmora_gtk_simple_controls_get_extra_menu_button(
                    VELMORA_GTK_SIMPLE_CONTROLS(controls)) != nullptr);

  g_object_unref(menu);
  g_object_unref(controls);
}

/* By keyboard alone, with real keys on either display server: once the
 * window has the focus, space on the focused play button pauses and
 * resumes; space on the menu button opens the menu, Up on the volume spin
 * button raises the player's volume by one step, Escape closes the menu
 * and gives the focus back to its button. */
void test_keyboard() {
  if (!require_pointer())
    return;
  tolerate_gstreamer_warnings();
  controls_window w;
  queue_fixture(w.player, "av-chapters.mkv");
  velmora_queue_set_progression_mode(velmora_player_get_queue(w.player),
                                     VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
  velmora_player_play(w.player);
  g_assert_true(wait_for_state(w.player, VELMORA_PLAYER_STATE_PLAYING));
  focus_window(w.window);

  GtkWidget *play = find_type(w.controls, VELMORA_GTK_TYPE_TOGGLE_PLAY_BUTTON);
  g_assert_nonnull(play);
  g_assert_true(gtk_widget_grab_focus(play));
  key(XK_space);
  g_assert_true(wait_for_state(w.player, VELMORA_PLAYER_STATE_PAUSED));
  key(XK_space);
  g_assert_true(wait_for_state(w.player, VELMORA_PLAYER_STATE_PLAYING));

  g_assert_true(gtk_widget_grab_focus(w.menu_button()));
  key(XK_space);
  g_assert_true(wait_until([&] { return gtk_widget_get_mapped(w.popover()); }));
  wait_frames(w.popover(), 2);
  velmora_player_set_volume(w.player, 0.5);
  g_assert_true(wait_until([&] { return gtk_spin_button_get_value(w.volume_spin()) == 0.5; }));
  g_assert_true(gtk_widget_grab_focus(GTK_WIDGET(w.volume_spin())));
  key(XK_Up);
  g_assert_true(wait_until([&] { return std::fabs(velmora_player_get_volume(w.player) - 0.52) < 1e-6; }));

  key(XK_Escape);
  g_assert_true(wait_until([&] { return !gtk_widget_get_mapped(w.popover()); }));
  g_assert_true(wait_until([&] {
    GtkWidget *focus = gtk_window_get_focus(w.window);
    return focus && (focus == w.menu_button() || gtk_widget_is_ancestor(focus, w.menu_button()));
  }));
}

} // namespace

int main(int argc, char **argv) {
  init(&argc, &argv);
  warm_up_renderer();

  g_test_add_func("/simple-controls/properties", test_properties);
  g_test_add_func("/simple-controls/labels", test_labels);
  for (const auto &c : chain_cases)
    g_test_add_data_func(c.path, &c, test_fullscreen_chain);
  for (const auto &c : spin_cases)
    g_test_add_data_func(c.path, &c, test_spin_input);
  g_test_add_func("/extra-menu/spin-locale", test_spin_locale);
  g_test_add_func("/extra-menu/sync-while-open", test_sync_while_open);
  g_test_add_func("/extra-menu/streams", test_streams);
  /* The row type is registered with the menu's */
  g_type_ensure(VELMORA_GTK_TYPE_EXTRA_MENU_BUTTON);
  for (const auto &c : label_cases)
    g_test_add_data_func(c.path, &c, test_row_label);
  g_test_add_func("/extra-menu/subtitles", test_subtitles);
  g_test_add_func("/simple-controls/keyboard", test_keyboard);

  return g_test_run();
}
