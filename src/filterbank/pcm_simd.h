// Vector versions of the PCM kernels of pcm.h: the same names and
// signatures in namespace simd, the same results in every output word.
#pragma once

#include <cstdint>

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

// Rounds four samples of every plane at a time; mono and stereo are stored
// directly, other layouts through a small lane buffer.
inline void pcm_interleave(const q31 *x, int n, int16_t *out) {
  typedef V4 V;
  if (n == 1) {
    for (int i = 0; i < 1024; i += 4) V::store16(out + i, V::round16(V::load(x + i)));
  } else if (n == 2) {
    for (int i = 0; i < 1024; i += 4)
      V::store16x2(out + 2 * i, V::round16(V::load(x + i)), V::round16(V::load(x + 1024 + i)));
  } else {
    for (int i = 0; i < 1024; i += 4) {
      for (int c = 0; c < n; ++c) {
        q31 lanes[4];
        V::store(lanes, V::round16(V::load(x + 1024 * c + i)));
        for (int j = 0; j < 4; ++j) out[(i + j) * n + c] = (int16_t)lanes[j];
      }
    }
  }
}

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
