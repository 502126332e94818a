// The cell mosaic: sample placement, cell growth, validity, reassignment of
// dissolved cells and the colour fill. No GIMP header: render.cpp ties it to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/pixel_grid.h"
#include "engine/progress.h"

// The sample generator: a linear congruential generator on a 32-bit word.
// The plug-in uses one per process, starting at 1 and never seeded, so a drawable of
// a given size with a given nb_cell always gets the same samples in a fresh process.
class SampleRand {
public:
  uint32_t state = 1;
  // The next value, 0..32767.
  int32_t next() {
    state = state * 214013u + 2531011u;
    return int32_t((state >> 16) & 32767u);
  }
};

// The process's generator.
SampleRand& process_sample_rand();
// The next value of the process's generator, 0..32767.
int32_t sample_rand();

// 32769 / 2^30 is 1/32767 rounded to float. Formed exactly, r = 32767 maps to extent - 1.
inline int32_t sample_coordinate(int32_t r, int32_t extent) {
  return int32_t((int64_t{r} * extent * 32769) >> 30);
}

// Grows a cell around every sample, one ring of 4-neighbours per wave, and writes the
// owning sample of pixel (x, y) to owner[x * H + y]. Adds each cell's claimed pixels,
// seed excluded, to counts (which the caller zeroes). Between samples at the same
// city-block distance, the first to reach a pixel keeps it: first-wave entries go in
// sample order, later waves in claiming order, neighbours left, right, up, down.
// Reports one growth fraction per wave, then W*H / (W*(H+1)). Takes 8 bytes per pixel
// of scratch besides the tables of the samples' seed pixels.
void grow_cells(int32_t W, int32_t H, int32_t* owner, int32_t n, const int32_t* sample_x,
                const int32_t* sample_y, int32_t* counts, ProgressSink& progress);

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
  // The answer for (x, y). When steady_rows is given, it receives a count k such that
  // pixels (x, y + 1) .. (x, y + k) have the same answer: the winner leads every other
  // sample by more than two pixels per row.
  int32_t nearest(int32_t x, int32_t y, int32_t* steady_rows = nullptr) const;
  // The same answer for (x, y), and in *last_row the last row y' >= y such that pixels
  // (x, y) .. (x, y') all have it. Meant for walking down columns from left to right: it
  // keeps, for the buckets of one column of buckets, lists of the samples that can be
  // nearest to some pixel of the bucket, built the first time a pixel there asks.
  int32_t nearest_down(int32_t x, int32_t y, int32_t* last_row);

  // Samples a bucket list holds at most; a bucket with more candidates is searched pixel
  // by pixel, as is every bucket of an image wider or higher than LIST_EXTENT. A list
  // takes 16 bytes per sample it can hold.
  static constexpr int32_t LIST_CAPACITY = 40;
  static constexpr int32_t LIST_EXTENT = 1 << 26;
  // The rows of buckets the index has for count valid samples on W x H; never fewer
  // for fewer samples, so the count of all samples bounds it.
  static int32_t bucket_rows(int32_t W, int32_t H, int32_t count);

private:
  struct Entry { int32_t x, y, index, value; };
  // The candidate list of one bucket row, for the bucket column it was built for.
  struct List {
    int32_t bucket_column = -1;
    int32_t size = 0;          // -1: too many candidates for the list
    int64_t margin = 0;        // a lead that keeps the winner apart, anywhere in the bucket
  };
  static int32_t bucket_side(int32_t W, int32_t H, int32_t count);
  // Sizes the buckets and lists for count valid samples; false when there are none.
  bool shape(int32_t W, int32_t H, int32_t count);
  size_t bucket_of(int32_t x, int32_t y) const {
    return size_t(x / bucket_size_) * size_t(buckets_y_) + size_t(y / bucket_size_);
  }
  void build_list(int32_t bx, int32_t by);
  int32_t width_ = 0, height_ = 0;
  int32_t none_value_ = 0;
  // The bucket column of pixel column down_x_, and the bucket row of rows down_y0_ up to
  // down_y_end_: those of the pixel nearest_down was asked for before.
  int32_t down_x_ = -1, down_bx_ = 0, down_y0_ = 0, down_y_end_ = -1, down_by_ = 0;
  int32_t bucket_size_ = 1, buckets_x_ = 0, buckets_y_ = 0;
  int32_t list_stride_ = 0;  // room of a list: LIST_CAPACITY, or fewer when fewer samples are valid
  std::vector<List> lists_;
  // The members of the lists, list_stride_ per bucket row: coordinates, sample index and
  // value side by side in four tables.
  std::vector<int32_t> list_x_, list_y_, list_index_, list_value_;
  LargeVector<int32_t> bucket_start_;  // bucket (bx, by) holds entries [start[b], start[b + 1]), b = bx * buckets_y_ + by
  LargeVector<Entry> entries_;
};

template <typename ForEachValid>
void ValidSampleIndex::build_from(int32_t W, int32_t H, int32_t count, ForEachValid for_each,
                                  int32_t none_value) {
  none_value_ = none_value;
  if (!shape(W, H, count)) return;
  for_each([this](int32_t x, int32_t y, int32_t, int32_t) { ++bucket_start_[bucket_of(x, y) + 1]; });
  const size_t buckets = bucket_start_.size() - 1;
  for (size_t b = 0; b < buckets; ++b) bucket_start_[b + 1] += bucket_start_[b];
  LargeVector<int32_t> fill(bucket_start_.begin(), bucket_start_.end() - 1);
  entries_.resize(size_t(count));
  for_each([&](int32_t x, int32_t y, int32_t index, int32_t value) {
    entries_[size_t(fill[bucket_of(x, y)]++)] = Entry{x, y, index, value};
  });
}

// Paints destination (same size as source) with the cell mosaic of source.
// nb_cell at least 1. Given one grid as both, it paints as mosaic_pass_in_place.
void mosaic_pass(const PixelGrid& source, PixelGrid& destination, int32_t nb_cell, int32_t min_size,
                 ProgressSink& progress, SampleRand& rand = process_sample_rand());
// The same mosaic painted over the grid's own pixels, for a caller that does not need the
// source afterwards: grid ends as destination would, and no second grid is needed.
void mosaic_pass_in_place(PixelGrid& grid, int32_t nb_cell, int32_t min_size, ProgressSink& progress,
                          SampleRand& rand = process_sample_rand());

// Heap bytes that render_mosaic takes, its grid and the pass painted over it, for a
// W x H drawable and nb_cell samples; saturates at SIZE_MAX (memory.cpp).
size_t mosaic_memory_need(int32_t W, int32_t H, int32_t nb_cell);

// The filter driver: loads the drawable, paints the mosaic over the grid it was read
// into with the process generator and GIMP's progress bar, and adds the result as the
// layer "shardweave" to `image`.
// The caller keeps the drawable handle, an RGB or RGBA drawable (render.cpp).
// std::bad_alloc passes through, before any layer exists.
LayerResult render_mosaic(GimpDrawable* drawable, int32_t image, int32_t nb_cell, int32_t min_size);
