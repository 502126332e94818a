// The cell mosaic pass: samples, growth, validity, reassignment of dissolved cells and
// the colour fill, over a PixelGrid.
#pragma once

#include <cstdint>

#include "engine/pixel_grid.h"
#include "engine/progress.h"
#include "engine/sampling.h"

// Paints destination (same size as source) with the cell mosaic of source.
// nb_cell at least 1. Given one grid as both, it paints as mosaic_pass_in_place.
void mosaic_pass(const PixelGrid& source, PixelGrid& destination, int32_t nb_cell, int32_t min_size,
                 ProgressSink& progress, SampleRand& rand = process_sample_rand());
// The same mosaic painted over the grid's own pixels, for a caller that does not need the
// source afterwards: grid ends as destination would, and no second grid is needed.
void mosaic_pass_in_place(PixelGrid& grid, int32_t nb_cell, int32_t min_size, ProgressSink& progress,
                          SampleRand& rand = process_sample_rand());
