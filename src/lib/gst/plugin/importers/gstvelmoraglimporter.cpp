/* Velmora GL importer: wraps GL frames that GTK can draw as they are.
 *
 * The preferred importer: frames made by GL elements upstream (glsinkbin) in a
 * context that shares with GTK's become GDK GL textures without a copy. */
#include <gmodule.h>
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

#include "gstvelmoraglcontexthandler.h"
#include "velmora-ref-ptr.h"

// Private log category, registered in the type's class setup below.
GST_DEBUG_CATEGORY_STATIC(gst_velmora_gl_importer_debug);
#define GST_CAT_DEFAULT gst_velmora_gl_importer_debug

G_DECLARE_FINAL_TYPE(GstVelmoraGLImporter, gst_velmora_gl_importer, GST, VELMORA_GL_IMPORTER,
                     GstVelmoraImporter)
#define GST_TYPE_VELMORA_GL_IMPORTER (gst_velmora_gl_importer_get_type())

struct _GstVelmoraGLImporter {
  // Parent instance first, as GObject subclassing requires.
  GstVelmoraImporter parent;

  // Owned reference, moved in from make_importer and dropped in finalize; every virtual method
  // below goes through it.
  GstVelmoraGLContextHandler *gl_handler;
};

#define parent_class gst_velmora_gl_importer_parent_class
G_DEFINE_FINAL_TYPE_WITH_CODE(GstVelmoraGLImporter, gst_velmora_gl_importer,
                              GST_TYPE_VELMORA_IMPORTER,
                              GST_DEBUG_CATEGORY_INIT(gst_velmora_gl_importer_debug,
                                                      "velmoraglimporter", 0,
                                                      "Velmora GL Importer"))

static void gst_velmora_gl_importer_init(GstVelmoraGLImporter *) {}

static void gst_velmora_gl_importer_finalize(GObject *object) {
  auto *self = GST_VELMORA_GL_IMPORTER(object);

  // Releases the handler before chaining up, so the parent's finalize never runs with it still
  // held.
  gst_clear_object(&self->gl_handler);

  G_OBJECT_CLASS(parent_class)->finalize(object);
}

// Offers upstream a GL buffer pool on the context shared with GTK, so its frames already live in
// that context; returns NULL when there is no such context.
static GstBufferPool *gst_velmora_gl_importer_create_pool(GstVelmoraImporter *importer,
                                                          GstStructure **config) {
  auto *self = GST_VELMORA_GL_IMPORTER(importer);

  auto context = velmora::adopt(gst_velmora_gl_context_handler_get_gst_context(self->gl_handler));
  if (!context)
    return nullptr;

  GST_DEBUG_OBJECT(self, "Creating new GL buffer pool");
  GstBufferPool *pool = gst_gl_buffer_pool_new(context.get());

  // The pool's configuration is only handed back to the caller with the two options added; it is
  // not applied to the pool here.
  if (config) {
    *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_add_option(*config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_config_add_option(*config, GST_BUFFER_POOL_OPTION_GL_SYNC_META);
  }
  return pool;
}

static void gst_velmora_gl_importer_add_allocation_metas(GstVelmoraImporter *importer,
                                                         GstQuery *query) {
  auto *self = GST_VELMORA_GL_IMPORTER(importer);

  auto context = velmora::adopt(gst_velmora_gl_context_handler_get_gst_context(self->gl_handler));
  // The GL sync meta is offered only when the context has FenceSync, because that meta relies on
  // fences; the parent's metas are added either way.
  if (context && context->gl_vtable->FenceSync)
    gst_query_add_allocation_meta(query, GST_GL_SYNC_META_API_TYPE, nullptr);

  GST_VELMORA_IMPORTER_CLASS(parent_class)->add_allocation_metas(importer, query);
}

static GdkTexture *gst_velmora_gl_importer_generate_texture(GstVelmoraImporter *importer,
                                                            GstBuffer *buffer,
                                                            GstVideoInfo *v_info) {
  auto *self = GST_VELMORA_GL_IMPORTER(importer);

  GST_LOG_OBJECT(self, "Wrapping %p", buffer);
  // No copy is made: the handler wraps the buffer's GL memory as a texture directly.
  return gst_velmora_gl_context_handler_make_gl_texture(self->gl_handler, buffer, v_info);
}

static void gst_velmora_gl_importer_class_init(GstVelmoraGLImporterClass *klass) {
  auto *object_class = G_OBJECT_CLASS(klass);
  auto *importer_class = GST_VELMORA_IMPORTER_CLASS(klass);

  object_class->finalize = gst_velmora_gl_importer_finalize;

  importer_class->create_pool = gst_velmora_gl_importer_create_pool;
  importer_class->add_allocation_metas = gst_velmora_gl_importer_add_allocation_metas;
  importer_class->generate_texture = gst_velmora_gl_importer_generate_texture;
}

extern "C" G_MODULE_EXPORT GstCaps *make_caps(gboolean is_template, guint *rank,
                                              GPtrArray *context_handlers);
extern "C" G_MODULE_EXPORT GstVelmoraImporter *make_importer(GPtrArray *context_handlers);

GstCaps *make_caps(gboolean is_template, guint *rank, GPtrArray *context_handlers) {
  // Registers the importer's type before any instance is made.
  g_type_ensure(GST_TYPE_VELMORA_GL_IMPORTER);
  *rank = GST_RANK_SECONDARY;

  // Template queries, or calls with no handler list, skip probing GL and keep the SECONDARY rank.
  if (!is_template && context_handlers) {
    // Adds the GL handler to the list first, so the lookup below can find it.
    gst_velmora_gl_context_handler_add_handler(context_handlers);

    /* Without a context shared with GTK no frame could be drawn: leave GL
     * frames to the uploader's or other importers' fallbacks. */
    auto handler =
        velmora::adopt(GST_VELMORA_GL_CONTEXT_HANDLER(gst_velmora_context_handler_obtain_with_type(
            context_handlers, GST_TYPE_VELMORA_GL_CONTEXT_HANDLER)));
    // With no handler, an empty reference stands in, so the next check covers both failures.
    auto context =
        handler ? velmora::adopt(gst_velmora_gl_context_handler_get_gst_context(handler.get()))
                : velmora::ref_ptr<GstGLContext>();
    if (!context) {
      GST_CAT_INFO(gst_velmora_gl_importer_debug, "No GL context shared with GTK, not usable");
      return nullptr;
    }
    *rank = gst_velmora_gl_context_handler_importer_rank(handler.get(), GST_RANK_SECONDARY);
  }

  // Only GL memory caps are advertised, so frames in system memory are left to other importers.
  return gst_velmora_gl_context_handler_make_gdk_gl_caps(GST_CAPS_FEATURE_MEMORY_GL_MEMORY, TRUE);
}

GstVelmoraImporter *make_importer(GPtrArray *context_handlers) {
  auto handler =
      velmora::adopt(GST_VELMORA_GL_CONTEXT_HANDLER(gst_velmora_context_handler_obtain_with_type(
          context_handlers, GST_TYPE_VELMORA_GL_CONTEXT_HANDLER)));
  // Without a GL handler there is no context to wrap textures with, so no importer is made.
  if (!handler)
    return nullptr;

  auto *self = GST_VELMORA_GL_IMPORTER(g_object_new(GST_TYPE_VELMORA_GL_IMPORTER, nullptr));
  // Moves the reference into the instance; finalize drops it.
  self->gl_handler = handler.release();
  return GST_VELMORA_IMPORTER(self);
}
