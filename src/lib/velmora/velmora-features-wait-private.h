/* Internal header: never installed, never given to the introspection scanner.
 *
 * Waiting for the application's context from a manager's thread. The
 * features and reactables managers run code that may block until a change
 * has run on the application's context; the player stops them from that
 * same context. A gate per manager lets the player end such a wait first, so
 * stopping never deadlocks: the waiting change is then dropped. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

typedef struct _VelmoraManagerGate VelmoraManagerGate;

VelmoraManagerGate *velmora_manager_gate_new(void);
VelmoraManagerGate *velmora_manager_gate_ref(VelmoraManagerGate *gate);
void velmora_manager_gate_unref(VelmoraManagerGate *gate);

/* Makes @gate the one of the calling (manager) thread, or none. */
void velmora_manager_gate_set_for_thread(VelmoraManagerGate *gate);

/* Ends the wait in progress and refuses later ones. Any thread. */
void velmora_manager_gate_close(VelmoraManagerGate *gate);

/* Runs @func on @context and waits until it has run; at once when the
 * calling thread owns @context, or (with @may_acquire) can acquire it. On a
 * manager thread whose gate is closed (or closes while waiting) @func is not
 * run and FALSE is returned. Without @may_acquire the change always runs on
 * the thread that iterates @context, as list views expect. */
gboolean velmora_manager_gate_invoke_sync(GMainContext *context, GThreadFunc func, gpointer data,
                                          gboolean may_acquire);

G_END_DECLS
