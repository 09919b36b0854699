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

// Lines [k, n) of the band, V::N at a time; returns where it stopped. A group
// of lines with a magnitude past the table goes to the scalar kernel whole,
// which computes that line exactly and looks up the others as here.
template <class V>
int dequantise_lines_v(int32_t *lines, int k, int n, int32_t s, int32_t e, const inverse_quant_table *t,
                       const uint64_t *value, iq_band_shift sh) {
  for (; k + V::N <= n; k += V::N) {
    const typename V::T q = V::load(lines + k);
    const typename V::T a = V::abs_(q);
    if (__builtin_expect(V::any_bits(a, ~(IQ_SMALL_MAGNITUDES - 1)), 0)) {
      scalar::dequantise_band(lines + k, V::N, s, e, t);
      continue;
    }
    // A zero line looks up entry 0, which is 0.
    V::store(lines + k, V::copy_sign(V::lookup_scaled(value, a, sh.left, sh.right), q));
  }
  return k;
}

// One band with its row of the table and its shift.
inline void dequantise_band_at(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t) {
  const uint64_t *value = t->value[(uint32_t)s & 3];
  const iq_band_shift sh = iq_shift_of(s, e);
  int k = dequantise_lines_v<VW>(lines, 0, n, s, e, t, value, sh);
  // Bands are multiples of four lines wide.
  if (VW::N != V4::N) k = dequantise_lines_v<V4>(lines, k, n, s, e, t, value, sh);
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
