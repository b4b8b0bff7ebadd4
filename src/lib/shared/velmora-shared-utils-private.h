/* Velmora: context helpers shared by the libraries.
 *
 * Internal header: never installed, never given to the introspection scanner.
 */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* Runs @func on @context and waits until it has run; returns its result.
 * When the calling thread owns @context (or can acquire it), @func runs at once. */
gpointer velmora_shared_utils_context_invoke_sync(GMainContext *context, GThreadFunc func,
                                                  gpointer data);

/* The same, then calls @destroy_func on @data on the calling thread. */
gpointer velmora_shared_utils_context_invoke_sync_full(GMainContext *context, GThreadFunc func,
                                                       gpointer data, GDestroyNotify destroy_func);

/* Attaches a timeout to @context and returns it; the caller owns the returned
 * reference and destroys the source to cancel it. */
GSource *velmora_shared_utils_context_timeout_add_full(GMainContext *context, gint priority,
                                                       guint interval_ms, GSourceFunc func,
                                                       gpointer data, GDestroyNotify destroy_func);

G_END_DECLS
