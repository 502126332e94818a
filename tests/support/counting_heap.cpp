#include "tests/support/counting_heap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Every block carries its size and whether it was counted, so a block freed after the
// armed stretch (or made before it) keeps the books straight.
struct alignas(16) Header {
  size_t size;
  bool counted;
};

std::atomic<bool> armed{false};
std::atomic<bool (*)()> counts_now{nullptr};
std::atomic<long> fail_at{0};
std::atomic<long> allocations{0}, live{0};
std::atomic<size_t> live_bytes{0}, peak_bytes{0};

// Counts the allocation, failing it when its turn has come, and gets the block from
// get(room for header and block); the header sits right before the block returned.
template <typename Get>
void* allocate(size_t size, size_t header_room, Get get) {
  bool (*const counts)() = counts_now.load();
  const bool counted = armed.load() && (counts == nullptr || counts());
  if (counted && ++allocations == fail_at.load()) throw std::bad_alloc();
  auto* base = static_cast<char*>(get(header_room + size));
  if (base == nullptr) throw std::bad_alloc();
  Header* header = reinterpret_cast<Header*>(base + header_room) - 1;
  header->size = size;
  header->counted = counted;
  if (counted) {
    ++live;
    const size_t now = live_bytes += size;
    size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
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

size_t aligned_room(std::align_val_t alignment) { return std::max(size_t(alignment), sizeof(Header)); }

}  // namespace

namespace counting_heap {

void arm(long k, bool (*counts)()) {
  counts_now = counts;
  fail_at = k, ::allocations = 0, ::live = 0, live_bytes = 0, ::peak_bytes = 0;
  armed = true;
}
void disarm() { armed = false; }
long allocations() { return ::allocations.load(); }
long live() { return ::live.load(); }
size_t peak_bytes() { return ::peak_bytes.load(); }

}  // namespace counting_heap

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
  const size_t align = aligned_room(alignment);
  return allocate(size, align, [align](size_t bytes) {
    return std::aligned_alloc(align, (bytes + align - 1) / align * align);
  });
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
  if (block != nullptr) std::free(release(block, aligned_room(alignment)));
}
void operator delete(void* block, size_t, std::align_val_t alignment) noexcept { operator delete(block, alignment); }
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
