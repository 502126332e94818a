// Checks a layer that GIMP rendered against the engine's own result.
// usage: mosaic_compare SOURCE.png RESULT.png NB_CELL MIN_SIZE
// Reads both PNGs, runs the pass on SOURCE with a fresh generator (every plug-in call
// is a fresh process) and compares every pixel of RESULT. Exit 0 when all match.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

#include "engine/sampling.h"
#include "engine/mosaic.h"

namespace {

// Copies the decoded image into a grid indexed by column, then row. On failure it prints the
// reason and returns false with the grid untouched.
bool read_png(const char* file, PixelGrid& grid) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, &error);
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "%s: %s\n", file, error->message);
    g_error_free(error);
    return false;
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  grid.resize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows can end in padding, so y steps by the stride, not by w * channels. With 3 channels
      // and a stride of 16, pixel (2, 1) starts at byte 16 + 6 = 22.
      const guchar* p = data + ptrdiff_t(y) * stride + ptrdiff_t(x) * channels;
      // Without an alpha channel there is no p[3] to read; 255 lets such a file match an opaque
      // one that has alpha.
      grid.columns[x][y] = Pixel{p[0], p[1], p[2], alpha ? p[3] : 255};
    }
  // data points into the pixbuf, so the reference is dropped only after the copy.
  g_object_unref(pixbuf);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SOURCE.png RESULT.png NB_CELL MIN_SIZE\n", argv[0]);
    return 2;
  }
  PixelGrid source, result;
  if (!read_png(argv[1], source) || !read_png(argv[2], result)) return 2;
  // The loop below indexes both grids by the source's size, so a difference must end the run
  // first. It exits with 1, as differing pixels do; 2 means bad usage or an unreadable file.
  if (source.width != result.width || source.height != result.height) {
    std::fprintf(stderr, "size %dx%d, expected %dx%d\n", result.width, result.height, source.width,
                 source.height);
    return 1;
  }
  PixelGrid expected;
  expected.resize(source.width, source.height);
  NullProgress progress;
  SampleRand rand;
  mosaic_pass(source, expected, std::atoi(argv[3]), std::atoi(argv[4]), progress, rand);
  long mismatches = 0;
  for (int x = 0; x < source.width; ++x)
    for (int y = 0; y < source.height; ++y) {
      const Pixel& e = expected.columns[x][y];
      const Pixel& r = result.columns[x][y];
      if (e.r != r.r || e.g != r.g || e.b != r.b || e.a != r.a) {
        // Five mismatches are printed, but the count covers them all.
        if (mismatches++ < 5)
          std::fprintf(stderr, "(%d, %d): got %d %d %d %d, expected %d %d %d %d\n", x, y, r.r, r.g,
                       r.b, r.a, e.r, e.g, e.b, e.a);
      }
    }
  if (mismatches != 0) {
    std::fprintf(stderr, "%s: %ld of %d pixels differ\n", argv[2], mismatches,
                 source.width * source.height);
    return 1;
  }
  std::printf("%s: all %d pixels match\n", argv[2], source.width * source.height);
  return 0;
}
