/* A small GTK 4 player built on libvelmora-gtk.
 *
 * Plays the files and URIs given on the command line, one after another, in a
 * window described by a UI file: a video widget with fading title and
 * controls. Click toggles pause, double click toggles fullscreen; Space,
 * Left/Right (ten seconds), N and P (next, previous item), F (fullscreen) and
 * Escape (leave fullscreen, or quit) work from the keyboard.
 */
#include <velmora-gtk/velmora-gtk.h>

/* Shared state for every callback: main passes the same zero-filled struct to startup, activate
   and open, and startup fills both pointers before activate or open can run, so the handlers use
   them unchecked. */
typedef struct {
  GtkWindow *window;
  VelmoraGtkVideo *video;
} Example;

/* Serves both the F key and the video widget's toggle-fullscreen signal, which is connected
   swapped so that ex arrives as the only argument; the window's current state, not a stored flag,
   picks the direction. */
static void
toggle_fullscreen (Example *ex)
{
  if (gtk_window_is_fullscreen (ex->window))
    gtk_window_unfullscreen (ex->window);
  else
    gtk_window_fullscreen (ex->window);
}

/* Steps ten seconds from the player's position and floors the result at zero. For example, Left at
   4 s gives 4 - 10 = -6, which is sent as 0. The "d" format passes the target as the double
   parameter of the video.seek action. */
static void
on_seek_request (VelmoraGtkVideo *video, gboolean forward, Example *ex)
{
  VelmoraPlayer *player = velmora_gtk_video_get_player (video);
  double target = velmora_player_get_position (player) + (forward ? 10.0 : -10.0);

  gtk_widget_activate_action (GTK_WIDGET (video), "video.seek", "d", MAX (target, 0.0));
}

/* Returning TRUE stops the key from going further. Action keys return what
   gtk_widget_activate_action reports, so a key whose action is not found falls through. Letters
   match lowercase keyvals only, so Shift+N or Caps Lock reach the default branch. */
static gboolean
on_key (GtkEventControllerKey *controller, guint keyval, guint keycode,
        GdkModifierType state, Example *ex)
{
  GtkWidget *video = GTK_WIDGET (ex->video);

  switch (keyval) {
    case GDK_KEY_space:
      return gtk_widget_activate_action (video, "video.toggle-play", NULL);
    case GDK_KEY_Left:
    case GDK_KEY_Right:
      on_seek_request (ex->video, keyval == GDK_KEY_Right, ex);
      return TRUE;
    case GDK_KEY_n:
      return gtk_widget_activate_action (video, "video.next-item", NULL);
    case GDK_KEY_p:
      return gtk_widget_activate_action (video, "video.previous-item", NULL);
    case GDK_KEY_f:
      toggle_fullscreen (ex);
      return TRUE;
    /* Escape in fullscreen only leaves fullscreen. Only a press in a normal window destroys it. */
    case GDK_KEY_Escape:
      if (gtk_window_is_fullscreen (ex->window))
        gtk_window_unfullscreen (ex->window);
      else
        gtk_window_destroy (ex->window);
      return TRUE;
    default:
      return FALSE;
  }
}

static void
on_error (VelmoraPlayer *player, GError *error, const char *debug, Example *ex)
{
  g_printerr ("Error: %s\n", error->message);
}

/* Items are appended in argument order. Each item's creation reference is released as soon as it
   has been added. */
static void
on_open (GApplication *app, GFile **files, int n_files, const char *hint, Example *ex)
{
  VelmoraPlayer *player = velmora_gtk_video_get_player (ex->video);
  VelmoraQueue *queue = velmora_player_get_queue (player);

  for (int i = 0; i < n_files; i++) {
    VelmoraMediaItem *item = velmora_media_item_new_from_file (files[i]);
    velmora_queue_add_item (queue, item);
    gst_object_unref (item);
  }
  gtk_window_present (ex->window);
  velmora_player_play (player);
}

static void
on_activate (GApplication *app, Example *ex)
{
  gtk_window_present (ex->window);
}

/* Looks up the window and video in the UI resource by their ids. The builder is needed only for
   that lookup. Binding the window to the application keeps the application running while the
   window is open. */
static void
on_startup (GApplication *app, Example *ex)
{
  GtkBuilder *builder =
      gtk_builder_new_from_resource ("/io/github/velmora/Velmora/example/velmora-example.ui");
  GtkEventController *keys = gtk_event_controller_key_new ();

  ex->window = GTK_WINDOW (gtk_builder_get_object (builder, "window"));
  ex->video = VELMORA_GTK_VIDEO (gtk_builder_get_object (builder, "video"));
  gtk_window_set_application (ex->window, GTK_APPLICATION (app));

  g_signal_connect_swapped (ex->video, "toggle-fullscreen", G_CALLBACK (toggle_fullscreen), ex);
  g_signal_connect (ex->video, "seek-request", G_CALLBACK (on_seek_request), ex);
  g_signal_connect (velmora_gtk_video_get_player (ex->video), "error", G_CALLBACK (on_error), ex);
  /* The key controller sits on the window, so the keys work wherever focus is inside it. */
  g_signal_connect (keys, "key-pressed", G_CALLBACK (on_key), ex);
  gtk_widget_add_controller (GTK_WIDGET (ex->window), keys);
  g_object_unref (builder);
}

int
main (int argc, char **argv)
{
  Example ex = { 0 };
  GtkApplication *app;
  int status;

  /* Gets argc and argv by pointer and runs before GApplication sees the arguments. */
  velmora_init (&argc, &argv);

  /* HANDLES_OPEN sends file arguments to "open" instead of "activate". NON_UNIQUE makes each
     launch its own instance, so the files are always played by the process that was given them. */
  app = gtk_application_new ("io.github.velmora.Velmora.Example",
                             G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE);
  g_signal_connect (app, "startup", G_CALLBACK (on_startup), &ex);
  g_signal_connect (app, "activate", G_CALLBACK (on_activate), &ex);
  g_signal_connect (app, "open", G_CALLBACK (on_open), &ex);
  status = g_application_run (G_APPLICATION (app), argc, argv);

  g_object_unref (app);
  return status;
}
