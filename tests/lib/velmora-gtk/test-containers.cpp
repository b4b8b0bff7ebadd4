/* Layout containers, lead containers and the library's utilities. */
#include <locale.h>

#include "velmora-gtk-container-private.h"
#include "velmora-gtk-limited-layout-private.h"
#include "velmora-gtk-test-utils.h"
#include "velmora-gtk-utils-private.h"

using namespace velmora_gtk_test;

namespace {

/* A child whose minimum and natural sizes are both @width × @height. */
GtkWidget *sized_child(gint width, gint height) {
  // A label with no text is used, so the size request alone fixes the child's size that the
  // container then measures.
  GtkWidget *child = gtk_label_new(nullptr);
  gtk_widget_set_size_request(child, width, height);
  return child;
}

// One row of the natural-size table: only the target property for the row's orientation is set,
// and both the minimum and the natural size along that axis are checked.
struct natural_case {
  const gchar *path;
  GtkOrientation orientation;
  gint target;       /* width-target or height-target */
  gint child_size;   /* the child's minimum and natural size */
  gint expected_min;
  gint expected_nat;
};

// Each path names a GTest case that main registers with a pointer to its row. The rows show the
// target raising only the natural size: with width-target 280 and a 100-pixel child, the minimum
// stays 100 and the natural size becomes 280, while -1 leaves both at the child's 100.
const natural_case natural_cases[] = {
    {"/containers/natural/width-target", GTK_ORIENTATION_HORIZONTAL, 280, 100, 100, 280},
    {"/containers/natural/width-unset", GTK_ORIENTATION_HORIZONTAL, -1, 100, 100, 100},
    /* A target below the child's minimum never makes natural < minimum. */
    {"/containers/natural/width-below-minimum", GTK_ORIENTATION_HORIZONTAL, 50, 100, 100, 100},
    {"/containers/natural/height-target", GTK_ORIENTATION_VERTICAL, 422, 30, 30, 422},
    {"/containers/natural/height-unset", GTK_ORIENTATION_VERTICAL, -1, 30, 30, 30},
};

void test_natural_size(gconstpointer data) {
  const auto *c = static_cast<const natural_case *>(data);
  // Sinking gives the test a full reference, which the g_object_unref at the end releases.
  GtkWidget *container = g_object_ref_sink(velmora_gtk_container_new());
  velmora_gtk_container_set_child(VELMORA_GTK_CONTAINER(container), sized_child(c->child_size, c->child_size));
  // The property name is picked from the row's orientation, so one function covers both axes.
  g_object_set(container, c->orientation == GTK_ORIENTATION_HORIZONTAL ? "width-target" : "height-target",
               c->target, nullptr);

  // Both start at -2, which no case expects, so a measure that left either one unwritten fails the
  // asserts below.
  gint min = -2, nat = -2;
  gtk_widget_measure(container, c->orientation, -1, &min, &nat, nullptr, nullptr);
  g_assert_cmpint(min, ==, c->expected_min);
  g_assert_cmpint(nat, ==, c->expected_nat);

  /* The other orientation keeps the child's own size. */
  gtk_widget_measure(container,
                     c->orientation == GTK_ORIENTATION_HORIZONTAL ? GTK_ORIENTATION_VERTICAL
                                                                  : GTK_ORIENTATION_HORIZONTAL,
                     -1, &min, &nat, nullptr, nullptr);
  // child_size is used for both of the child's dimensions, so a 100-pixel width case also expects
  // 100 as the vertical natural size.
  g_assert_cmpint(nat, ==, c->child_size);
  g_object_unref(container);
}

/* Allocations crossing the thresholds down and up; -1 is an unset threshold. */
struct adapt_case {
  const gchar *path;
  gint adaptive_width;
  gint adaptive_height;
  // Every case fills all six steps. They run in order against one container, so each step's
  // outcome depends on the state the step before it left.
  struct {
    gint width, height;
    gint emitted; /* -1: nothing, else the value emitted */
  } steps[6];
};

// In height-420, 500 stays above the threshold and is silent, and 420 emits TRUE, so reaching the
// threshold counts as a crossing. 300 stays adapted and is silent, 421 emits FALSE, 800 is silent
// and 100 emits TRUE. In "either", 500×500 stays adapted because 500 ≤ 560 although 500 > 400, so
// it is adapted while either side is at or below its threshold. Only 561×401 clears both and emits
// FALSE.
const adapt_case adapt_cases[] = {
    {"/containers/adapt/height-420",
     -1,
     420,
     {{600, 500, -1}, {600, 420, TRUE}, {600, 300, -1}, {600, 421, FALSE}, {600, 800, -1}, {600, 100, TRUE}}},
    {"/containers/adapt/width-280",
     280,
     -1,
     {{281, 50, -1}, {280, 50, TRUE}, {100, 900, -1}, {300, 900, FALSE}, {300, 1, -1}, {1, 1, TRUE}}},
    {"/containers/adapt/either",
     560,
     400,
     {{600, 500, -1}, {600, 400, TRUE}, {500, 500, -1}, {561, 401, FALSE}, {561, 401, -1}, {100, 401, TRUE}}},
    {"/containers/adapt/unset",
     -1,
     -1,
     {{1, 1, -1}, {0, 0, -1}, {600, 500, -1}, {1, 1, -1}, {2, 2, -1}, {3, 3, -1}}},
};

void test_adapt(gconstpointer data) {
  const auto *c = static_cast<const adapt_case *>(data);
  GtkWidget *container = g_object_ref_sink(velmora_gtk_container_new());
  // A 0×0 child keeps even the 0×0 and 1×1 steps at or above the child's minimum size.
  velmora_gtk_container_set_child(VELMORA_GTK_CONTAINER(container), sized_child(0, 0));
  velmora_gtk_container_set_adaptive_width(VELMORA_GTK_CONTAINER(container), c->adaptive_width);
  velmora_gtk_container_set_adaptive_height(VELMORA_GTK_CONTAINER(container), c->adaptive_height);

  GArray *emitted = g_array_new(FALSE, FALSE, sizeof(gboolean));
  // The unary plus turns the capture-less lambda into a plain function pointer for G_CALLBACK. Its
  // last parameter receives the emitted array passed as user data, and each emission appends its
  // boolean.
  g_signal_connect(container, "adapt", G_CALLBACK(+[](GtkWidget *, gboolean adapt, GArray *values) noexcept {
                     g_array_append_val(values, adapt);
                   }),
                   emitted);

  for (const auto &step : c->steps) {
    // The array is cleared on each step, so its length counts only this step's emissions.
    g_array_set_size(emitted, 0);
    // GTK expects a widget to be measured before gtk_widget_allocate, so both orientations are
    // measured before every allocation.
    gtk_widget_measure(container, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, nullptr, nullptr, nullptr);
    gtk_widget_measure(container, GTK_ORIENTATION_VERTICAL, -1, nullptr, nullptr, nullptr, nullptr);
    gtk_widget_allocate(container, step.width, step.height, -1, nullptr);
    // A step marked -1 must stay silent. Otherwise exactly one emission carrying that value is
    // required, so a duplicate emission fails too.
    if (step.emitted < 0) {
      g_assert_cmpuint(emitted->len, ==, 0);
    } else {
      g_assert_cmpuint(emitted->len, ==, 1);
      g_assert_cmpint(g_array_index(emitted, gboolean, 0), ==, step.emitted);
    }
  }
  g_array_unref(emitted);
  g_object_unref(container);
}

/* Without a handler nothing is emitted, yet the state is followed: a handler
 * connected later hears only the next real crossing. */
void test_adapt_without_handler() {
  GtkWidget *container = g_object_ref_sink(velmora_gtk_container_new());
  velmora_gtk_container_set_child(VELMORA_GTK_CONTAINER(container), sized_child(0, 0));
  // Only the height threshold is set, and the width stays at 600 in every allocation below.
  velmora_gtk_container_set_adaptive_height(VELMORA_GTK_CONTAINER(container), 420);
  // The layout manager's adapt state is read directly, so the check does not depend on any signal.
  auto *layout = VELMORA_GTK_LIMITED_LAYOUT(gtk_widget_get_layout_manager(container));
  // Every allocation uses a fixed width of 600 and is preceded by measuring both orientations.
  auto allocate = [container](gint height) {
    gtk_widget_measure(container, GTK_ORIENTATION_VERTICAL, -1, nullptr, nullptr, nullptr, nullptr);
    gtk_widget_measure(container, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, nullptr, nullptr, nullptr);
    gtk_widget_allocate(container, 600, height, -1, nullptr);
  };

  // 400 is at or below 420, so the layout enters the adapted state while no handler is connected.
  allocate(400);
  g_assert_true(velmora_gtk_limited_layout_get_adapt(layout));

  signal_counter adapts;
  adapts.connect(container, "adapt");
  // 380 stays below the threshold, so there is no crossing. The count would be 1 here if the state
  // had not been tracked while no one listened.
  allocate(380);
  g_assert_cmpint(adapts.count, ==, 0);
  // 500 is above 420, a real crossing back, giving exactly one emission and the non-adapted state.
  allocate(500);
  g_assert_cmpint(adapts.count, ==, 1);
  g_assert_false(velmora_gtk_limited_layout_get_adapt(layout));
  adapts.disconnect();
  g_object_unref(container);
}

/* Properties read back through GObject, the child is replaced, and a
 * container in a real window gets its target as natural size. */
void test_container_in_window() {
  GtkWidget *container = velmora_gtk_container_new();
  g_object_set(container, "width-target", 280, "height-target", 120, "adaptive-width", 10,
               "adaptive-height", 20, nullptr);
  // All four properties are read back in one g_object_get call, each into its own slot.
  gint values[4];
  g_object_get(container, "width-target", &values[0], "height-target", &values[1], "adaptive-width",
               &values[2], "adaptive-height", &values[3], nullptr);
  g_assert_cmpint(values[0], ==, 280);
  g_assert_cmpint(values[1], ==, 120);
  g_assert_cmpint(values[2], ==, 10);
  g_assert_cmpint(values[3], ==, 20);

  GtkWidget *first = sized_child(10, 10);
  GtkWidget *second = sized_child(20, 20);
  // The extra reference keeps the first child alive after set_child replaces it, so its parent can
  // still be checked.
  g_object_ref(first);
  velmora_gtk_container_set_child(VELMORA_GTK_CONTAINER(container), first);
  velmora_gtk_container_set_child(VELMORA_GTK_CONTAINER(container), second);
  // Replacing the child must also unparent the old one, not only add the new one.
  g_assert_null(gtk_widget_get_parent(first));
  g_assert_true(velmora_gtk_container_get_child(VELMORA_GTK_CONTAINER(container)) == second);
  // This drops the extra reference taken above.
  g_object_unref(first);

  // With START alignment the window's 640×360 is not stretched onto the container, so its size
  // matches the targets of 280 and 120 set earlier.
  gtk_widget_set_halign(container, GTK_ALIGN_START);
  gtk_widget_set_valign(container, GTK_ALIGN_START);
  GtkWindow *window = show_in_window(container, 640, 360);
  g_assert_cmpint(gtk_widget_get_width(container), ==, 280);
  g_assert_cmpint(gtk_widget_get_height(container), ==, 120);
  assert_role(container, GTK_ACCESSIBLE_ROLE_GENERIC);
  destroy_window(window);
}

void test_lead_container() {
  GtkWidget *lead = g_object_ref_sink(velmora_gtk_lead_container_new());
  auto *self = VELMORA_GTK_LEAD_CONTAINER(lead);
  // A new lead container defaults to leading and blocks no actions.
  g_assert_true(velmora_gtk_lead_container_get_leading(self));
  g_assert_cmpuint(velmora_gtk_lead_container_get_blocked_actions(self), ==, VELMORA_GTK_VIDEO_ACTION_NONE);
  // It is a subclass of the plain container, so the container API and its properties apply to it.
  g_assert_true(VELMORA_GTK_IS_CONTAINER(lead));
  g_assert_cmpstr(gtk_widget_get_css_name(lead), ==, "velmora-gtk-lead-container");
  g_object_unref(lead);

  /* From a UI file, with the flags' nicks. */
  g_autoptr(GtkBuilder) builder = gtk_builder_new_from_string(
      "<interface><object class='VelmoraGtkLeadContainer' id='lead'>"
      "<property name='leading'>False</property>"
      "<property name='blocked-actions'>toggle-play|seek-request</property>"
      "<property name='width-target'>42</property>"
      "</object></interface>",
      -1);
  // The object stays with the builder, so it is not unreffed here. The g_autoptr frees the builder
  // at the end of the scope.
  lead = GTK_WIDGET(gtk_builder_get_object(builder, "lead"));
  g_assert_false(velmora_gtk_lead_container_get_leading(VELMORA_GTK_LEAD_CONTAINER(lead)));
  // The value parsed from "toggle-play|seek-request" must equal the OR of the two flags.
  g_assert_cmpuint(velmora_gtk_lead_container_get_blocked_actions(VELMORA_GTK_LEAD_CONTAINER(lead)), ==,
                   VELMORA_GTK_VIDEO_ACTION_TOGGLE_PLAY | VELMORA_GTK_VIDEO_ACTION_SEEK_REQUEST);
  // width-target is inherited from the container and is set by the same UI definition.
  g_assert_cmpint(velmora_gtk_container_get_width_target(VELMORA_GTK_CONTAINER(lead)), ==, 42);

  /* The flags type and its nicks. */
  g_autoptr(GFlagsClass) flags = G_FLAGS_CLASS(g_type_class_ref(VELMORA_GTK_TYPE_VIDEO_ACTION_MASK));
  const struct {
    guint value;
    const gchar *nick;
  } nicks[] = {{0, "none"}, {1, "reveal-overlays"}, {2, "toggle-play"}, {4, "toggle-fullscreen"},
               {8, "seek-request"}, {0x3FFFFFF, "any"}};
  // Each nick must resolve, and non-null is asserted before value->value is read.
  for (const auto &n : nicks) {
    GFlagsValue *value = g_flags_get_value_by_nick(flags, n.nick);
    g_assert_nonnull(value);
    g_assert_cmpuint(value->value, ==, n.value);
  }
}

struct icon_case {
  gfloat value;
  const gchar *icon;
};

void test_icon_names() {
  // Neighbouring entries bracket each boundary: 0 and 0.01 split muted from low, 0.3 and 0.31
  // split low from medium, 0.7 and 0.71 split medium from high, and 1.0 and 1.01 split high from
  // overamplified. The -1 entry shows that negative volumes count as muted.
  const icon_case volumes[] = {
      {-1, "audio-volume-muted-symbolic"},   {0, "audio-volume-muted-symbolic"},
      {0.01f, "audio-volume-low-symbolic"},  {0.3f, "audio-volume-low-symbolic"},
      {0.31f, "audio-volume-medium-symbolic"}, {0.7f, "audio-volume-medium-symbolic"},
      {0.71f, "audio-volume-high-symbolic"}, {1.0f, "audio-volume-high-symbolic"},
      {1.01f, "audio-volume-overamplified-symbolic"}, {2.0f, "audio-volume-overamplified-symbolic"},
  };
  for (const auto &c : volumes)
    g_assert_cmpstr(velmora_gtk_get_icon_name_for_volume(c.value), ==, c.icon);

  // Exactly 1.0 is normal, while 0.99 is already slow and 1.01 already fast.
  const icon_case speeds[] = {
      {0.05f, "velmora-gtk-speed-slow-symbolic"},   {0.99f, "velmora-gtk-speed-slow-symbolic"},
      {1.0f, "velmora-gtk-speed-normal-symbolic"},  {1.01f, "velmora-gtk-speed-fast-symbolic"},
      {2.0f, "velmora-gtk-speed-fast-symbolic"},
  };
  for (const auto &c : speeds)
    g_assert_cmpstr(velmora_gtk_get_icon_name_for_speed(c.value), ==, c.icon);
}

void test_player_from_ancestor() {
  GtkWidget *outside = g_object_ref_sink(gtk_label_new("outside"));
  // A widget with no player ancestor gives null.
  g_assert_null(velmora_gtk_get_player_from_ancestor(outside));
  g_object_unref(outside);

  GtkWidget *audio = g_object_ref_sink(velmora_gtk_audio_new());
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget *inner = gtk_label_new("inner");
  gtk_box_append(GTK_BOX(box), inner);
  // The inner label sits two levels below the audio widget, with the box between them, so the
  // lookup must walk more than one parent.
  velmora_gtk_audio_set_child(VELMORA_GTK_AUDIO(audio), box);

  VelmoraPlayer *player = velmora_gtk_av_get_player(VELMORA_GTK_AV(audio));
  g_assert_nonnull(player);
  // Looking up from the inner label and from the audio widget itself returns the same player that
  // the audio widget reports.
  g_assert_true(velmora_gtk_get_player_from_ancestor(inner) == player);
  g_assert_true(velmora_gtk_get_player_from_ancestor(audio) == player);
  // gtk_widget_unparent drops the parent's reference, so the box is referenced first to keep it
  // and its label alive for the check that follows.
  g_object_ref(box);
  gtk_widget_unparent(box);
  // Once detached, the label has no path to the audio widget and gets null.
  g_assert_null(velmora_gtk_get_player_from_ancestor(inner));
  g_object_unref(box);
  g_object_unref(audio);
}

void test_versions_and_resources() {
  g_assert_cmpuint(velmora_gtk_get_major_version(), ==, 0);
  g_assert_cmpuint(velmora_gtk_get_minor_version(), ==, 10);
  g_assert_cmpuint(velmora_gtk_get_micro_version(), ==, 0);
  g_assert_cmpstr(velmora_gtk_get_version_s(), ==, "0.10.0");

  const gchar *resources[] = {
      "ui/velmora-gtk-billboard.ui", "ui/velmora-gtk-status.ui", "ui/velmora-gtk-video-placeholder.ui",
      "ui/velmora-gtk-video.ui", "css/styles.css",
      "icons/scalable/actions/velmora-gtk-speed-slow-symbolic.svg",
      "icons/scalable/actions/velmora-gtk-speed-normal-symbolic.svg",
      "icons/scalable/actions/velmora-gtk-speed-fast-symbolic.svg",
  };
  for (const gchar *name : resources) {
    // Each resource path is the library's resource prefix joined to a relative name. g_autofree
    // frees the string on every iteration.
    g_autofree gchar *path = g_strconcat("/io/github/velmora/Velmora/velmora-gtk/", name, nullptr);
    g_autoptr(GError) error = nullptr;
    // Each lookup must succeed without error and give non-empty data. The error and the bytes are
    // freed at the end of each iteration.
    g_autoptr(GBytes) bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    g_assert_no_error(error);
    g_assert_cmpuint(g_bytes_get_size(bytes), >, 0);
  }
}

/* The text domain is bound to VELMORA_GTK_OVERRIDE_LOCALEDIR: both code and
 * templates use the test catalogue. Runs in its own test with a German
 * locale (see meson.build). */
void test_translations() {
  // Called with a null locale, setlocale only queries the current LC_MESSAGES setting. The first
  // call guards against null before the prefix check on the second, and the test skips unless both
  // the override directory and a de_DE message locale are present.
  if (!g_getenv("VELMORA_GTK_OVERRIDE_LOCALEDIR") || !setlocale(LC_MESSAGES, nullptr) ||
      !g_str_has_prefix(setlocale(LC_MESSAGES, nullptr), "de_DE")) {
    g_test_skip("needs the German test locale and catalogue");
    return;
  }

  GtkWidget *status = g_object_ref_sink(velmora_gtk_status_new());
  velmora_gtk_status_set_missing_plugin(VELMORA_GTK_STATUS(status), "foo");
  // This title comes from set_missing_plugin. In the overlay tests the same label reads "Missing
  // Plugin".
  auto *title = GTK_LABEL(gtk_widget_get_template_child(status, VELMORA_GTK_TYPE_STATUS, "title_label"));
  g_assert_cmpstr(gtk_label_get_text(title), ==, "Fehlendes Plugin");
  g_object_unref(status);

  // No call sets the placeholder's title, so it comes from the template. Untranslated, it reads
  // "External video output".
  GtkWidget *placeholder = g_object_ref_sink(velmora_gtk_video_placeholder_new());
  title = GTK_LABEL(
      gtk_widget_get_template_child(placeholder, VELMORA_GTK_TYPE_VIDEO_PLACEHOLDER, "title_label"));
  g_assert_cmpstr(gtk_label_get_text(title), ==, "Externe Videoausgabe");
  g_object_unref(placeholder);
}

} // namespace

int main(int argc, char **argv) {
  // The shared init helper runs before any case is registered.
  init(&argc, &argv);

  // Each case gets a pointer into a static table, which stays valid through g_test_run.
  for (const auto &c : natural_cases)
    g_test_add_data_func(c.path, &c, test_natural_size);
  for (const auto &c : adapt_cases)
    g_test_add_data_func(c.path, &c, test_adapt);
  g_test_add_func("/containers/adapt/without-handler", test_adapt_without_handler);
  g_test_add_func("/containers/in-window", test_container_in_window);
  g_test_add_func("/lead-container/properties", test_lead_container);
  g_test_add_func("/utils/icon-names", test_icon_names);
  g_test_add_func("/utils/player-from-ancestor", test_player_from_ancestor);
  g_test_add_func("/utils/versions-and-resources", test_versions_and_resources);
  g_test_add_func("/translations", test_translations);
  return g_test_run();
}
