// Storage for tables of one entry per pixel. Such a table spans hundreds of megabytes,
// and touching it the first time costs a page fault per 4 KiB page, more than the work
// done on it afterwards; on Linux the block is aligned and advised for transparent huge
// pages, so a fault maps 2 MiB at once where the system allows it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

// Through the replaceable operator new, so whatever watches the heap sees these blocks too.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

struct FreeLargeBlock {
  bool aligned = false;
  void operator()(void* block) const {
    if (aligned)
      ::operator delete(block, std::align_val_t(HUGE_PAGE));
    else
      ::operator delete(block);
  }
};
template <typename T>
using LargeBlock = std::unique_ptr<T[], FreeLargeBlock>;

// The bytes a block of count entries of T takes from the heap.
template <typename T>
constexpr size_t large_block_bytes(size_t count) {
  const size_t bytes = std::max<size_t>(count, 1) * sizeof(T);
  return bytes < HUGE_PAGE ? bytes : (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

// Room for count entries of T, not initialised. Throws std::bad_alloc as new does.
template <typename T>
LargeBlock<T> allocate_large(size_t count) {
  static_assert(std::is_trivial_v<T>, "entries are used without construction");
  const size_t bytes = large_block_bytes<T>(count);
  if (bytes < HUGE_PAGE) return LargeBlock<T>(static_cast<T*>(::operator new(bytes)), FreeLargeBlock{false});
  void* block = ::operator new(bytes, std::align_val_t(HUGE_PAGE));
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);  // advice only: without it the block still works
#endif
  return LargeBlock<T>(static_cast<T*>(block), FreeLargeBlock{true});
}

// The same storage for a std::vector: tables of one entry per sample or seed pixel reach
// hundreds of megabytes when cells approach pixels. Elements made without a value are
// left uninitialised, as `new T[n]` leaves them, so a table is touched first by the
// writes that fill it.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(size_t count) { return allocate_large<T>(count).release(); }
  void deallocate(T* block, size_t count) noexcept {
    FreeLargeBlock{large_block_bytes<T>(count) >= HUGE_PAGE}(block);
  }
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
  template <typename U>
  bool operator!=(const LargeAllocator<U>&) const noexcept { return false; }
};
template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;
