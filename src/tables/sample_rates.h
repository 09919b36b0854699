// The twelve sample rates of the sampling-frequency index, 0 (96000 Hz) to
// 11 (8000 Hz).
#pragma once

#include <cstdint>

namespace aacdec {

constexpr uint32_t NUM_SAMPLE_RATES = 12;

extern const uint32_t sample_rate_table[NUM_SAMPLE_RATES];

// Index of a rate that is exactly one of the twelve, or -1.
inline int32_t sample_rate_index(uint32_t rate) {
  for (uint32_t i = 0; i < NUM_SAMPLE_RATES; ++i)
    if (sample_rate_table[i] == rate) return (int32_t)i;
  return -1;
}

}  // namespace aacdec
