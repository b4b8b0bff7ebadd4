/* The widget library from a UI file: GtkBuilder alone finds every public
 * type (the program never asks for one before), the widgets work in a real
 * window, and each has the accessible role and name assistive technologies
 * need, translated through the library's domain and following the state
 * they describe. Run in English and, with the test catalogue, in German. */
#include "velmora-gtk-test-utils.h"

#include <gmodule.h>
#include <locale.h>

#include <string>
#include <vector>

using namespace velmora_gtk_test;

namespace {

/* Every public type of the library, by name. */
const gchar *const public_types[] = {
    "VelmoraGtkAv",
    "VelmoraGtkAudio",
    "VelmoraGtkVideo",
    "VelmoraGtkVideoActionMask",
    "VelmoraGtkContainer",
    "VelmoraGtkLeadContainer",
    "VelmoraGtkBillboard",
    "VelmoraGtkStatus",
    "VelmoraGtkBufferingAnimation",
    "VelmoraGtkBufferingPaintable",
    "VelmoraGtkVideoPlaceholder",
    "VelmoraGtkSeekBar",
    "VelmoraGtkTitleLabel",
    "VelmoraGtkTitleHeader",
    "VelmoraGtkExtraMenuButton",
    "VelmoraGtkSimpleControls",
    "VelmoraGtkTogglePlayButton",
    "VelmoraGtkToggleFullscreenButton",
    "VelmoraGtkNextItemButton",
    "VelmoraGtkPreviousItemButton",
};
/* Whether each was registered when the program started (filled in main). */
bool registered_at_start[G_N_ELEMENTS(public_types)];

bool german() {
  const gchar *locale = setlocale(LC_MESSAGES, nullptr);
  return locale && g_str_has_prefix(locale, "de");
}

/* A text in English and as the test catalogue (po/de.po) translates it. */
struct text {
  const gchar *en;
  const gchar *de;
  const gchar *get() const { return german() ? de : en; }
};

constexpr text play_text{"Play", "Wiedergeben"};
constexpr text pause_text{"Pause", "Anhalten"};
constexpr text fullscreen_text{"Fullscreen", "Vollbild"};
constexpr text leave_fullscreen_text{"Leave Fullscreen", "Vollbild verlassen"};
constexpr text next_text{"Next", "Nächster"};
constexpr text previous_text{"Previous", "Vorheriger"};
constexpr text more_options_text{"More Options", "Weitere Optionen"};
constexpr text mute_text{"Mute", "Stummschalten"};
constexpr text reset_speed_text{"Reset Speed", "Geschwindigkeit zurücksetzen"};
constexpr text volume_text{"Volume", "Lautstärke"};
constexpr text speed_text{"Speed", "Geschwindigkeit"};
constexpr text position_text{"Position", "Wiedergabeposition"};
constexpr text of_text{"%s of %s", "%s von %s"};

/* The window of the UI file, presented. */
struct ui_window {
  GtkBuilder *builder = nullptr;
  GtkWindow *window = nullptr;

  ui_window() {
    g_autofree gchar *path = g_test_build_filename(G_TEST_DIST, "test-ui-file.ui", nullptr);
    g_autoptr(GError) error = nullptr;
    builder = gtk_builder_new();
    g_assert_true(gtk_builder_add_from_file(builder, path, &error));
    g_assert_no_error(error);

    /* Three players and a video sink: slow to show in a sanitizer build on
     * a busy machine, so the waits only guard against a hang. */
    window = GTK_WINDOW(object("window"));
    gtk_window_present(window);
    g_assert_true(wait_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 60));
    g_assert_true(wait_frames(GTK_WIDGET(window), 2, 60));
  }
  /* The builder goes first: then the window and everything in it are
   * finalized with it, as in a program. */
  ~ui_window() {
    g_object_unref(builder);
    destroy_window(window);
  }

  GObject *object(const gchar *id) const {
    GObject *object = gtk_builder_get_object(builder, id);
    if (!object)
      g_error("no object \"%s\" in the UI file", id);
    return object;
  }
  GtkWidget *widget(const gchar *id) const { return GTK_WIDGET(object(id)); }
  VelmoraPlayer *player(const gchar *id) const {
    return velmora_gtk_av_get_player(VELMORA_GTK_AV(object(id)));
  }

  /* A widget by path: a builder id, then steps that are either a template
   * child of the widget reached so far ("seek_bar") or the first descendant
   * of a type ("VelmoraGtkTogglePlayButton"). */
  GtkWidget *find(const gchar *path) const {
    g_auto(GStrv) steps = g_strsplit(path, "/", -1);
    GtkWidget *widget = this->widget(steps[0]);
    for (guint i = 1; steps[i]; i++) {
      GtkWidget *next = nullptr;
      if (g_ascii_isupper(steps[i][0])) {
        std::vector<GtkWidget *> found;
        collect(widget, g_type_from_name(steps[i]), found);
        next = found.empty() ? nullptr : found[0];
      } else {
        next = GTK_WIDGET(gtk_widget_get_template_child(widget, G_OBJECT_TYPE(widget), steps[i]));
      }
      if (!next)
        g_error("no \"%s\" under %s", steps[i], G_OBJECT_TYPE_NAME(widget));
      widget = next;
    }
    return widget;
  }
};

/* The public types declared by the installed headers (those the umbrella
 * header includes), as the names of their type functions. */
std::vector<std::string> declared_type_functions() {
  const gchar *dir = g_getenv("VELMORA_GTK_HEADER_DIR");
  g_assert_nonnull(dir);
  g_autofree gchar *umbrella_path = g_build_filename(dir, "velmora-gtk.h", nullptr);
  g_autofree gchar *umbrella = nullptr;
  g_assert_true(g_file_get_contents(umbrella_path, &umbrella, nullptr, nullptr));

  g_autoptr(GRegex) include = g_regex_new("#include <velmora-gtk/([a-z-]+\\.h)>", G_REGEX_DEFAULT,
                                          G_REGEX_MATCH_DEFAULT, nullptr);
  g_autoptr(GRegex) type_macro =
      g_regex_new("#define VELMORA_GTK_TYPE_\\w+ \\((velmora_gtk_\\w+_get_type)\\(\\)\\)",
                  G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr);
  std::vector<std::string> functions;
  g_autoptr(GMatchInfo) headers = nullptr;
  for (g_regex_match(include, umbrella, G_REGEX_MATCH_DEFAULT, &headers);
       g_match_info_matches(headers); g_match_info_next(headers, nullptr)) {
    g_autofree gchar *name = g_match_info_fetch(headers, 1);
    g_autofree gchar *path = g_build_filename(dir, name, nullptr);
    g_autofree gchar *contents = nullptr;
    /* Generated headers (the enumeration types) live in the build tree. */
    if (!g_file_get_contents(path, &contents, nullptr, nullptr))
      continue;
    g_autoptr(GMatchInfo) macros = nullptr;
    for (g_regex_match(type_macro, contents, G_REGEX_MATCH_DEFAULT, &macros);
         g_match_info_matches(macros); g_match_info_next(macros, nullptr)) {
      g_autofree gchar *function = g_match_info_fetch(macros, 1);
      functions.emplace_back(function);
    }
  }
  return functions;
}

/* Loading the UI file registers every type it names: the program asked for
 * none before (the library registers them itself, found by GtkBuilder
 * through their type functions). The file names every public type. */
void test_types() {
  for (gsize i = 0; i < G_N_ELEMENTS(public_types); i++) {
    g_test_message("%s", public_types[i]);
    g_assert_false(registered_at_start[i]);
  }

  ui_window w;

  for (const gchar *name : public_types)
    g_assert_true(g_type_from_name(name) != 0);
  /* The file names each object type, not only its parents. */
  for (const gchar *name : public_types) {
    GType type = g_type_from_name(name);
    if (!G_TYPE_IS_OBJECT(type))
      continue;
    GSList *objects = gtk_builder_get_objects(w.builder);
    bool named = false;
    for (GSList *l = objects; l; l = l->next)
      named = named || G_OBJECT_TYPE(l->data) == type;
    g_slist_free(objects);
    if (!named)
      g_error("the UI file names no %s", name);
  }

  /* The table lists every type the headers declare. */
  const std::vector<std::string> functions = declared_type_functions();
  g_assert_cmpuint(functions.size(), ==, G_N_ELEMENTS(public_types));
  GModule *self = g_module_open(nullptr, G_MODULE_BIND_LAZY);
  for (const std::string &function : functions) {
    gpointer symbol = nullptr;
    g_assert_true(g_module_symbol(self, function.c_str(), &symbol));
    const GType type = reinterpret_cast<GType (*)()>(symbol)();
    bool listed = false;
    for (const gchar *name : public_types)
      listed = listed || g_str_equal(name, g_type_name(type));
    if (!listed)
      g_error("%s (from %s) is not in the test's list", g_type_name(type), function.c_str());
  }
  g_module_close(self);

  /* The objects work as built: the flags from their nicks, the overlays
   * where their child types put them, a player in each AV widget. */
  g_assert_cmpuint(velmora_gtk_lead_container_get_blocked_actions(
                       VELMORA_GTK_LEAD_CONTAINER(w.object("lead_container"))),
                   ==,
                   VELMORA_GTK_VIDEO_ACTION_TOGGLE_PLAY | VELMORA_GTK_VIDEO_ACTION_SEEK_REQUEST);
  g_assert_cmpuint(velmora_gtk_video_get_fade_delay(VELMORA_GTK_VIDEO(w.object("video"))), ==,
                   600000);
  g_assert_true(velmora_gtk_title_header_get_fallback_to_uri(
      VELMORA_GTK_TITLE_HEADER(w.object("title_header"))));
  g_assert_true(gtk_widget_get_ancestor(w.widget("controls"), GTK_TYPE_REVEALER) != nullptr);
  g_assert_true(gtk_widget_get_ancestor(w.widget("billboard"), GTK_TYPE_REVEALER) == nullptr);
  g_assert_true(gtk_widget_get_mapped(w.widget("lead_container")));
  for (const gchar *id : {"video", "audio", "av"})
    g_assert_true(VELMORA_IS_PLAYER(w.player(id)));
  g_assert_true(velmora_gtk_get_player_from_ancestor(w.widget("audio_play")) == w.player("audio"));
  g_assert_true(velmora_gtk_get_player_from_ancestor(w.widget("play")) == w.player("video"));
  g_assert_true(gtk_picture_get_paintable(GTK_PICTURE(w.object("picture"))) ==
                GDK_PAINTABLE(w.object("buffering_paintable")));
  g_assert_cmpstr(
      velmora_gtk_title_label_get_current_title(VELMORA_GTK_TITLE_LABEL(w.object("title_label"))),
      ==, german() ? "Keine Medien" : "No media");
}

/* Roles and names, in the window as built. */
struct a11y_case {
  const gchar *path;
  GtkAccessibleRole role;
  const text *label; /* null: the widget carries no name of its own */
  bool times;        /* a value text of two times, "00:00 of 00:00" */
};

const a11y_case a11y_cases[] = {
    {"video", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"audio", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"av", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"container", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"lead_container", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"billboard", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"status", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"buffering_animation", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"placeholder", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"title_header", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"title_label", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"controls", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    {"seek_bar", GTK_ACCESSIBLE_ROLE_GENERIC, nullptr, false},
    /* Icon-only buttons */
    {"play", GTK_ACCESSIBLE_ROLE_BUTTON, &play_text, false},
    {"previous", GTK_ACCESSIBLE_ROLE_BUTTON, &previous_text, false},
    {"next", GTK_ACCESSIBLE_ROLE_BUTTON, &next_text, false},
    {"fullscreen", GTK_ACCESSIBLE_ROLE_BUTTON, &fullscreen_text, false},
    {"audio_play", GTK_ACCESSIBLE_ROLE_BUTTON, &play_text, false},
    {"audio_previous", GTK_ACCESSIBLE_ROLE_BUTTON, &previous_text, false},
    {"audio_next", GTK_ACCESSIBLE_ROLE_BUTTON, &next_text, false},
    {"extra_menu_button", GTK_ACCESSIBLE_ROLE_BUTTON, &more_options_text, false},
    {"extra_menu_button/GtkToggleButton", GTK_ACCESSIBLE_ROLE_TOGGLE_BUTTON, &more_options_text,
     false},
    {"extra_menu_button/volume_button", GTK_ACCESSIBLE_ROLE_BUTTON, &mute_text, false},
    {"extra_menu_button/speed_button", GTK_ACCESSIBLE_ROLE_BUTTON, &reset_speed_text, false},
    {"extra_menu_button/volume_spin", GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, &volume_text, false},
    {"extra_menu_button/speed_spin", GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, &speed_text, false},
    /* The seek bar: a labelled slider whose value reads "position of
     * duration" */
    {"seek_bar/scale", GTK_ACCESSIBLE_ROLE_SLIDER, &position_text, true},
    /* Inside the simple controls */
    {"controls/VelmoraGtkTogglePlayButton", GTK_ACCESSIBLE_ROLE_BUTTON, &play_text, false},
    {"controls/VelmoraGtkToggleFullscreenButton", GTK_ACCESSIBLE_ROLE_BUTTON, &fullscreen_text,
     false},
    {"controls/extra_menu_button", GTK_ACCESSIBLE_ROLE_BUTTON, &more_options_text, false},
    {"controls/seek_bar/scale", GTK_ACCESSIBLE_ROLE_SLIDER, &position_text, true},
};

void assert_value_text(GtkWidget *scale, const gchar *position, const gchar *duration) {
  g_autofree gchar *expected = g_strdup_printf(of_text.get(), position, duration);
  gtk_test_accessible_assert_property(GTK_ACCESSIBLE(scale), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                      expected);
}

void test_accessible() {
  ui_window w;

  for (const auto &c : a11y_cases) {
    GtkWidget *widget = w.find(c.path);
    g_test_message("%s (%s)", c.path, G_OBJECT_TYPE_NAME(widget));
    gtk_test_accessible_assert_role(GTK_ACCESSIBLE(widget), c.role);
    if (c.label)
      gtk_test_accessible_assert_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                          c.label->get());
    else
      g_assert_false(
          gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL));
    if (c.times)
      assert_value_text(widget, "00:00", "00:00");
  }
}

/* Every mapped widget of @type under @root shows @label; returns how many
 * were checked (0 when one differs). */
guint mapped_labelled(GtkWidget *root, const gchar *type, const text &label) {
  std::vector<GtkWidget *> found;
  collect(root, g_type_from_name(type), found);
  guint mapped = 0;
  for (GtkWidget *widget : found) {
    if (!gtk_widget_get_mapped(widget))
      continue;
    mapped++;
    g_autofree gchar *mismatch = gtk_test_accessible_check_property(
        GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label.get());
    if (mismatch)
      return 0;
  }
  return mapped;
}

/* The names follow the state they describe: the play buttons inside the
 * playing video read Pause while the audio widget's (another player) still
 * reads Play; all of them Play again once paused; the mapped fullscreen
 * buttons read Leave Fullscreen while the window is fullscreen. The seek
 * bar's value follows its labels. */
void test_labels_follow_state() {
  if (!require_pointer())
    return;
  /* weston's shell manages windows on Wayland. */
  GPid wm = is_x11() ? start_window_manager() : 0;
  {
    ui_window w;
    GtkWidget *video = w.widget("video");
    VelmoraPlayer *player = w.player("video");

    /* Pointer motion over the video reveals the controls. */
    const gdouble cx = gtk_widget_get_width(video) / 2.0, cy = gtk_widget_get_height(video) / 2.0;
    pointer_move(video, cx, cy);
    run_for(150);
    pointer_move(video, cx + 20, cy + 20);
    g_assert_true(wait_until([&] { return gtk_widget_get_mapped(w.widget("controls")); }));

    queue_fixture(player, "h264-aac.mp4");
    g_assert_true(gtk_widget_activate_action(video, "video.play", nullptr));
    g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
    /* The row's button and the controls' one */
    g_assert_true(wait_until(
        [&] { return mapped_labelled(video, "VelmoraGtkTogglePlayButton", pause_text) == 2; }));
    gtk_test_accessible_assert_property(GTK_ACCESSIBLE(w.widget("audio_play")),
                                        GTK_ACCESSIBLE_PROPERTY_LABEL, play_text.get());

    g_assert_true(gtk_widget_activate_action(video, "video.pause", nullptr));
    g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
    g_assert_true(wait_until(
        [&] { return mapped_labelled(video, "VelmoraGtkTogglePlayButton", play_text) == 2; }));

    /* Paused: the value reads the exact position, as the labels do. */
    GtkWidget *bar = w.find("controls/seek_bar");
    auto label_text = [bar](const gchar *name) {
      return gtk_label_get_text(
          GTK_LABEL(gtk_widget_get_template_child(bar, VELMORA_GTK_TYPE_SEEK_BAR, name)));
    };
    g_assert_true(wait_until([&] { return !g_str_equal(label_text("duration_label"), "00:00"); }));
    assert_value_text(w.find("controls/seek_bar/scale"), label_text("position_label"),
                      label_text("duration_label"));

    /* The row's button and the one beside the controls (the one above them
     * is hidden at this width). */
    gtk_window_fullscreen(w.window);
    g_assert_true(wait_until([&] {
      return mapped_labelled(video, "VelmoraGtkToggleFullscreenButton", leave_fullscreen_text) == 2;
    }));
    gtk_window_unfullscreen(w.window);
    g_assert_true(wait_until([&] {
      return mapped_labelled(video, "VelmoraGtkToggleFullscreenButton", fullscreen_text) == 2;
    }));
  }
  if (wm)
    stop_window_manager(wm);
  pointer_move_away();
}

} // namespace

int main(int argc, char **argv) {
  /* Before anything could register them. */
  for (gsize i = 0; i < G_N_ELEMENTS(public_types); i++)
    registered_at_start[i] = g_type_from_name(public_types[i]) != 0;

  init(&argc, &argv);
  warm_up_renderer();

  g_test_add_func("/ui-file/types", test_types);
  g_test_add_func("/ui-file/accessible", test_accessible);
  g_test_add_func("/ui-file/labels-follow-state", test_labels_follow_state);

  return g_test_run();
}
