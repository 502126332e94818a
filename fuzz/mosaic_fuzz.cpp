// libFuzzer target over the engine's public interface. Each input picks one of five
// checks and the small sizes, parameters, samples and pixels it runs on; the engine's
// answer is compared with the literal reference in tests/support, value by value, and
// any difference aborts with a description. The sanitizers the target is built with
// catch what a comparison cannot see (reads past a table, overflow, leaks).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/bound.h"
#include "engine/growth.h"
#include "engine/nearest_index.h"
#include "engine/sampling.h"
#include "engine/mosaic.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/reference_mosaic.h"

namespace {

// Sizes stay small so that one input, the reference's nearest scan included, runs in
// milliseconds.
constexpr int32_t MAX_SIDE = 40;
// nb_cell runs up to W*H plus this, past the point where every pixel could hold a seed.
constexpr int32_t EXTRA_CELLS = 8;
// The nearest search takes coordinates past 4096, where single precision starts to
// decide between samples at different distances.
constexpr int32_t MAX_NEAREST_COORDINATE = 5000;
constexpr int32_t MAX_NEAREST_SAMPLES = 64;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "mosaic_fuzz: %s\n", what);
  std::abort();
}

void expect_same_reports(const ProgressRecorder& actual, const ProgressRecorder& expected) {
  if (actual.texts != expected.texts) fail("progress texts differ from the reference");
  if (actual.fractions.size() != expected.fractions.size()) {
    std::fprintf(stderr, "%zu progress reports, the reference makes %zu\n",
                 actual.fractions.size(), expected.fractions.size());
    fail("progress reports differ from the reference");
  }
  for (size_t i = 0; i < actual.fractions.size(); ++i)
    if (actual.fractions[i] != expected.fractions[i]) {
      std::fprintf(stderr, "report %zu: %.17g, the reference says %.17g\n", i,
                   actual.fractions[i], expected.fractions[i]);
      fail("progress reports differ from the reference");
    }
}

// mosaic_pass on a W x H source whose r and g hold the pixel's own coordinates, so every
// output pixel shows which sample painted it, and whose b and a come from the input; then
// mosaic_pass_in_place on that source.
void check_pass(FuzzedDataProvider& data) {
  const int32_t W = data.ConsumeIntegralInRange<int32_t>(1, MAX_SIDE);
  const int32_t H = data.ConsumeIntegralInRange<int32_t>(1, MAX_SIDE);
  const int32_t n = data.ConsumeIntegralInRange<int32_t>(1, W * H + EXTRA_CELLS);
  const int32_t min_size = data.ConsumeBool() ? data.ConsumeIntegral<int32_t>()
                                              : data.ConsumeIntegralInRange<int32_t>(-3, 40);
  const uint32_t state = data.ConsumeIntegral<uint32_t>();

  PixelGrid source, destination;
  source.resize(W, H);
  destination.resize(W, H);
  std::vector<std::vector<ReferencePixel>> reference_source(static_cast<size_t>(W),
                                                            std::vector<ReferencePixel>(size_t(H)));
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) {
      const Pixel p{x, y, data.ConsumeIntegral<uint8_t>(), data.ConsumeIntegral<uint8_t>()};
      source.columns[x][y] = p;
      reference_source[x][y] = ReferencePixel{p.r, p.g, p.b, p.a};
      destination.columns[x][y] = Pixel{-1, -1, -1, -1};  // must all be overwritten
    }

  ProgressRecorder progress;
  SampleRand rand;
  rand.state = state;
  mosaic_pass(source, destination, n, min_size, progress, rand);
  const ReferenceResult expected = reference_mosaic(reference_source, n, min_size, state);

  expect_same_reports(progress, expected.progress);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) {
      const Pixel& out = destination.columns[x][y];
      const Pixel& in = source.columns[x][y];
      const ReferencePixel& want = expected.pixels[x][y];
      if (in.r != x || in.g != y || in.b != reference_source[x][y].b ||
          in.a != reference_source[x][y].a)
        fail("the pass changed its source");
      if (out.r != want.r || out.g != want.g || out.b != want.b || out.a != want.a) {
        std::fprintf(stderr,
                     "%dx%d nb_cell=%d min_size=%d state=%u: pixel (%d, %d) is (%d, %d, %d, %d), "
                     "the reference says (%d, %d, %d, %d)\n",
                     W, H, n, min_size, state, x, y, out.r, out.g, out.b, out.a, want.r, want.g,
                     want.b, want.a);
        fail("pixels differ from the reference");
      }
    }
  // Two generator values per sample, no more and no fewer.
  uint32_t after = state;
  for (int64_t i = 0; i < 2 * int64_t(n); ++i) after = after * 214013u + 2531011u;
  if (rand.state != after) fail("the pass drew other than two generator values per sample");

  // The same pass painted over its source, as the plug-in runs it.
  ProgressRecorder in_place_progress;
  SampleRand in_place_rand;
  in_place_rand.state = state;
  mosaic_pass_in_place(source, n, min_size, in_place_progress, in_place_rand);
  expect_same_reports(in_place_progress, expected.progress);
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) {
      const Pixel& out = source.columns[x][y];
      const ReferencePixel& want = expected.pixels[x][y];
      if (out.r != want.r || out.g != want.g || out.b != want.b || out.a != want.a)
        fail("pixels painted in place differ from the reference");
    }
}

// mosaic_pass_buffer on a W x H buffer of 1 to 32 bytes a pixel, padded rows, painted in
// place or into a second buffer whose pixels may be longer (the rest from a tail), on
// up to 8 threads. A source pixel's first four bytes hold its coordinates, so an output
// pixel shows which sample painted it.
void check_buffer(FuzzedDataProvider& data) {
  const int32_t W = data.ConsumeIntegralInRange<int32_t>(1, MAX_SIDE);
  const int32_t H = data.ConsumeIntegralInRange<int32_t>(1, MAX_SIDE);
  const int32_t n = data.ConsumeIntegralInRange<int32_t>(1, W * H + EXTRA_CELLS);
  const int32_t min_size = data.ConsumeBool() ? data.ConsumeIntegral<int32_t>()
                                              : data.ConsumeIntegralInRange<int32_t>(-3, 40);
  const uint32_t state = data.ConsumeIntegral<uint32_t>();
  const bool in_place = data.ConsumeBool();
  const size_t pixel = data.ConsumeIntegralInRange<size_t>(1, 32);
  const size_t out_pixel = in_place ? pixel : pixel + data.ConsumeIntegralInRange<size_t>(0, 32 - pixel);
  const size_t padding = data.ConsumeIntegralInRange<size_t>(0, 9);
  const int32_t threads = data.ConsumeIntegralInRange<int32_t>(1, 8);
  unsigned char tail[32];
  for (unsigned char& b : tail) b = data.ConsumeIntegral<uint8_t>();

  const size_t row = size_t(W) * pixel + padding, out_row = size_t(W) * out_pixel + padding;
  std::vector<unsigned char> source(row * size_t(H)), destination(in_place ? 0 : out_row * size_t(H), 0xEE);
  auto code = [&](int32_t x, int32_t y, size_t b) {
    const uint32_t v = b < 2 ? uint32_t(x) : uint32_t(y);
    return b < 4 ? (unsigned char)(v >> (8 * (b % 2))) : (unsigned char)(x * 29 + y * 13 + b);
  };
  for (int32_t y = 0; y < H; ++y) {
    for (size_t b = 0; b < row; ++b) source[size_t(y) * row + b] = (unsigned char)(0x5A ^ b);
    for (int32_t x = 0; x < W; ++x)
      for (size_t b = 0; b < pixel; ++b) source[size_t(y) * row + size_t(x) * pixel + b] = code(x, y, b);
  }
  const std::vector<unsigned char> original = source;
  const ImageBuffer in{source.data(), W, H, pixel, row};
  const ImageBuffer out = in_place ? in : ImageBuffer{destination.data(), W, H, out_pixel, out_row};
  ProgressRecorder progress;
  SampleRand rand;
  rand.state = state;
  mosaic_pass_buffer(in, out, n, min_size, progress, rand, out_pixel > pixel ? tail : nullptr, threads);

  std::vector<std::vector<ReferencePixel>> coordinates(static_cast<size_t>(W),
                                                       std::vector<ReferencePixel>(static_cast<size_t>(H)));
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) coordinates[size_t(x)][size_t(y)] = ReferencePixel{x, y, 0, 0};
  const ReferenceResult expected = reference_mosaic(coordinates, n, min_size, state);
  expect_same_reports(progress, expected.progress);
  uint32_t after = state;
  for (int64_t i = 0; i < 2 * int64_t(n); ++i) after = after * 214013u + 2531011u;
  if (rand.state != after) fail("the buffer pass drew other than two generator values per sample");
  if (!in_place && source != original) fail("the buffer pass changed its source");
  const std::vector<unsigned char>& painted = in_place ? source : destination;
  const size_t painted_row = in_place ? row : out_row, painted_pixel = in_place ? pixel : out_pixel;
  for (int32_t y = 0; y < H; ++y) {
    const unsigned char* const line = painted.data() + size_t(y) * painted_row;
    for (int32_t x = 0; x < W; ++x) {
      const ReferencePixel& want = expected.pixels[size_t(x)][size_t(y)];
      const unsigned char* const at = line + size_t(x) * painted_pixel;
      for (size_t b = 0; b < pixel; ++b)
        if (at[b] != code(want.r, want.g, b)) {
          std::fprintf(stderr, "%dx%d nb_cell=%d min_size=%d state=%u bytes=%zu->%zu: pixel (%d, %d) "
                       "is not from (%d, %d)\n", W, H, n, min_size, state, pixel, out_pixel, x, y, want.r, want.g);
          fail("buffer pixels differ from the reference");
        }
      if (std::memcmp(at + pixel, tail, painted_pixel - pixel) != 0) fail("a buffer pixel's tail differs");
    }
    for (size_t b = size_t(W) * painted_pixel; b < painted_row; ++b)
      if (line[b] != (in_place ? (unsigned char)(0x5A ^ b) : 0xEE)) fail("the buffer pass wrote into row padding");
  }
}

// grow_cells from samples placed by the input, duplicates and n = 0 included, into an
// owner table that starts out holding garbage.
void check_growth(FuzzedDataProvider& data) {
  const int32_t W = data.ConsumeIntegralInRange<int32_t>(1, MAX_SIDE);
  const int32_t H = data.ConsumeIntegralInRange<int32_t>(1, MAX_SIDE);
  const int32_t n = data.ConsumeIntegralInRange<int32_t>(0, W * H + EXTRA_CELLS);
  std::vector<int32_t> sample_x(static_cast<size_t>(n)), sample_y(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    sample_x[size_t(i)] = data.ConsumeIntegralInRange<int32_t>(0, W - 1);
    sample_y[size_t(i)] = data.ConsumeIntegralInRange<int32_t>(0, H - 1);
  }
  std::vector<int32_t> owner(size_t(W) * size_t(H), 7), counts(size_t(n), 0);
  ProgressRecorder progress;
  grow_cells(W, H, owner.data(), n, sample_x.data(), sample_y.data(), counts.data(), progress);

  std::vector<std::vector<int32_t>> expected_owner;
  std::vector<int32_t> expected_counts;
  ProgressRecorder expected_progress;
  reference_grow(W, H, sample_x, sample_y, expected_owner, expected_counts, expected_progress);
  expect_same_reports(progress, expected_progress);
  if (counts != expected_counts) fail("cell counts differ from the reference");
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y)
      if (owner[size_t(x) * size_t(H) + size_t(y)] != expected_owner[x][y]) {
        std::fprintf(stderr, "%dx%d n=%d: pixel (%d, %d) owned by %d, the reference says %d\n", W,
                     H, n, x, y, owner[size_t(x) * size_t(H) + size_t(y)], expected_owner[x][y]);
        fail("owners differ from the reference");
      }
}

// nearest_valid_sample over samples and validity chosen by the input.
void check_nearest(FuzzedDataProvider& data) {
  const int32_t extent = data.ConsumeBool() ? MAX_NEAREST_COORDINATE : 16;
  const int32_t x = data.ConsumeIntegralInRange<int32_t>(0, extent);
  const int32_t y = data.ConsumeIntegralInRange<int32_t>(0, extent);
  const int32_t n = data.ConsumeIntegralInRange<int32_t>(0, MAX_NEAREST_SAMPLES);
  std::vector<int32_t> sample_x(static_cast<size_t>(n)), sample_y(static_cast<size_t>(n));
  std::vector<uint8_t> valid(static_cast<size_t>(n));
  std::vector<bool> reference_valid(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    sample_x[size_t(i)] = data.ConsumeIntegralInRange<int32_t>(0, extent);
    sample_y[size_t(i)] = data.ConsumeIntegralInRange<int32_t>(0, extent);
    valid[size_t(i)] = data.ConsumeBool() ? 1 : 0;
    reference_valid[size_t(i)] = valid[size_t(i)] == 1;
  }
  const int32_t got = nearest_valid_sample(x, y, sample_x.data(), sample_y.data(), valid.data(), n);
  const int32_t want = reference_nearest(x, y, sample_x, sample_y, reference_valid);
  if (got != want) {
    std::fprintf(stderr, "(%d, %d) among %d samples: %d, the reference says %d\n", x, y, n, got,
                 want);
    fail("nearest valid sample differs from the reference");
  }
}

// cell_count_bound takes any three ints without undefined behaviour; min_size 0 gives 0,
// and neither the order of the sides nor the sign of min_size changes the bound.
void check_bound(FuzzedDataProvider& data) {
  const int32_t width = data.ConsumeIntegral<int32_t>();
  const int32_t height = data.ConsumeIntegral<int32_t>();
  const int32_t min_size = data.ConsumeIntegral<int32_t>();
  const int32_t bound = cell_count_bound(width, height, min_size);
  if (min_size == 0 && bound != 0) fail("cell_count_bound with min_size 0 is not 0");
  if (cell_count_bound(height, width, min_size) != bound)
    fail("cell_count_bound depends on the order of the sides");
  if (min_size != std::numeric_limits<int32_t>::min() &&
      cell_count_bound(width, height, -min_size) != bound)
    fail("cell_count_bound depends on the sign of min_size");
  if (width >= 0 && height >= 0 && bound < 0) fail("cell_count_bound is negative");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  // The last byte picks the check: 0x40 to 0x7F the buffer pass, else its value modulo 4.
  const uint8_t pick = data.ConsumeIntegral<uint8_t>();
  if (pick >= 0x40 && pick < 0x80) {
    check_buffer(data);
    return 0;
  }
  switch (pick % 4) {
    case 0: check_pass(data); break;
    case 1: check_growth(data); break;
    case 2: check_nearest(data); break;
    default: check_bound(data); break;
  }
  return 0;
}
