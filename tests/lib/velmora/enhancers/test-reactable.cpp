/* A compiled enhancer that only reacts: it starts disabled. */
#include <cstdio>

#include <libpeas.h>
#include <velmora/velmora.h>

struct TestReactable {
  GstObject parent;
};
struct TestReactableClass {
  GstObjectClass parent_class;
};

static GType test_reactable_get_type();
static void reactable_init(VelmoraReactableInterface *) {}

G_DEFINE_TYPE_WITH_CODE(TestReactable, test_reactable, GST_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_REACTABLE, reactable_init))

static void test_reactable_init(TestReactable *) {}
static void test_reactable_class_init(TestReactableClass *) {}


/* Tells the tests that the plug-in was loaded. */
static void note_loaded(const char *name) {
  const char *log = g_getenv("VELMORA_TEST_LOAD_LOG");
  FILE *f = log ? fopen(log, "a") : nullptr;
  if (f) {
    fprintf(f, "%s\n", name);
    fclose(f);
  }
}

extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  note_loaded("test-reactable");
  peas_object_module_register_extension_type(module, VELMORA_TYPE_REACTABLE,
                                             test_reactable_get_type());
}
