// The QMF banks: 32-band complex analysis of the core output and 64-band
// synthesis at twice the rate. Subband samples carry 2^7 per unit of a
// 16-bit sample; products are taken at 64 bits and narrowed by floor.
#include "sbr/sbr_qmf.h"

#include <cstring>

#include "tables/sbr_tables.h"

namespace aacdec {

namespace {

inline int32_t cos_at(uint32_t j) { return sbr_cos_512[j & 511u]; }
inline int32_t sin_at(uint32_t j) { return sbr_cos_512[(j - 128u) & 511u]; }

}  // namespace

void sbr_analysis_slot(int32_t *x, const q31 *in, int32_t out[32][2]) {
  memmove(x + 32, x, 288 * sizeof(int32_t));
  for (int n = 0; n < 32; ++n) x[31 - n] = in[n] >> 1;
  int32_t u[64];
  for (int n = 0; n < 64; ++n) {
    int64_t acc = 0;
    for (int j = 0; j < 5; ++j) acc += (int64_t)x[n + 64 * j] * sbr_qmf_window[2 * (n + 64 * j)];
    u[n] = (int32_t)(acc >> 31);
  }
  for (int k = 0; k < 32; ++k) {
    int64_t re = 0, im = 0;
    const uint32_t step = (uint32_t)(4 * (2 * k + 1));
    uint32_t j = (uint32_t)(-(2 * k + 1));  // (2k+1)(4n-1) at n = 0
    for (int n = 0; n < 64; ++n) {
      re += ((int64_t)u[n] * cos_at(j)) >> 16;
      im += ((int64_t)u[n] * sin_at(j)) >> 16;
      j += step;
    }
    out[k][0] = (int32_t)(re >> 21);
    out[k][1] = (int32_t)(im >> 21);
  }
}

void sbr_synthesis_slot(int32_t *v, const int32_t in[64][2], int bands, q31 *out) {
  memmove(v + 128, v, 1152 * sizeof(int32_t));
  // Sample 127 - n turns the same angles by an odd multiple of pi: its cosine
  // term changes sign and its sine term does not, so one pass over the
  // bands gives both samples.
  for (int n = 0; n < 64; ++n) {
    int64_t re = 0, im = 0;
    const int32_t base = 2 * n - 255;
    for (int k = 0; k < bands; ++k) {
      const uint32_t j = (uint32_t)((2 * k + 1) * base);
      re += ((int64_t)in[k][0] * cos_at(j)) >> 16;
      im += ((int64_t)in[k][1] * sin_at(j)) >> 16;
    }
    v[n] = (int32_t)((re - im) >> 21);
    v[127 - n] = (int32_t)((-re - im) >> 21);
  }
  for (int n = 0; n < 64; ++n) {
    int64_t acc = 0;
    for (int i = 0; i < 10; ++i) {
      const int32_t g = v[128 * i + n + ((i & 1) ? 64 : 0)];
      acc += ((int64_t)g * sbr_qmf_window[64 * i + n]) >> 8;
    }
    acc >>= 15;
    out[n] = (q31)(acc > 0x7FFFFFFF ? 0x7FFFFFFF : acc < -0x7FFFFFFFLL - 1 ? -0x7FFFFFFFLL - 1 : acc);
  }
}

}  // namespace aacdec
