// The transforms of 960-sample frames: a mixed-radix complex FFT of 480 or 60
// points (radix 2, 3, 4 and 5 passes) and the folded inverse MDCT of 960 or
// 120 lines built on it, in fixed point. The passes' sums are exact 64-bit
// integer sums, so the vector kernels give the scalar code's results in
// every word, on every platform and instruction-set level.
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"
#include "tables/frame960_tables.h"

namespace aacdec {

// In-place forward DFT of n = 480 or 60 interleaved complex values (scratch:
// room for n more), y_k = sum_j x_j e^(-2 pi i jk / n). Each pass first
// shifts the values right as far as its growth needs and no further; the
// result is the transform times 2^-shift, shift returned.
//
// In place: len = 960 or 120 lines at exponent e become the folded transform
// output u_k = 2^15 (2/N) sum_j x_j cos((pi/len)(j + 1/2)(k + 1/2)),
// x_j = v_j 2^(e-31), N = 2 len, saturated to q31. scratch: room for len q31.
// Stage entry points: one copy per level (base/simd.h).
#define AACDEC_FFT_MIXED_STAGE                                                 \
  int fft_mixed(q31 *data, int n, q31 *scratch, const frame960_tables *t);     \
  void imdct960(q31 *lines, int e, int len, q31 *scratch, const frame960_tables *t);
AACDEC_AT_EACH_LEVEL(AACDEC_FFT_MIXED_STAGE)

// One pass of radix r (2, 3, 4 or 5) over n complex values from src to dst
// (Stockham order: ns is the product of the radices before it). Output
// m of group j (j < n / r, k = j mod ns) is
//   sum_q src[j + q n / r] w^(q (k n / (ns r) + m n / r)),  w = e^(-2 pi i / n),
// each term one complex product with the table entry of the combined angle,
// summed exactly in 64 bits and rounded once at bit 31; it lands at
// (j / ns) ns r + k + m ns. rot holds (cos, sin) pairs with the rotation
// of t at rot[2 t stride]. The scalar reference is in fft_mixed.cpp, the
// vector version in fft_mixed_simd.h.
namespace scalar {
void fft_mixed_pass(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride);
// The same for groups first .. n/r - 1 only.
void fft_mixed_groups(const q31 *src, q31 *dst, int n, int r, int ns, const q31 *rot, int stride, int first);
}  // namespace scalar

}  // namespace aacdec
