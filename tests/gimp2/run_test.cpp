// run's answers, reached through PLUG_IN_INFO.run_proc with libgimp replaced by the
// double: status and message for each run mode, bad input and failing host call, and
// what each leaves behind: the handle released, no stray layer, the source unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/memory.h"
#include "engine/sampling.h"
#include "engine/mosaic.h"
#include "gimp2/render.h"
#include "tests/gimp2/fakes/fake_gimp.h"

// Each row of a table patches one default call on the in-memory host, and a single parameterised
// body makes that call and checks the answer. The body resets the host first, builds an image and
// a source, and lets the row change them. It then copies the stacks, the source's pixels and the
// random generator, and only after that runs the plug-in. A refused or cancelled run has to leave
// the stacks as they were. After a successful one the engine is run again from the copied
// generator, and its pixels and progress reports are compared with what the host received. A
// separate test looks at the values and limits the dialog opens with.
extern const GimpPlugInInfo PLUG_IN_INFO;

namespace {

using fake::Kind;

// The expected texts in the table spell this size out as "12 x 9", so changing either number means
// changing those texts too.
constexpr int32_t W = 12, H = 9;

// One call of run, as the host would make it.
struct Call {
  std::string name = PROCEDURE_NAME;
  // Its size is also the argument count handed to run_proc, so clearing it makes a call with 0
  // arguments.
  std::vector<GimpParam> params;
  // Both stay -1 until the test body has made the image and the drawable.
  gint32 image = -1, source = -1;
};

// The five arguments in their order, or the first n of them (the GUI sends 3).
void args(Call& c, gint32 run_mode, int n = 5, gint32 nb_cell = 40, gint32 min_size = 0) {
  // The ids are copied out of c here, so a case that replaces c.image or c.source has to call args
  // afterwards, or the parameters still name the earlier ones. n must lie between 0 and 5, since
  // all + n ends the copied range.
  GimpParam all[5] = {};
  all[0].type = GIMP_PDB_INT32, all[0].data.d_int32 = run_mode;
  all[1].type = GIMP_PDB_IMAGE, all[1].data.d_image = c.image;
  all[2].type = GIMP_PDB_DRAWABLE, all[2].data.d_drawable = c.source;
  all[3].type = GIMP_PDB_INT32, all[3].data.d_int32 = nb_cell;
  all[4].type = GIMP_PDB_INT32, all[4].data.d_int32 = min_size;
  c.params.assign(all, all + n);  // exactly n, so a read past them is out of bounds
}

// Has to run after fake::reset, which empties the store; inside a case's setup that order is
// given.
void store(int32_t nb_cell, int32_t min_size) {
  const FilterValues v{nb_cell, min_size};
  const auto* bytes = reinterpret_cast<const guchar*>(&v);
  // The record is the struct's raw bytes, exactly sizeof v of them. The cases with 4 and 12 bytes
  // bypass this helper to get a record of another length.
  fake::host().stored.emplace(bytes, bytes + sizeof v);
}

// A drawable of the call's image in place of the RGBA source.
void source(Call& c, int32_t w, int32_t h, Kind kind, bool alpha) {
  // The first source stays in the image underneath the new one. The parameters are untouched,
  // which is why the cases follow this with args.
  c.source = fake::add_drawable(c.image, w, h, kind, alpha);
}

// What one run must answer. message_of wins over message when it is set; when both are null the
// run must return the status and nothing else, a count of 1. The two values matter only for
// SUCCESS, where the mosaic is computed again from them.
struct Expect {
  GimpPDBStatusType status;
  const char* message;                // nullptr: the status alone
  int32_t nb_cell = 0, min_size = 0;  // the values rendered with, on success
  // A host call whose count must be 0 after the run; null skips the check.
  const char* never_called = nullptr;
  std::string (*message_of)() = nullptr;  // a message that depends on the machine
};

// The refusal of a W x H drawable with 100 cells where `available` GiB are: the need is
// the estimate for the machine's cores.
template <int32_t Width, int32_t Height, int Available>
std::string memory_refusal() {
  // The sizes are template parameters because message_of is a plain function pointer and can carry
  // no captured values. The 100 cells are fixed here, so a case using this text must pass nb_cell
  // 100 as well.
  char text[256];
  std::snprintf(text, sizeof text,
                "Shardweave needs about %.1f GiB of memory for a %d x %d drawable with 100 cells; "
                "about %d.0 GiB is available.",
                double(mosaic_memory_need(Width, Height, 100, render_threads())) / double(1 << 30),
                Width, Height, Available);
  // Returning the array builds a std::string, so the text is copied before the buffer goes away.
  return text;
}

// The setups are lambdas without captures, which convert to function pointers. They run inside the
// test body, after the host has been reset, and not when the table is built.
struct RunCase {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  void (*setup)(Call&);  // starts from a 12 x 9 RGBA source and a non-interactive 40, 0
  Expect expect;
};
// GoogleTest finds this by the argument's type and prints the case's name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

constexpr auto SUCCESS = GIMP_PDB_SUCCESS;
constexpr auto CALLING_ERROR = GIMP_PDB_CALLING_ERROR;
constexpr auto EXECUTION_ERROR = GIMP_PDB_EXECUTION_ERROR;
// Used as never_called: no tile referenced means the run was turned down before any pixels were
// transferred. The spelling must match the name the double records, because an unknown name also
// counts 0.
constexpr char NOT_READ[] = "gimp_tile_ref";
constexpr char NO_STORE_READ[] = "gimp_procedural_db_get_data";
constexpr char NO_CELL[] = "Shardweave needs at least 1 cell; the number of cells is 0.";
constexpr char NOT_FILLED[] = "Shardweave could not fill its layer; it was removed.";

// Each row starts from a fresh host, so rows neither depend on their order nor share stored
// values. Values that must be ignored are set to something recognisable: the record 250, 10 in a
// non-interactive run, or the arguments 7, 7 when the stored or default values apply. Where 100, 3
// is expected, the run has fallen back to its defaults.
const RunCase RUN_CASES[] = {
    // Run modes and the values each one renders with.
    {"noninteractive_takes_its_arguments", [](Call&) { store(250, 10); }, {SUCCESS, nullptr, 40, 0}},
    {"last_values_take_the_stored_record",
     [](Call& c) { store(250, 10), args(c, GIMP_RUN_WITH_LAST_VALS, 3); },
     {SUCCESS, nullptr, 250, 10}},
    {"last_values_with_nothing_stored", [](Call& c) { args(c, GIMP_RUN_WITH_LAST_VALS, 3); },
     {SUCCESS, nullptr, 100, 3}},
    {"last_values_ignore_arguments_3_and_4",
     [](Call& c) { args(c, GIMP_RUN_WITH_LAST_VALS, 5, 7, 7); }, {SUCCESS, nullptr, 100, 3}},
    {"run_mode_3_takes_the_defaults", [](Call& c) { store(250, 10), args(c, 3, 5, 7, 7); },
     {SUCCESS, nullptr, 100, 3, NO_STORE_READ}},
    {"run_mode_minus_1_takes_the_defaults", [](Call& c) { store(250, 10), args(c, -1, 5, 7, 7); },
     {SUCCESS, nullptr, 100, 3, NO_STORE_READ}},
    {"interactive_accepted_unchanged", [](Call& c) { args(c, GIMP_RUN_INTERACTIVE, 3); },
     {SUCCESS, nullptr, 100, 3}},
    {"interactive_accepted_from_the_store",
     [](Call& c) { store(250, 10), args(c, GIMP_RUN_INTERACTIVE, 3); }, {SUCCESS, nullptr, 250, 10}},
    {"interactive_accepted_changed",
     [](Call& c) { fake::host().dialog_sets = FilterValues{30, 1}, args(c, GIMP_RUN_INTERACTIVE, 3); },
     {SUCCESS, nullptr, 30, 1}},
    {"interactive_dismissed",
     [](Call& c) { fake::host().dialog_accepts = false, args(c, GIMP_RUN_INTERACTIVE, 3); },
     {GIMP_PDB_CANCEL, nullptr, 0, 0, NOT_READ}},
    {"wrong_name", [](Call& c) { c.name = "gimp_plugin_Shardweave"; },
     {CALLING_ERROR, nullptr, 0, 0, NOT_READ}},
    {"wrong_name_after_the_dialog",
     [](Call& c) { c.name = "gimp_plugin_shardweave_x", args(c, GIMP_RUN_INTERACTIVE, 3); },
     {CALLING_ERROR, nullptr, 0, 0, NOT_READ}},
    {"wrong_name_dialog_dismissed",
     [](Call& c) {
       // The name is wrong and the dialog is dismissed, and the answer is a cancel. With an
       // accepted dialog a wrong name gives a calling error, so the two rows together fix the
       // order: dialog first, name second.
       c.name = "", fake::host().dialog_accepts = false, args(c, GIMP_RUN_INTERACTIVE, 3);
     },
     {GIMP_PDB_CANCEL, nullptr, 0, 0, NOT_READ}},

    // Where the layer lands: over its source, whatever the source's place.
    {"source_moved_and_smaller_than_the_canvas",
     [](Call& c) { fake::Drawable& d = fake::host().drawables[c.source]; d.offset_x = 30, d.offset_y = 20; },
     {SUCCESS, nullptr, 40, 0}},
    {"source_at_negative_offsets",
     [](Call& c) { fake::Drawable& d = fake::host().drawables[c.source]; d.offset_x = -7, d.offset_y = -3; },
     {SUCCESS, nullptr, 40, 0}},
    {"source_below_other_layers",
     [](Call& c) { fake::add_drawable(c.image, 5, 5, Kind::rgb, false), fake::add_drawable(c.image, 5, 5, Kind::rgb, true); },
     {SUCCESS, nullptr, 40, 0}},
    {"source_inside_a_group",
     [](Call& c) {
       const gint32 group = fake::add_group(c.image);
       // Added before the source, so it ends up below it; the layer added after the source ends up
       // above it. With the source in the middle, a new layer put at the top or bottom of the
       // group would be noticed.
       fake::add_drawable(group, 5, 5, Kind::rgb, false);
       c.source = fake::add_drawable(group, W, H, Kind::rgb, true);
       fake::add_drawable(group, 5, 5, Kind::rgb, false);
       // A non-zero offset inside the group shows that the new layer follows its source there as
       // well.
       fake::host().drawables[c.source].offset_x = 4;
       // The source was replaced above, so the parameters have to be built again.
       args(c, GIMP_RUN_NONINTERACTIVE);
     },
     {SUCCESS, nullptr, 40, 0}},
    {"drawable_of_another_image",
     [](Call& c) { c.image = fake::add_image(); args(c, GIMP_RUN_NONINTERACTIVE); },
     {CALLING_ERROR,
      "Shardweave needs a drawable of the image it is given; drawable 2 belongs to image 1, not 3.",
      0, 0, NOT_READ}},

    // Drawables the transfer cannot read.
    {"grayscale", [](Call& c) { source(c, W, H, Kind::gray, false), args(c, 1); },
     {CALLING_ERROR, "Shardweave needs an RGB or RGBA layer; this drawable is grayscale.", 0, 0, NOT_READ}},
    {"grayscale_with_alpha", [](Call& c) { source(c, W, H, Kind::gray, true), args(c, 1); },
     {CALLING_ERROR, "Shardweave needs an RGB or RGBA layer; this drawable is grayscale.", 0, 0, NOT_READ}},
    {"indexed", [](Call& c) { source(c, W, H, Kind::indexed, false), args(c, 1); },
     {CALLING_ERROR, "Shardweave needs an RGB or RGBA layer; this drawable is indexed.", 0, 0, NOT_READ}},
    {"layer_mask", [](Call& c) { source(c, W, H, Kind::layer_mask, false), args(c, 1); },
     {CALLING_ERROR, "Shardweave needs an RGB or RGBA layer; this drawable is a layer mask.", 0, 0, NOT_READ}},
    {"channel", [](Call& c) { source(c, W, H, Kind::channel, false), args(c, 0, 3); },
     {CALLING_ERROR, "Shardweave needs an RGB or RGBA layer; this drawable is a channel.", 0, 0, NOT_READ}},
    {"rgb_of_6_bytes_per_pixel", [](Call& c) { fake::host().drawables[c.source].bpp = 6; },
     {CALLING_ERROR,
      "Shardweave needs an RGB or RGBA layer of 8 bits per channel; this drawable has 6 bytes per pixel.",
      0, 0, NOT_READ}},
    {"drawable_minus_1", [](Call& c) { c.source = -1, args(c, 1); },
     {CALLING_ERROR, "Shardweave needs a drawable; -1 is not one.", 0, 0, "gimp_drawable_get"}},
    {"no_handle_for_the_drawable", [](Call&) { fake::fail("gimp_drawable_get"); },
     {EXECUTION_ERROR, "Shardweave could not open the drawable.", 0, 0, NOT_READ}},
    {"size_not_readable", [](Call&) { fake::fail("gimp_drawable_height"); },
     {EXECUTION_ERROR, "Shardweave could not read the drawable's size.", 0, 0, NOT_READ}},

    // Too few arguments: only those supplied are read.
    {"no_arguments", [](Call& c) { c.params.clear(); },
     {CALLING_ERROR, "Shardweave needs a run mode, an image and a drawable; it was given 0 argument(s).",
      0, 0, "gimp_drawable_get"}},
    {"two_arguments", [](Call& c) { args(c, 1, 2); },
     {CALLING_ERROR, "Shardweave needs a run mode, an image and a drawable; it was given 2 argument(s).",
      0, 0, "gimp_drawable_get"}},
    {"noninteractive_with_3_arguments", [](Call& c) { args(c, 1, 3); },
     {CALLING_ERROR,
      "Shardweave needs 5 arguments in a non-interactive run (run mode, image, drawable, number of "
      "cells, minimum cell size); it was given 3.",
      0, 0, "gimp_drawable_get"}},
    {"noninteractive_with_4_arguments", [](Call& c) { args(c, 1, 4); },
     {CALLING_ERROR,
      "Shardweave needs 5 arguments in a non-interactive run (run mode, image, drawable, number of "
      "cells, minimum cell size); it was given 4.",
      0, 0, "gimp_drawable_get"}},

    // The number of cells, from each place it can come from.
    {"nb_cell_0", [](Call& c) { args(c, 1, 5, 0, 3); }, {CALLING_ERROR, NO_CELL, 0, 0, NOT_READ}},
    {"nb_cell_negative", [](Call& c) { args(c, 1, 5, -5, 3); },
     {CALLING_ERROR, "Shardweave needs at least 1 cell; the number of cells is -5.", 0, 0, NOT_READ}},
    {"stored_nb_cell_0", [](Call& c) { store(0, 3), args(c, GIMP_RUN_WITH_LAST_VALS, 3); },
     {CALLING_ERROR, NO_CELL, 0, 0, NOT_READ}},
    {"dialog_row_showing_0",
     [](Call& c) { fake::host().dialog_sets = FilterValues{0, 3}, args(c, GIMP_RUN_INTERACTIVE, 3); },
     {CALLING_ERROR, NO_CELL, 0, 0, NOT_READ}},
    {"nb_cell_above_the_pixel_count", [](Call& c) { args(c, 1, 5, 500, 0); }, {SUCCESS, nullptr, 500, 0}},
    {"one_pixel_three_cells", [](Call& c) { source(c, 1, 1, Kind::rgb, false), args(c, 1, 5, 3, 0); },
     {SUCCESS, nullptr, 3, 0}},
    {"rgb_without_alpha", [](Call& c) { source(c, 7, 10, Kind::rgb, false), args(c, 1, 5, 12, 1); },
     {SUCCESS, nullptr, 12, 1}},

    // Stored records of another size than FilterValues are not read.
    {"stored_record_of_4_bytes",
     [](Call& c) { fake::host().stored.emplace(4, guchar(9)), args(c, GIMP_RUN_WITH_LAST_VALS, 3); },
     {SUCCESS, nullptr, 100, 3, NO_STORE_READ}},
    {"stored_record_of_12_bytes",
     [](Call& c) { fake::host().stored.emplace(12, guchar(9)), args(c, GIMP_RUN_INTERACTIVE, 3); },
     {SUCCESS, nullptr, 100, 3, NO_STORE_READ}},

    // Sizes past the 32-bit range, and memory.
    {"width_times_height_plus_1_past_32_bits",
     [](Call& c) { source(c, 1, 2147483647, Kind::rgb, false), args(c, 1); },
     {CALLING_ERROR,
      "Shardweave works on up to 2147483647 pixels, counting one extra row; this drawable is 1 x "
      "2147483647.",
      0, 0, NOT_READ}},
    {"square_past_32_bits", [](Call& c) { source(c, 46341, 46341, Kind::rgb, true), args(c, 1); },
     {CALLING_ERROR,
      "Shardweave works on up to 2147483647 pixels, counting one extra row; this drawable is 46341 x "
      "46341.",
      0, 0, NOT_READ}},
    {"largest_size_then_memory",
     [](Call& c) {
       // With the extra row this is 1 x 2147483647, exactly the largest count allowed. The size
       // check lets it through and the memory check has to refuse it; one row more is the case
       // that fails on size.
       source(c, 1, 2147483646, Kind::rgb, false), args(c, 1, 5, 100, 3);
       fake::host().memory = size_t(32) << 30;
     },
     {EXECUTION_ERROR, nullptr, 0, 0, NOT_READ, memory_refusal<1, 2147483646, 32>}},
    {"memory_short",
     [](Call& c) {
       // 20000 x 20001 is 400,020,000 pixels, well inside the 32-bit limit, so only the memory
       // check can refuse this drawable.
       source(c, 20000, 20000, Kind::rgb, true), args(c, 1, 5, 100, 3);
       fake::host().memory = size_t(1) << 30;
     },
     {EXECUTION_ERROR, nullptr, 0, 0, NOT_READ, memory_refusal<20000, 20000, 1>}},
    {"memory_one_byte_short",
     [](Call&) { fake::host().memory = mosaic_memory_need(W, H, 40, render_threads()) - 1; },
     {EXECUTION_ERROR,
      "Shardweave needs about 9 KiB of memory for a 12 x 9 drawable with 40 cells; about 9 KiB is "
      "available.",
      0, 0, NOT_READ}},
    {"memory_just_enough", [](Call&) { fake::host().memory = mosaic_memory_need(W, H, 40, render_threads()); },
     {SUCCESS, nullptr, 40, 0}},

    // Host calls that fail on the way out, and those whose failure does not matter.
    {"layer_not_created", [](Call&) { fake::fail("gimp_layer_new"); },
     {EXECUTION_ERROR, "Shardweave could not create its layer."}},
    {"layer_not_added", [](Call&) { fake::fail("gimp_image_insert_layer"); },
     {EXECUTION_ERROR, "Shardweave could not add its layer to the image."}},
    {"offsets_not_set", [](Call&) { fake::fail("gimp_layer_set_offsets"); },
     {EXECUTION_ERROR, "Shardweave could not add its layer to the image."}},
    {"no_handle_for_the_layer", [](Call&) { fake::fail("gimp_drawable_get", 2); },
     {EXECUTION_ERROR, NOT_FILLED}},
    {"merge_fails", [](Call&) { fake::fail("gimp_drawable_merge_shadow"); },
     {EXECUTION_ERROR, NOT_FILLED}},
    {"progress_bar_fails",
     [](Call&) { fake::fail("gimp_progress_init"), fake::fail("gimp_progress_update"); },
     {SUCCESS, nullptr, 40, 0}},
};

// The source as a grid, read straight from the double's bytes.
void grid_of(const fake::Drawable& d, PixelGrid& grid) {
  grid.resize(d.width, d.height);
  for (int32_t y = 0; y < d.height; ++y)
    for (int32_t x = 0; x < d.width; ++x) {
      // The bytes run row by row while the grid is indexed column first. In a 12-wide RGBA
      // drawable, pixel x = 3, y = 2 starts at byte (2 * 12 + 3) * 4 = 108. The size_t casts keep
      // the product out of 32-bit arithmetic.
      const guchar* p = &d.pixels[(size_t(y) * size_t(d.width) + size_t(x)) * d.bpp];
      // Without alpha the pixel counts as opaque. The fourth byte must not be read then, as with 3
      // bytes a pixel it belongs to the next pixel or lies past the end.
      grid.columns[x][y] = Pixel{p[0], p[1], p[2], d.alpha ? p[3] : 255};
    }
}

// Keeps every report, as GIMP's progress bar receives them.
struct Recorder final : ProgressSink {
  std::vector<std::string> texts;
  std::vector<double> fractions;
  // Stores a copy of the text, so the caller's pointer need not outlive the call.
  void init(const char* text) override { texts.emplace_back(text); }
  void update(double fraction) override { fractions.push_back(fraction); }
};

// The layer as the host holds it: made as defined, over its source, filled with the
// engine's mosaic, and GIMP's progress bar given the engine's reports and then ended
// before the layer was made.
void expect_layer(const fake::Drawable& layer, const fake::Drawable& src, const Expect& e,
                  SampleRand rand) {
  const fake::Host& host = fake::host();
  // A fatal check leaves this function at once, which protects the access to element 0 below.
  ASSERT_EQ(host.layer_news.size(), 1u);
  const fake::LayerNew& made = host.layer_news[0];
  EXPECT_EQ(made.image, src.image);
  EXPECT_EQ(made.name, "shardweave");
  EXPECT_EQ(made.width, src.width);
  EXPECT_EQ(made.height, src.height);
  EXPECT_EQ(made.type, GIMP_RGBA_IMAGE);
  EXPECT_EQ(made.opacity, 100.0);
  EXPECT_EQ(made.mode, GIMP_NORMAL_MODE);
  // The layer has 4 bytes a pixel even over an RGB source, which is why the pixel comparison at
  // the end uses a fixed 4.
  EXPECT_EQ(layer.bpp, 4u);
  EXPECT_EQ(layer.parent, src.parent);
  EXPECT_EQ(layer.offset_x, src.offset_x);
  EXPECT_EQ(layer.offset_y, src.offset_y);
  EXPECT_EQ(layer.merges, 1);
  EXPECT_EQ(layer.updates, 1);

  // The expected picture comes from the engine itself, so this checks how the plug-in moves pixels
  // and reports, not whether the mosaic is right.
  PixelGrid source, expected;
  grid_of(src, source);
  expected.resize(src.width, src.height);
  Recorder reports;
  // rand is the generator as it stood before the run. This call moves it on, and the later
  // comparison of states relies on that, so it has to come first.
  mosaic_pass(source, expected, e.nb_cell, e.min_size, reports, rand);
  EXPECT_EQ(host.progress_texts, std::vector<std::string>{"Shardweave..."});
  // Exact equality of doubles is intended: both lists come from the same computation on the same
  // input.
  EXPECT_EQ(host.progress, reports.fractions);
  // Guards back() below, and also makes sure the search for the last update finds one.
  ASSERT_FALSE(host.progress.empty());
  EXPECT_EQ(host.progress.back(), 1.0);
  // Ended once, after the last report and before the layer exists.
  EXPECT_EQ(host.progress_ends, 1);
  // Index of the first such call; a call that was not made gives the length of the list, which is
  // beyond each real index.
  const auto at = [&](const char* call) {
    return std::find(host.calls.begin(), host.calls.end(), call) - host.calls.begin();
  };
  // Index of the last such call, found from the back. With 5 calls and the last update at index 3,
  // the search stops one step from rbegin, the distance to rend is 4, and subtracting 1 gives 3.
  const auto last_update =
      host.calls.rend() - std::find(host.calls.rbegin(), host.calls.rend(), "gimp_progress_update") - 1;
  EXPECT_LT(last_update, at("gimp_progress_end"));
  EXPECT_LT(at("gimp_progress_end"), at("gimp_layer_new"));

  // The generator moved by two values per sample: the pass drew nb_cell samples.
  EXPECT_EQ(process_sample_rand().state, rand.state);
  for (int32_t y = 0; y < src.height; ++y)
    for (int32_t x = 0; x < src.width; ++x) {
      const guchar* p = &layer.pixels[(size_t(y) * size_t(src.width) + size_t(x)) * 4];
      const Pixel& q = expected.columns[x][y];
      // Fatal, so the first differing pixel is reported with its position and the rest are not
      // listed.
      ASSERT_TRUE(p[0] == q.r && p[1] == q.g && p[2] == q.b && p[3] == q.a) << x << "," << y;
    }
}

class RunAnswers : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunAnswers, StatusMessageAndWhatIsLeft) {
  const RunCase& rc = GetParam();
  const Expect& e = rc.expect;
  // The host is global and outlives each test, so it must be emptied before anything is added to
  // it.
  fake::reset();
  Call c;
  // After a reset the image gets id 1 and the source id 2. The message expected for a drawable of
  // another image quotes these numbers, so the order of creation matters.
  c.image = fake::add_image();
  c.source = fake::add_drawable(c.image, W, H, Kind::rgb, true);
  args(c, GIMP_RUN_NONINTERACTIVE);
  // Runs after the default arguments are in place, so a case changes only what it is about.
  rc.setup(c);
  fake::Host& host = fake::host();
  std::set<gint32> before;
  // Taken after the setup, so layers added by the case count as existing and only what the run
  // itself makes is new.
  for (const auto& entry : host.drawables) before.insert(entry.first);
  const auto stacks_before = std::make_pair(host.image_layers, host.group_layers);
  // A pointer into the map remains valid when the run adds its layer, because inserting into a
  // std::map does not move existing elements. It is null for the case whose drawable is -1.
  const fake::Drawable* src = c.source > 0 ? &host.drawables.at(c.source) : nullptr;
  // A copy, since src points at the live drawable and would show later changes on both sides of
  // the comparison.
  const std::vector<guchar> source_pixels = src ? src->pixels : std::vector<guchar>{};
  const SampleRand rand_before = process_sample_rand();

  // Starts at a value no expected answer has, so a run that never sets the count cannot pass.
  gint count = -1;
  GimpParam* values = nullptr;
  PLUG_IN_INFO.run_proc(c.name.c_str(), gint(c.params.size()), c.params.data(), &count, &values);

  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values[0].type, GIMP_PDB_STATUS);
  EXPECT_EQ(values[0].data.d_status, e.status);
  if (e.message != nullptr || e.message_of != nullptr) {
    // Fatal because values[1] exists only when two values were returned.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(values[1].type, GIMP_PDB_STRING);
    EXPECT_EQ(std::string(values[1].data.d_string), e.message_of ? e.message_of() : e.message);
  } else {
    EXPECT_EQ(count, 1);
  }
  EXPECT_TRUE(host.handles.empty()) << "a drawable handle was not released";
  EXPECT_EQ(host.bad_detaches, 0);
  EXPECT_FALSE(host.padding_overwritten);
  EXPECT_EQ(host.tiles_left_referenced, 0);
  if (e.never_called != nullptr) {
    EXPECT_EQ(fake::count(e.never_called), 0) << e.never_called;
  }
  // Holds for the wrong-name cases too: the store is asked under the plug-in's own name, not the
  // name the caller gave. With no key recorded the loop checks nothing.
  for (const std::string& key : host.store_keys) EXPECT_EQ(key, PROCEDURE_NAME);
  if (src != nullptr) {
    EXPECT_EQ(src->pixels, source_pixels);
    EXPECT_TRUE(src->shadow.empty());
    // Neither counter goes below 0, so a sum of 0 means that both are.
    EXPECT_EQ(src->merges + src->updates, 0);
  }

  const std::vector<gint32> left = fake::created_layers(before);
  if (e.status != SUCCESS) {
    EXPECT_TRUE(left.empty()) << "a layer was left behind";
    // Comparing both maps catches a layer left in a group as well as one left at the top level.
    EXPECT_EQ(std::make_pair(host.image_layers, host.group_layers), stacks_before);
    return;
  }
  // The new layer takes the source's place in the source's stack; nothing else moves.
  ASSERT_EQ(left.size(), 1u);
  auto stacks = stacks_before;
  // The pair holds the image stacks first and the group stacks second. stacks is a copy, so the
  // expected order is built without touching the host.
  auto& stack = src->parent > 0 ? stacks.second[src->parent] : stacks.first[src->image];
  // Stacks list the top layer first, so inserting before the source means directly above it. With
  // two layers over the source, {a, b, source} becomes {a, b, new, source}.
  stack.insert(std::find(stack.begin(), stack.end(), c.source), left[0]);
  EXPECT_EQ(std::make_pair(host.image_layers, host.group_layers), stacks);
  expect_layer(host.drawables.at(left[0]), *src, e, rand_before);
}

// The case name ends the full test name, as in
// Outcomes/RunAnswers.StatusMessageAndWhatIsLeft/grayscale, so a single row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Outcomes, RunAnswers, ::testing::ValuesIn(RUN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The dialog opens on the stored record (or the defaults) with the bound taken from the
// drawable's size and the record's min_size.
TEST(RunDialog, OpensOnTheStoredValuesWithTheBound) {
  // The bounds below agree with the pixel count divided by min_size squared, rounded down. 64 x 48
  // is 3072 pixels: 3072 / 9 gives 341 for the default 3, and 3072 / 100 gives 30 for the stored
  // 10.
  struct Case { const char* name; bool stored; FilterValues opened; int32_t bound; };
  const Case cases[] = {{"nothing_stored", false, {100, 3}, 341}, {"stored", true, {250, 10}, 30}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Needed in each round, because the recorded dialogs would otherwise add up and the second
    // round would find two.
    fake::reset();
    // Dismissing is enough here: the dialog is recorded when it opens, and nothing has to be
    // rendered.
    fake::host().dialog_accepts = false;
    if (k.stored) store(250, 10);
    Call c;
    c.image = fake::add_image();
    c.source = fake::add_drawable(c.image, 64, 48, Kind::rgb, false);
    args(c, GIMP_RUN_INTERACTIVE, 3);
    gint count = 0;
    GimpParam* values = nullptr;
    PLUG_IN_INFO.run_proc(c.name.c_str(), 3, c.params.data(), &count, &values);
    ASSERT_EQ(fake::host().dialogs.size(), 1u);
    const fake::DialogCall& d = fake::host().dialogs[0];
    // In the stored case this is 250 although the upper bound is 30, so the record reaches the
    // dialog unclamped.
    EXPECT_EQ(d.opened_with.nb_cell, k.opened.nb_cell);
    EXPECT_EQ(d.opened_with.min_size, k.opened.min_size);
    // Both lower limits and the upper limit of min_size are the same in the two cases; only the
    // upper limit of nb_cell follows the drawable and the record.
    EXPECT_EQ(d.nb_cell_lower, 10);
    EXPECT_EQ(d.nb_cell_upper, k.bound);
    EXPECT_EQ(d.min_size_lower, 3);
    EXPECT_EQ(d.min_size_upper, 200);
  }
}

}  // namespace
