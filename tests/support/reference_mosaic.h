// A slow, literal reading of the mosaic pass, kept apart from the engine so that the
// engine's faster code can be compared with it: per-pixel column tables, one division
// per wave entry, bounds tests, and the nearest search as a scan over every sample.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/progress_recorder.h"

struct ReferencePixel {
  int32_t r, g, b, a;
  bool operator==(const ReferencePixel& o) const {
    return r == o.r && g == o.g && b == o.b && a == o.a;
  }
};

struct ReferenceResult {
  std::vector<int32_t> sample_x, sample_y, counts;
  std::vector<std::vector<int32_t>> owner;         // owner[x][y] after the fill
  std::vector<std::vector<ReferencePixel>> pixels; // output, [x][y]
  ProgressRecorder progress;
};

// source is [x][y]; generator_state is the generator's state before the pass.
ReferenceResult reference_mosaic(const std::vector<std::vector<ReferencePixel>>& source,
                                 int32_t nb_cell, int32_t min_size, uint32_t generator_state = 1);

// The growth alone, from given samples: owner[x][y] and counts, and its reports.
void reference_grow(int32_t W, int32_t H, const std::vector<int32_t>& sample_x,
                    const std::vector<int32_t>& sample_y, std::vector<std::vector<int32_t>>& owner,
                    std::vector<int32_t>& counts, ProgressRecorder& progress);

// The nearest search alone: the valid sample nearest to (x, y) by a scan over every
// sample, the best distance kept in single precision; 0 when none is valid.
int32_t reference_nearest(int32_t x, int32_t y, const std::vector<int32_t>& sample_x,
                          const std::vector<int32_t>& sample_y, const std::vector<bool>& valid);
