// The cell mosaic pass: samples, growth, validity, reassignment of dissolved cells and
// the colour fill, over a PixelGrid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pixel_grid.h"
#include "engine/progress.h"
#include "engine/sampling.h"

// Pixels from which the pass takes the threads it is given.
constexpr int64_t MOSAIC_SHARED_PIXELS = int64_t{1} << 20;

// Paints destination (same size as source) with the cell mosaic of source.
// nb_cell at least 1. Given one grid as both, it paints as mosaic_pass_in_place.
// `threads` is a most, not a demand: an image below a megapixel or so runs on the
// calling thread; the pixels and reports do not depend on it. The reports all come from
// the calling thread, in order. std::bad_alloc from any thread passes through.
void mosaic_pass(const PixelGrid& source, PixelGrid& destination, int32_t nb_cell, int32_t min_size,
                 ProgressSink& progress, SampleRand& rand = process_sample_rand(), int32_t threads = 1);
// The same mosaic painted over the grid's own pixels, for a caller that does not need the
// source afterwards: grid ends as destination would, and no second grid is needed.
void mosaic_pass_in_place(PixelGrid& grid, int32_t nb_cell, int32_t min_size, ProgressSink& progress,
                          SampleRand& rand = process_sample_rand(), int32_t threads = 1);

// An interleaved row-major image of any pixel layout (channels times bytes per channel):
// pixel (x, y) is the pixel_bytes bytes at data + y * row_bytes + x * pixel_bytes.
struct ImageBuffer {
  unsigned char* data = nullptr;
  int32_t width = 0, height = 0;
  size_t pixel_bytes = 0;
  size_t row_bytes = 0;
};

// The same mosaic over interleaved buffers: every destination pixel takes the bytes of
// the source pixel under its cell's sample, unchanged, followed, when destination pixels
// are longer than source pixels, by the destination.pixel_bytes - source.pixel_bytes
// bytes of `tail` (an opaque alpha, say). The cells, the colours chosen and the progress
// reports are those of mosaic_pass on a grid of the same size. destination has the
// source's width and height and may be the source itself (then both have the same
// layout and no tail). nb_cell at least 1. `threads` is a most, not a demand: small
// images run on the calling thread. std::bad_alloc passes through with the destination
// partly written.
void mosaic_pass_buffer(const ImageBuffer& source, const ImageBuffer& destination, int32_t nb_cell,
                        int32_t min_size, ProgressSink& progress, SampleRand& rand,
                        const unsigned char* tail = nullptr, int32_t threads = 1);
