// The RGBA image the mosaic works on: one record per pixel, reached column first
// through columns[x][y]. The transfers to and from a host's drawables belong to the
// face that speaks to that host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/large_block.h"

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

  int32_t width = 0, height = 0;
  Pixel** columns = nullptr;  // columns[x][y]: column tables pointing into one block

private:
  LargeBlock<Pixel> pixels_;  // all width * height records, column after column
  std::unique_ptr<Pixel*[]> column_table_;
};
