// The pass painted over its own source, as the plug-in runs it, against the reference;
// also through mosaic_pass given the same grid as source and destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sampling.h"
#include "engine/mosaic.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/reference_mosaic.h"

namespace {

struct InPlaceCase { const char* name; int32_t W, H, nb_cell, min_size; uint32_t state; };

class InPlacePass : public testing::TestWithParam<InPlaceCase> {};
void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

TEST_P(InPlacePass, SamePixelsAndReportsAsTheReference) {
  const InPlaceCase& c = GetParam();
  for (const bool through_mosaic_pass : {false, true}) {
    SCOPED_TRACE(through_mosaic_pass ? "mosaic_pass(grid, grid)" : "mosaic_pass_in_place");
    // Every pixel distinct, alpha included: the owner table lives in the records.
    PixelGrid grid;
    grid.resize(c.W, c.H);
    std::vector<std::vector<ReferencePixel>> source(size_t(c.W));
    for (int32_t x = 0; x < c.W; ++x)
      for (int32_t y = 0; y < c.H; ++y) {
        const Pixel p{x & 255, x >> 8, y & 255, (x * 7 + y) & 255};
        grid.columns[x][y] = p;
        source[size_t(x)].push_back(ReferencePixel{p.r, p.g, p.b, p.a});
      }
    ProgressRecorder progress;
    SampleRand rand;
    rand.state = c.state;
    if (through_mosaic_pass)
      mosaic_pass(grid, grid, c.nb_cell, c.min_size, progress, rand);
    else
      mosaic_pass_in_place(grid, c.nb_cell, c.min_size, progress, rand);
    const ReferenceResult expected = reference_mosaic(source, c.nb_cell, c.min_size, c.state);
    EXPECT_EQ(progress.texts, expected.progress.texts);
    ASSERT_EQ(progress.fractions, expected.progress.fractions);
    for (int32_t x = 0; x < c.W; ++x)
      for (int32_t y = 0; y < c.H; ++y) {
        const Pixel& p = grid.columns[x][y];
        ASSERT_TRUE((ReferencePixel{p.r, p.g, p.b, p.a} == expected.pixels[size_t(x)][size_t(y)]))
            << "pixel (" << x << ", " << y << ")";
      }
  }
}

const InPlaceCase CASES[] = {
    {"one_pixel", 1, 1, 1, 3, 1},
    {"defaults_on_64x48", 64, 48, 100, 3, 1},
    {"most_cells_dissolve", 64, 48, 200, 30, 7},
    {"none_survive", 20, 10, 7, 200, 3},
    {"more_samples_than_pixels", 4, 3, 40, 0, 1},
    {"thousands_dissolving_300x200", 300, 200, 2500, 40, 12345},
    {"dense_dissolving_300x200", 300, 200, 20000, 3, 99},
    {"few_dissolving_300x200", 300, 200, 5000, 3, 77},
};
INSTANTIATE_TEST_SUITE_P(Grids, InPlacePass, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// On a megapixel and more the pass takes threads: the same pixels and reports as on one.
TEST(InPlacePass, ThreadsChangeNeitherPixelsNorReports) {
  struct Case { const char* name; int32_t W, H, nb_cell, min_size; };
  const Case cases[] = {
      {"few_cells_1100x1000", 1100, 1000, 100, 3},
      {"many_cells_1000x1100", 1000, 1100, 200000, 3},
      {"many_dissolving_1500x800", 1500, 800, 40000, 30},
      {"narrow_70x16000", 70, 16000, 3000, 3},
      // Small cells dissolving over half the image, settled at once on shares of columns.
      {"dense_dissolving_1200x1000", 1200, 1000, 400000, 3},
      {"few_dissolving_1000x1200", 1000, 1200, 100000, 3},
      // Large and wide: the fill's rounds of columns, many columns each, on many threads.
      {"wide_4100x4100", 4100, 4100, 300000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Pixel> expected;
    std::vector<double> expected_reports;
    for (const int32_t threads : {1, 2, 8, 15}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      PixelGrid grid;
      grid.resize(c.W, c.H);
      for (int32_t x = 0; x < c.W; ++x)
        for (int32_t y = 0; y < c.H; ++y) grid.columns[x][y] = Pixel{x & 255, x >> 8, y & 255, y >> 8};
      ProgressRecorder progress;
      SampleRand rand;
      mosaic_pass_in_place(grid, c.nb_cell, c.min_size, progress, rand, threads);
      const std::vector<Pixel> painted(grid.columns[0], grid.columns[0] + size_t(c.W) * size_t(c.H));
      if (threads == 1) {
        expected = painted;
        expected_reports = progress.fractions;
        continue;
      }
      ASSERT_EQ(progress.fractions, expected_reports);
      for (size_t p = 0; p < painted.size(); ++p)
        ASSERT_TRUE(painted[p].r == expected[p].r && painted[p].g == expected[p].g && painted[p].b == expected[p].b &&
                    painted[p].a == expected[p].a)
            << "pixel (" << p / size_t(c.H) << ", " << p % size_t(c.H) << ")";
    }
  }
}

}  // namespace
