#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"

namespace aacdec {

constexpr q31 FFT_SCALE_512 = 0x6900BFBB;
constexpr q31 FFT_SCALE_64 = 0x5A82799A;

struct fft_result {
  int32_t exponent;
  bool near_full;
};

inline namespace AACDEC_LEVEL_NS {
// In-place forward FFT of 2^m interleaved complex q31 values.
fft_result fft_complex(q31 *data, int m, q31 c);
// One twiddle pass of span 2^s, as the build runs it; returns the magnitude
// mask of its output.
uint32_t fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve);
}  // namespace AACDEC_LEVEL_NS

// The FFT kernels on n = 2^m complex values: the bit-reversal permutation;
// the span-2 pass on inputs halved first and the span-4 pass (twiddles 1 and
// -i) on inputs shifted right by shift; a twiddle pass of span 2^s, s >= 3,
// with gain constant c, halving its output or not. The passes return the
// magnitude mask of their output. The scalar reference is in fft.cpp, the
// vector versions in fft_simd.h.
namespace scalar {
void fft_bit_reverse(q31 *data, int m);
uint32_t fft_span2_pass(q31 *data, int n);
uint32_t fft_span4_pass(q31 *data, int n, uint32_t shift);
uint32_t fft_twiddle_pass(q31 *data, int n, int s, q31 c, bool halve);
}  // namespace scalar

}  // namespace aacdec
