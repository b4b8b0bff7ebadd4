/* Tests of subtitle files found beside videos: which one a directory's
 * contents and the user's languages give, and what opening videos in a
 * window attaches. */
#include <gst/gst.h>
#include <velmora/velmora.h>

#include <string>
#include <vector>

#include "app-test-utils.h"
#include "velmora-app-sidecar.h"

using namespace app_test;

namespace {

/* Which subtitle file a directory's contents and the user's languages
 * give for "film.mkv". */
void test_choose() {
  static const struct {
    std::vector<const gchar *> names, languages;
    const gchar *expected; /* nullptr: none */
  } cases[] = {
      {{"film.mkv", "film.srt"}, {"en_US.UTF-8", "C"}, "film.srt"},
      {{"film.mkv"}, {"C"}, nullptr},
      /* The user's language before a file without one, before others */
      {{"film.srt", "film.en.srt", "film.fr.srt"}, {"en_GB.UTF-8", "en", "C"}, "film.en.srt"},
      {{"film.srt", "film.fr.srt"}, {"en_GB.UTF-8", "C"}, "film.srt"},
      {{"film.fr.srt"}, {"en_GB.UTF-8", "C"}, "film.fr.srt"},
      /* Three-letter codes, both kinds, and regions */
      {{"film.eng.vtt", "film.fr.srt"}, {"en"}, "film.eng.vtt"},
      {{"film.en.srt", "film.ger.srt"}, {"de_DE.UTF-8", "de"}, "film.ger.srt"},
      {{"film.pt-BR.ass", "film.srt"}, {"pt_BR.UTF-8"}, "film.pt-BR.ass"},
      /* The languages in the user's order */
      {{"film.de.srt", "film.fr.srt"}, {"fr_FR", "de_DE"}, "film.fr.srt"},
      /* Extensions in order, whatever their case */
      {{"film.ass", "film.vtt", "film.SRT"}, {"C"}, "film.SRT"},
      {{"film.ass", "film.vtt"}, {"C"}, "film.vtt"},
      /* Not the video's: another base, a longer name, no subtitle type,
       * not a language between the names */
      {{"films.srt", "film2.srt", "Film.srt", "film.txt", "film.director-commentary.srt", "film.mkv.srt.bak"},
       {"C"}, nullptr},
      /* Unknown but well-formed languages are other languages */
      {{"film.xx.srt"}, {"en"}, "film.xx.srt"},
      /* Same rank: the name decides, not the listing order */
      {{"film.it.srt", "film.es.srt"}, {"en"}, "film.es.srt"},
  };
  for (const auto &c : cases) {
    std::vector<const gchar *> names = c.names, languages = c.languages;
    names.push_back(nullptr);
    languages.push_back(nullptr);
    g_autofree gchar *chosen = velmora_app_sidecar_choose("film.mkv", names.data(), languages.data());
    g_assert_cmpstr(chosen, ==, c.expected);
  }
  /* A video without an extension, and a name made only of the extension */
  const gchar *names[] = {"film.srt", nullptr}, *languages[] = {"C", nullptr};
  g_autofree gchar *plain = velmora_app_sidecar_choose("film", names, languages);
  g_assert_cmpstr(plain, ==, "film.srt");
  g_autofree gchar *dotted = velmora_app_sidecar_choose(".mkv", names, languages);
  g_assert_null(dotted);
}

/* A directory holding @names (a trailing "/" makes a directory); subtitle
 * files get real contents, so that their type shows. */
gchar *make_dir_with(std::initializer_list<const gchar *> names) {
  gchar *dir = g_dir_make_tmp("velmora-sidecar-XXXXXX", nullptr);
  g_assert_nonnull(dir);
  for (const gchar *name : names) {
    g_autofree gchar *path = g_build_filename(dir, name, nullptr);
    if (g_str_has_suffix(name, "/"))
      g_mkdir(path, 0700);
    else if (g_str_has_suffix(name, ".srt"))
      g_assert_true(g_file_set_contents(path, "1\n00:00:00,000 --> 00:00:01,000\nHello\n", -1, nullptr));
    else if (g_str_has_suffix(name, ".vtt"))
      g_assert_true(g_file_set_contents(path, "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n", -1, nullptr));
    else
      g_assert_true(g_file_set_contents(path, "", 0, nullptr));
  }
  return dir;
}

/* Only regular files of the video's own directory count; a file that is
 * not local finds nothing. */
void test_find() {
  g_autofree gchar *dir = make_dir_with({"film.mkv", "film.srt/", "film.en.srt"});
  g_autofree gchar *video_path = g_build_filename(dir, "film.mkv", nullptr);
  g_autoptr(GFile) video = g_file_new_for_path(video_path);
  const gchar *languages[] = {"C", nullptr};
  g_autoptr(GFile) found = velmora_app_sidecar_find(video, languages);
  g_assert_nonnull(found);
  g_autofree gchar *name = g_file_get_basename(found);
  g_assert_cmpstr(name, ==, "film.en.srt");

  g_autoptr(GFile) remote = g_file_new_for_uri("http://127.0.0.1:9/film.mkv");
  g_assert_null(velmora_app_sidecar_find(remote, languages));
  remove_tree(dir);
}

GtkApplication *app;

VelmoraAppWindow *new_window() {
  return new_app_window(app);
}

/* The subtitle URI of each item a window made of @files. */
std::vector<std::string> open_in_window(const gchar *dir, std::initializer_list<const gchar *> names) {
  VelmoraAppWindow *window = new_window();
  std::vector<GFile *> files;
  for (const gchar *name : names) {
    g_autofree gchar *path = g_build_filename(dir, name, nullptr);
    files.push_back(g_file_new_for_path(path));
  }
  g_assert_true(velmora_app_window_open_files(window, files.data(), static_cast<gint>(files.size()), FALSE));
  for (GFile *file : files)
    g_object_unref(file);

  std::vector<std::string> suburis;
  VelmoraQueue *queue = velmora_player_get_queue(velmora_app_window_get_player(window));
  for (guint i = 0; i < velmora_queue_get_n_items(queue); i++) {
    g_autoptr(VelmoraMediaItem) item = velmora_queue_get_item(queue, i);
    g_autofree gchar *suburi = velmora_media_item_get_suburi(item);
    g_autofree gchar *basename = suburi ? g_path_get_basename(suburi) : nullptr;
    suburis.push_back(basename ? basename : "");
  }
  destroy_window(GTK_WINDOW(window));
  return suburis;
}

/* Opening videos attaches their sidecars; a subtitle file given with the
 * video wins; the setting turns the search off. */
void test_window() {
  tolerate_gstreamer_warnings();
  g_autofree gchar *dir = make_dir_with({"a.mkv", "a.srt", "b.mkv", "c.mkv", "c.vtt", "given.srt"});
  g_autoptr(GSettings) settings = g_settings_new("io.github.velmora.Velmora");

  std::vector<std::string> expected = {"a.srt", "", "c.vtt"};
  g_assert_true(open_in_window(dir, {"a.mkv", "b.mkv", "c.mkv"}) == expected);
  expected = {"given.srt"};
  g_assert_true(open_in_window(dir, {"a.mkv", "given.srt"}) == expected);

  g_settings_set_boolean(settings, "sidecar-subtitles", FALSE);
  expected = {"", ""};
  g_assert_true(open_in_window(dir, {"a.mkv", "c.mkv"}) == expected);
  g_settings_reset(settings, "sidecar-subtitles");
  remove_tree(dir);
}

} // namespace

int main(int argc, char **argv) {
  g_autofree gchar *root = use_private_user_dirs();
  init(&argc, &argv);
  adw_init();

  app = GTK_APPLICATION(velmora_app_application_new());
  g_autoptr(GError) error = nullptr;
  g_assert_true(g_application_register(G_APPLICATION(app), nullptr, &error));
  g_assert_no_error(error);

  g_test_add_func("/sidecar/choose", test_choose);
  g_test_add_func("/sidecar/find", test_find);
  g_test_add_func("/sidecar/window", test_window);
  const int status = g_test_run();
  g_object_unref(app);
  remove_tree(root);
  return status;
}
