// 16-bit samples rounded to 8 bits as GIMP hands them to an 8-bit plug-in: the nearest
// of 0..255 to v * 255 / 65535.
#include "cli/sample_depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct RoundCase {
  uint32_t wide;
  int narrow;
};

// Each side of every boundary checked: (v + 0.5) / 257 crosses k + 0.5 between the two.
const RoundCase ROUND_CASES[] = {
    {0, 0},       {128, 0},     {129, 1},     {257, 1},     {385, 1},     {386, 2},
    {32767, 127}, {32768, 128}, {32896, 128}, {65406, 254}, {65407, 255}, {65535, 255},
};

TEST(SampleFrom16Bits, RoundsToNearest) {
  for (const RoundCase& c : ROUND_CASES) {
    SCOPED_TRACE(c.wide);
    EXPECT_EQ(int(sample_from_16_bits(c.wide)), c.narrow);
  }
}

TEST(SampleFrom16Bits, MatchesGimpsScaleForEveryValue) {
  for (uint32_t v = 0; v <= 65535; ++v) {
    const int expected = int(std::lround(double(v) * 255.0 / 65535.0));
    ASSERT_EQ(int(sample_from_16_bits(v)), expected) << "v = " << v;
  }
}

// The decoder narrows in place: 16-bit samples in, their 8-bit values in the first half.
TEST(NarrowSamples, InPlaceOverItsOwnStorage) {
  std::vector<uint16_t> storage;
  for (const RoundCase& c : ROUND_CASES) storage.push_back(uint16_t(c.wide));
  narrow_samples(storage.data(), reinterpret_cast<uint8_t*>(storage.data()), storage.size());
  const auto* narrow = reinterpret_cast<const uint8_t*>(storage.data());
  for (size_t i = 0; i < storage.size(); ++i) EXPECT_EQ(int(narrow[i]), ROUND_CASES[i].narrow) << "sample " << i;
}

}  // namespace
