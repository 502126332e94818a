// Storage of PixelGrid. A grid is two blocks, the records and the column table,
// so an allocation that fails half-way leaves nothing partly built to free.
#include "engine/pixel_grid.h"

#include <algorithm>

void PixelGrid::clear() {
  column_table_.reset();
  pixels_.reset();
  columns = nullptr;
  width = 0;
  height = 0;
}

void PixelGrid::resize(int32_t w, int32_t h) {
  allocate(w, h);
  std::fill_n(columns[0], size_t(w) * size_t(h), Pixel{255, 255, 255, 255});
}

void PixelGrid::allocate(int32_t w, int32_t h) {
  clear();
  const size_t count = size_t(w) * size_t(h);
  LargeBlock<Pixel> pixels = allocate_large<Pixel>(count);
  std::unique_ptr<Pixel*[]> table(new Pixel*[size_t(w)]);
  for (int32_t x = 0; x < w; ++x) table[x] = pixels.get() + size_t(x) * size_t(h);
  pixels_ = std::move(pixels);
  column_table_ = std::move(table);
  columns = column_table_.get();
  width = w;
  height = h;
}
