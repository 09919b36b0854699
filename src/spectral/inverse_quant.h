#pragma once

#include <cstdint>

#include "base/simd.h"
#include "spectral/channel_stream.h"

namespace aacdec {
inline namespace AACDEC_LEVEL_NS {

// Band exponent from the band's largest quantised magnitude and the stored
// scale factor value s (scale factor minus 100).
int16_t band_exponent(uint32_t max_mag, int32_t s);
// Mantissa of the nonzero quantised value q at band exponent e.
int32_t inverse_quantise(int32_t q, int32_t s, int32_t e);
}  // namespace AACDEC_LEVEL_NS

// The magnitude core's results for the small magnitudes, by scale-factor
// remainder r: |q|^(4/3) * 2^(r/4) = p * 2^(t-31) held exactly as the integer
// p * 2^(t - IQ_VALUE_EXPONENT) (t is at least 2 from magnitude 1 on), so
// that every magnitude of a band comes out of its entry by one shift common
// to the band; entry 0 is 0. Entries stay below 2^38. Built at open into the
// working memory.
constexpr uint32_t IQ_SMALL_MAGNITUDES = 64;
constexpr int32_t IQ_VALUE_EXPONENT = 2;
struct inverse_quant_table {
  uint64_t value[4][IQ_SMALL_MAGNITUDES];
};

// The band exponent of a band whose largest magnitude a is 1 ..
// IQ_SMALL_MAGNITUDES - 1: value = p * 2^(t - IQ_VALUE_EXPONENT) with p
// positive, so its top bit is that of p plus t - IQ_VALUE_EXPONENT, and
// q31_norm(p) = 30 - top bit of p.
inline int16_t band_exponent_looked_up(const inverse_quant_table *t, uint32_t a, int32_t s) {
  const int32_t top = 63 - __builtin_clzll(t->value[(uint32_t)s & 3][a]);
  return (int16_t)((s >> 2) + top + IQ_VALUE_EXPONENT - 30);
}

inline namespace AACDEC_LEVEL_NS {
void inverse_quant_build_table(inverse_quant_table *t);

// band_exponent, with the small magnitudes looked up in the table.
int16_t band_exponent(uint32_t max_mag, int32_t s, const inverse_quant_table *t);

namespace scalar {
void dequantise_band(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t);
void dequantise_bands(int32_t *lines, const int16_t *off, uint64_t bands, const int16_t *s, const int16_t *e,
                      const inverse_quant_table *t);
}  // namespace scalar

// The band's common shift: a small magnitude a becomes
// min(floor(value[a] * 2^(left - right)), Q31_MAX), one of left and right 0.
struct iq_band_shift {
  int32_t left;
  int32_t right;
};
iq_band_shift iq_shift_of(int32_t s, int32_t e);
}  // namespace AACDEC_LEVEL_NS

// Stage entry points: one copy per level (base/simd.h).
// dequantise_band inverse-quantises the n lines of a band with stored scale
// factor value s at band exponent e, in place; zero lines stay zero. With the
// table, small magnitudes are looked up and scaled by the band's one shift,
// and only the rare large magnitude is computed; the results are those of
// inverse_quantise. The vector version is in inverse_quant_simd.h.
// dequantise_bands does the same for the bands of one window whose bits are
// set in bands: band b is lines off[b] .. off[b+1]-1, with stored scale factor
// value s[b] and band exponent e[b].
// band_align brings every band of each window (the long one or the eight
// short ones) to one common exponent.
#define AACDEC_INVERSE_QUANT_STAGE                                                                 \
  void dequantise_band(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t = nullptr); \
  void dequantise_bands(int32_t *lines, const int16_t *off, uint64_t bands, const int16_t *s, const int16_t *e, \
                        const inverse_quant_table *t);                                             \
  void band_align(channel_stream *cs);
AACDEC_AT_EACH_LEVEL(AACDEC_INVERSE_QUANT_STAGE)

}  // namespace aacdec
