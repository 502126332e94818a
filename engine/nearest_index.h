// The nearest valid sample of a pixel in straight-line distance: the scan that defines
// it and the bucket index that answers it fast.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/large_block.h"
#include "engine/parallel.h"
#include "engine/seeds.h"

// The valid sample nearest to (x, y) in straight-line distance, or 0 when none is valid.
// The best distance is kept in single precision, so a later sample at the same
// distance wins only when its rounded distance lies above the one kept.
// A scan over all n samples: the definition that ValidSampleIndex answers faster.
int32_t nearest_valid_sample(int32_t x, int32_t y, const int32_t* sample_x, const int32_t* sample_y,
                             const uint8_t* valid, int32_t n);

// The valid samples sorted into a uniform grid of square buckets, so that the nearest
// search looks at the buckets around a pixel instead of every sample. nearest() gives
// exactly what nearest_valid_sample gives for the same tables, rounding ties included.
class ValidSampleIndex {
  struct Entry { int32_t x, y, index, value; };
  // The candidate list of one bucket row, for the bucket column it was built for.
  struct List {
    int64_t margin = 0;        // a lead that keeps the winner apart, anywhere in the bucket
    int32_t bucket_column = -1;
    int32_t size = 0;          // -1: too many candidates for the list
    bool packed = false;       // whether the members are in the packed table too
  };

public:
  // W and H bound the coordinates; pixels passed to nearest() may lie anywhere in
  // 0..W-1, 0..H-1. The searches return sample indices.
  void build(int32_t W, int32_t H, const int32_t* sample_x, const int32_t* sample_y,
             const uint8_t* valid, int32_t n);
  // The same from the count valid samples alone: for_each(visit) calls
  // visit(x, y, index, value) for each of them, in any order, the same way both times
  // it is called. The searches return the value of the sample they find, or none_value
  // when there is none (the value of sample 0); the index still decides between samples
  // at the same distance.
  template <typename ForEachValid>
  void build_from(int32_t W, int32_t H, int32_t count, ForEachValid for_each, int32_t none_value);
  // The same on up to `threads` threads: for_each_in(x0, x1, visit) visits, as
  // for_each does, the valid samples with x0 <= x < x1, each thread a share of the
  // columns.
  template <typename ForEachIn>
  void build_from_columns(int32_t W, int32_t H, int32_t count, ForEachIn for_each_in, int32_t none_value,
                          int32_t threads);
  // The answer for (x, y). When steady_rows is given, it receives a count k such that
  // pixels (x, y + 1) .. (x, y + k) have the same answer: the winner leads every other
  // sample by more than two pixels per row.
  int32_t nearest(int32_t x, int32_t y, int32_t* steady_rows = nullptr) const;
  // What a walk down the columns keeps: for the buckets of one column of buckets, lists
  // of the samples that can be nearest to some pixel of the bucket, built the first time
  // a pixel there asks. Walks on several threads take one each.
  class Walker {
  public:
    Walker() = default;

  private:
    friend class ValidSampleIndex;
    // The bucket column of pixel column down_x, and the bucket row of rows down_y0 up to
    // down_y_end: those of the pixel the walk asked for before.
    // Before the first: the bucket row before row 0, which ends at row 0.
    int32_t down_x = -1, down_bx = 0, down_y0 = -1, down_y_end = 0, down_by = -1;
    std::vector<List> lists;
    // The members of the lists, list_stride_ per bucket row: coordinates, sample index
    // and value side by side in four tables.
    std::vector<int32_t> list_x, list_y, list_index, list_value;
    // The same coordinates from the bucket's first pixel, as two int16 in 32 bits (x
    // low), packed_stride_ per bucket row, where the list is packed.
    std::vector<uint32_t> list_packed;
  };
  // A walker for this index, its tables sized.
  Walker walker() const;
  // Makes `walk` a walker for this index unless it is one already: on the thread that
  // will walk with it, so that threads size their tables side by side.
  void ready(Walker& walk) const {
    if (walk.lists.size() != size_t(buckets_y_)) walk = walker();
  }
  // The same answer for (x, y), and in *last_row the last row y' >= y such that pixels
  // (x, y) .. (x, y') all have it. Meant for walking down columns from left to right.
  int32_t nearest_down(Walker& walk, int32_t x, int32_t y, int32_t* last_row) const;
  // The same with the index's own walker, made at the first call after a build.
  int32_t nearest_down(int32_t x, int32_t y, int32_t* last_row) {
    ready(walker_);
    return nearest_down(walker_, x, y, last_row);
  }

  // Samples a bucket list holds at most; a bucket with more candidates is searched pixel
  // by pixel, as is every bucket of an image wider or higher than LIST_EXTENT. A list
  // takes 16 bytes per sample it can hold.
  static constexpr int32_t LIST_CAPACITY = 40;
  // Lists whose squared distances all fit in int32 are also kept packed, for searches
  // that weigh PACKED_GROUP members at a time: those of buckets of at most PACKED_SIDE
  // whose members lie within PACKED_REACH of the bucket's first pixel along each axis,
  // where no margin is needed. A packed list takes 4 bytes more per sample it can hold,
  // its room rounded up to whole groups.
  static constexpr int32_t PACKED_GROUP = 4;
  static constexpr int32_t PACKED_SIDE = 1 << 13;
  static constexpr int32_t PACKED_REACH = (1 << 14) - 1;
  static constexpr int32_t LIST_EXTENT = 1 << 26;
  // The rows of buckets the index has for count valid samples on W x H; never fewer
  // for fewer samples, so the count of all samples bounds it.
  static int32_t bucket_rows(int32_t W, int32_t H, int32_t count);
  // The side of the buckets the index has for count valid samples on W x H.
  static int32_t bucket_side(int32_t W, int32_t H, int32_t count);

private:
  // Sizes the buckets and lists for count valid samples; false when there are none.
  bool shape(int32_t W, int32_t H, int32_t count);
  // v / bucket_size_ for v >= 0, from a product: a division takes many times longer,
  // and the index is built from a division for every coordinate.
  int32_t bucket_step(int32_t v) const {
    int64_t q = int64_t(double(v) * bucket_scale_);
    q -= q * bucket_size_ > v ? 1 : 0;
    q += (q + 1) * bucket_size_ <= v ? 1 : 0;
    return int32_t(q);
  }
  size_t bucket_of(int32_t x, int32_t y) const {
    return size_t(bucket_step(x)) * size_t(buckets_y_) + size_t(bucket_step(y));
  }
  void build_list(Walker& walk, int32_t bx, int32_t by) const;
  void pack_list(Walker& walk, int32_t bx, int32_t by) const;
  int32_t nearest_packed(Walker& walk, int32_t x, int32_t y, int32_t* last_row) const;
  int32_t width_ = 0, height_ = 0;
  int32_t none_value_ = 0;
  int32_t bucket_size_ = 1, buckets_x_ = 0, buckets_y_ = 0;
  double bucket_scale_ = 1.0;  // 1 / bucket_size_
  int32_t list_stride_ = 0;  // room of a list: LIST_CAPACITY, or fewer when fewer samples are valid
  int32_t packed_stride_ = 0;  // list_stride_ rounded up to whole groups
  Walker walker_;
  LargeVector<int32_t> bucket_start_;  // bucket (bx, by) holds entries [start[b], start[b + 1]), b = bx * buckets_y_ + by
  LargeVector<Entry> entries_;
};

template <typename ForEachValid>
void ValidSampleIndex::build_from(int32_t W, int32_t H, int32_t count, ForEachValid for_each,
                                  int32_t none_value) {
  build_from_columns(W, H, count, [&](int32_t, int32_t, auto visit) { for_each(visit); }, none_value, 1);
}

// A counting sort into the buckets. The shares take whole columns of buckets, so each
// counts and fills buckets of its own; the order within a bucket does not matter.
template <typename ForEachIn>
void ValidSampleIndex::build_from_columns(int32_t W, int32_t H, int32_t count, ForEachIn for_each_in,
                                          int32_t none_value, int32_t threads) {
  none_value_ = none_value;
  if (!shape(W, H, count)) return;
  const int32_t shares = std::max(1, std::min(threads, buckets_x_));
  // Share t's first column of buckets, and the one after its last.
  auto first_column = [&](int32_t t) { return int64_t{buckets_x_} * t / shares; };
  auto columns = [&](int32_t t, auto visit) {
    for_each_in(int32_t(first_column(t) * bucket_size_),
                int32_t(std::min<int64_t>(W, first_column(t + 1) * bucket_size_)), visit);
  };
  // Share t's buckets, b0 .. b1 - 1: whole columns of buckets, one after another.
  auto buckets_of = [&](int32_t t, size_t& b0, size_t& b1) {
    b0 = size_t(first_column(t)) * size_t(buckets_y_);
    b1 = size_t(first_column(t + 1)) * size_t(buckets_y_);
  };
  // Each share counts its buckets and adds its counts up; then, once the shares before
  // it are added up too, it moves its starts on by theirs and places its samples.
  int32_t* const start = bucket_start_.data();
  std::vector<int32_t> before(size_t(shares) + 1, 0);
  run_shares(shares, [&](int32_t t) {
    columns(t, [this](int32_t x, int32_t y, int32_t, int32_t) { ++bucket_start_[bucket_of(x, y) + 1]; });
    size_t b0, b1;
    buckets_of(t, b0, b1);
    int32_t sum = 0;
    for (size_t b = b0; b < b1; ++b) start[b + 1] = sum += start[b + 1];
    before[size_t(t) + 1] = sum;
  });
  for (int32_t t = 0; t < shares; ++t) before[size_t(t) + 1] += before[size_t(t)];
  LargeVector<int32_t> fill(bucket_start_.size() - 1);
  entries_.resize(size_t(count));
  run_shares(shares, [&](int32_t t) {
    size_t b0, b1;
    buckets_of(t, b0, b1);
    for (size_t b = b0; b < b1; ++b) {
      start[b + 1] += before[size_t(t)];
      fill[b] = b == b0 ? before[size_t(t)] : start[b];
    }
    columns(t, [&](int32_t x, int32_t y, int32_t index, int32_t value) {
      entries_[size_t(fill[bucket_of(x, y)]++)] = Entry{x, y, index, value};
    });
  });
}

// The nearest valid seed of every pixel of a dissolved cell, for all such pixels at once,
// where ValidSampleIndex answers pixel by pixel: a distance transform, across the lines
// and then along each, whose cost follows the pixels and their distances rather than
// the searches. owner[v * U + u] holds the seed rank of pixel u of line v (V
// lines of U positions, the seeds in the records of `seeds`, line by line); stays[q]
// tells whether seed q's cell stayed. A pixel whose cell dissolved gets the rank of the
// valid seed the index would answer, ties included, except where its least distance
// reaches 4096: there it keeps its owner, for the index to answer. Needs at least one
// valid seed. Shares of the lines go to up to `threads` threads. With `few` (few cells
// dissolved) only the positions the dissolved pixels look at are worked out. Returns the
// count of pixels left to the index. `room`, when given, holds 3 int32 per seed pixel
// (apart from owner) for the table of each valid seed's next; else it is allocated.
size_t settle_dissolved(int32_t V, int32_t U, int32_t* owner, const Seeds& seeds,
                        const uint8_t* stays, int32_t threads, bool few, int32_t* room = nullptr);
// The heap bytes settle_dissolved takes besides the owner table, for lines of U
// positions: per thread at most 40 bytes per position and one more, and 24 bytes; 12
// bytes per valid seed.
size_t settle_memory_need(int32_t U, size_t valid_seeds, int32_t threads);
