/*
 * Feeds table samples to the placement template in index order, which decides priority and label.
 */
#include "engine/seeds.h"

void place_seeds(int32_t W, int32_t H, int32_t n, const int32_t* sample_x, const int32_t* sample_y,
                 Seeds& seeds) {
  place_seeds(W, H, n, [&](auto visit) {
    for (int32_t i = 0; i < n; ++i) visit(i, sample_x[i], sample_y[i]);
  }, seeds);
}
