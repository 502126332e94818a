// The mosaic pass: generator, sample coordinates, growth order, nearest search,
// validity and fill, checked on hand-worked fixtures and against the literal reference.
#include "engine/growth.h"
#include "engine/nearest_index.h"
#include "engine/sampling.h"
#include "engine/mosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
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

// grow_cells against the literal wave-by-wave growth: owners, counts and every report.
void expect_growth_matches_reference(int32_t W, int32_t H, const std::vector<int32_t>& xs,
                                     const std::vector<int32_t>& ys) {
  Growth g = grow(W, H, xs, ys);
  std::vector<std::vector<int32_t>> owner;
  std::vector<int32_t> counts;
  ProgressRecorder progress;
  reference_grow(W, H, xs, ys, owner, counts, progress);
  ASSERT_EQ(g.progress.fractions, progress.fractions);
  ASSERT_EQ(g.counts, counts);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y)
      ASSERT_EQ(g.owner[size_t(x) * size_t(H) + size_t(y)], owner[x][y])
          << "pixel (" << x << ", " << y << ")";
}

TEST(GrowCells, RandomSamplesWithDuplicatesAndTiesMatchTheWaves) {
  std::mt19937 rng(2718);
  for (int round = 0; round < 400; ++round) {
    // Every fourth grid one pixel wide or high; a few larger ones with thousands of cells.
    int32_t W = 1 + int32_t(rng() % 40), H = 1 + int32_t(rng() % 40);
    if (round % 4 == 1) W = 1;
    if (round % 4 == 2) H = 1;
    if (round % 50 == 3) W = 300, H = 200;
    const int32_t pixels = W * H;
    // Up to twice as many samples as pixels, so seeds pile up on shared pixels.
    const int32_t n = 1 + int32_t(rng() % uint32_t(round % 50 == 3 ? 5000 : 2 * pixels + 3));
    // On a coarse lattice half of the time: equal distances everywhere.
    const int32_t grain = round % 2 ? 1 : 1 + int32_t(rng() % 6);
    std::vector<int32_t> xs, ys;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && rng() % 5 == 0) {  // repeat an earlier sample's pixel
        const size_t j = rng() % size_t(i);
        xs.push_back(xs[j]), ys.push_back(ys[j]);
        continue;
      }
      xs.push_back(int32_t(rng() % uint32_t(W)) / grain * grain);
      ys.push_back(int32_t(rng() % uint32_t(H)) / grain * grain);
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << W << "x" << H << " n=" << n);
    expect_growth_matches_reference(W, H, xs, ys);
  }
}

// On a megapixel and more the growth takes threads, each a share of the columns.
TEST(GrowCells, SharesOfColumnsMatchTheWaves) {
  std::mt19937 rng(1414);
  // n random samples, or with `clustered` a block of 200 x 100 seeds in the top left
  // and one seed in each bottom corner: cells are small on average, but the corners'
  // reach far across columns whose seeds lie elsewhere.
  struct Case { int32_t W, H, n; bool clustered; };
  const Case cases[] = {
      {1100, 1000, 300, false}, {1024, 1100, 60000, false}, {2100, 500, 2000000, false}, {1100, 1000, 0, true}};
  for (const Case& c : cases) {
    std::vector<int32_t> xs, ys;
    for (int32_t i = 0; i < c.n; ++i) {
      if (i > 0 && rng() % 7 == 0) {  // repeat an earlier sample's pixel
        const size_t j = rng() % size_t(i);
        xs.push_back(xs[j]), ys.push_back(ys[j]);
        continue;
      }
      xs.push_back(int32_t(rng() % uint32_t(c.W)));
      ys.push_back(int32_t(rng() % uint32_t(c.H)));
    }
    if (c.clustered) {
      for (int32_t x = 10; x < 210; ++x)
        for (int32_t y = 0; y < 100; ++y) xs.push_back(x), ys.push_back(y);
      xs.push_back(0), ys.push_back(c.H - 1);
      xs.push_back(c.W - 1), ys.push_back(c.H - 1);
    }
    const int32_t n = int32_t(xs.size());
    std::vector<std::vector<int32_t>> owner;
    std::vector<int32_t> counts;
    ProgressRecorder progress;
    reference_grow(c.W, c.H, xs, ys, owner, counts, progress);
    for (const int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " n=" << n << " on " << threads << " threads");
      std::vector<int32_t> got(size_t(c.W) * size_t(c.H), 7), got_counts(xs.size(), 0);
      ProgressRecorder got_progress;
      grow_cells(c.W, c.H, got.data(), n, xs.data(), ys.data(), got_counts.data(), got_progress, threads);
      ASSERT_EQ(got_progress.fractions, progress.fractions);
      ASSERT_EQ(got_counts, counts);
      for (int32_t x = 0; x < c.W; ++x)
        for (int32_t y = 0; y < c.H; ++y)
          ASSERT_EQ(got[size_t(x) * size_t(c.H) + size_t(y)], owner[size_t(x)][size_t(y)]) << "pixel (" << x << ", " << y << ")";
    }
  }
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
      // 65536^2 + 2^2 is 2^32 + 4: a 32-bit square would put the far sample at distance 2.
      {"squares_beyond_32_bits", 0, 0, {10, 65536}, {0, 2}, {1, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = int32_t(c.xs.size());
    EXPECT_EQ(nearest_valid_sample(c.x, c.y, c.xs.data(), c.ys.data(), c.valid.data(), n),
              c.expected);
    // The bucket index gives the same answer.
    int32_t W = c.x + 1, H = c.y + 1;
    for (int32_t i = 0; i < n; ++i) W = std::max(W, c.xs[i] + 1), H = std::max(H, c.ys[i] + 1);
    ValidSampleIndex index;
    index.build(W, H, c.xs.data(), c.ys.data(), c.valid.data(), n);
    EXPECT_EQ(index.nearest(c.x, c.y), c.expected);
    // Built from the valid samples alone, in reverse order and with values that fall as
    // indices rise, it answers the value of the same sample: the index settles ties.
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) count += c.valid[i];
    ValidSampleIndex valued;
    valued.build_from(W, H, count, [&](auto visit) {
      for (int32_t i = n - 1; i >= 0; --i)
        if (c.valid[i]) visit(c.xs[i], c.ys[i], i, 1000 - i);
    }, 999);
    const int32_t value = count > 0 ? 1000 - c.expected : 999;
    EXPECT_EQ(valued.nearest(c.x, c.y), value);
    int32_t last = -1;
    EXPECT_EQ(valued.nearest_down(c.x, c.y, &last), value);
  }
}

// Checks the index against the scan for every pixel of a W x H grid (or every step-th
// column and row).
// Adds the steady rows the index promised to steady_total.
void expect_index_matches_scan(int32_t W, int32_t H, const std::vector<int32_t>& xs,
                               const std::vector<int32_t>& ys, const std::vector<uint8_t>& valid,
                               int64_t& steady_total, int32_t step = 1) {
  const int32_t n = int32_t(xs.size());
  ValidSampleIndex index;
  index.build(W, H, xs.data(), ys.data(), valid.data(), n);
  for (int32_t x = 0; x < W; x += step)
    for (int32_t y = 0; y < H; y += step) {
      const int32_t expected = nearest_valid_sample(x, y, xs.data(), ys.data(), valid.data(), n);
      int32_t steady_rows = -1;
      ASSERT_EQ(index.nearest(x, y, &steady_rows), expected) << "pixel (" << x << ", " << y << ")";
      ASSERT_GE(steady_rows, 0);
      // The rows promised to keep the answer do keep it (checked on a share of pixels).
      for (int32_t k = 1; (x + y) % 3 == 0 && k <= steady_rows && y + k < H; ++k) {
        ASSERT_EQ(nearest_valid_sample(x, y + k, xs.data(), ys.data(), valid.data(), n), expected)
            << "pixel (" << x << ", " << y << ") steady for " << steady_rows << " rows, not " << k;
      }
      steady_total += steady_rows;
    }
}

// Walks every column down as the fill does, checking the answer of every pixel of
// each promised run against the scan. Returns the number of rows the walk got for free.
int64_t expect_walk_matches_scan(int32_t W, int32_t H, const std::vector<int32_t>& xs,
                                 const std::vector<int32_t>& ys, const std::vector<uint8_t>& valid) {
  const int32_t n = int32_t(xs.size());
  ValidSampleIndex index;
  index.build(W, H, xs.data(), ys.data(), valid.data(), n);
  int64_t free_rows = 0;
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H;) {
      int32_t last = -1;
      const int32_t answer = index.nearest_down(x, y, &last);
      EXPECT_GE(last, y);
      EXPECT_LT(last, H);
      if (last < y || last >= H) return free_rows;
      for (int32_t k = y; k <= last; ++k)
        if (nearest_valid_sample(x, k, xs.data(), ys.data(), valid.data(), n) != answer) {
          ADD_FAILURE() << "pixel (" << x << ", " << k << ") in the run from row " << y << " to "
                        << last << " answered " << answer;
          return free_rows;
        }
      free_rows += last - y;
      // Also start a run in the middle of the last one now and then.
      y = (x + y) % 7 == 0 && last > y ? y + 1 + (last - y) / 2 : last + 1;
    }
  return free_rows;
}

TEST(ValidSampleIndex, WalkDownColumnsMatchesTheScan) {
  std::mt19937 rng(2022);
  int64_t free_rows = 0;
  const double survive[] = {0.0, -1.0, 1.0, 0.02, 0.3, 0.9};
  for (int round = 0; round < 150; ++round) {
    const int32_t W = 1 + int32_t(rng() % 120), H = 1 + int32_t(rng() % 120);
    const int32_t n = 1 + int32_t(rng() % (round % 5 == 0 ? 3000 : 300));
    const double p = survive[round % 6];
    std::vector<int32_t> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    std::vector<uint8_t> valid(static_cast<size_t>(n));
    // Coarse lattices (ties everywhere) or clusters (long candidate lists) now and then.
    const int32_t grain = round % 3 == 0 ? 1 + int32_t(rng() % 5) : 1;
    const bool clustered = round % 4 == 1;
    for (int32_t i = 0; i < n; ++i) {
      int32_t sx = int32_t(rng() % uint32_t(W)), sy = int32_t(rng() % uint32_t(H));
      if (clustered) sx = std::min(W - 1, sx / 8), sy = std::min(H - 1, H - 1 - sy / 8);
      xs[size_t(i)] = sx / grain * grain;
      ys[size_t(i)] = sy / grain * grain;
      valid[size_t(i)] = p < 0 ? 0 : uint8_t(double(rng() % 1000) < p * 1000.0);
    }
    if (p < 0) valid[size_t(rng() % uint32_t(n))] = 1;
    SCOPED_TRACE(testing::Message() << W << "x" << H << " n=" << n << " survive=" << p);
    free_rows += expect_walk_matches_scan(W, H, xs, ys, valid);
    if (HasFailure()) return;
  }
  EXPECT_GT(free_rows, 100000);  // runs of more than one row were put to the test
}

TEST(ValidSampleIndex, WalkDownColumnsKeepsCraftedTies) {
  // Squared distances 5 and 10 (rounding up: the later sample wins), 2 and 8 (rounding
  // down: the earlier stays), mirrored pairs on a lattice, and samples 4096 pixels and
  // more away, where neighbouring squares round to one single-precision distance.
  struct Case { const char* name; int32_t W, H; std::vector<int32_t> xs, ys; };
  const Case cases[] = {
      {"s5_pairs", 5, 7, {1, 2, 3, 0}, {2, 1, 4, 5}},
      {"s10_pairs", 7, 7, {1, 3, 5, 6}, {3, 1, 6, 4}},
      {"s2_s8_diagonals", 9, 9, {0, 2, 4, 6, 8}, {0, 2, 4, 6, 8}},
      {"lattice", 24, 24, {0, 6, 12, 18, 0, 6, 12, 18, 0, 6, 12, 18}, {0, 0, 0, 0, 9, 9, 9, 9, 18, 18, 18, 18}},
      {"far_corner", 4100, 6, {4096, 4097, 4099}, {96 % 6, 32 % 6, 5}},
      // From (0, 0): squares 2^24 + 1 and 2^24, both rounding to 4096, the earlier wins.
      {"exactly_4096", 4097, 2, {4096, 4096}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> valid(c.xs.size(), 1);
    expect_walk_matches_scan(c.W, c.H, c.xs, c.ys, valid);
  }
  // Far ties: samples on a ring of radius above 4096 around a small patch of pixels.
  std::mt19937 rng(4097);
  for (int round = 0; round < 6; ++round) {
    const int64_t R = 4100 + int64_t(rng() % 3000);
    const int32_t W = 12, H = int32_t(R + 40);
    std::vector<int32_t> xs, ys;
    for (int tries = 0; xs.size() < 30 && tries < 100000; ++tries) {
      const int64_t dy = int64_t(rng() % uint32_t(R));
      const int64_t dx = int64_t(std::sqrt(double(R * R - dy * dy))) + 1;
      const int64_t s = dx * dx + dy * dy;
      if (s >= R * R && s < R * R + 12 && dx < W) xs.push_back(int32_t(dx)), ys.push_back(int32_t(dy));
    }
    xs.push_back(0), ys.push_back(H - 1);
    SCOPED_TRACE(testing::Message() << "R=" << R << " samples " << xs.size());
    const std::vector<uint8_t> valid(xs.size(), 1);
    expect_walk_matches_scan(W, H, xs, ys, valid);
  }
}

TEST(ValidSampleIndex, MatchesTheScanForEveryLayoutOfSurvivors) {
  std::mt19937 rng(777);
  int64_t steady_total = 0;
  // none, one, all, then random fractions of survivors
  const double survive[] = {0.0, -1.0, 1.0, 0.02, 0.3, 0.9};
  for (int round = 0; round < 120; ++round) {
    const int32_t W = 1 + int32_t(rng() % 90), H = 1 + int32_t(rng() % 90);
    const int32_t n = 1 + int32_t(rng() % 400);
    const double p = survive[round % 6];
    std::vector<int32_t> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    std::vector<uint8_t> valid(static_cast<size_t>(n));
    // Coarse positions half of the time, so that many distances tie.
    const int32_t grain = round % 2 ? 1 : 4;
    for (int32_t i = 0; i < n; ++i) {
      xs[size_t(i)] = int32_t(rng() % uint32_t(W)) / grain * grain;
      ys[size_t(i)] = int32_t(rng() % uint32_t(H)) / grain * grain;
      valid[size_t(i)] = p < 0 ? 0 : uint8_t(double(rng() % 1000) < p * 1000.0);
    }
    if (p < 0) valid[size_t(rng() % uint32_t(n))] = 1;
    SCOPED_TRACE(testing::Message() << W << "x" << H << " n=" << n << " survive=" << p);
    expect_index_matches_scan(W, H, xs, ys, valid, steady_total);
  }
  EXPECT_GT(steady_total, 10000);  // the promise of steady rows was put to the test
}

// Built on several threads, each sorting whole columns of buckets, the index holds the
// same samples in the same buckets: every pixel gets the answer of the one-thread build.
TEST(ValidSampleIndex, SharesOfBucketColumnsGiveTheOneThreadAnswers) {
  std::mt19937 rng(31);
  const int32_t W = 300, H = 200, n = 5000;
  std::vector<std::vector<int32_t>> column(static_cast<size_t>(W));  // sample indices by column
  std::vector<int32_t> ys(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    column[rng() % uint32_t(W)].push_back(i);
    ys[size_t(i)] = int32_t(rng() % uint32_t(H));
  }
  auto build = [&](ValidSampleIndex& index, int32_t threads) {
    index.build_from_columns(W, H, n, [&](int32_t x0, int32_t x1, auto visit) {
      for (int32_t x = x0; x < x1; ++x)
        for (const int32_t i : column[size_t(x)]) visit(x, ys[size_t(i)], i, i);
    }, 0, threads);
  };
  ValidSampleIndex alone;
  build(alone, 1);
  for (const int32_t threads : {2, 5, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    ValidSampleIndex shared;
    build(shared, threads);
    int32_t differing = 0;
    for (int32_t x = 0; x < W; ++x)
      for (int32_t y = 0; y < H; ++y) differing += shared.nearest(x, y) != alone.nearest(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
  }
}

// The first sample at the least squared distance: what an exact scan would return.
int32_t least_square_first(int32_t x, int32_t y, const std::vector<int32_t>& xs,
                           const std::vector<int32_t>& ys) {
  int32_t result = 0;
  int64_t least = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < xs.size(); ++i) {
    const int64_t dx = x - xs[i], dy = y - ys[i];
    if (dx * dx + dy * dy < least) least = dx * dx + dy * dy, result = int32_t(i);
  }
  return result;
}

TEST(ValidSampleIndex, MatchesTheScanWhereRoundingDecidesFarTies) {
  // Samples around a pixel at nearly the same distance R > 4096: their single-precision
  // distances coincide while their squared distances differ by a few units.
  std::mt19937 rng(4096);
  int decided_by_rounding = 0;
  for (int round = 0; round < 40; ++round) {
    const int32_t W = 24000, H = 24000;
    const int32_t px = int32_t(rng() % 4000), py = int32_t(rng() % 4000);
    const int64_t R = 4100 + int64_t(rng() % 15000);
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int tries = 0; points.size() < 24 && tries < 100000; ++tries) {
      const int64_t dx = int64_t(rng() % uint32_t(R));
      const int64_t dy = int64_t(std::sqrt(double(R * R - dx * dx))) + 1;
      const int64_t s = dx * dx + dy * dy;
      if (s >= R * R && s < R * R + 12 && px + dx < W && py + dy < H)
        points.emplace_back(int32_t(px + dx), int32_t(py + dy));
    }
    while (points.size() < 40) {  // and some farther away
      const int64_t sx = int64_t(rng() % uint32_t(W)), sy = int64_t(rng() % uint32_t(H));
      if ((sx - px) * (sx - px) + (sy - py) * (sy - py) > (R + 8) * (R + 8))
        points.emplace_back(int32_t(sx), int32_t(sy));
    }
    std::shuffle(points.begin(), points.end(), rng);
    std::vector<int32_t> xs, ys;
    for (const auto& [sx, sy] : points) xs.push_back(sx), ys.push_back(sy);
    const std::vector<uint8_t> valid(xs.size(), 1);
    const int32_t n = int32_t(xs.size());
    ValidSampleIndex index;
    index.build(W, H, xs.data(), ys.data(), valid.data(), n);
    SCOPED_TRACE(testing::Message() << "pixel (" << px << ", " << py << ") R=" << R);
    for (int32_t dx = -2; dx <= 2; ++dx)
      for (int32_t dy = -2; dy <= 2; ++dy) {
        const int32_t x = std::max(0, px + dx), y = std::max(0, py + dy);
        const int32_t expected = nearest_valid_sample(x, y, xs.data(), ys.data(), valid.data(), n);
        ASSERT_EQ(index.nearest(x, y), expected);
        if (least_square_first(x, y, xs, ys) != expected) ++decided_by_rounding;
      }
  }
  // The fixture is worth its time only if rounding, not the least square, often decides
  // at the centre pixels.
  EXPECT_GT(decided_by_rounding, 100);
}

TEST(SettleDissolved, LeavesPixelsFromADistanceOf4096ToTheIndex) {
  // Two rows 5000 wide: the one valid seed at (0, 0), dissolved ones at (1000 k, 1) owning
  // the pixels around them. Pixels nearer than 4096 take the valid seed; the rest keep
  // their owners, and the count of them comes back.
  const int32_t W = 5000, H = 2;
  Seeds seeds;
  seeds.start.assign(size_t(W) + 1, 0);
  for (int32_t x = 0; x < W; ++x) {
    if (x % 1000 == 0) seeds.records.push_back(Seed{x == 0 ? 0 : 1, x / 1000, x / 1000, 0});
    seeds.start[size_t(x) + 1] = int32_t(seeds.records.size());
  }
  const std::vector<uint8_t> stays = {1, 0, 0, 0, 0};
  for (const bool few : {false, true})
    for (const int32_t threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << (few ? "few" : "all") << ", threads " << threads);
      std::vector<int32_t> owner(size_t(W) * H);
      for (int32_t x = 0; x < W; ++x)
        for (int32_t y = 0; y < H; ++y) owner[size_t(x) * H + size_t(y)] = std::clamp((x + 500) / 1000, 1, 4);
      owner[0] = 0;
      EXPECT_EQ(settle_dissolved(W, H, owner.data(), seeds, stays.data(), threads, few), size_t(2 * (W - 4096)));
      for (int32_t x = 0; x < W; ++x)
        for (int32_t y = 0; y < H; ++y)
          ASSERT_EQ(owner[size_t(x) * H + size_t(y)], x < 4096 ? 0 : std::clamp((x + 500) / 1000, 1, 4))
              << "pixel (" << x << ", " << y << ")";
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
    {"thousands_of_cells_300x200", 300, 200, 3000, 3},
    {"thousands_dissolving_300x200", 300, 200, 2500, 40},
    // Small cells dissolving over half the image: their pixels are settled all at once.
    {"dense_dissolving_300x200", 300, 200, 20000, 3},
    // Small cells, a few dissolving here and there: settled at once, looking only where needed.
    {"few_dissolving_300x200", 300, 200, 5000, 3},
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
