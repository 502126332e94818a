// PixelGrid storage: empty state, resize contents and layout.
#include "engine/pixel_grid.h"

#include <gtest/gtest.h>

namespace {

// Checks a grid's sizes, column pointers and pixel contents after clear, resize and allocate, with
// expect_empty as the common test for the empty state: zero width and height and a null column
// table.
void expect_empty(const PixelGrid& g) {
  EXPECT_EQ(g.width, 0);
  EXPECT_EQ(g.height, 0);
  EXPECT_EQ(g.columns, nullptr);
}

TEST(PixelGrid, ClearOnEmptyAndTwiceLeavesItEmpty) {
  PixelGrid g;
  expect_empty(g);
  g.clear();
  expect_empty(g);
  g.resize(3, 2);
  g.clear();
  g.clear();
  expect_empty(g);
}

TEST(PixelGrid, ResizeDropsOldContentsAlsoAtTheSameSize) {
  struct Size { int32_t w, h; };
  // The repeated 4x3 is the round where old storage would fit as it is: the round before left its
  // pixels dirty, so reading 255 again proves a refill.
  const Size sizes[] = {{1, 1}, {4, 3}, {4, 3}, {1, 9}, {7, 1}};
  PixelGrid g;
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    g.resize(s.w, s.h);
    ASSERT_EQ(g.width, s.w);
    ASSERT_EQ(g.height, s.h);
    for (int32_t x = 0; x < s.w; ++x)
      for (int32_t y = 0; y < s.h; ++y) {
        Pixel& p = g.columns[x][y];
        ASSERT_TRUE(p.r == 255 && p.g == 255 && p.b == 255 && p.a == 255) << x << "," << y;
        p = Pixel{x, y, 0, 0};  // dirty it for the next round
      }
  }
}

TEST(PixelGrid, AllocateGivesTheSizeAndLayoutOfResize) {
  PixelGrid g;
  g.resize(2, 2);
  g.allocate(5, 4);
  EXPECT_EQ(g.width, 5);
  EXPECT_EQ(g.height, 4);
  // Columns lie back to back, one height apart: with height 4, column 3 starts 12 records after
  // column 0.
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(g.columns[x], g.columns[0] + x * 4);
  g.clear();
  expect_empty(g);
}

TEST(PixelGrid, EveryColumnAndRowIsItsOwnRecord) {
  PixelGrid g;
  g.resize(5, 4);
  for (int32_t x = 0; x < 5; ++x)
    for (int32_t y = 0; y < 4; ++y) g.columns[x][y] = Pixel{x, y, x * 10 + y, 0};
  for (int32_t x = 0; x < 5; ++x)
    for (int32_t y = 0; y < 4; ++y) {
      EXPECT_EQ(g.columns[x][y].r, x);
      EXPECT_EQ(g.columns[x][y].g, y);
      EXPECT_EQ(g.columns[x][y].b, x * 10 + y);
    }
}

}  // namespace
