/* Reactable enhancers on real players, through a compiled test enhancer
 * (test-reactor: a libpeas module with a .plugin file and a settings schema).
 * Instances are made only when allowed, prepared by the first event, get
 * events and user messages on their own thread, follow per-player values and
 * global settings, and change the queue and timelines on the application's
 * thread through the synchronous helpers. */
#include <velmora/velmora.h>

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "../velmora-test-utils.h"

using velmora_test::wait_until;

namespace {

/* ---- The test enhancer's log ---- */

struct entry {
  std::string what;
  std::string thread;
};

gchar *(*reactor_dup_log)(void);
guint (*reactor_count_instances)(void);
void (*reactor_reset)(void);

void load_reactor_module() {
  const gchar *path = g_getenv("VELMORA_TEST_REACTOR_MODULE");
  g_assert_nonnull(path);
  GModule *module = g_module_open(path, G_MODULE_BIND_LAZY);
  g_assert_nonnull(module);
  g_assert_true(g_module_symbol(module, "test_reactor_dup_log",
                                reinterpret_cast<gpointer *>(&reactor_dup_log)));
  g_assert_true(g_module_symbol(module, "test_reactor_count_instances",
                                reinterpret_cast<gpointer *>(&reactor_count_instances)));
  g_assert_true(g_module_symbol(module, "test_reactor_reset",
                                reinterpret_cast<gpointer *>(&reactor_reset)));
  g_module_make_resident(module);
}

std::vector<entry> read_log() {
  std::vector<entry> entries;
  g_autofree gchar *text = reactor_dup_log();
  g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
  for (guint i = 0; lines[i]; i++) {
    const gchar *at = strrchr(lines[i], '@');
    if (at)
      entries.push_back({std::string(lines[i], at - lines[i]), at + 1});
  }
  return entries;
}

gint find_entry(const std::string &what) {
  auto entries = read_log();
  for (gsize i = 0; i < entries.size(); i++) {
    if (entries[i].what == what)
      return static_cast<gint>(i);
  }
  return -1;
}

bool wait_for_entry(const std::string &what) {
  return wait_until([&] { return find_entry(what) >= 0; });
}

std::string thread_name(GThread *thread) {
  gchar buf[32];
  g_snprintf(buf, sizeof(buf), "%p", static_cast<void *>(thread));
  return buf;
}

GThread *worker_thread_of(VelmoraPlayer *player) {
  GThread *thread = nullptr;
  g_main_context_invoke(
      velmora_threaded_object_get_context(VELMORA_THREADED_OBJECT(player)),
      [](gpointer data) noexcept -> gboolean {
        g_atomic_pointer_set(static_cast<GThread **>(data), g_thread_self());
        return G_SOURCE_REMOVE;
      },
      &thread);
  g_assert_true(wait_until([&] { return g_atomic_pointer_get(&thread) != nullptr; }));
  return thread;
}

/* ---- Global settings ---- */

VelmoraEnhancerProxy *global_proxy() {
  VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_get_global_enhancer_proxies(), "test-reactor");
  g_assert_nonnull(proxy);
  gst_object_unref(proxy); /* the global list keeps it */
  return proxy;
}

/* Every test starts from the schema's defaults. */
void reset_global_settings() {
  g_autofree gchar *path = g_build_filename(g_get_user_config_dir(), "velmora-0.0", "enhancers",
                                            "keyfile", nullptr);
  g_unlink(path);
}

/* ---- Fixture: a player whose copy of the reactor is allowed ---- */

struct fixture {
  VelmoraPlayer *player;
  VelmoraQueue *queue;
  VelmoraEnhancerProxy *proxy; /* the player's copy */
};

VelmoraEnhancerProxy *local_proxy(VelmoraPlayer *player) {
  VelmoraEnhancerProxy *proxy = velmora_enhancer_proxy_list_get_proxy_by_module(
      velmora_player_get_enhancer_proxies(player), "test-reactor");
  g_assert_nonnull(proxy);
  gst_object_unref(proxy);
  return proxy;
}

void setup(fixture *f, gconstpointer) {
  velmora_test::tolerate_gstreamer_warnings();
  reset_global_settings();
  reactor_reset();
  f->player = velmora_test::new_player();
  f->queue = velmora_player_get_queue(f->player);
  f->proxy = local_proxy(f->player);
  velmora_enhancer_proxy_set_target_creation_allowed(f->proxy, TRUE);
}

void teardown(fixture *f, gconstpointer) {
  if (f->player)
    velmora_test::release_and_wait_finalized(f->player);
  /* The instance went with the player */
  g_assert_true(wait_for_entry("finalized"));
}

VelmoraMediaItem *queue_fixture(fixture *f, const gchar *name) {
  VelmoraMediaItem *item = velmora_test::fixture_item(name);
  velmora_queue_add_item(f->queue, item);
  g_object_unref(item);
  return item;
}

/* Prepares the reactor with one harmless event and waits for it. */
void prepare_reactor(fixture *f) {
  velmora_player_set_volume(f->player, 0.5);
  g_assert_true(wait_for_entry("volume:50"));
}

void post_action(fixture *f, GstStructure *structure) {
  velmora_player_post_message(f->player,
                              gst_message_new_application(GST_OBJECT(f->player), structure),
                              VELMORA_PLAYER_MESSAGE_DESTINATION_REACTABLES);
}

/* ---- Creation and preparation ---- */

/* Not allowed for this player: never instantiated, and allowing it after the
 * manager prepared changes nothing. */
void test_not_allowed(void) {
  reactor_reset();
  VelmoraPlayer *player = velmora_test::new_player();
  VelmoraEnhancerProxy *proxy = local_proxy(player);
  g_assert_false(velmora_enhancer_proxy_get_target_creation_allowed(proxy));

  velmora_player_set_volume(player, 0.5);
  velmora_player_set_mute(player, TRUE);
  velmora_test::run_for(300);
  velmora_enhancer_proxy_set_target_creation_allowed(proxy, TRUE);
  velmora_player_set_mute(player, FALSE);
  velmora_test::run_for(300);

  g_assert_cmpuint(reactor_count_instances(), ==, 0);
  g_assert_cmpuint(read_log().size(), ==, 0);
  velmora_test::release_and_wait_finalized(player);
}

/* The first event creates and configures the instance, then reaches it;
 * later events follow in order, all on the reactables thread. */
void test_prepare_then_deliver(fixture *f, gconstpointer) {
  g_assert_cmpuint(reactor_count_instances(), ==, 0);

  queue_fixture(f, "tone.flac");
  velmora_player_play(f->player);
  g_assert_true(wait_for_entry("state:3"));

  auto entries = read_log();
  g_assert_cmpuint(reactor_count_instances(), ==, 1);
  g_assert_cmpstr(entries[0].what.c_str(), ==, "created");
  gint added = find_entry("added:tone.flac:0");
  gint played = find_entry("played:tone.flac");
  gint playing = find_entry("state:3");
  g_assert_cmpint(added, >, 0);
  g_assert_cmpint(added, <, played);
  g_assert_cmpint(played, <, playing);

  std::string reactables_thread = entries[added].thread;
  g_assert_true(reactables_thread != thread_name(g_thread_self()));
  g_assert_true(reactables_thread != thread_name(worker_thread_of(f->player)));
  for (auto &e : entries)
    g_assert_cmpstr(e.thread.c_str(), ==, reactables_thread.c_str());
}

/* Messages posted for reactables reach message_received. */
void test_user_message(fixture *f, gconstpointer) {
  /* A user message does not prepare: before the first event there is
   * nobody to hear it */
  post_action(f, gst_structure_new_empty("early"));
  velmora_test::run_for(300);
  g_assert_cmpuint(reactor_count_instances(), ==, 0);

  prepare_reactor(f);
  post_action(f, gst_structure_new_empty("hello"));
  g_assert_true(wait_for_entry("message:hello"));
  g_assert_cmpint(find_entry("message:early"), ==, -1);
}

/* ---- Configuration ---- */

/* A per-player value reaches the live instance through a "configure"
 * message; a value made before preparation is applied at creation. */
void test_set_locally(fixture *f, gconstpointer) {
  velmora_enhancer_proxy_set_locally(f->proxy, "quality", 7, nullptr);
  prepare_reactor(f);
  gint created = find_entry("created");
  gint configured = find_entry("set:quality=7");
  g_assert_cmpint(created, >=, 0);
  g_assert_cmpint(configured, >, created);

  velmora_enhancer_proxy_set_locally(f->proxy, "quality", 42, "label", "mine", nullptr);
  g_assert_true(wait_for_entry("set:quality=42"));
  g_assert_true(wait_for_entry("set:label=mine"));
}

struct log_capture {
  GMutex lock;
  std::vector<std::string> warnings;
};
log_capture captured;

/* Global settings changes: applied when the key is a global property the
 * value converts to and was not set locally; skipped otherwise (with a
 * warning when the key cannot apply at all). */
void test_global_settings(fixture *f, gconstpointer) {
  guint handler_id = g_log_set_handler(
      "Velmora", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
      [](const gchar *, GLogLevelFlags, const gchar *message, gpointer) noexcept {
        g_mutex_lock(&captured.lock);
        captured.warnings.push_back(message);
        g_mutex_unlock(&captured.lock);
      },
      nullptr);
  g_test_log_set_fatal_handler(
      [](const gchar *domain, GLogLevelFlags, const gchar *message, gpointer) noexcept -> gboolean {
        return !(g_strcmp0(domain, "Velmora") == 0 && strstr(message, "skipped"));
      },
      nullptr);

  velmora_enhancer_proxy_set_locally(f->proxy, "label", "mine", nullptr);
  prepare_reactor(f);
  g_assert_true(wait_for_entry("set:label=mine"));

  g_autoptr(GSettings) settings = velmora_enhancer_proxy_get_settings(global_proxy());
  g_assert_nonnull(settings);
  g_settings_set_string(settings, "label", "global");
  g_settings_set_int(settings, "quality", 9);
  g_settings_set_string(settings, "limit", "eleven");
  g_settings_set_int(settings, "level", 9);
  g_settings_sync();

  g_assert_true(wait_for_entry("set:level=9"));
  g_assert_true(wait_until([] {
    g_mutex_lock(&captured.lock);
    gsize n = captured.warnings.size();
    g_mutex_unlock(&captured.lock);
    return n >= 2;
  }));
  velmora_test::run_for(200);

  g_assert_cmpint(find_entry("set:label=global"), ==, -1);
  g_assert_cmpint(find_entry("set:quality=9"), ==, -1);
  g_assert_cmpint(find_entry("set:limit=0"), ==, -1);

  g_mutex_lock(&captured.lock);
  g_assert_cmpuint(captured.warnings.size(), ==, 2);
  bool quality = false, limit = false;
  for (auto &w : captured.warnings) {
    quality |= w.find("\"quality\"") != std::string::npos;
    limit |= w.find("\"limit\"") != std::string::npos;
  }
  captured.warnings.clear();
  g_mutex_unlock(&captured.lock);
  g_assert_true(quality);
  g_assert_true(limit);
  g_log_remove_handler("Velmora", handler_id);
}

/* ---- Item updates ---- */

/* A small Matroska file whose container carries a title, so that discovery
 * finds one. */
gchar *make_tagged_file() {
  g_autofree gchar *dir = g_dir_make_tmp("velmora-reactables-XXXXXX", nullptr);
  gchar *path = g_build_filename(dir, "tagged.mkv", nullptr);
  g_autofree gchar *desc = g_strdup_printf(
      "audiotestsrc num-buffers=20 ! vorbisenc ! taginject scope=global tags=title=Tagged ! "
      "matroskamux ! filesink location=\"%s\"",
      path);
  g_autoptr(GstElement) pipeline = gst_parse_launch(desc, nullptr);
  g_assert_nonnull(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
  g_autoptr(GstMessage) msg = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  g_assert_nonnull(msg);
  g_assert_cmpint(GST_MESSAGE_TYPE(msg), ==, GST_MESSAGE_EOS);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return path;
}

void test_updated_by_discovery(fixture *f, gconstpointer) {
  g_autofree gchar *path = make_tagged_file();
  g_autofree gchar *uri = gst_filename_to_uri(path, nullptr);
  g_autoptr(VelmoraDiscoverer) discoverer = velmora_discoverer_new();
  velmora_discoverer_set_discovery_mode(discoverer, VELMORA_DISCOVERER_DISCOVERY_ALWAYS);
  velmora_player_add_feature(f->player, VELMORA_FEATURE(discoverer));

  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new(uri);
  velmora_queue_add_item(f->queue, item);

  g_assert_true(wait_until([&] {
    for (auto &e : read_log()) {
      if (g_str_has_prefix(e.what.c_str(), "updated:tagged.mkv:"))
        return true;
    }
    return false;
  }));
  guint flags = 0;
  for (auto &e : read_log()) {
    if (g_str_has_prefix(e.what.c_str(), "updated:tagged.mkv:"))
      flags = static_cast<guint>(g_ascii_strtoull(e.what.c_str() + strlen("updated:tagged.mkv:"),
                                                  nullptr, 10));
  }
  guint wanted = VELMORA_REACTABLE_ITEM_UPDATED_TITLE | VELMORA_REACTABLE_ITEM_UPDATED_DURATION;
  g_assert_cmpuint(flags & wanted, ==, wanted);

  velmora_test::release_and_wait_finalized(g_steal_pointer(&f->player));
  g_autofree gchar *dir = g_path_get_dirname(path);
  g_unlink(path);
  g_rmdir(dir);
}

/* ---- Synchronous helpers ---- */

struct helper_case {
  const gchar *path;
  const gchar *action;
  const gchar *uri;
  guint index;
  const gchar *done;      /* logged once the helper returned */
  const gchar *order[4];  /* the queue afterwards, by file name */
};

const helper_case helper_cases[] = {
    {"/reactables/sync/append", "append", "file:///new.ogg", 0, "done:append:n=3",
     {"tone.flac", "tone.ogg", "new.ogg", nullptr}},
    {"/reactables/sync/insert-first", "insert-first", "file:///new.ogg", 0,
     "done:insert-first:n=3", {"new.ogg", "tone.flac", "tone.ogg", nullptr}},
    {"/reactables/sync/insert-after", "insert-after", "file:///new.ogg", 0,
     "done:insert-after:n=3", {"tone.flac", "new.ogg", "tone.ogg", nullptr}},
    {"/reactables/sync/remove", "remove", nullptr, 1, "done:remove:n=1", {"tone.flac", nullptr}},
    {"/reactables/sync/clear", "clear", nullptr, 0, "done:clear:n=0", {nullptr}},
    {"/reactables/sync/timeline-insert", "add-marker", nullptr, 1, "done:add-marker:markers=1",
     {"tone.flac", "tone.ogg", nullptr}},
};

void on_items_changed(GListModel *, guint, guint, guint, gpointer user_data) noexcept {
  *static_cast<GThread **>(user_data) = g_thread_self();
}

void test_sync_helper(fixture *f, gconstpointer data) {
  auto *hc = static_cast<const helper_case *>(data);
  queue_fixture(f, "tone.flac");
  VelmoraMediaItem *second = queue_fixture(f, "tone.ogg");
  prepare_reactor(f);

  GThread *changed_on = nullptr;
  g_signal_connect(f->queue, "items-changed", G_CALLBACK(on_items_changed), &changed_on);
  g_signal_connect(velmora_media_item_get_timeline(second), "items-changed",
                   G_CALLBACK(on_items_changed), &changed_on);

  GstStructure *s = gst_structure_new(hc->action, "index", G_TYPE_UINT, hc->index, nullptr);
  if (hc->uri)
    gst_structure_set(s, "uri", G_TYPE_STRING, hc->uri, nullptr);
  post_action(f, s);

  /* The helper returns after the change happened on this thread */
  g_assert_true(wait_for_entry(hc->done));
  g_assert_true(changed_on == g_thread_self());

  guint n = 0;
  while (hc->order[n])
    n++;
  g_assert_cmpuint(velmora_queue_get_n_items(f->queue), ==, n);
  for (guint i = 0; i < n; i++) {
    g_autoptr(VelmoraMediaItem) item =
        static_cast<VelmoraMediaItem *>(g_list_model_get_item(G_LIST_MODEL(f->queue), i));
    g_autofree gchar *name = g_path_get_basename(velmora_media_item_get_uri(item));
    g_assert_cmpstr(name, ==, hc->order[i]);
  }
}

/* A reactable waiting for the application's thread while the player is
 * disposed there stops waiting; its change is dropped, nothing deadlocks.
 * The disposal runs from a callback of the application's context, as in an
 * application, so the reactable cannot take that context over. */
void test_dispose_while_waiting(fixture *f, gconstpointer) {
  prepare_reactor(f);
  post_action(f, gst_structure_new("append", "uri", G_TYPE_STRING, "file:///late.ogg", nullptr));

  gboolean done = FALSE;
  g_idle_add_once(
      [](gpointer data) noexcept {
        auto *fx = static_cast<fixture *>(data);
        gint64 deadline = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
        while (find_entry("start:append") < 0 && g_get_monotonic_time() < deadline)
          g_usleep(10000);
        g_assert_cmpint(find_entry("start:append"), >=, 0);
        g_object_run_dispose(G_OBJECT(fx->player));
      },
      f);
  g_idle_add_once([](gpointer data) noexcept { *static_cast<gboolean *>(data) = TRUE; }, &done);
  g_assert_true(wait_until([&] { return done; }));
  g_assert_cmpint(find_entry("done:append:n=0"), >=, 0);

  /* Iterating now must not run the dropped change */
  velmora_test::run_for(200);
  g_assert_cmpuint(velmora_queue_get_n_items(f->queue), ==, 0);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  velmora_init(&argc, &argv);
  load_reactor_module();

  g_test_add_func("/reactables/not-allowed", test_not_allowed);
  g_test_add("/reactables/prepare-then-deliver", fixture, nullptr, setup,
             test_prepare_then_deliver, teardown);
  g_test_add("/reactables/user-message", fixture, nullptr, setup, test_user_message, teardown);
  g_test_add("/reactables/set-locally", fixture, nullptr, setup, test_set_locally, teardown);
  g_test_add("/reactables/global-settings", fixture, nullptr, setup, test_global_settings,
             teardown);
  g_test_add("/reactables/updated-by-discovery", fixture, nullptr, setup,
             test_updated_by_discovery, teardown);
  for (const auto &hc : helper_cases)
    g_test_add(hc.path, fixture, &hc, setup, test_sync_helper, teardown);
  g_test_add("/reactables/dispose-while-waiting", fixture, nullptr, setup,
             test_dispose_while_waiting, teardown);

  return g_test_run();
}
