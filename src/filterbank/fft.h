#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"

namespace aacdec {

constexpr q31 FFT_SCALE_512 = 0x6900BFBB;
constexpr q31 FFT_SCALE_64 = 0x5A82799A;

// The FFT's rotation factors, built once by fft_build_tables (at open, into
// the working memory) from the inverse MDCT's rotation table, which holds
// every one of them.
struct fft_tables {
  // (sin, cos) pairs of the twiddle passes of span 2^s, s = 3..9, one pass
  // after the other: pass s starts at q31 offset 2^(s-1) - 4 and holds
  // positions 2^s/4 - 1 down to 0. The scalar passes read these.
  q31 twiddles[508];
  // The same factors scaled once by the gain constant of each transform size
  // (512 and 64 points), in the order the vector passes read them: pass s at
  // the same offset, first the J/4 scaled cosines of positions 0 .. J/4 - 1,
  // then the J/4 scaled sines. Position 0 holds (c, 0): a rotation by 0 scaled
  // by c, which the butterflies of position 0 compute exactly.
  q31 scaled_512[508];
  q31 scaled_64[60];
};

inline namespace AACDEC_LEVEL_NS {
// Fills t; needs no other state.
void fft_build_tables(fft_tables *t);
}  // namespace AACDEC_LEVEL_NS

struct fft_result {
  int32_t exponent;
  bool near_full;
};

inline namespace AACDEC_LEVEL_NS {
// In-place forward FFT of 2^m interleaved complex q31 values, m = 9 with
// c = FFT_SCALE_512 or m = 6 with c = FFT_SCALE_64. input_near_full false
// promises that no input magnitude reaches 2^30 (saves the head a pass).
fft_result fft_complex(q31 *data, int m, q31 c, const fft_tables *t, bool input_near_full = true);
// One twiddle pass of span 2^s, as the build runs it; returns whether its
// output is near full scale (some magnitude reaches 2^30).
bool fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve, const fft_tables *t);
}  // namespace AACDEC_LEVEL_NS

// The FFT kernels on n = 2^m complex values, m >= 4. fft_head is the
// bit-reversal permutation, the span-2 pass on inputs halved first and the
// span-4 pass (twiddles 1 and -i) on inputs shifted right by the headroom
// shift of the span-2 output; it returns whether its output is near full
// scale and stores the shift (0 or 1); input_near_full false promises that
// no input magnitude reaches 2^30, which makes the shift 0 (the vector
// versions then skip the span-2 headroom check, the scalar one checks all
// the same). fft_twiddle_pass is a pass of span 2^s,
// 3 <= s <= m, with gain constant c (FFT_SCALE_512 for m <= 9 or
// FFT_SCALE_64 for m <= 6, whose scaled twiddles the tables hold), halving
// its output or not; it returns whether its output is near full. A pass
// that does not halve takes input whose magnitude mask is not near full (as
// fft_complex calls it), which keeps its doubled sums in range; the scalar
// version saturates them all the same, the vector ones rely on it. The scalar
// reference is in fft.cpp (fft_head built from the three steps below it),
// the vector versions in fft_simd.h.
namespace scalar {
bool fft_head(q31 *data, int m, bool input_near_full, uint32_t *shift);
bool fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve, const fft_tables *t);
void fft_bit_reverse(q31 *data, int m);
uint32_t fft_span2_pass(q31 *data, int n);
uint32_t fft_span4_pass(q31 *data, int n, uint32_t shift);
}  // namespace scalar

}  // namespace aacdec
