// What the passes take from the heap, on one thread and on several: the peak stays within
// the estimates a caller refuses by, and an allocation failing anywhere, on any thread,
// reaches the caller as std::bad_alloc with nothing left allocated.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "engine/mosaic.h"
#include "engine/sampling.h"
#include "tests/support/counting_heap.h"

namespace {

struct PassCase { const char* name; int32_t W, H, nb_cell, min_size; size_t pixel_bytes; int32_t threads; };
const PassCase CASES[] = {
    {"grey_64x48_100_cells", 64, 48, 100, 3, 1, 1},
    {"rgba_300x200_most_dissolve", 300, 200, 2500, 40, 4, 1},
    {"rgb_u16_1100x1000_4_threads", 1100, 1000, 3000, 3, 6, 4},
    {"rgba_float_1000x1100_dissolving_8_threads", 1000, 1100, 40000, 25, 16, 8},
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

// Runs the buffer pass in place, or the grid pass in place, with allocation k failing
// (0: none), on a source of distinct pixels. Returns whether it threw std::bad_alloc;
// painted receives a digest of what it painted.
bool run_buffer(const PassCase& c, long k, uint64_t* painted = nullptr) {
  std::vector<unsigned char> pixels(size_t(c.W) * size_t(c.H) * c.pixel_bytes);
  for (size_t b = 0; b < pixels.size(); ++b) pixels[b] = (unsigned char)(b * 2654435761u >> 24);
  const ImageBuffer image{pixels.data(), c.W, c.H, c.pixel_bytes, size_t(c.W) * c.pixel_bytes};
  NullProgress quiet;
  SampleRand rand;
  counting_heap::arm(k);
  bool failed = false;
  try {
    mosaic_pass_buffer(image, image, c.nb_cell, c.min_size, quiet, rand, nullptr, c.threads);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  counting_heap::disarm();
  uint64_t digest = 0;
  for (const unsigned char b : pixels) digest = digest * 1099511628211u + b;
  if (painted != nullptr) *painted = digest;
  return failed;
}
bool run_grid(const PassCase& c, long k, uint64_t* painted = nullptr) {
  NullProgress quiet;
  SampleRand rand;
  uint64_t digest = 0;
  counting_heap::arm(k);
  bool failed = false;
  try {
    PixelGrid grid;
    grid.resize(c.W, c.H);
    for (int32_t x = 0; x < c.W; ++x)
      for (int32_t y = 0; y < c.H; ++y) grid.columns[x][y] = Pixel{x & 255, y & 255, x >> 8, y >> 8};
    mosaic_pass_in_place(grid, c.nb_cell, c.min_size, quiet, rand, c.threads);
    for (int32_t x = 0; x < c.W; ++x)
      for (int32_t y = 0; y < c.H; ++y) {
        const Pixel& p = grid.columns[x][y];
        digest = digest * 1099511628211u + uint64_t(p.r | p.g << 8 | p.b << 16 | p.a << 24);
      }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  counting_heap::disarm();
  if (painted != nullptr) *painted = digest;
  return failed;
}

class PassMemory : public testing::TestWithParam<PassCase> {};

TEST_P(PassMemory, PeakStaysWithinTheEstimates) {
  const PassCase& c = GetParam();
  ASSERT_FALSE(run_buffer(c, 0));
  const size_t need = mosaic_buffer_memory_need(c.W, c.H, c.nb_cell, c.pixel_bytes, c.threads);
  EXPECT_LE(counting_heap::peak_bytes(), need);
  EXPECT_GE(counting_heap::peak_bytes(), need / 3) << "the estimate counts far more than the pass takes";
  EXPECT_EQ(counting_heap::live(), 0);
  ASSERT_FALSE(run_grid(c, 0));
  const size_t grid_need = mosaic_memory_need(c.W, c.H, c.nb_cell, c.threads);
  EXPECT_LE(counting_heap::peak_bytes(), grid_need);
  EXPECT_GE(counting_heap::peak_bytes(), grid_need / 3) << "the estimate counts far more than the pass takes";
  EXPECT_EQ(counting_heap::live(), 0);
}

TEST_P(PassMemory, EachAllocationFailingInTurnReachesTheCaller) {
  const PassCase& c = GetParam();
  for (const bool buffer : {true, false}) {
    SCOPED_TRACE(buffer ? "buffer pass" : "grid pass");
    auto run = [&](long k, uint64_t* painted) { return buffer ? run_buffer(c, k, painted) : run_grid(c, k, painted); };
    uint64_t clean = 0;
    ASSERT_FALSE(run(0, &clean));
    const long total = counting_heap::allocations();
    ASSERT_GT(total, 5);
    long failures = 0;
    for (long k = 1; k <= total; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
      // Threads may allocate in another order from run to run: each k fails one of the
      // allocations. A thread that cannot be made leaves its share to the caller, and
      // the pass paints all the same.
      uint64_t painted = 0;
      if (run(k, &painted))
        ++failures;
      else
        EXPECT_EQ(painted, clean);
      EXPECT_EQ(counting_heap::live(), 0) << "blocks leaked";
    }
    EXPECT_GE(failures, total / 2);  // the tables of the pass fail it; only threads are spared
  }
}

// A large pass on several threads, the owner table in the grid's records.
TEST(PassMemoryLarge, ThreadedGridPassStaysWithinTheEstimate) {
  const PassCase c{"grid_4100x4100_4_threads", 4100, 4100, 200000, 3, 16, 4};
  ASSERT_FALSE(run_grid(c, 0));
  const size_t need = mosaic_memory_need(c.W, c.H, c.nb_cell, c.threads);
  EXPECT_LE(counting_heap::peak_bytes(), need);
  EXPECT_GE(counting_heap::peak_bytes(), need * 9 / 10);
  EXPECT_EQ(counting_heap::live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Passes, PassMemory, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
