/* Velmora GTK: the row widget of the extra menu's stream lists.
 *
 * A check button whose label describes one stream and follows the stream's
 * properties. The rows of one list form a radio group: each row joins the
 * group of the row above it and the first row the group of a hidden button of
 * its own, so an active row cannot be switched off by clicking it, even when
 * it is the only one. Turning a row on selects its stream in its list; the
 * list view's selection (bound to the list's current index) turns rows on. */
#include "velmora-gtk-stream-check-button-private.h"

#include <velmora/velmora.h>

#include "velmora-gobject-cpp.h"
#include "velmora-gtk-utils-private.h"

/* Handlers on the stream: at most four, then a terminating zero. */
constexpr gsize max_stream_handlers = 4;

// The button holds its own reference to stream, connects at most four notify handlers on it and
// owns the hidden fallback button; finalize releases all three.
struct _VelmoraGtkStreamCheckButton {
  GtkCheckButton parent;

  VelmoraStream *stream;
  GtkWidget *fallback_check_button; /* owned, made on demand */
  // One slot more than the handler cap, so a zero always ends the list: disconnect_stream stops at
  // the first zero, and the instance starts zero-filled.
  gulong signal_ids[max_stream_handlers + 1];
  // Set at the first realize, so the radio group is picked once and later realizes keep it.
  gboolean grouped;
};

enum { PROP_0, PROP_STREAM, N_PROPS };

static GParamSpec *props[N_PROPS];

#define parent_class velmora_gtk_stream_check_button_parent_class
G_DEFINE_FINAL_TYPE(VelmoraGtkStreamCheckButton, velmora_gtk_stream_check_button,
                    GTK_TYPE_CHECK_BUTTON)

namespace {

// Example: no title, language name English, codec Opus and 2 channels give English [Opus, 2
// Channels]. Without a codec the result is the title, else the language name, which can be null;
// update_label then shows Undetermined.
gchar *make_audio_label(VelmoraAudioStream *stream, const gchar *title) {
  g_autofree gchar *codec = velmora_audio_stream_get_codec(stream);

  if (codec) {
    // The language name is fetched only when there is no title, since a title wins.
    g_autofree gchar *lang_name = title ? nullptr : velmora_audio_stream_get_lang_name(stream);
    const gchar *name = title ? title : (lang_name ? lang_name : _("Undetermined"));
    return g_strdup_printf("%s [%s, %i %s]", name, codec, velmora_audio_stream_get_channels(stream),
                           _("Channels"));
  }
  if (title)
    return g_strdup(title);
  return velmora_audio_stream_get_lang_name(stream);
}

gchar *make_video_label(VelmoraVideoStream *stream) {
  g_autofree gchar *codec = velmora_video_stream_get_codec(stream);
  gint height = velmora_video_stream_get_height(stream);
  gdouble fps = velmora_video_stream_get_fps(stream);

  if (codec)
    return g_strdup_printf("%ip@%.3f [%s]", height, fps, codec);
  return g_strdup_printf("%ip@%.3f", height, fps);
}

// A null stream, or any type other than audio, subtitle or video, gives null; update_label frees
// what this returns.
gchar *make_label(VelmoraStream *stream) {
  if (!stream)
    return nullptr;

  g_autofree gchar *title = velmora_stream_get_title(stream);
  switch (velmora_stream_get_stream_type(stream)) {
  case VELMORA_STREAM_TYPE_AUDIO:
    return make_audio_label(VELMORA_AUDIO_STREAM(stream), title);
  case VELMORA_STREAM_TYPE_SUBTITLE:
    if (title)
      return g_strdup(title);
    return velmora_subtitle_stream_get_lang_name(VELMORA_SUBTITLE_STREAM(stream));
  case VELMORA_STREAM_TYPE_VIDEO:
    return make_video_label(VELMORA_VIDEO_STREAM(stream));
  default:
    return nullptr;
  }
}

void update_label(VelmoraGtkStreamCheckButton *self) noexcept {
  g_autofree gchar *label = make_label(self->stream);

  // A null and an empty label both fall back to the translated Undetermined, so the button never
  // shows an empty label.
  gtk_check_button_set_label(GTK_CHECK_BUTTON(self), (label && *label) ? label : _("Undetermined"));
}

void on_stream_notify(GObject *, GParamSpec *, VelmoraGtkStreamCheckButton *self) noexcept {
  update_label(self);
}

void disconnect_stream(VelmoraGtkStreamCheckButton *self) {
  // Walks the ids up to the first zero and resets each one, so a second call disconnects nothing.
  for (gsize i = 0; self->signal_ids[i] != 0; i++) {
    g_signal_handler_disconnect(self->stream, self->signal_ids[i]);
    self->signal_ids[i] = 0;
  }
}

void set_stream(VelmoraGtkStreamCheckButton *self, VelmoraStream *stream) {
  static const gchar *const audio_props[] = {"notify::codec", "notify::channels", "notify::title",
                                             "notify::lang-name", nullptr};
  static const gchar *const subtitle_props[] = {"notify::title", "notify::lang-name", nullptr};
  static const gchar *const video_props[] = {"notify::codec", "notify::height", "notify::fps",
                                             nullptr};
  const gchar *const *signals = nullptr;

  // The stored ids belong to the old stream, so they are disconnected before the reference is
  // replaced. Setting the same stream again disconnects and then reconnects it.
  if (self->stream)
    disconnect_stream(self);
  g_set_object(&self->stream, stream);

  // A null stream counts as unknown: no handlers are connected and the label becomes Undetermined.
  switch (stream ? velmora_stream_get_stream_type(stream) : VELMORA_STREAM_TYPE_UNKNOWN) {
  case VELMORA_STREAM_TYPE_AUDIO:
    signals = audio_props;
    break;
  case VELMORA_STREAM_TYPE_SUBTITLE:
    signals = subtitle_props;
    break;
  case VELMORA_STREAM_TYPE_VIDEO:
    signals = video_props;
    break;
  default:
    break;
  }
  // The cap keeps the last slot zero; the audio list fills exactly four.
  for (gsize i = 0; signals && signals[i] && i < max_stream_handlers; i++)
    self->signal_ids[i] = g_signal_connect(stream, signals[i], G_CALLBACK(on_stream_notify), self);

  update_label(self);
}

} // namespace

static void velmora_gtk_stream_check_button_toggled(GtkCheckButton *button) {
  auto *self = VELMORA_GTK_STREAM_CHECK_BUTTON(button);

  // Chains up first, so the check button's own handling runs before the stream is selected.
  if (GTK_CHECK_BUTTON_CLASS(parent_class)->toggled)
    GTK_CHECK_BUTTON_CLASS(parent_class)->toggled(button);

  // Only a row being turned on acts; a row turned off because another row in its group turned on
  // does nothing.
  if (!self->stream || !gtk_check_button_get_active(button))
    return;

  // g_autoptr releases the parent reference at scope end. A stream with no parent, or whose parent
  // is not a stream list, selects nothing.
  g_autoptr(GstObject) parent = gst_object_get_parent(GST_OBJECT(self->stream));
  if (parent && VELMORA_IS_STREAM_LIST(parent))
    velmora_stream_list_select_stream(VELMORA_STREAM_LIST(parent), self->stream);
}

static void velmora_gtk_stream_check_button_realize(GtkWidget *widget) {
  auto *self = VELMORA_GTK_STREAM_CHECK_BUTTON(widget);

  GTK_WIDGET_CLASS(parent_class)->realize(widget);

  if (self->grouped)
    return;

  /* Rows are realized from the top, so the row above already has its group. */
  GtkWidget *row = gtk_widget_get_parent(widget);
  GtkWidget *row_above = row ? gtk_widget_get_prev_sibling(row) : nullptr;
  GtkWidget *above = row_above ? gtk_widget_get_first_child(row_above) : nullptr;

  // The first row, or any row whose row above holds no stream check button, joins a hidden button
  // instead of no group, so it still behaves as a radio button.
  if (above && VELMORA_GTK_IS_STREAM_CHECK_BUTTON(above)) {
    gtk_check_button_set_group(GTK_CHECK_BUTTON(self), GTK_CHECK_BUTTON(above));
  } else {
    if (!self->fallback_check_button)
      self->fallback_check_button = GTK_WIDGET(g_object_ref_sink(gtk_check_button_new()));
    gtk_check_button_set_group(GTK_CHECK_BUTTON(self),
                               GTK_CHECK_BUTTON(self->fallback_check_button));
  }
  self->grouped = TRUE;
}

static void velmora_gtk_stream_check_button_set_property(GObject *object, guint prop_id,
                                                         const GValue *value, GParamSpec *pspec) {
  auto *self = VELMORA_GTK_STREAM_CHECK_BUTTON(object);

  switch (prop_id) {
  case PROP_STREAM:
    set_stream(self, static_cast<VelmoraStream *>(g_value_get_object(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
    break;
  }
}

static void velmora_gtk_stream_check_button_init(VelmoraGtkStreamCheckButton *self) {
  // With no stream yet, the label starts as Undetermined.
  update_label(self);
}

static void velmora_gtk_stream_check_button_finalize(GObject *object) {
  auto *self = VELMORA_GTK_STREAM_CHECK_BUTTON(object);

  // Handlers are disconnected while the stream is still referenced.
  if (self->stream)
    disconnect_stream(self);
  g_clear_object(&self->stream);
  g_clear_object(&self->fallback_check_button);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void velmora_gtk_stream_check_button_class_init(VelmoraGtkStreamCheckButtonClass *klass) {
  velmora_gtk_init_translations();

  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  GtkCheckButtonClass *check_button_class = GTK_CHECK_BUTTON_CLASS(klass);

  gobject_class->set_property = velmora_gtk_stream_check_button_set_property;
  gobject_class->finalize = velmora_gtk_stream_check_button_finalize;
  widget_class->realize = velmora_gtk_stream_check_button_realize;
  check_button_class->toggled = velmora_gtk_stream_check_button_toggled;

  // Write-only: there is no getter, and get_property is not overridden.
  props[PROP_STREAM] = g_param_spec_object("stream", nullptr, nullptr, VELMORA_TYPE_STREAM,
                                           G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_properties(gobject_class, N_PROPS, props);
}
