/* Action buttons inside a video widget with a real player: the item buttons'
 * sensitivity follows the queue, the play button's icon the player's state
 * (kept while buffering), the fullscreen button's icon the window's state
 * whoever changed it; outside an AV widget every button is inert. Clicks are
 * real pointer input, on X11 and on Wayland. */
#include "velmora-gtk-test-utils.h"

#include <vector>

using namespace velmora_gtk_test;

namespace {

/* A video widget in a window, with the four buttons in a row over it. */
struct buttons_window {
  GtkWindow *window = nullptr;
  GtkWidget *video = nullptr;
  VelmoraPlayer *player = nullptr;
  GtkWidget *play = nullptr;
  GtkWidget *fullscreen = nullptr;
  GtkWidget *previous = nullptr;
  GtkWidget *next = nullptr;

  explicit buttons_window(GtkWidget *extra_overlay = nullptr) {
    video = velmora_gtk_video_new();
    player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));

    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(row, GTK_ALIGN_START);
    play = velmora_gtk_toggle_play_button_new();
    fullscreen = velmora_gtk_toggle_fullscreen_button_new();
    previous = velmora_gtk_previous_item_button_new();
    next = velmora_gtk_next_item_button_new();
    for (GtkWidget *button : {previous, play, next, fullscreen})
      gtk_box_append(GTK_BOX(row), button);
    velmora_gtk_video_add_overlay(VELMORA_GTK_VIDEO(video), row);
    if (extra_overlay)
      velmora_gtk_video_add_overlay(VELMORA_GTK_VIDEO(video), extra_overlay);

    window = show_in_window(video);
  }
  ~buttons_window() { destroy_window(window); }

  VelmoraQueue *queue() const { return velmora_player_get_queue(player); }
};

void click_center(GtkWidget *widget) {
  click(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
}

/* Item buttons: the queue's size and position decide their sensitivity. */
struct item_case {
  const gchar *path;
  guint n_items;
  guint select;           /* G_MAXUINT: clear the selection */
  bool append_after_last; /* then add one more item */
  bool previous_sensitive;
  bool next_sensitive;
};

const item_case item_cases[] = {
    {"/action-buttons/item-sensitivity/first", 3, 0, false, false, true},
    {"/action-buttons/item-sensitivity/middle", 3, 1, false, true, true},
    {"/action-buttons/item-sensitivity/last", 3, 2, false, true, false},
    {"/action-buttons/item-sensitivity/empty", 0, G_MAXUINT, false, false, false},
    {"/action-buttons/item-sensitivity/none-selected", 3, G_MAXUINT, false, false, false},
    {"/action-buttons/item-sensitivity/append-after-last", 3, 2, true, true, true},
};

void test_item_sensitivity(gconstpointer data) {
  const auto *c = static_cast<const item_case *>(data);
  buttons_window w;

  /* Nothing to move to yet */
  g_assert_false(gtk_widget_get_sensitive(w.previous));
  g_assert_false(gtk_widget_get_sensitive(w.next));

  for (guint i = 0; i < c->n_items; i++)
    queue_fixture(w.player, "tone.ogg");
  if (c->n_items > 0)
    g_assert_true(velmora_queue_select_index(w.queue(), c->select));

  /* Outside a main loop the queue announces changes through the player's
   * bus: let them arrive. */
  auto expected = [&](bool previous, bool next) {
    return gtk_widget_get_sensitive(w.previous) == previous &&
           gtk_widget_get_sensitive(w.next) == next;
  };
  if (c->append_after_last) {
    /* Still the last item at first */
    g_assert_true(wait_until([&] { return expected(true, false); }));
    run_for(200);
    signal_counter index_changes;
    index_changes.connect(w.queue(), "notify::current-index");
    queue_fixture(w.player, "tone.ogg");
    g_assert_true(wait_until([&] { return expected(true, true); }));
    run_for(200);
    g_assert_cmpint(index_changes.count, ==, 0);
    index_changes.disconnect();
    g_assert_cmpuint(velmora_queue_get_current_index(w.queue()), ==, c->select);
  }

  g_assert_true(wait_until([&] { return expected(c->previous_sensitive, c->next_sensitive); }));
  run_for(200);
  g_assert_true(expected(c->previous_sensitive, c->next_sensitive));
}

/* Real clicks move through the queue; an insensitive button does nothing.
 * Clicks on one button are spaced beyond the double-click time: each is
 * meant as a click of its own. */
void click_alone(GtkWidget *button) {
  run_for(double_click_time_ms + 100);
  click_center(button);
}

void test_item_click() {
  if (!require_pointer())
    return;
  buttons_window w;
  for (guint i = 0; i < 3; i++)
    queue_fixture(w.player, "tone.ogg");
  velmora_queue_select_index(w.queue(), 1);

  click_alone(w.next);
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(w.queue()) == 2; }));
  g_assert_false(gtk_widget_get_sensitive(w.next));
  click_alone(w.next);
  run_for(100);
  g_assert_cmpuint(velmora_queue_get_current_index(w.queue()), ==, 2);

  click_alone(w.previous);
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(w.queue()) == 1; }));
  click_alone(w.previous);
  g_assert_true(wait_until([&] { return velmora_queue_get_current_index(w.queue()) == 0; }));
  g_assert_false(gtk_widget_get_sensitive(w.previous));
  g_assert_true(gtk_widget_get_sensitive(w.next));
}

/* The play button shows what a click does; buffering keeps the icon, since
 * it is no choice of the user. The buffering messages come from an element
 * inside the pipeline, as a network source's would. */
void expect_play_icon(GtkWidget *button, bool pause) {
  g_assert_cmpstr(gtk_button_get_icon_name(GTK_BUTTON(button)), ==,
                  pause ? "media-playback-pause-symbolic" : "media-playback-start-symbolic");
  assert_label(button, pause ? "Pause" : "Play");
}

/* The state as notified: the getter may be ahead of the notification. */
struct state_watch {
  VelmoraPlayer *player;
  gint notified = -1;
  gulong id;

  explicit state_watch(VelmoraPlayer *p) : player(p) {
    id = g_signal_connect_swapped(player, "notify::state", G_CALLBACK(on_notify), this);
  }
  ~state_watch() { g_signal_handler_disconnect(player, id); }
  static void on_notify(state_watch *watch) noexcept {
    watch->notified = velmora_player_get_state(watch->player);
  }
  /* Generous: starting and resuming playback is slow under the sanitizers
   * on a busy machine. */
  bool wait_for(VelmoraPlayerState state) {
    return wait_until([this, state] { return notified == state; }, 120);
  }
};

void post_buffering(GstElement *element, gint percent) {
  gst_element_post_message(element, gst_message_new_buffering(GST_OBJECT(element), percent));
}

void test_play_icon() {
  if (!require_pointer())
    return;
  tolerate_gstreamer_warnings();
  buttons_window w;
  state_watch state(w.player);
  GstElement *filter = gst_element_factory_make("identity", "buffering-source");
  velmora_player_set_video_filter(w.player, filter);

  expect_play_icon(w.play, false);
  queue_fixture(w.player, "h264-aac.mp4");
  /* Never paused by the end of the clip, however slow the machine */
  velmora_queue_set_progression_mode(w.queue(), VELMORA_QUEUE_PROGRESSION_REPEAT_ITEM);

  /* A real click plays */
  click_center(w.play);
  g_assert_true(state.wait_for(VELMORA_PLAYER_STATE_PLAYING));
  expect_play_icon(w.play, true);

  post_buffering(filter, 40);
  g_assert_true(state.wait_for(VELMORA_PLAYER_STATE_BUFFERING));
  expect_play_icon(w.play, true);
  post_buffering(filter, 100);
  g_assert_true(state.wait_for(VELMORA_PLAYER_STATE_PLAYING));
  expect_play_icon(w.play, true);

  click_center(w.play);
  g_assert_true(state.wait_for(VELMORA_PLAYER_STATE_PAUSED));
  expect_play_icon(w.play, false);

  post_buffering(filter, 40);
  g_assert_true(state.wait_for(VELMORA_PLAYER_STATE_BUFFERING));
  expect_play_icon(w.play, false);
  post_buffering(filter, 100);
  g_assert_true(state.wait_for(VELMORA_PLAYER_STATE_PAUSED));
  expect_play_icon(w.play, false);

  velmora_player_stop(w.player);
  g_assert_true(wait_for_state(w.player, VELMORA_PLAYER_STATE_STOPPED));
}

/* Fullscreen entered and left from outside the buttons: the window manager
 * changes the state, and every mapped fullscreen button follows without the
 * application's part. A click only asks the video widget.
 *
 * On X11 another client asks the window manager (openbox), the way a pager
 * or a key binding of the window manager does. On Wayland no other client
 * can touch our window and the compositor is the window manager: the window
 * asks it through xdg-shell (as an application's own key binding would),
 * and GTK learns the state only from the compositor's answer. Either way
 * the window then covers the whole monitor, which only the window manager
 * can arrange. */
void send_fullscreen_request(GtkWindow *window, bool fullscreen) {
  if (!is_x11()) {
    if (fullscreen)
      gtk_window_fullscreen(window);
    else
      gtk_window_unfullscreen(window);
    return;
  }
  Display *display = xtest_display();
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = x_window_of(GTK_WIDGET(window));
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = fullscreen ? 1 : 0; /* _NET_WM_STATE_ADD / _REMOVE */
  event.xclient.data.l[1] =
      static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  event.xclient.data.l[3] = 2; /* from a pager */
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

bool all_mapped_show(GtkWidget *root, bool fullscreen) {
  std::vector<GtkWidget *> buttons;
  collect(root, VELMORA_GTK_TYPE_TOGGLE_FULLSCREEN_BUTTON, buttons);
  guint mapped = 0;
  for (GtkWidget *button : buttons) {
    if (!gtk_widget_get_mapped(button))
      continue;
    mapped++;
    if (g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(button)),
                  fullscreen ? "view-restore-symbolic" : "view-fullscreen-symbolic") != 0)
      return false;
  }
  /* The row's button and the one beside the controls */
  return mapped == 2;
}

bool covers_monitor(GtkWindow *window) {
  GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkMonitor *monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return gtk_widget_get_width(GTK_WIDGET(window)) == area.width &&
         gtk_widget_get_height(GTK_WIDGET(window)) == area.height;
}

void test_fullscreen_by_window_manager() {
  if (!require_pointer())
    return;
  /* weston's shell manages windows on Wayland. */
  GPid wm = is_x11() ? start_window_manager() : 0;
  {
    buttons_window w(velmora_gtk_simple_controls_new());
    GtkWidget *root = GTK_WIDGET(w.window);

    g_assert_true(all_mapped_show(root, false));
    assert_label(w.fullscreen, "Fullscreen");
    g_assert_false(covers_monitor(w.window));

    signal_counter toggles;
    toggles.connect(w.video, "toggle-fullscreen");
    click_center(w.fullscreen);
    g_assert_true(toggles.wait_for(1));
    run_for(200);
    g_assert_false(gtk_window_is_fullscreen(w.window));
    toggles.disconnect();

    send_fullscreen_request(w.window, true);
    g_assert_true(wait_until([&] { return gtk_window_is_fullscreen(w.window); }));
    g_assert_true(wait_until([&] { return all_mapped_show(root, true); }));
    g_assert_true(wait_until([&] { return covers_monitor(w.window); }));
    assert_label(w.fullscreen, "Leave Fullscreen");

    send_fullscreen_request(w.window, false);
    g_assert_true(wait_until([&] { return !gtk_window_is_fullscreen(w.window); }));
    g_assert_true(wait_until([&] { return all_mapped_show(root, false); }));
    g_assert_true(wait_until([&] { return !covers_monitor(w.window); }));
    assert_label(w.fullscreen, "Fullscreen");
  }
  if (wm)
    stop_window_manager(wm);
}

/* Outside an AV widget: nothing to act on, so no button is sensitive and
 * nothing complains (warnings are fatal here), even with the menu open. */
void test_outside_av() {
  if (!require_pointer())
    return;
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *play = velmora_gtk_toggle_play_button_new();
  GtkWidget *fullscreen = velmora_gtk_toggle_fullscreen_button_new();
  GtkWidget *previous = velmora_gtk_previous_item_button_new();
  GtkWidget *next = velmora_gtk_next_item_button_new();
  GtkWidget *menu = velmora_gtk_extra_menu_button_new();
  GtkWidget *controls = velmora_gtk_simple_controls_new();
  for (GtkWidget *button : {previous, play, next, fullscreen, menu})
    gtk_box_append(GTK_BOX(row), button);
  gtk_box_append(GTK_BOX(box), row);
  gtk_box_append(GTK_BOX(box), controls);
  GtkWindow *window = show_in_window(box, 800, 300);

  std::vector<GtkWidget *> buttons;
  collect(GTK_WIDGET(window), GTK_TYPE_BUTTON, buttons);
  guint checked = 0;
  for (GtkWidget *button : buttons) {
    GType type = G_OBJECT_TYPE(button);
    if (type == VELMORA_GTK_TYPE_TOGGLE_PLAY_BUTTON ||
        type == VELMORA_GTK_TYPE_PREVIOUS_ITEM_BUTTON ||
        type == VELMORA_GTK_TYPE_NEXT_ITEM_BUTTON ||
        (type == VELMORA_GTK_TYPE_TOGGLE_FULLSCREEN_BUTTON && gtk_widget_get_mapped(button))) {
      g_assert_false(gtk_widget_get_sensitive(button));
      checked++;
    }
  }
  /* The row's four, and the controls' play and (beside) fullscreen buttons */
  g_assert_cmpuint(checked, ==, 6);

  assert_label(play, "Play");
  assert_label(fullscreen, "Fullscreen");
  assert_label(previous, "Previous");
  assert_label(next, "Next");
  assert_label(menu, "More Options");
  assert_role(menu, GTK_ACCESSIBLE_ROLE_BUTTON);
  GtkWidget *menu_toggle = gtk_widget_get_first_child(gtk_widget_get_first_child(menu));
  g_assert_true(GTK_IS_TOGGLE_BUTTON(menu_toggle));
  assert_label(menu_toggle, "More Options");

  /* A click on the fullscreen button reaches nobody */
  click_center(fullscreen);

  GtkWidget *menu_button = gtk_widget_get_first_child(menu);
  click_center(menu_button);
  GtkPopover *popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu_button));
  g_assert_true(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(popover)); }));
  wait_frames(GTK_WIDGET(popover), 2);
  gtk_popover_popdown(popover);
  g_assert_true(wait_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(popover)); }));

  destroy_window(window);
}

} // namespace

int main(int argc, char **argv) {
  init(&argc, &argv);
  warm_up_renderer();

  for (const auto &c : item_cases)
    g_test_add_data_func(c.path, &c, test_item_sensitivity);
  g_test_add_func("/action-buttons/item-click", test_item_click);
  g_test_add_func("/action-buttons/play-icon", test_play_icon);
  g_test_add_func("/action-buttons/fullscreen-by-window-manager",
                  test_fullscreen_by_window_manager);
  g_test_add_func("/action-buttons/outside-av", test_outside_av);

  return g_test_run();
}
