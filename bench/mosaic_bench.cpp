// Times the mosaic engine on photo-like synthetic images and, when built with OpenCV,
// OpenCV's L1 distance transform with labels plus a colour fill on the same image and
// seeds. Prints one table row per image size and cell count (medians over rounds in
// which every job runs once), then every target with its measured ratio and whether it
// is met. Single-thread jobs run pinned to the first CPU the process may use, the
// threaded pass to the first eight.
// usage: taskset -c 0-7 mosaic_bench [MEGAPIXELS...]   (default 12 48)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "engine/growth.h"
#include "engine/sampling.h"
#include "engine/mosaic.h"

#ifdef SHARDWEAVE_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// The CPUs the process may run on, and pinning the calling thread (and the threads it
// starts) to the first `count` of them.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}
void pin(const std::vector<int>& cpus, size_t count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (size_t i = 0; i < std::min(count, cpus.size()); ++i) CPU_SET(cpus[i], &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Threads of the threaded pass.
constexpr int32_t THREADS = 8;

// What threads can give on this machine: the same arithmetic (no memory) on one thread
// alone and on THREADS threads at once, each doing the lone thread's work, rounds
// taking turns. Returns the median of (time on THREADS) / (THREADS * time on one): the
// least share of its one-thread time that a stage splitting perfectly into THREADS
// shares can take here. On a host that runs a lone thread faster than many, it lies
// above 1 / THREADS. Two kinds of arithmetic: a few chains that each wait on their own
// last step (multiplies), and, with `busy`, many short chains that keep every integer
// unit of a core at work, as the growth's walks do. Where the host lets threads share
// a core's units, the second may suffer more; the two move from run to run here.
double parallel_floor(const std::vector<int>& cpus, bool busy) {
  auto waiting = [](uint64_t a) {
    uint64_t b = a + 1, c = a + 2, d = a + 3;
    for (int i = 0; i < 100000000; ++i) {
      a = a * 3 + 1;
      b = b * 5 + 3;
      c ^= c >> 3;
      d += a ^ b ^ c;
    }
    return a + b + c + d;
  };
  auto filling = [](uint64_t a) {
    uint64_t b = a + 1, c = a + 2, d = a + 3, e = a + 5, f = a + 7, g = a + 11, h = a + 13;
    for (int i = 0; i < 150000000; ++i) {
      a += b, b ^= a, c += d, d ^= c, e += f, f ^= e, g += h, h ^= g;
#if defined(__GNUC__)
      asm volatile("" : "+r"(a), "+r"(c), "+r"(e), "+r"(g));  // stays scalar, one step at a time
#endif
    }
    return a + b + c + d + e + f + g + h;
  };
  auto work = [&](uint64_t a) { return busy ? filling(a) : waiting(a); };
  std::vector<uint64_t> out(size_t(THREADS), 0);
  auto timed = [&](int32_t threads) {
    pin(cpus, size_t(threads));  // the threads started below inherit the CPUs
    const auto start = Clock::now();
    std::vector<std::thread> others;
    for (int32_t t = 1; t < threads; ++t) others.emplace_back([&out, &work, t] { out[size_t(t)] = work(uint64_t(t)); });
    out[0] = work(0);
    for (std::thread& other : others) other.join();
    return seconds_since(start);
  };
  std::vector<double> shares;
  for (int round = 0; round < 5; ++round) {
    const double one = timed(1), all = timed(THREADS);
    shares.push_back(all / (double(THREADS) * one));
  }
  pin(cpus, 1);
  uint64_t sum = 0;
  for (const uint64_t v : out) sum += v;
  if (sum == 42) std::printf(" ");  // keeps the work from being left out
  return median(shares);
}

// Resident-set figures from /proc; writing 5 to clear_refs resets the high-water mark.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Smooth gradients, a few waves and fine noise, row after row, RGBA.
std::vector<uint8_t> synthetic_image(int32_t W, int32_t H) {
  std::vector<uint8_t> rgba(size_t(W) * size_t(H) * 4);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const double u = double(x) / W, v = double(y) / H;
      noise = noise * 1664525u + 1013904223u;
      const int grain = int(noise >> 28) - 8;
      const double wave = 40.0 * std::sin(9.0 * u + 4.0 * v) * std::cos(13.0 * v - 3.0 * u);
      uint8_t* p = &rgba[(size_t(y) * size_t(W) + size_t(x)) * 4];
      p[0] = uint8_t(std::clamp(int(60 + 150 * u + wave) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(90 + 100 * v - wave) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(200 - 120 * u * v + 0.5 * wave) + grain, 0, 255));
      p[3] = 255;
    }
  return rgba;
}

// The source grid as PixelGrid::load builds it: allocate, then every pixel copied in,
// one 64 x 64 tile after another as GIMP's pixel regions hand them out.
void load_grid(PixelGrid& grid, const std::vector<uint8_t>& rgba, int32_t W, int32_t H) {
  constexpr int32_t TILE = 64;
  grid.allocate(W, H);
  for (int32_t ty = 0; ty < H; ty += TILE)
    for (int32_t tx = 0; tx < W; tx += TILE)
      for (int32_t y = ty; y < std::min(H, ty + TILE); ++y) {
        const uint8_t* p = &rgba[(size_t(y) * size_t(W) + size_t(tx)) * 4];
        for (int32_t x = tx; x < std::min(W, tx + TILE); ++x, p += 4)
          grid.columns[x][y] = Pixel{p[0], p[1], p[2], p[3]};
      }
}

// Notes when the growth stage ends: its last report is W*H / (W*(H+1)).
class StageClock final : public ProgressSink {
public:
  explicit StageClock(double growth_end) : growth_end_(growth_end) {}
  void init(const char*) override { start = Clock::now(); }
  void update(double fraction) override {
    if (fraction == growth_end_) growth_done = Clock::now();
  }
  Clock::time_point start, growth_done;

private:
  double growth_end_;
};

struct Samples { std::vector<int32_t> x, y; };
Samples place_samples(int32_t W, int32_t H, int32_t n) {
  Samples s;
  SampleRand rand;
  for (int32_t i = 0; i < n; ++i) {
    s.x.push_back(sample_coordinate(rand.next(), W));
    s.y.push_back(sample_coordinate(rand.next(), H));
  }
  return s;
}

struct Row {
  double growth = 0, rest = 0, whole = 0, peak = 0;  // ns/px, ns/px, ns/px, bytes/px
  double in_place = 0, in_place_peak = 0;            // ns/px, bytes/px
  double pass_1 = 0, pass_threads = 0;               // the pass in place alone, ns/px
  double buffer = 0;                                 // ns/px
  double rest_seconds = 0;
  double cv_growth = 0, cv_whole = 0, cv_peak = 0;
};

// Seconds, seconds after the growth stage and peak bytes per pixel of each run of a job.
struct Runs { std::vector<double> seconds, rest, peak; };

Row measure(int32_t W, int32_t H, int32_t n, int32_t min_size, int reps, const std::vector<uint8_t>& rgba,
            const std::vector<int>& cpus, bool threaded, bool buffer_job) {
  const double pixels = double(W) * double(H);
  const Samples samples = place_samples(W, H, n);
  // Times job() and the rise of the resident set while it runs. Every job gets memory
  // the system handed out a moment before: on a virtual machine a page the host took
  // back costs many times more at its first touch, and the host takes back what lies
  // free for a second or two, so the job that ran after a pause would pay for it.
  const size_t most = size_t(W) * size_t(H) * 48;
  auto run = [pixels, most](Runs& runs, auto job) {
    {
      const LargeBlock<uint8_t> warm = allocate_large<uint8_t>(most);
      std::memset(warm.get(), 1, most);
    }
    const long base = status_kib("VmRSS:");
    reset_peak();
    const auto start = Clock::now();
    job();
    runs.seconds.push_back(seconds_since(start));
    runs.peak.push_back(double(status_kib("VmHWM:") - base) * 1024.0 / pixels);
  };
  Runs growth, whole, in_place, pass_1, pass_threads, buffer, cv_growth, cv_whole;
  std::vector<int32_t> owner(size_t(W) * size_t(H)), counts(static_cast<size_t>(n));
#ifdef SHARDWEAVE_HAVE_OPENCV
  cv::Mat distance, labels;
  const cv::Mat image(H, W, CV_8UC4, const_cast<uint8_t*>(rgba.data()));
  auto seed_mask = [&] {
    cv::Mat mask(H, W, CV_8U, cv::Scalar(1));
    for (int32_t i = 0; i < n; ++i) mask.at<uint8_t>(samples.y[i], samples.x[i]) = 0;
    return mask;
  };
#endif
  // Round after round, each job once: a slow spell of the machine then weighs on ours
  // and OpenCV's alike, and the ratios hold where the times wander.
  for (int r = 0; r < reps; ++r) {
    std::fill(counts.begin(), counts.end(), 0);
    run(growth, [&] {
      NullProgress quiet;
      grow_cells(W, H, owner.data(), n, samples.x.data(), samples.y.data(), counts.data(), quiet);
    });
    StageClock clock(pixels / (double(W) * (double(H) + 1.0)));
    run(whole, [&] {
      {
        PixelGrid source, destination;
        load_grid(source, rgba, W, H);
        destination.allocate(W, H);
        SampleRand rand;
        mosaic_pass(source, destination, n, min_size, clock, rand);
      }
      whole.rest.push_back(std::chrono::duration<double>(Clock::now() - clock.growth_done).count());
    });
    // As render_mosaic runs it: one grid, the mosaic painted over the source; the pass
    // alone is timed too.
    run(in_place, [&] {
      PixelGrid grid;
      load_grid(grid, rgba, W, H);
      NullProgress quiet;
      SampleRand rand;
      const auto start = Clock::now();
      mosaic_pass_in_place(grid, n, min_size, quiet, rand);
      pass_1.seconds.push_back(seconds_since(start));
    });
    if (threaded) {
      pin(cpus, size_t(THREADS));
      run(pass_threads, [&] {
        PixelGrid grid;
        load_grid(grid, rgba, W, H);
        NullProgress quiet;
        SampleRand rand;
        const auto start = Clock::now();
        mosaic_pass_in_place(grid, n, min_size, quiet, rand, THREADS);
        pass_threads.rest.push_back(seconds_since(start));
      });
      pin(cpus, 1);
    }
    // As a tool paints a decoded RGBA image: into a new buffer of the same layout.
    if (buffer_job)
      run(buffer, [&] {
        LargeBlock<uint8_t> out = allocate_large<uint8_t>(rgba.size());
        const ImageBuffer source{const_cast<uint8_t*>(rgba.data()), W, H, 4, size_t(W) * 4};
        const ImageBuffer destination{out.get(), W, H, 4, size_t(W) * 4};
        NullProgress quiet;
        SampleRand rand;
        mosaic_pass_buffer(source, destination, n, min_size, quiet, rand);
      });
#ifdef SHARDWEAVE_HAVE_OPENCV
    // Like grow_cells, from the samples to labels: the seed mask is part of the job. The
    // tables it writes stay from round to round, as the owner table does for grow_cells.
    run(cv_growth, [&] {
      const cv::Mat mask = seed_mask();
      cv::distanceTransform(mask, distance, labels, cv::DIST_L1, 3, cv::DIST_LABEL_PIXEL);
    });
    run(cv_whole, [&] {
      const cv::Mat mask = seed_mask();
      cv::Mat distance, labels;  // made afresh, as the pass makes its grids
      cv::distanceTransform(mask, distance, labels, cv::DIST_L1, 3, cv::DIST_LABEL_PIXEL);
      // Every seed pixel carries a label of its own; its colour paints that label.
      std::vector<cv::Vec4b> colour(size_t(n) + 1);
      for (int32_t i = 0; i < n; ++i)
        colour[size_t(labels.at<int32_t>(samples.y[i], samples.x[i]))] =
            image.at<cv::Vec4b>(samples.y[i], samples.x[i]);
      cv::Mat out(H, W, CV_8UC4);
      for (int32_t y = 0; y < H; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        cv::Vec4b* o = out.ptr<cv::Vec4b>(y);
        for (int32_t x = 0; x < W; ++x) o[x] = colour[size_t(l[x])];
      }
    });
#endif
  }
  Row row;
  row.growth = median(growth.seconds) * 1e9 / pixels;
  row.rest_seconds = median(whole.rest);
  row.rest = row.rest_seconds * 1e9 / pixels;
  row.whole = median(whole.seconds) * 1e9 / pixels;
  row.peak = median(whole.peak);
  row.in_place = median(in_place.seconds) * 1e9 / pixels;
  row.in_place_peak = median(in_place.peak);
  row.pass_1 = median(pass_1.seconds) * 1e9 / pixels;
  if (threaded) row.pass_threads = median(pass_threads.rest) * 1e9 / pixels;
  if (buffer_job) row.buffer = median(buffer.seconds) * 1e9 / pixels;
#ifdef SHARDWEAVE_HAVE_OPENCV
  row.cv_growth = median(cv_growth.seconds) * 1e9 / pixels;
  row.cv_whole = median(cv_whole.seconds) * 1e9 / pixels;
  row.cv_peak = median(cv_whole.peak);
#endif
  return row;
}

// A target and how the run measured it.
struct Target {
  std::string what;
  double ratio, most;
  bool below;  // "below": strictly under `most`; else at most
  bool met() const { return below ? ratio < most : ratio <= most; }
};

}  // namespace

int main(int argc, char** argv) {
  // Large blocks always straight from the system and back to it on release, as in a
  // fresh plug-in process: else freed blocks stay resident and peaks read low.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  const std::vector<int> cpus = allowed_cpus();
  pin(cpus, 1);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {12, 48};
#ifdef SHARDWEAVE_HAVE_OPENCV
  cv::setNumThreads(1);
#endif
  struct Cells { int32_t n, min_size; };
  const Cells cells[] = {{1, 3},         {100, 3},     {10000, 3},   {100000, 150},
                         {1000000, 3},   {4000000, 3}, {10000000, 3}};
  std::printf("single-thread jobs on CPU %d, the threaded pass on %d CPUs\n\n", cpus.empty() ? -1 : cpus[0],
              int(std::min<size_t>(THREADS, cpus.size())));
  std::printf("| MP | W x H | cells, min | growth ns/px | rest ns/px (s) | whole ns/px | peak B/px |"
              " in place ns/px | in place peak B/px | pass 1 thread ns/px | pass %d threads ns/px | buffer ns/px |"
              " cv growth | growth ratio | cv whole | whole ratio | in place ratio | buffer ratio | threads ratio |"
              " cv peak B/px |\n", THREADS);
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<Target> targets;
  auto f1 = [](double v, bool shown) { char b[32]; if (shown) std::snprintf(b, sizeof b, "%.1f", v); else std::snprintf(b, sizeof b, "-"); return std::string(b); };
  auto f2 = [](double v, bool shown) { char b[32]; if (shown) std::snprintf(b, sizeof b, "%.2f", v); else std::snprintf(b, sizeof b, "-"); return std::string(b); };
  for (int mp : sizes) {
    // 4:3, about mp million pixels
    const int32_t H = int32_t(std::lround(std::sqrt(mp * 1e6 * 3.0 / 4.0)));
    const int32_t W = int32_t(std::lround(mp * 1e6 / H));
    const int reps = mp <= 2 ? 9 : 5;
    const std::vector<uint8_t> rgba = synthetic_image(W, H);
    for (const Cells& c : cells) {
      const bool threaded = mp >= 40 && (c.n == 100 || c.n == 1000000);
      const bool buffer_job = mp >= 8 && mp <= 16 && (c.n == 100 || c.n == 1000000);
      const Row r = measure(W, H, c.n, c.min_size, reps, rgba, cpus, threaded, buffer_job);
      const bool cv = r.cv_whole > 0;
      std::printf("| %d | %dx%d | %d, %d | %.2f | %.2f (%.3f) | %.2f | %.1f | %.2f | %.1f | %.2f | %s | %s |", mp, W, H,
                  c.n, c.min_size, r.growth, r.rest, r.rest_seconds, r.whole, r.peak, r.in_place, r.in_place_peak,
                  r.pass_1, f2(r.pass_threads, threaded).c_str(), f2(r.buffer, buffer_job).c_str());
      std::printf(" %s | %s | %s | %s | %s | %s | %s | %s |\n", f2(r.cv_growth, cv).c_str(),
                  f2(r.growth / r.cv_growth, cv).c_str(), f2(r.cv_whole, cv).c_str(), f2(r.whole / r.cv_whole, cv).c_str(),
                  f2(r.in_place / r.cv_whole, cv).c_str(), f2(r.buffer / r.cv_whole, cv && buffer_job).c_str(),
                  f2(r.pass_threads / r.pass_1, threaded).c_str(), f1(r.cv_peak, cv).c_str());
      std::fflush(stdout);
      char label[96];
      std::snprintf(label, sizeof label, "%d MP, %d cells", mp, c.n);
      if (cv && (mp == 12 || mp == 48))
        targets.push_back({std::string("whole pass / OpenCV labels + fill, ") + label, r.whole / r.cv_whole, 0.6, true});
      if (mp == 12 && c.n <= 1000000)
        targets.push_back({std::string("pass in place, peak bytes per pixel, ") + label, r.in_place_peak, 24, false});
      if (threaded)
        targets.push_back({std::string("pass in place on 8 threads / on 1, ") + label, r.pass_threads / r.pass_1, 0.2, false});
      if (cv && buffer_job)
        targets.push_back({std::string("buffer pass, RGBA into a new buffer / OpenCV labels + fill, ") + label,
                           r.buffer / r.cv_whole, 0.6, false});
    }
  }
  std::printf("\ntargets (ratios from this run):\n");
  int met = 0;
  for (const Target& t : targets) {
    std::printf("  %-86s %7.3f  %s %-4g  %s\n", t.what.c_str(), t.ratio, t.below ? "below" : "at most", t.most,
                t.met() ? "met" : "NOT met");
    met += t.met() ? 1 : 0;
  }
  std::printf("%d of %zu targets met\n", met, targets.size());
  const double waiting = parallel_floor(cpus, false), busy = parallel_floor(cpus, true);
  std::printf("\nthis machine: %d threads doing the work of one each take %.2f times as long as one alone with\n"
              "arithmetic that waits on its own steps, %.2f with arithmetic that keeps every unit busy, so a\n"
              "stage that splits perfectly takes at best %.3f (the first kind) or %.3f (the second) of its\n"
              "one-thread time on %d threads here\n",
              THREADS, waiting * THREADS, busy * THREADS, waiting, busy, THREADS);
  return 0;
}
