/* Tests of the application's windows driven by real input, in-process:
 * pointer drags of queue rows (within a list and between two windows),
 * dialogs cancelled with the pointer, keys typed into a text field, space
 * pausing a moving clip, and the about dialog. On X11 the input is XTEST
 * and openbox manages the windows (fullscreen, focus, placement); on
 * Wayland the pointer and the keyboard are the test compositor's seat, its
 * shell manages the windows and its module places them. */
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "app-test-utils.h"
#include "velmora-app-headerbar.h"
#include "velmora-app-media-item-box.h"
#include "velmora-app-queue-list.h"
#include "velmora-app-uri-dialog.h"

using namespace app_test;

static VelmoraAppApplication *app;

static VelmoraAppWindow *new_window() {
  auto *window = VELMORA_APP_WINDOW(velmora_app_window_new(GTK_APPLICATION(app)));
  g_autoptr(GVariantDict) dict = g_variant_dict_new(nullptr);
  g_variant_dict_insert(dict, "audio-sink", "s", "fakesink sync=true");
  velmora_app_application_apply_options(GTK_WINDOW(window), dict, nullptr, nullptr, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 360);
  gtk_window_present(GTK_WINDOW(window));
  g_assert_true(wait_until([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  /* Generous: the first window the window manager maps may wait long for
   * its first frames on a loaded machine (a sanitizer build). */
  g_assert_true(wait_frames(GTK_WIDGET(window), 2, 120));
  return window;
}

static VelmoraQueue *queue_of(VelmoraAppWindow *window) {
  return velmora_player_get_queue(velmora_app_window_get_player(window));
}

static GtkWidget *find_descendant(GtkWidget *widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find_descendant(child, type))
      return found;
  }
  return nullptr;
}

static GtkWidget *find_button(GtkWidget *widget, const gchar *label) {
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0 &&
      gtk_widget_is_drawable(widget))
    return widget;
  for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget *found = find_button(child, label))
      return found;
  }
  return nullptr;
}

/* A toplevel of this process (not @except) holding a widget of @type. */
static GtkWidget *find_in_toplevels(GType type, GtkWindow *except = nullptr) {
  GListModel *toplevels = gtk_window_get_toplevels(); /* borrowed */
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    g_autoptr(GtkWidget) window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    if (window == GTK_WIDGET(except) || !gtk_widget_get_mapped(window))
      continue;
    if (GtkWidget *found = find_descendant(window, type))
      return found;
  }
  return nullptr;
}

static GtkWidget *find_toplevel_by_type_name(const gchar *name) {
  GListModel *toplevels = gtk_window_get_toplevels(); /* borrowed */
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    g_autoptr(GtkWidget) window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    if (g_str_equal(G_OBJECT_TYPE_NAME(window), name) && gtk_widget_get_mapped(window))
      return window;
  }
  return nullptr;
}

/* Shows the window's fading overlay holding a widget of @type (header bar,
 * controls) for the rest of the test, and returns that widget. */
static GtkWidget *shown_overlay(VelmoraAppWindow *window, GType type) {
  velmora_gtk_video_set_fade_delay(velmora_app_window_get_video(window), 600000);
  GtkWidget *overlay = find_descendant(GTK_WIDGET(window), type);
  g_assert_nonnull(overlay);
  GtkWidget *fading = gtk_widget_get_ancestor(overlay, GTK_TYPE_REVEALER);
  gtk_widget_set_visible(fading, TRUE);
  gtk_revealer_set_reveal_child(GTK_REVEALER(fading), TRUE);
  return overlay;
}

/* Shows the header bar and drops its queue list down. */
static VelmoraAppQueueList *shown_queue_list(VelmoraAppWindow *window) {
  GtkWidget *headerbar = shown_overlay(window, VELMORA_APP_TYPE_HEADERBAR);
  GtkWidget *list = find_descendant(headerbar, VELMORA_APP_TYPE_QUEUE_LIST);
  GtkWidget *revealer = gtk_widget_get_ancestor(list, GTK_TYPE_REVEALER);
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), TRUE);
  g_assert_true(wait_until([list] { return gtk_widget_get_realized(list) && gtk_widget_get_height(list) > 0; }));
  return VELMORA_APP_QUEUE_LIST(list);
}

/* The list's row boxes, top to bottom, once @n of them are laid out. */
static std::vector<GtkWidget *> row_boxes(VelmoraAppQueueList *list, guint n) {
  std::vector<GtkWidget *> boxes;
  g_assert_true(wait_until([&] {
    boxes.clear();
    velmora_gtk_test::collect(GTK_WIDGET(list), VELMORA_APP_TYPE_MEDIA_ITEM_BOX, boxes);
    for (GtkWidget *box : boxes) {
      if (!gtk_widget_is_drawable(box) || gtk_widget_get_height(box) <= 0)
        return false;
    }
    return boxes.size() == n;
  }));
  return boxes;
}

static std::string queue_names(VelmoraQueue *queue) {
  std::string names;
  for (guint i = 0; i < velmora_queue_get_n_items(queue); i++) {
    g_autoptr(VelmoraMediaItem) item = velmora_queue_get_item(queue, i);
    g_autofree gchar *base = g_path_get_basename(velmora_media_item_get_uri(item));
    names += std::string(base) + " ";
  }
  return names;
}

static void fill_queue(VelmoraAppWindow *window, std::initializer_list<const gchar *> names) {
  VelmoraQueue *queue = queue_of(window);
  velmora_queue_set_progression_mode(queue, VELMORA_QUEUE_PROGRESSION_NONE);
  for (const gchar *name : names)
    queue_fixture(velmora_app_window_get_player(window), name);
}

/* Dragging a row by its handle onto the lower half of the last row moves it
 * there; the current item stays current. */
static void test_drag_reorders() {
  if (!require_pointer())
    return;
  tolerate_gstreamer_warnings();
  reset_settings();
  VelmoraAppWindow *window = new_window();
  fill_queue(window, {"tone.flac", "tone.ogg", "video-only.mp4"});
  VelmoraQueue *queue = queue_of(window);
  std::vector<GtkWidget *> rows = row_boxes(shown_queue_list(window), 3);

  const gdouble h = gtk_widget_get_height(rows[2]);
  drag(rows[0], 8, gtk_widget_get_height(rows[0]) / 2.0, 8, h * 0.8, 1, false);
  /* The rest of the way over the target row, frame by frame. */
  for (int i = 1; i <= 6; i++) {
    send_motion(rows[2], 8, h * (0.5 + 0.05 * i));
    sync_input();
    wait_frames(rows[2], 1);
  }
  button(1, false);
  settle(200);
  g_assert_true(wait_until([queue] { return queue_names(queue) == "tone.ogg video-only.mp4 tone.flac "; }));
  g_autoptr(VelmoraMediaItem) current = velmora_queue_get_current_item(queue);
  g_assert_true(g_str_has_suffix(velmora_media_item_get_uri(current), "tone.flac"));
  pointer_move_away();
  destroy_window(GTK_WINDOW(window));
}

/* A row dragged from one window's list into another's moves over: it
 * leaves the first queue and joins the second below the row it is dropped
 * on. The two windows are placed side by side first (a shell may open the
 * second over the first). */
static void test_drag_between_windows() {
  if (!require_pointer())
    return;
  tolerate_gstreamer_warnings();
  reset_settings();
  VelmoraAppWindow *a = new_window();
  VelmoraAppWindow *b = new_window();
  place_window(GTK_WINDOW(a), 20, 20);
  place_window(GTK_WINDOW(b), 40 + gtk_widget_get_width(GTK_WIDGET(a)), 20);
  fill_queue(a, {"tone.flac", "tone.ogg"});
  fill_queue(b, {"video-only.mp4"});
  std::vector<GtkWidget *> rows_a = row_boxes(shown_queue_list(a), 2);
  VelmoraAppQueueList *list_b = shown_queue_list(b);
  std::vector<GtkWidget *> rows_b = row_boxes(list_b, 1);

  const gdouble h = gtk_widget_get_height(rows_a[1]);
  drag(rows_a[1], 8, h / 2, 8, h / 2 + 30, 5, false);
  /* Over window b's only row, lower half: the gap opens below it. */
  const gdouble hb = gtk_widget_get_height(rows_b[0]);
  for (int i = 1; i <= 6; i++) {
    send_motion(rows_b[0], 8 + i, hb * 0.7);
    sync_input();
    wait_frames(rows_b[0], 1);
  }
  button(1, false);
  settle(200);
  g_assert_true(wait_until([b] { return queue_names(queue_of(b)) == "video-only.mp4 tone.ogg "; }));
  const std::string left = queue_names(queue_of(a));
  g_assert_cmpstr(left.c_str(), ==, "tone.flac ");
  pointer_move_away();
  destroy_window(GTK_WINDOW(b));
  destroy_window(GTK_WINDOW(a));
}

/* Cancelling the file chooser and the "Add URI" dialog with the pointer
 * changes nothing and shows no error. */
static void test_cancelled_dialogs() {
  if (!require_pointer())
    return;
  reset_settings();
  VelmoraAppWindow *window = new_window();
  fill_queue(window, {"tone.flac"});
  VelmoraQueue *queue = queue_of(window);

  g_action_group_activate_action(G_ACTION_GROUP(app), "add-files", nullptr);
  GtkWidget *chooser = nullptr;
  g_assert_true(wait_until([&] {
    chooser = find_toplevel_by_type_name("GtkFileChooserDialog");
    return chooser && find_button(chooser, "_Cancel") && wait_frames(chooser, 1);
  }));
  g_assert_cmpstr(gtk_window_get_title(GTK_WINDOW(chooser)), ==, "Add Files");
  g_assert_true(wait_frames(chooser, 3, 120));
  g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer *>(&chooser));
  GtkWidget *cancel = find_button(chooser, "_Cancel");
  click(cancel, gtk_widget_get_width(cancel) / 2.0, gtk_widget_get_height(cancel) / 2.0);
  g_assert_true(wait_until([&chooser] { return chooser == nullptr || !gtk_widget_get_mapped(chooser); }));

  GdkClipboard *clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  g_autofree gchar *uri = velmora_test::fixture_uri("tone.ogg");
  gdk_clipboard_set_text(clipboard, uri);
  g_action_group_activate_action(G_ACTION_GROUP(app), "add-uri", nullptr);
  GtkWidget *dialog = nullptr;
  g_assert_true(wait_until([&] {
    dialog = find_in_toplevels(ADW_TYPE_ALERT_DIALOG);
    return dialog && gtk_widget_get_mapped(dialog) && find_button(dialog, "Cancel") &&
           g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(g_object_get_data(G_OBJECT(dialog), "entry-row"))), uri) == 0;
  }));
  g_assert_true(wait_frames(dialog, 2, 120));
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&dialog));
  cancel = find_button(dialog, "Cancel");
  click(cancel, gtk_widget_get_width(cancel) / 2.0, gtk_widget_get_height(cancel) / 2.0);
  g_assert_true(wait_until([&dialog] { return dialog == nullptr; }));

  run_for(300);
  const std::string names = queue_names(queue);
  g_assert_cmpstr(names.c_str(), ==, "tone.flac ");
  g_assert_null(find_in_toplevels(ADW_TYPE_ALERT_DIALOG));
  pointer_move_away();
  destroy_window(GTK_WINDOW(window));
}

/* The about dialog shows the version and release notes of the
 * application's metadata. */
static void test_about_dialog() {
  reset_settings();
  VelmoraAppWindow *window = new_window();
  g_action_group_activate_action(G_ACTION_GROUP(app), "about", nullptr);
  GtkWidget *about = nullptr;
  g_assert_true(wait_until([&] { return (about = find_in_toplevels(ADW_TYPE_ABOUT_DIALOG)) != nullptr; }));
  g_assert_cmpstr(adw_about_dialog_get_version(ADW_ABOUT_DIALOG(about)), ==, "0.10.0");
  g_assert_cmpstr(adw_about_dialog_get_release_notes_version(ADW_ABOUT_DIALOG(about)), ==, "0.10.0");
  g_assert_nonnull(strstr(adw_about_dialog_get_release_notes(ADW_ABOUT_DIALOG(about)), "The first release"));
  g_assert_cmpstr(adw_about_dialog_get_application_name(ADW_ABOUT_DIALOG(about)), ==, "Velmora");
  adw_dialog_force_close(ADW_DIALOG(about));
  destroy_window(GTK_WINDOW(window));
}

/* Presses "q" and "f" in a focused text field: the window neither closes
 * nor goes fullscreen. */
static void assert_letters_stay_in(VelmoraAppWindow *window, GtkWidget *field) {
  click(field, gtk_widget_get_width(field) / 2.0, gtk_widget_get_height(field) / 2.0);
  g_assert_true(wait_until([field] { return gtk_widget_has_focus(field) || gtk_widget_get_focus_child(field); }));
  key(XK_q);
  key(XK_f);
  run_for(300);
  g_assert_true(gtk_widget_get_mapped(GTK_WIDGET(window)));
  g_assert_false(gtk_window_is_fullscreen(GTK_WINDOW(window)));
}

/* "q" and "f" type into a focused text field and act on the window only
 * without one: "f" toggles fullscreen, "q" closes. The fields: the volume
 * spin button in the controls' menu popover, opened with a click (its keys
 * reach the window's handlers), and the entry of the "Add URI" dialog. */
static void test_letters_in_text_field() {
  if (!require_pointer())
    return;
  reset_settings();
  VelmoraAppWindow *window = new_window();
  focus_window(GTK_WINDOW(window));

  GtkWidget *extra = shown_overlay(window, VELMORA_GTK_TYPE_EXTRA_MENU_BUTTON);
  auto *menu = GTK_MENU_BUTTON(find_descendant(extra, GTK_TYPE_MENU_BUTTON));
  g_assert_true(wait_until([menu] { return gtk_widget_is_drawable(GTK_WIDGET(menu)); }));
  g_assert_true(wait_frames(GTK_WIDGET(menu), 2));
  click(GTK_WIDGET(menu), gtk_widget_get_width(GTK_WIDGET(menu)) / 2.0, gtk_widget_get_height(GTK_WIDGET(menu)) / 2.0);
  GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(menu));
  g_assert_true(wait_until([popover] { return gtk_widget_get_mapped(popover); }));
  g_assert_true(wait_frames(popover, 2, 120));
  GtkWidget *spin = find_descendant(popover, GTK_TYPE_SPIN_BUTTON);
  g_assert_nonnull(spin);
  assert_letters_stay_in(window, spin);
  gtk_menu_button_popdown(menu);
  g_assert_true(wait_until([popover] { return !gtk_widget_get_mapped(popover); }));

  gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), "plain words");
  g_action_group_activate_action(G_ACTION_GROUP(app), "add-uri", nullptr);
  GtkWidget *dialog = nullptr;
  g_assert_true(wait_until([&] {
    dialog = find_in_toplevels(ADW_TYPE_ALERT_DIALOG);
    return dialog && gtk_widget_get_mapped(dialog);
  }));
  g_assert_true(wait_frames(dialog, 2, 120));
  auto *entry = GTK_WIDGET(g_object_get_data(G_OBJECT(dialog), "entry-row"));
  assert_letters_stay_in(window, entry);
  g_assert_cmpstr(gtk_editable_get_text(GTK_EDITABLE(entry)), ==, "qf");
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&dialog));
  GtkWidget *cancel = find_button(dialog, "Cancel");
  click(cancel, gtk_widget_get_width(cancel) / 2.0, gtk_widget_get_height(cancel) / 2.0);
  g_assert_true(wait_until([&dialog] { return dialog == nullptr; }));

  focus_window(GTK_WINDOW(window));
  key(XK_f);
  g_assert_true(wait_until([window] { return gtk_window_is_fullscreen(GTK_WINDOW(window)); }));
  key(XK_f);
  g_assert_true(wait_until([window] { return !gtk_window_is_fullscreen(GTK_WINDOW(window)); }));
  GtkWidget *closing = GTK_WIDGET(window);
  g_object_add_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer *>(&closing));
  key(XK_q);
  g_assert_true(wait_until([&closing] { return closing == nullptr; }));
  pointer_move_away();
}

/* A clip of a moving ball, written once per run. */
static const gchar *moving_clip() {
  static gchar *path = nullptr;
  if (path)
    return path;
  path = g_build_filename(g_get_user_cache_dir(), "moving-ball.mkv", nullptr);
  g_autofree gchar *description = g_strdup_printf(
      "videotestsrc num-buffers=250 pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1 ! "
      "vp8enc deadline=1 ! matroskamux ! filesink location=\"%s\"",
      path);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GstElement) pipeline = gst_parse_launch(description, &error);
  g_assert_no_error(error);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
  g_autoptr(GstMessage) message = gst_bus_timed_pop_filtered(
      bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  g_assert_nonnull(message);
  g_assert_cmpint(GST_MESSAGE_TYPE(message), ==, GST_MESSAGE_EOS);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return path;
}

static bool same_pixels(GdkTexture *a, GdkTexture *b) {
  test::Pixels pa(a), pb(b);
  if (pa.width() != pb.width() || pa.height() != pb.height())
    return false;
  for (gint y = 0; y < pa.height(); y += 2) {
    for (gint x = 0; x < pa.width(); x += 2) {
      const test::Rgba p = pa.at(x, y), q = pb.at(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b)
        return false;
    }
  }
  return true;
}

/* Two grabs of the video widget a moment apart, through the window's own
 * renderer. */
static bool grabs_equal(GtkWidget *video) {
  g_assert_true(wait_frames(video, 2));
  g_autoptr(GdkTexture) first = render_widget(video);
  run_for(400);
  g_assert_true(wait_frames(video, 2));
  g_autoptr(GdkTexture) second = render_widget(video);
  return same_pixels(first, second);
}

/* Space pauses a moving clip (two grabs are equal) and resumes it (they
 * differ). */
static void test_space_pauses() {
  if (!require_pointer())
    return;
  tolerate_gstreamer_warnings();
  reset_settings();
  VelmoraAppWindow *window = new_window();
  VelmoraPlayer *player = velmora_app_window_get_player(window);
  velmora_queue_set_progression_mode(queue_of(window), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);
  g_autofree gchar *uri = gst_filename_to_uri(moving_clip(), nullptr);
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new(uri);
  velmora_queue_add_item(queue_of(window), item);
  velmora_player_play(player);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  GtkWidget *video = GTK_WIDGET(velmora_app_window_get_video(window));
  g_assert_true(wait_until([video] { return !grabs_equal(video); }));

  focus_window(GTK_WINDOW(window));
  key(XK_space);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PAUSED));
  g_assert_true(wait_until([video] { return grabs_equal(video); }));
  key(XK_space);
  g_assert_true(wait_for_state(player, VELMORA_PLAYER_STATE_PLAYING));
  g_assert_true(wait_until([video] { return !grabs_equal(video); }));
  pointer_move_away();
  destroy_window(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  g_autofree gchar *root = use_private_user_dirs();
  init(&argc, &argv);
  adw_init();
  warm_up_renderer();
  /* Windows shown before the window manager runs are not managed. */
  GPid window_manager = is_x11() ? start_window_manager() : 0;

  app = velmora_app_application_new();
  g_autoptr(GError) error = nullptr;
  g_assert_true(g_application_register(G_APPLICATION(app), nullptr, &error));
  g_assert_no_error(error);

  g_test_add_func("/input/queue-list/drag-reorders", test_drag_reorders);
  g_test_add_func("/input/queue-list/drag-between-windows", test_drag_between_windows);
  g_test_add_func("/input/dialogs/cancelled", test_cancelled_dialogs);
  g_test_add_func("/input/dialogs/about", test_about_dialog);
  g_test_add_func("/input/keys/letters-in-text-field", test_letters_in_text_field);
  g_test_add_func("/input/keys/space-pauses", test_space_pauses);
  const int status = g_test_run();
  g_object_unref(app);
  if (window_manager)
    stop_window_manager(window_manager);
  remove_tree(root);
  return status;
}
