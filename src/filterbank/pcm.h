#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"

namespace aacdec {

// The PCM kernels: doubling with saturation of count values (the filterbank's
// half-scale frames), and the conversion of n planes of 1024 samples (2048
// apart) to interleaved 16-bit PCM in one pass: each sample doubled with
// saturation, rounded to 16 bits (ties away from zero) and stored at
// i n + c. The scalar references are in pcm.cpp, the vector versions in
// pcm_simd.h.
// Declared in the level's namespace, where pcm.cpp defines them (declared
// outside it, clang's scalar build referred to names nothing defines).
inline namespace AACDEC_LEVEL_NS {
namespace scalar {
void pcm_double(q31 *x, int count);
void pcm_convert(const q31 *planes, int n, int16_t *out);
}  // namespace scalar
}  // namespace AACDEC_LEVEL_NS

// The 32-bit conversion: each sample doubled with saturation (full scale
// 2^31, every bit the planes hold) and stored at i n + c. One scalar
// kernel, compiled per level like the rest of the stage.
void pcm_convert32(const q31 *planes, int n, int32_t *out);

// The PCM output of a frame: n planes (2048 q31 apart, n clamped to 1 .. 8)
// to n x 1024 interleaved samples at out. The planes are left as they are. A
// stage entry point: one copy per level (base/simd.h).
#define AACDEC_PCM_STAGE void pcm_output(const q31 *sample_area, int n, int16_t *out);
AACDEC_AT_EACH_LEVEL(AACDEC_PCM_STAGE)
// The same frame as n x 1024 interleaved 32-bit samples (AACDEC_EXT_PCM32).
#define AACDEC_PCM32_STAGE void pcm_output32(const q31 *sample_area, int n, int32_t *out);
AACDEC_AT_EACH_LEVEL(AACDEC_PCM32_STAGE)

}  // namespace aacdec
