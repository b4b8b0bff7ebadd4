/* Velmora sink plug-in: the interface every importer module exports.
 *
 * An importer module is a loadable module placed in the importer directory. It
 * exports `make_caps` and `make_importer` (declare them with
 * `extern "C" G_MODULE_EXPORT` in C++):
 *
 * - make_caps(is_template, rank, context_handlers): with @is_template %TRUE
 *   (@context_handlers %NULL), the caps the importer could ever take; otherwise
 *   the caps it can take in this process now, after adding its own context
 *   handler to @context_handlers when it needs one (at most one per handler
 *   type). Sets @rank when it returns caps; %NULL means the importer cannot be
 *   used.
 * - make_importer(context_handlers): a new importer, taking the handlers it
 *   needs from @context_handlers by type; %NULL when one is missing.
 */
#pragma once

#if !defined(__GST_VELMORA_INSIDE__) && !defined(GST_VELMORA_COMPILATION)
#error "Only <gstvelmora.h> can be included directly."
#endif

#include <gmodule.h>
#include <gst/gst.h>

#include "gstvelmoraimporter.h"

G_BEGIN_DECLS

#define GST_VELMORA_IMPORTER_MAKE_CAPS_SYMBOL "make_caps"
#define GST_VELMORA_IMPORTER_MAKE_IMPORTER_SYMBOL "make_importer"

/* @rank is a plain number, as GStreamer's feature ranks are: values between or
 * above the GstRank constants are valid. */
typedef GstCaps *(*GstVelmoraImporterMakeCapsFunc)(gboolean is_template, guint *rank,
                                                   GPtrArray *context_handlers);
typedef GstVelmoraImporter *(*GstVelmoraImporterMakeFunc)(GPtrArray *context_handlers);

G_END_DECLS
