/* Tests of the title label and the title header: placeholder texts, the URI
 * fallback, following the queue's current item and its title as tags bring
 * it, and an explicit item that stops the following until cleared. */
#include "velmora-gtk-test-utils.h"

using namespace velmora_gtk_test;

namespace {

constexpr const gchar *remote_uri = "https://example.invalid/stream";

/* An unattached label: texts of an explicit item, or of none. */
void test_texts() {
  GtkWidget *label = g_object_ref_sink(velmora_gtk_title_label_new());
  auto *title_label = VELMORA_GTK_TITLE_LABEL(label);
  signal_counter notified;
  notified.connect(label, "notify::current-title");

  g_autoptr(VelmoraMediaItem) untitled = velmora_media_item_new(remote_uri);
  g_autoptr(VelmoraMediaItem) file = fixture_item("tone.flac");
  g_autofree gchar *file_title = velmora_media_item_get_title(file);
  g_assert_nonnull(file_title);

  const struct {
    VelmoraMediaItem *item;
    gboolean fallback;
    const gchar *expected;
  } cases[] = {
      {nullptr, FALSE, "No media"}, {untitled, FALSE, "Unknown title"},
      {untitled, TRUE, remote_uri}, {file, TRUE, file_title},
      {file, FALSE, file_title},    {nullptr, TRUE, "No media"},
  };

  const gchar *last = "No media";
  for (const auto &c : cases) {
    gint before = notified.count;
    velmora_gtk_title_label_set_fallback_to_uri(title_label, c.fallback);
    velmora_gtk_title_label_set_media_item(title_label, c.item);

    g_assert_true(velmora_gtk_title_label_get_media_item(title_label) == c.item);
    g_assert_cmpstr(velmora_gtk_title_label_get_current_title(title_label), ==, c.expected);
    g_autofree gchar *property = nullptr;
    g_object_get(label, "current-title", &property, nullptr);
    g_assert_cmpstr(property, ==, c.expected);
    /* Notified when the text changed, and only then. */
    g_assert_cmpint(notified.count - before, ==, g_strcmp0(last, c.expected) ? 1 : 0);
    last = c.expected;
  }

  notified.disconnect();
  g_assert_finalize_object(label);
}

/* Properties notify on change only. */
void test_properties() {
  GtkWidget *label = g_object_ref_sink(velmora_gtk_title_label_new());
  GtkWidget *header = g_object_ref_sink(velmora_gtk_title_header_new());
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new(remote_uri);

  const struct {
    GtkWidget *widget;
    const gchar *name;
  } cases[] = {
      {label, "fallback-to-uri"},
      {label, "media-item"},
      {header, "fallback-to-uri"},
  };

  for (const auto &c : cases) {
    GValue value = G_VALUE_INIT;
    if (g_str_equal(c.name, "media-item")) {
      g_value_init(&value, VELMORA_TYPE_MEDIA_ITEM);
      g_value_set_object(&value, item);
    } else {
      g_value_init(&value, G_TYPE_BOOLEAN);
      g_value_set_boolean(&value, TRUE);
    }

    g_autofree gchar *signal = g_strdup_printf("notify::%s", c.name);
    signal_counter notified;
    notified.connect(c.widget, signal);
    for (int i = 0; i < 2; i++)
      g_object_set_property(G_OBJECT(c.widget), c.name, &value);
    g_assert_cmpint(notified.count, ==, 1);
    notified.disconnect();
    g_value_unset(&value);
  }

  /* The header's flag is its label's. */
  g_assert_true(velmora_gtk_title_header_get_fallback_to_uri(VELMORA_GTK_TITLE_HEADER(header)));
  g_assert_cmpstr(velmora_gtk_title_header_get_current_title(VELMORA_GTK_TITLE_HEADER(header)), ==,
                  "No media");

  g_assert_finalize_object(header);
  g_assert_finalize_object(label);
}

/* Inside a playing video: the label and the header follow the queue's
 * current item and its title as tags bring it; an explicit item stops the
 * label from following until it is cleared. */
void test_follow_queue() {
  tolerate_gstreamer_warnings();

  GtkWidget *video = velmora_gtk_video_new();
  VelmoraPlayer *player = velmora_gtk_video_get_player(VELMORA_GTK_VIDEO(video));
  VelmoraQueue *queue = velmora_player_get_queue(player);
  GstElement *audio_sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(audio_sink, "sync", TRUE, nullptr);
  velmora_player_set_audio_sink(player, audio_sink);

  GtkWidget *header = velmora_gtk_title_header_new();
  GtkWidget *label = velmora_gtk_title_label_new();
  auto *title_label = VELMORA_GTK_TITLE_LABEL(label);
  auto *title_header = VELMORA_GTK_TITLE_HEADER(header);
  gtk_widget_set_valign(label, GTK_ALIGN_END);
  velmora_gtk_video_add_overlay(VELMORA_GTK_VIDEO(video), header);
  velmora_gtk_video_add_overlay(VELMORA_GTK_VIDEO(video), label);

  GtkWindow *window = show_in_window(video, 480, 270);

  signal_counter label_notified, header_notified;
  label_notified.connect(label, "notify::current-title");
  header_notified.connect(header, "notify::current-title");

  auto shows = [&](const gchar *title) {
    return g_strcmp0(velmora_gtk_title_label_get_current_title(title_label), title) == 0 &&
           g_strcmp0(velmora_gtk_title_header_get_current_title(title_header), title) == 0;
  };

  g_assert_true(shows("No media"));

  /* The parsed file name first, the tag title once playing. */
  g_autoptr(VelmoraMediaItem) tone = fixture_item("tone.flac");
  g_autofree gchar *parsed = velmora_media_item_get_title(tone);
  velmora_queue_add_item(queue, tone);
  g_assert_true(wait_until([&] { return shows(parsed); }));
  gint notified_before = label_notified.count;

  velmora_player_play(player);
  g_assert_true(wait_until([&] { return shows("Test Tone"); }));
  g_assert_cmpint(label_notified.count, ==, notified_before + 1);
  g_assert_cmpint(header_notified.count, ==, label_notified.count);

  /* The URI fallback reaches the header's label. */
  g_autoptr(VelmoraMediaItem) remote = velmora_media_item_new(remote_uri);
  velmora_gtk_title_label_set_media_item(title_label, remote);
  g_assert_cmpstr(velmora_gtk_title_label_get_current_title(title_label), ==, "Unknown title");
  velmora_gtk_title_header_set_fallback_to_uri(title_header, TRUE);
  velmora_gtk_title_label_set_fallback_to_uri(title_label, TRUE);
  g_assert_cmpstr(velmora_gtk_title_label_get_current_title(title_label), ==, remote_uri);
  g_assert_cmpstr(velmora_gtk_title_header_get_current_title(title_header), ==, "Test Tone");

  /* The explicit item holds while the queue moves on. */
  g_autoptr(VelmoraMediaItem) second = fixture_item("tone.ogg");
  velmora_queue_add_item(queue, second);
  velmora_queue_select_item(queue, second);
  g_assert_true(wait_until([&] {
    return g_strcmp0(velmora_gtk_title_header_get_current_title(title_header), "Second Tone") == 0;
  }));
  g_assert_cmpstr(velmora_gtk_title_label_get_current_title(title_label), ==, remote_uri);

  /* Cleared: following the queue again. */
  velmora_gtk_title_label_set_media_item(title_label, nullptr);
  g_assert_true(shows("Second Tone"));

  label_notified.disconnect();
  header_notified.disconnect();

  velmora_player_stop(player);
  destroy_window(window);
}

} // namespace

int main(int argc, char **argv) {
  init(&argc, &argv);
  warm_up_renderer();

  g_test_add_func("/title-label/texts", test_texts);
  g_test_add_func("/title-label/properties", test_properties);
  g_test_add_func("/title-label/follow-queue", test_follow_queue);

  return g_test_run();
}
