// The mosaic pass: samples from the process generator, wave-by-wave cell growth,
// dissolution of small cells and the colour fill, with progress over W*(H+1) units.
#include "engine/mosaic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

SampleRand& process_sample_rand() {
  static SampleRand rand;
  return rand;
}

int32_t sample_rand() { return process_sample_rand().next(); }

namespace {

// A growth key: city-block distance in the high word, the priority (the least sample
// index on the seed pixel) in the low word, so one unsigned comparison orders
// (distance, priority) pairs. UNREACHED stays above every real key also after W + H
// STEPs, as many as a pass can add to it, and does not wrap: distances stay below 2^31.
constexpr uint64_t KEY_STEP = uint64_t{1} << 32;
constexpr uint64_t UNREACHED = (uint64_t{0x7FFFFFFF} << 32) | 0xFFFFFFFFu;

// A seed pixel: its row, the least and the greatest sample index on it, and the pixels
// its cell claims besides the seed.
struct Seed { int32_t y, priority, label, claimed; };
// The seed pixels in memory order, column after column: column x holds the records
// start[x] up to start[x + 1]. A record's index is the seed pixel's rank.
struct Seeds {
  LargeVector<Seed> records;
  std::vector<int32_t> start;
};

// The seed pixels in memory order, column after column, from the n samples that
// for_each_sample(visit) gives as visit(i, x, y), in index order, each of the two times
// it is called. A counting sort puts the samples into columns, in index order; a column
// then yields its seed pixels by row, from a sort of its few samples or, when it holds
// many, from a sweep over a table of first and last sample per row. The first sample on
// a pixel gives the priority and the last the label. Nothing here touches a table of one
// entry per pixel.
template <typename ForEachSample>
void place_seeds(int32_t W, int32_t H, int32_t n, ForEachSample for_each_sample, Seeds& seeds) {
  struct Placed { int32_t y, index; };
  LargeVector<Placed> by_column(static_cast<size_t>(n));
  std::vector<int32_t> start(size_t(W) + 1, 0);
  for_each_sample([&start](int32_t, int32_t x, int32_t) { ++start[size_t(x) + 1]; });
  for (int32_t x = 0; x < W; ++x) start[size_t(x) + 1] += start[size_t(x)];
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for_each_sample([&](int32_t i, int32_t x, int32_t y) { by_column[size_t(fill[size_t(x)]++)] = Placed{y, i}; });
  }
  std::vector<int32_t> first(size_t(H), -1);
  std::vector<int32_t> last(static_cast<size_t>(H));
  // Room for every seed pixel and one more: the sweep writes a record for every row and
  // keeps it only on a seed pixel.
  LargeVector<Seed>& records = seeds.records;
  records.resize(std::min(size_t(n), size_t(W) * size_t(H)) + 1);
  seeds.start.assign(size_t(W) + 1, 0);
  Seed* out = records.data();
  for (int32_t x = 0; x < W; ++x) {
    seeds.start[size_t(x)] = int32_t(out - records.data());
    Placed* const begin = by_column.data() + start[size_t(x)];
    Placed* const end = by_column.data() + start[size_t(x) + 1];
    if (size_t(end - begin) * 8 >= size_t(H)) {
      // Samples fall on rows at random: choices without branches.
      for (const Placed* p = begin; p != end; ++p) {
        int32_t& f = first[size_t(p->y)];
        f = f < 0 ? p->index : f;
        last[size_t(p->y)] = p->index;
      }
      for (int32_t y = 0; y < H; ++y) {
        const int32_t f = first[size_t(y)];
        *out = Seed{y, f, last[size_t(y)], 0};
        out += f >= 0 ? 1 : 0;
        first[size_t(y)] = -1;
      }
    } else {
      // Index order holds within a row already; the sort keeps it.
      std::sort(begin, end, [](const Placed& a, const Placed& b) {
        return a.y != b.y ? a.y < b.y : a.index < b.index;
      });
      for (const Placed* p = begin; p != end; ++p) {
        if (p != begin && p->y == p[-1].y)
          out[-1].label = p->index;
        else
          *out++ = Seed{p->y, p->index, p->index, 0};
      }
    }
  }
  records.resize(size_t(out - records.data()));
  seeds.start[size_t(W)] = int32_t(records.size());
}

// place_seeds for samples given as tables.
void place_seeds(int32_t W, int32_t H, int32_t n, const int32_t* sample_x, const int32_t* sample_y,
                 Seeds& seeds) {
  place_seeds(W, H, n, [&](auto visit) {
    for (int32_t i = 0; i < n; ++i) visit(i, sample_x[i], sample_y[i]);
  }, seeds);
}

// Calls visit(i, x, y) for n samples drawn from rand in index order, x from one value
// and y from the next, as the pass draws them; rand ends past them. A round draws two
// samples, its four states each one step from the state before the round, so that the
// multiplications do not wait on one another.
template <typename Visit>
void draw_samples(SampleRand& rand, int32_t n, int32_t W, int32_t H, Visit visit) {
  constexpr uint32_t A1 = 214013u, C1 = 2531011u;
  constexpr uint32_t A2 = A1 * A1, C2 = A1 * C1 + C1;
  constexpr uint32_t A3 = A2 * A1, C3 = A1 * C2 + C1;
  constexpr uint32_t A4 = A3 * A1, C4 = A1 * C3 + C1;
  const int64_t ex = int64_t{W} * 32769, ey = int64_t{H} * 32769;
  // sample_coordinate of the value a state gives.
  auto coordinate = [](uint32_t state, int64_t e) { return int32_t((int64_t((state >> 16) & 32767u) * e) >> 30); };
  uint32_t state = rand.state;
  int32_t i = 0;
  for (; i + 1 < n; i += 2) {
    const uint32_t s1 = A1 * state + C1, s2 = A2 * state + C2, s3 = A3 * state + C3, s4 = A4 * state + C4;
    visit(i, coordinate(s1, ex), coordinate(s2, ey));
    visit(i + 1, coordinate(s3, ex), coordinate(s4, ey));
    state = s4;
  }
  rand.state = state;
  if (i < n) {
    const int32_t x = sample_coordinate(rand.next(), W);
    visit(i, x, sample_coordinate(rand.next(), H));
  }
}

// The waves claim every pixel for the seed pixel P with the least (city-block distance,
// priority(P)): wave entries stay grouped by ascending priority, and a pixel goes to the
// first of its neighbours walked in the wave before. The label of P is the greatest
// sample index on it, the one owning it after seeding. Two raster passes compute that
// minimum exactly, the way a distance transform with labels does: the forward pass
// carries keys right and down, the backward pass left and up, and every shortest path
// is a run of moves the first pass makes followed by a run the second makes. Wave d
// claims the pixels at distance d, so a histogram of distances gives the reports.
//
// The seeds come from place_seeds, in memory order; none when there are no samples.
// Between the passes a pixel holds the rank of its seed pixel in memory order, not a
// sample index, and in kept the key the forward pass found for it: 8 bytes at
// kept + (x * H + y) * KEPT_STRIDE. With LABELS the pixels end holding the owning
// sample index, as grow_cells gives them; else they keep the rank, an index into the
// seed records. Without counts, the claimed pixels stay in the seeds' records only. The
// entry of pixel (x, y) is owner[(x * H + y) * STRIDE], so the tables may live in
// fields of a grid's records; the forward pass writes every
// entry before anything reads it.
template <bool LABELS, size_t STRIDE, size_t KEPT_STRIDE>
void grow(int32_t W, int32_t H, int32_t* owner, void* kept, int32_t* counts, Seeds& seeds, ProgressSink& progress) {
  const size_t pixels = size_t(W) * size_t(H);
  const double total = double(W) * (double(H) + 1.0);
  if (seeds.records.empty()) {
    for (size_t p = 0; p < pixels; ++p) owner[p * STRIDE] = -1;
    progress.update(double(pixels) / total);
    return;
  }
  Seed* const seed = seeds.records.data();
  const int32_t ranked = int32_t(seeds.records.size());

  // key[y] and rank[y] hold the finished key and seed rank of row y in the column
  // passed last.
  std::vector<uint64_t> keys(size_t(H), UNREACHED);
  std::vector<int32_t> ranks(size_t(H), -1);
  std::vector<int32_t> histogram(size_t(W) + size_t(H), 0);
  uint64_t* const key = keys.data();
  int32_t* const rank = ranks.data();

  for (int32_t x = 0; x < W; ++x) {
    int32_t* const column = owner + size_t(x) * size_t(H) * STRIDE;
    char* const kept_column = static_cast<char*>(kept) + size_t(x) * size_t(H) * KEPT_STRIDE;
    uint64_t above = UNREACHED;
    int32_t above_rank = -1;
    // The next seed pixel of the column and its row, or -1 past the last.
    int32_t next = seeds.start[size_t(x)];
    const int32_t end = seeds.start[size_t(x) + 1];
    int32_t next_y = next < end ? seed[next].y : -1;
    for (int32_t y = 0; y < H; ++y) {
      int32_t q;
      uint64_t k;
      if (y == next_y) {
        q = next++;
        k = uint32_t(seed[q].priority);
        next_y = next < end ? seed[next].y : -1;
      } else {
        const bool left = key[y] <= above;
        k = (left ? key[y] : above) + KEY_STEP;
        q = left ? rank[y] : above_rank;
      }
      key[y] = above = k;
      rank[y] = above_rank = column[y * STRIDE] = q;
      std::memcpy(kept_column + y * KEPT_STRIDE, &k, sizeof k);
    }
  }

  std::fill(keys.begin(), keys.end(), UNREACHED);
  std::fill(ranks.begin(), ranks.end(), -1);
  int32_t* const pixels_at = histogram.data();
  for (int32_t x = W - 1; x >= 0; --x) {
    int32_t* const column = owner + size_t(x) * size_t(H) * STRIDE;
    const char* const kept_column = static_cast<const char*>(kept) + size_t(x) * size_t(H) * KEPT_STRIDE;
    uint64_t below = UNREACHED;
    int32_t below_rank = -1;
    for (int32_t y = H - 1; y >= 0; --y) {
      const bool right = key[y] <= below;
      uint64_t k = (right ? key[y] : below) + KEY_STEP;
      int32_t q = right ? rank[y] : below_rank;
      // The forward pass reached the pixel from its seed along a shortest path, so its key
      // is the seed's own key here, or above every real key when it found no seed.
      uint64_t k_own;
      std::memcpy(&k_own, kept_column + y * KEPT_STRIDE, sizeof k_own);
      if (k_own < k) k = k_own, q = column[y * STRIDE];
      key[y] = below = k;
      rank[y] = below_rank = q;
      const int32_t distance = int32_t(k >> 32);
      column[y * STRIDE] = LABELS ? seed[q].label : q;
      ++pixels_at[distance];
      ++seed[q].claimed;
    }
  }
  // Every seed pixel lies in its own cell, so a cell claims the pixels it holds less one.
  if (counts != nullptr)
    for (int32_t q = 0; q < ranked; ++q) counts[seed[q].label] += --seed[q].claimed;
  else
    for (int32_t q = 0; q < ranked; ++q) --seed[q].claimed;

  int64_t claimed = 0;
  int32_t waves = int32_t(histogram.size()) - 1;
  while (waves > 0 && histogram[size_t(waves)] == 0) --waves;
  for (int32_t d = 1; d <= waves; ++d) {
    claimed += histogram[size_t(d)];
    progress.update(double(claimed) / total);
  }
  progress.update(double(claimed) / total);  // the last wave, which claims nothing
  progress.update(double(pixels) / total);
}

}  // namespace

void grow_cells(int32_t W, int32_t H, int32_t* owner, int32_t n, const int32_t* sample_x,
                const int32_t* sample_y, int32_t* counts, ProgressSink& progress) {
  Seeds seeds;
  if (n > 0) place_seeds(W, H, n, sample_x, sample_y, seeds);
  LargeVector<uint64_t> keys(size_t(W) * size_t(H));
  grow<true, 1, sizeof(uint64_t)>(W, H, owner, keys.data(), counts, seeds, progress);
}

int32_t nearest_valid_sample(int32_t x, int32_t y, const int32_t* sample_x, const int32_t* sample_y,
                             const uint8_t* valid, int32_t n) {
  float best = std::numeric_limits<float>::infinity();
  int32_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!valid[i]) continue;
    const int64_t dx = int64_t{x} - sample_x[i], dy = int64_t{y} - sample_y[i];
    const int64_t s = dx * dx + dy * dy;
    const double d = std::sqrt(double(s));
    if (double(best) > d) {
      best = float(d);
      result = i;
    }
  }
  return result;
}

// About two samples a bucket.
int32_t ValidSampleIndex::bucket_side(int32_t W, int32_t H, int32_t count) {
  const double side = std::sqrt(2.0 * double(W) * double(H) / double(std::max(count, 1)));
  return int32_t(std::clamp(side, 1.0, double(std::max({W, H, 1}))));
}

int32_t ValidSampleIndex::bucket_rows(int32_t W, int32_t H, int32_t count) {
  if (W <= 0 || H <= 0 || count <= 0) return 0;
  return (H - 1) / bucket_side(W, H, count) + 1;
}

bool ValidSampleIndex::shape(int32_t W, int32_t H, int32_t count) {
  width_ = W;
  height_ = H;
  down_x_ = down_y_end_ = -1;
  entries_.clear();
  if (count == 0) {
    buckets_x_ = buckets_y_ = 0;
    bucket_start_.assign(1, 0);
    list_stride_ = 0;
    lists_.clear();
    list_x_.clear();
    list_y_.clear();
    list_index_.clear();
    list_value_.clear();
    return false;
  }
  bucket_size_ = bucket_side(W, H, count);
  buckets_x_ = (W - 1) / bucket_size_ + 1;
  buckets_y_ = (H - 1) / bucket_size_ + 1;
  list_stride_ = std::min(count, LIST_CAPACITY);
  lists_.assign(size_t(buckets_y_), List{});
  const size_t room = size_t(buckets_y_) * size_t(list_stride_);
  list_x_.resize(room);
  list_y_.resize(room);
  list_index_.resize(room);
  list_value_.resize(room);
  bucket_start_.assign(size_t(buckets_x_) * size_t(buckets_y_) + 1, 0);
  return true;
}

void ValidSampleIndex::build(int32_t W, int32_t H, const int32_t* sample_x, const int32_t* sample_y,
                             const uint8_t* valid, int32_t n) {
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) count += valid[i] ? 1 : 0;
  build_from(W, H, count, [&](auto visit) {
    for (int32_t i = 0; i < n; ++i)
      if (valid[i]) visit(sample_x[i], sample_y[i], i, i);
  }, 0);
}

namespace {

// The scan's answer among contenders looked at in any order (see below): the greatest
// index rounding to the least float with a distance below it, else the least index
// rounding to it. Gives the value of that contender.
struct TieRule {
  float rounded = std::numeric_limits<float>::infinity();
  int32_t first = std::numeric_limits<int32_t>::max(), last_below = -1;
  int32_t first_value = 0, last_below_value = 0;
  void add(double d, int32_t i, int32_t value) {
    const float f = float(d);
    const bool below = double(f) > d;
    if (f < rounded) {
      rounded = f;
      first = i, first_value = value;
      last_below = -1;
    } else if (f != rounded) {
      return;
    } else if (i < first) {
      first = i, first_value = value;
    }
    if (below && i > last_below) last_below = i, last_below_value = value;
  }
  int32_t answer() const { return last_below >= 0 ? last_below_value : first_value; }
};

}  // namespace

// The scan of nearest_valid_sample keeps best in single precision. Let F be the float
// of the least distance. The first sample whose distance rounds to F sets best = F, and
// no sample rounding above F ever replaces it; later samples rounding to F replace it
// exactly when F > their distance. So the scan returns the greatest index among samples
// rounding to F with a distance below F, or else the least index rounding to F; both are
// independent of the order in which samples are looked at. Distances that round to F lie
// within a factor 1 + 2^-22 of each other.
//
// The search looks at every sample whose squared distance is at most reach(s), s the
// least found so far: half a bucket side beyond the least distance. That covers the
// rounding margin many times over, and tells how far the runner-up lies behind.
int32_t ValidSampleIndex::nearest(int32_t x, int32_t y, int32_t* steady_rows) const {
  if (steady_rows != nullptr) *steady_rows = 0;
  if (entries_.empty()) return none_value_;
  const double side = 0.5 * double(bucket_size_);
  auto reach = [side](int64_t s) {
    const double r = std::sqrt(double(s)) + side;
    return int64_t(r * r) + (s >> 16) + 2;
  };
  int64_t least = std::numeric_limits<int64_t>::max(), second = least;
  int64_t limit = least;
  TieRule tie;
  auto consider = [&](const Entry& e) {
    const int64_t dx = int64_t{x} - e.x, dy = int64_t{y} - e.y;
    const int64_t s = dx * dx + dy * dy;
    if (s > limit) return;
    if (s < least) {
      second = least;
      least = s;
      limit = std::min(limit, reach(s));
    } else {
      second = std::min(second, s);
      if (s > least + (least >> 16) + 1) return;  // rounds above the least: no contender
    }
    tie.add(std::sqrt(double(s)), e.index, e.value);
  };

  const int32_t size = bucket_size_;
  const int32_t bx0 = x / size, by0 = y / size;
  const Entry* const entries = entries_.data();
  const int32_t* const start = bucket_start_.data();
  const int32_t rings = std::max({bx0, buckets_x_ - 1 - bx0, by0, buckets_y_ - 1 - by0});
  for (int32_t r = 0; r <= rings; ++r) {
    // Every bucket of ring r lies at least (r - 1) * size + 1 pixels away along one axis.
    const int64_t gap = int64_t{r - 1} * size + 1;
    if (r > 0 && gap * gap > limit) break;
    const int32_t left = bx0 - r, right = bx0 + r;
    for (int32_t bx = std::max(left, 0); bx <= std::min(right, buckets_x_ - 1); ++bx) {
      // The ring's side columns hold all its rows; in between only its top and bottom.
      const bool side_column = bx == left || bx == right;
      const int32_t step = side_column ? 1 : 2 * r;
      const int64_t x0 = int64_t{bx} * size;
      const int64_t gx = std::max<int64_t>({0, x0 - x, x - (x0 + size - 1)});
      for (int32_t by = side_column ? std::max(by0 - r, 0) : by0 - r;
           by <= std::min(by0 + r, buckets_y_ - 1); by += step) {
        if (by < 0) continue;
        const int64_t y0 = int64_t{by} * size;
        const int64_t gy = std::max<int64_t>({0, y0 - y, y - (y0 + size - 1)});
        if (gx * gx + gy * gy > limit) continue;
        const size_t b = size_t(bx) * size_t(buckets_y_) + size_t(by);
        for (int32_t e = start[b]; e < start[b + 1]; ++e) consider(entries[e]);
      }
    }
  }
  const int32_t answer = tie.answer();
  if (steady_rows != nullptr) {
    // Every other sample lies at least `runner_up` away; a step of one row moves each
    // distance by at most one. While the lead stays above a pixel plus many rounding
    // steps, the winner is the only sample rounding to the least float.
    const double best = std::sqrt(double(least));
    const double runner_up = std::sqrt(double(std::min(second, limit)));
    const double lead = runner_up - best - 1.0 - (runner_up + 1.0) * 0x1p-18;
    if (lead > 0) *steady_rows = int32_t(std::min(lead / 2.0, double(std::numeric_limits<int32_t>::max())));
  }
  return answer;
}

// A pixel's answer lies within the rounding margin of its least squared distance, and
// the least is at most R, the least over all samples of the squared distance to the
// bucket's farthest pixel. So the samples whose squared distance to the bucket's nearest
// pixel is at most R plus that margin hold every pixel's answer.
void ValidSampleIndex::build_list(int32_t bx, int32_t by) {
  const int32_t size = bucket_size_;
  const int64_t x0 = int64_t{bx} * size, x1 = std::min<int64_t>(x0 + size, width_) - 1;
  const int64_t y0 = int64_t{by} * size, y1 = std::min<int64_t>(y0 + size, height_) - 1;
  const Entry* const entries = entries_.data();
  const int32_t* const start = bucket_start_.data();
  const int32_t rings = std::max({bx, buckets_x_ - 1 - bx, by, buckets_y_ - 1 - by});
  // Calls visit(entry) for the samples of every bucket of the rings around (bx, by), as
  // long as the ring's least distance to the bucket, squared, stays within limit().
  auto for_each_near = [&](auto limit, auto visit) {
    for (int32_t r = 0; r <= rings; ++r) {
      const int64_t gap = int64_t{r - 1} * size + 1;
      if (r > 0 && gap * gap > limit()) break;
      const int32_t left = bx - r, right = bx + r;
      for (int32_t cx = std::max(left, 0); cx <= std::min(right, buckets_x_ - 1); ++cx) {
        const bool side_column = cx == left || cx == right;
        const int32_t step = side_column ? 1 : 2 * r;
        for (int32_t cy = side_column ? std::max(by - r, 0) : by - r;
             cy <= std::min(by + r, buckets_y_ - 1); cy += step) {
          if (cy < 0) continue;
          const size_t b = size_t(cx) * size_t(buckets_y_) + size_t(cy);
          for (int32_t e = start[b]; e < start[b + 1]; ++e) visit(entries[e]);
        }
      }
    }
  };
  auto axis_gap = [](int64_t v, int64_t lo, int64_t hi) { return std::max<int64_t>({0, lo - v, v - hi}); };
  auto axis_far = [](int64_t v, int64_t lo, int64_t hi) { return std::max(v - lo, hi - v); };
  int64_t R = std::numeric_limits<int64_t>::max();
  for_each_near([&] { return R; }, [&](const Entry& e) {
    const int64_t fx = axis_far(e.x, x0, x1), fy = axis_far(e.y, y0, y1);
    R = std::min(R, fx * fx + fy * fy);
  });
  const int64_t reach = R + (R >> 16) + 1;
  List& list = lists_[size_t(by)];
  const size_t offset = size_t(by) * size_t(list_stride_);
  int32_t held = 0;
  for_each_near([&] { return reach; }, [&](const Entry& e) {
    const int64_t gx = axis_gap(e.x, x0, x1), gy = axis_gap(e.y, y0, y1);
    if (gx * gx + gy * gy > reach) return;
    if (held < list_stride_) {
      list_x_[offset + size_t(held)] = e.x;
      list_y_[offset + size_t(held)] = e.y;
      list_index_[offset + size_t(held)] = e.index;
      list_value_[offset + size_t(held)] = e.value;
    }
    ++held;
  });
  // Exact squares in double precision need coordinates below 2^26.
  if (std::max(width_, height_) > LIST_EXTENT) held = list_stride_ + 1;
  list.bucket_column = bx;
  list.size = held <= list_stride_ ? held : -1;
  list.margin = (R >> 16) + 1;
  if (list.size <= 1) return;
  // A member farther than another member from every pixel of the bucket, by more than
  // the margin, is never a contender there and never ends a run: it goes. The
  // difference of two squared distances is linear over the bucket, so its least lies at
  // a corner.
  int64_t corner[LIST_CAPACITY][4];
  for (int32_t k = 0; k < list.size; ++k) {
    const int64_t dx0 = x0 - list_x_[offset + size_t(k)], dx1 = x1 - list_x_[offset + size_t(k)];
    const int64_t dy0 = y0 - list_y_[offset + size_t(k)], dy1 = y1 - list_y_[offset + size_t(k)];
    corner[k][0] = dx0 * dx0 + dy0 * dy0;
    corner[k][1] = dx1 * dx1 + dy0 * dy0;
    corner[k][2] = dx0 * dx0 + dy1 * dy1;
    corner[k][3] = dx1 * dx1 + dy1 * dy1;
  }
  int32_t kept = 0;
  for (int32_t c = 0; c < list.size; ++c) {
    bool farther = false;
    for (int32_t k = 0; k < list.size && !farther; ++k) {
      const int64_t lead = std::min({corner[c][0] - corner[k][0], corner[c][1] - corner[k][1],
                                     corner[c][2] - corner[k][2], corner[c][3] - corner[k][3]});
      farther = lead > list.margin;
    }
    if (farther) continue;
    list_x_[offset + size_t(kept)] = list_x_[offset + size_t(c)];
    list_y_[offset + size_t(kept)] = list_y_[offset + size_t(c)];
    list_index_[offset + size_t(kept)] = list_index_[offset + size_t(c)];
    list_value_[offset + size_t(kept)] = list_value_[offset + size_t(c)];
    ++kept;
  }
  list.size = kept;
}

// In the bucket, the answer w at (x, y) stays the answer at (x, y') while every other
// candidate c lies more than the margin farther: then w is the least by more than the
// rounding margin of any squared distance up to R. Down the column the difference of
// squared distances is linear, D(y') = D(y) - 2 (y' - y) (c.y - w.y), so the last row
// where it stays above the margin comes from one division.
int32_t ValidSampleIndex::nearest_down(int32_t x, int32_t y, int32_t* last_row) {
  if (entries_.empty()) {
    *last_row = height_ - 1;
    return none_value_;
  }
  // The bucket of the pixel asked before is likely the bucket again.
  if (x != down_x_) down_x_ = x, down_bx_ = x / bucket_size_;
  if (y < down_y0_ || y >= down_y_end_) {
    down_by_ = y / bucket_size_;
    down_y0_ = down_by_ * bucket_size_;
    down_y_end_ = down_y0_ + bucket_size_;
  }
  const int32_t bx = down_bx_, by = down_by_;
  List& list = lists_[size_t(by)];
  if (list.bucket_column != bx) build_list(bx, by);
  if (list.size < 0) {
    int32_t steady_rows = 0;
    const int32_t answer = nearest(x, y, &steady_rows);
    *last_row = int32_t(std::min<int64_t>(int64_t{y} + steady_rows, height_ - 1));
    return answer;
  }
  // Squared distances in double precision are exact: lists exist only for images whose
  // squares stay below 2^53.
  const size_t offset = size_t(by) * size_t(list_stride_);
  const int32_t* const cx = list_x_.data() + offset;
  const int32_t* const cy = list_y_.data() + offset;
  const int32_t* const index = list_index_.data() + offset;
  const int32_t* const value = list_value_.data() + offset;
  const int32_t size = list.size;
  const double px = x, py = y;
  double squares[LIST_CAPACITY];
  double least = std::numeric_limits<double>::infinity();
  int32_t w = 0;  // the first member at the least squared distance
  for (int32_t k = 0; k < size; ++k) {
    const double dx = px - cx[k], dy = py - cy[k];
    const double square = dx * dx + dy * dy;
    squares[k] = square;
    const bool nearer = square < least;
    least = nearer ? square : least;
    w = nearer ? k : w;
  }
  // The contenders: the samples that may round to the least single-precision distance.
  const double contender = least + double(int64_t(least * 0x1p-16)) + 1.0;
  int32_t contenders = 0;
  for (int32_t k = 0; k < size; ++k) contenders += squares[k] <= contender ? 1 : 0;
  if (contenders > 1) {
    // The tie rule of nearest().
    TieRule tie;
    for (int32_t k = 0; k < size; ++k)
      if (squares[k] <= contender) tie.add(std::sqrt(squares[k]), index[k], value[k]);
    *last_row = y;
    return tie.answer();
  }
  // Rows the winner keeps past y against each candidate: those r with r g2 < lead, where
  // lead = D(y) - margin and g2 = 2 (c.y - w.y), so floor((lead - 1) / g2) of them when
  // the candidate comes closer. Only candidates that would end the run before the
  // bucket does need the quotient; they are picked out first, without branches. The
  // rounded quotient is never below the floor and at most one above, which the product
  // test takes back.
  const double bucket_last = double(std::min<int64_t>(int64_t{by} * bucket_size_ + bucket_size_, height_) - 1);
  const double margin = double(list.margin), wy = cy[w];
  const double most = bucket_last - py;
  squares[w] = std::numeric_limits<double>::infinity();
  double leads[LIST_CAPACITY], steps[LIST_CAPACITY];
  bool apart = true;
  int32_t closing = 0;
  for (int32_t k = 0; k < size; ++k) {
    const double lead = squares[k] - least - margin, g2 = 2.0 * (cy[k] - wy);
    apart &= lead > 0.0;
    leads[closing] = lead;
    steps[closing] = g2;
    closing += most * g2 >= lead ? 1 : 0;
  }
  double rows = apart ? most : 0.0;
  for (int32_t k = 0; k < closing && rows > 0.0; ++k) {
    const double lead = leads[k], g2 = steps[k];
    double r = double(int64_t((lead - 1.0) / g2));
    if (r * g2 > lead - 1.0) r -= 1.0;
    rows = std::min(rows, r);
  }
  *last_row = y + int32_t(rows);
  return value[w];
}

namespace {

// The seed pixels as draw_seeds places them, and where sample 0 lies.
struct PlacedSeeds {
  Seeds seeds;
  int32_t first_x = 0, first_y = 0;
  // The rank of the seed pixel sample 0 lies on.
  int32_t first_rank() const {
    const Seed* const records = seeds.records.data();
    const Seed* const at = std::lower_bound(records + seeds.start[size_t(first_x)],
                                            records + seeds.start[size_t(first_x) + 1], first_y,
                                            [](const Seed& s, int32_t y) { return s.y < y; });
    return int32_t(at - records);
  }
};

// Draws the samples and places their seed pixels. The samples are drawn twice, once for
// each pass of the sort, instead of being kept: drawing costs less than a table of them.
void draw_seeds(int32_t W, int32_t H, int32_t n, SampleRand& rand, PlacedSeeds& placed) {
  const SampleRand start = rand;
  place_seeds(W, H, n, [&](auto visit) {
    rand = start;
    draw_samples(rand, n, W, H, visit);
  }, placed.seeds);
  SampleRand first = start;
  placed.first_x = sample_coordinate(first.next(), W);
  placed.first_y = sample_coordinate(first.next(), H);
}

// The pass on grid, which ends holding the mosaic. The owner table lives in the a field
// of the grid's records: the fill reads the owner of a pixel right before it writes the
// pixel's colour over it. seed_colour holds the colour under each seed pixel, the colour
// of its cell and of the sample owning it.
void paint(PixelGrid& grid, int32_t min_size, PlacedSeeds& placed, const Pixel* seed_colour, ProgressSink& progress) {
  Seeds& seeds = placed.seeds;
  const LargeVector<Seed>& records = seeds.records;
  const int32_t W = grid.width, H = grid.height;
  constexpr size_t STRIDE = sizeof(Pixel) / sizeof(int32_t);
  static_assert(sizeof(Pixel) == STRIDE * sizeof(int32_t), "records of whole int32 fields");
  int32_t* const owner = &grid.columns[0][0].a;
  // The owner table keeps seed ranks: the fill then reads the seed records and colours
  // in memory order, where sample indices would scatter. Meanwhile the growth keeps its
  // keys in the r and g fields: every colour the fill needs was gathered before.
  static_assert(offsetof(Pixel, g) == offsetof(Pixel, r) + sizeof(int32_t), "r and g side by side");
  grow<false, STRIDE, sizeof(Pixel)>(W, H, owner, &grid.columns[0][0].r, nullptr, seeds, progress);
  // A seed's cell stays when it claimed more than min_size pixels; the sample owning its
  // seed pixel, its label, is then valid. A sample owning no seed pixel owns no pixel and
  // counts none: it is never valid.
  LargeVector<uint8_t> seed_valid(records.size());
  int32_t valid = 0;
  for (size_t q = 0; q < records.size(); ++q) {
    seed_valid[q] = records[q].claimed > min_size ? 1 : 0;
    valid += seed_valid[q];
  }

  // The index is built only when some pixel will search: when a cell dissolved. Its
  // searches give seed ranks; with no survivor, that of sample 0.
  ValidSampleIndex index;
  if (size_t(valid) < records.size())
    index.build_from(W, H, valid, [&](auto visit) {
      for (int32_t x = 0; x < W; ++x)
        for (int32_t q = seeds.start[size_t(x)]; q < seeds.start[size_t(x) + 1]; ++q)
          if (seed_valid[size_t(q)]) visit(x, records[size_t(q)].y, records[size_t(q)].label, q);
    }, valid == 0 ? placed.first_rank() : 0);

  const double total = double(W) * (double(H) + 1.0);
  const uint8_t* const stays = seed_valid.data();
  for (int32_t x = 0; x < W; ++x) {
    Pixel* const out = grid.columns[x];
    // The colour of the cell of seed rank `cell`, or null when it dissolved; the colour
    // of the nearest valid sample for the rows up to answer_until.
    int32_t cell = -1, answer_until = -1;
    const Pixel* colour = nullptr;
    const Pixel* answer = nullptr;
    for (int32_t y = 0; y < H; ++y) {
      const int32_t q = out[y].a;
      if (q != cell) {
        cell = q;
        colour = stays[q] ? &seed_colour[q] : nullptr;
      }
      if (colour == nullptr && y > answer_until) answer = &seed_colour[index.nearest_down(x, y, &answer_until)];
      out[y] = colour != nullptr ? *colour : *answer;
    }
    progress.update((double(W) * double(H) + double(x) + 1.0) / total);
  }
}

// The colour under each seed pixel, read in memory order.
LargeVector<Pixel> seed_colours(const PixelGrid& source, const Seeds& seeds) {
  LargeVector<Pixel> colour(seeds.records.size());
  for (int32_t x = 0; x < source.width; ++x)
    for (int32_t q = seeds.start[size_t(x)]; q < seeds.start[size_t(x) + 1]; ++q)
      colour[size_t(q)] = source.columns[x][seeds.records[size_t(q)].y];
  return colour;
}

}  // namespace

void mosaic_pass(const PixelGrid& source, PixelGrid& destination, int32_t nb_cell, int32_t min_size,
                 ProgressSink& progress, SampleRand& rand) {
  if (&source == &destination) {
    mosaic_pass_in_place(destination, nb_cell, min_size, progress, rand);
    return;
  }
  progress.init("Shardweave...");
  PlacedSeeds placed;
  draw_seeds(source.width, source.height, nb_cell, rand, placed);
  const LargeVector<Pixel> seed_colour = seed_colours(source, placed.seeds);
  paint(destination, min_size, placed, seed_colour.data(), progress);
}

void mosaic_pass_in_place(PixelGrid& grid, int32_t nb_cell, int32_t min_size, ProgressSink& progress,
                          SampleRand& rand) {
  progress.init("Shardweave...");
  PlacedSeeds placed;
  draw_seeds(grid.width, grid.height, nb_cell, rand, placed);
  const LargeVector<Pixel> seed_colour = seed_colours(grid, placed.seeds);
  paint(grid, min_size, placed, seed_colour.data(), progress);
}
