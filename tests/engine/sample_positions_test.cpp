// The process generator starts at state 1: checked in a binary of its own, so that no
// other test has drawn from it first.
#include <gtest/gtest.h>

#include <vector>

#include "engine/sampling.h"
#include "engine/mosaic.h"

namespace {

TEST(ProcessGenerator, FirstPassOf640x480PlacesTheKnownSamples) {
  // Each pixel holds its own coordinates, so a sample's pixel shows where it lies.
  const int32_t W = 640, H = 480;
  PixelGrid source, destination;
  source.resize(W, H);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) source.columns[x][y] = Pixel{x & 255, x >> 8, y & 255, y >> 8};
  destination.resize(W, H);
  NullProgress progress;
  mosaic_pass(source, destination, 4, -1, progress);  // every cell survives
  const int32_t expected[4][2] = {{0, 270}, {123, 388}, {374, 230}, {224, 430}};
  for (const auto& xy : expected) {
    const Pixel& p = destination.columns[xy[0]][xy[1]];
    EXPECT_EQ(p.r | (p.g << 8), xy[0]);
    EXPECT_EQ(p.b | (p.a << 8), xy[1]);
  }
  // Two values per sample were drawn: the next is the ninth of the sequence.
  SampleRand probe;
  for (int i = 0; i < 8; ++i) probe.next();
  EXPECT_EQ(sample_rand(), probe.next());
}

}  // namespace
