/* The importer loader and the context handler base, with the test importer
 * modules: module scan, caps, importer choice by caps and rank, and context
 * queries. */
#include <initializer_list>

#include "gstvelmoraimporterloader.h"
#include "test-log.h"
#include "test-utils.h"

namespace {

GstCaps *caps_from(const char *str) {
  GstCaps *caps = gst_caps_from_string(str);
  g_assert_nonnull(caps);
  return caps;
}

const char *format_of(GstCaps *caps, guint i) {
  return gst_structure_get_string(gst_caps_get_structure(caps, i), "format");
}

/* Module scan ---------------------------------------------------------------- */

/* Every entry that is not a usable module is skipped with its log line, and
 * the scan goes on. */
void test_module_scan() {
  GstPadTemplate *templ = gst_velmora_importer_loader_make_sink_pad_template();
  gst_object_unref(gst_object_ref_sink(templ));

  // Five directory entries count as found modules. The text file must appear in no captured line:
  // a count at GST_LEVEL_LOG covers every captured level, because LogCapture counts lines at the
  // given level or more severe.
  g_assert_cmpuint(test::LogCapture::count(GST_LEVEL_INFO, "Found module: "), ==, 5);
  g_assert_cmpuint(test::LogCapture::count(GST_LEVEL_LOG, "not-a-module.txt"), ==, 0);
  // Exactly one entry fails to read, and its warning names the unreadable module file along with a
  // reason.
  g_assert_cmpuint(test::LogCapture::count(GST_LEVEL_WARNING, "Could not read module: "), ==, 1);
  g_assert_cmpuint(
      test::LogCapture::count(GST_LEVEL_WARNING, "libtestimporterunreadable.so, reason: "), ==, 1);
  // The check is at least one rather than exactly one, so the warning may be logged more than once
  // without failing.
  g_assert_cmpuint(test::LogCapture::count(GST_LEVEL_WARNING,
                                           "Make caps function missing in importer"),
                   >=, 1);
  // None of the bad entries raises an error; each one is only skipped with its warning.
  g_assert_cmpuint(test::LogCapture::count(GST_LEVEL_ERROR, "Could not load module"), ==, 0);
}

/* The template lists what modules could ever take, by rank; the actual caps
 * what they take now. */
void test_template_and_actual_caps() {
  GstPadTemplate *templ = gst_velmora_importer_loader_make_sink_pad_template();
  // Sinking takes the floating reference, so this test owns the template and releases it with the
  // unref at the end.
  gst_object_ref_sink(templ);
  g_assert_cmpstr(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), ==, "sink");
  g_assert_cmpint(GST_PAD_TEMPLATE_DIRECTION(templ), ==, GST_PAD_SINK);
  g_assert_cmpint(GST_PAD_TEMPLATE_PRESENCE(templ), ==, GST_PAD_ALWAYS);

  // The template caps come back as a new reference, which is unreferenced at the end.
  GstCaps *template_caps = gst_pad_template_get_caps(templ);
  /* declined (512), primary (256, two structures), no-make (128), marginal (64) */
  g_assert_cmpuint(gst_caps_get_size(template_caps), ==, 5);
  // Structures follow rank. Index 0 is the declined module's I420, 1 and 2 belong to the primary
  // module (1 carries the overlay-composition feature), 3 is the no-make module's ARGB and 4 is
  // the marginal module.
  g_assert_cmpstr(format_of(template_caps, 0), ==, "I420");
  g_assert_true(gst_caps_features_contains(gst_caps_get_features(template_caps, 1),
                                           GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION));
  g_assert_cmpstr(format_of(template_caps, 3), ==, "ARGB");

  GstVelmoraImporterLoader *loader = gst_velmora_importer_loader_new();
  GstCaps *actual = gst_velmora_importer_loader_make_actual_caps(loader);
  // Four structures remain: the template without the declined module's I420. The no-make module's
  // ARGB is still listed, now at index 2, even though choosing an importer for ARGB yields none in
  // the choice cases.
  g_assert_cmpuint(gst_caps_get_size(actual), ==, 4);
  g_assert_true(gst_caps_features_contains(gst_caps_get_features(actual, 0),
                                           GST_CAPS_FEATURE_META_GST_VIDEO_OVERLAY_COMPOSITION));
  g_assert_cmpstr(format_of(actual, 2), ==, "ARGB");
  // These I420 caps meet the template but not the actual caps, so the declined module counts as
  // possible but not currently available.
  GstCaps *i420 = caps_from("video/x-raw, format=I420, width=16, height=16, framerate=25/1");
  g_assert_false(gst_caps_can_intersect(actual, i420));
  g_assert_true(gst_caps_can_intersect(template_caps, i420));

  gst_caps_unref(i420);
  gst_caps_unref(actual);
  gst_caps_unref(template_caps);
  gst_object_unref(templ);
  // The finalize check fails if anything besides this test still holds the loader.
  g_assert_finalize_object(loader);
}

/* Importer choice ----------------------------------------------------------- */

struct ChoiceCase {
  const char *path;
  const char *caps;
  // Compared against G_OBJECT_TYPE_NAME of the importer that was found.
  const char *expected_type; /* null: no importer */
};

// The unfixed case lists RGBA, which the primary module accepts, yet it expects no importer, so
// only fixed caps lead to a choice. ARGB expects none because its module offers the caps but
// cannot make an importer.
const ChoiceCase choice_cases[] = {
    {"/loader/choice/rgba-primary",
     "video/x-raw, format=RGBA, width=320, height=240, framerate=25/1", "TestPrimaryImporter"},
    {"/loader/choice/overlay-meta-primary",
     "video/x-raw(memory:SystemMemory, meta:GstVideoOverlayComposition), format=BGRA, width=320, "
     "height=240, framerate=25/1",
     "TestPrimaryImporter"},
    {"/loader/choice/rgbx-marginal",
     "video/x-raw, format=RGBx, width=320, height=240, framerate=25/1", "TestMarginalImporter"},
    {"/loader/choice/no-make-function",
     "video/x-raw, format=ARGB, width=320, height=240, framerate=25/1", nullptr},
    {"/loader/choice/declined-module",
     "video/x-raw, format=I420, width=320, height=240, framerate=25/1", nullptr},
    {"/loader/choice/nobody", "video/x-raw, format=NV12, width=320, height=240, framerate=25/1",
     nullptr},
    {"/loader/choice/unfixed-caps", "video/x-raw, format={ RGBA, NV12 }", nullptr},
};

void test_choice(gconstpointer data) {
  auto *c = static_cast<const ChoiceCase *>(data);
  GstVelmoraImporterLoader *loader = gst_velmora_importer_loader_new();
  GstCaps *caps = caps_from(c->caps);
  // The pointer is in and out: the call treats it as the current importer, as
  // test_keep_and_release relies on, so it must start null.
  GstVelmoraImporter *importer = nullptr;

  const gboolean found = gst_velmora_importer_loader_find_importer_for_caps(loader, caps, &importer);
  if (c->expected_type) {
    g_assert_true(found);
    g_assert_nonnull(importer);
    g_assert_cmpstr(G_OBJECT_TYPE_NAME(importer), ==, c->expected_type);
    // The caller holds a full, non-floating reference, so a single finalize check disposes of the
    // importer.
    g_assert_false(g_object_is_floating(importer));
    g_assert_finalize_object(importer);
  } else {
    g_assert_false(found);
    g_assert_null(importer);
  }

  gst_caps_unref(caps);
  g_assert_finalize_object(loader);
}

/* The importer is kept across caps changes within one module and released
 * as soon as caps match another module or none. */
void test_keep_and_release() {
  GstVelmoraImporterLoader *loader = gst_velmora_importer_loader_new();
  GstVelmoraImporter *importer = nullptr;
  // Every call passes the same slot, so each choice sees the importer left by the previous one.
  auto choose = [&](const char *str) {
    GstCaps *caps = caps_from(str);
    const gboolean found =
        gst_velmora_importer_loader_find_importer_for_caps(loader, caps, &importer);
    gst_caps_unref(caps);
    return found;
  };

  g_assert_true(choose("video/x-raw, format=RGBA, width=320, height=240, framerate=25/1"));
  GstVelmoraImporter *first = importer;
  GWeakRef first_ref;
  // The weak reference watches the first importer without keeping it alive.
  g_weak_ref_init(&first_ref, first);

  g_assert_true(choose("video/x-raw, format=BGRA, width=160, height=120, framerate=25/1"));
  // BGRA at another size is still handled by the primary module, so the same object is kept.
  g_assert_true(importer == first);

  /* Another module: the first importer goes away. */
  g_assert_true(choose("video/x-raw, format=RGBx, width=160, height=120, framerate=25/1"));
  g_assert_cmpstr(G_OBJECT_TYPE_NAME(importer), ==, "TestMarginalImporter");
  // A null weak reference means the importer was finalized, so the switch dropped the slot's only
  // reference.
  g_assert_null(g_weak_ref_get(&first_ref));

  /* Nothing matches: released; a later match makes a fresh importer. */
  GWeakRef marginal_ref;
  g_weak_ref_init(&marginal_ref, importer);
  // When nothing matches, the slot is cleared to null and the marginal importer's reference is
  // dropped.
  g_assert_false(choose("video/x-raw, format=NV12, width=160, height=120, framerate=25/1"));
  g_assert_null(importer);
  g_assert_null(g_weak_ref_get(&marginal_ref));

  // A fresh marginal importer is created here; marginal_ref already reads null, so the new object
  // cannot be compared with the old one.
  g_assert_true(choose("video/x-raw, format=RGBx, width=160, height=120, framerate=25/1"));
  g_assert_cmpstr(G_OBJECT_TYPE_NAME(importer), ==, "TestMarginalImporter");

  // Both weak references are cleared before their objects and the loader are finalized.
  g_weak_ref_clear(&first_ref);
  g_weak_ref_clear(&marginal_ref);
  g_assert_finalize_object(importer);
  g_assert_finalize_object(loader);
}

/* Context handlers ------------------------------------------------------------- */

/* A handler without an override, and one derived from it. */
struct TestBaseHandler {
  // The parent instance must be the first member so GObject casts to the handler base work.
  GstVelmoraContextHandler parent;
};
struct TestBaseHandlerClass {
  GstVelmoraContextHandlerClass parent_class;
};
// class_init sets nothing, so this type inherits the base handler's context query behaviour
// unchanged.
G_DEFINE_TYPE(TestBaseHandler, test_base_handler, GST_TYPE_VELMORA_CONTEXT_HANDLER)
void test_base_handler_init(TestBaseHandler *) {}
void test_base_handler_class_init(TestBaseHandlerClass *) {}

struct TestDerivedHandler {
  TestBaseHandler parent;
};
struct TestDerivedHandlerClass {
  TestBaseHandlerClass parent_class;
};
// This type derives from the test base type, so it checks that a subtype matches a request for its
// parent.
G_DEFINE_TYPE(TestDerivedHandler, test_derived_handler, test_base_handler_get_type())
void test_derived_handler_init(TestDerivedHandler *) {}
void test_derived_handler_class_init(TestDerivedHandlerClass *) {}

// A null entry puts a null slot in the array; base and derived each put a new handler instance
// there.
enum class Entry { null, base, derived };

struct ObtainCase {
  const char *path;
  // Because the table is a static aggregate, each list's backing array lives as long as the table.
  std::initializer_list<Entry> array;
  // A getter is stored rather than a GType, because type ids exist only at run time and cannot sit
  // in a constant table.
  GType (*wanted)();
  // Index into the built array of the handler that obtain must return.
  gint expected_index; /* -1: none */
};

GType derived_type() { return test_derived_handler_get_type(); }
GType base_type() { return test_base_handler_get_type(); }
// The handler base type itself, which every non-null entry matches.
GType any_handler_type() { return GST_TYPE_VELMORA_CONTEXT_HANDLER; }
// A type that no test handler derives from.
GType other_type() { return GST_TYPE_VELMORA_IMPORTER; }

// In first-match, the derived handler at index 1 satisfies a request for the base type before the
// exact base at index 2 is reached. Index 0 is null and is passed over.
const ObtainCase obtain_cases[] = {
    {"/context-handler/obtain/empty", {}, base_type, -1},
    {"/context-handler/obtain/exact", {Entry::base}, base_type, 0},
    {"/context-handler/obtain/subtype-for-parent", {Entry::derived}, base_type, 0},
    {"/context-handler/obtain/parent-not-subtype", {Entry::base}, derived_type, -1},
    {"/context-handler/obtain/first-match", {Entry::null, Entry::derived, Entry::base}, base_type,
     1},
    {"/context-handler/obtain/skips-null", {Entry::null, Entry::base}, any_handler_type, 1},
    {"/context-handler/obtain/other-type", {Entry::base, Entry::derived}, other_type, -1},
};

void test_obtain(gconstpointer data) {
  auto *c = static_cast<const ObtainCase *>(data);
  // The lambda captures nothing, so it converts to a plain GDestroyNotify; null slots are not
  // unreferenced.
  GPtrArray *array = g_ptr_array_new_with_free_func([](gpointer p) {
    if (p)
      gst_object_unref(p);
  });
  for (Entry entry : c->array) {
    gpointer handler = nullptr;
    // Handlers start floating; after ref_sink the array holds each handler's single reference.
    if (entry == Entry::base)
      handler = gst_object_ref_sink(g_object_new(test_base_handler_get_type(), nullptr));
    else if (entry == Entry::derived)
      handler = gst_object_ref_sink(g_object_new(test_derived_handler_get_type(), nullptr));
    g_ptr_array_add(array, handler);
  }

  // The array is passed as built, null slots included. The result is the first entry whose type is
  // the wanted one or derives from it.
  GstVelmoraContextHandler *found = gst_velmora_context_handler_obtain_with_type(array, c->wanted());
  if (c->expected_index < 0) {
    g_assert_null(found);
  } else {
    g_assert_true(found == g_ptr_array_index(array, c->expected_index));
    /* A new reference: one for the array, one for the caller. */
    g_assert_cmpuint(G_OBJECT(found)->ref_count, ==, 2);
    gst_object_unref(found);
  }
  // Whether or not a handler was found, each one is back to the array's single reference
  // afterwards, so obtain leaks no reference.
  for (guint i = 0; i < array->len; i++)
    if (gpointer handler = g_ptr_array_index(array, i))
      g_assert_cmpuint(G_OBJECT(handler)->ref_count, ==, 1);

  g_ptr_array_unref(array);
  // A null array yields no handler.
  g_assert_null(gst_velmora_context_handler_obtain_with_type(nullptr, base_type()));
}

/* A handler without an override never answers; a loader offers queries to
 * the handlers its modules added. */
void test_context_queries() {
  auto *plain = GST_VELMORA_CONTEXT_HANDLER(
      gst_object_ref_sink(g_object_new(test_base_handler_get_type(), nullptr)));
  GstQuery *query = gst_query_new_context("test.context");
  // The base handler never overrides the query, so it declines even a context type a module would
  // answer.
  g_assert_false(gst_velmora_context_handler_handle_context_query(plain, nullptr, query));
  g_assert_finalize_object(plain);

  GstVelmoraImporterLoader *loader = gst_velmora_importer_loader_new();
  // The query is offered to the handlers the loaded modules added; the primary module's handler
  // answers it and sets a context.
  g_assert_true(gst_velmora_importer_loader_handle_context_query(loader, nullptr, query));
  GstContext *context = nullptr;
  // The parsed context belongs to the query and stays valid only until the query is unreferenced.
  gst_query_parse_context(query, &context);
  g_assert_nonnull(context);
  g_assert_cmpstr(gst_structure_get_string(gst_context_get_structure(context), "answered-by"), ==,
                  "TestPrimaryContextHandler");
  gst_query_unref(query);

  query = gst_query_new_context("other.context");
  // A context type that no module handler knows about goes unanswered.
  g_assert_false(gst_velmora_importer_loader_handle_context_query(loader, nullptr, query));
  gst_query_unref(query);
  g_assert_finalize_object(loader);
}

} // namespace

int main(int argc, char **argv) {
  // Points the loader's module search at the directory of test importer modules before anything
  // can scan it.
  g_setenv("VELMORA_SINK_IMPORTER_PATH", g_getenv("VELMORA_TEST_IMPORTERS_DIR"), TRUE);
  /* Before gst_init: a registry rebuild there already scans the modules. */
  test::LogCapture::install({"velmoraimporterloader"});
  gtk_test_init(&argc, &argv, nullptr);
  gst_init(&argc, &argv);

  g_test_add_func("/loader/module-scan", test_module_scan);
  g_test_add_func("/loader/caps", test_template_and_actual_caps);
  // Each data pointer refers to an entry of the static table, which outlives every test run.
  for (const auto &c : choice_cases)
    g_test_add_data_func(c.path, &c, test_choice);
  g_test_add_func("/loader/keep-and-release", test_keep_and_release);
  for (const auto &c : obtain_cases)
    g_test_add_data_func(c.path, &c, test_obtain);
  g_test_add_func("/context-handler/queries", test_context_queries);

  return g_test_run();
}
