// Vector versions of the PCM kernels of pcm.h: the same names and
// signatures in namespace simd, the same results in every output word.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/vec.h"
#include "filterbank/pcm.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

template <class V>
void pcm_double_v(q31 *x, int count) {
  int k = 0;
  for (; k + V::N <= count; k += V::N) V::store(x + k, V::dbl_sat(V::load(x + k)));
  for (; k < count; ++k) x[k] = q31_dbl_sat(x[k]);
}

inline void pcm_double(q31 *x, int count) { pcm_double_v<VW>(x, count); }

// Doubling, rounding and the 16-bit saturation are one lane operation and a
// saturating store (see pcm_round). Mono and stereo are stored directly;
// other layouts go by channel pairs, whose interleaved samples are 32-bit
// words at a stride of n samples, and a last single channel.
template <class V>
void pcm_convert_v(const q31 *x, int n, int16_t *out) {
  constexpr int PLANE = 2048;
  if (n == 1) {
    for (int i = 0; i < 1024; i += V::N) V::store16(out + i, V::pcm_round(V::load(x + i)));
  } else if (n == 2) {
    for (int i = 0; i < 1024; i += V::N)
      V::store16x2(out + 2 * i, V::pcm_round(V::load(x + i)), V::pcm_round(V::load(x + PLANE + i)));
  } else {
    for (int i = 0; i < 1024; i += V::N) {
      int16_t *o = out + i * n;
      int c = 0;
      for (; c + 1 < n; c += 2) {
        int16_t w[2 * V::N];
        V::store16x2(w, V::pcm_round(V::load(x + PLANE * c + i)), V::pcm_round(V::load(x + PLANE * (c + 1) + i)));
        for (int j = 0; j < V::N; ++j) memcpy(o + j * n + c, w + 2 * j, 2 * sizeof(int16_t));
      }
      if (c < n) {
        int16_t w[V::N];
        V::store16(w, V::pcm_round(V::load(x + PLANE * c + i)));
        for (int j = 0; j < V::N; ++j) o[j * n + c] = w[j];
      }
    }
  }
}

inline void pcm_convert(const q31 *planes, int n, int16_t *out) { pcm_convert_v<VW>(planes, n, out); }

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
