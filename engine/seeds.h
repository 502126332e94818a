// The seed pixels of a pass: the pixels the samples lie on, in memory order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/large_block.h"

// A seed pixel: its row, the least and the greatest sample index on it, and the pixels
// its cell claims besides the seed.
struct Seed { int32_t y, priority, label, claimed; };
// The seed pixels in memory order, column after column: column x holds the records
// start[x] up to start[x + 1]. A record's index is the seed pixel's rank.
struct Seeds {
  LargeVector<Seed> records;
  std::vector<int32_t> start;
};

// The seed pixels in memory order, column after column, from the n samples that
// for_each_sample(visit) gives as visit(i, x, y), in index order, each of the two times
// it is called. A counting sort puts the samples into columns, in index order; a column
// then yields its seed pixels by row, from a sort of its few samples or, when it holds
// many, from a sweep over a table of first and last sample per row. The first sample on
// a pixel gives the priority and the last the label. Nothing here touches a table of one
// entry per pixel.
template <typename ForEachSample>
void place_seeds(int32_t W, int32_t H, int32_t n, ForEachSample for_each_sample, Seeds& seeds) {
  struct Placed { int32_t y, index; };
  LargeVector<Placed> by_column(static_cast<size_t>(n));
  std::vector<int32_t> start(size_t(W) + 1, 0);
  for_each_sample([&start](int32_t, int32_t x, int32_t) { ++start[size_t(x) + 1]; });
  for (int32_t x = 0; x < W; ++x) start[size_t(x) + 1] += start[size_t(x)];
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for_each_sample([&](int32_t i, int32_t x, int32_t y) { by_column[size_t(fill[size_t(x)]++)] = Placed{y, i}; });
  }
  std::vector<int32_t> first(size_t(H), -1);
  std::vector<int32_t> last(static_cast<size_t>(H));
  // Room for every seed pixel and one more: the sweep writes a record for every row and
  // keeps it only on a seed pixel.
  LargeVector<Seed>& records = seeds.records;
  records.resize(std::min(size_t(n), size_t(W) * size_t(H)) + 1);
  seeds.start.assign(size_t(W) + 1, 0);
  Seed* out = records.data();
  for (int32_t x = 0; x < W; ++x) {
    seeds.start[size_t(x)] = int32_t(out - records.data());
    Placed* const begin = by_column.data() + start[size_t(x)];
    Placed* const end = by_column.data() + start[size_t(x) + 1];
    if (size_t(end - begin) * 8 >= size_t(H)) {
      // Samples fall on rows at random: choices without branches.
      for (const Placed* p = begin; p != end; ++p) {
        int32_t& f = first[size_t(p->y)];
        f = f < 0 ? p->index : f;
        last[size_t(p->y)] = p->index;
      }
      for (int32_t y = 0; y < H; ++y) {
        const int32_t f = first[size_t(y)];
        *out = Seed{y, f, last[size_t(y)], 0};
        out += f >= 0 ? 1 : 0;
        first[size_t(y)] = -1;
      }
    } else {
      // Index order holds within a row already; the sort keeps it.
      std::sort(begin, end, [](const Placed& a, const Placed& b) {
        return a.y != b.y ? a.y < b.y : a.index < b.index;
      });
      for (const Placed* p = begin; p != end; ++p) {
        if (p != begin && p->y == p[-1].y)
          out[-1].label = p->index;
        else
          *out++ = Seed{p->y, p->index, p->index, 0};
      }
    }
  }
  records.resize(size_t(out - records.data()));
  seeds.start[size_t(W)] = int32_t(records.size());
}


// place_seeds for samples given as tables.
void place_seeds(int32_t W, int32_t H, int32_t n, const int32_t* sample_x, const int32_t* sample_y,
                 Seeds& seeds);
