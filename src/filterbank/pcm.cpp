// PCM output: double with saturation, round to 16 bits (ties away from zero)
// and interleave the channel planes, in one pass over the samples.
#include "filterbank/pcm.h"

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

void pcm_convert(const q31 *planes, int n, int16_t *out) {
  for (int i = 0; i < FRAME; ++i)
    for (int c = 0; c < n; ++c) out[i * n + c] = round_to_16(q31_dbl_sat(planes[PLANE * c + i]));
}

}  // namespace scalar

void pcm_convert32(const q31 *planes, int n, int32_t *out) {
  for (int i = 0; i < FRAME; ++i)
    for (int c = 0; c < n; ++c) out[i * n + c] = q31_dbl_sat(planes[PLANE * c + i]);
}

void pcm_output32(const q31 *sample_area, int n, int32_t *out) {
  if (n < 1) return;
  if (n > 8) n = 8;
  pcm_convert32(sample_area, n, out);
}

void pcm_output(const q31 *sample_area, int n, int16_t *out) {
  if (n < 1) return;
  if (n > 8) n = 8;
  kernels::pcm_convert(sample_area, n, out);
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
