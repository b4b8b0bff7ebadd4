/* Media items: titles from URIs, the tag merge rules, subtitle and cache
 * locations, outside of any player. */
#include <velmora/velmora.h>

#include <cfloat>
#include <initializer_list>

namespace {

// Counts "notify" emissions for four properties. Notifications for any other property are ignored.
struct notify_counter {
  guint tags = 0;
  guint title = 0;
  guint suburi = 0;
  guint name = 0;
};

// A generic "notify" handler. pspec->name holds the canonical property name, which is compared
// exactly.
void on_notify(GObject *, GParamSpec *pspec, gpointer user_data) noexcept {
  auto *counter = static_cast<notify_counter *>(user_data);
  if (g_str_equal(pspec->name, "tags"))
    counter->tags++;
  else if (g_str_equal(pspec->name, "title"))
    counter->title++;
  else if (g_str_equal(pspec->name, "suburi"))
    counter->suburi++;
  else if (g_str_equal(pspec->name, "name"))
    counter->name++;
}

void test_ids_consecutive() {
  g_autoptr(VelmoraMediaItem) a = velmora_media_item_new("file:///tmp/a.mkv");
  g_autoptr(VelmoraMediaItem) b = velmora_media_item_new("file:///tmp/b.mkv");

  // Ids are consecutive only because nothing else creates an item between these two calls.
  g_assert_cmpuint(velmora_media_item_get_id(b), ==, velmora_media_item_get_id(a) + 1);

  // Starts at G_MAXUINT so that a read which leaves it unchanged does not pass by accident.
  guint id = G_MAXUINT;
  g_object_get(a, "id", &id, nullptr);
  g_assert_cmpuint(id, ==, velmora_media_item_get_id(a));
}

struct title_case {
  const gchar *path;
  const gchar *uri;
  // The expected title. NULL means the item has no title at all.
  const gchar *title;
};

const title_case title_cases[] = {
    {"/media-item/title/three-letter-extension", "file:///videos/Trip.2019.mkv", "Trip.2019"},
    {"/media-item/title/four-letter-extension", "file:///music/song.flac", "song.flac"},
    {"/media-item/title/no-extension", "file:///music/README", "README"},
    {"/media-item/title/escaped", "file:///music/My%20Song.ogg", "My Song"},
    {"/media-item/title/only-extension", "file:///music/.mp3", ".mp3"},
    {"/media-item/title/network", "https://example.com/video.mp4", nullptr},
    {"/media-item/title/dvb", "dvb://Channel One", "Channel One"},
    {"/media-item/title/no-protocol", "just-a-name.mkv", nullptr},
    /* What file names become through their escapes, and what the URI's
     * query, fragment or a trailing separator do. */
    {"/media-item/title/escaped-utf8", "file:///music/Caf%C3%A9%20%231.flac",
     "Caf\xc3\xa9 #1.flac"},
    {"/media-item/title/escaped-percent", "file:///music/100%25.ogg", "100%"},
    {"/media-item/title/escaped-dot", "file:///music/song%2Eogg", "song"},
    {"/media-item/title/escaped-separator", "file:///music/a%2Fb.ogg", nullptr},
    {"/media-item/title/escaped-nul", "file:///music/a%00b.ogg", nullptr},
    {"/media-item/title/bad-escape", "file:///music/a%zz.ogg", nullptr},
    {"/media-item/title/fragment", "file:///music/song.ogg#t=10", "song"},
    {"/media-item/title/query", "file:///music/song.ogg?x=1.mkv", "song"},
    {"/media-item/title/trailing-separator", "file:///music/album/", "album"},
    {"/media-item/title/root", "file:///", "/"},
    {"/media-item/title/upper-case-protocol", "FILE:///Music/Song.OGG", "Song"},
    {"/media-item/title/host", "file://host/music/song.ogg", "song"},
};

void test_title_from_uri(gconstpointer data) {
  auto *tc = static_cast<const title_case *>(data);
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new(tc->uri);
  g_autofree gchar *title = velmora_media_item_get_title(item);

  g_assert_cmpstr(title, ==, tc->title);
  // The URI is kept as given, even where no title can be derived from it.
  g_assert_cmpstr(velmora_media_item_get_uri(item), ==, tc->uri);
}

/* An item is named after its id unless given a name; a new name notifies. */
void test_name() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/a.ogg");
  // The default name is the fixed prefix followed by the id, so two items never start with the
  // same name.
  g_autofree gchar *expected =
      g_strdup_printf("velmoramediaitem%u", velmora_media_item_get_id(item));
  g_autofree gchar *name = gst_object_get_name(GST_OBJECT(item));
  g_assert_cmpstr(name, ==, expected);

  // g_object_new returns a floating reference for this GstObject. gst_object_ref_sink makes it
  // owned here, so g_assert_finalize_object can later drop the last reference.
  auto *named = VELMORA_MEDIA_ITEM(
      g_object_new(VELMORA_TYPE_MEDIA_ITEM, "name", "mine", "uri", "file:///music/b.ogg", nullptr));
  gst_object_ref_sink(named);
  g_autofree gchar *given = nullptr;
  g_object_get(named, "name", &given, nullptr);
  g_assert_cmpstr(given, ==, "mine");

  notify_counter counter;
  g_signal_connect(named, "notify", G_CALLBACK(on_notify), &counter);
  g_object_set(named, "name", "renamed", nullptr);
  g_assert_true(gst_object_set_name(GST_OBJECT(named), "again"));
  // Setting the property and calling gst_object_set_name each notify "name" once, giving 2.
  g_assert_cmpuint(counter.name, ==, 2);
  g_autofree gchar *renamed = gst_object_get_name(GST_OBJECT(named));
  g_assert_cmpstr(renamed, ==, "again");
  // Fails unless dropping this reference finalizes the item.
  g_assert_finalize_object(named);
}

void test_constructors() {
  g_autoptr(VelmoraMediaItem) empty = velmora_media_item_new(nullptr);
  g_assert_cmpstr(velmora_media_item_get_uri(empty), ==, "file://");

  /* A directory URI loses its trailing separator. */
  g_autoptr(GFile) dir = g_file_new_for_uri("https://example.com/shows/");
  g_autoptr(VelmoraMediaItem) from_dir = velmora_media_item_new_from_file(dir);
  g_assert_cmpstr(velmora_media_item_get_uri(from_dir), ==, "https://example.com/shows");

  g_autoptr(GFile) file = g_file_new_for_path("/music/tone.flac");
  g_autoptr(VelmoraMediaItem) from_file = velmora_media_item_new_from_file(file);
  g_assert_cmpstr(velmora_media_item_get_uri(from_file), ==, "file:///music/tone.flac");

  g_autoptr(VelmoraMediaItem) cached =
      velmora_media_item_new_cached("https://example.com/a.mp4", "/cache/a.mp4");
  g_autofree gchar *location = velmora_media_item_get_cache_location(cached);
  g_assert_cmpstr(location, ==, "/cache/a.mp4");
  // Only an item made by the cached constructor has a cache location; the others return NULL.
  g_autofree gchar *no_location = velmora_media_item_get_cache_location(from_file);
  g_assert_null(no_location);

  // The timeline exists without being asked for and has the item as its parent. The duration stays
  // 0 until a player fills it in.
  g_assert_true(VELMORA_IS_TIMELINE(velmora_media_item_get_timeline(from_file)));
  g_assert_true(gst_object_has_as_parent(GST_OBJECT(velmora_media_item_get_timeline(from_file)),
                                         GST_OBJECT(from_file)));
  g_assert_cmpfloat(velmora_media_item_get_duration(from_file), ==, 0);
}

// G_GNUC_NULL_TERMINATED makes the compiler warn when a call lacks the nullptr that ends the
// tag/value pairs.
GstTagList *make_tags(GstTagScope scope, const gchar *first_tag, ...) G_GNUC_NULL_TERMINATED;

// Builds a list from tag/value pairs and then sets its scope; the caller owns the result. For
// example, (GLOBAL, TITLE, "First", nullptr) gives a global list with one title.
GstTagList *make_tags(GstTagScope scope, const gchar *first_tag, ...) {
  GstTagList *tags = gst_tag_list_new_empty();
  va_list args;

  va_start(args, first_tag);
  gst_tag_list_add_valist(tags, GST_TAG_MERGE_APPEND, first_tag, args);
  va_end(args);

  gst_tag_list_set_scope(tags, scope);
  return tags;
}

void test_populate_stream_scope_refused() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/song.ogg");
  g_autoptr(GstTagList) tags = make_tags(GST_TAG_SCOPE_STREAM, GST_TAG_TITLE, "Nope", nullptr);
  notify_counter counter;
  g_signal_connect(item, "notify", G_CALLBACK(on_notify), &counter);

  // The expectation must be set before the call. g_test_assert_expected_messages fails if the
  // warning was not logged.
  g_test_expect_message("Velmora", G_LOG_LEVEL_WARNING,
                        "Cannot populate media item tags using a list with non-global tag scope");
  g_assert_false(velmora_media_item_populate_tags(item, tags));
  g_test_assert_expected_messages();

  // The refused list changes nothing: the URI title "song" remains, the item has no tags and
  // nothing is notified.
  g_autofree gchar *title = velmora_media_item_get_title(item);
  g_assert_cmpstr(title, ==, "song");
  g_autoptr(GstTagList) own = velmora_media_item_get_tags(item);
  g_assert_cmpint(gst_tag_list_n_tags(own), ==, 0);
  g_assert_cmpuint(counter.tags + counter.title, ==, 0);
}

/* Application tags never override known values; a parsed title is replaced
 * once, after which it no longer counts as parsed. */
void test_populate_title_rules() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/song.ogg");
  notify_counter counter;
  g_signal_connect(item, "notify", G_CALLBACK(on_notify), &counter);

  g_autoptr(GstTagList) first = make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_TITLE, "First", nullptr);
  // The first title replaces the one parsed from the URI, notifying "tags" and "title" once each.
  g_assert_true(velmora_media_item_populate_tags(item, first));
  g_autofree gchar *title = velmora_media_item_get_title(item);
  g_assert_cmpstr(title, ==, "First");
  g_assert_cmpuint(counter.tags, ==, 1);
  g_assert_cmpuint(counter.title, ==, 1);

  g_autoptr(GstTagList) second = make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_TITLE, "Second", nullptr);
  // A second, different title is refused, and populate_tags returns FALSE.
  g_assert_false(velmora_media_item_populate_tags(item, second));
  g_autofree gchar *kept = velmora_media_item_get_title(item);
  g_assert_cmpstr(kept, ==, "First");

  /* The same values again change nothing either. */
  g_assert_false(velmora_media_item_populate_tags(item, first));
  // Calls that returned FALSE notified nothing.
  g_assert_cmpuint(counter.tags, ==, 1);
  g_assert_cmpuint(counter.title, ==, 1);
}

/* A title that is the one the URI gives changes nothing shown: "tags" is
 * notified, "title" is not. Unwatched, the item ends with the same title. */
struct uri_title_case {
  const gchar *path;
  const gchar *uri;
  const gchar *title;
  // The number of "title" notifications expected in the watched pass.
  guint title_notifications;
};

// "My%20Song.ogg" gives the URI title "My Song", so a tag "My Song" causes no "title"
// notification, while "My Song.ogg" does. "%4D%79" decodes to "My", and the fragment "#t=1" is
// dropped, so both still match. An https URI has no URI title, so any title notifies.
const uri_title_case uri_title_cases[] = {
    {"/media-item/populate/uri-title/same", "file:///music/My%20Song.ogg", "My Song", 0},
    {"/media-item/populate/uri-title/extension", "file:///music/My%20Song.ogg", "My Song.ogg", 1},
    {"/media-item/populate/uri-title/shorter", "file:///music/My%20Song.ogg", "My Son", 1},
    {"/media-item/populate/uri-title/longer", "file:///music/My%20Song.ogg", "My Songs", 1},
    {"/media-item/populate/uri-title/escaped", "file:///music/%4D%79%20Song.ogg", "My Song", 0},
    {"/media-item/populate/uri-title/same-not-plain", "file:///music/My%20Song.ogg#t=1", "My Song",
     0},
    {"/media-item/populate/uri-title/none", "https://example.com/My%20Song.ogg", "My Song", 1},
};

void test_populate_uri_title(gconstpointer data) {
  auto *tc = static_cast<const uri_title_case *>(data);
  // Runs unwatched first, then with a handler. Both passes must end with the same title, so
  // watching cannot change the result. Without a handler the counters stay 0.
  for (bool watched : {false, true}) {
    g_autoptr(VelmoraMediaItem) item = velmora_media_item_new(tc->uri);
    notify_counter counter;
    if (watched)
      g_signal_connect(item, "notify", G_CALLBACK(on_notify), &counter);

    g_autoptr(GstTagList) tags = make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_TITLE, tc->title, nullptr);
    g_assert_true(velmora_media_item_populate_tags(item, tags));
    g_autofree gchar *title = velmora_media_item_get_title(item);
    g_assert_cmpstr(title, ==, tc->title);
    g_assert_cmpuint(counter.tags, ==, watched ? 1 : 0);
    g_assert_cmpuint(counter.title, ==, watched ? tc->title_notifications : 0);
  }
}

/* A list the item is given stays its giver's: a later change on either side
 * is not seen by the other, whether the giver still holds the only other
 * reference or shares the list further. */
void test_populate_lists_apart() {
  // When not shared, the giver holds the only other reference. When shared, an extra reference is
  // held during populate_tags and then dropped.
  for (bool shared : {false, true}) {
    g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/song.ogg");
    // A plain pointer, unreffed by hand below, because gst_tag_list_make_writable may replace it.
    GstTagList *given = make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_TITLE, "First", nullptr);
    if (shared)
      gst_tag_list_ref(given);
    g_assert_true(velmora_media_item_populate_tags(item, given));
    if (shared)
      gst_tag_list_unref(given);

    /* Held by its giver alone again, the list is the giver's to change. */
    if (shared)
      given = gst_tag_list_make_writable(given);
    else
      g_assert_true(gst_tag_list_is_writable(given));
    // If the item still shared the giver's list, "Giver" would already be its artist, and the
    // differing "Item" would be kept out, making the call below return FALSE.
    gst_tag_list_add(given, GST_TAG_MERGE_REPLACE, GST_TAG_ARTIST, "Giver", nullptr);
    g_autoptr(GstTagList) artist = make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_ARTIST, "Item", nullptr);
    g_assert_true(velmora_media_item_populate_tags(item, artist));

    g_autoptr(GstTagList) own = velmora_media_item_get_tags(item);
    const gchar *value = nullptr;
    g_assert_true(gst_tag_list_peek_string_index(own, GST_TAG_ARTIST, 0, &value));
    g_assert_cmpstr(value, ==, "Item");
    g_assert_true(gst_tag_list_peek_string_index(own, GST_TAG_TITLE, 0, &value));
    g_assert_cmpstr(value, ==, "First");
    g_assert_true(gst_tag_list_peek_string_index(given, GST_TAG_ARTIST, 0, &value));
    g_assert_cmpstr(value, ==, "Giver");
    // One artist shows that the item's own addition did not reach the giver's list.
    g_assert_cmpuint(gst_tag_list_get_tag_size(given, GST_TAG_ARTIST), ==, 1);
    gst_tag_list_unref(given);
  }
}

/* Values are compared index by index; missing values are added, differing
 * ones kept (no overwrite); doubles match within FLT_EPSILON. */
struct merge_case {
  const gchar *path;
  // The arrays are read up to the first NULL or three entries; {} stands for no artists.
  const gchar *artists_before[3];
  const gchar *artists_new[3];
  gboolean changed;
  const gchar *artists_after[3];
};

// Traces: before {"A"}, new {"A","B"}: index 0 matches and index 1 is missing, so it is added and
// the call returns TRUE. Before {"A"}, new {"C"}: index 0 differs and is kept, so the call returns
// FALSE. Before {"A","B"}, new {"A"}: nothing is missing, so it returns FALSE.
const merge_case merge_cases[] = {
    {"/media-item/populate/merge/new-tag", {}, {"A", "B"}, TRUE, {"A", "B"}},
    {"/media-item/populate/merge/more-values", {"A"}, {"A", "B"}, TRUE, {"A", "B"}},
    {"/media-item/populate/merge/fewer-values", {"A", "B"}, {"A"}, FALSE, {"A", "B"}},
    {"/media-item/populate/merge/different-value-kept", {"A"}, {"C"}, FALSE, {"A"}},
    {"/media-item/populate/merge/equal", {"A", "B"}, {"A", "B"}, FALSE, {"A", "B"}},
};

// APPEND keeps the order, so index i holds artists[i]. Global scope lets populate_tags accept the
// list, and an empty array gives an empty list.
GstTagList *make_artists(const gchar *const *artists) {
  GstTagList *tags = gst_tag_list_new_empty();
  for (guint i = 0; i < 3 && artists[i]; i++)
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_ARTIST, artists[i], nullptr);
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  return tags;
}

void test_populate_merge(gconstpointer data) {
  auto *tc = static_cast<const merge_case *>(data);
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/song.ogg");

  g_autoptr(GstTagList) before = make_artists(tc->artists_before);
  // Only a non-empty starting list is expected to report a change.
  if (!gst_tag_list_is_empty(before))
    g_assert_true(velmora_media_item_populate_tags(item, before));

  g_autoptr(GstTagList) update = make_artists(tc->artists_new);
  g_assert_cmpint(velmora_media_item_populate_tags(item, update), ==, tc->changed);

  g_autoptr(GstTagList) tags = velmora_media_item_get_tags(item);
  g_assert_cmpint(gst_tag_list_get_scope(tags), ==, GST_TAG_SCOPE_GLOBAL);
  // Counts the expected artists with the same stop rule as make_artists.
  guint n = 0;
  while (n < 3 && tc->artists_after[n])
    n++;
  g_assert_cmpuint(gst_tag_list_get_tag_size(tags, GST_TAG_ARTIST), ==, n);
  for (guint i = 0; i < n; i++) {
    const gchar *artist = nullptr;
    g_assert_true(gst_tag_list_peek_string_index(tags, GST_TAG_ARTIST, i, &artist));
    g_assert_cmpstr(artist, ==, tc->artists_after[i]);
  }
}

void test_populate_double_tolerance() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/song.ogg");

  g_autoptr(GstTagList) gain = make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_TRACK_GAIN, 1.5, nullptr);
  g_assert_true(velmora_media_item_populate_tags(item, gain));

  g_autoptr(GstTagList) close =
      make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_TRACK_GAIN, 1.5 + FLT_EPSILON / 4, nullptr);
  g_assert_false(velmora_media_item_populate_tags(item, close));

  /* The item's own list passed back in is no change at all. */
  g_autoptr(GstTagList) own = velmora_media_item_get_tags(item);
  g_assert_false(velmora_media_item_populate_tags(item, own));
}

void test_container_format() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/song.ogg");
  g_autoptr(GstTagList) tags =
      make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_CONTAINER_FORMAT, "Ogg", nullptr);

  g_assert_true(velmora_media_item_populate_tags(item, tags));
  // The container format set through tags is read back through its own getter.
  g_autofree gchar *format = velmora_media_item_get_container_format(item);
  g_assert_cmpstr(format, ==, "Ogg");
}

void test_suburi() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///videos/a.mkv");
  notify_counter counter;
  g_signal_connect(item, "notify", G_CALLBACK(on_notify), &counter);

  velmora_media_item_set_suburi(item, "file:///videos/a.srt");
  // The same URI set twice notifies only once.
  velmora_media_item_set_suburi(item, "file:///videos/a.srt");
  g_assert_cmpuint(counter.suburi, ==, 1);
  g_autofree gchar *suburi = velmora_media_item_get_suburi(item);
  g_assert_cmpstr(suburi, ==, "file:///videos/a.srt");

  // Setting NULL through the property clears the value and counts as a second change.
  g_object_set(item, "suburi", nullptr, nullptr);
  g_assert_cmpuint(counter.suburi, ==, 2);
  g_autofree gchar *cleared = velmora_media_item_get_suburi(item);
  g_assert_null(cleared);
}

/* Tags supplied from another thread to an item outside any player. */
struct populate_job {
  // Borrowed from the test, which outlives the worker because the worker is joined.
  VelmoraMediaItem *item;
  // Written atomically by the worker and polled by the main thread.
  gint done;
};

gpointer populate_title_thread(gpointer data) noexcept {
  auto *job = static_cast<populate_job *>(data);
  g_autoptr(GstTagList) tags =
      make_tags(GST_TAG_SCOPE_GLOBAL, GST_TAG_TITLE, "From a thread", nullptr);
  velmora_media_item_populate_tags(job->item, tags);
  // Set only after populate_tags has returned, so 1 means the whole call has finished.
  g_atomic_int_set(&job->done, 1);
  return nullptr;
}

/* Nobody watches a new item: the thread that fills it in never waits for the
 * application's context, even when that context is busy (held here without
 * being run). */
void test_notify_unwatched_off_main() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/song.ogg");
  populate_job job{item, 0};

  // The main thread owns the default context but does not iterate it while polling. A populate
  // that waited on that context would then leave done at 0 until the deadline.
  g_assert_true(g_main_context_acquire(nullptr));
  GThread *thread = g_thread_new("populate", populate_title_thread, &job);
  gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
  // Polls every millisecond for up to 10 seconds.
  while (!g_atomic_int_get(&job.done) && g_get_monotonic_time() < deadline)
    g_usleep(1000);
  // Captured while the context is still held; this is the value the test asserts.
  gboolean done = g_atomic_int_get(&job.done);
  g_main_context_release(nullptr);
  /* Should it wait after all, let it finish so that the failure is reported. */
  while (!g_atomic_int_get(&job.done))
    g_main_context_iteration(nullptr, FALSE);
  // Joined only after done is set, so the thread has finished with job and item.
  g_thread_join(thread);

  g_assert_true(done);
  g_autofree gchar *title = velmora_media_item_get_title(item);
  g_assert_cmpstr(title, ==, "From a thread");
}

// The default member initialisers record the thread that creates the watcher. on_main stays TRUE
// only while every call runs on that thread.
struct watcher {
  guint calls = 0;
  gboolean on_main = TRUE;
  GThread *main_thread = g_thread_self();
};

/* A watched property is notified on the application's context, once; what
 * nobody watches is not. */
void test_notify_watched_off_main() {
  g_autoptr(VelmoraMediaItem) item = velmora_media_item_new("file:///music/song.ogg");
  watcher title_watcher;
  g_signal_connect(item, "notify::title",
                   G_CALLBACK(+[](GObject *, GParamSpec *, watcher *w) noexcept {
                     w->calls++;
                     w->on_main = w->on_main && g_thread_self() == w->main_thread;
                   }),
                   &title_watcher);
  populate_job job{item, 0};

  /* Held throughout, as a running main loop holds it: a context nobody
   * holds is taken by whichever thread invokes on it. */
  g_assert_true(g_main_context_acquire(nullptr));
  GThread *thread = g_thread_new("populate", populate_title_thread, &job);
  gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
  // Iterates without blocking until the worker finishes, so anything queued on the default context
  // is dispatched. The deadline stops a hang from blocking the test forever.
  while (!g_atomic_int_get(&job.done) && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  g_main_context_release(nullptr);
  g_thread_join(thread);

  // Exactly one call, and on the main thread.
  g_assert_cmpuint(title_watcher.calls, ==, 1);
  g_assert_true(title_watcher.on_main);
}

struct timeline_race {
  VelmoraMediaItem *item;
  // The array length sets the number of threads. Each thread stores its result in its own slot.
  VelmoraTimeline *seen[4];
};

/* Threads that ask for a new item's markers at once all get the same
 * timeline, which the item owns and releases. */
void test_timeline_shared() {
  // A plain pointer, because g_assert_finalize_object below must drop the last reference itself.
  VelmoraMediaItem *item = velmora_media_item_new("file:///videos/a.mkv");
  timeline_race race{item, {}};
  GThread *threads[G_N_ELEMENTS(race.seen)];
  for (guint i = 0; i < G_N_ELEMENTS(threads); i++) {
    threads[i] = g_thread_new("timeline", [](gpointer data) noexcept -> gpointer {
      auto *r = static_cast<timeline_race *>(data);
      // The timeline is used as a borrowed pointer, as elsewhere in this file, and is only
      // compared.
      return velmora_media_item_get_timeline(r->item);
    }, &race);
  }
  for (guint i = 0; i < G_N_ELEMENTS(threads); i++)
    race.seen[i] = static_cast<VelmoraTimeline *>(g_thread_join(threads[i]));

  VelmoraTimeline *timeline = velmora_media_item_get_timeline(item);
  for (VelmoraTimeline *seen : race.seen)
    g_assert_true(seen == timeline);
  g_assert_true(gst_object_has_as_parent(GST_OBJECT(timeline), GST_OBJECT(item)));
  // Reading an object property returns a new reference. g_clear_object drops it and leaves NULL
  // for g_autoptr.
  g_autoptr(VelmoraTimeline) from_property = nullptr;
  g_object_get(item, "timeline", &from_property, nullptr);
  g_assert_true(from_property == timeline);
  g_clear_object(&from_property);

  // The weak pointer sets timeline to NULL when the timeline is finalized. Finalizing the item
  // must therefore also finalize the timeline, which shows the item held its last reference.
  g_object_add_weak_pointer(G_OBJECT(timeline), reinterpret_cast<gpointer *>(&timeline));
  g_assert_finalize_object(item);
  g_assert_null(timeline);
}

} // namespace

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, nullptr);
  // The library is initialised once, before any test creates an item.
  velmora_init(&argc, &argv);

  g_test_add_func("/media-item/ids-consecutive", test_ids_consecutive);
  for (const auto &tc : title_cases)
    g_test_add_data_func(tc.path, &tc, test_title_from_uri);
  g_test_add_func("/media-item/name", test_name);
  g_test_add_func("/media-item/constructors", test_constructors);
  g_test_add_func("/media-item/populate/stream-scope-refused", test_populate_stream_scope_refused);
  g_test_add_func("/media-item/populate/title-rules", test_populate_title_rules);
  for (const auto &tc : uri_title_cases)
    g_test_add_data_func(tc.path, &tc, test_populate_uri_title);
  g_test_add_func("/media-item/populate/lists-apart", test_populate_lists_apart);
  for (const auto &tc : merge_cases)
    g_test_add_data_func(tc.path, &tc, test_populate_merge);
  g_test_add_func("/media-item/populate/double-tolerance", test_populate_double_tolerance);
  g_test_add_func("/media-item/populate/container-format", test_container_format);
  g_test_add_func("/media-item/suburi", test_suburi);
  g_test_add_func("/media-item/notify/unwatched-off-main", test_notify_unwatched_off_main);
  g_test_add_func("/media-item/notify/watched-off-main", test_notify_watched_off_main);
  g_test_add_func("/media-item/timeline/shared", test_timeline_shared);

  return g_test_run();
}
