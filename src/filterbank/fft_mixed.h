// The transforms of 960-sample frames: a mixed-radix complex FFT of 480 or 60
// points (radix 2, 3, 4 and 5 passes) and the folded inverse MDCT of 960 or
// 120 lines built on it, in fixed point. Scalar code, the same on every
// platform and instruction-set level.
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "tables/frame960_tables.h"

namespace aacdec {

// In-place forward DFT of n = 480 or 60 interleaved complex values (scratch:
// room for n more), y_k = sum_j x_j e^(-2 pi i jk / n). Each pass first
// shifts the values right as far as its growth needs and no further; the
// result is the transform times 2^-shift, shift returned.
int fft_mixed(q31 *data, int n, q31 *scratch, const frame960_tables *t);

// In place: len = 960 or 120 lines at exponent e become the folded transform
// output u_k = 2^15 (2/N) sum_j x_j cos((pi/len)(j + 1/2)(k + 1/2)),
// x_j = v_j 2^(e-31), N = 2 len, saturated to q31. scratch: room for len q31.
void imdct960(q31 *lines, int e, int len, q31 *scratch, const frame960_tables *t);

// cos and sin of pi m / 3840 for any m >= 0, from the quarter wave.
void frame960_rotation(const frame960_tables *t, uint32_t m, q31 *cos_out, q31 *sin_out);

}  // namespace aacdec
