// The plug-in refuses a drawable whose estimate exceeds available_memory(), so that
// reading must be the kernel's own figure in bytes: one read as kB would refuse every
// photo above about a megapixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>

#include "engine/available_memory.h"

namespace {

// MemAvailable from /proc/meminfo, in bytes; 0 where the kernel does not give it.
size_t kernel_mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string name, unit;
  size_t kib = 0;
  while (in >> name >> kib >> unit)
    if (name == "MemAvailable:" && unit == "kB") return kib * 1024;
  return 0;
}

TEST(AvailableMemory, IsTheKernelsFigureInBytes) {
  const size_t before = kernel_mem_available();
  if (before == 0) GTEST_SKIP() << "the kernel reports no MemAvailable";
  const size_t reading = available_memory();
  const size_t after = kernel_mem_available();
  // Other processes move the figure between the readings: an eighth either way.
  const size_t low = std::min(before, after), high = std::max(before, after);
  EXPECT_GE(reading, low - low / 8);
  EXPECT_LE(reading, high + high / 8);
}

}  // namespace
