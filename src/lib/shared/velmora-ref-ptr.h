/* Velmora: small C++ conveniences for holding GLib and GStreamer references.
 *
 * Internal header: never installed, never given to the introspection scanner.
 */
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include <memory>
#include <utility>

namespace velmora {

/* How a referenced type is kept alive. The default serves every GObject;
 * specialisations cover GstMiniObject types and plain GLib boxed types. */
template <typename T> struct ref_traits {
  static T *ref(T *p) noexcept { return static_cast<T *>(g_object_ref(p)); }
  static void unref(T *p) noexcept { g_object_unref(p); }
};

#define VELMORA_MINI_OBJECT_REF_TRAITS(Type)                                                   \
  template <> struct ref_traits<Type> {                                                        \
    static Type *ref(Type *p) noexcept {                                                       \
      return reinterpret_cast<Type *>(gst_mini_object_ref(GST_MINI_OBJECT_CAST(p)));           \
    }                                                                                          \
    static void unref(Type *p) noexcept { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }    \
  }

VELMORA_MINI_OBJECT_REF_TRAITS(GstBuffer);
VELMORA_MINI_OBJECT_REF_TRAITS(GstBufferList);
VELMORA_MINI_OBJECT_REF_TRAITS(GstCaps);
VELMORA_MINI_OBJECT_REF_TRAITS(GstEvent);
VELMORA_MINI_OBJECT_REF_TRAITS(GstMessage);
VELMORA_MINI_OBJECT_REF_TRAITS(GstQuery);
VELMORA_MINI_OBJECT_REF_TRAITS(GstSample);
VELMORA_MINI_OBJECT_REF_TRAITS(GstTagList);
VELMORA_MINI_OBJECT_REF_TRAITS(GstToc);
VELMORA_MINI_OBJECT_REF_TRAITS(GstTocEntry);
VELMORA_MINI_OBJECT_REF_TRAITS(GstContext);
VELMORA_MINI_OBJECT_REF_TRAITS(GstMemory);
#undef VELMORA_MINI_OBJECT_REF_TRAITS

#define VELMORA_BOXED_REF_TRAITS(Type, ref_fn, unref_fn)                                       \
  template <> struct ref_traits<Type> {                                                        \
    static Type *ref(Type *p) noexcept { return ref_fn(p); }                                   \
    static void unref(Type *p) noexcept { unref_fn(p); }                                       \
  }

VELMORA_BOXED_REF_TRAITS(GMainContext, g_main_context_ref, g_main_context_unref);
VELMORA_BOXED_REF_TRAITS(GMainLoop, g_main_loop_ref, g_main_loop_unref);
VELMORA_BOXED_REF_TRAITS(GSource, g_source_ref, g_source_unref);
VELMORA_BOXED_REF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref);
VELMORA_BOXED_REF_TRAITS(GVariant, g_variant_ref_sink, g_variant_unref);
VELMORA_BOXED_REF_TRAITS(GThread, g_thread_ref, g_thread_unref);
VELMORA_BOXED_REF_TRAITS(GHashTable, g_hash_table_ref, g_hash_table_unref);
VELMORA_BOXED_REF_TRAITS(GPtrArray, g_ptr_array_ref, g_ptr_array_unref);
VELMORA_BOXED_REF_TRAITS(GMappedFile, g_mapped_file_ref, g_mapped_file_unref);
#undef VELMORA_BOXED_REF_TRAITS

/* An intrusive owning pointer. It never takes a reference implicitly:
 * `adopt(p)` takes over a reference the caller owns, `ref(p)` adds one. */
template <typename T> class ref_ptr {
public:
  constexpr ref_ptr() noexcept = default;
  constexpr ref_ptr(std::nullptr_t) noexcept {}
  ref_ptr(const ref_ptr &other) noexcept : ptr_(other.ptr_ ? ref_traits<T>::ref(other.ptr_) : nullptr) {}
  ref_ptr(ref_ptr &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ref_ptr() { reset(); }

  ref_ptr &operator=(const ref_ptr &other) noexcept {
    if (this != &other)
      reset(other.ptr_ ? ref_traits<T>::ref(other.ptr_) : nullptr);
    return *this;
  }
  ref_ptr &operator=(ref_ptr &&other) noexcept {
    if (this != &other)
      reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  ref_ptr &operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  static ref_ptr adopt(T *p) noexcept {
    ref_ptr r;
    r.ptr_ = p;
    return r;
  }
  static ref_ptr ref(T *p) noexcept { return adopt(p ? ref_traits<T>::ref(p) : nullptr); }

  T *get() const noexcept { return ptr_; }
  T *operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  /* Hands the reference to the caller: `(transfer full)` returns end here. */
  [[nodiscard]] T *release() noexcept { return std::exchange(ptr_, nullptr); }

  /* Drops the held reference and exposes the slot for a C out-parameter. */
  T **out() noexcept {
    reset();
    return &ptr_;
  }

  void reset(T *p = nullptr) noexcept {
    T *old = std::exchange(ptr_, p);
    if (old)
      ref_traits<T>::unref(old);
  }

  friend bool operator==(const ref_ptr &a, const ref_ptr &b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const ref_ptr &a, const T *b) noexcept { return a.ptr_ == b; }

private:
  T *ptr_ = nullptr;
};

template <typename T> ref_ptr<T> adopt(T *p) noexcept { return ref_ptr<T>::adopt(p); }
template <typename T> ref_ptr<T> ref(T *p) noexcept { return ref_ptr<T>::ref(p); }

/* Owners for GLib values that are not reference counted. */
struct error_deleter {
  void operator()(GError *e) const noexcept { g_error_free(e); }
};
struct gstring_deleter {
  void operator()(GString *s) const noexcept { g_string_free(s, TRUE); }
};
struct gfree_deleter {
  void operator()(void *p) const noexcept { g_free(p); }
};
using unique_error = std::unique_ptr<GError, error_deleter>;
using unique_gstring = std::unique_ptr<GString, gstring_deleter>;
template <typename T> using unique_gfree = std::unique_ptr<T, gfree_deleter>;

} // namespace velmora
