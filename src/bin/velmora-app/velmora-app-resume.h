/* Velmora app: where each item was stopped, to resume it there. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* At most this many items are remembered; the least recently stopped go. */
#define VELMORA_APP_RESUME_MAX_ENTRIES 1000

typedef struct _VelmoraAppResumeStore VelmoraAppResumeStore;

/* Reads the file at once: a missing file gives an empty store, and a file without the header is
   emptied and rewritten immediately. */
VelmoraAppResumeStore *velmora_app_resume_store_new(const gchar *path);
void velmora_app_resume_store_free(VelmoraAppResumeStore *store);
VelmoraAppResumeStore *velmora_app_resume_store_get_default(void);

gchar *velmora_app_resume_store_get_default_path(void);
const gchar *velmora_app_resume_store_get_path(VelmoraAppResumeStore *store);

gboolean velmora_app_resume_store_worth_resuming(gdouble position, gdouble duration);
/* Returns TRUE only when the store changed; a stop near either end forgets the URI instead, and an
   unknown duration changes nothing. */
gboolean velmora_app_resume_store_record(VelmoraAppResumeStore *store, const gchar *uri,
                                         gdouble position, gdouble duration);
gboolean velmora_app_resume_store_forget(VelmoraAppResumeStore *store, const gchar *uri);
/* Pass NULL as position to only test whether the URI is remembered. */
gboolean velmora_app_resume_store_lookup(VelmoraAppResumeStore *store, const gchar *uri,
                                         gdouble *position);
guint velmora_app_resume_store_get_n_entries(VelmoraAppResumeStore *store);
/* Creates the parent directory with mode 0700 and writes the whole file with mode 0600. */
gboolean velmora_app_resume_store_save(VelmoraAppResumeStore *store, GError **error);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(VelmoraAppResumeStore, velmora_app_resume_store_free)

G_END_DECLS
