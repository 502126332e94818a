/*
 * Draws through sample_rand() advance one shared static generator, so call order matters.
 */
#include "engine/sampling.h"

SampleRand& process_sample_rand() {
  static SampleRand rand;
  return rand;
}

int32_t sample_rand() { return process_sample_rand().next(); }
