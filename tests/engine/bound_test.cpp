// The upper bound of the dialog's cell count, computed from the drawable's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/bound.h"

namespace {

struct BoundCase {
  const char* name;
  int32_t width, height, min_size, bound;
};

const BoundCase BOUND_CASES[] = {
    {"w64_h48", 64, 48, 3, 341},
    {"w30_h30", 30, 30, 3, 100},
    // (81 / 3.0) * (13 / 3.0) rounds to just below 117.
    {"w13_h81_rounds_down", 13, 81, 3, 116},
    {"w81_h13_rounds_down", 81, 13, 3, 116},
    {"w1_h1", 1, 1, 3, 0},
    {"w20_h20", 20, 20, 3, 44},
    {"w9_h9_below_lower_bound", 9, 9, 3, 9},
    // Both quotients are +inf, or NaN for an empty side.
    {"min_size_0", 30, 30, 0, 0},
    {"min_size_0_empty_side", 0, 30, 0, 0},
    {"min_size_minus_3", 20, 20, -3, 44},
    {"min_size_minus_3_rounds_down", 13, 81, -3, 116},
    {"min_size_int32_min", 64, 48, INT32_MIN, 0},
    {"min_size_1_fits_exactly", INT32_MAX, 1, 1, INT32_MAX},
    {"product_2_pow_31", 65536, 32768, 1, INT32_MAX},
    {"huge_drawable", 524288, 524288, 3, INT32_MAX},
    {"largest_drawable", INT32_MAX, INT32_MAX, 3, INT32_MAX},
    {"largest_drawable_min_size_minus_1", INT32_MAX, INT32_MAX, -1, INT32_MAX},
    // No drawable has a negative side, but the bound still has a value for one.
    {"negative_side_past_range", INT32_MIN, 2, 1, INT32_MIN},
    {"negative_side_in_range", -7, 2, 1, -14},
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }  // else ctest lists raw bytes

class CellCountBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(CellCountBound, IsTheTruncatedProductOfTheQuotients) {
  const BoundCase& c = GetParam();
  EXPECT_EQ(cell_count_bound(c.width, c.height, c.min_size), c.bound);
}

INSTANTIATE_TEST_SUITE_P(Drawables, CellCountBound, ::testing::ValuesIn(BOUND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
