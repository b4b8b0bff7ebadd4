/* Velmora GL uploader: uploads and converts frames that GTK cannot take as
 * they are (system memory, or GL formats GTK does not draw) into GL textures
 * of a format it does.
 *
 * Frames are uploaded only when GTK draws them, on the main thread; the GL
 * work itself runs on the GL thread of the context shared with GTK. Where GL
 * is drawn in software this module ranks below the system-memory importer
 * and is left the frames that one does not take. */
#include <gmodule.h>
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

#include "gstvelmoraglcontexthandler.h"
#include "velmora-ref-ptr.h"

// Private log category, registered in the type's class setup below.
GST_DEBUG_CATEGORY_STATIC(gst_velmora_gl_uploader_debug);
#define GST_CAT_DEFAULT gst_velmora_gl_uploader_debug

G_DECLARE_FINAL_TYPE(GstVelmoraGLUploader, gst_velmora_gl_uploader, GST, VELMORA_GL_UPLOADER,
                     GstVelmoraImporter)
#define GST_TYPE_VELMORA_GL_UPLOADER (gst_velmora_gl_uploader_get_type())

struct _GstVelmoraGLUploader {
  // Parent instance first, as GObject subclassing requires.
  GstVelmoraImporter parent;

  /* Caps arrive on the streaming thread and frames are uploaded on the main
   * thread: the upload and converter are never reconfigured mid-frame. */
  GMutex lock;
  // Set once in make_importer and only released in finalize.
  GstVelmoraGLContextHandler *gl_handler;
  // The same context upload and color_convert were made on; it is read without the lock because it
  // never changes after construction.
  GstGLContext *gst_context;
  GstGLUpload *upload;
  GstGLColorConvert *color_convert;
  // Written by configure_locked and moved into v_info by generate_texture after a frame has gone
  // through the new configuration.
  GstVideoInfo pending_v_info;
  // Geometry of the converter's current output, used to describe the textures it produces.
  GstVideoInfo v_info;
  gboolean has_pending_v_info;
};

#define parent_class gst_velmora_gl_uploader_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(GstVelmoraGLUploader, gst_velmora_gl_uploader,
                              GST_TYPE_VELMORA_IMPORTER,
                              GST_DEBUG_CATEGORY_INIT(gst_velmora_gl_uploader_debug,
                                                      "velmoragluploader", 0,
                                                      "Velmora GL Uploader"))

namespace {

// One above GST_RANK_MARGINAL; it serves both as the template rank and as the default handed to
// importer_rank.
constexpr guint uploader_rank = GST_RANK_MARGINAL + 1;

/* Called with the lock held. */
void configure_locked(GstVelmoraGLUploader *self, GstCaps *caps) {
  GST_DEBUG_OBJECT(self, "Input caps: %" GST_PTR_FORMAT, caps);

  // Step one: the caps the upload gives for these input caps on the shared context.
  auto upload_caps = velmora::adopt(
      gst_gl_upload_transform_caps(self->upload, self->gst_context, GST_PAD_SINK, caps, nullptr));
  // Cleared before any step can fail, so a failed configuration never publishes stale info, while
  // the v_info already in use is kept.
  self->has_pending_v_info = FALSE;
  if (!upload_caps || gst_caps_is_empty(upload_caps.get())) {
    GST_ERROR_OBJECT(self, "No upload for caps %" GST_PTR_FORMAT, caps);
    return;
  }
  // Fixation takes ownership of its argument, so the reference is released into it and the result
  // adopted.
  upload_caps = velmora::adopt(gst_caps_fixate(upload_caps.release()));
  GST_DEBUG_OBJECT(self, "GLUpload caps: %" GST_PTR_FORMAT, upload_caps.get());
  gst_gl_upload_set_caps(self->upload, caps, upload_caps.get());

  /* The converter's output for the upload's output, within what GTK draws. */
  auto gdk_caps = velmora::adopt(
      gst_velmora_gl_context_handler_make_gdk_gl_caps(GST_CAPS_FEATURE_MEMORY_GL_MEMORY, TRUE));
  // Step two: the converter's possible outputs for the upload's output, limited by gdk_caps to
  // what GTK draws.
  GstCaps *convert_caps = gst_gl_color_convert_transform_caps(self->gst_context, GST_PAD_SRC,
                                                              upload_caps.get(), gdk_caps.get());
  auto out_caps = velmora::adopt(gst_gl_color_convert_fixate_caps(self->gst_context, GST_PAD_SINK,
                                                                  upload_caps.get(), convert_caps));
  GST_DEBUG_OBJECT(self, "GLColorConvert caps: %" GST_PTR_FORMAT, out_caps.get());
  // Unfixed or missing caps mean no single output format could be picked, and the converter is
  // left as it was.
  if (!out_caps || !gst_caps_is_fixed(out_caps.get())) {
    GST_ERROR_OBJECT(self, "No conversion for caps %" GST_PTR_FORMAT, upload_caps.get());
    return;
  }
  gst_gl_color_convert_set_caps(self->color_convert, upload_caps.get(), out_caps.get());

  // Stays FALSE if the info cannot be parsed, so v_info is then left unchanged.
  self->has_pending_v_info = gst_video_info_from_caps(&self->pending_v_info, out_caps.get());
}

} // namespace

static void gst_velmora_gl_uploader_init(GstVelmoraGLUploader *self) {
  // The remaining pointer fields start out zeroed, as GObject instances do.
  g_mutex_init(&self->lock);
  gst_video_info_init(&self->pending_v_info);
  gst_video_info_init(&self->v_info);
}

static void gst_velmora_gl_uploader_finalize(GObject *object) {
  auto *self = GST_VELMORA_GL_UPLOADER(object);

  // Upload and converter are released before the context they were made on; the mutex is cleared
  // last.
  gst_clear_object(&self->upload);
  gst_clear_object(&self->color_convert);
  gst_clear_object(&self->gst_context);
  gst_clear_object(&self->gl_handler);
  g_mutex_clear(&self->lock);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void gst_velmora_gl_uploader_set_caps(GstVelmoraImporter *importer, GstCaps *caps) {
  auto *self = GST_VELMORA_GL_UPLOADER(importer);

  // Holds the lock so the upload and converter are never reconfigured while generate_texture is
  // using them.
  g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&self->lock);
  configure_locked(self, caps);
}

// No pool is offered: upstream keeps its own buffers, and the upload's allocation proposal covers
// what it can take.
static GstBufferPool *gst_velmora_gl_uploader_create_pool(GstVelmoraImporter *, GstStructure **) {
  return nullptr;
}

static void gst_velmora_gl_uploader_add_allocation_metas(GstVelmoraImporter *importer,
                                                         GstQuery *query) {
  auto *self = GST_VELMORA_GL_UPLOADER(importer);

  velmora::ref_ptr<GstGLUpload> upload;
  {
    g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&self->lock);
    // A reference is taken under the lock so the proposal below can run without holding it.
    upload = velmora::ref(self->upload);
  }
  gst_gl_upload_propose_allocation(upload.get(), nullptr, query);

  // Offered only when the context can make fences, as in the GL importer.
  if (self->gst_context->gl_vtable->FenceSync)
    gst_query_add_allocation_meta(query, GST_GL_SYNC_META_API_TYPE, nullptr);

  GST_VELMORA_IMPORTER_CLASS(parent_class)->add_allocation_metas(importer, query);
}

static GdkTexture *gst_velmora_gl_uploader_generate_texture(GstVelmoraImporter *importer,
                                                            GstBuffer *buffer, GstVideoInfo *) {
  auto *self = GST_VELMORA_GL_UPLOADER(importer);

  GST_LOG_OBJECT(self, "Uploading %p", buffer);

  velmora::ref_ptr<GstBuffer> converted;
  GstVideoInfo v_info;
  {
    // The lock spans the upload, any reconfiguration, the conversion and the info swap, so these
    // run as one against caps changes.
    g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&self->lock);

    velmora::ref_ptr<GstBuffer> uploaded;
    // uploaded.out() lets the call fill in a new reference that the smart pointer then owns.
    GstGLUploadReturn ret = gst_gl_upload_perform_with_buffer(self->upload, buffer, uploaded.out());
    // On RECONFIGURE the upload's own current input caps are used to redo both stages, then the
    // upload is retried once.
    if (ret == GST_GL_UPLOAD_RECONFIGURE) {
      GST_DEBUG_OBJECT(self, "Reconfiguring upload");
      velmora::ref_ptr<GstCaps> in_caps;
      gst_gl_upload_get_caps(self->upload, in_caps.out(), nullptr);
      if (in_caps)
        configure_locked(self, in_caps.get());
      ret = gst_gl_upload_perform_with_buffer(self->upload, buffer, uploaded.out());
    }
    // Any result other than DONE counts as failure, even if a buffer came out.
    if (ret != GST_GL_UPLOAD_DONE) {
      GST_ERROR_OBJECT(self, "Could not upload input buffer, returned: %i", ret);
      uploaded = nullptr;
    }
    if (!uploaded) {
      GST_ERROR_OBJECT(self, "Could not perform upload on input buffer");
      return nullptr;
    }

    // Runs on the GL thread of the shared context and gives a buffer in a format GTK draws.
    converted = velmora::adopt(gst_gl_color_convert_perform(self->color_convert, uploaded.get()));

    // The new geometry is taken up only now that a frame has gone through the new converter.
    if (self->has_pending_v_info) {
      self->v_info = self->pending_v_info;
      self->has_pending_v_info = FALSE;
    }
    // Copied out so texture creation below runs without holding the lock.
    v_info = self->v_info;
  }

  if (!converted) {
    GST_ERROR_OBJECT(self, "Could not perform color conversion on input buffer");
    return nullptr;
  }

  /* The texture's geometry is the converter's output, not the sink's caps. */
  return gst_velmora_gl_context_handler_make_gl_texture(self->gl_handler, converted.get(), &v_info);
}

static void gst_velmora_gl_uploader_class_init(GstVelmoraGLUploaderClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  auto *importer_class = GST_VELMORA_IMPORTER_CLASS(klass);

  object_class->finalize = gst_velmora_gl_uploader_finalize;

  // Only the uploader overrides set_caps, because its upload and converter depend on the input
  // caps.
  importer_class->set_caps = gst_velmora_gl_uploader_set_caps;
  importer_class->create_pool = gst_velmora_gl_uploader_create_pool;
  importer_class->add_allocation_metas = gst_velmora_gl_uploader_add_allocation_metas;
  importer_class->generate_texture = gst_velmora_gl_uploader_generate_texture;
}

extern "C" G_MODULE_EXPORT GstCaps *make_caps(gboolean is_template, guint *rank,
                                              GPtrArray *context_handlers);
extern "C" G_MODULE_EXPORT GstVelmoraImporter *make_importer(GPtrArray *context_handlers);

namespace {

velmora::ref_ptr<GstVelmoraGLContextHandler> obtain_handler(GPtrArray *context_handlers) {
  // Adopts the reference handed back by obtain, or gives an empty pointer when the list holds no
  // GL handler.
  return velmora::adopt(GST_VELMORA_GL_CONTEXT_HANDLER(gst_velmora_context_handler_obtain_with_type(
      context_handlers, GST_TYPE_VELMORA_GL_CONTEXT_HANDLER)));
}

/* What the upload can take to give what the converter can take to give what
 * GTK draws. */
GstCaps *make_usable_caps(GPtrArray *context_handlers, guint *rank) {
  // Adds the GL handler first, so obtain_handler can find it.
  gst_velmora_gl_context_handler_add_handler(context_handlers);

  auto handler = obtain_handler(context_handlers);
  if (!handler)
    return nullptr;
  auto context = velmora::adopt(gst_velmora_gl_context_handler_get_gst_context(handler.get()));
  if (!context) {
    GST_INFO("No GL context shared with GTK, not usable");
    return nullptr;
  }

  auto gdk_caps = velmora::adopt(
      gst_velmora_gl_context_handler_make_gdk_gl_caps(GST_CAPS_FEATURE_MEMORY_GL_MEMORY, TRUE));
  // Works backwards from GTK: a SRC-direction transform of the drawable caps gives the converter
  // inputs that can reach them.
  auto convert_caps = velmora::adopt(
      gst_gl_color_convert_transform_caps(context.get(), GST_PAD_SRC, gdk_caps.get(), nullptr));
  // An upload made without a context, used here only to transform caps.
  auto upload = velmora::adopt(gst_gl_upload_new(nullptr));
  auto upload_caps = velmora::adopt(gst_gl_upload_transform_caps(
      upload.get(), context.get(), GST_PAD_SRC, convert_caps.get(), nullptr));

  /* The transformed caps repeat themselves a lot; drop what adds nothing.
   * Only structures wholly covered go: one that merely overlaps an earlier
   * one still brings formats of its own (the upload methods list different
   * formats for the same memory). */
  GstCaps *result = gst_caps_new_empty();
  // A missing result gives zero iterations and so an empty set of caps.
  guint n = upload_caps ? gst_caps_get_size(upload_caps.get()) : 0;
  for (guint i = 0; i < n; i++) {
    GstCaps *one = gst_caps_copy_nth(upload_caps.get(), i);
    // For example, if structure two lies wholly inside structure one it is dropped, while an
    // overlapping structure three with extra formats is kept.
    if (gst_caps_is_subset(one, result))
      gst_caps_unref(one);
    else
      gst_caps_append(result, one);
  }

  // No usable input caps means the uploader is not offered at all.
  if (gst_caps_is_empty(result)) {
    gst_caps_unref(result);
    return nullptr;
  }
  *rank = gst_velmora_gl_context_handler_importer_rank(handler.get(), uploader_rank);
  return result;
}

} // namespace

GstCaps *make_caps(gboolean is_template, guint *rank, GPtrArray *context_handlers) {
  g_type_ensure(GST_TYPE_VELMORA_GL_UPLOADER);

  if (is_template) {
    *rank = uploader_rank;
    return gst_gl_upload_get_input_template_caps();
  }
  return context_handlers ? make_usable_caps(context_handlers, rank) : nullptr;
}

GstVelmoraImporter *make_importer(GPtrArray *context_handlers) {
  auto handler = obtain_handler(context_handlers);
  if (!handler)
    return nullptr;
  auto context = velmora::adopt(gst_velmora_gl_context_handler_get_gst_context(handler.get()));
  // The upload and converter need a context to be built on, so none is made without one.
  if (!context)
    return nullptr;

  auto *self = GST_VELMORA_GL_UPLOADER(g_object_new(GST_TYPE_VELMORA_GL_UPLOADER, nullptr));
  self->upload = gst_gl_upload_new(context.get());
  self->color_convert = gst_gl_color_convert_new(context.get());
  // References move into the fields, and finalize releases them.
  self->gst_context = context.release();
  self->gl_handler = handler.release();
  return GST_VELMORA_IMPORTER(self);
}
