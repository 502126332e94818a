// Checks a layer that GIMP 3 rendered, read back in its own format, against the cells
// of the engine's grid pass, byte for byte.
// usage: buffer_compare SOURCE.raw RESULT.raw W H SOURCE_BYTES RESULT_BYTES NB_CELL MIN_SIZE [ALPHA_HEX]
// SOURCE.raw and RESULT.raw hold W x H interleaved pixels of SOURCE_BYTES and
// RESULT_BYTES each. The pass runs with a fresh generator over a grid whose every
// pixel holds its own index, so it paints each pixel with the index of the pixel under
// its sample; the result must then hold that pixel's source bytes, followed by
// ALPHA_HEX (the bytes of an opaque alpha) when RESULT_BYTES exceeds SOURCE_BYTES.
// Exit 0 when all match.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/mosaic.h"
#include "engine/sampling.h"

namespace {

bool read_file(const char* file, std::vector<unsigned char>& bytes, size_t expected) {
  std::ifstream in(file, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) return std::fprintf(stderr, "%s: cannot read\n", file), false;
  if (bytes.size() != expected)
    return std::fprintf(stderr, "%s: %zu bytes, expected %zu\n", file, bytes.size(), expected), false;
  return true;
}

std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", p[i]), s += b;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9 && argc != 10) {
    std::fprintf(stderr,
                 "usage: %s SOURCE.raw RESULT.raw W H SOURCE_BYTES RESULT_BYTES NB_CELL MIN_SIZE [ALPHA_HEX]\n",
                 argv[0]);
    return 2;
  }
  const int32_t W = std::atoi(argv[3]), H = std::atoi(argv[4]);
  const size_t sb = size_t(std::atoi(argv[5])), rb = size_t(std::atoi(argv[6]));
  const int32_t nb_cell = std::atoi(argv[7]), min_size = std::atoi(argv[8]);
  std::vector<unsigned char> alpha;
  if (argc == 10)
    for (const char* p = argv[9]; p[0] && p[1]; p += 2) alpha.push_back((unsigned char)std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
  if (W < 1 || H < 1 || sb < 1 || rb < sb || rb - sb != alpha.size()) {
    std::fprintf(stderr, "bad sizes: alpha of %zu bytes for pixels of %zu and %zu\n", alpha.size(), sb, rb);
    return 2;
  }
  const size_t pixels = size_t(W) * size_t(H);
  std::vector<unsigned char> source, result;
  if (!read_file(argv[1], source, pixels * sb) || !read_file(argv[2], result, pixels * rb)) return 2;

  PixelGrid grid, cells;
  grid.resize(W, H);
  cells.resize(W, H);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) grid.columns[x][y] = Pixel{int32_t(size_t(y) * W + x), 0, 0, 0};
  NullProgress progress;
  SampleRand rand;
  mosaic_pass(grid, cells, nb_cell, min_size, progress, rand);

  long mismatches = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = size_t(y) * W + x, s = size_t(cells.columns[x][y].r);
      const unsigned char* got = &result[i * rb];
      std::vector<unsigned char> want(source.begin() + s * sb, source.begin() + (s + 1) * sb);
      want.insert(want.end(), alpha.begin(), alpha.end());
      if (std::memcmp(got, want.data(), rb) != 0 && mismatches++ < 5)
        std::fprintf(stderr, "(%d, %d): got %s, expected %s (the pixel of (%zu, %zu))\n", x, y,
                     hex(got, rb).c_str(), hex(want.data(), rb).c_str(), s % W, s / W);
    }
  if (mismatches != 0) {
    std::fprintf(stderr, "%s: %ld of %zu pixels differ\n", argv[2], mismatches, pixels);
    return 1;
  }
  std::printf("%s: all %zu pixels match\n", argv[2], pixels);
  return 0;
}
