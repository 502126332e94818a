// The upper bound of the cell count a dialog offers for a drawable.
#pragma once

#include <cstdint>

// (H / m) * (W / m) in double precision, truncated. A min_size of 0 gives 0; a product
// past the 32-bit range gives INT32_MAX (INT32_MIN below it, which only a negative side
// can reach).
int32_t cell_count_bound(int32_t width, int32_t height, int32_t min_size);

// Whether the pass covers a W x H image: its pixel indices and its progress scale
// W * (H + 1) are 32-bit signed. Every face refuses a larger image with this rule.
inline bool mosaic_size_supported(int64_t W, int64_t H) {
  return W >= 0 && H >= 0 && W <= INT32_MAX && H <= INT32_MAX && W * (H + 1) <= INT32_MAX;
}
