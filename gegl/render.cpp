// The operation's pixel work: the whole input read into one interleaved buffer in the
// operation's format, the engine's pass painted over it, the result written back.
#include "gegl/render.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "engine/available_memory.h"
#include "engine/bound.h"
#include "engine/memory.h"
#include "engine/mosaic.h"
#include "engine/progress.h"
#include "engine/sampling.h"

namespace {

// The threads GEGL is configured for: in GIMP, the count its Preferences set.
int32_t gegl_threads() {
  gint threads = 1;
  g_object_get(gegl_config(), "threads", &threads, nullptr);
  return threads < 1 ? 1 : int32_t(threads);
}

// Rows of one image moved between a GeglBuffer and an interleaved block, spread over
// GEGL's threads: a 48-megapixel copy is memory-bound, and one thread leaves most of the
// bandwidth unused.
struct RowCopy {
  GeglBuffer* buffer;
  GeglRectangle area;  // in buffer coordinates; row 0 of `pixels` is its top row
  const Babl* format;
  unsigned char* pixels;
  size_t row_bytes;
  bool to_buffer;
};

void copy_rows(gsize offset, gsize size, gpointer data) {
  const RowCopy& copy = *static_cast<const RowCopy*>(data);
  const GeglRectangle rows{copy.area.x, copy.area.y + gint(offset), copy.area.width, gint(size)};
  unsigned char* first = copy.pixels + offset * copy.row_bytes;
  if (copy.to_buffer)
    gegl_buffer_set(copy.buffer, &rows, 0, copy.format, first, gint(copy.row_bytes));
  else
    gegl_buffer_get(copy.buffer, &rows, 1.0, copy.format, first, gint(copy.row_bytes), GEGL_ABYSS_NONE);
}

void copy_parallel(const RowCopy& copy) {
  // A thread is worth it from about a quarter of a megapixel of rows.
  const double rows_per_thread = 262144.0 / double(copy.area.width > 0 ? copy.area.width : 1);
  gegl_parallel_distribute_range(gsize(copy.area.height), rows_per_thread, copy_rows,
                                 const_cast<RowCopy*>(&copy));
}

void pass_through(GeglBuffer* input, GeglBuffer* output, const GeglRectangle& area) {
  gegl_buffer_copy(input, &area, GEGL_ABYSS_NONE, output, &area);
}

void paint(GeglBuffer* input, GeglBuffer* output, const GeglRectangle& whole, const GeglRectangle& area,
           const Babl* format, int32_t nb_cell, int32_t min_size) {
  const int32_t W = whole.width, H = whole.height;
  const size_t pixel_bytes = size_t(babl_format_get_bytes_per_pixel(format));
  // The engine's pixel indices and progress scale W * (H + 1) are 32-bit, and so are
  // GEGL's row strides.
  if (!mosaic_size_supported(W, H) || uint64_t(W) * pixel_bytes > uint64_t(G_MAXINT)) {
    g_log(SHARDWEAVE_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
          "Shardweave works on up to 2147483647 pixels, counting one extra row; this image is "
          "%d x %d. It is left as it is.",
          W, H);
    pass_through(input, output, area);
    return;
  }
  const int32_t threads = gegl_threads();
  const size_t image_bytes = size_t(W) * size_t(H) * pixel_bytes;
  const size_t engine_bytes = mosaic_buffer_memory_need(W, H, nb_cell, pixel_bytes, threads);
  const size_t need = engine_bytes > SIZE_MAX - image_bytes ? SIZE_MAX : image_bytes + engine_bytes;
  // Refused up front rather than left to the allocator: on Linux an overcommitted heap
  // does not fail, the out-of-memory killer ends a process instead, here GIMP with the
  // user's work.
  const size_t available = available_memory();
  if (need > available) {
    char need_text[32], available_text[32];
    format_bytes(need, need_text);
    format_bytes(available, available_text);
    g_log(SHARDWEAVE_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
          "Shardweave needs about %s of memory for a %d x %d image with %d cells; about %s is "
          "available. The image is left as it is.",
          need_text, W, H, nb_cell, available_text);
    pass_through(input, output, area);
    return;
  }

  // Not value-initialised: the read writes every byte.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[image_bytes]);
  const ImageBuffer pixels{bytes.get(), W, H, pixel_bytes, size_t(W) * pixel_bytes};
  copy_parallel(RowCopy{input, whole, format, pixels.data, pixels.row_bytes, false});
  NullProgress progress;
  // Every render starts the generator afresh: the preview, OK, each stroke and each
  // reload of a file give the cells of a fresh process.
  SampleRand rand;
  mosaic_pass_buffer(pixels, pixels, nb_cell, min_size, progress, rand, nullptr, threads);
  unsigned char* first = pixels.data + size_t(area.y - whole.y) * pixels.row_bytes +
                         size_t(area.x - whole.x) * pixel_bytes;
  copy_parallel(RowCopy{output, area, format, first, pixels.row_bytes, true});
}

}  // namespace

void shardweave_process(GeglBuffer* input, GeglBuffer* output, const GeglRectangle* whole,
                        const GeglRectangle* result, const Babl* format, gint nb_cell, gint min_size) {
  GeglRectangle area;
  // An empty input, or a result outside it, has nothing to paint.
  if (whole->width <= 0 || whole->height <= 0 || !gegl_rectangle_intersect(&area, whole, result)) return;
  // The property's range keeps the count at 1 and above; a caller of this function may not.
  if (nb_cell < 1) nb_cell = 1;
  // GEGL's C frames lie above this function: no exception may leave it.
  try {
    paint(input, output, *whole, area, format, nb_cell, min_size);
  } catch (const std::bad_alloc&) {
    g_log(SHARDWEAVE_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
          "Shardweave ran out of memory for a %d x %d image with %d cells. The image is left as "
          "it is; fewer cells or a smaller image need less.",
          whole->width, whole->height, nb_cell);
    pass_through(input, output, area);
  } catch (const std::exception& e) {
    g_log(SHARDWEAVE_LOG_DOMAIN, G_LOG_LEVEL_WARNING, "Shardweave failed: %s. The image is left as it is.",
          e.what());
    pass_through(input, output, area);
  } catch (...) {
    g_log(SHARDWEAVE_LOG_DOMAIN, G_LOG_LEVEL_WARNING, "Shardweave failed. The image is left as it is.");
    pass_through(input, output, area);
  }
}
