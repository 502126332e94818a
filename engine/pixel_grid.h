// The RGBA image the mosaic works on: one record per pixel, reached column first
// through columns[x][y]. The transfers to and from GIMP drawables are declared here
// but live in transfer.cpp, so this header and pixel_grid.cpp need no GIMP header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/large_block.h"

typedef struct _GimpDrawable GimpDrawable;  // libgimp's own declaration; repeating it is legal C++

struct Pixel {
  int32_t r, g, b, a;  // each 0..255; a is 255 for a source without alpha
};

class PixelGrid {
public:
  PixelGrid() = default;
  ~PixelGrid() { clear(); }
  PixelGrid(const PixelGrid&) = delete;
  PixelGrid& operator=(const PixelGrid&) = delete;

  // Frees all storage; the grid is empty afterwards.
  void clear();
  // Drops the old contents and allocates width x height opaque white pixels.
  // Both sizes at least 1.
  void resize(int32_t width, int32_t height);
  // The same storage as resize, the records left unset: for a caller that writes every
  // record before it reads any, so the block is not written twice.
  void allocate(int32_t width, int32_t height);
  // Gives the grid the drawable's size and copies every pixel in (transfer.cpp).
  void load(GimpDrawable* drawable);
  // Copies every pixel into the drawable's shadow tiles, each channel cut to its
  // low 8 bits; the drawable is at least the grid's size (transfer.cpp).
  void store(GimpDrawable* drawable) const;

  int32_t width = 0, height = 0;
  Pixel** columns = nullptr;  // columns[x][y]: column tables pointing into one block

private:
  LargeBlock<Pixel> pixels_;  // all width * height records, column after column
  std::unique_ptr<Pixel*[]> column_table_;
};

// How emit_layer ended. On every failure the layer it made is gone again.
enum class LayerResult { added, not_created, not_added, not_written };

// Creates an RGBA layer of the grid's size named `name`, adds it to `image` above
// the active layer, fills it from the grid and shows it (transfer.cpp).
LayerResult emit_layer(const PixelGrid& grid, const char* name, int32_t image);
