/* Velmora: the interface of enhancers that turn a URI into playable data. */
#include "velmora-extractable-private.h"

// Defines the extractable interface, whose only slot is extract, and routes every public extract
// call through that slot. Interface init installs a default slot that fails with a core
// not-implemented error, so an implementation that never sets extract still returns FALSE with an
// error rather than calling a null pointer.
G_DEFINE_INTERFACE(VelmoraExtractable, velmora_extractable, G_TYPE_OBJECT)

static gboolean velmora_extractable_default_extract(VelmoraExtractable *, GUri *,
                                                    VelmoraHarvest *, GCancellable *,
                                                    GError **error) {
  // The error is set only when the caller passed a location and it is still empty, since
  // g_set_error warns when asked to overwrite an existing error.
  if (error && !*error)
    g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_NOT_IMPLEMENTED,
                "Extractable object did not implement extract function");
  return FALSE;
}

static void velmora_extractable_default_init(VelmoraExtractableInterface *iface) {
  iface->extract = velmora_extractable_default_extract;
}

gboolean velmora_extractable_extract(VelmoraExtractable *self, GUri *uri, VelmoraHarvest *harvest,
                                     GCancellable *cancellable, GError **error) {
  g_return_val_if_fail(VELMORA_IS_EXTRACTABLE(self), FALSE);
  g_return_val_if_fail(uri != nullptr, FALSE);
  g_return_val_if_fail(VELMORA_IS_HARVEST(harvest), FALSE);

  auto *iface = VELMORA_EXTRACTABLE_GET_IFACE(self);
  // No further checks on cancellable or error here; the implementation decides how to use them and
  // what to report.
  return iface->extract(self, uri, harvest, cancellable, error);
}
