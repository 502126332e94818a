// What one mosaic pass takes from the heap, so the caller can refuse before allocating.
#include <cstddef>
#include <limits>

#include "engine/mosaic.h"

namespace {

constexpr size_t SIZE_LIMIT = std::numeric_limits<size_t>::max();

// Saturating, so an absurd request reads as "more than any machine has".
size_t add(size_t a, size_t b) { return a > SIZE_LIMIT - b ? SIZE_LIMIT : a + b; }
size_t mul(size_t a, size_t b) { return b != 0 && a > SIZE_LIMIT / b ? SIZE_LIMIT : a * b; }

}  // namespace

size_t mosaic_memory_need(int32_t W, int32_t H, int32_t nb_cell) {
  const size_t w = W > 0 ? size_t(W) : 0, h = H > 0 ? size_t(H) : 0;
  const size_t n = nb_cell > 0 ? size_t(nb_cell) : 0;
  const size_t pixels = mul(w, h);
  // Source and destination grid: the records and the column table of each.
  const size_t grid = add(mul(pixels, sizeof(Pixel)), mul(w, sizeof(Pixel*)));
  size_t need = mul(grid, 2);
  need = add(need, mul(pixels, sizeof(int32_t)));  // owner
  // The two wave buffers; the first also holds every seed when there are more samples than pixels.
  need = add(need, mul(add(pixels > n ? pixels : n, pixels), sizeof(int32_t)));
  // sample_x, sample_y and counts, 4 bytes each, and the valid flag.
  need = add(need, mul(n, 3 * sizeof(int32_t) + sizeof(uint8_t)));
  return need;
}
