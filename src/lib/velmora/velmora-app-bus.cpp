/* Velmora: delivery of player events to the application's main context. */
#include "velmora-app-bus-private.h"

#include "velmora-bus-vocabulary-private.h"
#include "velmora-media-item.h"
#include "velmora-player-private.h"
#include "velmora-queue-private.h"
#include "velmora-timeline-private.h"

#define GST_CAT_DEFAULT velmora_app_bus_debug
GST_DEBUG_CATEGORY_STATIC(GST_CAT_DEFAULT);

// No fields beyond GstBus: all behaviour runs through the watch.
struct _VelmoraAppBus {
  GstBus parent;
};

G_DEFINE_TYPE_WITH_CODE(VelmoraAppBus, velmora_app_bus, GST_TYPE_BUS,
                        GST_DEBUG_CATEGORY_INIT(velmora_app_bus_debug, "velmoraappbus", 0,
                                                "Velmora App Bus"))

namespace {

// The values index structure_names, so the enum and the array must stay in the same order.
enum struct_id {
  STRUCTURE_UNKNOWN = 0,
  STRUCTURE_PROP_NOTIFY,
  STRUCTURE_REFRESH_STREAMS,
  STRUCTURE_REFRESH_TIMELINE,
  STRUCTURE_INSERT_PLAYLIST,
  STRUCTURE_SIMPLE_SIGNAL,
  STRUCTURE_OBJECT_DESC_SIGNAL,
  STRUCTURE_DESC_WITH_DETAILS_SIGNAL,
  STRUCTURE_MESSAGE_SIGNAL,
  STRUCTURE_ERROR_SIGNAL,
  N_STRUCTURES,
};

// fname indexes field_names directly with these values, so the order must match that array.
enum field_id {
  FIELD_UNKNOWN = 0,
  FIELD_PSPEC,
  FIELD_SIGNAL_ID,
  FIELD_OBJECT,
  FIELD_OTHER_OBJECT,
  FIELD_DESC,
  FIELD_DETAILS,
  FIELD_ERROR,
  FIELD_DEBUG_INFO,
  N_FIELDS,
};

const gchar *const structure_names[N_STRUCTURES] = {
    "unknown",     "prop-notify",        "refresh-streams",          "refresh-timeline",
    "insert-playlist", "simple-signal",  "object-desc-signal", "desc-with-details-signal",
    "message",     "error-signal",
};

const gchar *const field_names[N_FIELDS] = {
    "unknown", "pspec", "signal-id", "object", "other-object", "desc", "details", "error",
    "debug-info",
};

velmora::bus_vocabulary<struct_id, N_STRUCTURES> structures(structure_names);

inline const gchar *sname(struct_id id) {
  return structures.name(id);
}

inline const gchar *fname(field_id id) {
  return field_names[id];
}

struct_id structure_id_of(const GstStructure *structure) {
  return structures.id_of(structure);
}

// gst_message_new_application takes the structure, and gst_bus_post takes the message.
void post(VelmoraAppBus *app_bus, GstObject *src, GstStructure *structure) {
  gst_bus_post(GST_BUS_CAST(app_bus), gst_message_new_application(src, structure));
}

// A missing or mistyped signal-id field yields 0.
guint get_signal_id(const GstStructure *structure) {
  guint signal_id = 0;
  gst_structure_get_uint(structure, fname(FIELD_SIGNAL_ID), &signal_id);
  return signal_id;
}

void handle_prop_notify(GstObject *src, const GstStructure *structure) {
  const GValue *value = gst_structure_get_value(structure, fname(FIELD_PSPEC));
  GParamSpec *pspec = g_value_get_param(value);

  GST_LOG_OBJECT(src, "Delivering notify: %s", pspec->name);
  // Runs on the app bus context, so notify handlers run there and not on the posting thread.
  g_object_notify_by_pspec(G_OBJECT(src), pspec);
}

void handle_insert_playlist(GstObject *src, const GstStructure *structure) {
  GstObject *item = nullptr;
  GObject *playlist = nullptr;

  // gst_structure_get returns new refs, released below; the playlist is handled only when both
  // objects are present.
  gst_structure_get(structure, fname(FIELD_OBJECT), GST_TYPE_OBJECT, &item,
                    fname(FIELD_OTHER_OBJECT), G_TYPE_OBJECT, &playlist, nullptr);

  if (item && playlist) {
    // src is a player, since velmora_app_bus_post_insert_playlist posts with the player as source.
    velmora_queue_handle_playlist(velmora_player_get_queue(VELMORA_PLAYER_CAST(src)),
                                  VELMORA_MEDIA_ITEM(item), G_LIST_MODEL(playlist));
  }

  g_clear_object(&item);
  g_clear_object(&playlist);
}

void handle_object_desc_signal(GstObject *src, const GstStructure *structure) {
  GstObject *object = nullptr;
  gchar *desc = nullptr;

  gst_structure_get(structure, fname(FIELD_OBJECT), GST_TYPE_OBJECT, &object, fname(FIELD_DESC),
                    G_TYPE_STRING, &desc, nullptr);
  // A missing object or desc is emitted as NULL.
  g_signal_emit(src, get_signal_id(structure), 0, object, desc);

  g_clear_object(&object);
  g_free(desc);
}

void handle_desc_with_details_signal(GstObject *src, const GstStructure *structure) {
  gchar *desc = nullptr;
  gchar *details = nullptr;

  gst_structure_get(structure, fname(FIELD_DESC), G_TYPE_STRING, &desc, fname(FIELD_DETAILS),
                    G_TYPE_STRING, &details, nullptr);
  g_signal_emit(src, get_signal_id(structure), 0, desc, details);

  g_free(desc);
  g_free(details);
}

void handle_message_signal(GstObject *src, const GstStructure *structure) {
  GstMessage *msg = nullptr;
  guint details = 0;

  gst_structure_get(structure, fname(FIELD_DETAILS), G_TYPE_UINT, &details, fname(FIELD_OBJECT),
                    GST_TYPE_MESSAGE, &msg, nullptr);
  // The stored quark becomes the emission detail, so a handler connected with the message's
  // structure name as detail receives it.
  g_signal_emit(src, get_signal_id(structure), static_cast<GQuark>(details), msg);

  if (msg)
    gst_message_unref(msg);
}

void handle_error_signal(GstObject *src, const GstStructure *structure) {
  GError *error = nullptr;
  gchar *debug_info = nullptr;

  gst_structure_get(structure, fname(FIELD_ERROR), G_TYPE_ERROR, &error, fname(FIELD_DEBUG_INFO),
                    G_TYPE_STRING, &debug_info, nullptr);
  g_signal_emit(src, get_signal_id(structure), 0, error, debug_info);

  g_clear_error(&error);
  g_free(debug_info);
}

// Returning TRUE in every case keeps the watch installed. Non-application messages, or messages
// without a source or structure, are dropped.
gboolean app_bus_watch(GstBus *bus, GstMessage *msg, gpointer user_data) noexcept {
  if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_APPLICATION)
    return TRUE;

  GstObject *src = GST_MESSAGE_SRC(msg);
  const GstStructure *structure = gst_message_get_structure(msg);
  if (!src || !structure)
    return TRUE;

  switch (structure_id_of(structure)) {
  case STRUCTURE_PROP_NOTIFY:
    handle_prop_notify(src, structure);
    break;
  case STRUCTURE_REFRESH_STREAMS:
    velmora_player_refresh_streams(VELMORA_PLAYER_CAST(src));
    break;
  case STRUCTURE_REFRESH_TIMELINE:
    velmora_timeline_refresh(velmora_media_item_get_timeline(VELMORA_MEDIA_ITEM(src)));
    break;
  case STRUCTURE_INSERT_PLAYLIST:
    handle_insert_playlist(src, structure);
    break;
  case STRUCTURE_SIMPLE_SIGNAL:
    g_signal_emit(src, get_signal_id(structure), 0);
    break;
  case STRUCTURE_OBJECT_DESC_SIGNAL:
    handle_object_desc_signal(src, structure);
    break;
  case STRUCTURE_DESC_WITH_DETAILS_SIGNAL:
    handle_desc_with_details_signal(src, structure);
    break;
  case STRUCTURE_MESSAGE_SIGNAL:
    handle_message_signal(src, structure);
    break;
  case STRUCTURE_ERROR_SIGNAL:
    handle_error_signal(src, structure);
    break;
  // Names outside the vocabulary are ignored.
  default:
    break;
  }

  return TRUE;
}

} // namespace

void velmora_app_bus_initialize(void) {
  structures.init();
  // Interns each field name as a quark from static storage, once, before any structure is built.
  for (guint i = 0; i < N_FIELDS; ++i)
    g_quark_from_static_string(field_names[i]);
}

VelmoraAppBus *velmora_app_bus_new(void) {
  auto *app_bus = VELMORA_APP_BUS(g_object_new(VELMORA_TYPE_APP_BUS, nullptr));
  // A new GstObject starts floating; ref_sink turns that into the ref the caller owns.
  gst_object_ref_sink(app_bus);

  // The watch has no destroy notify or user data; it stays until the bus is gone.
  gst_bus_add_watch(GST_BUS_CAST(app_bus), app_bus_watch, nullptr);

  return app_bus;
}

void velmora_app_bus_post_prop_notify(VelmoraAppBus *app_bus, GstObject *src, GParamSpec *pspec) {
  GstStructure *structure = gst_structure_new_static_str(sname(STRUCTURE_PROP_NOTIFY),
                                                         fname(FIELD_PSPEC), G_TYPE_PARAM, pspec,
                                                         nullptr);
  post(app_bus, src, structure);
}

void velmora_app_bus_post_refresh_streams(VelmoraAppBus *app_bus, VelmoraPlayer *player) {
  post(app_bus, GST_OBJECT_CAST(player),
       gst_structure_new_static_str_empty(sname(STRUCTURE_REFRESH_STREAMS)));
}

void velmora_app_bus_post_refresh_timeline(VelmoraAppBus *app_bus, VelmoraMediaItem *item) {
  post(app_bus, GST_OBJECT_CAST(item),
       gst_structure_new_static_str_empty(sname(STRUCTURE_REFRESH_TIMELINE)));
}

void velmora_app_bus_post_insert_playlist(VelmoraAppBus *app_bus, VelmoraPlayer *player,
                                          VelmoraMediaItem *playlist_item, GObject *playlist) {
  GstStructure *structure = gst_structure_new_static_str(
      sname(STRUCTURE_INSERT_PLAYLIST), fname(FIELD_OBJECT), GST_TYPE_OBJECT, playlist_item,
      fname(FIELD_OTHER_OBJECT), G_TYPE_OBJECT, playlist, nullptr);
  post(app_bus, GST_OBJECT_CAST(player), structure);
}

void velmora_app_bus_post_simple_signal(VelmoraAppBus *app_bus, GstObject *src, guint signal_id) {
  GstStructure *structure = gst_structure_new_static_str(
      sname(STRUCTURE_SIMPLE_SIGNAL), fname(FIELD_SIGNAL_ID), G_TYPE_UINT, signal_id, nullptr);
  post(app_bus, src, structure);
}

void velmora_app_bus_post_object_desc_signal(VelmoraAppBus *app_bus, GstObject *src,
                                             guint signal_id, GstObject *object,
                                             const gchar *desc) {
  GstStructure *structure = gst_structure_new_static_str(
      sname(STRUCTURE_OBJECT_DESC_SIGNAL), fname(FIELD_SIGNAL_ID), G_TYPE_UINT, signal_id,
      fname(FIELD_OBJECT), GST_TYPE_OBJECT, object, fname(FIELD_DESC), G_TYPE_STRING, desc,
      nullptr);
  post(app_bus, src, structure);
}

void velmora_app_bus_post_desc_with_details_signal(VelmoraAppBus *app_bus, GstObject *src,
                                                   guint signal_id, const gchar *desc,
                                                   const gchar *details) {
  GstStructure *structure = gst_structure_new_static_str(
      sname(STRUCTURE_DESC_WITH_DETAILS_SIGNAL), fname(FIELD_SIGNAL_ID), G_TYPE_UINT, signal_id,
      fname(FIELD_DESC), G_TYPE_STRING, desc, fname(FIELD_DETAILS), G_TYPE_STRING, details,
      nullptr);
  post(app_bus, src, structure);
}

void velmora_app_bus_post_message_signal(VelmoraAppBus *app_bus, GstObject *src, guint signal_id,
                                         GstMessage *msg) {
  /* Most element messages are never observed; do not copy them across. */
  if (!g_signal_handler_find(src, G_SIGNAL_MATCH_ID, signal_id, 0, nullptr, nullptr, nullptr))
    return;

  const GstStructure *msg_structure = gst_message_get_structure(msg);
  if (!msg_structure)
    return;

  // A name never interned yields quark 0, and the check then counts every handler of the signal.
  // Blocked handlers count too (TRUE).
  GQuark detail = g_quark_try_string(gst_structure_get_name(msg_structure));
  if (!g_signal_has_handler_pending(src, signal_id, detail, TRUE))
    return;

  GstStructure *structure = gst_structure_new_static_str(
      sname(STRUCTURE_MESSAGE_SIGNAL), fname(FIELD_SIGNAL_ID), G_TYPE_UINT, signal_id,
      fname(FIELD_DETAILS), G_TYPE_UINT, static_cast<guint>(detail), fname(FIELD_OBJECT),
      GST_TYPE_MESSAGE, msg, nullptr);
  post(app_bus, src, structure);
}

void velmora_app_bus_post_error_signal(VelmoraAppBus *app_bus, GstObject *src, guint signal_id,
                                       const GError *error, const gchar *debug_info) {
  GstStructure *structure = gst_structure_new_static_str(
      sname(STRUCTURE_ERROR_SIGNAL), fname(FIELD_SIGNAL_ID), G_TYPE_UINT, signal_id,
      fname(FIELD_ERROR), G_TYPE_ERROR, error, fname(FIELD_DEBUG_INFO), G_TYPE_STRING, debug_info,
      nullptr);
  post(app_bus, src, structure);
}

// No per-instance state: GstBus does all the work.
static void velmora_app_bus_init(VelmoraAppBus *self) {}

static void velmora_app_bus_class_init(VelmoraAppBusClass *klass) {}
