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
// remainder r: |q|^(4/3) * 2^(r/4) = p * 2^(t-31), held as p in the upper
// word and 32 - t in the low byte; entry 0 has p = 0. Built at open into the
// working memory.
constexpr uint32_t IQ_SMALL_MAGNITUDES = 64;
struct inverse_quant_table {
  uint64_t entry[4][IQ_SMALL_MAGNITUDES];
};

inline namespace AACDEC_LEVEL_NS {
void inverse_quant_build_table(inverse_quant_table *t);

// band_exponent, with the small magnitudes looked up in the table.
int16_t band_exponent(uint32_t max_mag, int32_t s, const inverse_quant_table *t);

}  // namespace AACDEC_LEVEL_NS

// Stage entry points: one copy per level (base/simd.h).
// dequantise_band inverse-quantises the n lines of a band with stored scale
// factor value s at band exponent e, in place; zero lines stay zero. With the
// table, small magnitudes are looked up and no line takes a branch of its own
// but the rare large magnitude; the results are those of inverse_quantise.
// band_align_long and band_align_short bring every band of each window to one
// common exponent.
#define AACDEC_INVERSE_QUANT_STAGE                                                                 \
  void dequantise_band(int32_t *lines, int n, int32_t s, int32_t e, const inverse_quant_table *t = nullptr); \
  void band_align_long(channel_stream *cs);                                                        \
  void band_align_short(channel_stream *cs);
AACDEC_AT_EACH_LEVEL(AACDEC_INVERSE_QUANT_STAGE)

}  // namespace aacdec
