// The two raster passes of cell growth and the wave-by-wave reports they give.
#include "engine/growth.h"

#include <cstring>
#include <vector>

namespace {

// A growth key: city-block distance in the high word, the priority (the least sample
// index on the seed pixel) in the low word, so one unsigned comparison orders
// (distance, priority) pairs. UNREACHED stays above every real key also after W + H
// STEPs, as many as a pass can add to it, and does not wrap: distances stay below 2^31.
constexpr uint64_t KEY_STEP = uint64_t{1} << 32;
constexpr uint64_t UNREACHED = (uint64_t{0x7FFFFFFF} << 32) | 0xFFFFFFFFu;

}  // namespace

template <bool LABELS, size_t STRIDE, size_t KEPT_STRIDE>
void grow(int32_t W, int32_t H, int32_t* owner, void* kept, int32_t* counts, Seeds& seeds, ProgressSink& progress,
          double total) {
  const size_t pixels = size_t(W) * size_t(H);
  if (seeds.records.empty()) {
    for (size_t p = 0; p < pixels; ++p) owner[p * STRIDE] = -1;
    progress.update(double(pixels) / total);
    return;
  }
  Seed* const seed = seeds.records.data();
  const int32_t ranked = int32_t(seeds.records.size());

  // key[y] and rank[y] hold the finished key and seed rank of row y in the column
  // passed last.
  std::vector<uint64_t> keys(size_t(H), UNREACHED);
  std::vector<int32_t> ranks(size_t(H), -1);
  std::vector<int32_t> histogram(size_t(W) + size_t(H), 0);
  uint64_t* const key = keys.data();
  int32_t* const rank = ranks.data();

  for (int32_t x = 0; x < W; ++x) {
    int32_t* const column = owner + size_t(x) * size_t(H) * STRIDE;
    char* const kept_column = static_cast<char*>(kept) + size_t(x) * size_t(H) * KEPT_STRIDE;
    uint64_t above = UNREACHED;
    int32_t above_rank = -1;
    // The next seed pixel of the column and its row, or -1 past the last.
    int32_t next = seeds.start[size_t(x)];
    const int32_t end = seeds.start[size_t(x) + 1];
    int32_t next_y = next < end ? seed[next].y : -1;
    for (int32_t y = 0; y < H; ++y) {
      int32_t q;
      uint64_t k;
      if (y == next_y) {
        q = next++;
        k = uint32_t(seed[q].priority);
        next_y = next < end ? seed[next].y : -1;
      } else {
        const bool left = key[y] <= above;
        k = (left ? key[y] : above) + KEY_STEP;
        q = left ? rank[y] : above_rank;
      }
      key[y] = above = k;
      rank[y] = above_rank = column[y * STRIDE] = q;
      std::memcpy(kept_column + y * KEPT_STRIDE, &k, sizeof k);
    }
  }

  std::fill(keys.begin(), keys.end(), UNREACHED);
  std::fill(ranks.begin(), ranks.end(), -1);
  int32_t* const pixels_at = histogram.data();
  for (int32_t x = W - 1; x >= 0; --x) {
    int32_t* const column = owner + size_t(x) * size_t(H) * STRIDE;
    const char* const kept_column = static_cast<const char*>(kept) + size_t(x) * size_t(H) * KEPT_STRIDE;
    uint64_t below = UNREACHED;
    int32_t below_rank = -1;
    for (int32_t y = H - 1; y >= 0; --y) {
      const bool right = key[y] <= below;
      uint64_t k = (right ? key[y] : below) + KEY_STEP;
      int32_t q = right ? rank[y] : below_rank;
      // The forward pass reached the pixel from its seed along a shortest path, so its key
      // is the seed's own key here, or above every real key when it found no seed.
      uint64_t k_own;
      std::memcpy(&k_own, kept_column + y * KEPT_STRIDE, sizeof k_own);
      if (k_own < k) k = k_own, q = column[y * STRIDE];
      key[y] = below = k;
      rank[y] = below_rank = q;
      const int32_t distance = int32_t(k >> 32);
      column[y * STRIDE] = LABELS ? seed[q].label : q;
      ++pixels_at[distance];
      ++seed[q].claimed;
    }
  }
  // Every seed pixel lies in its own cell, so a cell claims the pixels it holds less one.
  if (counts != nullptr)
    for (int32_t q = 0; q < ranked; ++q) counts[seed[q].label] += --seed[q].claimed;
  else
    for (int32_t q = 0; q < ranked; ++q) --seed[q].claimed;

  int64_t claimed = 0;
  int32_t waves = int32_t(histogram.size()) - 1;
  while (waves > 0 && histogram[size_t(waves)] == 0) --waves;
  for (int32_t d = 1; d <= waves; ++d) {
    claimed += histogram[size_t(d)];
    progress.update(double(claimed) / total);
  }
  progress.update(double(claimed) / total);  // the last wave, which claims nothing
  progress.update(double(pixels) / total);
}


template void grow<true, 1, 8>(int32_t, int32_t, int32_t*, void*, int32_t*, Seeds&, ProgressSink&, double);
template void grow<false, 4, 16>(int32_t, int32_t, int32_t*, void*, int32_t*, Seeds&, ProgressSink&, double);
template void grow<false, 1, 8>(int32_t, int32_t, int32_t*, void*, int32_t*, Seeds&, ProgressSink&, double);

void grow_cells(int32_t W, int32_t H, int32_t* owner, int32_t n, const int32_t* sample_x,
                const int32_t* sample_y, int32_t* counts, ProgressSink& progress) {
  Seeds seeds;
  if (n > 0) place_seeds(W, H, n, sample_x, sample_y, seeds);
  LargeVector<uint64_t> keys(size_t(W) * size_t(H));
  grow<true, 1, sizeof(uint64_t)>(W, H, owner, keys.data(), counts, seeds, progress,
                                  double(W) * (double(H) + 1.0));
}
