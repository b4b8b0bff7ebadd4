/* Internal header: never installed, never given to the introspection scanner. */
#pragma once

#include "velmora-extractable.h"

G_BEGIN_DECLS

gboolean velmora_extractable_extract(VelmoraExtractable *extractable, GUri *uri,
                                     VelmoraHarvest *harvest, GCancellable *cancellable,
                                     GError **error);

G_END_DECLS
