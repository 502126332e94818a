// Cell growth: every pixel joins the sample at the least city-block distance, as waves
// of 4-neighbours from all samples at once would give it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/progress.h"
#include "engine/seeds.h"

// Grows a cell around every sample, one ring of 4-neighbours per wave, and writes the
// owning sample of pixel (x, y) to owner[x * H + y]. Adds each cell's claimed pixels,
// seed excluded, to counts (which the caller zeroes). Between samples at the same
// city-block distance, the first to reach a pixel keeps it: first-wave entries go in
// sample order, later waves in claiming order, neighbours left, right, up, down.
// Reports one growth fraction per wave, then W*H / (W*(H+1)). Takes 8 bytes per pixel
// of scratch besides the tables of the samples' seed pixels.
void grow_cells(int32_t W, int32_t H, int32_t* owner, int32_t n, const int32_t* sample_x,
                const int32_t* sample_y, int32_t* counts, ProgressSink& progress);

// The waves claim every pixel for the seed pixel P with the least (city-block distance,
// priority(P)): wave entries stay grouped by ascending priority, and a pixel goes to the
// first of its neighbours walked in the wave before. The label of P is the greatest
// sample index on it, the one owning it after seeding. Two raster passes compute that
// minimum exactly, the way a distance transform with labels does: the forward pass
// carries keys right and down, the backward pass left and up, and every shortest path
// is a run of moves the first pass makes followed by a run the second makes. Wave d
// claims the pixels at distance d, so a histogram of distances gives the reports.
//
// The seeds come from place_seeds, in memory order; none when there are no samples.
// Between the passes a pixel holds the rank of its seed pixel in memory order, not a
// sample index, and in kept the key the forward pass found for it: 8 bytes at
// kept + (x * H + y) * KEPT_STRIDE. With LABELS the pixels end holding the owning
// sample index, as grow_cells gives them; else they keep the rank, an index into the
// seed records. Without counts, the claimed pixels stay in the seeds' records only. The
// entry of pixel (x, y) is owner[(x * H + y) * STRIDE], so the tables may live in
// fields of a grid's records; the forward pass writes every
// entry before anything reads it. The reports are fractions of total, W * (H + 1) for a
// grid; a caller growing the transposed image passes the total of the image it paints.
template <bool LABELS, size_t STRIDE, size_t KEPT_STRIDE>
void grow(int32_t W, int32_t H, int32_t* owner, void* kept, int32_t* counts, Seeds& seeds, ProgressSink& progress,
          double total);

// The forms the engine uses, instantiated in growth.cpp: grow_cells' tables, the fields
// of a grid's 16-byte records, and the separate tables of the buffer pass.
extern template void grow<true, 1, 8>(int32_t, int32_t, int32_t*, void*, int32_t*, Seeds&, ProgressSink&, double);
extern template void grow<false, 4, 16>(int32_t, int32_t, int32_t*, void*, int32_t*, Seeds&, ProgressSink&, double);
extern template void grow<false, 1, 8>(int32_t, int32_t, int32_t*, void*, int32_t*, Seeds&, ProgressSink&, double);
