// The sample generator and the placement of sample points on a W x H image.
#pragma once

#include <cstdint>

// The sample generator: a linear congruential generator on a 32-bit word.
// The plug-in uses one per process, starting at 1 and never seeded, so a drawable of
// a given size with a given nb_cell always gets the same samples in a fresh process.
class SampleRand {
public:
  uint32_t state = 1;
  // The next value, 0..32767.
  int32_t next() {
    state = state * 214013u + 2531011u;
    return int32_t((state >> 16) & 32767u);
  }
};

// The process's generator.
SampleRand& process_sample_rand();
// The next value of the process's generator, 0..32767.
int32_t sample_rand();

// 32769 / 2^30 is 1/32767 rounded to float. Formed exactly, r = 32767 maps to extent - 1.
inline int32_t sample_coordinate(int32_t r, int32_t extent) {
  return int32_t((int64_t{r} * extent * 32769) >> 30);
}

// The generator `steps` values on from `rand`, reached in a number of steps that grows
// with the logarithm of `steps`: the composition of LCG steps is an LCG step.
inline SampleRand skip_ahead(SampleRand rand, uint64_t steps) {
  uint32_t a = 214013u, c = 2531011u;  // one step
  while (steps != 0) {
    if (steps & 1) rand.state = a * rand.state + c;
    c = a * c + c;  // two of the steps so far
    a = a * a;
    steps >>= 1;
  }
  return rand;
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
