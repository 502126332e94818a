// The upper bound of the cell count a dialog offers for a drawable.
#pragma once

#include <cstdint>

// (H / m) * (W / m) in double precision, truncated. A min_size of 0 gives 0; a product
// past the 32-bit range gives INT32_MAX (INT32_MIN below it, which only a negative side
// can reach).
int32_t cell_count_bound(int32_t width, int32_t height, int32_t min_size);
