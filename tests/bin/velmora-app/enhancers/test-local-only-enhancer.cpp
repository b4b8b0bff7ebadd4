/* An enhancer for the preferences tests with only a per-player property:
 * nothing of it can be configured there. It extracts nothing. */
#include <libpeas.h>
#include <velmora/velmora.h>

// The instance carries no state. Its only behaviour is the extractable interface and the one
// property.
struct TestLocalOnly {
  GObject parent;
};
struct TestLocalOnlyClass {
  GObjectClass parent_class;
};

static GType test_local_only_get_type();
static void test_local_only_iface_init(VelmoraExtractableInterface *iface);

G_DEFINE_TYPE_WITH_CODE(TestLocalOnly, test_local_only, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_EXTRACTABLE, test_local_only_iface_init))

static void test_local_only_init(TestLocalOnly *) {}

// Written values are dropped.
static void test_local_only_set_property(GObject *, guint, const GValue *, GParamSpec *) {}

// Every read gives the pspec default, so user-agent always reads null.
static void test_local_only_get_property(GObject *, guint, GValue *value, GParamSpec *pspec) {
  g_param_value_set_default(pspec, value);
}

static void test_local_only_class_init(TestLocalOnlyClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = test_local_only_set_property;
  object_class->get_property = test_local_only_get_property;
  // Or-ing enum flags yields an integer in C++, so the GLib bits and VELMORA_ENHANCER_PARAM_LOCAL
  // are combined as guint and then cast back. Only the per-player flag is set.
  const auto local = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              guint{VELMORA_ENHANCER_PARAM_LOCAL});
  g_object_class_install_property(object_class, 1,
      g_param_spec_string("user-agent", "User agent", "Sent with requests", nullptr, local));
}

static gboolean test_local_only_extract(VelmoraExtractable *, GUri *, VelmoraHarvest *, GCancellable *,
                                        GError **error) {
  // Extraction always fails with G_IO_ERROR_NOT_SUPPORTED for any URI.
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Extracts nothing");
  return FALSE;
}

static void test_local_only_iface_init(VelmoraExtractableInterface *iface) {
  iface->extract = test_local_only_extract;
}

// The libpeas module entry point registers this type as an implementation of the extractable
// interface.
extern "C" G_MODULE_EXPORT void peas_register_types(PeasObjectModule *module) {
  peas_object_module_register_extension_type(module, VELMORA_TYPE_EXTRACTABLE, test_local_only_get_type());
}
