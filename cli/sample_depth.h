// 16-bit samples made 8-bit the way GIMP hands them to an 8-bit plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

// The nearest of 0..255 to v / 257 (never a tie, as 257 is odd).
inline uint8_t sample_from_16_bits(uint32_t v) { return uint8_t((v + 128) / 257); }

// Rounds `count` 16-bit samples to 8 bits, front to back. `to` may be the first half of
// `from`'s own storage: sample i is read before byte i is written, and i <= 2 i.
inline void narrow_samples(const uint16_t* from, uint8_t* to, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = sample_from_16_bits(from[i]);
}
