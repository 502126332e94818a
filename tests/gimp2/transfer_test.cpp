// load and store through the double's tiles of 4 x 3 (64 x 64 for a drawable above a
// megapixel), each with guard bytes after it: a 10 x 7 drawable is nine tiles of four
// sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gimp2/render.h"
#include "gimp2/transfer.h"
#include "engine/mosaic.h"
#include "engine/pixel_grid.h"
#include "tests/gimp2/fakes/fake_gimp.h"

namespace {

constexpr int32_t W = 10, H = 7;

struct Source { gint32 image, drawable; };
Source source(int32_t w, int32_t h, bool alpha) {
  fake::reset();
  const gint32 image = fake::add_image();
  return {image, fake::add_drawable(image, w, h, fake::Kind::rgb, alpha)};
}

const guchar* byte_at(const fake::Drawable& d, const std::vector<guchar>& bytes, int32_t x, int32_t y) {
  return &bytes[(size_t(y) * size_t(d.width) + size_t(x)) * d.bpp];
}

TEST(Load, CopiesEveryPortionAlphaOr255) {
  struct Case { const char* name; int32_t w, h; bool alpha; int tiles; };
  const Case cases[] = {{"rgb_10x7", W, H, false, 9}, {"rgba_10x7", W, H, true, 9},
                        {"rgb_1x1", 1, 1, false, 1}, {"rgba_4x3_one_tile", 4, 3, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Source s = source(c.w, c.h, c.alpha);
    GimpDrawable* handle = gimp_drawable_get(s.drawable);
    PixelGrid grid;
    grid.resize(2, 2);  // replaced by the drawable's size
    load(grid, handle);
    gimp_drawable_detach(handle);
    EXPECT_EQ(fake::count("gimp_tile_ref"), c.tiles);
    EXPECT_EQ(fake::count("gimp_tile_unref"), c.tiles);
    EXPECT_EQ(fake::host().tiles_left_referenced, 0);
    const fake::Drawable& d = fake::host().drawables.at(s.drawable);
    ASSERT_EQ(grid.width, c.w);
    ASSERT_EQ(grid.height, c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const guchar* p = byte_at(d, d.pixels, x, y);
        const Pixel& q = grid.columns[x][y];
        ASSERT_TRUE(q.r == p[0] && q.g == p[1] && q.b == p[2] && q.a == (c.alpha ? p[3] : 255))
            << x << "," << y;
      }
  }
}

// Channels cut to their low 8 bits; without alpha three bytes a pixel, every byte of
// every tile written, nothing past a tile's end, and no tile fetched only to be
// overwritten.
TEST(Store, WritesTheLow8BitsOfEveryPixelIntoTheShadow) {
  const int32_t values[] = {0, 255, 256, -1, 511, 300, -256, 1000};  // 0 255 0 255 255 44 0 232
  for (const bool alpha : {true, false}) {
    SCOPED_TRACE(alpha ? "rgba" : "rgb");
    const Source s = source(W, H, alpha);
    fake::Drawable& d = fake::host().drawables.at(s.drawable);
    PixelGrid grid;
    grid.resize(W, H);
    for (int32_t x = 0; x < W; ++x)
      for (int32_t y = 0; y < H; ++y) {
        const size_t i = size_t(x) * 3 + size_t(y);
        grid.columns[x][y] = Pixel{values[i % 8], values[(i + 1) % 8], values[(i + 3) % 8],
                                   values[(i + 5) % 8]};
      }
    const std::vector<guchar> pixels_before = d.pixels;
    GimpDrawable* handle = gimp_drawable_get(s.drawable);
    store(grid, handle);
    gimp_drawable_detach(handle);
    EXPECT_FALSE(fake::host().padding_overwritten);
    EXPECT_EQ(fake::host().tiles_left_referenced, 0);
    EXPECT_EQ(fake::count("gimp_tile_ref"), 0);
    EXPECT_EQ(fake::count("gimp_tile_ref_zero"), 9);
    EXPECT_EQ(d.pixels, pixels_before) << "store writes the shadow only";
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const guchar* p = byte_at(d, d.shadow, x, y);
        const Pixel& q = grid.columns[x][y];
        ASSERT_TRUE(p[0] == guchar(q.r & 255) && p[1] == guchar(q.g & 255) &&
                    p[2] == guchar(q.b & 255))
            << x << "," << y;
        if (alpha) {
          ASSERT_EQ(p[3], guchar(q.a & 255)) << x << "," << y;
        }
      }
  }
}

// From a megapixel up other threads copy the tiles while this one takes them and hands
// them back: every pixel arrives both ways, and every tile taken is released once, after
// its copy.
TEST(Transfers, LargeDrawablesCopiedOnSeveralThreads) {
  constexpr int32_t w = 1100, h = 1000;  // 18 x 16 tiles of 64 x 64, the last ones short
  constexpr int tiles = 18 * 16;
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "rgba" : "rgb");
    const Source s = source(w, h, alpha);
    fake::host().tile_width = fake::host().tile_height = 64;
    fake::Drawable& d = fake::host().drawables.at(s.drawable);
    d.pixels.resize(size_t(w) * size_t(h) * d.bpp);
    for (size_t i = 0; i < d.pixels.size(); ++i) d.pixels[i] = guchar(i * 37 + i / 4099 * 11 + 5);
    GimpDrawable* handle = gimp_drawable_get(s.drawable);
    PixelGrid grid;
    load(grid, handle);
    store(grid, handle);  // into the same drawable's shadow
    gimp_drawable_detach(handle);
    EXPECT_EQ(fake::host().tiles_left_referenced, 0);
    EXPECT_FALSE(fake::host().padding_overwritten);
    EXPECT_EQ(fake::count("gimp_tile_ref"), tiles);
    EXPECT_EQ(fake::count("gimp_tile_ref_zero"), tiles);
    EXPECT_EQ(fake::count("gimp_tile_unref"), 2 * tiles);
    for (int32_t x = 0; x < w; x += 7)
      for (int32_t y = 0; y < h; ++y) {
        const guchar* p = byte_at(d, d.pixels, x, y);
        const Pixel& q = grid.columns[x][y];
        ASSERT_TRUE(q.r == p[0] && q.g == p[1] && q.b == p[2] && q.a == (alpha ? p[3] : 255)) << x << "," << y;
      }
    ASSERT_TRUE(d.shadow == d.pixels) << "the shadow holds what was read";
  }
}

TEST(Store, CutsRatherThanClamps) {
  const Source s = source(1, 1, true);
  PixelGrid grid;
  grid.resize(1, 1);
  grid.columns[0][0] = Pixel{256, -1, 300, 511};
  GimpDrawable* handle = gimp_drawable_get(s.drawable);
  store(grid, handle);
  gimp_drawable_detach(handle);
  EXPECT_EQ(fake::host().drawables.at(s.drawable).shadow, (std::vector<guchar>{0, 255, 44, 255}));
}

// The host sees one call of render_mosaic in its defined order: the size, the read, the
// progress text, the end of the progress, the layer, the flushes.
TEST(RenderMosaic, HostCallsInOrder) {
  const Source s = source(W, H, true);
  GimpDrawable* handle = gimp_drawable_get(s.drawable);
  fake::host().calls.clear();
  ASSERT_EQ(render_mosaic(handle, s.image, 5, 1), LayerResult::added);
  const std::vector<std::string> calls = fake::host().calls;
  gimp_drawable_detach(handle);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "gimp_drawable_width");
  EXPECT_EQ(calls[1], "gimp_drawable_height");
  // Each of these comes once, after the ones before it.
  const char* const milestones[] = {"gimp_tile_ref", "gimp_progress_init", "gimp_progress_end",
                                    "gimp_layer_new", "gimp_tile_ref_zero", "gimp_drawable_merge_shadow"};
  size_t at = 2;
  for (const char* call : milestones) {
    SCOPED_TRACE(call);
    const std::string name = call;
    EXPECT_EQ(fake::count(call), name == "gimp_tile_ref" || name == "gimp_tile_ref_zero" ? 9 : 1);
    const auto found = std::find(calls.begin() + std::ptrdiff_t(at), calls.end(), call);
    ASSERT_NE(found, calls.end());
    at = size_t(found - calls.begin()) + 1;
  }
  EXPECT_EQ(calls.back(), "gimp_displays_flush");
}

}  // namespace
