// Checks a layer or image that the GIMP 3 plug-in, the GEGL operation in GIMP 3 or the
// gegl tool rendered, read back raw in its own format, against the engine's cells, byte
// for byte.
// usage: buffer_compare SOURCE.raw RESULT.raw W H SOURCE_BYTES RESULT_BYTES NB_CELL MIN_SIZE
//                     [tail=HEX] [region=X,Y,RW,RH] [inset=N]
// Both files hold W x H interleaved pixels. Each result pixel must hold the bytes of the
// source pixel under its cell's sample, then the bytes of tail (an opaque alpha added by
// the reader). With a region, the mosaic is that of the region alone, and every pixel
// outside it must hold its own source bytes. With an inset, the pixels of a border N
// wide are not compared (a screenshot of GIMP's canvas, where the layer's boundary is
// drawn over them). Exit 0 when all match.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/expected_cells.h"

namespace {

bool read_file(const char* file, std::vector<unsigned char>& bytes, size_t expected) {
  std::ifstream in(file, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes.size() == expected) return true;
  std::fprintf(stderr, "%s: %zu bytes, expected %zu\n", file, bytes.size(), expected);
  return false;
}

// Pixels [x, x + w) x [y, y + h) of an image W pixels wide, as an image of their own.
std::vector<unsigned char> crop(const std::vector<unsigned char>& image, int32_t W, size_t bytes, int32_t x,
                                int32_t y, int32_t w, int32_t h) {
  std::vector<unsigned char> out(size_t(w) * size_t(h) * bytes);
  for (int32_t r = 0; r < h; ++r)
    std::memcpy(&out[size_t(r) * w * bytes], &image[(size_t(y + r) * W + x) * bytes], size_t(w) * bytes);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr,
                 "usage: %s SOURCE.raw RESULT.raw W H SOURCE_BYTES RESULT_BYTES NB_CELL MIN_SIZE "
                 "[tail=HEX] [region=X,Y,RW,RH]\n",
                 argv[0]);
    return 2;
  }
  const int32_t W = std::atoi(argv[3]), H = std::atoi(argv[4]);
  const size_t sb = size_t(std::atoi(argv[5])), rb = size_t(std::atoi(argv[6]));
  const int32_t nb_cell = std::atoi(argv[7]), min_size = std::atoi(argv[8]);
  std::vector<unsigned char> tail;
  int32_t rx = 0, ry = 0, rw = W, rh = H, inset = 0;
  for (int a = 9; a < argc; ++a) {
    if (std::strncmp(argv[a], "tail=", 5) == 0) {
      for (const char* p = argv[a] + 5; p[0] && p[1]; p += 2)
        tail.push_back((unsigned char)std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
    } else if (std::sscanf(argv[a], "inset=%d", &inset) != 1 &&
               std::sscanf(argv[a], "region=%d,%d,%d,%d", &rx, &ry, &rw, &rh) != 4) {
      std::fprintf(stderr, "unknown argument %s\n", argv[a]);
      return 2;
    }
  }
  if (W < 1 || H < 1 || sb < 1 || rb != sb + tail.size() || rx < 0 || ry < 0 || rw < 1 || rh < 1 ||
      rx + rw > W || ry + rh > H) {
    std::fprintf(stderr, "bad sizes\n");
    return 2;
  }
  std::vector<unsigned char> source, result;
  if (!read_file(argv[1], source, size_t(W) * H * sb) || !read_file(argv[2], result, size_t(W) * H * rb)) return 2;

  if (inset > 0) {
    // The border takes the bytes the comparison expects there.
    const std::vector<int32_t> from = expected_cells(W, H, nb_cell, min_size);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        if (x < inset || y < inset || x >= W - inset || y >= H - inset) {
          const size_t i = size_t(y) * W + x;
          std::memcpy(&result[i * rb], &source[size_t(from[i]) * sb], sb);
          if (!tail.empty()) std::memcpy(&result[i * rb + sb], tail.data(), tail.size());
        }
  }
  std::string report = compare_mosaic(crop(source, W, sb, rx, ry, rw, rh).data(),
                                      crop(result, W, rb, rx, ry, rw, rh).data(), rw, rh, sb, rb, nb_cell,
                                      min_size, tail);
  long outside = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      if (x >= rx && x < rx + rw && y >= ry && y < ry + rh) continue;
      const size_t i = size_t(y) * W + x;
      if (std::memcmp(&result[i * rb], &source[i * sb], sb) != 0 ||
          (!tail.empty() && std::memcmp(&result[i * rb + sb], tail.data(), tail.size()) != 0))
        ++outside;
    }
  if (outside != 0) report += std::to_string(outside) + " pixels outside the region changed\n";
  if (!report.empty()) {
    std::fprintf(stderr, "%s: not the mosaic with %d cells, minimum size %d:\n%s", argv[2], nb_cell, min_size,
                 report.c_str());
    return 1;
  }
  std::printf("%s: all %d x %d pixels match\n", argv[2], W, H);
  return 0;
}
