// Work shared among a few threads of the pass, each given its share by number.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Helper threads kept for the stages of one pass. A pass runs a score of stages on its
// threads, and starting and joining a thread for each costs about 40 microseconds per
// thread here, a good part of a stage on a megapixel image. While a ShareTeam is in
// scope on a thread (see ShareTeam::Scope), run_shares called there hands its shares to
// the team's threads instead; between stages they wait.
class ShareTeam {
public:
  // Starts up to `helpers` threads; fewer when the system refuses more.
  explicit ShareTeam(int32_t helpers) {
    try {
      threads_.reserve(size_t(std::max(helpers, 0)));
      for (int32_t h = 0; h < helpers; ++h) threads_.emplace_back([this, h] { serve(h); });
    } catch (...) {
      // No room or no thread for more (bad_alloc, system_error): the team has those started.
    }
  }
  ShareTeam(const ShareTeam&) = delete;
  ShareTeam& operator=(const ShareTeam&) = delete;
  ~ShareTeam() {
    publish(0);  // a round of no shares: the helpers end
    for (std::thread& thread : threads_) thread.join();
  }
  int32_t helpers() const { return int32_t(threads_.size()); }
  // Whether the team runs a job now: a share that itself shares work starts threads.
  bool busy() const { return busy_; }

  // Runs job(1) .. job(count - 1) on helpers 0 .. count - 2 and job(0) on the calling
  // thread, and returns when all are done. Needs 1 <= count <= helpers() + 1; job must
  // not throw. Called by the thread that made the team.
  template <typename Job>
  void run(int32_t count, Job& job) {
    busy_ = true;
    call_ = [](void* context, int32_t t) { (*static_cast<Job*>(context))(t); };
    context_ = &job;
    pending_.store(count - 1, std::memory_order_relaxed);
    publish(count);
    job(0);
    // The others are about done when the caller is: it waits spinning a while first.
    for (int spin = 0; pending_.load(std::memory_order_acquire) != 0; ++spin) {
      if (spin < SPINS) {
        pause();
        continue;
      }
      std::unique_lock<std::mutex> hold(lock_);
      done_.wait(hold, [this] { return pending_.load(std::memory_order_acquire) == 0; });
    }
    busy_ = false;
  }

  // Makes `team` the team of run_shares on this thread while the scope lasts.
  class Scope {
  public:
    explicit Scope(ShareTeam* team) : before_(current()) { current() = team; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { current() = before_; }

  private:
    ShareTeam* before_;
  };
  // The team of this thread's pass, or null.
  static ShareTeam*& current() {
    static thread_local ShareTeam* team = nullptr;
    return team;
  }

private:
  // Polls before a thread sleeps (some milliseconds): the stages of a pass follow one
  // another within microseconds.
  static constexpr int SPINS = 20000;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
  }
  // A round: its number above the low 16 bits, its count of shares in them (0: stop).
  void publish(int32_t count) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      const uint64_t round = (state_.load(std::memory_order_relaxed) >> 16) + 1;
      state_.store(round << 16 | uint64_t(count), std::memory_order_release);
    }
    wake_.notify_all();
  }
  void serve(int32_t h) {
    uint64_t seen = 0;
    for (;;) {
      uint64_t now = state_.load(std::memory_order_acquire);
      for (int spin = 0; now == seen && spin < SPINS; ++spin) {
        pause();
        now = state_.load(std::memory_order_acquire);
      }
      if (now == seen) {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return state_.load(std::memory_order_acquire) != seen; });
        now = state_.load(std::memory_order_acquire);
      }
      seen = now;
      const int32_t count = int32_t(now & 0xffff);
      if (count == 0) return;
      if (h + 1 < count) {
        call_(context_, h + 1);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          const std::lock_guard<std::mutex> hold(lock_);
          done_.notify_one();
        }
      }
    }
  }

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::atomic<uint64_t> state_{0};
  std::atomic<int32_t> pending_{0};
  // The job of the round, written before the round is published and read only by the
  // helpers the round counts, which the caller waits for.
  void (*call_)(void*, int32_t) = nullptr;
  void* context_ = nullptr;
  bool busy_ = false;  // the calling thread's alone
};

// Runs work(t) for t = 0 .. count - 1, t = 0 on the calling thread and each other share on
// a thread of its own (the team's, when the calling thread has one), and returns when all
// are done. An exception a share throws (std::bad_alloc, say) is caught there and, once
// every share has ended, the first one caught is thrown again to the caller as it was. A
// thread the system refuses to start leaves its share to the calling thread, after its
// own.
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
  if (ShareTeam* const team = ShareTeam::current(); team != nullptr && !team->busy() && count > 1) {
    // The team's threads take what they can; the calling thread the rest, after its own.
    const int32_t on_team = std::min({count, team->helpers() + 1, int32_t{0xffff}});
    team->run(on_team, guarded);
    for (int32_t t = on_team; t < count; ++t) guarded(t);
    if (failure) std::rethrow_exception(failure);
    return;
  }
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
