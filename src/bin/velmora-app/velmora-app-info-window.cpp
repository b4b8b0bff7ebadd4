/* Velmora app: the info window: what the active window's player plays (the
 * current item's title, container and duration), its video, audio and
 * subtitle streams, and the decoders, filters and sinks in use. Everything
 * is bound in the template, so the window follows the player live. It is
 * modal to its main window and closes with it. */
#include "velmora-app-info-window.h"

#include <glib/gi18n.h>

#include <initializer_list>

#include "velmora-app-application.h"
#include "velmora-gobject-cpp.h"
#include "velmora-app-config.h"

/* Property rows show "-" instead of nothing. */

struct _VelmoraAppPropertyRow {
  AdwActionRow parent;
  // Id of the notify::subtitle handler, connected on realize and cleared on unrealize; zero means
  // no handler is connected.
  gulong subtitle_handler;
};

G_DEFINE_FINAL_TYPE(VelmoraAppPropertyRow, velmora_app_property_row, ADW_TYPE_ACTION_ROW)

static void fill_empty_subtitle(VelmoraAppPropertyRow *self) {
  const gchar *subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(self));
  if (!subtitle || !*subtitle)
    adw_action_row_set_subtitle(ADW_ACTION_ROW(self), "-");
}

static void subtitle_cb(VelmoraAppPropertyRow *self, GParamSpec *, gpointer) noexcept {
  fill_empty_subtitle(self);
}

// The dash is filled on realize and after every later subtitle change while realized. The handler
// check keeps a repeated realize from connecting the handler twice.
static void velmora_app_property_row_realize(GtkWidget *widget) {
  auto *self = VELMORA_APP_PROPERTY_ROW(widget);
  GTK_WIDGET_CLASS(velmora_app_property_row_parent_class)->realize(widget);
  fill_empty_subtitle(self);
  if (!self->subtitle_handler)
    self->subtitle_handler = g_signal_connect(self, "notify::subtitle", G_CALLBACK(subtitle_cb), nullptr);
}

static void velmora_app_property_row_unrealize(GtkWidget *widget) {
  auto *self = VELMORA_APP_PROPERTY_ROW(widget);
  // Once disconnected, an unrealized row keeps empty subtitles as they are until the next realize
  // fills them.
  g_clear_signal_handler(&self->subtitle_handler, self);
  GTK_WIDGET_CLASS(velmora_app_property_row_parent_class)->unrealize(widget);
}

static void velmora_app_property_row_init(VelmoraAppPropertyRow *self) {
  gtk_widget_add_css_class(GTK_WIDGET(self), "property");
  // Selectable subtitles let the user copy the values shown.
  adw_action_row_set_subtitle_selectable(ADW_ACTION_ROW(self), TRUE);
}

static void velmora_app_property_row_class_init(VelmoraAppPropertyRowClass *klass) {
  GTK_WIDGET_CLASS(klass)->realize = velmora_app_property_row_realize;
  GTK_WIDGET_CLASS(klass)->unrealize = velmora_app_property_row_unrealize;
}

/* Text functions */

gchar *velmora_app_info_window_duration_text(gdouble seconds) {
  // Zero, negative and NaN seconds all fail the test and give 00:00:00.000. For example, 3723.5 s
  // becomes 3723500 ms, then 3723 whole seconds, giving 01:02:03.500; hours are not wrapped at 24.
  const guint64 ms = seconds > 0 ? static_cast<guint64>(seconds * 1000.0) : 0;
  const guint64 total = ms / 1000;
  return g_strdup_printf("%02u:%02u:%02u.%03u", static_cast<guint>(total / 3600), static_cast<guint>((total / 60) % 60),
                         static_cast<guint>(total % 60), static_cast<guint>(ms % 1000));
}

gchar *velmora_app_info_window_element_text(GstElement *element) {
  // A null element, or one without a factory, gives null, which the property rows then show as a
  // dash.
  GstElementFactory *factory = element ? gst_element_get_factory(element) : nullptr;
  return factory ? g_strdup(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) : nullptr;
}

gchar *velmora_app_info_window_decoder_text(GstElement *element) {
  GstElementFactory *factory = element ? gst_element_get_factory(element) : nullptr;
  if (!factory)
    return nullptr;
  // The factory's hardware flag picks the bracketed label, so the text reads as the factory name
  // followed by " [Hardware]" or " [Software]".
  const gboolean hardware = gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_HARDWARE);
  return g_strdup_printf("%s [%s]", gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)),
                         hardware ? _("Hardware") : _("Software"));
}

/* A sink bin ("glsinkbin" and the like) names the sink it wraps too. */
gchar *velmora_app_info_window_sink_text(GstElement *element) {
  gchar *name = velmora_app_info_window_element_text(element);
  // Elements that are not bins, and elements without a name, are returned unchanged.
  if (!name || !GST_IS_BIN(element))
    return name;
  // Tries "video-sink" before "sink". The first property that exists and holds an element decides
  // the result, even when it is unset, because the loop breaks after it; a set inner sink gives
  // "outer + inner".
  for (const gchar *prop : {"video-sink", "sink"}) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), prop);
    if (!pspec || !g_type_is_a(pspec->value_type, GST_TYPE_ELEMENT))
      continue;
    GstElement *inner = nullptr;
    g_object_get(element, prop, &inner, nullptr);
    g_autofree gchar *inner_name = velmora_app_info_window_element_text(inner);
    // g_object_get hands back a reference, which is dropped once the name has been copied.
    if (inner)
      gst_object_unref(inner);
    if (inner_name) {
      gchar *both = g_strdup_printf("%s + %s", name, inner_name);
      g_free(name);
      return both;
    }
    break;
  }
  return name;
}

// Numbers the group by the row's position, so the first video row reads "Video #0". Stream types
// other than video, audio and subtitles give null.
gchar *velmora_app_list_item_make_stream_group_title(GtkListItem *list_item, VelmoraStream *stream) {
  if (!stream)
    return nullptr;
  const gchar *kind = nullptr;
  if (VELMORA_IS_VIDEO_STREAM(stream))
    kind = _("Video");
  else if (VELMORA_IS_AUDIO_STREAM(stream))
    kind = _("Audio");
  else if (VELMORA_IS_SUBTITLE_STREAM(stream))
    kind = _("Subtitles");
  if (!kind)
    return nullptr;
  return g_strdup_printf("%s #%u", kind, list_item ? gtk_list_item_get_position(list_item) : 0);
}

gchar *velmora_app_list_item_make_resolution(gint width, gint height) {
  return g_strdup_printf("%ix%i", width, height);
}

gchar *velmora_app_list_item_make_bitrate(guint bitrate) {
  // Above 999999 the rate is shown in Mbps with three decimals, e.g. 2500000 gives 2.500 Mbps.
  // Below that it is truncated to whole kbps, e.g. 128999 gives 128 kbps.
  if (bitrate > 999999)
    return g_strdup_printf("%.3lf Mbps", bitrate / 1000000.0);
  return g_strdup_printf("%u kbps", bitrate / 1000);
}

// These wrappers take the expression's object as an unused first argument, as builder closure
// callbacks receive it, and forward to the public text functions.
static gchar *convert_int(gpointer, gint value) noexcept {
  return g_strdup_printf("%i", value);
}

static gchar *convert_double(gpointer, gdouble value) noexcept {
  return g_strdup_printf("%.3lf", value);
}

static gchar *group_title(gpointer list_item, VelmoraStream *stream) noexcept {
  return velmora_app_list_item_make_stream_group_title(GTK_LIST_ITEM(list_item), stream);
}

static gchar *resolution(gpointer, gint width, gint height) noexcept {
  return velmora_app_list_item_make_resolution(width, height);
}

static gchar *bitrate_text(gpointer, guint bitrate) noexcept {
  return velmora_app_list_item_make_bitrate(bitrate);
}

static gchar *duration_text(gpointer, gdouble seconds) noexcept {
  return velmora_app_info_window_duration_text(seconds);
}

static gchar *element_text(gpointer, GstElement *element) noexcept {
  return velmora_app_info_window_element_text(element);
}

static gchar *decoder_text(gpointer, GstElement *element) noexcept {
  return velmora_app_info_window_decoder_text(element);
}

static gchar *sink_text(gpointer, GstElement *element) noexcept {
  return velmora_app_info_window_sink_text(element);
}

// Turns a stream count into a boolean: TRUE for any non-zero count.
static gboolean stream_count_test(gpointer, guint count) noexcept {
  return count != 0;
}

// gtk_no_selection_new takes ownership of the model it is given, so the list is referenced first
// to leave the caller's reference intact. A null list gives a null model.
static GtkSelectionModel *no_selection_model(gpointer, VelmoraStreamList *list) noexcept {
  return list ? GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(g_object_ref(list)))) : nullptr;
}

/* Info window */

struct _VelmoraAppInfoWindow {
  AdwWindow parent;
  GtkWidget *vstreams_list;
  GtkWidget *astreams_list;
  GtkWidget *sstreams_list;
  GtkWidget *pipeline_button;
  // Set once at construction through the player property, held with a reference, and released in
  // dispose.
  VelmoraPlayer *player;
};

G_DEFINE_FINAL_TYPE(VelmoraAppInfoWindow, velmora_app_info_window, ADW_TYPE_WINDOW)

enum { PROP_0, PROP_PLAYER, N_PROPS };
static GParamSpec *props[N_PROPS];

// Each list-item factory gets its own scope, which maps the function names used in the item
// templates to the wrappers above.
static GtkBuilderScope *list_item_scope() {
  GtkBuilderScope *scope = gtk_builder_cscope_new();
  auto *cscope = GTK_BUILDER_CSCOPE(scope);
  gtk_builder_cscope_add_callback_symbol(cscope, "velmora_app_list_item_make_stream_group_title", G_CALLBACK(group_title));
  gtk_builder_cscope_add_callback_symbol(cscope, "velmora_app_list_item_make_resolution", G_CALLBACK(resolution));
  gtk_builder_cscope_add_callback_symbol(cscope, "velmora_app_list_item_make_bitrate", G_CALLBACK(bitrate_text));
  gtk_builder_cscope_add_callback_symbol(cscope, "velmora_app_list_item_convert_int", G_CALLBACK(convert_int));
  gtk_builder_cscope_add_callback_symbol(cscope, "velmora_app_list_item_convert_double", G_CALLBACK(convert_double));
  return scope;
}

static void set_factory(GtkWidget *list, const gchar *name) {
  g_autoptr(GtkBuilderScope) scope = list_item_scope();
  g_autofree gchar *path = g_strconcat(VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/", name, nullptr);
  // The factory keeps the scope and the list view keeps the factory, so the local references to
  // both can be dropped.
  GtkListItemFactory *factory = gtk_builder_list_item_factory_new_from_resource(scope, path);
  gtk_list_view_set_factory(GTK_LIST_VIEW(list), factory);
  g_object_unref(factory);
  gtk_widget_remove_css_class(list, "view");
}

// Escape closes the window; returning TRUE stops the key from going any further.
static gboolean escape_cb(GtkWidget *widget, GVariant *, gpointer) noexcept {
  gtk_window_close(GTK_WINDOW(widget));
  return TRUE;
}

static void velmora_app_info_window_init(VelmoraAppInfoWindow *self) {
  gtk_widget_init_template(GTK_WIDGET(self));
  set_factory(self->vstreams_list, "velmora-app-video-stream-list-item.ui");
  set_factory(self->astreams_list, "velmora-app-audio-stream-list-item.ui");
  set_factory(self->sstreams_list, "velmora-app-subtitle-stream-list-item.ui");
}

static void velmora_app_info_window_dispose(GObject *object) {
  auto *self = VELMORA_APP_INFO_WINDOW(object);
  gtk_widget_dispose_template(GTK_WIDGET(self), VELMORA_APP_TYPE_INFO_WINDOW);
  // gst_clear_object leaves the field null, so a second dispose run does not release the player
  // again.
  gst_clear_object(&self->player);
  G_OBJECT_CLASS(velmora_app_info_window_parent_class)->dispose(object);
}

static void velmora_app_info_window_set_property(GObject *object, guint prop_id, const GValue *value,
                                                 GParamSpec *pspec) {
  auto *self = VELMORA_APP_INFO_WINDOW(object);
  if (prop_id == PROP_PLAYER) {
    gpointer player = g_value_get_object(value);
    // The property is construct-only, so this runs once per window; a null player is stored as
    // null.
    self->player = player ? VELMORA_PLAYER(gst_object_ref(player)) : nullptr;
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
  }
}

static void velmora_app_info_window_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  if (prop_id == PROP_PLAYER)
    g_value_set_object(value, VELMORA_APP_INFO_WINDOW(object)->player);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
}

static void velmora_app_info_window_class_init(VelmoraAppInfoWindowClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  object_class->dispose = velmora_app_info_window_dispose;
  object_class->set_property = velmora_app_info_window_set_property;
  object_class->get_property = velmora_app_info_window_get_property;

  props[PROP_PLAYER] = g_param_spec_object("player", nullptr, nullptr, VELMORA_TYPE_PLAYER,
                                           G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_properties(object_class, N_PROPS, props);

  // Every type named in the templates is registered before the template is parsed.
  g_type_ensure(VELMORA_APP_TYPE_PROPERTY_ROW);
  g_type_ensure(VELMORA_TYPE_PLAYER);
  g_type_ensure(VELMORA_TYPE_QUEUE);
  g_type_ensure(VELMORA_TYPE_MEDIA_ITEM);
  g_type_ensure(VELMORA_TYPE_STREAM_LIST);
  g_type_ensure(VELMORA_TYPE_VIDEO_STREAM);
  g_type_ensure(VELMORA_TYPE_AUDIO_STREAM);
  g_type_ensure(VELMORA_TYPE_SUBTITLE_STREAM);
  gtk_widget_class_set_template_from_resource(widget_class,
                                              VELMORA_APP_RESOURCE_BASE "/velmora-app/ui/velmora-app-info-window.ui");
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppInfoWindow, vstreams_list);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppInfoWindow, astreams_list);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppInfoWindow, sstreams_list);
  gtk_widget_class_bind_template_child(widget_class, VelmoraAppInfoWindow, pipeline_button);
  gtk_widget_class_bind_template_callback(widget_class, duration_text);
  gtk_widget_class_bind_template_callback(widget_class, element_text);
  gtk_widget_class_bind_template_callback(widget_class, decoder_text);
  gtk_widget_class_bind_template_callback(widget_class, sink_text);
  gtk_widget_class_bind_template_callback(widget_class, stream_count_test);
  gtk_widget_class_bind_template_callback(widget_class, no_selection_model);
  gtk_widget_class_add_binding(widget_class, GDK_KEY_Escape, static_cast<GdkModifierType>(0), escape_cb, nullptr);
}

/* Modal to the active window and destroyed with it, so that a closed main
 * window never leaves an info window holding its player. */
GtkWidget *velmora_app_info_window_new(GtkApplication *app, VelmoraPlayer *player) {
  // The parent is looked up at creation time; when there is no active main window, the window
  // simply has no transient parent.
  GtkWindow *parent = velmora_app_application_get_active_main_window(app);
  return GTK_WIDGET(g_object_new(VELMORA_APP_TYPE_INFO_WINDOW, "application", app, "transient-for", parent,
                                 "destroy-with-parent", TRUE, "player", player, nullptr));
}
