// Inverse MDCT through a DCT-IV: pre-rotation, complex FFT of a quarter of the
// transform length, post-rotation, then one power-of-two shift per block that
// applies the spectral and the FFT exponents. Everything is in place.
#include "filterbank/imdct.h"

#include "filterbank/imdct_simd.h"
#include "filterbank/fft.h"
#include "tables/fft_tables.h"

namespace aacdec {
// A stage source: compiled once per level, into the level's namespace.
inline namespace AACDEC_LEVEL_NS {

namespace {

// Window and rotation entries are never Q31_MIN, so every product of the two
// rotations takes the form without the special case.
inline q31 mul_hi(q31 a, q31 b) { return q31_mul_hi_coef(a, b); }
inline q31 sat(int64_t v) { return q31_sat_branchless(v); }

inline q31 post_out(int64_t v, bool keep) {
  // Doubling after saturation equals saturating the doubled value.
  return sat(keep ? v : 2 * v);
}

}  // namespace

// The scalar steps; imdct_simd.h has vector versions of each.
namespace scalar {

// Folds the L lines into L/2 complex values rotated by e^(-2 pi i (j + 1/4) / 2L),
// at half scale. W is the sine window of length L.
bool imdct_pre_rotation(q31 *x, const q31 *w, int len) {
  uint32_t mask = 0;
  for (int k = 0; k < len / 4; ++k) {
    const int lo = 2 * k, hi = len - 1 - 2 * k;
    const q31 x0 = x[lo], x1 = x[hi];
    const q31 y0 = x[lo + 1], y1 = x[hi - 1];
    const q31 a = w[lo], b = w[hi];
    const q31 a2 = w[lo + 1], b2 = w[hi - 1];
    x[lo] = sat((int64_t)mul_hi(b, x0) + mul_hi(a, x1));
    x[lo + 1] = sat((int64_t)mul_hi(b, x1) - mul_hi(a, x0));
    x[hi - 1] = sat((int64_t)mul_hi(a2, y1) + mul_hi(b2, y0));
    x[hi] = sat((int64_t)mul_hi(a2, y0) - mul_hi(b2, y1));
    mask |= q31_mag(x[lo]) | q31_mag(x[lo + 1]) | q31_mag(x[hi - 1]) | q31_mag(x[hi]);
  }
  return q31_near_full(mask);
}

// Rotates FFT bin m by e^(-2 pi i m / 2L) and unfolds real and imaginary parts
// to both ends of the block; doubles unless the FFT output is near full scale.
imdct_bits imdct_post_rotation(q31 *x, int len, int step, bool near_full) {
  imdct_bits bits = {0, 0};
  for (int i = 0; i < len / 4; ++i) {
    const q31 s = rotation_table[2 * step * i], co = rotation_table[2 * step * i + 1];
    const q31 s2 = rotation_table[2 * step * (i + 1)], co2 = rotation_table[2 * step * (i + 1) + 1];
    const int lo = 2 * i, hi = len - 1 - 2 * i;
    const q31 a = x[lo], b = x[lo + 1], c = x[hi - 1], d = x[hi];
    x[lo] = post_out((int64_t)mul_hi(co, a) + mul_hi(s, b), near_full);
    x[hi] = post_out((int64_t)mul_hi(s, a) - mul_hi(co, b), near_full);
    x[hi - 1] = post_out((int64_t)mul_hi(s2, c) + mul_hi(co2, d), near_full);
    x[lo + 1] = post_out((int64_t)mul_hi(co2, c) - mul_hi(s2, d), near_full);
    bits.mag |= q31_mag(x[lo]) | q31_mag(x[lo + 1]) | q31_mag(x[hi - 1]) | q31_mag(x[hi]);
    bits.any |= (uint32_t)(x[lo] | x[lo + 1] | x[hi - 1] | x[hi]);
  }
  return bits;
}

// Applies 2^sh to every value: saturating left shift or flooring right shift.
void imdct_final_scale(q31 *x, int len, int sh) {
  if (sh > 0) {
    for (int k = 0; k < len; ++k) x[k] = q31_shl_sat(x[k], (uint32_t)sh);
  } else if (sh < 0) {
    for (int k = 0; k < len; ++k) x[k] = q31_shr(x[k], (uint32_t)-sh);
  }
}

// Left shifts of values that fit, so no saturation; past 31 places only zero
// fits, and it stays as it is.
void imdct_final_shift(q31 *x, int len, int sh) {
  if (sh > 31) return;
  if (sh > 0) {
    for (int k = 0; k < len; ++k) x[k] = (q31)((uint32_t)x[k] << sh);
  } else if (sh < 0) {
    for (int k = 0; k < len; ++k) x[k] = q31_shr(x[k], (uint32_t)-sh);
  }
}

}  // namespace scalar

namespace {

int imdct_unscaled(q31 *x, int e, int len, const q31 *w, int m, q31 c, int step, int extra, const fft_tables *t,
                   imdct_bits *bits) {
  const bool near_full = kernels::imdct_pre_rotation(x, w, len);
  const fft_result f = fft_complex(x, m, c, t, near_full);
  const imdct_bits b = kernels::imdct_post_rotation(x, len, step, f.near_full);
  if (bits) *bits = b;
  const int transform_exponent = f.exponent + (f.near_full ? 1 : 0) + extra;
  return e + transform_exponent - 23;
}

}  // namespace

int imdct_long_unscaled(q31 *spectrum, int e, const q31 *sine, const fft_tables *t, imdct_bits *bits) {
  return imdct_unscaled(spectrum, e, 1024, sine, 9, FFT_SCALE_512, 1, 0, t, bits);
}

int imdct_short_unscaled(q31 *block, int e, const q31 *sine, const fft_tables *t, imdct_bits *bits) {
  return imdct_unscaled(block, e, 128, sine, 6, FFT_SCALE_64, 8, 3, t, bits);
}

void imdct_scale(q31 *x, int len, int sh) { kernels::imdct_final_scale(x, len, sh); }

void imdct_scale_fitting(q31 *x, int len, int sh) {
#if AACDEC_SIMD_NEON
  // The saturating shift is a single instruction there: no second kernel.
  imdct_scale(x, len, sh);
#else
  kernels::imdct_final_shift(x, len, sh);
#endif
}

bool imdct_bits_saturate(imdct_bits bits, int sh) {
  if (sh <= 0) return false;
  // v << s fits exactly when its magnitude bits v ^ (v >> 31) stay below
  // 2^(31 - s); their OR over the block shows the widest value. From 32
  // places on only zero fits (-1 << 31 is still Q31_MIN).
  return sh >= 32 ? bits.any != 0 : (bits.mag >> (31 - sh)) != 0;
}

bool imdct_scale_saturates(const q31 *x, int len, int sh) {
  if (sh <= 0) return false;
  imdct_bits bits = {0, 0};
  for (int k = 0; k < len; ++k) {
    bits.mag |= q31_mag(x[k]);
    bits.any |= (uint32_t)x[k];
  }
  return imdct_bits_saturate(bits, sh);
}

void imdct_long(q31 *spectrum, int e, const q31 *sine, const fft_tables *t) {
  imdct_scale(spectrum, 1024, imdct_long_unscaled(spectrum, e, sine, t));
}

void imdct_short(q31 *block, int e, const q31 *sine, const fft_tables *t) {
  imdct_scale(block, 128, imdct_short_unscaled(block, e, sine, t));
}

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
