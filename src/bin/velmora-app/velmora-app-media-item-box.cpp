/* Velmora app: a queue row that remembers its media item, so that drags
 * and drops can tell which item a row shows. */
#include "velmora-app-media-item-box.h"

#include "velmora-gobject-cpp.h"

// The box holds its own reference on media_item, which may be NULL. The setter takes the reference
// and dispose drops it, so the item stays alive for as long as the row points at it.
struct _VelmoraAppMediaItemBox {
  GtkBox parent;
  VelmoraMediaItem *media_item;
};

G_DEFINE_FINAL_TYPE(VelmoraAppMediaItemBox, velmora_app_media_item_box, GTK_TYPE_BOX)

enum { PROP_0, PROP_MEDIA_ITEM, N_PROPS };
// Filled in class_init and indexed by the enum above, so the setter can notify by pspec instead of
// looking the property up by name.
static GParamSpec *props[N_PROPS];

// Returns the box's pointer without adding a reference; it is NULL until an item is set and again
// after dispose.
VelmoraMediaItem *velmora_app_media_item_box_get_media_item(VelmoraAppMediaItemBox *self) {
  g_return_val_if_fail(VELMORA_APP_IS_MEDIA_ITEM_BOX(self), nullptr);
  return self->media_item;
}

// Setting the same pointer returns early, so "notify::media-item" fires only on a real change.
// That matters because the property is G_PARAM_EXPLICIT_NOTIFY and GObject will not notify for it
// by itself.
void velmora_app_media_item_box_set_media_item(VelmoraAppMediaItemBox *self, VelmoraMediaItem *item) {
  g_return_if_fail(VELMORA_APP_IS_MEDIA_ITEM_BOX(self));
  if (self->media_item == item)
    return;
  if (item)
    gst_object_ref(item);
  if (self->media_item)
    gst_object_unref(self->media_item);
  self->media_item = item;
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_MEDIA_ITEM]);
}

static void velmora_app_media_item_box_init(VelmoraAppMediaItemBox *) {}

static void velmora_app_media_item_box_dispose(GObject *object) {
  auto *self = VELMORA_APP_MEDIA_ITEM_BOX(object);
  // gst_clear_object also resets the field to NULL, so a second dispose run releases nothing
  // twice.
  gst_clear_object(&self->media_item);
  G_OBJECT_CLASS(velmora_app_media_item_box_parent_class)->dispose(object);
}

static void velmora_app_media_item_box_set_property(GObject *object, guint prop_id, const GValue *value,
                                                    GParamSpec *pspec) {
  auto *self = VELMORA_APP_MEDIA_ITEM_BOX(object);
  switch (prop_id) {
  case PROP_MEDIA_ITEM:
    // Goes through the public setter, so g_object_set gets the same reference handling and
    // change-only notification as a direct call.
    velmora_app_media_item_box_set_media_item(self, VELMORA_MEDIA_ITEM(g_value_get_object(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_app_media_item_box_get_property(GObject *object, guint prop_id, GValue *value,
                                                    GParamSpec *pspec) {
  auto *self = VELMORA_APP_MEDIA_ITEM_BOX(object);
  switch (prop_id) {
  case PROP_MEDIA_ITEM:
    g_value_set_object(value, self->media_item);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_app_media_item_box_class_init(VelmoraAppMediaItemBoxClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->dispose = velmora_app_media_item_box_dispose;
  object_class->set_property = velmora_app_media_item_box_set_property;
  object_class->get_property = velmora_app_media_item_box_get_property;
  // Explicit notify leaves all notification to the setter, which emits only when the item actually
  // changes.
  props[PROP_MEDIA_ITEM] =
      g_param_spec_object("media-item", nullptr, nullptr, VELMORA_TYPE_MEDIA_ITEM,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  g_object_class_install_properties(object_class, N_PROPS, props);
}
