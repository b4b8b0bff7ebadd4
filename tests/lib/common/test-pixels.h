/* Pixels of rendered textures, shared by the tests of the sink plug-in and of
 * the widget library. */
#pragma once

#include <gtk/gtk.h>

namespace test {

// Four straight (not premultiplied) 8-bit channels in r, g, b, a order, matching the byte layout
// that Pixels reads back; near compares them one channel at a time.
struct Rgba {
  guint8 r, g, b, a;
};

/* Pixels of a rendered texture, read back as straight RGBA. */
class Pixels {
public:
  // Downloads the whole texture once into a tightly packed buffer with a stride of width * 4
  // bytes, so a 16x8 texture takes 512 bytes. The product is formed in gsize so it cannot overflow
  // gint.
  explicit Pixels(GdkTexture *texture)
      : width_(gdk_texture_get_width(texture)), height_(gdk_texture_get_height(texture)),
        data_(static_cast<guint8 *>(g_malloc(static_cast<gsize>(width_) * height_ * 4))) {
    GdkTextureDownloader *downloader = gdk_texture_downloader_new(texture);
    // Whatever the texture stores, GDK converts it to straight RGBA bytes, so at() can read
    // channels at offsets 0 to 3.
    gdk_texture_downloader_set_format(downloader, GDK_MEMORY_R8G8B8A8);
    gdk_texture_downloader_download_into(downloader, data_, static_cast<gsize>(width_) * 4);
    gdk_texture_downloader_free(downloader);
  }
  ~Pixels() { g_free(data_); }
  // Copying is deleted because the destructor frees data_, and a copy would free it a second time.
  Pixels(const Pixels &) = delete;
  Pixels &operator=(const Pixels &) = delete;

  gint width() const { return width_; }
  gint height() const { return height_; }
  // There is no bounds check: x must lie in [0, width) and y in [0, height). For example, (3, 2)
  // on a width of 16 reads offset (2 * 16 + 3) * 4 = 140.
  Rgba at(gint x, gint y) const {
    const guint8 *p = data_ + (static_cast<gsize>(y) * width_ + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }

private:
  // Both sizes must stay declared before data_, because the constructor's allocation reads them in
  // initialisation order.
  gint width_, height_;
  guint8 *data_;
};

// The guint8 channels are promoted to int before subtracting, so ABS sees real differences. For
// example, 3 - 250 gives -247, which is far outside the default tolerance of 8.
inline bool near(Rgba a, Rgba b, gint tolerance = 8) {
  return ABS(a.r - b.r) <= tolerance && ABS(a.g - b.g) <= tolerance &&
         ABS(a.b - b.b) <= tolerance && ABS(a.a - b.a) <= tolerance;
}

// Aborts through g_error with both colours printed, using near's default tolerance of 8.
#define TEST_ASSERT_COLOR(pixels, x, y, expected)                                              \
  G_STMT_START {                                                                               \
    const test::Rgba got_ = (pixels).at((x), (y));                                             \
    const test::Rgba want_ = (expected);                                                       \
    if (!test::near(got_, want_))                                                              \
      g_error("pixel (%d, %d): got %u,%u,%u,%u, expected %u,%u,%u,%u", (int)(x), (int)(y),     \
              got_.r, got_.g, got_.b, got_.a, want_.r, want_.g, want_.b, want_.a);             \
  }                                                                                            \
  G_STMT_END

constexpr Rgba black = {0, 0, 0, 255};
constexpr Rgba red = {255, 0, 0, 255};
constexpr Rgba green = {0, 255, 0, 255};
constexpr Rgba blue = {0, 0, 255, 255};
constexpr Rgba white = {255, 255, 255, 255};
constexpr Rgba transparent = {0, 0, 0, 0};

} // namespace test
