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

#ifdef __linux__
#include <sys/mman.h>
#endif

struct FreeLargeBlock {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using LargeBlock = std::unique_ptr<T[], FreeLargeBlock>;

// Room for count entries of T, not initialised. Throws std::bad_alloc as new does.
template <typename T>
LargeBlock<T> allocate_large(size_t count) {
  static_assert(std::is_trivial_v<T>, "entries are used without construction");
  constexpr size_t HUGE_PAGE = size_t{2} << 20;
  const size_t bytes = std::max<size_t>(count, 1) * sizeof(T);
  if (bytes < HUGE_PAGE) {
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return LargeBlock<T>(static_cast<T*>(block));
  }
  const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* block = std::aligned_alloc(HUGE_PAGE, rounded);
  if (block == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);  // advice only: without it the block still works
#endif
  return LargeBlock<T>(static_cast<T*>(block));
}
