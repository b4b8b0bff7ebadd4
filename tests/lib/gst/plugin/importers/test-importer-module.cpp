/* A system-memory importer module for the sink's tests. One source builds
 * several modules; the defines below give each its caps, rank and quirks. */
#include <gmodule.h>

#include <gstvelmora.h>

/* TEST_TYPE_PREFIX: unique type-name prefix of this module.
 * TEST_RANK: the rank make_caps reports.
 * TEST_CAPS: what the importer takes.
 * TEST_NO_MAKE_CAPS / TEST_NO_MAKE_IMPORTER: leave that symbol out.
 * TEST_DECLINE_USABLE: offer caps for the template only.
 * TEST_CONTEXT_HANDLER: add a context handler that answers "test.context". */

namespace {

// The type adds no fields. It exists so that each build of this source registers its own type name
// through TEST_TYPE_PREFIX.
struct TestImporter {
  GstVelmoraImporter parent;
};
struct TestImporterClass {
  GstVelmoraImporterClass parent_class;
};

} // namespace

/* Read by the tests through g_module_symbol. */
extern "C" G_MODULE_EXPORT gint test_importer_generate_count;
// The tests write this value through the module symbol. create_pool reads it atomically on every
// call, so a change takes effect at the next pool request.
extern "C" G_MODULE_EXPORT gint test_importer_pool_mode;
// Incremented on every generate_texture call, including calls whose frame fails to map.
gint test_importer_generate_count = 0;
/* 0: base behaviour (no pool), 1: a video pool, 2: a pool that refuses its
 * configuration, 3: a configuration without a pool. */
gint test_importer_pool_mode = 0;

namespace {

// Set in the class initialiser. The default case of create_pool chains through it.
gpointer test_importer_parent_class = nullptr;

// Maps the buffer as a readable video frame described by v_info and returns null if mapping fails.
// The frame is unmapped again once the texture is built.
GdkTexture *test_importer_generate_texture(GstVelmoraImporter *importer, GstBuffer *buffer,
                                           GstVideoInfo *v_info) {
  g_atomic_int_inc(&test_importer_generate_count);

  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, v_info, buffer, GST_MAP_READ))
    return nullptr;
  GdkTexture *texture = gst_video_frame_into_gdk_texture(&frame);
  gst_video_frame_unmap(&frame);
  return texture;
}

struct RefusingPool {
  GstBufferPool parent;
};
struct RefusingPoolClass {
  GstBufferPoolClass parent_class;
};

/* The pool keeps the configuration; refusing it is all this does. */
gboolean refusing_pool_set_config(GstBufferPool *pool, GstStructure *config) {
  // Returning FALSE makes every configuration attempt on this pool fail.
  return FALSE;
}

// Registered once, and only once even across threads, via g_once_init_enter and g_once_init_leave.
GType refusing_pool_get_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GType t = g_type_register_static_simple(
        GST_TYPE_BUFFER_POOL, TEST_TYPE_PREFIX "RefusingPool", sizeof(RefusingPoolClass),
        [](gpointer klass, gpointer) {
          GST_BUFFER_POOL_CLASS(klass)->set_config = refusing_pool_set_config;
        },
        sizeof(RefusingPool), nullptr, GTypeFlags(0));
    g_once_init_leave(&type, t);
  }
  return type;
}

// Mode 1 returns a video pool whose configuration asks for video meta. Mode 2 returns a refusing
// pool and leaves *config as passed in. Mode 3 returns no pool but an empty configuration. Any
// other value defers to the base class.
GstBufferPool *test_importer_create_pool(GstVelmoraImporter *importer, GstStructure **config) {
  switch (g_atomic_int_get(&test_importer_pool_mode)) {
  case 1: {
    GstBufferPool *pool = gst_video_buffer_pool_new();
    *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_add_option(*config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    return pool;
  }
  case 2:
    return GST_BUFFER_POOL(g_object_new(refusing_pool_get_type(), nullptr));
  case 3:
    *config = gst_structure_new_empty("test-config");
    return nullptr;
  default:
    return GST_VELMORA_IMPORTER_CLASS(test_importer_parent_class)->create_pool(importer, config);
  }
}

// make_importer is the only caller shown, and TEST_NO_MAKE_IMPORTER can compile it out.
[[maybe_unused]] GType test_importer_get_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GType t = g_type_register_static_simple(
        GST_TYPE_VELMORA_IMPORTER, TEST_TYPE_PREFIX "Importer", sizeof(TestImporterClass),
        [](gpointer klass, gpointer) {
          // Kept so that create_pool can chain to the base implementation.
          test_importer_parent_class = g_type_class_peek_parent(klass);
          auto *importer_class = GST_VELMORA_IMPORTER_CLASS(klass);
          importer_class->generate_texture = test_importer_generate_texture;
          importer_class->create_pool = test_importer_create_pool;
        },
        sizeof(TestImporter), nullptr, GTypeFlags(0));
    g_once_init_leave(&type, t);
  }
  return type;
}

#ifdef TEST_CONTEXT_HANDLER
struct TestContextHandler {
  GstVelmoraContextHandler parent;
};
struct TestContextHandlerClass {
  GstVelmoraContextHandlerClass parent_class;
};

// Returns FALSE for any context type other than "test.context", leaving the query to other
// handlers. The "answered-by" field carries this module's prefix, so tests can tell which module
// answered.
gboolean test_context_handler_handle_context_query(GstVelmoraContextHandler *handler,
                                                   GstBaseSink *sink, GstQuery *query) {
  const gchar *context_type;
  if (!gst_query_parse_context_type(query, &context_type) ||
      g_strcmp0(context_type, "test.context") != 0)
    return FALSE;

  GstContext *context = gst_context_new("test.context", TRUE);
  gst_structure_set(gst_context_writable_structure(context), "answered-by", G_TYPE_STRING,
                    TEST_TYPE_PREFIX "ContextHandler", nullptr);
  gst_query_set_context(query, context);
  // The query keeps its own reference, so this drops the local one.
  gst_context_unref(context);
  return TRUE;
}

GType test_context_handler_get_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GType t = g_type_register_static_simple(
        GST_TYPE_VELMORA_CONTEXT_HANDLER, TEST_TYPE_PREFIX "ContextHandler",
        sizeof(TestContextHandlerClass),
        [](gpointer klass, gpointer) {
          GST_VELMORA_CONTEXT_HANDLER_CLASS(klass)->handle_context_query =
              test_context_handler_handle_context_query;
        },
        sizeof(TestContextHandler), nullptr, GTypeFlags(0));
    g_once_init_leave(&type, t);
  }
  return type;
}
#endif

} // namespace

#ifndef TEST_NO_MAKE_CAPS
extern "C" G_MODULE_EXPORT GstCaps *make_caps(gboolean is_template, guint *rank,
                                              GPtrArray *context_handlers) {
#ifdef TEST_DECLINE_USABLE
  // With TEST_DECLINE_USABLE, only template requests get caps. A usable request gets null.
  if (!is_template)
    return nullptr;
#endif
#ifdef TEST_CONTEXT_HANDLER
  // Adds at most one handler of this type per array. An existing one is found and its returned
  // reference dropped. A new one is ref-sunk so the array owns a non-floating reference.
  if (context_handlers) {
    GstVelmoraContextHandler *existing =
        gst_velmora_context_handler_obtain_with_type(context_handlers, test_context_handler_get_type());
    if (existing)
      gst_object_unref(existing);
    else
      g_ptr_array_add(context_handlers,
                      gst_object_ref_sink(g_object_new(test_context_handler_get_type(), nullptr)));
  }
#endif
  *rank = TEST_RANK;
  // *rank is filled only on this path. The TEST_DECLINE_USABLE early return leaves it untouched.
  return gst_caps_from_string(TEST_CAPS);
}
#endif

#ifndef TEST_NO_MAKE_IMPORTER
// context_handlers is not used. Each call creates a new importer instance.
extern "C" G_MODULE_EXPORT GstVelmoraImporter *make_importer(GPtrArray *context_handlers) {
  return GST_VELMORA_IMPORTER(g_object_new(test_importer_get_type(), nullptr));
}
#endif
