// What one mosaic pass takes from the heap, so the caller can refuse before allocating.
#include <cstddef>
#include <limits>

#include "engine/large_block.h"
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
  const size_t sides = add(w, h);
  // A block of more than SIZE_LIMIT / 16 would not even have a size: count it as all.
  auto block = [](size_t count, size_t entry) {
    return count > SIZE_LIMIT / 32 ? SIZE_LIMIT : entry == sizeof(Pixel)
                                                      ? large_block_bytes<Pixel>(count)
                                                      : large_block_bytes<int32_t>(count);
  };
  // Source and destination grid, the records and the column table of each; the owner
  // table lives in the destination's records.
  size_t need = mul(add(block(pixels, sizeof(Pixel)), mul(w, sizeof(Pixel*))), 2);
  // sample_x, sample_y and counts, 4 bytes each, the valid flag and the colour under
  // each sample.
  need = add(need, mul(n, 3 * sizeof(int32_t) + sizeof(uint8_t) + sizeof(Pixel)));
  // A 20-byte record per seed pixel, from the growth to the end of the fill. The growth
  // adds a label per sample, a key and a rank per row and a histogram of distances,
  // freed before the fill; the fill a flag per seed pixel and the bucket index of the
  // surviving samples, 12 bytes each, with two tables of bucket offsets, about one
  // bucket for every two samples plus a row and a column.
  const size_t seeds = pixels < n ? pixels : n;
  need = add(need, mul(seeds, 20));
  const size_t growth = add(mul(n, 4), add(mul(h, 12), mul(sides, 4)));
  // Then the candidate lists of one column of buckets: a 16-byte header and room for
  // LIST_CAPACITY samples (or n, when fewer) of 4 bytes for each row of buckets.
  size_t index = add(mul(n, 12), mul(add(add(n / 2, sides), 2), 8));
  const size_t rows = size_t(ValidSampleIndex::bucket_rows(W, H, nb_cell));
  const size_t room = n < size_t(ValidSampleIndex::LIST_CAPACITY) ? n : ValidSampleIndex::LIST_CAPACITY;
  index = add(add(index, mul(rows, 16 + 4 * room)), seeds);
  return add(need, growth > index ? growth : index);
}
