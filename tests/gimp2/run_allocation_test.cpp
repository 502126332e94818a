// Allocation failure inside a run: the counting heap throws on the k-th allocation
// counted from the start of the run, for every k until a run gets through. The double's
// own bookkeeping is left out of the count.
#include <gtest/gtest.h>

#include <new>
#include <set>

#include "engine/memory.h"
#include "engine/sampling.h"
#include "engine/mosaic.h"
#include "gimp2/render.h"
#include "tests/gimp2/fakes/fake_gimp.h"
#include "tests/support/counting_heap.h"

extern const GimpPlugInInfo PLUG_IN_INFO;

namespace {

struct Shape { const char* name; int32_t width, height; bool alpha; int32_t nb_cell, min_size; };
const Shape SHAPES[] = {
    {"rgba_12x9_40_cells", 12, 9, true, 40, 2},
    {"rgb_3x2_more_cells_than_pixels", 3, 2, false, 20, 0},
    {"rgb_64x48_100_cells", 64, 48, false, 100, 3},
};

struct Outcome {
  GimpPDBStatusType status;
  gint count;
  std::string message;
  bool layer_left, stack_changed;
};

Outcome run_once(const Shape& s, long k) {
  fake::reset();
  const gint32 image = fake::add_image();
  const gint32 source = fake::add_drawable(image, s.width, s.height, fake::Kind::rgb, s.alpha);
  std::set<gint32> before;
  for (const auto& entry : fake::host().drawables) before.insert(entry.first);
  GimpParam params[5] = {};
  params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  params[1].data.d_image = image;
  params[2].data.d_drawable = source;
  params[3].data.d_int32 = s.nb_cell;
  params[4].data.d_int32 = s.min_size;
  gint count = 0;
  GimpParam* values = nullptr;
  // The same samples every time, so every run makes the same allocations.
  process_sample_rand().state = 1;
  counting_heap::arm(k, [] { return fake::host_depth == 0; });
  PLUG_IN_INFO.run_proc(PROCEDURE_NAME, 5, params, &count, &values);
  counting_heap::disarm();
  Outcome r{values[0].data.d_status, count, count > 1 ? values[1].data.d_string : "", false, false};
  r.layer_left = !fake::created_layers(before).empty();
  r.stack_changed = fake::host().image_layers[image] != std::vector<gint32>{source};
  return r;
}

TEST(RunAllocation, EachAllocationFailingInTurnLeavesNothingBehind) {
  for (const Shape& s : SHAPES) {
    SCOPED_TRACE(s.name);
    const Outcome clean = run_once(s, 0);
    ASSERT_EQ(clean.status, GIMP_PDB_SUCCESS);
    EXPECT_EQ(counting_heap::live(), 0);
    const long total = counting_heap::allocations();
    ASSERT_GT(total, 5);  // the grids, the pass's tables and the wave buffers at least
    for (long k = 1; k <= total + 1; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
      const Outcome r = run_once(s, k);
      EXPECT_EQ(counting_heap::live(), 0) << "blocks leaked";
      EXPECT_TRUE(fake::host().handles.empty());
      if (k > total) {
        EXPECT_EQ(r.status, GIMP_PDB_SUCCESS);
        break;
      }
      EXPECT_EQ(r.status, GIMP_PDB_EXECUTION_ERROR);
      EXPECT_EQ(r.count, 2);
      EXPECT_EQ(r.message,
                "Shardweave ran out of memory; no layer was added. Fewer cells or a smaller "
                "drawable need less.");
      EXPECT_FALSE(r.layer_left);
      EXPECT_FALSE(r.stack_changed);
    }
  }
}

// The up-front refusal is only worth its name if the estimate covers what a run takes.
TEST(RunAllocation, PeakStaysWithinTheEstimate) {
  for (const Shape& s : SHAPES) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(run_once(s, 0).status, GIMP_PDB_SUCCESS);
    const size_t need = mosaic_memory_need(s.width, s.height, s.nb_cell, render_threads());
    EXPECT_LE(counting_heap::peak_bytes(), need);
    // The estimate cannot know min_size, so it keeps list room for every sample; on a
    // drawable of a few pixels that room is much of the total.
    EXPECT_GE(counting_heap::peak_bytes(), need / 3) << "the estimate counts far more than a run takes";
  }
}

}  // namespace
