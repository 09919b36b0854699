// Vector version of the band inverse quantiser of inverse_quant.h: the same
// name and signature in namespace simd, the same result in every output word.
#pragma once

#include <cstdint>

#include "base/vec.h"
#include "spectral/inverse_quant.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

// V::N lines of a band. A group with a magnitude past the table goes to the
// scalar kernel whole, which computes that line exactly and looks up the
// others as here.
template <class V>
inline void dequantise_group(int32_t *lines, int32_t s, int32_t e, const inverse_quant_table *t,
                             const uint64_t *value, iq_band_shift sh) {
  const typename V::T q = V::load(lines);
  const typename V::T a = V::abs_(q);
  if (__builtin_expect(V::any_bits(a, ~(IQ_SMALL_MAGNITUDES - 1)), 0)) {
    scalar::dequantise_band(lines, V::N, s, e, t);
    return;
  }
  // A zero line looks up entry 0, which is 0.
  V::store(lines, V::copy_sign(V::lookup_scaled(value, a, sh.left, sh.right), q));
}

// One band with its row of the table and its shift. Bands are multiples of
// four lines wide: the wide set takes what it can, then at most one group of
// four is left.
inline void dequantise_band_at(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t) {
  const uint64_t *value = t->value[(uint32_t)s & 3];
  const iq_band_shift sh = iq_shift_of(s, e);
  int k = 0;
  for (; k + VW::N <= n; k += VW::N) dequantise_group<VW>(lines + k, s, e, t, value, sh);
  if (VW::N != V4::N && k + V4::N <= n) {
    dequantise_group<V4>(lines + k, s, e, t, value, sh);
    k += V4::N;
  }
  if (k < n) scalar::dequantise_band(lines + k, n - k, s, e, t);
}

inline void dequantise_band(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t) {
  if (t == nullptr)
    scalar::dequantise_band(lines, n, s, e, t);
  else
    dequantise_band_at(lines, n, s, e, t);
}

// The window's bands in one call, so that the lane constants are set up once.
inline void dequantise_bands(int32_t *lines, const int16_t *off, uint64_t bands, const int16_t *s, const int16_t *e,
                             const inverse_quant_table *t) {
  if (t == nullptr) {
    scalar::dequantise_bands(lines, off, bands, s, e, t);
    return;
  }
  for (; bands != 0; bands &= bands - 1) {
    const int b = __builtin_ctzll(bands);
    dequantise_band_at(lines + off[b], off[b + 1] - off[b], s[b], e[b], t);
  }
}

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
