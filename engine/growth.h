// Cell growth: every pixel joins the sample at the least city-block distance, as waves
// of 4-neighbours from all samples at once would give it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pixel_grid.h"
#include "engine/progress.h"
#include "engine/seeds.h"

// Grows a cell around every sample, one ring of 4-neighbours per wave, and writes the
// owning sample of pixel (x, y) to owner[x * H + y]. Adds each cell's claimed pixels,
// seed excluded, to counts (which the caller zeroes). Between samples at the same
// city-block distance, the first to reach a pixel keeps it: first-wave entries go in
// sample order, later waves in claiming order, neighbours left, right, up, down.
// Reports one growth fraction per wave, then W*H / (W*(H+1)). Takes about 48 bytes per
// row on one thread (some 130 per row and thread on several) and 12 per seed pixel
// besides the tables of the samples' seed pixels.
// On up to `threads` threads for a large image, with the same result.
void grow_cells(int32_t W, int32_t H, int32_t* owner, int32_t n, const int32_t* sample_x,
                const int32_t* sample_y, int32_t* counts, ProgressSink& progress, int32_t threads = 1);

// The waves claim every pixel for the seed pixel P with the least (city-block distance,
// priority(P)): wave entries stay grouped by ascending priority, and a pixel goes to the
// first of its neighbours walked in the wave before. The label of P is the greatest
// sample index on it, the one owning it after seeding. That minimum splits by axis, as
// a distance transform with labels does, since adding the same distance to two keys
// keeps their order: the nearest seeds along each row first, then two passes down and
// up each column. Columns are independent then, so up to `threads` threads take shares
// of them on a large image. Wave d claims the pixels at distance d, so a histogram of
// distances gives the reports.
//
// The seeds come from place_seeds, in memory order; none when there are no samples.
// With LABELS the pixels end holding the owning sample index, as grow_cells gives them;
// else the rank of their seed pixel in memory order, an index into the seed records,
// whose claimed fields receive the counts. The entry of pixel (x, y) is
// owner[x * H + y]; it is written, never read. The reports are fractions of total,
// W * (H + 1) for a grid; a caller growing the transposed image passes the total of the
// image it paints. `room`, when given, holds 3 int32 per seed pixel the growth may use
// for its own tables (apart from owner); else it allocates them.
template <bool LABELS>
void grow(int32_t W, int32_t H, int32_t* owner, int32_t* counts, Seeds& seeds, ProgressSink& progress, double total,
          int32_t threads = 1, int32_t* room = nullptr);
// As grow<false>, for a pass in which every cell stays: instead of an owner table it
// writes each pixel's colour, seed_colour[rank of its seed pixel], into columns[x][y].
// Needs seeds; the seeds' claimed fields receive the counts, the reports are grow()'s.
void grow_painted(int32_t W, int32_t H, Pixel* const* columns, const Pixel* seed_colour, Seeds& seeds,
                  ProgressSink& progress, double total, int32_t threads = 1);
// The shares of columns grow() runs on for a W x H image and at most `threads` threads.
int32_t growth_shares(int32_t W, int32_t H, int32_t threads);
// The bytes of the growth's tables of the seeds nearest to each piece of the columns,
// for a W x H image and at most `threads` threads.
size_t growth_row_need(int32_t W, int32_t H, int32_t threads);
// Where shares of the columns grow at once, each counts the pixels of its own columns'
// seeds and of some seeds either side (of all, when they are few) in a table of its
// own: the bytes these take at most for `seeds` seed pixels.
size_t growth_window_need(int32_t W, int32_t H, size_t seeds, int32_t threads);

// The forms the engine uses, instantiated in growth.cpp: grow_cells' table and a table
// of seed ranks.
extern template void grow<true>(int32_t, int32_t, int32_t*, int32_t*, Seeds&, ProgressSink&, double, int32_t,
                                int32_t*);
extern template void grow<false>(int32_t, int32_t, int32_t*, int32_t*, Seeds&, ProgressSink&, double, int32_t,
                                 int32_t*);
