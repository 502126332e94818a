// The raster passes of cell growth and the wave-by-wave reports they give.
#include "engine/growth.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/parallel.h"

namespace {

// A growth key: city-block distance in the high word, the priority (the least sample
// index on the seed pixel) in the low word, so one unsigned comparison orders
// (distance, priority) pairs. UNREACHED stays above every real key, distances staying
// below 2^31, and a key above it may still take W + H more STEPs without wrapping.
constexpr uint64_t KEY_STEP = uint64_t{1} << 32;
constexpr uint64_t UNREACHED = (uint64_t{0x7FFFFFFF} << 32) | 0xFFFFFFFFu;

// Columns below which a share of the columns is not worth a thread, and pixels below
// which the growth stays on the calling thread.
constexpr int32_t SHARE_COLUMNS = 64;
constexpr int64_t SHARED_PIXELS = int64_t{1} << 20;
// Pixels per seed pixel from which cells run tall enough up a column to be counted run
// by run (a branch at each change of cell, which goes wrong about as often as a cell
// ends: below some 500 pixels a cell, counting each pixel costs less), and below which
// the nearer side of a row changes every few rows.
constexpr size_t TALL_CELLS = 512;
constexpr size_t CHANGING_SIDES = 256;
// Columns either side of a share's own whose seeds it counts in a window of its own:
// a small cell seldom reaches further. Seed pixels up to which a share's window holds
// them all: large cells reach across many shares.
constexpr int32_t WINDOW_COLUMNS = 16;
constexpr int32_t WHOLE_WINDOW = 1 << 14;

// Adds run pixels to seed q's count, where other shares may add to it too.
void add_claimed(Seed* seed, int32_t q, int32_t run) {
  if (run != 0) __atomic_fetch_add(&seed[q].claimed, run, __ATOMIC_RELAXED);
}

// The seed pixels linked along the rows. next[q] is the seed pixel after seed q in its
// row (x < 0: none), in room the caller lends or in a table of its own. For each piece
// of the columns the growth walks, from[p * H + y] holds the first seed pixel of row y
// at or right of the piece's first column and, with more than one piece,
// before[p * H + y] the last one left of it.
struct RowLinks {
  struct Entry { int32_t x, rank, priority; };
  LargeVector<Entry> own, from, before;
  Entry* next = nullptr;
};
constexpr RowLinks::Entry NO_SEED{-1, -1, 0};

// A walk back over each piece's columns (piece p: columns piece_x[p] up to
// piece_x[p + 1]) links every seed pixel to the next in its row within the piece; then
// each row is followed across the pieces, its last seed pixel in a piece linked to the
// first after it. The walks read the seed records and write the links in memory order;
// pieces and then shares of the rows go to up to `shares` threads.
void link_rows(int32_t H, const Seeds& seeds, RowLinks& links, const std::vector<int32_t>& piece_x, int32_t shares,
               int32_t* room) {
  using Entry = RowLinks::Entry;
  const Seed* const seed = seeds.records.data();
  static_assert(sizeof(Entry) == 3 * sizeof(int32_t) && alignof(Entry) == alignof(int32_t), "entries of three int32");
  if (room != nullptr) {
    links.next = reinterpret_cast<Entry*>(room);
  } else {
    links.own.resize(seeds.records.size());
    links.next = links.own.data();
  }
  Entry* const next = links.next;
  const int32_t pieces = int32_t(piece_x.size()) - 1;
  const size_t h = size_t(H);
  links.from.resize(h * size_t(pieces));
  // Until the rows are followed across the pieces, before[(p + 1) * H + y] holds the
  // last seed pixel of row y in piece p.
  if (pieces > 1) links.before.resize(h * size_t(pieces));
  Entry* const from = links.from.data();
  Entry* const before = links.before.data();
  std::atomic<int32_t> taken{0};
  run_shares(pieces > 1 ? shares : 1, [&](int32_t) {
    for (int32_t p; (p = taken.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      Entry* const first = from + h * size_t(p);
      Entry* const last = p + 1 < pieces ? before + h * size_t(p + 1) : nullptr;
      std::fill_n(first, h, NO_SEED);
      if (last != nullptr) std::fill_n(last, h, NO_SEED);
      if (p == 0 && pieces > 1) std::fill_n(before, h, NO_SEED);
      for (int32_t x = piece_x[size_t(p) + 1] - 1; x >= piece_x[size_t(p)]; --x)
        for (int32_t q = seeds.start[size_t(x)]; q < seeds.start[size_t(x) + 1]; ++q) {
          Entry& f = first[size_t(seed[q].y)];
          const Entry here{x, q, seed[q].priority};
          if (last != nullptr && f.x < 0) last[size_t(seed[q].y)] = here;
          next[q] = f;
          f = here;
        }
    }
  });
  if (pieces == 1) return;
  run_shares(shares, [&](int32_t t) {
    for (size_t y = h * size_t(t) / size_t(shares); y < h * size_t(t + 1) / size_t(shares); ++y) {
      Entry after = NO_SEED;  // the first seed pixel of the row right of piece p
      for (int32_t p = pieces - 1; p >= 0; --p) {
        if (p + 1 < pieces) {
          const Entry& last = before[h * size_t(p + 1) + y];
          if (last.x >= 0) next[last.rank] = after;
        }
        Entry& first = from[h * size_t(p) + y];
        if (first.x >= 0)
          after = first;
        else
          first = after;
      }
      for (int32_t p = 2; p < pieces; ++p) {
        Entry& left = before[h * size_t(p) + y];
        if (left.x < 0) left = before[h * size_t(p - 1) + y];
      }
    }
  });
}

// What a share of the columns keeps for each row while it walks the columns: the
// nearest seed of the row at or left of the column and the nearest right of it, as
// keys less (or plus) the column's step, so that adding (or taking) x steps gives the
// key at column x.
struct RowState {
  std::vector<uint64_t> left_base, right_base;
  std::vector<int32_t> left_rank, right_rank;
  explicit RowState(int32_t H)
      : left_base(size_t(H)), right_base(size_t(H)), left_rank(size_t(H)), right_rank(size_t(H)) {}
};

// Neighbouring pixels mostly share a distance and a cell: counting them into the same
// place would make each count wait for the one before: the distances go to one of
// BANKS counters by row.
constexpr size_t BANKS = 4;

// The tables a share of the growth walks its pieces with, kept from piece to piece:
// the rows' seeds either side, the keys and ranks down a column, and the counts of
// distances, added up once the share's pieces are done. Counted pixel by pixel, each
// distance has BANKS counters. Counted run by run (by_runs), the first of them holds
// instead how much the count changes from the distance before: a run of a cell up a
// column spans a range of distances or two, each met once.
struct ColumnTables {
  RowState state;
  std::vector<uint64_t> key;
  std::vector<int32_t> rank, bank;
  bool by_runs;
  ColumnTables(int32_t W, int32_t H, bool runs)
      : state(H), key(size_t(H)), rank(size_t(H)), bank((size_t(W) + size_t(H)) * BANKS, 0), by_runs(runs) {}
  // Counts once each distance from lo up to hi (run by run).
  void add_range(int32_t lo, int32_t hi) {
    bank[size_t(lo)] += 1;
    bank[size_t(hi) + 1] -= 1;
  }
  // Adds the counts of distances to histogram.
  void add_to(int32_t* histogram) const {
    const size_t sides = bank.size() / BANKS;
    if (by_runs) {
      int32_t count = 0;
      for (size_t d = 0; d < sides; ++d) histogram[d] += count += bank[d];
      return;
    }
    for (size_t d = 0; d < sides; ++d)
      for (size_t b = 0; b < BANKS; ++b) histogram[d] += bank[d * BANKS + b];
  }
};

// Down column x (x_step its steps): each row's key from its seeds either side, or the
// key above plus a step, into key and rank. A function of its own, so that the walk's
// tables keep registers of their own. With CHANGING (cells of few pixels) the side is
// chosen without a branch, its rank taken from a pair by index: it changes every few
// rows; else a branch that seldom goes wrong costs less.
template <bool CHANGING>
__attribute__((noinline)) void walk_down(int32_t H, uint64_t x_step, RowState& state, uint64_t* __restrict key,
                                         int32_t* __restrict rank) {
  const uint64_t* __restrict const left_base = state.left_base.data();
  const uint64_t* __restrict const right_base = state.right_base.data();
  const int32_t* __restrict const left_rank = state.left_rank.data();
  const int32_t* __restrict const right_rank = state.right_rank.data();
  uint64_t above = UNREACHED;
  int32_t above_rank = -1;
  for (int32_t y = 0; y < H; ++y) {
    const uint64_t kl = left_base[y] + x_step, kr = right_base[y] - x_step;
    uint64_t k;
    int32_t q;
    if (CHANGING) {
      const int32_t sides[2] = {right_rank[y], left_rank[y]};
      k = std::min(std::min(kl, kr), UNREACHED);
      q = sides[kl <= kr];
    } else {
      const bool from_left = kl <= kr;
      k = std::min(from_left ? kl : kr, UNREACHED);
      q = from_left ? left_rank[y] : right_rank[y];
    }
    const uint64_t c = above + KEY_STEP;
    const bool carried = c < k;
    k = carried ? c : k;
    q = carried ? above_rank : q;
    key[y] = above = k;
    rank[y] = above_rank = q;
  }
}

// The growth of columns x0 .. x1 - 1. A pixel's key is the least over its row's seeds of
// the seed's key plus the steps across, taken from the nearest seeds left and right of
// it, and then the least over the column of those keys plus the steps down or up: two
// passes down the column in a table of H entries. Adding the same distance to two keys
// keeps their order, so this is the least over all seeds of (city-block distance,
// priority). The shares of columns are independent. With RUNS the claimed pixels are
// counted run by run up a column, where cells are tall, and with SHARED, where another
// share may count pixels of the same seeds. Shared, pixels (or runs) are counted into
// `window`, the counts of seed ranks lo .. lo + span - 1 (the seeds in and near the
// columns), and added to the seeds afterwards; those of a seed outside it are added
// atomically. Each pixel's seed rank goes to out.put(x, y, rank), column after column,
// rows from the bottom up. The distances are counted into the tables: with RUNS from
// each run's rows, its seed's row and the distance at its lowest row, since a pixel's
// distance is the city-block distance to its own seed.
template <bool RUNS, bool SHARED, typename Out>
void grow_columns(int32_t W, int32_t H, int32_t x0, int32_t x1, Out out, Seeds& seeds, const RowLinks& links,
                  int32_t piece, ColumnTables& tables, int32_t* window = nullptr, int32_t lo = 0, uint32_t span = 0) {
  Seed* const seed = seeds.records.data();
  int32_t* const bank = tables.bank.data();
  const RowLinks::Entry* const next = links.next;
  RowState& state = tables.state;
  uint64_t* const key = tables.key.data();
  int32_t* const rank = tables.rank.data();
  uint64_t* const left_base = state.left_base.data();
  uint64_t* const right_base = state.right_base.data();
  int32_t* const left_rank = state.left_rank.data();
  int32_t* const right_rank = state.right_rank.data();
  const uint64_t x0_step = uint64_t(x0) * KEY_STEP;
  const uint64_t far_right = UNREACHED + uint64_t(W) * KEY_STEP;
  const bool changing = seeds.records.size() * CHANGING_SIDES >= size_t(W) * size_t(H);
  // Adds `pixels` to the count of seed q.
  auto count = [&](int32_t q, int32_t pixels) {
    if (!SHARED) {
      if (!RUNS || pixels != 0) seed[q].claimed += pixels;
      return;
    }
    const uint32_t at = uint32_t(q - lo);
    if (at < span)
      window[at] += pixels;
    else
      add_claimed(seed, q, pixels);
  };
  // The run of seed q's cell up a column over rows a .. b, b's distance d_b: the
  // distances dx + |y - sy| of the rows at or below the seed's row sy and of those above.
  auto count_distances = [&](int32_t q, int32_t a, int32_t b, int32_t d_b) {
    const int32_t sy = seed[q].y;
    const int32_t dx = d_b - (b >= sy ? b - sy : sy - b);
    if (b >= sy) tables.add_range(dx + std::max(a, sy) - sy, dx + b - sy);
    if (a < sy) tables.add_range(dx + sy - std::min(b, sy - 1), dx + sy - a);
  };
  // The seed s (none: x < 0) becomes the one right of the column in row y.
  auto take_right = [&](int32_t y, const RowLinks::Entry& s) {
    right_base[y] = s.x >= 0 ? uint64_t(s.x) * KEY_STEP | uint32_t(s.priority) : far_right;
    right_rank[y] = s.rank;
  };
  const RowLinks::Entry* const from = links.from.data() + size_t(H) * size_t(piece);
  const RowLinks::Entry* const before = links.before.empty() ? nullptr : links.before.data() + size_t(H) * size_t(piece);
  for (int32_t y = 0; y < H; ++y) {
    const RowLinks::Entry s = before != nullptr ? before[y] : NO_SEED;
    left_base[y] = s.x >= 0 ? uint32_t(s.priority) - uint64_t(s.x) * KEY_STEP : UNREACHED - x0_step;
    left_rank[y] = s.rank;
    take_right(y, from[y]);
  }

  for (int32_t x = x0; x < x1; ++x) {
    const uint64_t x_step = uint64_t(x) * KEY_STEP;
    // The rows with a seed in this column: it becomes the row's seed on the left, and
    // the row's next one its seed on the right. Taken from the column's own records, so
    // that the walk down the column asks nothing of a row that has none.
    for (int32_t q = seeds.start[size_t(x)]; q < seeds.start[size_t(x) + 1]; ++q) {
      const int32_t y = seed[q].y;
      left_base[y] = uint32_t(seed[q].priority) - x_step;
      left_rank[y] = q;
      take_right(y, next[q]);
    }
    if (!changing)
      walk_down<false>(H, x_step, state, key, rank);
    else
      walk_down<true>(H, x_step, state, key, rank);
    // Up the column, where every key is final.
    out.begin(x);
    uint64_t below = UNREACHED;
    int32_t below_rank = -1, run_q = -1, run = 0, run_d = 0;
    for (int32_t y = H - 1; y >= 0; --y) {
      const uint64_t c = below + KEY_STEP;
      const bool carried = c < key[y];
      const uint64_t k = carried ? c : key[y];
      // Chosen without a branch: which way it goes changes at every cell's edge.
      const int32_t q = rank[y] ^ ((rank[y] ^ below_rank) & -int32_t(carried));
      below = k;
      below_rank = q;
      out.put(y, q);
      if (!RUNS) {
        ++bank[size_t(k >> 32) * BANKS + (size_t(y) & (BANKS - 1))];
        count(q, 1);
      } else if (q != run_q) {
        if (run != 0) {
          count(run_q, run);
          count_distances(run_q, y + 1, y + run, run_d);
        }
        run_q = q, run = 1, run_d = int32_t(k >> 32);
      } else {
        ++run;
      }
    }
    if (RUNS && run != 0) {
      count(run_q, run);
      count_distances(run_q, 0, run - 1, run_d);
    }
  }
  out.end();
}

// Where grow() writes: the owner table, with sample indices (LABELS) or seed ranks.
template <bool LABELS>
struct OwnerTable {
  int32_t* owner;
  size_t H;
  const Seed* seed;
  int32_t* column = nullptr;
  void begin(int32_t x) { column = owner + size_t(x) * H; }
  void put(int32_t y, int32_t q) { column[y] = LABELS ? seed[q].label : q; }
  void end() {}
};

// Where grow_painted() writes: the colour of each pixel's seed, into the grid.
struct PaintedGrid {
  Pixel* const* columns;
  const Pixel* colour;
  Pixel* column = nullptr;
  void begin(int32_t x) { column = columns[x]; }
  void put(int32_t y, int32_t q) { write_record(&column[y], colour[q]); }
  void end() { records_written(); }
};

// The seed ranks either side of its own columns' that a share counts in its window:
// all of them when they are few.
int32_t window_slack(int32_t W, int32_t seeds) {
  if (seeds <= WHOLE_WINDOW) return seeds;
  return int32_t(std::min<int64_t>(int64_t{seeds} * WINDOW_COLUMNS / std::max(W, 1) + 1, seeds));
}

bool small_cells(size_t seeds, size_t pixels) { return seeds * TALL_CELLS >= pixels; }

// The first column of each piece of the columns, handed out in turn, and W after the
// last. Each piece takes a share of the columns still left, at least SHARE_COLUMNS, so
// the pieces shrink as they go: a thread the system holds back leaves its work to the
// others, and the threads end close together.
std::vector<int32_t> growth_pieces(int32_t W, int32_t shares) {
  std::vector<int32_t> first{0};
  int32_t x = 0;
  do {
    const int32_t left = W - x;
    int32_t width = shares <= 1 ? left : std::max(left / (2 * shares), SHARE_COLUMNS);
    if (left - width < SHARE_COLUMNS) width = left;
    first.push_back(x += width);
  } while (x < W);
  return first;
}

}  // namespace

// The windows of the shares running at once hold seeds of different columns, each
// with its slack either side.
size_t growth_window_need(int32_t W, int32_t H, size_t seeds, int32_t threads) {
  const int32_t shares = growth_shares(W, H, threads);
  if (shares <= 1 || seeds > size_t(INT32_MAX)) return 0;
  return (seeds + size_t(shares) * 2 * size_t(window_slack(W, int32_t(seeds)))) * sizeof(int32_t);
}

int32_t growth_shares(int32_t W, int32_t H, int32_t threads) {
  if (threads <= 1 || int64_t{W} * H < SHARED_PIXELS) return 1;
  return std::max(1, std::min(threads, W / SHARE_COLUMNS));
}

// The tables from and, with more than one piece, before of RowLinks.
size_t growth_row_need(int32_t W, int32_t H, int32_t threads) {
  const size_t pieces = growth_pieces(W, growth_shares(W, H, threads)).size() - 1;
  return size_t(H > 0 ? H : 0) * size_t(pieces) * sizeof(RowLinks::Entry) * (pieces > 1 ? 2 : 1);
}

namespace {

// The growth into `out`, with the reports and the counts of grow(). Needs seeds.
template <typename Out>
void grow_into(int32_t W, int32_t H, Out out, int32_t* counts, Seeds& seeds, ProgressSink& progress, double total,
               int32_t threads, int32_t* room) {
  const size_t pixels = size_t(W) * size_t(H);
  Seed* const seed = seeds.records.data();
  const int32_t ranked = int32_t(seeds.records.size());
  const int32_t shares = growth_shares(W, H, threads);
  const std::vector<int32_t> piece_x = growth_pieces(W, shares);
  const int32_t pieces = int32_t(piece_x.size()) - 1;
  RowLinks links;
  link_rows(H, seeds, links, piece_x, shares, room);

  const size_t sides = size_t(W) + size_t(H);
  std::vector<int32_t> histograms(sides * size_t(shares), 0);
  const bool small = small_cells(size_t(ranked), pixels);
  if (shares == 1) {
    ColumnTables tables(W, H, !small);
    if (!tables.by_runs)
      grow_columns<false, false>(W, H, 0, W, out, seeds, links, 0, tables);
    else
      grow_columns<true, false>(W, H, 0, W, out, seeds, links, 0, tables);
    tables.add_to(histograms.data());
  } else {
    const int32_t slack = window_slack(W, ranked);
    std::atomic<int32_t> next{0};
    run_shares(shares, [&](int32_t t) {
      ColumnTables tables(W, H, !small);
      std::vector<int32_t> window;  // the counts of a piece's seeds
      for (int32_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
        const int32_t x0 = piece_x[size_t(p)], x1 = piece_x[size_t(p) + 1];
        const int32_t lo = std::max(seeds.start[size_t(x0)] - slack, 0);
        const int32_t hi = std::min(seeds.start[size_t(x1)] + slack, ranked);
        window.assign(size_t(hi - lo), 0);
        if (!tables.by_runs)
          grow_columns<false, true>(W, H, x0, x1, out, seeds, links, p, tables, window.data(), lo, uint32_t(hi - lo));
        else
          grow_columns<true, true>(W, H, x0, x1, out, seeds, links, p, tables, window.data(), lo, uint32_t(hi - lo));
        for (int32_t q = lo; q < hi; ++q) add_claimed(seed, q, window[size_t(q - lo)]);
      }
      tables.add_to(histograms.data() + sides * size_t(t));
    });
    for (int32_t t = 1; t < shares; ++t)
      for (size_t d = 0; d < sides; ++d) histograms[d] += histograms[sides * size_t(t) + d];
  }
  // Every seed pixel lies in its own cell, and its count started at -1.
  if (counts != nullptr)
    for (int32_t q = 0; q < ranked; ++q) counts[seed[q].label] += seed[q].claimed;

  // Wave d claims the pixels at distance d.
  int64_t claimed = 0;
  int32_t waves = int32_t(sides) - 1;
  while (waves > 0 && histograms[size_t(waves)] == 0) --waves;
  for (int32_t d = 1; d <= waves; ++d) {
    claimed += histograms[size_t(d)];
    progress.update(double(claimed) / total);
  }
  progress.update(double(claimed) / total);  // the last wave, which claims nothing
  progress.update(double(pixels) / total);
}

}  // namespace

template <bool LABELS>
void grow(int32_t W, int32_t H, int32_t* owner, int32_t* counts, Seeds& seeds, ProgressSink& progress, double total,
          int32_t threads, int32_t* room) {
  if (seeds.records.empty()) {
    const size_t pixels = size_t(W) * size_t(H);
    std::fill_n(owner, pixels, -1);
    progress.update(double(pixels) / total);
    return;
  }
  grow_into(W, H, OwnerTable<LABELS>{owner, size_t(H), seeds.records.data()}, counts, seeds, progress, total,
            threads, room);
}

void grow_painted(int32_t W, int32_t H, Pixel* const* columns, const Pixel* seed_colour, Seeds& seeds,
                  ProgressSink& progress, double total, int32_t threads) {
  grow_into(W, H, PaintedGrid{columns, seed_colour}, nullptr, seeds, progress, total, threads, nullptr);
}

template void grow<true>(int32_t, int32_t, int32_t*, int32_t*, Seeds&, ProgressSink&, double, int32_t, int32_t*);
template void grow<false>(int32_t, int32_t, int32_t*, int32_t*, Seeds&, ProgressSink&, double, int32_t, int32_t*);

void grow_cells(int32_t W, int32_t H, int32_t* owner, int32_t n, const int32_t* sample_x,
                const int32_t* sample_y, int32_t* counts, ProgressSink& progress, int32_t threads) {
  Seeds seeds;
  if (n > 0) place_seeds(W, H, n, sample_x, sample_y, seeds);
  grow<true>(W, H, owner, counts, seeds, progress, double(W) * (double(H) + 1.0), threads);
}
