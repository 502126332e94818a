// The mosaic pass: samples from the process generator, wave-by-wave cell growth,
// dissolution of small cells and the colour fill, with progress over W*(H+1) units.
#include "engine/mosaic.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/growth.h"
#include "engine/nearest_index.h"
#include "engine/parallel.h"
#include "engine/seeds.h"

namespace {

// Lines (columns of a grid, rows of a buffer) a thread of the fill takes at a time: a
// few dozen pieces per thread, so that one slow piece does not hold the others back.
constexpr int32_t PIECES_PER_THREAD = 32;
// Pixels per seed below which a line crosses into another cell every dozen pixels or so.
constexpr size_t SMALL_CELLS = 256;
// Valid seeds from which the index is built on the pass's threads, and seeds from which
// their colours are gathered and their validity decided there.
constexpr int32_t SHARED_INDEX = 1 << 16;
constexpr size_t SHARED_SEEDS = size_t{1} << 16;

int32_t pass_threads(int32_t W, int32_t H, int32_t threads) {
  return threads > 1 && int64_t{W} * H >= MOSAIC_SHARED_PIXELS ? threads : 1;
}

// The helper threads of a pass on several, started once for all its stages. Without
// room for them the stages start threads of their own, as they do without a team.
class PassTeam {
public:
  explicit PassTeam(int32_t threads) {
    if (threads <= 1) return;
    try {
      team_ = std::make_unique<ShareTeam>(threads - 1);
    } catch (const std::bad_alloc&) {
      return;
    }
    scope_.emplace(team_.get());
  }

private:
  std::unique_ptr<ShareTeam> team_;
  std::optional<ShareTeam::Scope> scope_;  // ends before the team
};

// The seed pixels of a pass over lines (the columns of a grid, the rows of a buffer),
// and the line and position of sample 0.
struct PlacedSeeds {
  Seeds seeds;
  int32_t first_line = 0, first_position = 0;
  // The rank of the seed pixel sample 0 lies on.
  int32_t first_rank() const {
    const Seed* const records = seeds.records.data();
    const Seed* const at = std::lower_bound(records + seeds.start[size_t(first_line)],
                                            records + seeds.start[size_t(first_line) + 1], first_position,
                                            [](const Seed& s, int32_t y) { return s.y < y; });
    return int32_t(at - records);
  }
};

// Draws the samples of a W x H image and places their seed pixels, column after column,
// or row after row when `rows`: then a sample's row is its seed's line and its column
// the position along it. The samples are drawn twice, once for each pass of the sort,
// instead of being kept: drawing costs less than a table of them. On several threads
// each takes a share of the samples, its generator skipped ahead to the first of them.
void draw_seeds(int32_t W, int32_t H, int32_t n, SampleRand& rand, bool rows, int32_t threads, PlacedSeeds& placed) {
  const SampleRand start = rand;
  const int32_t shares = threads > 1 && n >= (1 << 16) ? threads : 1;
  auto share = [&](int32_t t, auto visit) {
    const int32_t i0 = int32_t(int64_t{n} * t / shares), i1 = int32_t(int64_t{n} * (t + 1) / shares);
    SampleRand r = skip_ahead(start, 2 * uint64_t(i0));
    if (rows)
      draw_samples(r, i1 - i0, W, H, [&](int32_t i, int32_t x, int32_t y) { visit(i0 + i, y, x); });
    else
      draw_samples(r, i1 - i0, W, H, [&](int32_t i, int32_t x, int32_t y) { visit(i0 + i, x, y); });
  };
  if (rows)
    place_seeds_shared(H, W, n, shares, share, placed.seeds);
  else
    place_seeds_shared(W, H, n, shares, share, placed.seeds);
  rand = skip_ahead(start, 2 * uint64_t(std::max(n, 0)));
  SampleRand first = start;
  const int32_t x = sample_coordinate(first.next(), W), y = sample_coordinate(first.next(), H);
  placed.first_line = rows ? y : x;
  placed.first_position = rows ? x : y;
}

// A seed's cell stays when it claimed more than min_size pixels; the sample owning its
// seed pixel, its label, is then valid. A sample owning no seed pixel owns no pixel and
// counts none: it is never valid. Many seeds are decided in shares on the pass's
// threads.
struct Validity {
  int32_t valid = 0;      // seeds whose cells stay
  int64_t dissolved = 0;  // pixels of the cells that dissolve
};
Validity decide_validity(const Seeds& seeds, int32_t min_size, LargeVector<uint8_t>& seed_valid, int32_t threads) {
  const LargeVector<Seed>& records = seeds.records;
  seed_valid.resize(records.size());
  const int32_t shares = records.size() >= SHARED_SEEDS ? threads : 1;
  std::vector<Validity> counts(static_cast<size_t>(shares));
  // Through plain pointers, and without a branch: a store through the flags' bytes
  // could alias the tables' own pointers, and whether a cell stays changes at random.
  const Seed* const record = records.data();
  uint8_t* const valid = seed_valid.data();
  run_shares(shares, [&](int32_t t) {
    const size_t q0 = records.size() * size_t(t) / size_t(shares), q1 = records.size() * size_t(t + 1) / size_t(shares);
    Validity count;
    for (size_t q = q0; q < q1; ++q) {
      const int32_t claimed = record[q].claimed;
      const bool stays = claimed > min_size;
      valid[q] = uint8_t(stays);
      count.valid += int32_t(stays);
      count.dissolved += (int64_t{claimed} + 1) & (int64_t{stays} - 1);
    }
    counts[size_t(t)] = count;
  });
  Validity all;
  for (const Validity& count : counts) all.valid += count.valid, all.dissolved += count.dissolved;
  return all;
}

// Seed pixels up to which the pass checks beforehand that every cell will stay.
constexpr size_t CHECKED_SEEDS = 4096;

// Whether every cell is sure to claim more than min_size pixels before any grows, from
// the seeds alone: a pixel within r of a seed pixel, where the nearest other lies at
// 2r + 1 or more, is nearer to it than to any other, so its cell claims at least the
// other pixels of the image within r of it. Checked for few seeds only, where cells are
// large; with more the answer is left to the growth.
bool every_cell_stays(int32_t W, int32_t H, const Seeds& seeds, int32_t min_size) {
  const size_t n = seeds.records.size();
  if (n == 0 || n > CHECKED_SEEDS) return false;
  if (min_size < 0) return true;
  struct Point { int32_t x, y; };
  std::vector<Point> at;  // in memory order: by column, then row
  at.reserve(n);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t q = seeds.start[size_t(x)]; q < seeds.start[size_t(x) + 1]; ++q)
      at.push_back(Point{x, seeds.records[size_t(q)].y});
  for (size_t i = 0; i < n; ++i) {
    // The nearest other seed pixel's city-block distance, looking out both ways along
    // the columns only as far as the nearest found so far.
    // In its own column the seed pixels further down (or up) only get farther.
    int64_t nearest = int64_t{W} + H;
    const size_t below = size_t(seeds.start[size_t(at[i].x) + 1]), above = size_t(seeds.start[size_t(at[i].x)]);
    for (size_t j = i + 1; j < n && at[j].x - at[i].x < nearest; ++j) {
      nearest = std::min<int64_t>(nearest, int64_t{at[j].x} - at[i].x + std::abs(at[j].y - at[i].y));
      if (j < below) j = below - 1;  // the next in its column was the nearest there
    }
    for (size_t j = i; j-- > 0 && at[i].x - at[j].x < nearest;) {
      nearest = std::min<int64_t>(nearest, int64_t{at[i].x} - at[j].x + std::abs(at[j].y - at[i].y));
      if (j >= above) j = above;  // as was the one before it
    }
    // The pixels within r, less the seed pixel, column by column, until they are enough.
    const int64_t r = (nearest - 1) / 2, x = at[i].x, y = at[i].y;
    int64_t claimed = -1;
    for (int64_t dx = -std::min(r, x); dx <= std::min(r, int64_t{W} - 1 - x) && claimed <= min_size; ++dx) {
      const int64_t reach = r - std::abs(dx);
      claimed += std::min(reach, int64_t{H} - 1 - y) + std::min(reach, y) + 1;
    }
    if (claimed <= min_size) return false;
  }
  return true;
}

// The index is built only when some pixel will search: when a cell dissolved. Its
// searches give seed ranks; with no survivor, that of sample 0. Lines of V positions.
// Many seeds are sorted into its buckets on the pass's threads.
void build_index(ValidSampleIndex& index, int32_t lines, int32_t positions, const PlacedSeeds& placed,
                 const LargeVector<uint8_t>& seed_valid, int32_t valid, int32_t threads) {
  const Seeds& seeds = placed.seeds;
  const LargeVector<Seed>& records = seeds.records;
  if (size_t(valid) == records.size()) return;
  index.build_from_columns(lines, positions, valid, [&](int32_t v0, int32_t v1, auto visit) {
    for (int32_t v = v0; v < v1; ++v)
      for (int32_t q = seeds.start[size_t(v)]; q < seeds.start[size_t(v) + 1]; ++q)
        if (seed_valid[size_t(q)]) visit(v, records[size_t(q)].y, records[size_t(q)].label, q);
  }, valid == 0 ? placed.first_rank() : 0, valid >= SHARED_INDEX ? threads : 1);
}

// Where cells dissolved, their pixels may take their nearest valid seeds from
// settle_dissolved rather than search by search: on lines of `positions` pixels.
// Whichever costs least, by figures measured on one thread on the benchmark's images
// (in ns; only their ratios matter), S the side of the index's buckets: the searches
// about SEARCH_COST / S per dissolved pixel (a search answers a run of some 0.3 S
// pixels) and LIST_COST per candidate list, one for every bucket or every three
// dissolved pixels, whichever are fewer; settle_dissolved about SETTLE_PER_PIXEL per
// pixel and SETTLE_PER_DISSOLVED per dissolved one, or with only the positions looked
// at worked out, FEW_PER_PIXEL and FEW_PER_DISSOLVED. The settling has got faster since
// these were measured; forced either way, each of the benchmark's images still runs
// fastest the way they choose. Returns whether every pixel of a dissolved cell took its
// valid seed here, so that no search is left to the index.
constexpr double SEARCH_COST = 450, LIST_COST = 370;
constexpr double SETTLE_PER_PIXEL = 5, SETTLE_PER_DISSOLVED = 36, FEW_PER_PIXEL = 2, FEW_PER_DISSOLVED = 62;
bool settle(int32_t lines, int32_t positions, int32_t* owner, const Seeds& seeds,
            const LargeVector<uint8_t>& seed_valid, const Validity& validity, int32_t threads,
            int32_t* room = nullptr) {
  const int32_t valid = validity.valid;
  if (size_t(valid) == seeds.records.size()) return true;
  if (valid == 0) return false;
  const double dissolved = double(validity.dissolved);
  const double pixels = double(lines) * double(positions);
  const double side = double(ValidSampleIndex::bucket_side(lines, positions, valid));
  const double searches = dissolved * SEARCH_COST / side + std::min(pixels / (side * side), dissolved / 3) * LIST_COST;
  const double all = pixels * SETTLE_PER_PIXEL + dissolved * SETTLE_PER_DISSOLVED;
  const double few = pixels * FEW_PER_PIXEL + dissolved * FEW_PER_DISSOLVED;
  if (std::min(all, few) >= searches) return false;
  return settle_dissolved(lines, positions, owner, seeds, seed_valid.data(), threads, few < all, room) == 0;
}

// Fills lines first .. last - 1 with fill_line(line, walker), on up to `threads`
// threads, and calls report(k) on the calling thread, k rising, whenever lines first ..
// k - 1 are all done; it ends with report(last). The walkers, one per thread, are made
// by their threads the first time they are needed and kept in `walkers` for the next
// lines.
template <typename FillLine, typename Report>
void fill_lines(int32_t first, int32_t last, int32_t threads, const ValidSampleIndex& index,
                std::vector<ValidSampleIndex::Walker>& walkers, FillLine fill_line, Report report) {
  const int32_t lines = last - first;
  if (threads <= 1 || lines < threads) threads = 1;
  if (walkers.size() < size_t(threads)) walkers.resize(size_t(threads));
  if (threads == 1) {
    index.ready(walkers[0]);
    for (int32_t v = first; v < last; ++v) {
      fill_line(v, walkers[0]);
      report(v + 1);
    }
    return;
  }
  const int32_t piece = std::max(1, lines / (threads * PIECES_PER_THREAD));
  const int32_t pieces = (lines - 1) / piece + 1;
  auto end_of = [&](int32_t p) { return first + int32_t(std::min<int64_t>(int64_t{p + 1} * piece, lines)); };
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[size_t(pieces)]);
  for (int32_t p = 0; p < pieces; ++p) done[size_t(p)].store(false, std::memory_order_relaxed);
  std::atomic<int32_t> next{0};
  int32_t reported = 0;  // pieces reported, touched by the calling thread alone
  run_shares(threads, [&](int32_t t) {
    index.ready(walkers[size_t(t)]);
    for (int32_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      for (int32_t v = first + p * piece; v < end_of(p); ++v) fill_line(v, walkers[size_t(t)]);
      done[size_t(p)].store(true, std::memory_order_release);
      if (t == 0)
        for (; reported < pieces && done[size_t(reported)].load(std::memory_order_acquire); ++reported)
          report(end_of(reported));
    }
  });
  for (; reported < pieces; ++reported) report(end_of(reported));
}

// The pass on grid, which ends holding the mosaic. Every colour the fill needs was
// gathered before (seed_colour holds the colour under each seed pixel, the colour of its
// cell and of the sample owning it), so the grid's records are free room until the fill
// writes them: the owner table, 4 bytes a pixel, lives in the last quarter of the grid's
// block, and the growth and the fill walk it in memory order without touching the
// records. It keeps seed ranks: the fill then reads the seed records and colours in
// memory order, where sample indices would scatter.
// Column x's records cover the owners of columns 4x - 3W .. 4x - 3W + 3, so the fill
// goes in rounds: columns 0 .. 3W / 4 - 1 first, which cover no owner, then each round
// the columns whose records cover only owners of columns filled in the rounds before.
// The last column covers its own owners too, each row's after it was read.
void paint(PixelGrid& grid, int32_t min_size, PlacedSeeds& placed, const Pixel* seed_colour, ProgressSink& progress,
           int32_t threads) {
  Seeds& seeds = placed.seeds;
  const int32_t W = grid.width, H = grid.height;
  static_assert(sizeof(Pixel) == 4 * sizeof(int32_t), "records of four int32 fields");
  static_assert(alignof(Pixel) <= 16 && sizeof(Pixel) == 16, "records written 16 bytes at a time");
  const size_t pixels = size_t(W) * size_t(H);
  const double total = double(W) * (double(H) + 1.0);
  int32_t reported = 0;
  auto report = [&](int32_t columns) {
    for (; reported < columns; ++reported) progress.update((double(W) * double(H) + double(reported) + 1.0) / total);
  };
  // Where every cell is sure to stay, the growth paints the grid itself.
  if (every_cell_stays(W, H, seeds, min_size)) {
    grow_painted(W, H, grid.columns, seed_colour, seeds, progress, total, threads);
    report(W);
    return;
  }
  int32_t* const owner = &grid.columns[0][0].r + 3 * pixels;
  // The rest of the block, 12 bytes a pixel, holds the growth's table of each seed
  // pixel's next along its row and then the settling's of each valid seed's next (12
  // bytes a seed pixel each), in pages the fill would touch anyway.
  int32_t* const room = &grid.columns[0][0].r;
  grow<false>(W, H, owner, nullptr, seeds, progress, total, threads, room);
  LargeVector<uint8_t> seed_valid;
  const Validity validity = decide_validity(seeds, min_size, seed_valid, threads);
  ValidSampleIndex index;  // built only for the searches the settling leaves
  if (!settle(W, H, owner, seeds, seed_valid, validity, threads, room))
    build_index(index, W, H, placed, seed_valid, validity.valid, threads);

  const uint8_t* const stays = seed_valid.data();
  const bool small_cells = seeds.records.size() * SMALL_CELLS >= pixels;
  auto fill_column = [&](int32_t x, ValidSampleIndex::Walker& walk) {
    // What the loops read is held in locals: else, as the records' stores might touch
    // anything the lambda refers to, it would be read again at every row.
    const int32_t rows = H;
    const Pixel* const colours = seed_colour;
    const uint8_t* const staying = stays;
    Pixel* const out = grid.columns[x];
    const int32_t* const cells = owner + size_t(x) * size_t(rows);
    int32_t answer_until = -1;  // the nearest valid sample's colour holds down to here
    const Pixel* answer = nullptr;
    auto search = [&](int32_t y) {
      int32_t last_row;
      answer = &colours[index.nearest_down(walk, x, y, &last_row)];
      answer_until = last_row;
    };
    if (small_cells) {
      // The cell is looked up afresh at every row: a branch on a change of cell would
      // go wrong every few rows, while whether the cell stays changes far less often.
      for (int32_t y = 0; y < rows; ++y) {
        const int32_t q = cells[y];
        const Pixel* colour = &colours[q];
        if (!staying[q]) {
          if (y > answer_until) search(y);
          colour = answer;
        }
        write_record(&out[y], *colour);
      }
    } else {
      // The colour of the cell of seed rank `cell`, or null when it dissolved.
      int32_t cell = -1;
      const Pixel* colour = nullptr;
      for (int32_t y = 0; y < rows; ++y) {
        const int32_t q = cells[y];
        if (q != cell) {
          cell = q;
          colour = staying[q] ? &colours[q] : nullptr;
        }
        if (colour == nullptr && y > answer_until) search(y);
        write_record(&out[y], colour != nullptr ? *colour : *answer);
      }
    }
    records_written();
  };
  std::vector<ValidSampleIndex::Walker> walkers;
  for (int32_t first = 0; first < W;) {
    const int32_t last = std::max(first + 1, int32_t((int64_t{first} + 3 * int64_t{W}) / 4));
    fill_lines(first, last, threads, index, walkers, fill_column, report);
    first = last;
  }
}

// The colour under each seed pixel, read in memory order, shares of the columns on
// threads of their own.
LargeVector<Pixel> seed_colours(const PixelGrid& source, const Seeds& seeds, int32_t threads) {
  LargeVector<Pixel> colour(seeds.records.size());
  const int32_t W = source.width;
  const int32_t shares = colour.size() >= SHARED_SEEDS ? threads : 1;
  run_shares(shares, [&](int32_t t) {
    for (int32_t x = int32_t(int64_t{W} * t / shares); x < int32_t(int64_t{W} * (t + 1) / shares); ++x)
      for (int32_t q = seeds.start[size_t(x)]; q < seeds.start[size_t(x) + 1]; ++q)
        colour[size_t(q)] = source.columns[x][seeds.records[size_t(q)].y];
  });
  return colour;
}

// Copies a pixel of BYTES bytes (0: `bytes`) and then TAIL bytes of tail (TAIL < 0:
// `tail_bytes`), so the common layouts copy with a few moves.
template <int BYTES, int TAIL>
struct PixelCopy {
  size_t bytes, tail_bytes;
  const unsigned char* tail;
  void operator()(unsigned char* to, const unsigned char* from) const {
    std::memcpy(to, from, BYTES > 0 ? size_t(BYTES) : bytes);
    if (TAIL != 0) std::memcpy(to + (BYTES > 0 ? size_t(BYTES) : bytes), tail, TAIL > 0 ? size_t(TAIL) : tail_bytes);
  }
};

// The buffer pass works on the transposed image: a row of the buffer is a column of the
// growth and of the index, so both walk memory in order. The cells do not change: the
// growth's tie rule (least city-block distance, then least sample index on the seed
// pixel) and the nearest search's squared distances do not tell an image from its
// transpose. Only the reports are those of the upright image: the growth's fractions
// are of W * (H + 1), and the fill reports its W columns as the rows finish.
template <typename Copy>
void paint_buffer(const ImageBuffer& source, const ImageBuffer& destination, int32_t min_size, PlacedSeeds& placed,
                  Copy copy, ProgressSink& progress, int32_t threads) {
  const int32_t W = source.width, H = source.height;
  Seeds& seeds = placed.seeds;
  const LargeVector<Seed>& records = seeds.records;
  const size_t pixel = source.pixel_bytes, out_pixel = destination.pixel_bytes;
  // The colour under each seed pixel, gathered before anything is painted: the
  // destination may be the source.
  LargeVector<unsigned char> seed_colour(records.size() * pixel);
  for (int32_t y = 0; y < H; ++y) {
    const unsigned char* const row = source.data + size_t(y) * source.row_bytes;
    for (int32_t q = seeds.start[size_t(y)]; q < seeds.start[size_t(y) + 1]; ++q)
      std::memcpy(&seed_colour[size_t(q) * pixel], row + size_t(records[size_t(q)].y) * pixel, pixel);
  }

  // Seed ranks, row after row.
  const size_t pixels = size_t(W) * size_t(H);
  LargeBlock<int32_t> owner = allocate_large<int32_t>(pixels);
  const double total = double(W) * (double(H) + 1.0);
  grow<false>(H, W, owner.get(), nullptr, seeds, progress, total, threads);
  LargeVector<uint8_t> seed_valid;
  const Validity validity = decide_validity(seeds, min_size, seed_valid, threads);
  ValidSampleIndex index;  // built only for the searches the settling leaves
  if (!settle(H, W, owner.get(), seeds, seed_valid, validity, threads))
    build_index(index, H, W, placed, seed_valid, validity.valid, threads);

  const uint8_t* const stays = seed_valid.data();
  const bool small_cells = records.size() * SMALL_CELLS >= pixels;
  int32_t reported = 0;  // columns reported so far
  std::vector<ValidSampleIndex::Walker> walkers;
  fill_lines(0, H, threads, index, walkers, [&](int32_t y, ValidSampleIndex::Walker& walk) {
    // Held in locals, as in paint(): the copies' stores might touch anything.
    const int32_t columns = W;
    const size_t in_bytes = pixel, out_bytes = out_pixel;
    const unsigned char* const colours = seed_colour.data();
    const uint8_t* const staying = stays;
    const Copy put = copy;
    unsigned char* const out = destination.data + size_t(y) * destination.row_bytes;
    const int32_t* const cells = owner.get() + size_t(y) * size_t(columns);
    int32_t answer_until = -1;
    const unsigned char* answer = nullptr;
    auto search = [&](int32_t x) {
      int32_t last;
      answer = &colours[size_t(index.nearest_down(walk, y, x, &last)) * in_bytes];
      answer_until = last;
    };
    if (small_cells) {
      // As in paint(): the cell looked up afresh at every pixel.
      for (int32_t x = 0; x < columns; ++x) {
        const int32_t q = cells[x];
        const unsigned char* colour = &colours[size_t(q) * in_bytes];
        if (!staying[q]) {
          if (x > answer_until) search(x);
          colour = answer;
        }
        put(out + size_t(x) * out_bytes, colour);
      }
    } else {
      int32_t cell = -1;
      const unsigned char* colour = nullptr;
      for (int32_t x = 0; x < columns; ++x) {
        const int32_t q = cells[x];
        if (q != cell) {
          cell = q;
          colour = staying[q] ? &colours[size_t(q) * in_bytes] : nullptr;
        }
        if (colour == nullptr && x > answer_until) search(x);
        put(out + size_t(x) * out_bytes, colour != nullptr ? colour : answer);
      }
    }
  }, [&](int32_t rows) {
    // The columns a share of the rows stands for, so the bar moves as the rows go.
    const int32_t due = int32_t(int64_t{rows} * W / H);
    for (; reported < due; ++reported) progress.update((double(W) * double(H) + double(reported) + 1.0) / total);
  });
}

}  // namespace

void mosaic_pass_buffer(const ImageBuffer& source, const ImageBuffer& destination, int32_t nb_cell,
                        int32_t min_size, ProgressSink& progress, SampleRand& rand, const unsigned char* tail,
                        int32_t threads) {
  progress.init("Shardweave...");
  const int32_t W = source.width, H = source.height;
  threads = pass_threads(W, H, threads);
  const PassTeam team(threads);
  PlacedSeeds placed;
  draw_seeds(W, H, nb_cell, rand, true, threads, placed);
  const size_t bytes = source.pixel_bytes;
  const size_t extra = destination.pixel_bytes > bytes ? destination.pixel_bytes - bytes : 0;
  auto paint_with = [&](auto copy) {
    copy.bytes = bytes, copy.tail_bytes = extra, copy.tail = tail;
    paint_buffer(source, destination, min_size, placed, copy, progress, threads);
  };
  if (extra == 0 && bytes == 1) paint_with(PixelCopy<1, 0>{});
  else if (extra == 0 && bytes == 2) paint_with(PixelCopy<2, 0>{});
  else if (extra == 0 && bytes == 3) paint_with(PixelCopy<3, 0>{});
  else if (extra == 0 && bytes == 4) paint_with(PixelCopy<4, 0>{});
  else if (extra == 0 && bytes == 6) paint_with(PixelCopy<6, 0>{});
  else if (extra == 0 && bytes == 8) paint_with(PixelCopy<8, 0>{});
  else if (extra == 0 && bytes == 16) paint_with(PixelCopy<16, 0>{});
  else if (extra == 1 && bytes == 1) paint_with(PixelCopy<1, 1>{});
  else if (extra == 1 && bytes == 3) paint_with(PixelCopy<3, 1>{});
  else if (extra == 2 && bytes == 6) paint_with(PixelCopy<6, 2>{});
  else if (extra == 4 && bytes == 12) paint_with(PixelCopy<12, 4>{});
  else if (extra == 0) paint_with(PixelCopy<0, 0>{});
  else paint_with(PixelCopy<0, -1>{});
}

void mosaic_pass(const PixelGrid& source, PixelGrid& destination, int32_t nb_cell, int32_t min_size,
                 ProgressSink& progress, SampleRand& rand, int32_t threads) {
  if (&source == &destination) {
    mosaic_pass_in_place(destination, nb_cell, min_size, progress, rand, threads);
    return;
  }
  progress.init("Shardweave...");
  threads = pass_threads(source.width, source.height, threads);
  const PassTeam team(threads);
  PlacedSeeds placed;
  draw_seeds(source.width, source.height, nb_cell, rand, false, threads, placed);
  const LargeVector<Pixel> seed_colour = seed_colours(source, placed.seeds, threads);
  paint(destination, min_size, placed, seed_colour.data(), progress, threads);
}

void mosaic_pass_in_place(PixelGrid& grid, int32_t nb_cell, int32_t min_size, ProgressSink& progress,
                          SampleRand& rand, int32_t threads) {
  progress.init("Shardweave...");
  threads = pass_threads(grid.width, grid.height, threads);
  const PassTeam team(threads);
  PlacedSeeds placed;
  draw_seeds(grid.width, grid.height, nb_cell, rand, false, threads, placed);
  const LargeVector<Pixel> seed_colour = seed_colours(grid, placed.seeds, threads);
  paint(grid, min_size, placed, seed_colour.data(), progress, threads);
}
