// What one mosaic pass takes from the heap, so the caller can refuse before allocating.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "engine/large_block.h"
#include "engine/memory.h"
#include "engine/nearest_index.h"
#include "engine/pixel_grid.h"
#include "engine/growth.h"
#include "engine/mosaic.h"

namespace {

constexpr size_t SIZE_LIMIT = std::numeric_limits<size_t>::max();

// Saturating, so an absurd request reads as "more than any machine has".
size_t add(size_t a, size_t b) { return a > SIZE_LIMIT - b ? SIZE_LIMIT : a + b; }
size_t mul(size_t a, size_t b) { return b != 0 && a > SIZE_LIMIT / b ? SIZE_LIMIT : a * b; }

// A block of count entries of `entry` bytes as the heap gives it: from 2 MiB up in
// whole 2 MiB. One of more than SIZE_LIMIT / 32 would not even have a size.
size_t block(size_t count, size_t entry) {
  if (count > SIZE_LIMIT / 32) return SIZE_LIMIT;
  const size_t bytes = std::max<size_t>(count, 1) * entry;
  return bytes < HUGE_PAGE ? bytes : (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

// What the pass takes besides the image it paints, for V lines of U pixels (columns of
// a grid, rows of a buffer), n >= 1 samples and at most `threads` threads: per_pixel
// bytes of tables of one entry per pixel and colour_bytes of colour per seed pixel.
size_t pass_need(int32_t V, int32_t U, size_t n, size_t per_pixel, size_t colour_bytes, int32_t threads) {
  const size_t v = size_t(V), u = size_t(U);
  const size_t pixels = mul(v, u);
  const size_t sides = add(v, u);
  // Placing the seed pixels: the samples sorted into lines, 8 bytes each, a start and
  // a fill position per line and thread, a first and a last sample and a mark bit (in
  // words of 64) per pixel of a line and thread, and room for a 16-byte record per seed
  // pixel and one more, with the first record of each line.
  const size_t seeds = pixels < n ? pixels : n;
  const size_t records = add(block(add(seeds, 1), 16), mul(add(v, 1), 4));
  const size_t walkers = threads > 1 && pixels >= MOSAIC_SHARED_PIXELS ? size_t(threads) : 1;
  const size_t placing =
      add(add(block(n, 8), records), add(add(mul(add(v, 1), 4), mul(mul(v, 4), walkers)),
                                         mul(add(mul(u, 8), mul(add(u / 64, 1), 8)), walkers)));
  // Then the records stay, with the colour under each seed pixel. The growth links the
  // seed pixels across the lines, 12 bytes each, with the nearest seed pixels to each
  // piece of the lines it walks, and each of its shares keeps 36 bytes per pixel of a
  // line and a histogram of distances, with four banks of it while it counts; where
  // cells are small and shared, the shares count their seeds' pixels in windows of 4
  // bytes a seed, its own columns' and a slack either side. The fill takes a valid
  // flag per seed pixel and the bucket index of the surviving ones, 16 bytes each, with
  // two tables of bucket offsets, about one bucket for every two survivors plus a row and
  // a column; each thread of the fill keeps candidate lists for one line of buckets and a
  // flag per line: a 24-byte header and room for LIST_CAPACITY survivors (or all, when
  // fewer) of 16 bytes, and of 4 bytes more in whole groups for the packed lists, for
  // each bucket across; and what the pixels of dissolved cells take when they are
  // settled at once.
  const size_t shares = size_t(growth_shares(V, U, threads));
  const size_t windows = growth_window_need(V, U, seeds, threads);
  const size_t growth = add(add(add(block(seeds, 12), growth_row_need(V, U, threads)),
                                mul(shares, add(mul(u, 36), mul(sides, 4 + 4 * 4)))), windows);
  const size_t buckets = add(add(seeds / 2, sides), 2);
  const size_t rows = size_t(ValidSampleIndex::bucket_rows(V, U, int32_t(std::min<size_t>(n, INT32_MAX))));
  const size_t room = seeds < size_t(ValidSampleIndex::LIST_CAPACITY) ? seeds : ValidSampleIndex::LIST_CAPACITY;
  const size_t group = size_t(ValidSampleIndex::PACKED_GROUP);
  const size_t list = 24 + 16 * room + 4 * ((room + group - 1) / group * group);
  const size_t settling = settle_memory_need(U, seeds, int32_t(walkers));
  const size_t index = add(add(add(block(seeds, 1), add(block(seeds, 16), mul(block(buckets, 4), 2))),
                               add(mul(mul(rows, list), walkers), mul(walkers, v))),
                           settling);
  const size_t tables = per_pixel == 0 ? 0 : block(pixels, per_pixel);
  const size_t painting = add(add(add(records, block(seeds, colour_bytes)), tables), std::max(growth, index));
  return std::max(placing, painting);
}

}  // namespace

size_t mosaic_memory_need(int32_t W, int32_t H, int32_t nb_cell, int32_t threads) {
  const size_t w = W > 0 ? size_t(W) : 0, h = H > 0 ? size_t(H) : 0;
  const size_t n = nb_cell > 0 ? size_t(nb_cell) : 0;
  // The grid the drawable is read into and painted over, its records and its column
  // table; the owner table lives in its records.
  const size_t need = add(block(mul(w, h), sizeof(Pixel)), mul(w, sizeof(Pixel*)));
  if (n == 0) return need;
  return add(need, pass_need(int32_t(w), int32_t(h), n, 0, sizeof(Pixel), threads));
}

size_t mosaic_buffer_memory_need(int32_t W, int32_t H, int32_t nb_cell, size_t pixel_bytes, int32_t threads) {
  const size_t w = W > 0 ? size_t(W) : 0, h = H > 0 ? size_t(H) : 0;
  const size_t n = nb_cell > 0 ? size_t(nb_cell) : 0;
  if (n == 0 || w == 0 || h == 0) return 0;
  // Rows are the lines, and a seed rank per pixel stays till the fill ends.
  return pass_need(int32_t(h), int32_t(w), n, sizeof(int32_t), pixel_bytes, threads);
}

void format_bytes(size_t bytes, char (&text)[32]) {
  const double mib = double(bytes) / (1024.0 * 1024.0);
  if (mib >= 1024.0)
    std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024.0);
  else if (mib >= 1.0)
    std::snprintf(text, sizeof text, "%.0f MiB", mib);
  else
    std::snprintf(text, sizeof text, "%.0f KiB", double(bytes) / 1024.0);
}
