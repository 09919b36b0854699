#pragma once

#include "base/q31.h"
#include "base/simd.h"
#include "filterbank/fft.h"

namespace aacdec {
// What imdct_scale_saturates needs to know of a block: the OR of its
// values' magnitude bits v ^ (v >> 31) and the OR of the values.
struct imdct_bits {
  uint32_t mag, any;
};

inline namespace AACDEC_LEVEL_NS {

// In place: spectrum lines at exponent e become the folded transform output.
// sine is the sine window of the transform's length (1024 or 128 entries),
// which the pre-rotation reads as its sine and cosine table; t holds the
// FFT's tables (fft_build_tables).
void imdct_long(q31 *spectrum, int e, const q31 *sine, const fft_tables *t);
void imdct_short(q31 *block, int e, const q31 *sine, const fft_tables *t);

// The same transforms in two steps: the transform up to its final power-of-two
// shift, which is returned, and the shift itself (saturating left shifts,
// flooring right shifts). imdct_long(x, e) is
// imdct_scale(x, 1024, imdct_long_unscaled(x, e, sine, t)); likewise for
// short blocks.
// With bits, they also store those of the output (from the post-rotation,
// which writes every value).
int imdct_long_unscaled(q31 *spectrum, int e, const q31 *sine, const fft_tables *t, imdct_bits *bits = nullptr);
int imdct_short_unscaled(q31 *block, int e, const q31 *sine, const fft_tables *t, imdct_bits *bits = nullptr);
void imdct_scale(q31 *x, int len, int sh);
// imdct_scale(x, len, sh) where imdct_scale_saturates(x, len, sh) is false:
// every value fits the shift, so a plain shift gives the same result.
void imdct_scale_fitting(q31 *x, int len, int sh);
// True when imdct_scale(x, len, sh) would saturate at least one value; the
// same from the block's bits.
bool imdct_scale_saturates(const q31 *x, int len, int sh);
bool imdct_bits_saturate(imdct_bits bits, int sh);

}  // namespace AACDEC_LEVEL_NS

// The inverse MDCT kernels on a block of len values: the pre-rotation with
// sine window w (or any table without negative entries; it returns whether
// its output is near full scale, some magnitude reaching 2^30), the post-rotation
// with every step-th rotation entry (doubling unless the FFT output is near
// full scale; it returns the bits of its output), and the final shift by
// 2^sh. The scalar reference is in
// imdct.cpp, the vector versions in imdct_simd.h. A post-rotation that
// doubles takes input whose magnitudes stay below 2^30 (what "not near full"
// means): each rotated value is then below 0.71 * 2^30, so the doubling
// cannot overflow; the scalar version saturates it all the same, the vector
// ones rely on it.
namespace scalar {
bool imdct_pre_rotation(q31 *x, const q31 *w, int len);
imdct_bits imdct_post_rotation(q31 *x, int len, int step, bool near_full);
void imdct_final_scale(q31 *x, int len, int sh);
// imdct_final_scale on values that fit the shift (none saturates).
void imdct_final_shift(q31 *x, int len, int sh);
}  // namespace scalar

}  // namespace aacdec
