// Allocation failure inside a run: a replacing operator new throws on the k-th
// allocation counted from the start of the run, for every k until a run gets through.
// The double's own bookkeeping is left out of the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <set>

#include "engine/memory.h"
#include "engine/sampling.h"
#include "engine/mosaic.h"
#include "gimp2/render.h"
#include "tests/gimp2/fakes/fake_gimp.h"

extern const GimpPlugInInfo PLUG_IN_INFO;

namespace {

// Every block carries its size and whether it was counted, so a block freed after the
// run (or made before it) keeps the books straight.
struct alignas(16) Header {
  size_t size;
  bool counted;
};

bool armed = false;
long fail_at = 0;  // 0: no allocation fails
long allocations = 0, live = 0;
size_t live_bytes = 0, peak_bytes = 0;

void arm(long k) {
  armed = true, fail_at = k, allocations = 0, live = 0, live_bytes = 0, peak_bytes = 0;
}

// Counts the allocation, failing it when its turn has come, and gets the block from
// get(room for header and block); the header sits right before the block returned.
template <typename Get>
void* allocate(size_t size, size_t header_room, Get get) {
  const bool counted = armed && fake::host_depth == 0;
  if (counted && ++allocations == fail_at) throw std::bad_alloc();
  auto* base = static_cast<char*>(get(header_room + size));
  if (base == nullptr) throw std::bad_alloc();
  Header* header = reinterpret_cast<Header*>(base + header_room) - 1;
  header->size = size;
  header->counted = counted;
  if (counted) {
    ++live;
    live_bytes += size;
    peak_bytes = std::max(peak_bytes, live_bytes);
  }
  return header + 1;
}

// Books the block as freed and returns where its allocation began.
void* release(void* block, size_t header_room) {
  Header* header = static_cast<Header*>(block) - 1;
  if (header->counted) {
    --live;
    live_bytes -= header->size;
  }
  return static_cast<char*>(block) - header_room;
}

}  // namespace

// Out of line, so the compiler never sees the header arithmetic against a caller's new.
[[gnu::noinline]] void* operator new(size_t size) {
  return allocate(size, sizeof(Header), [](size_t bytes) { return std::malloc(bytes); });
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
  if (block != nullptr) std::free(release(block, sizeof(Header)));
}
void* operator new[](size_t size) { return operator new(size); }
// Aligned blocks: the header sits in the alignment's worth of bytes before the block.
void* operator new(size_t size, std::align_val_t alignment) {
  const size_t align = std::max(size_t(alignment), sizeof(Header));
  return allocate(size, align, [align](size_t bytes) {
    return std::aligned_alloc(align, (bytes + align - 1) / align * align);
  });
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
  if (block != nullptr) std::free(release(block, std::max(size_t(alignment), sizeof(Header))));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }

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
  arm(k);
  PLUG_IN_INFO.run_proc(PROCEDURE_NAME, 5, params, &count, &values);
  armed = false;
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
    EXPECT_EQ(live, 0);
    const long total = allocations;
    ASSERT_GT(total, 5);  // the grids, the pass's tables and the wave buffers at least
    for (long k = 1; k <= total + 1; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
      const Outcome r = run_once(s, k);
      EXPECT_EQ(live, 0) << "blocks leaked";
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
    EXPECT_LE(peak_bytes, need);
    // The estimate cannot know min_size, so it keeps list room for every sample; on a
    // drawable of a few pixels that room is much of the total.
    EXPECT_GE(peak_bytes, need / 3) << "the estimate counts far more than a run takes";
  }
}

}  // namespace
