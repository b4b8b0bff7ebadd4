/* Velmora GTK: a one-line label with the title of a media item.
 *
 * The item is either given explicitly ("media-item") or, when none is, the
 * current item of the queue of the player of the AV widget around the label,
 * followed while the label is in a window. Title changes (tags that arrive
 * during playback) re-render it; an item without a title reads "Unknown
 * title", or its URI when "fallback-to-uri" is set. */
#include "velmora-gtk-title-label.h"

#include <glib/gi18n-lib.h>
#include <gst/gst.h>

#include "velmora-gtk-utils-private.h"
#include "velmora-gtk-utils.h"
#include "velmora-gobject-cpp.h"

GST_DEBUG_CATEGORY_STATIC(velmora_gtk_title_label_debug);
#define GST_CAT_DEFAULT velmora_gtk_title_label_debug

struct _VelmoraGtkTitleLabel {
  GtkWidget parent;

  GtkLabel *label;

  VelmoraMediaItem *current_item;
  VelmoraMediaItem *custom_item;
  gboolean fallback_to_uri;

  VelmoraPlayer *player;

  gulong queue_signal_id;
  gulong current_title_signal_id;
  gulong custom_title_signal_id;
  gulong label_signal_id;
};

enum { PROP_0, PROP_MEDIA_ITEM, PROP_CURRENT_TITLE, PROP_FALLBACK_TO_URI, N_PROPS };

static GParamSpec *props[N_PROPS] = {nullptr};

#define parent_class velmora_gtk_title_label_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(VelmoraGtkTitleLabel, velmora_gtk_title_label, GTK_TYPE_WIDGET,
                              GST_DEBUG_CATEGORY_INIT(velmora_gtk_title_label_debug,
                                                      "velmoragtktitlelabel", 0,
                                                      "Velmora GTK Title Label"))

namespace {

void refresh(VelmoraGtkTitleLabel *self) noexcept {
  VelmoraMediaItem *item = self->custom_item ? self->custom_item : self->current_item;

  if (!item) {
    gtk_label_set_label(self->label, _("No media"));
    return;
  }

  g_autofree gchar *title = velmora_media_item_get_title(item);
  if (title && *title)
    gtk_label_set_label(self->label, title);
  else if (self->fallback_to_uri && velmora_media_item_get_uri(item))
    gtk_label_set_label(self->label, velmora_media_item_get_uri(item));
  else
    gtk_label_set_label(self->label, _("Unknown title"));
}

void on_title_changed(VelmoraMediaItem *, GParamSpec *, VelmoraGtkTitleLabel *self) noexcept {
  refresh(self);
}

/* Takes over @item's reference. */
void set_current_item(VelmoraGtkTitleLabel *self, VelmoraMediaItem *item) noexcept {
  if (self->current_item)
    g_clear_signal_handler(&self->current_title_signal_id, self->current_item);
  g_clear_object(&self->current_item);

  self->current_item = item;
  if (item) {
    self->current_title_signal_id =
        g_signal_connect(item, "notify::title", G_CALLBACK(on_title_changed), self);
  }
}

void on_current_item_changed(VelmoraQueue *queue, GParamSpec *,
                             VelmoraGtkTitleLabel *self) noexcept {
  set_current_item(self, velmora_queue_get_current_item(queue));
  refresh(self);
}

void bind_player(VelmoraGtkTitleLabel *self, VelmoraPlayer *player) noexcept {
  VelmoraQueue *queue = velmora_player_get_queue(player);

  GST_DEBUG_OBJECT(self, "Following the queue of player %" GST_PTR_FORMAT, player);

  self->player = player;
  self->queue_signal_id =
      g_signal_connect(queue, "notify::current-item", G_CALLBACK(on_current_item_changed), self);
  set_current_item(self, velmora_queue_get_current_item(queue));
}

void unbind_player(VelmoraGtkTitleLabel *self) noexcept {
  if (!self->player)
    return;

  g_clear_signal_handler(&self->queue_signal_id, velmora_player_get_queue(self->player));
  set_current_item(self, nullptr);
  self->player = nullptr;
}

void on_label_changed(GtkLabel *, GParamSpec *, VelmoraGtkTitleLabel *self) noexcept {
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_CURRENT_TITLE]);
}

} // namespace

static void velmora_gtk_title_label_root(GtkWidget *widget) {
  auto *self = VELMORA_GTK_TITLE_LABEL(widget);

  GTK_WIDGET_CLASS(parent_class)->root(widget);

  if (self->custom_item || self->player)
    return;

  if (VelmoraPlayer *player = velmora_gtk_get_player_from_ancestor(widget)) {
    bind_player(self, player);
    refresh(self);
  }
}

static void velmora_gtk_title_label_unroot(GtkWidget *widget) {
  unbind_player(VELMORA_GTK_TITLE_LABEL(widget));

  GTK_WIDGET_CLASS(parent_class)->unroot(widget);
}

static void velmora_gtk_title_label_compute_expand(GtkWidget *widget, gboolean *hexpand,
                                                   gboolean *vexpand) {
  auto *self = VELMORA_GTK_TITLE_LABEL(widget);

  if (!self->label) {
    *hexpand = *vexpand = FALSE;
    return;
  }

  *hexpand = gtk_widget_compute_expand(GTK_WIDGET(self->label), GTK_ORIENTATION_HORIZONTAL);
  *vexpand = gtk_widget_compute_expand(GTK_WIDGET(self->label), GTK_ORIENTATION_VERTICAL);
}

static void velmora_gtk_title_label_init(VelmoraGtkTitleLabel *self) {
  self->label = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_single_line_mode(self->label, TRUE);
  gtk_label_set_ellipsize(self->label, PANGO_ELLIPSIZE_END);
  gtk_widget_set_can_target(GTK_WIDGET(self->label), FALSE);
  gtk_widget_set_parent(GTK_WIDGET(self->label), GTK_WIDGET(self));

  /* Style classes given to the widget (such as "heading") reach the text. */
  g_object_bind_property(self, "css-classes", self->label, "css-classes", G_BINDING_DEFAULT);
}

static void velmora_gtk_title_label_constructed(GObject *object) {
  auto *self = VELMORA_GTK_TITLE_LABEL(object);

  G_OBJECT_CLASS(parent_class)->constructed(object);

  /* An unattached label reads "No media". */
  if (!self->custom_item)
    refresh(self);

  self->label_signal_id =
      g_signal_connect(self->label, "notify::label", G_CALLBACK(on_label_changed), self);
}

static void velmora_gtk_title_label_dispose(GObject *object) {
  auto *self = VELMORA_GTK_TITLE_LABEL(object);

  unbind_player(self);

  if (self->custom_item)
    g_clear_signal_handler(&self->custom_title_signal_id, self->custom_item);
  if (self->label)
    g_clear_signal_handler(&self->label_signal_id, self->label);

  set_current_item(self, nullptr);
  g_clear_object(&self->custom_item);

  if (self->label) {
    gtk_widget_unparent(GTK_WIDGET(self->label));
    self->label = nullptr;
  }

  G_OBJECT_CLASS(parent_class)->dispose(object);
}

static void velmora_gtk_title_label_set_property(GObject *object, guint prop_id,
                                                 const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_GTK_TITLE_LABEL(object);

  switch (prop_id) {
  case PROP_MEDIA_ITEM:
    velmora_gtk_title_label_set_media_item(self, VELMORA_MEDIA_ITEM(g_value_get_object(value)));
    break;
  case PROP_FALLBACK_TO_URI:
    velmora_gtk_title_label_set_fallback_to_uri(self, g_value_get_boolean(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_title_label_get_property(GObject *object, guint prop_id, GValue *value,
                                                 GParamSpec *pspec) {
  auto *self = VELMORA_GTK_TITLE_LABEL(object);

  switch (prop_id) {
  case PROP_MEDIA_ITEM:
    g_value_set_object(value, self->custom_item);
    break;
  case PROP_CURRENT_TITLE:
    g_value_set_string(value, velmora_gtk_title_label_get_current_title(self));
    break;
  case PROP_FALLBACK_TO_URI:
    g_value_set_boolean(value, self->fallback_to_uri);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_title_label_class_init(VelmoraGtkTitleLabelClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);

  velmora_gtk_init_translations();

  gobject_class->constructed = velmora_gtk_title_label_constructed;
  gobject_class->set_property = velmora_gtk_title_label_set_property;
  gobject_class->get_property = velmora_gtk_title_label_get_property;
  gobject_class->dispose = velmora_gtk_title_label_dispose;

  widget_class->root = velmora_gtk_title_label_root;
  widget_class->unroot = velmora_gtk_title_label_unroot;
  widget_class->compute_expand = velmora_gtk_title_label_compute_expand;

  constexpr GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY;

  /**
   * VelmoraGtkTitleLabel:media-item:
   *
   * The item whose title is shown; %NULL follows the current item of the
   * queue of the player of the #VelmoraGtkAv around the label.
   */
  props[PROP_MEDIA_ITEM] =
      g_param_spec_object("media-item", nullptr, nullptr, VELMORA_TYPE_MEDIA_ITEM, rw);

  /**
   * VelmoraGtkTitleLabel:current-title:
   *
   * The text shown now.
   */
  props[PROP_CURRENT_TITLE] =
      g_param_spec_string("current-title", nullptr, nullptr, nullptr,
                          G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);

  /**
   * VelmoraGtkTitleLabel:fallback-to-uri:
   *
   * Whether an item without a title shows its URI.
   */
  props[PROP_FALLBACK_TO_URI] =
      g_param_spec_boolean("fallback-to-uri", nullptr, nullptr, FALSE, rw);

  g_object_class_install_properties(gobject_class, N_PROPS, props);

  gtk_widget_class_set_layout_manager_type(widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_css_name(widget_class, "velmora-gtk-title-label");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GENERIC);
}

/**
 * velmora_gtk_title_label_new:
 *
 * Creates a title label. Without an item it follows the current item of the
 * player of the #VelmoraGtkAv it is put in.
 *
 * Returns: a new #VelmoraGtkTitleLabel
 */
GtkWidget *velmora_gtk_title_label_new(void) {
  return GTK_WIDGET(g_object_new(VELMORA_GTK_TYPE_TITLE_LABEL, nullptr));
}

/**
 * velmora_gtk_title_label_set_media_item:
 * @label: a #VelmoraGtkTitleLabel
 * @item: (nullable): a #VelmoraMediaItem, or %NULL to follow the queue
 *
 * Shows the title of @item; %NULL makes the label follow the current item of
 * the queue again.
 */
void velmora_gtk_title_label_set_media_item(VelmoraGtkTitleLabel *self, VelmoraMediaItem *item) {
  g_return_if_fail(VELMORA_GTK_IS_TITLE_LABEL(self));
  g_return_if_fail(item == nullptr || VELMORA_IS_MEDIA_ITEM(item));

  if (self->custom_item == item)
    return;

  unbind_player(self);

  if (self->custom_item)
    g_clear_signal_handler(&self->custom_title_signal_id, self->custom_item);
  g_set_object(&self->custom_item, item);
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_MEDIA_ITEM]);

  if (item) {
    self->custom_title_signal_id =
        g_signal_connect(item, "notify::title", G_CALLBACK(on_title_changed), self);
  } else if (gtk_widget_get_root(GTK_WIDGET(self))) {
    /* Unrooted, the label binds when it joins a window. */
    if (VelmoraPlayer *player = velmora_gtk_get_player_from_ancestor(GTK_WIDGET(self)))
      bind_player(self, player);
  }

  refresh(self);
}

/**
 * velmora_gtk_title_label_get_media_item:
 * @label: a #VelmoraGtkTitleLabel
 *
 * Gets the item given to the label.
 *
 * Returns: (transfer none) (nullable): the item given to the label
 */
VelmoraMediaItem *velmora_gtk_title_label_get_media_item(VelmoraGtkTitleLabel *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_TITLE_LABEL(self), nullptr);
  return self->custom_item;
}

/**
 * velmora_gtk_title_label_get_current_title:
 * @label: a #VelmoraGtkTitleLabel
 *
 * Gets the text shown now.
 *
 * Returns: (transfer none): the text shown now
 */
const gchar *velmora_gtk_title_label_get_current_title(VelmoraGtkTitleLabel *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_TITLE_LABEL(self), nullptr);
  return self->label ? gtk_label_get_label(self->label) : nullptr;
}

/**
 * velmora_gtk_title_label_set_fallback_to_uri:
 * @label: a #VelmoraGtkTitleLabel
 * @fallback: whether to show the URI of an item without a title
 *
 * Sets whether an item without a title shows its URI instead of "Unknown
 * title".
 */
void velmora_gtk_title_label_set_fallback_to_uri(VelmoraGtkTitleLabel *self, gboolean fallback) {
  g_return_if_fail(VELMORA_GTK_IS_TITLE_LABEL(self));

  fallback = !!fallback;
  if (self->fallback_to_uri == fallback)
    return;

  self->fallback_to_uri = fallback;
  g_object_notify_by_pspec(G_OBJECT(self), props[PROP_FALLBACK_TO_URI]);
  refresh(self);
}

/**
 * velmora_gtk_title_label_get_fallback_to_uri:
 * @label: a #VelmoraGtkTitleLabel
 *
 * Tells whether an item without a title shows its URI.
 *
 * Returns: whether an item without a title shows its URI
 */
gboolean velmora_gtk_title_label_get_fallback_to_uri(VelmoraGtkTitleLabel *self) {
  g_return_val_if_fail(VELMORA_GTK_IS_TITLE_LABEL(self), FALSE);
  return self->fallback_to_uri;
}
