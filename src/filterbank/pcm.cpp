// PCM output: pack the channel planes, double with saturation, round to 16
// bits (ties away from zero) and interleave.
#include "filterbank/pcm.h"

#include <cstring>

#include "filterbank/pcm_simd.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

namespace {

constexpr int FRAME = 1024;
constexpr int PLANE = 2048;

inline int16_t round_to_16(q31 x) {
  if (x >= 0) return (int16_t)(x > 0x7FFF0000 ? x >> 16 : (x + 0x8000) >> 16);
  return (int16_t)-(int32_t)((0x8000 - (int64_t)x) >> 16);
}

}  // namespace

// The scalar kernels; pcm_simd.h has vector versions of both.
namespace scalar {

void pcm_double(q31 *x, int count) {
  for (int k = 0; k < count; ++k) x[k] = q31_dbl_sat(x[k]);
}

void pcm_interleave(const q31 *x, int n, int16_t *out) {
  for (int i = 0; i < FRAME; ++i)
    for (int c = 0; c < n; ++c) out[i * n + c] = round_to_16(x[FRAME * c + i]);
}

}  // namespace scalar

void pcm_output(q31 *sample_area, int n, int16_t *out) {
  if (n < 1) return;
  if (n > 8) n = 8;
  // Plane c moves down to 1024 c; source and destination never overlap.
  for (int c = 1; c < n; ++c) memcpy(sample_area + FRAME * c, sample_area + PLANE * c, FRAME * sizeof(q31));
  kernels::pcm_double(sample_area, n * FRAME);
  kernels::pcm_interleave(sample_area, n, out);
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
