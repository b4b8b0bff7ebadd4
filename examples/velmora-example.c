/* A small GTK 4 player built on libvelmora.
 *
 * Plays the files and URIs given on the command line, one after another, in a
 * window. Space toggles pause, Left/Right seek by ten seconds, N and P move
 * through the queue, Escape quits.
 */
#include <gtk/gtk.h>
#include <velmora/velmora.h>

typedef struct {
  VelmoraPlayer *player;
  GtkWidget *window;
  GtkWidget *video_slot;
  GtkWidget *status;
} Example;

/* Whether the sink can take frames in GL memory: only then is it worth
 * wrapping in glsinkbin (without GL in GTK it offers system memory only). */
static gboolean
sink_takes_gl_memory (GstElement *sink)
{
  GstPad *pad = gst_element_get_static_pad (sink, "sink");
  GstCaps *caps = gst_pad_query_caps (pad, NULL);
  gboolean gl = FALSE;

  for (guint i = 0; i < gst_caps_get_size (caps) && !gl; i++) {
    GstCapsFeatures *features = gst_caps_get_features (caps, i);
    gl = features && gst_caps_features_contains (features, "memory:GLMemory");
  }
  gst_caps_unref (caps);
  gst_object_unref (pad);
  return gl;
}

/* Shows the player's video in a GTK widget: velmorasink (inside glsinkbin
 * when GL is available) exposes one. Without the plug-in GStreamer picks its
 * own sink, which opens a window of its own. */
static GtkWidget *
attach_video_sink (VelmoraPlayer *player)
{
  GstElement *sink = gst_element_factory_make ("velmorasink", NULL);
  GstElement *bin = NULL;
  GtkWidget *widget = NULL;

  if (!sink)
    return NULL;

  g_object_get (sink, "widget", &widget, NULL);

  if (sink_takes_gl_memory (sink))
    bin = gst_element_factory_make ("glsinkbin", NULL);
  if (bin) {
    g_object_set (bin, "sink", sink, NULL);
    velmora_player_set_video_sink (player, bin);
  } else {
    velmora_player_set_video_sink (player, sink);
  }
  return widget;
}

static void
update_title (Example *ex)
{
  VelmoraQueue *queue = velmora_player_get_queue (ex->player);
  VelmoraMediaItem *item = velmora_queue_get_current_item (queue);
  char *title = item ? velmora_media_item_get_title (item) : NULL;

  gtk_window_set_title (GTK_WINDOW (ex->window), title ? title : "Velmora Example");
  g_free (title);
  g_clear_object (&item);
}

static void
on_state (GObject *player, GParamSpec *pspec, Example *ex)
{
  static const char *names[] = { "Stopped", "Buffering", "Paused", "Playing" };
  VelmoraPlayerState state = velmora_player_get_state (ex->player);

  gtk_label_set_text (GTK_LABEL (ex->status), names[state]);
  update_title (ex);
}

static void
on_error (VelmoraPlayer *player, GError *error, const char *debug, Example *ex)
{
  char *text = g_strdup_printf ("Error: %s", error->message);
  gtk_label_set_text (GTK_LABEL (ex->status), text);
  g_printerr ("%s\n", text);
  g_free (text);
}

static gboolean
on_key (GtkEventControllerKey *controller, guint keyval, guint keycode,
        GdkModifierType state, Example *ex)
{
  VelmoraQueue *queue = velmora_player_get_queue (ex->player);

  switch (keyval) {
    case GDK_KEY_space:
      if (velmora_player_get_state (ex->player) == VELMORA_PLAYER_STATE_PLAYING)
        velmora_player_pause (ex->player);
      else
        velmora_player_play (ex->player);
      return TRUE;
    case GDK_KEY_Left:
    case GDK_KEY_Right: {
      double step = keyval == GDK_KEY_Left ? -10.0 : 10.0;
      velmora_player_seek (ex->player, MAX (0.0, velmora_player_get_position (ex->player) + step));
      return TRUE;
    }
    case GDK_KEY_n:
      velmora_queue_select_next_item (queue);
      return TRUE;
    case GDK_KEY_p:
      velmora_queue_select_previous_item (queue);
      return TRUE;
    case GDK_KEY_Escape:
      gtk_window_destroy (GTK_WINDOW (ex->window));
      return TRUE;
    default:
      return FALSE;
  }
}

static void
on_open (GApplication *app, GFile **files, int n_files, const char *hint, Example *ex)
{
  VelmoraQueue *queue = velmora_player_get_queue (ex->player);

  for (int i = 0; i < n_files; i++) {
    VelmoraMediaItem *item = velmora_media_item_new_from_file (files[i]);
    velmora_queue_add_item (queue, item);
    gst_object_unref (item);
  }
  gtk_window_present (GTK_WINDOW (ex->window));
  velmora_player_play (ex->player);
}

static void
on_activate (GApplication *app, Example *ex)
{
  gtk_window_present (GTK_WINDOW (ex->window));
}

static void
on_startup (GApplication *app, Example *ex)
{
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  GtkEventController *keys = gtk_event_controller_key_new ();

  ex->player = velmora_player_new ();
  ex->window = gtk_application_window_new (GTK_APPLICATION (app));
  ex->status = gtk_label_new ("Stopped");
  gtk_window_set_default_size (GTK_WINDOW (ex->window), 800, 500);

  ex->video_slot = attach_video_sink (ex->player);
  if (ex->video_slot) {
    gtk_widget_set_vexpand (ex->video_slot, TRUE);
    gtk_box_append (GTK_BOX (box), ex->video_slot);
  }
  gtk_box_append (GTK_BOX (box), ex->status);
  gtk_window_set_child (GTK_WINDOW (ex->window), box);

  g_signal_connect (keys, "key-pressed", G_CALLBACK (on_key), ex);
  gtk_widget_add_controller (ex->window, keys);
  g_signal_connect (ex->player, "notify::state", G_CALLBACK (on_state), ex);
  g_signal_connect (ex->player, "error", G_CALLBACK (on_error), ex);
  update_title (ex);
}

int
main (int argc, char **argv)
{
  Example ex = { 0 };
  GtkApplication *app;
  int status;

  velmora_init (&argc, &argv);

  app = gtk_application_new ("io.github.velmora.Velmora.Example",
                             G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE);
  g_signal_connect (app, "startup", G_CALLBACK (on_startup), &ex);
  g_signal_connect (app, "activate", G_CALLBACK (on_activate), &ex);
  g_signal_connect (app, "open", G_CALLBACK (on_open), &ex);
  status = g_application_run (G_APPLICATION (app), argc, argv);

  g_clear_object (&ex.video_slot);
  gst_clear_object (&ex.player);
  g_object_unref (app);
  return status;
}
