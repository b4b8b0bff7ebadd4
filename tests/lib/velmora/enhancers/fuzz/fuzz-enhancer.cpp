/* The enhancer built into the fuzz programs (an embedded libpeas plug-in):
 * its description gives `velmora_enhancer_check` schemes and hosts to
 * match and the enhancer type finder a document format, and its cacheable
 * properties give the cache reader something to read. It never runs. */
#include <libpeas.h>

#include "velmora-extractable.h"
#include "velmora-enhancer-proxy.h"
#include "velmora-playlistable.h"

// Instances carry no state of their own. The type exists for its class, whose properties and
// interfaces are what the library records about it.
struct FuzzEnhancer {
  GObject parent;
};
struct FuzzEnhancerClass {
  GObjectClass parent_class;
};

static GType fuzz_enhancer_get_type();
// Both interface inits leave every virtual method unset, so the enhancer is only described and
// never called.
static void extractable_init(VelmoraExtractableInterface *) {}
static void playlistable_init(VelmoraPlaylistableInterface *) {}

G_DEFINE_TYPE_WITH_CODE(FuzzEnhancer, fuzz_enhancer, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(VELMORA_TYPE_EXTRACTABLE, extractable_init)
                            G_IMPLEMENT_INTERFACE(VELMORA_TYPE_PLAYLISTABLE, playlistable_init))

static void fuzz_enhancer_init(FuzzEnhancer *) {}

// Writes are dropped, so every property keeps reading back its default.
static void fuzz_enhancer_set_property(GObject *, guint, const GValue *, GParamSpec *) {}

// Reads copy the spec's default into the value, whatever the property: "quality" always gives 5
// and "label" gives "plain".
static void fuzz_enhancer_get_property(GObject *, guint, GValue *value, GParamSpec *pspec) {
  g_value_copy(g_param_spec_get_default_value(pspec), value);
}

static void fuzz_enhancer_class_init(FuzzEnhancerClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = fuzz_enhancer_set_property;
  object_class->get_property = fuzz_enhancer_get_property;
  // Every property carries both enhancer flags, global and local, along with plain read-write.
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                        VELMORA_ENHANCER_PARAM_GLOBAL |
                                        VELMORA_ENHANCER_PARAM_LOCAL);
  // There is one property each of int, string, enum, flags and double, with ranges and defaults
  // that are not trivial, so the cache reader has to restore every kind of spec. cache_reader then
  // checks that each default still validates against its restored spec.
  g_object_class_install_property(object_class, 1,
      g_param_spec_int("quality", "Quality", "An integer", -5, 50, 5, flags));
  g_object_class_install_property(object_class, 2,
      g_param_spec_string("label", "Label", "A string", "plain", flags));
  g_object_class_install_property(object_class, 3,
      g_param_spec_enum("state", "State", "An enum", GST_TYPE_STATE, GST_STATE_NULL, flags));
  g_object_class_install_property(object_class, 4,
      g_param_spec_flags("seek-flags", "Seek flags", "Flags", GST_TYPE_SEEK_FLAGS, 0, flags));
  g_object_class_install_property(object_class, 5,
      g_param_spec_double("ratio", "Ratio", "A double", 0, 10, 1.5, flags));
}

// Registers the one type for both interfaces it implements, so a check for either interface can
// match this enhancer.
extern "C" G_MODULE_EXPORT void velmora_fuzz_enhancer_register_types(PeasObjectModule *module) {
  peas_object_module_register_extension_type(module, VELMORA_TYPE_EXTRACTABLE,
                                             fuzz_enhancer_get_type());
  peas_object_module_register_extension_type(module, VELMORA_TYPE_PLAYLISTABLE,
                                             fuzz_enhancer_get_type());
}
