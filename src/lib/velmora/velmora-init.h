/*
 * Declares the library entry points. The global enhancer proxy list stays NULL until velmora_init
 * or velmora_init_check has succeeded.
 */
#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <glib.h>
#include <velmora/velmora-visibility.h>

G_BEGIN_DECLS

typedef struct _VelmoraEnhancerProxyList VelmoraEnhancerProxyList;

VELMORA_API
void velmora_init(int *argc, char **argv[]);

/* Repeated calls return the stored result. velmora_init wraps this call and exits the process on
   failure. */
VELMORA_API
gboolean velmora_init_check(int *argc, char **argv[]);

VELMORA_API
guint velmora_get_major_version(void);

VELMORA_API
guint velmora_get_minor_version(void);

VELMORA_API
guint velmora_get_micro_version(void);

VELMORA_API
const gchar *velmora_get_version_s(void);

VELMORA_API
VelmoraEnhancerProxyList *velmora_get_global_enhancer_proxies(void);

G_END_DECLS
