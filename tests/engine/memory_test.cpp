// The memory estimate of a pass and the system's memory as the plug-in reads it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "engine/available_memory.h"
#include "engine/memory.h"

namespace {

TEST(MosaicMemoryNeed, CountsGridWavesAndSamples) {
  struct Case { const char* name; int32_t w, h, n; size_t need; };
  // one grid 16 B/px + 8 B/column (the owners live in its records), then the larger of
  // placing the seeds (8 B/sample sorted into columns, 16 B per seed pixel and one more
  // with 4 B per column plus one, 8 B per column plus one and 8 B/row) and painting: the
  // seed records, 16 B of colour per seed pixel and the larger of the growth's tables
  // (12 B per seed pixel, 12 B/row of first seeds, 36 B/row and 20 B per column and row) and
  // the fill's (1 B/seed pixel; the index: 16 B/seed pixel, 8 B * (seeds / 2 + W + H +
  // 2), per row of buckets 24 B plus 16 B for each of min(seeds, 40) list places and 4 B
  // for each of those rounded up to a multiple of 4, 1
  // B/column, and for settling dissolved cells at once 40 B per row plus one, 24 B and 12 B
  // per seed pixel); blocks of 2 MiB and more are rounded up to whole 2 MiB.
  const Case cases[] = {
      {"1x1_one_cell", 1, 1, 1, 24 + 32 + 8 + 16 + (1 + 16 + 32 + 1 * 56 + 1 + (2 * 40 + 24 + 12))},
      {"12x9_40_cells", 12, 9, 40, 1824 + 656 + 52 + 640 + (40 + 640 + 344 + 5 * 824 + 12 + (10 * 40 + 24 + 40 * 12))},
      {"2x2_more_cells_than_pixels", 2, 2, 10, 80 + 80 + 12 + 64 + (4 + 64 + 64 + 2 * 104 + 2 + (3 * 40 + 24 + 4 * 12))},
      {"3x3_no_cell", 3, 3, 0, 168},
      {"3x3_negative_cells", 3, 3, -4, 168},
      {"20000x20000_100_cells", 20000, 20000, 100, 6402512324},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mosaic_memory_need(c.w, c.h, c.n), c.need);
  }
  const int32_t big = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(mosaic_memory_need(big, big, big), std::numeric_limits<size_t>::max());
  EXPECT_EQ(mosaic_buffer_memory_need(big, big, big, 4), std::numeric_limits<size_t>::max());
  EXPECT_EQ(mosaic_buffer_memory_need(3, 3, 0, 4), 0u);
}

// Threads add their own tables on images large enough to take them, nothing on small ones.
TEST(MosaicMemoryNeed, GrowsWithThreadsOnLargeImagesOnly) {
  EXPECT_EQ(mosaic_memory_need(300, 200, 1000, 8), mosaic_memory_need(300, 200, 1000, 1));
  EXPECT_GT(mosaic_memory_need(4000, 3000, 1000, 8), mosaic_memory_need(4000, 3000, 1000, 1));
  EXPECT_GT(mosaic_buffer_memory_need(4000, 3000, 1000, 4, 8), mosaic_buffer_memory_need(4000, 3000, 1000, 4, 1));
  EXPECT_EQ(mosaic_buffer_memory_need(300, 200, 1000, 4, 8), mosaic_buffer_memory_need(300, 200, 1000, 4, 1));
}

size_t meminfo_kib(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  size_t kib = 0;
  while (in >> name >> kib) {
    if (name == key + ":") return kib;
    in.ignore(64, '\n');
  }
  return 0;
}

TEST(AvailableMemory, IsWhatTheKernelReports) {
  const size_t available = available_memory();
  EXPECT_GT(available, 0u);
  const size_t total = meminfo_kib("MemTotal") * 1024;
  if (total > 0) {
    EXPECT_LE(available, total);
  }
}

// An address-space limit caps the answer, whatever is free. Sanitizers reserve far
// more address space than any such limit, so the check is left to plain builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(AvailableMemory, NeverAboveTheAddressSpaceLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  const size_t unlimited = available_memory();
  const rlim_t cap = rlim_t(unlimited / 2);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < cap) GTEST_SKIP() << "hard limit too low";
  rlimit lowered = saved;
  lowered.rlim_cur = cap;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
  const size_t capped = available_memory();
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(capped, size_t(cap));
}
#endif

}  // namespace
