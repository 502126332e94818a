/*
 * Traces a mosaic back to its source by running the engine over pixel indices instead of colours,
 * then reading which index landed in each place. The comparison uses that map to assemble the
 * bytes each result pixel should hold, so it needs only the pixel sizes, not the format.
 */
#include "tests/support/expected_cells.h"

#include <cstdio>
#include <cstring>

#include "engine/mosaic.h"
#include "engine/progress.h"
#include "engine/sampling.h"

std::vector<int32_t> expected_cells(int32_t W, int32_t H, int32_t nb_cell, int32_t min_size) {
  PixelGrid grid, cells;
  grid.resize(W, H);
  cells.resize(W, H);
  // The index travels in the red field, so W * H must fit in int32_t. With W = 4, pixel (1, 2)
  // carries 2 * 4 + 1 = 9.
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) grid.columns[x][y] = Pixel{y * W + x, 0, 0, 0};
  NullProgress progress;
  SampleRand rand;
  mosaic_pass(grid, cells, nb_cell, min_size, progress, rand);
  std::vector<int32_t> from(size_t(W) * size_t(H));
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) from[size_t(y) * W + x] = cells.columns[x][y].r;
  return from;
}

namespace {

std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", p[i]), s += b;
  return s;
}

}  // namespace

std::string compare_mosaic(const unsigned char* source, const unsigned char* result, int32_t W, int32_t H,
                           size_t source_bytes, size_t result_bytes, int32_t nb_cell, int32_t min_size,
                           const std::vector<unsigned char>& tail) {
  const std::vector<int32_t> from = expected_cells(W, H, nb_cell, min_size);
  std::string report;
  long mismatches = 0;
  std::vector<unsigned char> want(result_bytes);
  for (size_t i = 0; i < from.size(); ++i) {
    std::memcpy(want.data(), source + size_t(from[i]) * source_bytes, source_bytes);
    // With equal pixel sizes the tail is not read, so the default empty one will do; otherwise it
    // must supply every extra byte.
    if (result_bytes > source_bytes)
      std::memcpy(want.data() + source_bytes, tail.data(), result_bytes - source_bytes);
    const unsigned char* got = result + i * result_bytes;
    if (std::memcmp(got, want.data(), result_bytes) == 0) continue;
    // Counting goes on after the fifth mismatch, for the total below.
    if (mismatches++ < 5) {
      char line[160];
      std::snprintf(line, sizeof line, "(%zu, %zu): got %s, expected %s (from (%d, %d))\n", i % size_t(W),
                    i / size_t(W), hex(got, result_bytes).c_str(), hex(want.data(), result_bytes).c_str(),
                    from[i] % W, from[i] / W);
      report += line;
    }
  }
  if (mismatches != 0) report += std::to_string(mismatches) + " of " + std::to_string(from.size()) + " pixels differ\n";
  return report;
}
