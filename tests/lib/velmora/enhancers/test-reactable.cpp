/* A compiled enhancer that only reacts: it starts disabled. */
#include <libpeas.h>
#include <velmora/velmora.h>

#include "test-enhancer-load-log.h"

struct TestReactable {
  GstObject parent;
};
struct TestReactableClass {
  GstObjectClass parent_class;
};

static GType test_reactable_get_type();
// The interface init fills in no slot, so the type only declares that it implements
// VELMORA_TYPE_REACTABLE.
static void reactable_init(VelmoraReactableInterface *) {}

G_DEFINE_TYPE_WITH_CODE(TestReactable, test_reactable, GST_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_REACTABLE, reactable_init))

static void test_reactable_init(TestReactable *) {}
static void test_reactable_class_init(TestReactableClass *) {}


// libpeas looks this symbol up by its unmangled name when it loads the module, so extern "C" is
// needed. The load is recorded before the type is registered as a reactable extension.
extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  test_enhancer_note_loaded("test-reactable");
  peas_object_module_register_extension_type(module, VELMORA_TYPE_REACTABLE,
                                             test_reactable_get_type());
}
