// The RGBA image the mosaic works on: one record per pixel, reached column first
// through columns[x][y]. The transfers to and from a host's drawables belong to the
// face that speaks to that host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/large_block.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

struct Pixel {
  int32_t r, g, b, a;  // each 0..255; a is 255 for a source without alpha
};

// Writes a record without first reading its line from memory, where the system can: a
// pass that overwrites whole columns of a grid much larger than the caches, on several
// threads sharing the memory's bandwidth. records_written() makes such writes visible
// to the threads that come after.
inline void write_record(Pixel* at, const Pixel& p) {
#ifdef __SSE2__
  _mm_stream_si128(reinterpret_cast<__m128i*>(at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p)));
#else
  *at = p;
#endif
}
inline void records_written() {
#ifdef __SSE2__
  _mm_sfence();
#endif
}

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
