// The GIMP 2.10 side of the pixel grid: reading a drawable into it, writing it into a
// drawable's shadow tiles, and the output layer.
#pragma once

#include <libgimp/gimp.h>

#include <cstdint>

#include "engine/pixel_grid.h"

// Gives the grid the drawable's size and copies every pixel in.
void load(PixelGrid& grid, GimpDrawable* drawable);
// Copies every pixel into the drawable's shadow tiles, each channel cut to its low
// 8 bits; the drawable is at least the grid's size.
void store(const PixelGrid& grid, GimpDrawable* drawable);

// How emit_layer ended. On every failure the layer it made is gone again.
enum class LayerResult { added, not_created, not_added, not_written };

// Creates an RGBA layer of the grid's size named `name`, adds it to `image` right above
// `source` (a layer of `image` of the grid's size), in the same group and at the same
// offsets, fills it from the grid and shows it.
LayerResult emit_layer(const PixelGrid& grid, const char* name, int32_t image, int32_t source);
