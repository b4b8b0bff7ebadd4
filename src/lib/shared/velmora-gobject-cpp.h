/* Velmora: C++ conveniences at the GObject boundary.
 *
 * Internal header: never installed, never given to the introspection scanner.
 */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include <new>
#include <type_traits>

/* Flag enums of GLib are plain C enums; let them combine without casts. */
#define VELMORA_DEFINE_FLAG_OPERATORS(Enum)                                                    \
  constexpr Enum operator|(Enum a, Enum b) noexcept {                                          \
    using U = std::underlying_type_t<Enum>;                                                    \
    return static_cast<Enum>(static_cast<U>(a) | static_cast<U>(b));                           \
  }                                                                                            \
  constexpr Enum operator&(Enum a, Enum b) noexcept {                                          \
    using U = std::underlying_type_t<Enum>;                                                    \
    return static_cast<Enum>(static_cast<U>(a) & static_cast<U>(b));                           \
  }                                                                                            \
  constexpr Enum &operator|=(Enum &a, Enum b) noexcept { return a = a | b; }

VELMORA_DEFINE_FLAG_OPERATORS(GParamFlags)
VELMORA_DEFINE_FLAG_OPERATORS(GSignalFlags)
VELMORA_DEFINE_FLAG_OPERATORS(GConnectFlags)
VELMORA_DEFINE_FLAG_OPERATORS(GstSeekFlags)
VELMORA_DEFINE_FLAG_OPERATORS(GstPadProbeType)
VELMORA_DEFINE_FLAG_OPERATORS(GstMessageType)
VELMORA_DEFINE_FLAG_OPERATORS(GstBufferCopyFlags)
VELMORA_DEFINE_FLAG_OPERATORS(GstMapFlags)

namespace velmora {

/* Holds a GstObject's own lock for one scope. */
class object_lock {
public:
  explicit object_lock(gpointer object) noexcept : mutex_(GST_OBJECT_GET_LOCK(object)) {
    g_mutex_lock(mutex_);
  }
  ~object_lock() { g_mutex_unlock(mutex_); }
  object_lock(const object_lock &) = delete;
  object_lock &operator=(const object_lock &) = delete;

private:
  GMutex *mutex_;
};

/* Private structs with C++ members live in zero-filled GObject memory, so they
 * are built in place when the instance is initialised and destroyed explicitly
 * before the parent finalizes. */
template <typename Priv> inline void construct_private(Priv *priv) {
  new (priv) Priv();
}
template <typename Priv> inline void destroy_private(Priv *priv) noexcept {
  priv->~Priv();
}

} // namespace velmora

/* Defines a type whose private struct `TypeNamePrivate` holds C++ members.
 * Like `G_DEFINE_TYPE_WITH_CODE` with the private added (extra code such as
 * `G_IMPLEMENT_INTERFACE` goes in the variadic part), it builds the private in
 * place before the user's `type_name##_init` runs, and destroys it after the
 * user's `type_name##_finalize`, then chains up. The user writes
 * `type_name##_init`, `type_name##_finalize` (which does not chain up) and
 * `type_name##_class_init` (which leaves `finalize` alone), and may use
 * `type_name##_parent_class` and `type_name##_get_instance_private` as usual. */
#define VELMORA_DEFINE_TYPE_WITH_PRIVATE_CPP(TypeName, type_name, PARENT_TYPE, flags, ...)    \
  static void type_name##_init(TypeName *self);                                                \
  static void type_name##_finalize(GObject *object);                                           \
  static void type_name##_class_init(TypeName##Class *klass);                                  \
  static void type_name##_cpp_init(TypeName *self);                                            \
  static void type_name##_cpp_class_init(TypeName##Class *klass);                              \
  static gpointer type_name##_parent_class = nullptr;                                          \
  G_DEFINE_TYPE_EXTENDED(TypeName, type_name##_cpp, PARENT_TYPE, flags,                        \
                         G_ADD_PRIVATE(TypeName) __VA_ARGS__)                                  \
  static inline TypeName##Private *type_name##_get_instance_private(TypeName *self) {          \
    return static_cast<TypeName##Private *>(type_name##_cpp_get_instance_private(self));       \
  }                                                                                            \
  GType type_name##_get_type(void) { return type_name##_cpp_get_type(); }                      \
  static void type_name##_cpp_finalize(GObject *object) {                                      \
    type_name##_finalize(object);                                                              \
    velmora::destroy_private(type_name##_get_instance_private(reinterpret_cast<TypeName *>(object))); \
    G_OBJECT_CLASS(type_name##_cpp_parent_class)->finalize(object);                            \
  }                                                                                            \
  static void type_name##_cpp_init(TypeName *self) {                                           \
    velmora::construct_private(type_name##_get_instance_private(self));                        \
    type_name##_init(self);                                                                    \
  }                                                                                            \
  static void type_name##_cpp_class_init(TypeName##Class *klass) {                             \
    type_name##_parent_class = type_name##_cpp_parent_class;                                   \
    type_name##_class_init(klass);                                                             \
    G_OBJECT_CLASS(klass)->finalize = type_name##_cpp_finalize;                                \
  }
