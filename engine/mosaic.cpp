// The mosaic pass: samples from the process generator, wave-by-wave cell growth,
// dissolution of small cells and the colour fill, with progress over W*(H+1) units.
#include "engine/mosaic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

SampleRand& process_sample_rand() {
  static SampleRand rand;
  return rand;
}

int32_t sample_rand() { return process_sample_rand().next(); }

void grow_cells(int32_t W, int32_t H, int32_t* owner, int32_t n, const int32_t* sample_x,
                const int32_t* sample_y, int32_t* counts, ProgressSink& progress) {
  const size_t pixels = size_t(W) * size_t(H);
  std::fill_n(owner, pixels, -1);
  // The first wave holds one entry per sample, duplicates included; later waves
  // hold at most one entry per pixel.
  std::vector<int32_t> wave(std::max(pixels, size_t(std::max(n, 0))));
  std::vector<int32_t> next(pixels);
  for (int32_t i = 0; i < n; ++i) {
    wave[size_t(i)] = sample_y[i] * W + sample_x[i];
    owner[size_t(sample_x[i]) * size_t(H) + size_t(sample_y[i])] = i;
  }
  const double total = double(W) * (double(H) + 1.0);
  if (n > 0) {
    size_t wave_size = size_t(n);
    int64_t claimed = 0;
    do {
      size_t k = 0;
      for (size_t e = 0; e < wave_size; ++e) {
        const int32_t index = wave[e];
        const int32_t x = index % W, y = index / W;
        int32_t* column = owner + size_t(x) * size_t(H);
        const int32_t s = column[y];
        auto claim = [&](int32_t* entry, int32_t packed) {
          if (*entry == -1) {
            *entry = s;
            ++counts[s];
            next[k++] = packed;
          }
        };
        if (x >= 1) claim(column - H + y, index - 1);
        if (x + 1 < W) claim(column + H + y, index + 1);
        if (y >= 1) claim(column + y - 1, index - W);
        if (y + 1 < H) claim(column + y + 1, index + W);
      }
      claimed += int64_t(k);
      progress.update(double(claimed) / total);
      wave.swap(next);
      wave_size = k;
    } while (wave_size > 0);
  }
  progress.update(double(pixels) / total);
}

int32_t nearest_valid_sample(int32_t x, int32_t y, const int32_t* sample_x, const int32_t* sample_y,
                             const uint8_t* valid, int32_t n) {
  float best = std::numeric_limits<float>::infinity();
  int32_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!valid[i]) continue;
    const int32_t dx = x - sample_x[i], dy = y - sample_y[i];
    const int32_t s = dx * dx + dy * dy;
    const double d = std::sqrt(double(s));
    if (double(best) > d) {
      best = float(d);
      result = i;
    }
  }
  return result;
}

void mosaic_pass(const PixelGrid& source, PixelGrid& destination, int32_t nb_cell, int32_t min_size,
                 ProgressSink& progress, SampleRand& rand) {
  const int32_t W = source.width, H = source.height, n = nb_cell;
  progress.init("Shardweave...");
  const size_t samples = static_cast<size_t>(n);
  std::vector<int32_t> sample_x(samples), sample_y(samples), counts(samples);
  std::vector<int32_t> owner(size_t(W) * size_t(H));
  std::vector<uint8_t> valid(samples);

  for (int32_t i = 0; i < n; ++i) {
    sample_x[size_t(i)] = sample_coordinate(rand.next(), W);
    sample_y[size_t(i)] = sample_coordinate(rand.next(), H);
    counts[size_t(i)] = 0;
  }
  grow_cells(W, H, owner.data(), n, sample_x.data(), sample_y.data(), counts.data(), progress);
  for (int32_t i = 0; i < n; ++i) valid[size_t(i)] = counts[size_t(i)] > min_size ? 1 : 0;

  const double total = double(W) * (double(H) + 1.0);
  for (int32_t x = 0; x < W; ++x) {
    int32_t* owner_column = owner.data() + size_t(x) * size_t(H);
    Pixel* out = destination.columns[x];
    for (int32_t y = 0; y < H; ++y) {
      int32_t o = owner_column[y];
      if (!valid[size_t(o)]) {
        o = nearest_valid_sample(x, y, sample_x.data(), sample_y.data(), valid.data(), n);
        owner_column[y] = o;
      }
      out[y] = source.columns[sample_x[size_t(o)]][sample_y[size_t(o)]];
    }
    progress.update((double(W) * double(H) + double(x) + 1.0) / total);
  }
}
