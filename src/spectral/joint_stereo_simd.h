// Vector versions of the joint stereo band kernels of joint_stereo.h: the
// same names and signatures in namespace simd, the same results in every
// output word.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "spectral/joint_stereo.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

template <class V>
int ms_lines_v(int32_t *l, int32_t *r, int k, int n, uint32_t shl, uint32_t shr) {
  for (; k + V::N <= n; k += V::N) {
    const typename V::T m = V::shr(V::load(l + k), shl);
    const typename V::T s = V::shr(V::load(r + k), shr);
    V::store(l + k, V::qadd(m, s));
    V::store(r + k, V::qsub(m, s));
  }
  return k;
}

template <class V>
int intensity_lines_v(const int32_t *l, int32_t *r, int k, int n, q31 scale) {
  const typename V::T c = V::dup(scale);
  for (; k + V::N <= n; k += V::N) V::store(r + k, V::mul_coef(c, V::load(l + k)));
  return k;
}

// Bands are multiples of four lines wide; the wide set takes what it can, the
// four-lane set and the scalar kernel the rest.
inline void ms_band(int32_t *l, int32_t *r, int n, uint32_t shl, uint32_t shr) {
  int k = ms_lines_v<VW>(l, r, 0, n, shl, shr);
  if (VW::N != V4::N) k = ms_lines_v<V4>(l, r, k, n, shl, shr);
  if (k < n) scalar::ms_band(l + k, r + k, n - k, shl, shr);
}

inline void intensity_band(const int32_t *l, int32_t *r, int n, q31 scale) {
  int k = intensity_lines_v<VW>(l, r, 0, n, scale);
  if (VW::N != V4::N) k = intensity_lines_v<V4>(l, r, k, n, scale);
  if (k < n) scalar::intensity_band(l + k, r + k, n - k, scale);
}

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
