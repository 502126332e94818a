// The operation through GEGL itself, as any GEGL program runs it: the module loaded from
// the build, graphs from a buffer through shardweave:mosaic, and what comes out.
#include <gegl.h>
#include <gegl-paramspecs.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "tests/support/expected_cells.h"

namespace {

constexpr char OP[] = "shardweave:mosaic";

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<unsigned char> bytes(n);
  for (auto& b : bytes) b = (unsigned char)(generator() >> 24);
  return bytes;
}

size_t bytes_of(const Babl* format) { return size_t(babl_format_get_bytes_per_pixel(format)); }

// A graph from a buffer holding `pixels` over `extent` through the operation.
struct Graph {
  GeglNode* root = gegl_node_new();
  GeglBuffer* input = nullptr;
  GeglNode* mosaic = nullptr;

  Graph(const GeglRectangle& extent, const Babl* format, const std::vector<unsigned char>& pixels, int nb_cell,
        int min_size) {
    input = gegl_buffer_new(&extent, format);
    if (!pixels.empty()) gegl_buffer_set(input, &extent, 0, format, pixels.data(), GEGL_AUTO_ROWSTRIDE);
    GeglNode* source = gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", input, nullptr);
    mosaic = gegl_node_new_child(root, "operation", OP, "nb-cell", nb_cell, "min-size", min_size, nullptr);
    gegl_node_link(source, mosaic);
  }
  ~Graph() {
    g_object_unref(root);
    g_object_unref(input);
  }
  // The operation's output over `area`, in `format`.
  std::vector<unsigned char> blit(const GeglRectangle& area, const Babl* format) {
    std::vector<unsigned char> out(size_t(area.width) * size_t(area.height) * bytes_of(format));
    gegl_node_blit(mosaic, 1.0, &area, format, out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    return out;
  }
  // The buffer the operation hands on, as a sink receives it.
  GeglBuffer* output() {
    GeglBuffer* out = nullptr;
    GeglNode* sink = gegl_node_new_child(root, "operation", "gegl:buffer-sink", "buffer", &out, nullptr);
    gegl_node_link(mosaic, sink);
    gegl_node_process(sink);
    return out;
  }
};

struct FormatCase {
  const char* name;
  const char* format;
  int32_t width, height, nb_cell, min_size;
};
const FormatCase FORMAT_CASES[] = {
    {"rgb_u8", "R'G'B' u8", 53, 41, 60, 3},
    {"rgba_u8", "R'G'B'A u8", 53, 41, 60, 3},
    {"rgb_u16_linear", "RGB u16", 40, 64, 25, 0},
    {"rgba_u16", "R'G'B'A u16", 53, 41, 60, 3},
    {"rgb_half_linear", "RGB half", 53, 41, 200, 8},
    {"rgba_half", "R'G'B'A half", 31, 77, 9, 3},
    {"rgb_float_linear", "RGB float", 53, 41, 60, -1},
    {"rgba_float_perceptual", "R'G'B'A float", 53, 41, 60, 3},
    {"rgb_double_linear", "RGB double", 53, 41, 60, 3},
    {"rgba_double", "R'G'B'A double", 17, 23, 400, 3},
    {"grey_u8", "Y' u8", 53, 41, 60, 3},
    {"grey_u16_linear", "Y u16", 64, 8, 30, 2},
    {"grey_alpha_float", "YA float", 53, 41, 60, 3},
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SourceFormat : public ::testing::TestWithParam<FormatCase> {};

// Random bytes, NaN patterns included for the float types: each output pixel must be a
// bit-exact copy, which only a pass that never converts gives.
TEST_P(SourceFormat, EveryPixelIsItsSamplesBytesInTheSourceFormat) {
  const FormatCase& c = GetParam();
  const Babl* format = babl_format(c.format);
  const GeglRectangle extent{0, 0, c.width, c.height};
  const auto pixels = random_bytes(size_t(c.width) * c.height * bytes_of(format), 7);
  Graph graph(extent, format, pixels, c.nb_cell, c.min_size);

  GeglBuffer* out = graph.output();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(babl_get_name(gegl_buffer_get_format(out)), std::string(c.format)) << "not painted in the source format";
  EXPECT_TRUE(gegl_rectangle_equal(gegl_buffer_get_extent(out), &extent));
  std::vector<unsigned char> result(pixels.size());
  gegl_buffer_get(out, &extent, 1.0, format, result.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(out);
  EXPECT_EQ(compare_mosaic(pixels.data(), result.data(), c.width, c.height, bytes_of(format), bytes_of(format),
                           c.nb_cell, c.min_size),
            "");
}

INSTANTIATE_TEST_SUITE_P(Formats, SourceFormat, ::testing::ValuesIn(FORMAT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The cells are those of the whole input whatever part is asked for, and wherever the
// input lies.
TEST(WholeInput, AnyPartAskedForIsPartOfTheMosaicOfTheWholeInput) {
  const Babl* format = babl_format("R'G'B'A u8");
  const int32_t W = 90, H = 70, nb_cell = 80, min_size = 3;
  const GeglRectangle extent{-13, 29, W, H};
  const auto pixels = random_bytes(size_t(W) * H * 4, 3);
  Graph graph(extent, format, pixels, nb_cell, min_size);

  const GeglRectangle box = gegl_node_get_bounding_box(graph.mosaic);
  EXPECT_TRUE(gegl_rectangle_equal(&box, &extent));
  const GeglRectangle part{extent.x + 50, extent.y + 20, 25, 30};
  const auto piece = graph.blit(part, format);
  const auto whole = graph.blit(extent, format);
  EXPECT_EQ(compare_mosaic(pixels.data(), whole.data(), W, H, 4, 4, nb_cell, min_size), "");
  for (int32_t y = 0; y < part.height; ++y)
    EXPECT_EQ(std::memcmp(&piece[size_t(y) * part.width * 4], &whole[(size_t(20 + y) * W + 50) * 4], size_t(part.width) * 4), 0)
        << "row " << y << " of the part";
}

// The operation lives in its host's process: a second render, and a render after a
// value changed and changed back, start the generator afresh too.
TEST(RenderAgain, GivesTheMosaicOfAFreshProcess) {
  const Babl* format = babl_format("R'G'B' u8");
  const int32_t W = 64, H = 48;
  const GeglRectangle extent{0, 0, W, H};
  const auto pixels = random_bytes(size_t(W) * H * 3, 11);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("graph " + std::to_string(round));
    Graph graph(extent, format, pixels, 40, 3);
    EXPECT_EQ(compare_mosaic(pixels.data(), graph.blit(extent, format).data(), W, H, 3, 3, 40, 3), "");
    gegl_node_set(graph.mosaic, "nb-cell", 7, nullptr);
    EXPECT_EQ(compare_mosaic(pixels.data(), graph.blit(extent, format).data(), W, H, 3, 3, 7, 3), "");
    gegl_node_set(graph.mosaic, "nb-cell", 40, nullptr);
    EXPECT_EQ(compare_mosaic(pixels.data(), graph.blit(extent, format).data(), W, H, 3, 3, 40, 3), "");
  }
}

TEST(SmallInputs, OnePixelStaysAsItIs) {
  const Babl* format = babl_format("RGBA float");
  const GeglRectangle extent{5, 9, 1, 1};
  const auto pixel = random_bytes(16, 5);
  for (int nb_cell : {1, 1000}) {
    Graph graph(extent, format, pixel, nb_cell, 3);
    EXPECT_EQ(graph.blit(extent, format), pixel) << nb_cell << " cells";
  }
}

// GEGL itself warns of a 0-pixel rectangle before it reaches the operation; what comes
// out is empty.
TEST(SmallInputs, EmptyInputGivesEmptyOutput) {
  const Babl* format = babl_format("R'G'B' u8");
  Graph graph(GeglRectangle{0, 0, 0, 0}, format, {}, 100, 3);
  const GeglRectangle box = gegl_node_get_bounding_box(graph.mosaic);
  EXPECT_TRUE(gegl_rectangle_is_empty(&box));
  EXPECT_EQ(graph.blit(GeglRectangle{0, 0, 4, 4}, format), std::vector<unsigned char>(4 * 4 * 3, 0));
}

TEST(SmallInputs, NothingConnectedGivesNothing) {
  GeglNode* root = gegl_node_new();
  GeglNode* mosaic = gegl_node_new_child(root, "operation", OP, nullptr);
  const Babl* format = babl_format("R'G'B' u8");
  std::vector<unsigned char> out(8 * 8 * 3, 7);
  gegl_node_blit(mosaic, 1.0, GEGL_RECTANGLE(0, 0, 8, 8), format, out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  EXPECT_EQ(out, std::vector<unsigned char>(8 * 8 * 3, 0));
  g_object_unref(root);
}

// A colour or noise source has no extent to lay cells over: it passes through.
TEST(SmallInputs, InfinitePlanePassesThrough) {
  GeglNode* root = gegl_node_new();
  GeglColor* colour = gegl_color_new("rgb(0.25, 0.5, 0.75)");
  GeglNode* plane = gegl_node_new_child(root, "operation", "gegl:color", "value", colour, nullptr);
  GeglNode* mosaic = gegl_node_new_child(root, "operation", OP, "nb-cell", 10, nullptr);
  gegl_node_link(plane, mosaic);
  const GeglRectangle box = gegl_node_get_bounding_box(mosaic);
  EXPECT_TRUE(gegl_rectangle_is_infinite_plane(&box));
  const Babl* format = babl_format("RGBA float");
  const GeglRectangle area{-40, 1000, 30, 20};
  std::vector<float> want(30 * 20 * 4), got(30 * 20 * 4, -1.0f);
  gegl_node_blit(plane, 1.0, &area, format, want.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  gegl_node_blit(mosaic, 1.0, &area, format, got.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  EXPECT_EQ(got, want);
  g_object_unref(root);
  g_object_unref(colour);
}

// Keeps every warning of the module's log domain while it lives.
struct Warnings {
  std::vector<std::string> messages;
  guint handler = g_log_set_handler("Shardweave", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), record, this);
  static void record(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<Warnings*>(self)->messages.push_back(message);
  }
  ~Warnings() { g_log_remove_handler("Shardweave", handler); }
};

// The address space this process has mapped now.
size_t mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  unsigned long long kib = 0;
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) break;
  if (f != nullptr) std::fclose(f);
  return size_t(kib) * 1024;
}

#if defined(__SANITIZE_ADDRESS__)
#define SHARDWEAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHARDWEAVE_ASAN 1
#endif
#endif
// AddressSanitizer maps terabytes of shadow memory and ends the process on a failed
// allocation, so an address-space limit tells nothing under it.
#ifdef SHARDWEAVE_ASAN
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "an address-space limit means nothing under AddressSanitizer"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

#ifdef SHARDWEAVE_ASAN
// GEGL, babl and the libraries of GEGL's own modules keep what they allocate on
// start-up for the life of the process. A leak of the operation's own comes through
// gegl_node_blit or gegl_node_process and is still reported; the slow unwinder gives
// LeakSanitizer whole stacks through libraries built without frame pointers.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:gegl_init\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

// Runs the operation with the process's address space limited to `limit` bytes.
std::vector<unsigned char> blit_under_limit(Graph& graph, const GeglRectangle& area, const Babl* format, size_t limit) {
  std::vector<unsigned char> out(size_t(area.width) * size_t(area.height) * bytes_of(format));
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  rlimit capped = old;
  capped.rlim_cur = rlim_t(limit);
  setrlimit(RLIMIT_AS, &capped);
  gegl_node_blit(graph.mosaic, 1.0, &area, format, out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  setrlimit(RLIMIT_AS, &old);
  return out;
}

TEST(Memory, RefusalPassesTheInputThroughAndWarns) {
  SKIP_UNDER_ASAN();
  const Babl* format = babl_format("R'G'B' u8");
  const GeglRectangle extent{0, 0, 40, 30};
  const auto pixels = random_bytes(40 * 30 * 3, 9);
  // Two billion cells need tens of gigabytes of tables, far past the limit.
  Graph graph(extent, format, pixels, 2000000000, 3);
  Warnings warnings;
  EXPECT_EQ(blit_under_limit(graph, extent, format, mapped_bytes() + (size_t(512) << 20)), pixels);
  ASSERT_EQ(warnings.messages.size(), 1u);
  EXPECT_NE(warnings.messages[0].find("needs about"), std::string::npos) << warnings.messages[0];
  EXPECT_NE(warnings.messages[0].find("2000000000 cells"), std::string::npos) << warnings.messages[0];
}

// The estimate fits under the limit, but the process has already mapped most of it: the
// allocation fails, and the operation answers as for a refusal.
TEST(Memory, FailedAllocationPassesTheInputThroughAndWarns) {
  SKIP_UNDER_ASAN();
  const Babl* format = babl_format("R'G'B'A u8");
  const int32_t W = 2048, H = 2048, nb_cell = 1000;
  const GeglRectangle extent{0, 0, W, H};
  const auto pixels = random_bytes(size_t(W) * H * 4, 13);
  Graph graph(extent, format, pixels, nb_cell, 3);
  const size_t need = size_t(W) * H * 4 + mosaic_buffer_memory_need(W, H, nb_cell, 4, 64);
  const size_t limit = mapped_bytes() + need / 4;
  if (limit <= need) GTEST_SKIP() << "the process maps too little for a limit above the estimate";
  Warnings warnings;
  EXPECT_TRUE(blit_under_limit(graph, extent, format, limit) == pixels);
  ASSERT_EQ(warnings.messages.size(), 1u);
  // Out of memory, or a worker thread the system would not start: either way the
  // warning says the image is left as it was.
  EXPECT_NE(warnings.messages[0].find("The image is left as it is"), std::string::npos) << warnings.messages[0];
}

// The engine indexes pixels, and counts progress over W x (H + 1), in 32 bits. The
// buffer holds data only where it was written, so this costs GEGL little.
TEST(Limits, ImageBeyondThe32BitRangePassesThroughAndWarns) {
  const Babl* format = babl_format("Y u8");
  const GeglRectangle extent{0, 0, 65536, 32768}, patch{100, 200, 16, 16};
  Graph graph(extent, format, {}, 100, 3);
  const auto pixels = random_bytes(16 * 16, 17);
  gegl_buffer_set(graph.input, &patch, 0, format, pixels.data(), GEGL_AUTO_ROWSTRIDE);
  Warnings warnings;
  EXPECT_EQ(graph.blit(patch, format), pixels);
  ASSERT_EQ(warnings.messages.size(), 1u);
  EXPECT_NE(warnings.messages[0].find("65536 x 32768"), std::string::npos) << warnings.messages[0];
}

TEST(Registration, PropertiesAndKeysAreThoseGimpShows) {
  EXPECT_STREQ(gegl_operation_get_key(OP, "title"), "Shardweave");
  EXPECT_STREQ(gegl_operation_get_key(OP, "gimp:menu-path"), "<Image>/Filters/Blur");
  EXPECT_STREQ(gegl_operation_get_key(OP, "gimp:menu-label"), "_Shardweave...");
  EXPECT_STREQ(gegl_operation_get_key(OP, "op-version"), "1:0");
  guint count = 0;
  GParamSpec** properties = gegl_operation_list_properties(OP, &count);
  ASSERT_EQ(count, 2u);
  struct Expected { const char* name; const char* blurb; int lower, upper, fallback, ui_lower, ui_upper; double gamma; };
  const Expected expected[] = {
      {"nb-cell", "Number of cells", 1, G_MAXINT32, 100, 1, 1000000, 5.0},
      {"min-size", "Minimum number of points in each cell", G_MININT32, G_MAXINT32, 3, 0, 200, 1.0},
  };
  for (guint i = 0; i < count; ++i) {
    SCOPED_TRACE(expected[i].name);
    ASSERT_TRUE(GEGL_IS_PARAM_SPEC_INT(properties[i]));
    auto* range = G_PARAM_SPEC_INT(properties[i]);
    auto* ui = GEGL_PARAM_SPEC_INT(properties[i]);
    EXPECT_STREQ(g_param_spec_get_name(properties[i]), expected[i].name);
    EXPECT_STREQ(g_param_spec_get_blurb(properties[i]), expected[i].blurb);
    EXPECT_EQ(range->minimum, expected[i].lower);
    EXPECT_EQ(range->maximum, expected[i].upper);
    EXPECT_EQ(range->default_value, expected[i].fallback);
    EXPECT_EQ(ui->ui_minimum, expected[i].ui_lower);
    EXPECT_EQ(ui->ui_maximum, expected[i].ui_upper);
    EXPECT_DOUBLE_EQ(ui->ui_gamma, expected[i].gamma);
  }
  g_free(properties);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Only GEGL's own operations and this build's module: not one a user installed.
  g_setenv("GEGL_PATH", SYSTEM_GEGL_PLUGINS ":" BUILD_GEGL_PLUGINS, TRUE);
  gegl_init(nullptr, nullptr);
  if (!gegl_has_operation(OP)) {
    std::fprintf(stderr, "GEGL did not load %s from %s\n", OP, BUILD_GEGL_PLUGINS);
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  gegl_exit();
  return status;
}
