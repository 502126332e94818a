// What one mosaic pass takes from the heap, so the caller can refuse before allocating.
#include <algorithm>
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
  // A block of count entries of `entry` bytes as the heap gives it: from 2 MiB up in
  // whole 2 MiB. One of more than SIZE_LIMIT / 32 would not even have a size.
  auto block = [](size_t count, size_t entry) {
    if (count > SIZE_LIMIT / 32) return SIZE_LIMIT;
    const size_t bytes = std::max<size_t>(count, 1) * entry;
    return bytes < HUGE_PAGE ? bytes : (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  };
  // The grid the drawable is read into and painted over, its records and its column
  // table; the owner table lives in its records. Then the samples' coordinates and the
  // seed pixel each lies on, and per seed pixel a 20-byte record and the colour under
  // it, from before the growth to the end of the fill.
  const size_t seeds = pixels < n ? pixels : n;
  size_t need = add(block(pixels, sizeof(Pixel)), mul(w, sizeof(Pixel*)));
  if (n > 0) need = add(need, add(mul(block(n, 4), 3), add(block(seeds, 20), block(seeds, sizeof(Pixel)))));
  // The growth first sorts the samples into columns, 8 bytes each, with a start and a
  // fill position per column or a first and a last sample per row; then it keeps a key
  // and a rank per row and a histogram of distances.
  const size_t growth = n == 0 ? 0
                               : std::max(add(add(block(n, 8), mul(add(w, 1), 4)), std::max(mul(w, 4), mul(h, 8))),
                                          add(mul(h, 16), mul(w, 4)));
  // The fill: a valid flag per sample and per seed pixel, and the bucket index of the
  // surviving samples, 12 bytes each, with two tables of bucket offsets, about one bucket
  // for every two samples plus a row and a column; then the candidate lists of one
  // column of buckets: a 16-byte header and room for LIST_CAPACITY samples (or n, when
  // fewer) of 12 bytes for each row of buckets.
  size_t index = 0;
  if (n > 0) {
    const size_t buckets = add(add(n / 2, sides), 2);
    index = add(add(block(n, 1), block(seeds, 1)), add(block(n, 12), mul(block(buckets, 4), 2)));
    const size_t rows = size_t(ValidSampleIndex::bucket_rows(W, H, nb_cell));
    const size_t room = n < size_t(ValidSampleIndex::LIST_CAPACITY) ? n : ValidSampleIndex::LIST_CAPACITY;
    index = add(index, mul(rows, 16 + 12 * room));
  }
  return add(need, std::max(growth, index));
}
