/*
 * Draws samples, grows a cell from each in waves, then hands the pixels of cells that stayed too
 * small to a near valid sample and copies the colours. Validity can be judged only after growth
 * ends, when the counts are complete.
 */
#include "tests/support/reference_mosaic.h"

#include <cmath>
#include <limits>

void reference_grow(int32_t W, int32_t H, const std::vector<int32_t>& sample_x,
                    const std::vector<int32_t>& sample_y, std::vector<std::vector<int32_t>>& owner,
                    std::vector<int32_t>& counts, ProgressRecorder& progress) {
  const int32_t n = int32_t(sample_x.size());
  owner.assign(size_t(W), std::vector<int32_t>(size_t(H), -1));
  counts.assign(size_t(n), 0);
  std::vector<int64_t> wave, next;
  for (int32_t i = 0; i < n; ++i) {
    wave.push_back(int64_t(sample_y[i]) * W + sample_x[i]);
    // When two samples share a pixel the later one owns it; both wave entries then grow for that
    // owner, and the earlier sample's count stays 0. A sample's own pixel is never counted.
    owner[sample_x[i]][sample_y[i]] = i;
  }
  // W * H parts for growth and W for the output columns: a 4 x 3 image has 16, so growth ends at
  // 12 / 16 = 0.75.
  const double total = double(W) * (double(H) + 1);
  int64_t claimed = 0;
  if (n > 0) {
    do {
      next.clear();
      for (int64_t index : wave) {
        const int32_t x = int32_t(index % W), y = int32_t(index / W);
        const int32_t s = owner[x][y];
        const int32_t nx[4] = {x - 1, x + 1, x, x};
        const int32_t ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
          if (nx[k] < 0 || nx[k] >= W || ny[k] < 0 || ny[k] >= H) continue;
          if (owner[nx[k]][ny[k]] != -1) continue;
          owner[nx[k]][ny[k]] = s;
          ++counts[s];
          next.push_back(int64_t(ny[k]) * W + nx[k]);
        }
      }
      claimed += int64_t(next.size());
      progress.update(double(claimed) / total);
      wave.swap(next);
    } while (!wave.empty());
  }
  progress.update(double(W) * double(H) / total);
}

ReferenceResult reference_mosaic(const std::vector<std::vector<ReferencePixel>>& source,
                                 int32_t nb_cell, int32_t min_size, uint32_t state) {
  ReferenceResult r;
  const int32_t W = int32_t(source.size()), H = int32_t(source[0].size()), n = nb_cell;
  r.progress.init("Shardweave...");
  auto next = [&state] {
    state = state * 214013u + 2531011u;
    return int64_t((state >> 16) & 32767u);
  };
  for (int32_t i = 0; i < n; ++i) {
    // 32767 * 32769 is 2^30 - 1, so even the largest draw gives at most W - 1. x must be drawn
    // before y to keep the sequence.
    r.sample_x.push_back(int32_t(next() * W * 32769 / (int64_t(1) << 30)));
    r.sample_y.push_back(int32_t(next() * H * 32769 / (int64_t(1) << 30)));
  }
  reference_grow(W, H, r.sample_x, r.sample_y, r.owner, r.counts, r.progress);
  std::vector<bool> valid(static_cast<size_t>(n));
  // The test is strict: with min_size 10, a sample that claimed 10 pixels is not valid.
  for (int32_t i = 0; i < n; ++i) valid[i] = r.counts[i] > min_size;
  r.pixels.assign(size_t(W), std::vector<ReferencePixel>(size_t(H)));
  const double total = double(W) * (double(H) + 1);
  for (int32_t x = 0; x < W; ++x) {
    for (int32_t y = 0; y < H; ++y) {
      int32_t o = r.owner[x][y];
      if (!valid[o]) {
        float best = std::numeric_limits<float>::infinity();
        o = 0;
        for (int32_t i = 0; i < n; ++i) {
          if (!valid[i]) continue;
          const int64_t dx = x - r.sample_x[i], dy = y - r.sample_y[i];
          const double d = std::sqrt(double(dx * dx + dy * dy));
          // best is rounded to float but compared as double, so ties depend on the rounding:
          // sqrt(2) rounds down and the earlier sample stays, sqrt(5) rounds up and a later equal
          // one wins.
          if (double(best) > d) best = float(d), o = i;
        }
        r.owner[x][y] = o;
      }
      r.pixels[x][y] = source[r.sample_x[o]][r.sample_y[o]];
    }
    r.progress.update((double(W) * H + x + 1) / total);
  }
  return r;
}

// Keeps the scan order and float rounding of reference_mosaic, without which ties would resolve
// differently.
int32_t reference_nearest(int32_t x, int32_t y, const std::vector<int32_t>& sample_x,
                          const std::vector<int32_t>& sample_y, const std::vector<bool>& valid) {
  float best = std::numeric_limits<float>::infinity();
  int32_t o = 0;
  for (size_t i = 0; i < sample_x.size(); ++i) {
    if (!valid[i]) continue;
    const int64_t dx = x - sample_x[i], dy = y - sample_y[i];
    const double d = std::sqrt(double(dx * dx + dy * dy));
    if (double(best) > d) best = float(d), o = int32_t(i);
  }
  return o;
}
