#include "engine/nearest_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/parallel.h"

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
  entries_.clear();
  if (count == 0) {
    buckets_x_ = buckets_y_ = 0;
    bucket_start_.assign(1, 0);
    list_stride_ = packed_stride_ = 0;
    walker_ = Walker{};
    return false;
  }
  bucket_size_ = bucket_side(W, H, count);
  bucket_scale_ = 1.0 / double(bucket_size_);
  buckets_x_ = (W - 1) / bucket_size_ + 1;
  buckets_y_ = (H - 1) / bucket_size_ + 1;
  list_stride_ = std::min(count, LIST_CAPACITY);
  packed_stride_ = (list_stride_ + PACKED_GROUP - 1) / PACKED_GROUP * PACKED_GROUP;
  walker_ = Walker{};
  bucket_start_.assign(size_t(buckets_x_) * size_t(buckets_y_) + 1, 0);
  return true;
}

ValidSampleIndex::Walker ValidSampleIndex::walker() const {
  Walker walk;
  walk.lists.assign(size_t(buckets_y_), List{});
  const size_t room = size_t(buckets_y_) * size_t(list_stride_);
  walk.list_x.resize(room);
  walk.list_y.resize(room);
  walk.list_index.resize(room);
  walk.list_value.resize(room);
#ifdef __SSE2__
  walk.list_packed.resize(size_t(buckets_y_) * size_t(packed_stride_));
#endif
  return walk;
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

// While the least squared distance s lies below this (distances below 4096), the step
// from sqrt(s) to sqrt(s + 1) exceeds half a single-precision step. With F the float of
// sqrt(s), a sample farther than s then rounds above F, or rounds to F only when sqrt(s)
// lies below F while its own distance does not, so it cannot win: the answer lies at the
// least squared distance.
constexpr int64_t EXACT_SQUARES = int64_t{1} << 24;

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
  const int32_t bx0 = bucket_step(x), by0 = bucket_step(y);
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
void ValidSampleIndex::build_list(Walker& walk, int32_t bx, int32_t by) const {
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
  // The samples the search for R looks at, while they fit: they include every sample
  // within R of the bucket, so without a margin the list needs no second search.
  constexpr int32_t SEEN_CAPACITY = 128;
  const Entry* seen[SEEN_CAPACITY];
  int32_t seen_count = 0;
  for_each_near([&] { return R; }, [&](const Entry& e) {
    const int64_t fx = axis_far(e.x, x0, x1), fy = axis_far(e.y, y0, y1);
    R = std::min(R, fx * fx + fy * fy);
    if (seen_count < SEEN_CAPACITY) seen[seen_count] = &e;
    ++seen_count;
  });
  // Up to EXACT_SQUARES only the samples at a pixel's least squared distance contend: no
  // margin. Beyond, a margin that covers the rounding of every squared distance up to R.
  const int64_t margin = R < EXACT_SQUARES ? 0 : (R >> 16) + 1;
  const int64_t reach = R + margin;
  List& list = walk.lists[size_t(by)];
  std::vector<int32_t>& list_x_ = walk.list_x;
  std::vector<int32_t>& list_y_ = walk.list_y;
  std::vector<int32_t>& list_index_ = walk.list_index;
  std::vector<int32_t>& list_value_ = walk.list_value;
  const size_t offset = size_t(by) * size_t(list_stride_);
  int32_t held = 0;
  auto hold = [&](const Entry& e) {
    const int64_t gx = axis_gap(e.x, x0, x1), gy = axis_gap(e.y, y0, y1);
    if (gx * gx + gy * gy > reach) return;
    if (held < list_stride_) {
      list_x_[offset + size_t(held)] = e.x;
      list_y_[offset + size_t(held)] = e.y;
      list_index_[offset + size_t(held)] = e.index;
      list_value_[offset + size_t(held)] = e.value;
    }
    ++held;
  };
  if (margin == 0 && seen_count <= SEEN_CAPACITY) {
    for (int32_t k = 0; k < seen_count; ++k) hold(*seen[k]);
  } else {
    for_each_near([&] { return reach; }, hold);
  }
  // Exact squares in double precision need coordinates below 2^26.
  if (std::max(width_, height_) > LIST_EXTENT) held = list_stride_ + 1;
  list.bucket_column = bx;
  list.size = held <= list_stride_ ? held : -1;
  list.margin = margin;
  list.packed = false;
  if (list.size <= 1) {
    pack_list(walk, bx, by);
    return;
  }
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
  pack_list(walk, bx, by);
}

// Packs the list of bucket (bx, by) where its squares fit in int32, each member's
// coordinates less the bucket's first pixel's. The room after the members holds
// stand-ins at (-PACKED_REACH - 1, -PACKED_REACH - 1) from it: they lie more than 2^24
// away from every pixel of the bucket, farther than the least (at most R, below 2^24
// where there is no margin), and never come closer down a column.
void ValidSampleIndex::pack_list(Walker& walk, int32_t bx, int32_t by) const {
#ifdef __SSE2__
  List& list = walk.lists[size_t(by)];
  if (list.size <= 0 || list.margin != 0 || bucket_size_ > PACKED_SIDE) return;
  const int32_t x0 = bx * bucket_size_, y0 = by * bucket_size_;
  const size_t offset = size_t(by) * size_t(list_stride_);
  uint32_t* const packed = walk.list_packed.data() + size_t(by) * size_t(packed_stride_);
  auto pair = [](int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; };
  for (int32_t k = 0; k < list.size; ++k) {
    const int32_t x = walk.list_x[offset + size_t(k)] - x0, y = walk.list_y[offset + size_t(k)] - y0;
    if (std::max(std::abs(x), std::abs(y)) > PACKED_REACH) return;
    packed[k] = pair(x, y);
  }
  const int32_t groups = (list.size + PACKED_GROUP - 1) / PACKED_GROUP;
  for (int32_t k = list.size; k < groups * PACKED_GROUP; ++k) packed[k] = pair(-PACKED_REACH - 1, -PACKED_REACH - 1);
  list.packed = true;
#else
  (void)walk, (void)bx, (void)by;
#endif
}

// In the bucket, the answer w at (x, y) stays the answer at (x, y') while every other
// candidate c lies more than the margin farther: then w is the least by more than the
// rounding margin of any squared distance up to R. Down the column the difference of
// squared distances is linear, D(y') = D(y) - 2 (y' - y) (c.y - w.y), so the last row
// where it stays above the margin comes from one division.
int32_t ValidSampleIndex::nearest_down(Walker& walk, int32_t x, int32_t y, int32_t* last_row) const {
  if (entries_.empty()) {
    *last_row = height_ - 1;
    return none_value_;
  }
  // The bucket of the pixel asked before is likely the bucket again.
  if (x != walk.down_x) walk.down_x = x, walk.down_bx = bucket_step(x);
  if (y < walk.down_y0 || y >= walk.down_y_end) {
    // Walking down, the next bucket; else a product.
    walk.down_by = y >= walk.down_y_end && y - walk.down_y_end < bucket_size_ ? walk.down_by + 1 : bucket_step(y);
    walk.down_y0 = walk.down_by * bucket_size_;
    walk.down_y_end = walk.down_y0 + bucket_size_;
  }
  const int32_t bx = walk.down_bx, by = walk.down_by;
  List& list = walk.lists[size_t(by)];
  if (list.bucket_column != bx) build_list(walk, bx, by);
  if (list.size < 0) {
    int32_t steady_rows = 0;
    const int32_t answer = nearest(x, y, &steady_rows);
    *last_row = int32_t(std::min<int64_t>(int64_t{y} + steady_rows, height_ - 1));
    return answer;
  }
#ifdef __SSE2__
  if (list.packed) return nearest_packed(walk, x, y, last_row);
#endif
  // Squared distances in double precision are exact: lists exist only for images whose
  // squares stay below 2^53.
  const size_t offset = size_t(by) * size_t(list_stride_);
  const int32_t* const cx = walk.list_x.data() + offset;
  const int32_t* const cy = walk.list_y.data() + offset;
  const int32_t* const index = walk.list_index.data() + offset;
  const int32_t* const value = walk.list_value.data() + offset;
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
  if (!apart) {
    // Another member lies within the list's margin of the least (the least is at most
    // R): the contenders, those within it, decide by the tie rule of nearest().
    squares[w] = least;
    const double contender = least + margin;
    TieRule tie;
    for (int32_t k = 0; k < size; ++k)
      if (squares[k] <= contender) tie.add(std::sqrt(squares[k]), index[k], value[k]);
    *last_row = y;
    return tie.answer();
  }
  double rows = most;
  for (int32_t k = 0; k < closing && rows > 0.0; ++k) {
    const double lead = leads[k], g2 = steps[k];
    double r = double(int64_t((lead - 1.0) / g2));
    if (r * g2 > lead - 1.0) r -= 1.0;
    rows = std::min(rows, r);
  }
  *last_row = y + int32_t(rows);
  return value[w];
}

#ifdef __SSE2__
namespace {

// The search of nearest_packed on `groups` groups of packed members (G of them where G
// is not 0, so that the loops unroll), the pixel at (px, py) from the bucket's first
// pixel and `most` rows left in the bucket below it: the answer, and in *rows the rows
// after it that keep it.
template <int G>
int32_t packed_search(const __m128i* packed, int32_t groups, int32_t px, int32_t py, int32_t most,
                      const int32_t* index, const int32_t* value, int32_t* rows) {
  constexpr int32_t LANES = ValidSampleIndex::PACKED_GROUP;
  const int32_t count = G > 0 ? G : groups;
  auto least_of = [](__m128i a, __m128i b) {
    const __m128i above = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(above, b), _mm_andnot_si128(above, a));
  };
  // Squares from madd on the differences, (dx, dy) in each lane.
  const __m128i pixel = _mm_set1_epi32(int32_t(uint32_t(uint16_t(px)) | uint32_t(py) << 16));
  alignas(16) int32_t squares[ValidSampleIndex::LIST_CAPACITY];
  __m128i least = _mm_set1_epi32(std::numeric_limits<int32_t>::max());
  for (int32_t g = 0; g < count; ++g) {
    const __m128i d = _mm_sub_epi16(pixel, _mm_loadu_si128(packed + g));
    const __m128i square = _mm_madd_epi16(d, d);
    _mm_store_si128(reinterpret_cast<__m128i*>(squares) + g, square);
    least = least_of(least, square);
  }
  least = least_of(least, _mm_shuffle_epi32(least, 0x4E));
  least = least_of(least, _mm_shuffle_epi32(least, 0xB1));
  const int32_t least_square = _mm_cvtsi128_si32(least);
  // The members at the least square, one bit each.
  uint64_t at = 0;
  for (int32_t g = 0; g < count; ++g) {
    const __m128i same = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(squares) + g), least);
    at |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(same))) << (LANES * g);
  }
  if ((at & (at - 1)) != 0) {
    TieRule tie;
    for (; at != 0; at &= at - 1) {
      const int32_t k = __builtin_ctzll(at);
      tie.add(std::sqrt(double(squares[k])), index[k], value[k]);
    }
    *rows = 0;
    return tie.answer();
  }
  const int32_t w = __builtin_ctzll(at);
  const uint32_t winner = reinterpret_cast<const uint32_t*>(packed)[w];
  const int32_t wy = int16_t(uint16_t(winner >> 16));
  // A member closes in when most * g2 >= lead, g2 = 2 (c.y - w.y): half of g2 times most
  // from madd, its x lane times 0.
  const __m128i from_winner = _mm_set1_epi32(int32_t(winner)), rows_most = _mm_set1_epi32(most << 16);
  uint64_t closing = 0;
  for (int32_t g = 0; g < count; ++g) {
    const __m128i lead = _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(squares) + g), least);
    const __m128i half = _mm_madd_epi16(_mm_sub_epi16(_mm_loadu_si128(packed + g), from_winner), rows_most);
    const __m128i apart = _mm_cmpgt_epi32(lead, _mm_add_epi32(half, half));
    closing |= uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(apart)) & 0xF) << (LANES * g);
  }
  closing &= ~(uint64_t{1} << w);
  int32_t left = most;
  for (; closing != 0 && left > 0; closing &= closing - 1) {
    const int32_t k = __builtin_ctzll(closing);
    const int32_t cy = int16_t(uint16_t(reinterpret_cast<const uint32_t*>(packed)[k] >> 16));
    left = std::min(left, (squares[k] - least_square - 1) / (2 * (cy - wy)));
  }
  *rows = left;
  return value[w];
}

}  // namespace

// nearest_down on a packed list, PACKED_GROUP members at a time, by the same rules in
// exact int32: no margin, and every square, lead and product below 2^31. The offsets
// from the bucket's first pixel stay within int16: pixels from 0 to PACKED_SIDE - 1,
// members and stand-ins from -PACKED_REACH - 1 to PACKED_REACH.
inline int32_t ValidSampleIndex::nearest_packed(Walker& walk, int32_t x, int32_t y, int32_t* last_row) const {
  static_assert(PACKED_GROUP == 4 && LIST_CAPACITY % PACKED_GROUP == 0, "four int32 lanes");
  static_assert(PACKED_SIDE + PACKED_REACH + 1 <= 32767 && 2 * PACKED_REACH + 1 <= 32767, "offsets in int16");
  const int32_t by = walk.down_by;
  const List& list = walk.lists[size_t(by)];
  const __m128i* const packed =
      reinterpret_cast<const __m128i*>(walk.list_packed.data() + size_t(by) * size_t(packed_stride_));
  const int32_t px = x - walk.down_bx * bucket_size_, py = y - walk.down_y0;
  const int32_t most = int32_t(std::min<int64_t>(walk.down_y_end, height_)) - 1 - y;
  const size_t offset = size_t(by) * size_t(list_stride_);
  const int32_t* const index = walk.list_index.data() + offset;
  const int32_t* const value = walk.list_value.data() + offset;
  const int32_t groups = (list.size + PACKED_GROUP - 1) / PACKED_GROUP;
  int32_t rows = 0, answer;
  switch (groups) {
    case 1: answer = packed_search<1>(packed, 1, px, py, most, index, value, &rows); break;
    case 2: answer = packed_search<2>(packed, 2, px, py, most, index, value, &rows); break;
    case 3: answer = packed_search<3>(packed, 3, px, py, most, index, value, &rows); break;
    default: answer = packed_search<0>(packed, groups, px, py, most, index, value, &rows);
  }
  *last_row = y + rows;
  return answer;
}
#endif

// A distance across at which no square stays below EXACT_SQUARES: no seed at all.
constexpr int32_t FAR = 1 << 12;

size_t settle_memory_need(int32_t U, size_t valid_seeds, int32_t threads) {
  const size_t positions = size_t(U > 0 ? U : 0) + 1;
  return size_t(std::max(threads, 1)) * (positions * 40 + 24) + valid_seeds * 12;
}

// Lines are taken one after another, each in memory order. For each position, the
// nearest valid seed of its cross line (the pixels of that position in every line) at
// or before the line and the next one after it are kept as the lines go, as the growth
// keeps them (each valid seed's next is found beforehand, by a walk back over the
// lines): that gives each pixel of the line its distance g across to the nearest
// valid seed of its cross line. A pixel u of a dissolved cell then looks along the line:
// its least square is the least over k of k^2 + g(u + k)^2, and only |k| up to the
// least found so far can lower it. Where the least square reaches EXACT_SQUARES the
// pixel is left to the index.
namespace {

// A seed as the settling keeps it: its rank, and its sample's label for the tie rule.
struct Ranked { int32_t rank, label; };

// Whether a distance, the root of an integer square, rounds up in single precision.
bool rounds_up(int64_t square) {
  const double d = std::sqrt(double(square));
  return double(float(d)) > d;
}

// The seeds at a pixel's least square (rank -1: none), and the one the scan's rule
// takes: all lie at the same distance, so all round alike, and the greatest sample
// index wins where the distance rounds up, else the least.
struct Tied {
  int32_t found = 0;
  Ranked least{-1, 0}, most{-1, 0};
  void add(const Ranked& r) {
    if (r.rank < 0) return;
    if (found == 0 || r.label < least.label) least = r;
    if (found == 0 || r.label > most.label) most = r;
    ++found;
  }
  int32_t answer(bool up) const { return found > 1 && up ? most.rank : least.rank; }
};

template <bool lazy>
size_t settle_lines(int32_t V, int32_t U, int32_t* owner, const Seeds& seeds, const uint8_t* stays,
                    int32_t threads, int32_t* room) {
  const LargeVector<Seed>& records = seeds.records;
  // Lines before the first: none, and no distance across them stays below FAR.
  constexpr int32_t NONE_BEFORE = -FAR - 1, NONE_AFTER = std::numeric_limits<int32_t>::max();
  constexpr int32_t FAR_SQUARE = FAR * FAR;
  // Positions either side that a pixel weighs without a loop: a least square below
  // (NEAR + 1)^2 among them is the least of all, and every position at it is among them.
  constexpr int32_t NEAR = 3;
  // A valid seed as the sweep meets it: its line, rank and label.
  struct Listed { int32_t line; Ranked seed; };
  // Bit s: whether the distance of square s rounds up, for the squares of the window.
  uint32_t small_rounds_up = 0;
  for (int32_t square = 0; square < (NEAR + 1) * (NEAR + 1); ++square)
    small_rounds_up |= uint32_t(rounds_up(square)) << square;
  const int32_t shares = std::max(1, std::min(threads, V / 64));
  std::vector<size_t> left(size_t(shares), 0);  // pixels each share leaves to the index
  // Whether v - NONE_BEFORE stays within int32 for every line v.
  [[maybe_unused]] const bool signed_lines = V <= std::numeric_limits<int32_t>::max() + NONE_BEFORE;
  run_shares(shares, [&](int32_t t) {
    const int32_t v0 = int32_t(int64_t{V} * t / shares), v1 = int32_t(int64_t{V} * (t + 1) / shares);
    const size_t u_count = size_t(U);
    // Per position: the last valid seed of its cross line at or before the line, and the
    // next one after. A seed more than FAR lines away decides nothing: it is looked for
    // no farther.
    std::vector<int32_t> before_line(u_count, NONE_BEFORE), after_line(u_count, NONE_AFTER);
    // The seeds of both, side by side: a pixel picks the nearer by index, as whether the
    // seed before or after is nearer changes at random from position to position.
    struct Sides { Ranked seed[2]; };  // before, after
    std::vector<Sides> sides(u_count, Sides{{Ranked{-1, 0}, Ranked{-1, 0}}});
    // Per position of the line: g^2, g clamped to FAR, for the line `stamp` names.
    // Positions of FAR^2 either side stand for those beyond the ends, as many as a look
    // along the line reaches (it stops at U), so no look needs a bound.
    const size_t pad = lazy ? 0 : size_t(std::min(std::max(U, NEAR), FAR));
    std::vector<int32_t> squares(u_count + 2 * pad, FAR_SQUARE), stamp(lazy ? u_count : 0, -1);
    int32_t* const square = squares.data() + pad;
    std::vector<int32_t> dissolved(u_count);  // the positions of a line's dissolved pixels
    // The valid seeds of lines first .. last - 1 visited in memory order by
    // `visit(v, q)`, or from the last back when `back`, while it returns true.
    auto valid_seeds = [&](int32_t first, int32_t last, bool back, auto visit) {
      for (int32_t i = first; i < last; ++i) {
        const int32_t v = back ? first + last - 1 - i : i, q0 = seeds.start[size_t(v)], q1 = seeds.start[size_t(v) + 1];
        for (int32_t k = q0; k < q1; ++k) {
          const int32_t q = back ? q0 + q1 - 1 - k : k;
          if (stays[q] && !visit(v, q)) return;
        }
      }
    };
    // The first valid seed after the share at each position, within FAR lines...
    int32_t found = 0;
    valid_seeds(v1, int32_t(std::min<int64_t>(V, int64_t{v1} + FAR)), false, [&](int32_t v, int32_t q) {
      const size_t u = size_t(records[size_t(q)].y);
      if (after_line[u] == NONE_AFTER)
        after_line[u] = v, sides[u].seed[1] = Ranked{q, records[size_t(q)].label}, ++found;
      return found < U;
    });
    // ... then, from the share's last line back to its first, the next valid seed after
    // each of the share's own, in the order the sweep meets them: it reads them in turn
    // where a table by position would be read all over.
    size_t count = 0;
    valid_seeds(v0, v1, false, [&](int32_t, int32_t) { return ++count, true; });
    static_assert(sizeof(Listed) == 3 * sizeof(int32_t) && alignof(Listed) == alignof(int32_t), "three int32");
    LargeVector<Listed> own(room != nullptr ? 0 : count);
    Listed* const next = room != nullptr ? reinterpret_cast<Listed*>(room + 3 * size_t(seeds.start[size_t(v0)]))
                                         : own.data();
    size_t j = count;
    valid_seeds(v0, v1, true, [&](int32_t v, int32_t q) {
      const size_t u = size_t(records[size_t(q)].y);
      next[--j] = Listed{after_line[u], sides[u].seed[1]};
      after_line[u] = v, sides[u].seed[1] = Ranked{q, records[size_t(q)].label};
      return true;
    });
    // The last valid seed before the share at each position, within FAR lines.
    found = 0;
    valid_seeds(int32_t(std::max<int64_t>(0, int64_t{v0} - FAR)), v0, true, [&](int32_t v, int32_t q) {
      const size_t u = size_t(records[size_t(q)].y);
      if (before_line[u] == NONE_BEFORE)
        before_line[u] = v, sides[u].seed[0] = Ranked{q, records[size_t(q)].label}, ++found;
      return found < U;
    });
    for (int32_t v = v0; v < v1; ++v) {
      // The line's own valid seeds become the last ones at or before it.
      for (int32_t q = seeds.start[size_t(v)]; q < seeds.start[size_t(v) + 1]; ++q) {
        if (!stays[q]) continue;
        const size_t u = size_t(records[size_t(q)].y);
        before_line[u] = v, sides[u].seed[0] = Ranked{q, records[size_t(q)].label};
        after_line[u] = next[j].line, sides[u].seed[1] = next[j].seed;
        ++j;
      }
      int32_t* const cells = owner + size_t(v) * u_count;
      // Differences taken unsigned: a line lies after NONE_BEFORE and before NONE_AFTER.
      auto work_out = [&](size_t w) {
        const uint32_t back = uint32_t(v) - uint32_t(before_line[w]), ahead = uint32_t(after_line[w]) - uint32_t(v);
        const int32_t g = int32_t(std::min(std::min(back, ahead), uint32_t(FAR)));
        square[w] = g * g;
      };
      // The squares across of this line: all worked out beforehand where many cells
      // dissolved, else when a pixel of a dissolved cell first looks at a position, as
      // most positions are never looked at then.
      if (!lazy) {
        size_t w = 0;
#ifdef __SSE2__
        // Four positions at a time. The differences stay within int32 while the lines do
        // (checked below), and g^2 is the product of g's low half with itself, g < 2^15.
        if (signed_lines) {
          const __m128i line = _mm_set1_epi32(v), far = _mm_set1_epi32(FAR);
          auto least = [](__m128i a, __m128i b) {
            const __m128i above = _mm_cmpgt_epi32(a, b);
            return _mm_or_si128(_mm_and_si128(above, b), _mm_andnot_si128(above, a));
          };
          for (; w + 4 <= u_count; w += 4) {
            const __m128i back =
                _mm_sub_epi32(line, _mm_loadu_si128(reinterpret_cast<const __m128i*>(before_line.data() + w)));
            const __m128i ahead =
                _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(after_line.data() + w)), line);
            const __m128i g = least(least(back, ahead), far);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(square + w), _mm_madd_epi16(g, g));
          }
        }
#endif
        for (; w < u_count; ++w) work_out(w);
      }
      auto square_at = [&](int64_t w64) -> int64_t {
        if (lazy) {
          if (w64 < 0 || w64 >= U) return FAR_SQUARE;
          const size_t w = size_t(w64);
          if (stamp[w] != v) stamp[w] = v, work_out(w);
        }
        return square[w64];
      };
      // The seeds at the least square across at position w: the nearer of the two, or
      // both when they are as near.
      auto nearest_across = [&](int32_t w, Ranked& first, Ranked& second) {
        const int64_t back = int64_t{v} - before_line[size_t(w)], ahead = int64_t{after_line[size_t(w)]} - v;
        first = sides[size_t(w)].seed[back > ahead];
        second = back == ahead ? sides[size_t(w)].seed[1] : Ranked{-1, 0};
      };
      // The positions of the line's dissolved pixels, listed without a branch: whether a
      // pixel's cell stays changes every few pixels where cells are small.
      size_t listed = 0;
      for (int32_t u = 0; u < U; ++u) {
        dissolved[listed] = u;
        listed += stays[cells[u]] ? 0 : 1;
      }
      for (size_t k = 0; k < listed; ++k) {
        const int32_t u = dissolved[k];
        int32_t& cell = cells[u];
        if (!lazy) {
          // Most pixels lie a few positions from their answer: the window of NEAR = 3
          // positions either side, without a branch.
          static_assert(NEAR == 3, "a window of seven positions");
          const int32_t* const s = square + u;
          const int32_t a0 = s[-3] + 9, a1 = s[-2] + 4, a2 = s[-1] + 1, a3 = s[0], a4 = s[1] + 1, a5 = s[2] + 4,
                        a6 = s[3] + 9;
          const int32_t near =
              std::min(std::min(std::min(a0, a1), std::min(a2, a3)), std::min(std::min(a4, a5), a6));
          // The positions at it, one bit each from u - 3 up.
          const uint32_t at = uint32_t(a0 == near) | uint32_t(a1 == near) << 1 | uint32_t(a2 == near) << 2 |
                              uint32_t(a3 == near) << 3 | uint32_t(a4 == near) << 4 | uint32_t(a5 == near) << 5 |
                              uint32_t(a6 == near) << 6;
          if (near < (NEAR + 1) * (NEAR + 1)) {
            Ranked first, second;
            if ((at & (at - 1)) == 0) {
              nearest_across(u - NEAR + __builtin_ctz(at), first, second);
              if (second.rank < 0) {
                cell = first.rank;
                continue;
              }
            }
            // Several seeds at the least square, all of them in the window.
            Tied tied;
            for (uint32_t left = at; left != 0; left &= left - 1) {
              nearest_across(u - NEAR + __builtin_ctz(left), first, second);
              tied.add(first), tied.add(second);
            }
            cell = tied.answer(small_rounds_up >> near & 1);
            continue;
          }
        }
        int64_t least = square_at(u);
        for (int64_t k = 1; k * k < least && k < U; ++k)
          least = std::min(least, k * k + std::min(square_at(u - k), square_at(u + k)));
        if (least >= EXACT_SQUARES) {  // rounding may let a farther seed win: the index decides
          ++left[size_t(t)];
          continue;
        }
        Tied tied;
        auto meet = [&](int64_t k, int64_t w) {
          if (k * k + square_at(w) != least) return;
          Ranked first, second;
          nearest_across(int32_t(w), first, second);
          tied.add(first), tied.add(second);
        };
        meet(0, u);
        for (int64_t k = 1; k * k <= least && k < U; ++k) {
          meet(k, u - k);
          meet(k, u + k);
        }
        cell = tied.answer(rounds_up(least));
      }
    }
  });
  size_t all_left = 0;
  for (const size_t n : left) all_left += n;
  return all_left;
}

}  // namespace

size_t settle_dissolved(int32_t V, int32_t U, int32_t* owner, const Seeds& seeds,
                        const uint8_t* stays, int32_t threads, bool few, int32_t* room) {
  return few ? settle_lines<true>(V, U, owner, seeds, stays, threads, room)
             : settle_lines<false>(V, U, owner, seeds, stays, threads, room);
}
