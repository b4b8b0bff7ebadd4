/* The discoverer feature on real players and the media fixtures: which queued
 * items it describes, when a pass starts, what removal and clearing do to a
 * discovery in flight, and broken files. A loopback HTTP server that holds
 * its answer keeps one discovery in flight for as long as a test needs. */
#include <libsoup/soup.h>
#include <velmora/velmora.h>

#include <atomic>
#include <string>
#include <vector>

#include "../velmora-test-utils.h"

using velmora_test::wait_until;

namespace {

/* ---- What the discoverer logs: when passes start, which items it asks
 * for, which fail ---- */

struct log_entry {
  gint64 time;
  GstDebugLevel level;
  std::string text;
};

GMutex log_lock;
std::vector<log_entry> discoverer_log;
/* Once set, the features thread sleeps a while after its next request for a
 * discovery. */
std::atomic<bool> stall_after_asking{false};

void log_func(GstDebugCategory *category, GstDebugLevel level, const gchar *, const gchar *,
              gint, GObject *, GstDebugMessage *message, gpointer) noexcept {
  if (g_strcmp0(gst_debug_category_get_name(category), "velmoradiscoverer") != 0)
    return;
  g_mutex_lock(&log_lock);
  discoverer_log.push_back({g_get_monotonic_time(), level, gst_debug_message_get(message)});
  const bool asked = g_str_has_prefix(discoverer_log.back().text.c_str(), "Discovering");
  g_mutex_unlock(&log_lock);
  if (asked && stall_after_asking.exchange(false))
    g_usleep(300 * 1000);
}

std::vector<log_entry> entries_containing(const gchar *text) {
  std::vector<log_entry> found;
  g_mutex_lock(&log_lock);
  for (auto &e : discoverer_log) {
    if (e.text.find(text) != std::string::npos)
      found.push_back(e);
  }
  g_mutex_unlock(&log_lock);
  return found;
}

/* ---- A loopback server that holds "/held/NAME" until released ---- */

struct held_server {
  SoupServer *soup = nullptr;
  guint port = 0;
  std::vector<SoupServerMessage *> held;
};
held_server server;

void serve_file(SoupServerMessage *msg, const gchar *name) {
  g_autofree gchar *file = velmora_test::fixture_path(name);
  gchar *contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file, &contents, &size, nullptr)) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_TAKE, contents,
                                   size);
}

void handle(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer) {
  if (g_str_has_prefix(path, "/held/")) {
    soup_server_message_pause(msg);
    server.held.push_back(msg);
    return;
  }
  serve_file(msg, path + 1);
}

/* Answers every held request; runs on the default context like the server. */
void release_held() {
  for (SoupServerMessage *msg : server.held) {
    const char *path = g_uri_get_path(soup_server_message_get_uri(msg));
    serve_file(msg, path + strlen("/held/"));
    soup_server_message_unpause(msg);
  }
  server.held.clear();
}

void start_server() {
  server.soup = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server.soup, nullptr, handle, nullptr, nullptr);
  g_assert_true(soup_server_listen_local(server.soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
  GSList *uris = soup_server_get_uris(server.soup);
  server.port = g_uri_get_port(static_cast<GUri *>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

VelmoraMediaItem *held_item(const gchar *name) {
  g_autofree gchar *uri = g_strdup_printf("http://127.0.0.1:%u/held/%s", server.port, name);
  return velmora_media_item_new(uri);
}

/* ---- Fixture: a player with a discoverer ---- */

struct fixture {
  VelmoraPlayer *player;
  VelmoraQueue *queue;
  VelmoraDiscoverer *discoverer;
};

void setup(fixture *f, gconstpointer) {
  velmora_test::tolerate_gstreamer_warnings();
  g_mutex_lock(&log_lock);
  discoverer_log.clear();
  g_mutex_unlock(&log_lock);

  f->player = velmora_test::new_player();
  f->queue = velmora_player_get_queue(f->player);
  f->discoverer = velmora_discoverer_new();
  velmora_player_add_feature(f->player, VELMORA_FEATURE(f->discoverer));
}

void teardown(fixture *f, gconstpointer) {
  release_held();
  velmora_test::release_and_wait_finalized(f->player);
  g_assert_finalize_object(f->discoverer);
}

VelmoraMediaItem *add(fixture *f, VelmoraMediaItem *item) {
  velmora_queue_add_item(f->queue, item);
  g_object_unref(item);
  return item;
}

VelmoraMediaItem *add_fixture(fixture *f, const gchar *name) {
  return add(f, velmora_test::fixture_item(name));
}

bool has_duration(VelmoraMediaItem *item) {
  return velmora_media_item_get_duration(item) > 0;
}

bool has_tags(VelmoraMediaItem *item) {
  g_autoptr(GstTagList) tags = velmora_media_item_get_tags(item);
  return tags && !gst_tag_list_is_empty(tags);
}

bool wait_for_duration(VelmoraMediaItem *item) {
  return wait_until([item] { return has_duration(item); });
}

/* ---- Cases ---- */

/* Three additions in quick succession start one pass, 50 ms after the last;
 * the queue's current item is skipped. */
void test_burst(fixture *f, gconstpointer) {
  VelmoraMediaItem *current = add_fixture(f, "tone.flac");
  VelmoraMediaItem *second = add_fixture(f, "tone.ogg");
  VelmoraMediaItem *third = add_fixture(f, "h264-aac.mp4");
  gint64 last_added = g_get_monotonic_time();

  g_assert_true(wait_for_duration(second));
  g_assert_true(wait_for_duration(third));
  velmora_test::run_for(200);

  auto starts = entries_containing("Starting discovery");
  g_assert_cmpuint(starts.size(), ==, 1);
  g_assert_cmpint(starts[0].time - last_added, >=, 50 * G_TIME_SPAN_MILLISECOND);

  g_assert_false(has_duration(current));
  g_assert_false(has_tags(current));
  g_assert_cmpuint(entries_containing("Discovering").size(), ==, 2);
  g_assert_true(has_tags(third));
}

/* An item that already has tags was described before: never discovered. */
void test_tagged_skipped(fixture *f, gconstpointer) {
  add_fixture(f, "tone.flac");
  VelmoraMediaItem *tagged = add_fixture(f, "tone.ogg");
  g_autoptr(GstTagList) tags = gst_tag_list_new(GST_TAG_TITLE, "Known", nullptr);
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  g_assert_true(velmora_media_item_populate_tags(tagged, tags));
  VelmoraMediaItem *after = add_fixture(f, "h264-aac.mp4");

  /* Items are reached oldest first: once the later one is done, the tagged
   * one was passed over */
  g_assert_true(wait_for_duration(after));
  g_assert_false(has_duration(tagged));
  g_autofree gchar *title = velmora_media_item_get_title(tagged);
  g_assert_cmpstr(title, ==, "Known");
}

/* ALWAYS: the current item is discovered too, at once. */
void test_always(fixture *f, gconstpointer) {
  velmora_discoverer_set_discovery_mode(f->discoverer, VELMORA_DISCOVERER_DISCOVERY_ALWAYS);
  VelmoraMediaItem *current = add_fixture(f, "tone.ogg");
  g_assert_true(velmora_queue_item_is_current(f->queue, current));
  g_assert_true(wait_for_duration(current));
  g_assert_true(has_tags(current));
}

enum class mid_discovery { remove, clear };

/* Queues a current item and a held one, and waits until the held one is
 * being discovered; returns it, with a reference of the caller's. */
VelmoraMediaItem *start_held_discovery(fixture *f) {
  add_fixture(f, "tone.flac");
  VelmoraMediaItem *in_flight = add(f, held_item("tone.ogg"));
  g_object_ref(in_flight);
  g_assert_true(wait_until([] { return !server.held.empty(); }));
  return in_flight;
}

/* The item being discovered goes away: its late result is ignored. After a
 * clear, discovery stops and the next addition starts it again. */
void test_mid_discovery(fixture *f, gconstpointer data) {
  auto what = static_cast<mid_discovery>(GPOINTER_TO_INT(data));
  VelmoraMediaItem *in_flight = start_held_discovery(f);
  if (what == mid_discovery::remove)
    velmora_queue_remove_item(f->queue, in_flight);
  else
    velmora_queue_clear(f->queue);
  velmora_test::run_for(200);
  release_held();

  /* A later item is discovered after the held one's result came back */
  if (what == mid_discovery::clear)
    add_fixture(f, "tone.flac");
  VelmoraMediaItem *later = add_fixture(f, "h264-aac.mp4");
  g_assert_true(wait_for_duration(later));

  g_assert_false(has_duration(in_flight));
  g_assert_false(has_tags(in_flight));
  if (what == mid_discovery::clear)
    g_assert_cmpuint(entries_containing("Starting discovery").size(), ==, 2);
  g_object_unref(in_flight);
}

/* The item being discovered goes away and is queued again before its
 * result. After a removal the late result is its own: it lands, with no
 * second discovery. A clear stops discovery, so the item is discovered
 * again. */
void test_mid_discovery_back(fixture *f, gconstpointer data) {
  auto what = static_cast<mid_discovery>(GPOINTER_TO_INT(data));
  VelmoraMediaItem *in_flight = start_held_discovery(f);
  if (what == mid_discovery::remove) {
    velmora_queue_remove_item(f->queue, in_flight);
  } else {
    velmora_queue_clear(f->queue);
    /* The current item, which is not discovered */
    add_fixture(f, "tone.flac");
  }
  velmora_queue_add_item(f->queue, in_flight);
  velmora_test::run_for(200);

  /* Whatever it asks the server for is answered from now on. */
  g_assert_true(wait_until([&] {
    release_held();
    return has_duration(in_flight);
  }));
  g_assert_true(has_tags(in_flight));
  auto discoveries = entries_containing("Discovering");
  guint of_item = 0;
  for (auto &e : discoveries)
    of_item += e.text.find(GST_OBJECT_NAME(in_flight)) != std::string::npos;
  guint expected = what == mid_discovery::remove ? 1 : 2;
  g_assert_cmpuint(of_item, ==, expected);

  /* The pass goes on. */
  VelmoraMediaItem *later = add_fixture(f, "h264-aac.mp4");
  g_assert_true(wait_for_duration(later));
  g_object_unref(in_flight);
}

/* A discovery stopped once its decoders are plugged and their pads exposed.
 * The features thread stalls right after it asked for a discovery, so the
 * discovery's result waits while its pads come up, and the clear sent
 * meanwhile reaches the discoverer first. The features thread goes on, and
 * the next item is discovered. */
void test_stop_with_pads(fixture *f, gconstpointer) {
  for (size_t round = 1; round <= 3; round++) {
    add_fixture(f, "tone.flac");
    stall_after_asking = true;
    add_fixture(f, "av-chapters.mkv");
    g_assert_true(wait_until([round] { return entries_containing("Discovering").size() == round; }));
    velmora_queue_clear(f->queue);
  }
  add_fixture(f, "tone.flac");
  VelmoraMediaItem *last = add_fixture(f, "h264-aac.mp4");
  g_assert_true(wait_for_duration(last));
  g_assert_cmpuint(entries_containing("Replacing the discoverer").size(), ==, 3);
}

/* Files that cannot be described are logged and left alone; the others are
 * filled in. */
void test_broken_files(fixture *f, gconstpointer) {
  add_fixture(f, "tone.flac");
  VelmoraMediaItem *random = add_fixture(f, "random.bin");
  VelmoraMediaItem *truncated = add_fixture(f, "truncated.mp4");
  VelmoraMediaItem *good = add_fixture(f, "tone.ogg");
  VelmoraMediaItem *last = add_fixture(f, "h264-aac.mp4");

  g_assert_true(wait_for_duration(last));
  g_assert_true(has_duration(good));
  g_assert_false(has_duration(random));
  g_assert_false(has_tags(random));

  auto errors = entries_containing("Could not discover");
  bool random_logged = false;
  for (auto &e : errors) {
    g_assert_cmpint(e.level, ==, GST_LEVEL_ERROR);
    random_logged |= e.text.find(GST_OBJECT_NAME(random)) != std::string::npos;
  }
  g_assert_true(random_logged);
  /* Whatever GStreamer makes of the truncated file, the pass went on */
  (void)truncated;
}

/* The mode property: explicit notification, the same value notifies once. */
void test_mode_property(void) {
  g_autoptr(VelmoraDiscoverer) discoverer = velmora_discoverer_new();
  velmora_test::signal_counter notified;
  notified.connect(discoverer, "notify::discovery-mode");

  g_assert_cmpint(velmora_discoverer_get_discovery_mode(discoverer), ==,
                  VELMORA_DISCOVERER_DISCOVERY_NONCURRENT);
  g_object_set(discoverer, "discovery-mode", VELMORA_DISCOVERER_DISCOVERY_ALWAYS, nullptr);
  g_object_set(discoverer, "discovery-mode", VELMORA_DISCOVERER_DISCOVERY_ALWAYS, nullptr);
  g_assert_cmpint(notified.count, ==, 1);
  g_assert_cmpint(velmora_discoverer_get_discovery_mode(discoverer), ==,
                  VELMORA_DISCOVERER_DISCOVERY_ALWAYS);
  notified.disconnect();
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);

  gst_debug_set_threshold_for_name("velmoradiscoverer", GST_LEVEL_DEBUG);
  gst_debug_add_log_function(log_func, nullptr, nullptr);
  start_server();

  g_test_add("/discoverer/burst", fixture, nullptr, setup, test_burst, teardown);
  g_test_add("/discoverer/tagged-skipped", fixture, nullptr, setup, test_tagged_skipped,
             teardown);
  g_test_add("/discoverer/always", fixture, nullptr, setup, test_always, teardown);
  g_test_add("/discoverer/mid-discovery/remove", fixture,
             GINT_TO_POINTER(static_cast<gint>(mid_discovery::remove)), setup, test_mid_discovery,
             teardown);
  g_test_add("/discoverer/mid-discovery/clear", fixture,
             GINT_TO_POINTER(static_cast<gint>(mid_discovery::clear)), setup, test_mid_discovery,
             teardown);
  g_test_add("/discoverer/mid-discovery/remove-and-back", fixture,
             GINT_TO_POINTER(static_cast<gint>(mid_discovery::remove)), setup,
             test_mid_discovery_back, teardown);
  g_test_add("/discoverer/mid-discovery/clear-and-back", fixture,
             GINT_TO_POINTER(static_cast<gint>(mid_discovery::clear)), setup,
             test_mid_discovery_back, teardown);
  g_test_add("/discoverer/mid-discovery/stop-with-pads", fixture, nullptr, setup,
             test_stop_with_pads, teardown);
  g_test_add("/discoverer/broken-files", fixture, nullptr, setup, test_broken_files, teardown);
  g_test_add_func("/discoverer/mode-property", test_mode_property);

  int result = g_test_run();
  g_clear_object(&server.soup);
  return result;
}
