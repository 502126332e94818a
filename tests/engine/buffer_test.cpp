// The pass over interleaved buffers against the literal reference and the grid pass:
// every pixel size, in place and into a second buffer, an added tail, padded rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mosaic.h"
#include "engine/sampling.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/reference_mosaic.h"

namespace {

// The bytes of source pixel (x, y): its coordinates, then bytes that differ from pixel
// to pixel, so an output pixel shows which source pixel it was copied from.
void source_pixel(int32_t x, int32_t y, size_t pixel_bytes, unsigned char* out) {
  const uint32_t code[2] = {uint32_t(x), uint32_t(y)};
  for (size_t b = 0; b < pixel_bytes; ++b) {
    const uint32_t word = code[(b / 2) % 2];
    out[b] = b < 4 ? (unsigned char)(word >> (8 * (b % 2))) : (unsigned char)(x * 31 + y * 17 + b * 7);
  }
}

// A buffer of W x H pixels of pixel_bytes, rows padded by `padding` bytes; the padding
// and, when `sentinel`, every pixel byte hold `fill`.
struct Buffer {
  std::vector<unsigned char> bytes;
  ImageBuffer image;
  Buffer(int32_t W, int32_t H, size_t pixel_bytes, size_t padding, unsigned char fill) {
    image.width = W, image.height = H, image.pixel_bytes = pixel_bytes;
    image.row_bytes = size_t(W) * pixel_bytes + padding;
    bytes.assign(image.row_bytes * size_t(H), fill);
    image.data = bytes.data();
  }
  unsigned char* at(int32_t x, int32_t y) { return image.data + size_t(y) * image.row_bytes + size_t(x) * image.pixel_bytes; }
};

Buffer make_source(int32_t W, int32_t H, size_t pixel_bytes, size_t padding) {
  Buffer b(W, H, pixel_bytes, padding, 0xA5);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) source_pixel(x, y, pixel_bytes, b.at(x, y));
  return b;
}

struct Layout { const char* name; size_t source_bytes, destination_bytes, padding; bool in_place; };
const Layout LAYOUTS[] = {
    {"grey_u8_in_place", 1, 1, 0, true},
    {"grey_u8_to_grey_alpha", 1, 2, 3, false},
    {"rgb_u8_to_rgba", 3, 4, 0, false},
    {"rgba_u8_in_place_padded", 4, 4, 12, true},
    {"rgb_u16_in_place", 6, 6, 2, true},
    {"rgb_u16_to_rgba_u16", 6, 8, 0, false},
    {"rgba_float_two_buffers", 16, 16, 4, false},
    {"rgb_double_to_rgba_double", 24, 32, 8, false},
};
const unsigned char TAIL[16] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8,
                                0xF7, 0xF6, 0xF5, 0xF4, 0xF3, 0xF2, 0xF1, 0xF0};

// Runs the buffer pass in every layout and checks each output pixel against what the
// cell owning it in `expected_sample` (x, y of its sample's pixel) says, the reports
// against `expected_reports`, the padding and, in place or not, the generator's state.
void expect_buffers_paint(int32_t W, int32_t H, int32_t n, int32_t min_size, uint32_t state,
                          const std::vector<std::vector<std::pair<int32_t, int32_t>>>& expected_sample,
                          const std::vector<double>& expected_reports, int32_t threads) {
  uint32_t after = state;
  for (int64_t i = 0; i < 2 * int64_t(n); ++i) after = after * 214013u + 2531011u;
  for (const Layout& layout : LAYOUTS) {
    SCOPED_TRACE(layout.name);
    Buffer source = make_source(W, H, layout.source_bytes, layout.padding);
    const std::vector<unsigned char> original = source.bytes;
    Buffer destination(W, H, layout.destination_bytes, layout.padding + 5, 0x5A);
    Buffer& out = layout.in_place ? source : destination;
    ProgressRecorder progress;
    SampleRand rand;
    rand.state = state;
    mosaic_pass_buffer(source.image, out.image, n, min_size, progress, rand,
                       layout.destination_bytes > layout.source_bytes ? TAIL : nullptr, threads);
    EXPECT_EQ(rand.state, after);
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"Shardweave..."}));
    ASSERT_EQ(progress.fractions, expected_reports);
    if (!layout.in_place) { EXPECT_EQ(source.bytes, original) << "the source changed"; }
    const size_t extra = layout.destination_bytes - layout.source_bytes;
    std::vector<unsigned char> want(layout.source_bytes);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const auto [sx, sy] = expected_sample[size_t(x)][size_t(y)];
        source_pixel(sx, sy, layout.source_bytes, want.data());
        const unsigned char* got = out.at(x, y);
        ASSERT_EQ(std::memcmp(got, want.data(), want.size()), 0)
            << "pixel (" << x << ", " << y << ") not from (" << sx << ", " << sy << ")";
        ASSERT_EQ(std::memcmp(got + layout.source_bytes, TAIL, extra), 0) << "tail of (" << x << ", " << y << ")";
      }
      const unsigned char* pad = out.at(W, y);
      const unsigned char pad_byte = layout.in_place ? 0xA5 : 0x5A;
      for (size_t b = 0; b < out.image.row_bytes - size_t(W) * out.image.pixel_bytes; ++b)
        ASSERT_EQ(pad[b], pad_byte) << "padding of row " << y;
    }
  }
}

struct BufferCase { const char* name; int32_t W, H, nb_cell, min_size; uint32_t state; };
void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

const BufferCase CASES[] = {
    {"one_pixel", 1, 1, 1, 3, 1},
    {"one_row", 97, 1, 12, 2, 1},
    {"one_column", 1, 61, 9, 1, 5},
    {"defaults_on_64x48", 64, 48, 100, 3, 1},
    {"wider_than_high_most_dissolve", 71, 23, 200, 30, 7},
    {"none_survive", 20, 10, 7, 200, 3},
    {"negative_min_size_keeps_all", 30, 20, 50, -1, 9},
    {"more_samples_than_pixels", 4, 3, 40, 0, 1},
    {"thousands_dissolving_300x200", 300, 200, 2500, 40, 12345},
    {"dense_dissolving_300x200", 300, 200, 20000, 3, 99},
    {"few_dissolving_300x200", 300, 200, 5000, 3, 77},
};

class BufferPass : public testing::TestWithParam<BufferCase> {};

// The literal reference paints from coordinates: the sample's pixel is the colour.
TEST_P(BufferPass, PaintsTheReferenceCellsInEveryLayout) {
  const BufferCase& c = GetParam();
  std::vector<std::vector<ReferencePixel>> coordinates(size_t(c.W), std::vector<ReferencePixel>(size_t(c.H)));
  for (int32_t x = 0; x < c.W; ++x)
    for (int32_t y = 0; y < c.H; ++y) coordinates[size_t(x)][size_t(y)] = ReferencePixel{x, y, 0, 0};
  const ReferenceResult expected = reference_mosaic(coordinates, c.nb_cell, c.min_size, c.state);
  std::vector<std::vector<std::pair<int32_t, int32_t>>> sample(size_t(c.W), std::vector<std::pair<int32_t, int32_t>>(size_t(c.H)));
  for (int32_t x = 0; x < c.W; ++x)
    for (int32_t y = 0; y < c.H; ++y)
      sample[size_t(x)][size_t(y)] = {expected.pixels[size_t(x)][size_t(y)].r, expected.pixels[size_t(x)][size_t(y)].g};
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    expect_buffers_paint(c.W, c.H, c.nb_cell, c.min_size, c.state, sample, expected.progress.fractions, threads);
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, BufferPass, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Images of a megapixel or more, where the pass takes threads, against the grid pass on
// one thread, whose own tests compare it with the reference: many cells, long runs of
// dissolved pixels, and images tall and wide.
TEST(BufferPass, PaintsTheGridPassCellsOnLargerImages) {
  const BufferCase cases[] = {
      {"many_cells_1300x820", 1300, 820, 60000, 3, 1},
      {"many_dissolving_820x1300", 820, 1300, 30000, 25, 77},
      {"few_cells_tall_400x2700", 400, 2700, 40, 3, 1},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    PixelGrid source, destination;
    source.resize(c.W, c.H);
    destination.resize(c.W, c.H);
    for (int32_t x = 0; x < c.W; ++x)
      for (int32_t y = 0; y < c.H; ++y) source.columns[x][y] = Pixel{x, y, 0, 0};
    ProgressRecorder progress;
    SampleRand rand;
    rand.state = c.state;
    mosaic_pass(source, destination, c.nb_cell, c.min_size, progress, rand);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> sample(size_t(c.W), std::vector<std::pair<int32_t, int32_t>>(size_t(c.H)));
    for (int32_t x = 0; x < c.W; ++x)
      for (int32_t y = 0; y < c.H; ++y) sample[size_t(x)][size_t(y)] = {destination.columns[x][y].r, destination.columns[x][y].g};
    for (const int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      expect_buffers_paint(c.W, c.H, c.nb_cell, c.min_size, c.state, sample, progress.fractions, threads);
    }
  }
}

}  // namespace
