/*
 * Declares VelmoraHarvest, a final GstObject type that an enhancer fills with what it produced for
 * one URI. The payload goes in through one of three fill calls, which differ only in how it is
 * passed: a pointer with a size, a text string, or GBytes. Each takes a media type and returns a
 * gboolean. The other setters attach tags, table-of-contents entries, HTTP headers and an expiry
 * time.
 */
#pragma once

#if !defined(__VELMORA_INSIDE__) && !defined(VELMORA_COMPILATION)
#error "Only <velmora/velmora.h> can be included directly."
#endif

#include <gio/gio.h>
#include <gst/gst.h>
#include <velmora/velmora-visibility.h>

G_BEGIN_DECLS

#define VELMORA_TYPE_HARVEST (velmora_harvest_get_type())
/**
 * VelmoraHarvest:
 *
 * What an extractable enhancer hands over for one URI: data (bytes or text) with its media type,
 * or a URI to play instead, with an expiry time and HTTP headers.
 */
VELMORA_API
G_DECLARE_FINAL_TYPE(VelmoraHarvest, velmora_harvest, VELMORA, HARVEST, GstObject)

VELMORA_API
gboolean velmora_harvest_fill(VelmoraHarvest *harvest, const gchar *media_type, gpointer data,
                              gsize size);

VELMORA_API
gboolean velmora_harvest_fill_with_text(VelmoraHarvest *harvest, const gchar *media_type,
                                        gchar *text);

VELMORA_API
gboolean velmora_harvest_fill_with_bytes(VelmoraHarvest *harvest, const gchar *media_type,
                                         GBytes *bytes);

/* The variadic arguments after the tag must end with NULL, which G_GNUC_NULL_TERMINATED lets the
   compiler check; pass a single ready GValue through the _value variant instead. */
VELMORA_API
void velmora_harvest_tags_add(VelmoraHarvest *harvest, const gchar *tag, ...) G_GNUC_NULL_TERMINATED;

VELMORA_API
void velmora_harvest_tags_add_value(VelmoraHarvest *harvest, const gchar *tag, const GValue *value);

VELMORA_API
void velmora_harvest_toc_add(VelmoraHarvest *harvest, GstTocEntryType type, const gchar *title,
                             gdouble start, gdouble end);

/* This is also NULL-terminated, and it pairs with the _value variant in the same way as the tag
   calls. */
VELMORA_API
void velmora_harvest_headers_set(VelmoraHarvest *harvest, const gchar *name,
                                 ...) G_GNUC_NULL_TERMINATED;

VELMORA_API
void velmora_harvest_headers_set_value(VelmoraHarvest *harvest, const gchar *name,
                                       const GValue *value);

/* The expiry can be set as an absolute UTC date here, or relative in seconds below. */
VELMORA_API
void velmora_harvest_set_expiration_date_utc(VelmoraHarvest *harvest, GDateTime *utc_date);

VELMORA_API
void velmora_harvest_set_expiration_seconds(VelmoraHarvest *harvest, gdouble seconds);

G_END_DECLS
