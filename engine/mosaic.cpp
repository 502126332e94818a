// The mosaic pass: samples from the process generator, wave-by-wave cell growth,
// dissolution of small cells and the colour fill, with progress over W*(H+1) units.
#include "engine/mosaic.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/growth.h"
#include "engine/nearest_index.h"
#include "engine/seeds.h"

namespace {

// The seed pixels as draw_seeds places them, and where sample 0 lies.
struct PlacedSeeds {
  Seeds seeds;
  int32_t first_x = 0, first_y = 0;
  // The rank of the seed pixel sample 0 lies on.
  int32_t first_rank() const {
    const Seed* const records = seeds.records.data();
    const Seed* const at = std::lower_bound(records + seeds.start[size_t(first_x)],
                                            records + seeds.start[size_t(first_x) + 1], first_y,
                                            [](const Seed& s, int32_t y) { return s.y < y; });
    return int32_t(at - records);
  }
};

// Draws the samples and places their seed pixels. The samples are drawn twice, once for
// each pass of the sort, instead of being kept: drawing costs less than a table of them.
void draw_seeds(int32_t W, int32_t H, int32_t n, SampleRand& rand, PlacedSeeds& placed) {
  const SampleRand start = rand;
  place_seeds(W, H, n, [&](auto visit) {
    rand = start;
    draw_samples(rand, n, W, H, visit);
  }, placed.seeds);
  SampleRand first = start;
  placed.first_x = sample_coordinate(first.next(), W);
  placed.first_y = sample_coordinate(first.next(), H);
}

// The pass on grid, which ends holding the mosaic. The owner table lives in the a field
// of the grid's records: the fill reads the owner of a pixel right before it writes the
// pixel's colour over it. seed_colour holds the colour under each seed pixel, the colour
// of its cell and of the sample owning it.
void paint(PixelGrid& grid, int32_t min_size, PlacedSeeds& placed, const Pixel* seed_colour, ProgressSink& progress) {
  Seeds& seeds = placed.seeds;
  const LargeVector<Seed>& records = seeds.records;
  const int32_t W = grid.width, H = grid.height;
  constexpr size_t STRIDE = sizeof(Pixel) / sizeof(int32_t);
  static_assert(sizeof(Pixel) == STRIDE * sizeof(int32_t), "records of whole int32 fields");
  int32_t* const owner = &grid.columns[0][0].a;
  // The owner table keeps seed ranks: the fill then reads the seed records and colours
  // in memory order, where sample indices would scatter. Meanwhile the growth keeps its
  // keys in the r and g fields: every colour the fill needs was gathered before.
  static_assert(offsetof(Pixel, g) == offsetof(Pixel, r) + sizeof(int32_t), "r and g side by side");
  grow<false, STRIDE, sizeof(Pixel)>(W, H, owner, &grid.columns[0][0].r, nullptr, seeds, progress,
                                     double(W) * (double(H) + 1.0));
  // A seed's cell stays when it claimed more than min_size pixels; the sample owning its
  // seed pixel, its label, is then valid. A sample owning no seed pixel owns no pixel and
  // counts none: it is never valid.
  LargeVector<uint8_t> seed_valid(records.size());
  int32_t valid = 0;
  for (size_t q = 0; q < records.size(); ++q) {
    seed_valid[q] = records[q].claimed > min_size ? 1 : 0;
    valid += seed_valid[q];
  }

  // The index is built only when some pixel will search: when a cell dissolved. Its
  // searches give seed ranks; with no survivor, that of sample 0.
  ValidSampleIndex index;
  if (size_t(valid) < records.size())
    index.build_from(W, H, valid, [&](auto visit) {
      for (int32_t x = 0; x < W; ++x)
        for (int32_t q = seeds.start[size_t(x)]; q < seeds.start[size_t(x) + 1]; ++q)
          if (seed_valid[size_t(q)]) visit(x, records[size_t(q)].y, records[size_t(q)].label, q);
    }, valid == 0 ? placed.first_rank() : 0);

  const double total = double(W) * (double(H) + 1.0);
  const uint8_t* const stays = seed_valid.data();
  for (int32_t x = 0; x < W; ++x) {
    Pixel* const out = grid.columns[x];
    // The colour of the cell of seed rank `cell`, or null when it dissolved; the colour
    // of the nearest valid sample for the rows up to answer_until.
    int32_t cell = -1, answer_until = -1;
    const Pixel* colour = nullptr;
    const Pixel* answer = nullptr;
    for (int32_t y = 0; y < H; ++y) {
      const int32_t q = out[y].a;
      if (q != cell) {
        cell = q;
        colour = stays[q] ? &seed_colour[q] : nullptr;
      }
      if (colour == nullptr && y > answer_until) answer = &seed_colour[index.nearest_down(x, y, &answer_until)];
      out[y] = colour != nullptr ? *colour : *answer;
    }
    progress.update((double(W) * double(H) + double(x) + 1.0) / total);
  }
}

// The colour under each seed pixel, read in memory order.
LargeVector<Pixel> seed_colours(const PixelGrid& source, const Seeds& seeds) {
  LargeVector<Pixel> colour(seeds.records.size());
  for (int32_t x = 0; x < source.width; ++x)
    for (int32_t q = seeds.start[size_t(x)]; q < seeds.start[size_t(x) + 1]; ++q)
      colour[size_t(q)] = source.columns[x][seeds.records[size_t(q)].y];
  return colour;
}

// The buffer pass works on the transposed image: a row of the buffer is a column of the
// growth and of the index, so both walk memory in order. The cells do not change: the
// growth's tie rule (least city-block distance, then least sample index on the seed
// pixel) and the nearest search's squared distances do not tell an image from its
// transpose. Only the reports are those of the upright image: the growth's fractions
// are of W * (H + 1), and the fill reports its W columns as the rows finish.
void paint_buffer(const ImageBuffer& source, const ImageBuffer& destination, int32_t min_size, PlacedSeeds& placed,
                  const unsigned char* tail, ProgressSink& progress) {
  const int32_t W = source.width, H = source.height;
  Seeds& seeds = placed.seeds;
  const LargeVector<Seed>& records = seeds.records;
  const size_t pixel = source.pixel_bytes, out_pixel = destination.pixel_bytes;
  const size_t extra = out_pixel > pixel ? out_pixel - pixel : 0;
  // The colour under each seed pixel, gathered before anything is painted: the
  // destination may be the source.
  LargeVector<unsigned char> seed_colour(records.size() * pixel);
  for (int32_t y = 0; y < H; ++y) {
    const unsigned char* const row = source.data + size_t(y) * source.row_bytes;
    for (int32_t q = seeds.start[size_t(y)]; q < seeds.start[size_t(y) + 1]; ++q)
      std::memcpy(&seed_colour[size_t(q) * pixel], row + size_t(records[size_t(q)].y) * pixel, pixel);
  }

  // Seed ranks, row after row, and the keys the growth keeps between its passes.
  const size_t pixels = size_t(W) * size_t(H);
  LargeBlock<int32_t> owner = allocate_large<int32_t>(pixels);
  {
    LargeBlock<uint64_t> kept = allocate_large<uint64_t>(pixels);
    grow<false, 1, sizeof(uint64_t)>(H, W, owner.get(), kept.get(), nullptr, seeds, progress,
                                     double(W) * (double(H) + 1.0));
  }
  LargeVector<uint8_t> seed_valid(records.size());
  int32_t valid = 0;
  for (size_t q = 0; q < records.size(); ++q) {
    seed_valid[q] = records[q].claimed > min_size ? 1 : 0;
    valid += seed_valid[q];
  }
  ValidSampleIndex index;
  if (size_t(valid) < records.size())
    index.build_from(H, W, valid, [&](auto visit) {
      for (int32_t y = 0; y < H; ++y)
        for (int32_t q = seeds.start[size_t(y)]; q < seeds.start[size_t(y) + 1]; ++q)
          if (seed_valid[size_t(q)]) visit(y, records[size_t(q)].y, records[size_t(q)].label, q);
    }, valid == 0 ? placed.first_rank() : 0);

  const double total = double(W) * (double(H) + 1.0);
  const uint8_t* const stays = seed_valid.data();
  int32_t reported = 0;  // columns reported so far
  for (int32_t y = 0; y < H; ++y) {
    unsigned char* const out = destination.data + size_t(y) * destination.row_bytes;
    const int32_t* const cells = owner.get() + size_t(y) * size_t(W);
    int32_t cell = -1, answer_until = -1;
    const unsigned char* colour = nullptr;
    const unsigned char* answer = nullptr;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t q = cells[x];
      if (q != cell) {
        cell = q;
        colour = stays[q] ? &seed_colour[size_t(q) * pixel] : nullptr;
      }
      if (colour == nullptr && x > answer_until)
        answer = &seed_colour[size_t(index.nearest_down(y, x, &answer_until)) * pixel];
      unsigned char* const at = out + size_t(x) * out_pixel;
      std::memcpy(at, colour != nullptr ? colour : answer, pixel);
      if (extra != 0) std::memcpy(at + pixel, tail, extra);
    }
    // The columns a share of the rows stands for, so the bar moves as the rows go.
    const int32_t due = int32_t(int64_t{y + 1} * W / H);
    for (; reported < due; ++reported)
      progress.update((double(W) * double(H) + double(reported) + 1.0) / total);
  }
}

}  // namespace

void mosaic_pass_buffer(const ImageBuffer& source, const ImageBuffer& destination, int32_t nb_cell,
                        int32_t min_size, ProgressSink& progress, SampleRand& rand, const unsigned char* tail,
                        int32_t threads) {
  (void)threads;
  progress.init("Shardweave...");
  const int32_t W = source.width, H = source.height;
  // The samples transposed: a sample's column is its seed's row in the growth.
  PlacedSeeds placed;
  const SampleRand start = rand;
  place_seeds(H, W, nb_cell, [&](auto visit) {
    rand = start;
    draw_samples(rand, nb_cell, W, H, [&visit](int32_t i, int32_t x, int32_t y) { visit(i, y, x); });
  }, placed.seeds);
  SampleRand first = start;
  placed.first_y = sample_coordinate(first.next(), W);
  placed.first_x = sample_coordinate(first.next(), H);
  paint_buffer(source, destination, min_size, placed, tail, progress);
}

void mosaic_pass(const PixelGrid& source, PixelGrid& destination, int32_t nb_cell, int32_t min_size,
                 ProgressSink& progress, SampleRand& rand) {
  if (&source == &destination) {
    mosaic_pass_in_place(destination, nb_cell, min_size, progress, rand);
    return;
  }
  progress.init("Shardweave...");
  PlacedSeeds placed;
  draw_seeds(source.width, source.height, nb_cell, rand, placed);
  const LargeVector<Pixel> seed_colour = seed_colours(source, placed.seeds);
  paint(destination, min_size, placed, seed_colour.data(), progress);
}

void mosaic_pass_in_place(PixelGrid& grid, int32_t nb_cell, int32_t min_size, ProgressSink& progress,
                          SampleRand& rand) {
  progress.init("Shardweave...");
  PlacedSeeds placed;
  draw_seeds(grid.width, grid.height, nb_cell, rand, placed);
  const LargeVector<Pixel> seed_colour = seed_colours(grid, placed.seeds);
  paint(grid, min_size, placed, seed_colour.data(), progress);
}
