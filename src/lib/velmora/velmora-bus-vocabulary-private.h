/* Velmora: the names of the messages a bus carries, interned once, and the
 * lookup from a message structure back to its entry. Shared by the playbin
 * bus and the app bus.
 *
 * Internal header: never installed, never given to the introspection scanner.
 */
#pragma once

#include <gst/gst.h>

namespace velmora {

/* @Id is an enum whose value 0 means "unknown" and whose last value is the
 * count; @names lists the structure name of each value in order. */
template <typename Id, gsize N> class bus_vocabulary {
public:
  explicit constexpr bus_vocabulary(const gchar *const (&names)[N]) noexcept : names_(names) {}

  /* Interns every name; called once, at library initialisation. */
  void init() noexcept {
    for (gsize i = 0; i < N; ++i)
      quarks_[i] = g_quark_from_static_string(names_[i]);
  }

  const gchar *name(Id id) const noexcept { return names_[id]; }

  Id id_of(const GstStructure *structure) const noexcept {
    GQuark quark = g_quark_try_string(gst_structure_get_name(structure));

    for (gsize i = 1; i < N; ++i) {
      if (quarks_[i] == quark)
        return static_cast<Id>(i);
    }
    return static_cast<Id>(0);
  }

private:
  const gchar *const (&names_)[N];
  GQuark quarks_[N] = {};
};

} // namespace velmora
