// The seed pixels of a pass: the pixels the samples lie on, in memory order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/large_block.h"
#include "engine/parallel.h"

// A seed pixel: its row, the least and the greatest sample index on it, and the pixels
// its cell claims besides the seed (-1 as placed: the growth counts the seed pixel too).
struct Seed { int32_t y, priority, label, claimed; };
// The seed pixels in memory order, column after column: column x holds the records
// start[x] up to start[x + 1]. A record's index is the seed pixel's rank.
struct Seeds {
  LargeVector<Seed> records;
  std::vector<int32_t> start;
};

// The seed pixels in memory order, column after column, from the n samples that
// for_each_share(t, visit) gives as visit(i, x, y) for share t = 0 .. shares - 1, the
// shares one after the other in index order and each in index order, each share the
// same way the two times it is asked; shares take threads of their own. A counting sort
// puts the samples into columns, in index order; a column then yields its seed pixels by
// row, from a sort of its few samples or, when it holds more, from a table of first and
// last sample per row, read at the rows its samples mark (at every row, where they fall
// on most). The first sample on a pixel gives the priority and the last the label.
// Nothing here touches a table of one entry per pixel.
template <typename ForEachShare>
void place_seeds_shared(int32_t W, int32_t H, int32_t n, int32_t shares, ForEachShare for_each_share,
                        Seeds& seeds) {
  struct Placed { int32_t y, index; };
  LargeVector<Placed> by_column(static_cast<size_t>(n));
  std::vector<int32_t> start(size_t(W) + 1, 0);
  // Each share's count of samples per column, then where its samples of a column go.
  const size_t columns = size_t(W);
  std::vector<int32_t> places(columns * size_t(shares), 0);
  run_shares(shares, [&](int32_t t) {
    int32_t* const count = places.data() + columns * size_t(t);
    for_each_share(t, [count](int32_t, int32_t x, int32_t) { ++count[x]; });
  });
  for (size_t x = 0; x < columns; ++x) {
    int32_t at = start[x];
    for (int32_t t = 0; t < shares; ++t) {
      int32_t& place = places[columns * size_t(t) + x];
      const int32_t count = place;
      place = at;
      at += count;
    }
    start[x + 1] = at;
  }
  run_shares(shares, [&](int32_t t) {
    int32_t* const place = places.data() + columns * size_t(t);
    for_each_share(t, [&](int32_t i, int32_t x, int32_t y) { by_column[size_t(place[x]++)] = Placed{y, i}; });
  });
  // A column of few samples is sorted, one of more marks its rows below: the marks cost
  // a step per sample and one per 64 rows, a sort several per sample, each a branch that
  // goes either way.
  constexpr size_t SORTED_ROWS = 256;
  auto sparse = [&](int32_t x) { return size_t(start[size_t(x) + 1] - start[size_t(x)]) * SORTED_ROWS < size_t(H); };
  // Per share a first and a last sample per row; `last` first marks, by column, the
  // rows a dense column's samples fall on, for the count of its seed pixels. Then a
  // bit per row marks them, so that the records come from the marked rows alone.
  std::vector<int32_t> firsts(size_t(H) * size_t(shares), -1), lasts(size_t(H) * size_t(shares), -1);
  const size_t words = size_t(H) / 64 + 1;
  std::vector<uint64_t> marks(words * size_t(shares), 0);
  auto share_columns = [&](int32_t t, auto visit) {
    for (int32_t x = int32_t(int64_t{W} * t / shares); x < int32_t(int64_t{W} * (t + 1) / shares); ++x) visit(x);
  };
  // The columns in row order, and the seed pixels of each, then where its records go.
  seeds.start.assign(size_t(W) + 1, 0);
  run_shares(shares, [&](int32_t t) {
    int32_t* const last = lasts.data() + size_t(H) * size_t(t);
    share_columns(t, [&](int32_t x) {
      Placed* const begin = by_column.data() + start[size_t(x)];
      Placed* const end = by_column.data() + start[size_t(x) + 1];
      int32_t count = 0;
      if (sparse(x)) {
        // Index order holds within a row already; the sort keeps it.
        std::sort(begin, end,
                  [](const Placed& a, const Placed& b) { return a.y != b.y ? a.y < b.y : a.index < b.index; });
        for (const Placed* p = begin; p != end; ++p) count += p == begin || p->y != p[-1].y ? 1 : 0;
      } else {
        for (const Placed* p = begin; p != end; ++p) {
          count += last[size_t(p->y)] != x ? 1 : 0;
          last[size_t(p->y)] = x;
        }
      }
      seeds.start[size_t(x) + 1] = count;
    });
  });
  for (size_t x = 0; x < columns; ++x) seeds.start[x + 1] += seeds.start[x];
  LargeVector<Seed>& records = seeds.records;
  records.resize(size_t(seeds.start[columns]));
  run_shares(shares, [&](int32_t t) {
    int32_t* const first = firsts.data() + size_t(H) * size_t(t);
    int32_t* const last = lasts.data() + size_t(H) * size_t(t);
    uint64_t* const marked = marks.data() + words * size_t(t);
    share_columns(t, [&](int32_t x) {
      Seed* out = records.data() + seeds.start[size_t(x)];
      const Placed* const begin = by_column.data() + start[size_t(x)];
      const Placed* const end = by_column.data() + start[size_t(x) + 1];
      if (!sparse(x)) {
        // Samples fall on rows at random: choices without branches (the marks' one goes
        // the same way for the whole column).
        const bool on_most_rows = size_t(end - begin) * 2 >= size_t(H);
        for (const Placed* p = begin; p != end; ++p) {
          int32_t& f = first[size_t(p->y)];
          f = f < 0 ? p->index : f;
          last[size_t(p->y)] = p->index;
          if (!on_most_rows) marked[size_t(p->y) / 64] |= uint64_t{1} << (p->y % 64);
        }
        if (on_most_rows) {
          // Samples on most rows: every row writes a record, kept only on a seed pixel;
          // past the column's last one, into a spare, as the next column may be
          // another thread's.
          Seed* const column_end = records.data() + seeds.start[size_t(x) + 1];
          Seed spare;
          for (int32_t y = 0; y < H; ++y) {
            const int32_t f = first[size_t(y)];
            *(out < column_end ? out : &spare) = Seed{y, f, last[size_t(y)], -1};
            out += f >= 0 ? 1 : 0;
            first[size_t(y)] = -1;
          }
        } else {
          // Else the marked rows in order, a word of marks at a time.
          for (size_t w = 0; w < words; ++w) {
            for (uint64_t m = marked[w]; m != 0; m &= m - 1) {
              const int32_t y = int32_t(w * 64) + __builtin_ctzll(m);
              *out++ = Seed{y, first[size_t(y)], last[size_t(y)], -1};
              first[size_t(y)] = -1;
            }
            marked[w] = 0;
          }
        }
      } else {
        for (const Placed* p = begin; p != end; ++p) {
          if (p != begin && p->y == p[-1].y)
            out[-1].label = p->index;
          else
            *out++ = Seed{p->y, p->index, p->index, -1};
        }
      }
    });
  });
}

// The same from the n samples that for_each_sample(visit) gives, on the calling thread.
template <typename ForEachSample>
void place_seeds(int32_t W, int32_t H, int32_t n, ForEachSample for_each_sample, Seeds& seeds) {
  place_seeds_shared(W, H, n, 1, [&](int32_t, auto visit) { for_each_sample(visit); }, seeds);
}

// place_seeds for samples given as tables.
void place_seeds(int32_t W, int32_t H, int32_t n, const int32_t* sample_x, const int32_t* sample_y,
                 Seeds& seeds);
