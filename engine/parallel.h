// Work shared among a few threads of the pass, each given its share by number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Runs work(t) for t = 0 .. count - 1, t = 0 on the calling thread and each other share on
// a thread of its own, and returns when all are done. An exception a share throws
// (std::bad_alloc, say) is caught there and, once every share has ended, the first one
// caught is thrown again to the caller as it was. A thread the system refuses to start
// leaves its share to the calling thread, after its own.
template <typename Work>
void run_shares(int32_t count, Work work) {
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto guarded = [&](int32_t t) {
    try {
      work(t);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::vector<int32_t> left_over;
  bool alone = count <= 1;
  try {
    helpers.reserve(size_t(count > 1 ? count - 1 : 0));
    left_over.reserve(size_t(count > 1 ? count - 1 : 0));
  } catch (const std::bad_alloc&) {
    alone = true;  // no room even for the tables of threads: the caller does it all
  }
  if (alone) {
    for (int32_t t = 0; t < std::max(count, 1); ++t) guarded(t);
  } else {
    for (int32_t t = 1; t < count; ++t) {
      try {
        helpers.emplace_back(guarded, t);
      } catch (...) {
        left_over.push_back(t);  // no thread for it (system_error or bad_alloc); within the room reserved
      }
    }
    guarded(0);
    for (const int32_t t : left_over) guarded(t);
  }
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}
