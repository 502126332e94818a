#include <cmath>
#include <limits>

#include "engine/bound.h"

int32_t cell_count_bound(int32_t width, int32_t height, int32_t min_size) {
  const double m = double(min_size);
  const double a = double(width) / m;
  const double b = double(height) / m;
  const double product = b * a;
  // Division by 0 gives +inf (or NaN for an empty side); neither has an integer value.
  if (!std::isfinite(product)) return 0;
  if (product >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  // Only a negative side gets here; the conversion of anything lower is undefined.
  if (product <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return int32_t(product);
}
