#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"

namespace aacdec {

// The PCM kernels: doubling with saturation of count values, and rounding
// of n planes of 1024 values (1024 apart) to interleaved 16-bit samples. The
// scalar reference is in pcm.cpp, the vector versions in pcm_simd.h.
namespace scalar {
void pcm_double(q31 *x, int count);
void pcm_interleave(const q31 *x, int n, int16_t *out);
}  // namespace scalar

// Packs n planes (2048 q31 apart) in place, doubles with saturation, rounds
// to 16 bits and interleaves into out. A stage entry point: one copy per
// level (base/simd.h).
#define AACDEC_PCM_STAGE void pcm_output(q31 *sample_area, int n, int16_t *out);
AACDEC_AT_EACH_LEVEL(AACDEC_PCM_STAGE)

}  // namespace aacdec
