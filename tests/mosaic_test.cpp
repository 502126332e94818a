// The mosaic pass: generator, sample coordinates, growth order, nearest search,
// validity and fill, checked on hand-worked fixtures and against the literal reference.
#include "engine/mosaic.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/progress_recorder.h"
#include "tests/support/reference_mosaic.h"

namespace {

TEST(SampleRand, FirstValuesFromStateOne) {
  SampleRand rand;
  EXPECT_EQ(rand.next(), 41);
  EXPECT_EQ(rand.next(), 18467);
  EXPECT_EQ(rand.next(), 6334);
}

TEST(SampleCoordinate, CutsTheProductNotTheQuotient) {
  struct Case { int32_t r, extent, coordinate; };
  const Case cases[] = {
      {217, 151, 0},  // the exact quotient 217 * 151 / 32767 would give 1
      {0, 640, 0},         {32767, 640, 639}, {32767, 1, 0},
      {32767, 524288, 524287}, {16384, 480, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "r=" << c.r << " extent=" << c.extent);
    EXPECT_EQ(sample_coordinate(c.r, c.extent), c.coordinate);
  }
}

// grow_cells on a W x 1 or small grid with hand-placed samples.
struct Growth {
  std::vector<int32_t> owner, counts;
  ProgressRecorder progress;
};
Growth grow(int32_t W, int32_t H, std::vector<int32_t> xs, std::vector<int32_t> ys) {
  Growth g;
  g.owner.assign(size_t(W) * size_t(H), 7);
  g.counts.assign(xs.size(), 0);
  grow_cells(W, H, g.owner.data(), int32_t(xs.size()), xs.data(), ys.data(), g.counts.data(),
             g.progress);
  return g;
}

TEST(GrowCells, TieGoesToTheCellThatArrivesFirst) {
  // 3 x 1, samples (0,0) then (2,0): the middle pixel goes to sample 0.
  Growth a = grow(3, 1, {0, 2}, {0, 0});
  EXPECT_EQ(a.owner, (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(a.counts, (std::vector<int32_t>{1, 0}));
  // Other order: again sample 0, which now lies at (2,0).
  Growth b = grow(3, 1, {2, 0}, {0, 0});
  EXPECT_EQ(b.owner, (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(b.counts, (std::vector<int32_t>{1, 0}));
}

TEST(GrowCells, DuplicateSeedSpreadsItsLastSample) {
  // 5 x 1, samples (1,0), (3,0), (1,0): sample 2 took pixel 1 over, and the first-wave
  // entry of sample 0, which comes first, spreads sample 2's cell.
  Growth g = grow(5, 1, {1, 3, 1}, {0, 0, 0});
  EXPECT_EQ(g.owner, (std::vector<int32_t>{2, 2, 2, 1, 1}));
  EXPECT_EQ(g.counts, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(g.progress.fractions, (std::vector<double>{0.3, 0.3, 0.5}));
}

TEST(GrowCells, NeighboursInOrderLeftRightUpDown) {
  // 3 x 3, samples at (0,1) and (1,0). Pixels (0,0) and (1,1) lie at distance 1 from
  // both; sample 0's entry comes first and takes them by "up" and "right" before
  // sample 1 tries "left" and "down". Later, (2,1) goes to sample 0 through (1,1),
  // which was claimed before (2,0).
  Growth g = grow(3, 3, {0, 1}, {1, 0});
  // owner is column after column: x = 0 is entries 0..2.
  EXPECT_EQ(g.owner, (std::vector<int32_t>{0, 0, 0, 1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(g.counts, (std::vector<int32_t>{6, 1}));
  // Reports over W * (H + 1) = 12 units: the waves claim 4, 2, 1 and 0 pixels; then 9/12.
  EXPECT_EQ(g.progress.fractions,
            (std::vector<double>{4.0 / 12, 6.0 / 12, 7.0 / 12, 7.0 / 12, 9.0 / 12}));
}

TEST(GrowCells, SinglePixel) {
  Growth g = grow(1, 1, {0}, {0});
  EXPECT_EQ(g.owner, (std::vector<int32_t>{0}));
  EXPECT_EQ(g.counts, (std::vector<int32_t>{0}));
  EXPECT_EQ(g.progress.fractions, (std::vector<double>{0.0, 0.5}));
}

TEST(NearestValidSample, TiesFollowSinglePrecisionRounding) {
  struct Case {
    const char* name;
    int32_t x, y;
    std::vector<int32_t> xs, ys;
    std::vector<uint8_t> valid;
    int32_t expected;
  };
  const Case cases[] = {
      {"s5_rounds_up_later_wins", 0, 0, {1, 2}, {2, 1}, {1, 1}, 1},
      {"s2_rounds_down_earlier_stays", 1, 1, {0, 2}, {0, 2}, {1, 1}, 0},
      {"s8_rounds_down_earlier_stays", 0, 0, {2, 2}, {2, 2}, {1, 1}, 0},
      {"s10_rounds_up_later_wins", 0, 0, {1, 3}, {3, 1}, {1, 1}, 1},
      {"perfect_square_earlier_stays", 0, 0, {3, 0}, {0, 3}, {1, 1}, 0},
      {"invalid_skipped", 0, 0, {0, 5}, {0, 5}, {0, 1}, 1},
      {"none_valid_gives_0", 3, 3, {1, 2}, {1, 2}, {0, 0}, 0},
      // Past 4096 the kept best rounds up over a farther sample: s = 16786432 then 16786433.
      {"far_rounding_lets_farther_win", 0, 0, {4096, 4097}, {96, 32}, {1, 1}, 1},
      {"nearer_wins_regardless_of_order", 5, 5, {0, 6}, {0, 5}, {1, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nearest_valid_sample(c.x, c.y, c.xs.data(), c.ys.data(), c.valid.data(),
                                   int32_t(c.xs.size())),
              c.expected);
  }
}

// A source whose every pixel is distinct: r, g from x, b, a from y.
void fill_coordinates(PixelGrid& grid, int32_t W, int32_t H) {
  grid.resize(W, H);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y)
      grid.columns[x][y] = Pixel{x & 255, x >> 8, y & 255, y >> 8};
}

struct PassCase { const char* name; int32_t W, H, nb_cell, min_size; };

using ReferenceGrid = std::vector<std::vector<ReferencePixel>>;
ReferenceGrid to_reference(const PixelGrid& grid) {
  ReferenceGrid out(static_cast<size_t>(grid.width));
  for (int32_t x = 0; x < grid.width; ++x)
    for (int32_t y = 0; y < grid.height; ++y) {
      const Pixel& p = grid.columns[x][y];
      out[x].push_back(ReferencePixel{p.r, p.g, p.b, p.a});
    }
  return out;
}

// Runs the pass on a coordinate-coded W x H source from the given generator state and
// compares pixels and progress reports with the reference.
void expect_pass_matches_reference(int32_t W, int32_t H, int32_t n, int32_t min_size,
                                   uint32_t state) {
  PixelGrid source, destination;
  fill_coordinates(source, W, H);
  destination.resize(W, H);
  ProgressRecorder progress;
  SampleRand rand;
  rand.state = state;
  mosaic_pass(source, destination, n, min_size, progress, rand);
  const ReferenceResult expected = reference_mosaic(to_reference(source), n, min_size, state);
  EXPECT_EQ(progress.texts, expected.progress.texts);
  ASSERT_EQ(progress.fractions, expected.progress.fractions);
  const ReferenceGrid actual = to_reference(destination);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y)
      ASSERT_TRUE(actual[x][y] == expected.pixels[x][y]) << "pixel (" << x << ", " << y << ")";
}

class MosaicPassAgainstReference : public testing::TestWithParam<PassCase> {};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

TEST_P(MosaicPassAgainstReference, SamePixelsAndReports) {
  const PassCase& c = GetParam();
  expect_pass_matches_reference(c.W, c.H, c.nb_cell, c.min_size, 1);
}

const PassCase PASS_CASES[] = {
    {"one_pixel", 1, 1, 1, 3},
    {"one_sample", 17, 9, 1, 3},
    {"defaults_on_64x48", 64, 48, 100, 3},
    {"most_cells_dissolve", 64, 48, 200, 30},
    {"none_survive", 20, 10, 7, 200},
    {"negative_min_size_keeps_all", 30, 20, 50, -1},
    {"more_samples_than_pixels", 4, 3, 40, 0},
    {"one_row", 97, 1, 12, 2},
    {"one_column", 1, 61, 9, 1},
};
INSTANTIATE_TEST_SUITE_P(Grids, MosaicPassAgainstReference, testing::ValuesIn(PASS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MosaicPass, ReportsTextThenGrowthThenOneReportPerColumnEndingAtOne) {
  PixelGrid source, destination;
  fill_coordinates(source, 1, 1);
  destination.resize(1, 1);
  ProgressRecorder progress;
  SampleRand rand;
  mosaic_pass(source, destination, 1, 1000, progress, rand);
  EXPECT_EQ(progress.texts, (std::vector<std::string>{"Shardweave..."}));
  EXPECT_EQ(progress.fractions, (std::vector<double>{0.0, 0.5, 1.0}));
  const Pixel& p = destination.columns[0][0];
  EXPECT_EQ((std::vector<int32_t>{p.r, p.g, p.b, p.a}), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST(MosaicPass, NoSurvivorPaintsEverythingWithSampleZero) {
  const int32_t W = 23, H = 11;
  PixelGrid source, destination;
  fill_coordinates(source, W, H);
  destination.resize(W, H);
  NullProgress progress;
  SampleRand rand, probe;
  mosaic_pass(source, destination, 5, W * H, progress, rand);
  const int32_t x0 = sample_coordinate(probe.next(), W), y0 = sample_coordinate(probe.next(), H);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) {
      ASSERT_EQ(destination.columns[x][y].r, x0 & 255);
      ASSERT_EQ(destination.columns[x][y].b, y0 & 255);
    }
}

TEST(MosaicPass, ReadsTheGeneratorTwicePerSampleAndLeavesTheSourceAlone) {
  PixelGrid source, destination;
  fill_coordinates(source, 8, 8);
  destination.resize(8, 8);
  NullProgress progress;
  SampleRand rand, probe;
  mosaic_pass(source, destination, 13, 3, progress, rand);
  for (int i = 0; i < 26; ++i) probe.next();
  EXPECT_EQ(rand.state, probe.state);
  for (int32_t x = 0; x < 8; ++x)
    for (int32_t y = 0; y < 8; ++y) ASSERT_EQ(source.columns[x][y].r, x);
}

// Random small grids, parameters and generator states against the literal reference.
TEST(MosaicPass, RandomGridsMatchTheReference) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const int32_t W = 1 + int32_t(rng() % 24), H = 1 + int32_t(rng() % 24);
    const int32_t n = 1 + int32_t(rng() % (W * H + 5));
    const int32_t min_size = int32_t(rng() % 12) - 2;
    const uint32_t state = rng();
    SCOPED_TRACE(testing::Message() << W << "x" << H << " n=" << n << " min_size=" << min_size
                                    << " state=" << state);
    expect_pass_matches_reference(W, H, n, min_size, state);
  }
}

}  // namespace
