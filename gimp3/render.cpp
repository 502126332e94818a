#include "gimp3/render.h"

#include <limits>
#include <memory>
#include <thread>

#include "engine/memory.h"
#include "engine/sampling.h"
#include "gimp3/progress_gimp.h"

namespace {

int32_t thread_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int32_t(n);
}

constexpr size_t SIZE_LIMIT = std::numeric_limits<size_t>::max();
size_t add(size_t a, size_t b) { return a > SIZE_LIMIT - b ? SIZE_LIMIT : a + b; }
size_t mul(size_t a, size_t b) { return b != 0 && a > SIZE_LIMIT / b ? SIZE_LIMIT : a * b; }

// A source with alpha has the layer's layout, so the mosaic is painted over it.
bool in_place(const PixelLayout& layout) { return layout.pixel_bytes == layout.layer_pixel_bytes; }

}  // namespace

size_t render_memory_need(int32_t W, int32_t H, int32_t nb_cell, const PixelLayout& layout) {
  const size_t pixels = mul(size_t(W), size_t(H));
  size_t need = mul(pixels, layout.pixel_bytes);
  if (!in_place(layout)) need = add(need, mul(pixels, layout.layer_pixel_bytes));
  return add(need, mosaic_buffer_memory_need(W, H, nb_cell, layout.pixel_bytes, thread_count()));
}

GimpLayer* render_mosaic(GimpImage* image, GimpDrawable* drawable, const PixelLayout& layout,
                         int32_t nb_cell, int32_t min_size, GError** error) {
  const int32_t W = gimp_drawable_get_width(drawable), H = gimp_drawable_get_height(drawable);
  const size_t pixels = size_t(W) * size_t(H);
  // Not value-initialised: every byte is written by the read or by the pass.
  std::unique_ptr<unsigned char[]> source_bytes(new unsigned char[pixels * layout.pixel_bytes]);
  const ImageBuffer source{source_bytes.get(), W, H, layout.pixel_bytes, size_t(W) * layout.pixel_bytes};
  std::unique_ptr<unsigned char[]> layer_bytes;
  ImageBuffer destination = source;
  if (!in_place(layout)) {
    layer_bytes.reset(new unsigned char[pixels * layout.layer_pixel_bytes]);
    destination = ImageBuffer{layer_bytes.get(), W, H, layout.layer_pixel_bytes,
                              size_t(W) * layout.layer_pixel_bytes};
  }
  read_pixels(drawable, layout, source);

  GimpProgress progress;
  // Every render starts the generator afresh, so it gives the cells of a fresh process.
  SampleRand rand;
  mosaic_pass_buffer(source, destination, nb_cell, min_size, progress, rand,
                     in_place(layout) ? nullptr : layout.opaque_alpha, thread_count());
  // From here on the image changes; the progress bar, and its cancel button, go first.
  gimp_progress_end();
  if (!in_place(layout)) source_bytes.reset();  // the source is not needed any more

  GimpLayer* layer = emit_layer(image, drawable, "shardweave", layout, destination, error);
  if (layer != nullptr) gimp_displays_flush();
  return layer;
}
