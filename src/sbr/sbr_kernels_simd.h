// Vector versions of the kernels of sbr_kernels.h: the same names and
// signatures in namespace simd, the same words in every output. They need
// signed 32 x 32 -> 64-bit products with 64-bit shifts and compares: AVX2 and
// NEON have them; the SSE2 and SSE4.1 levels run the scalar reference.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/vec.h"
#include "sbr/sbr_kernels.h"

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

#if AACDEC_SIMD_AVX2
// floor(p / 2^s) per 64-bit lane (AVX2 shifts 64-bit lanes logically only).
inline __m256i sra64(__m256i p, __m256i s) {
  // The mask is all ones in negative lanes, so the xor turns p into -p - 1, which is never
  // negative and can take a logical shift; the second xor undoes it. The result rounds down as the
  // scalar's >> does: p = -5, s = 1 gives 4, then 2, then -3. A count of 63 leaves 0 or -1.
  const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
  return _mm256_xor_si256(_mm256_srlv_epi64(_mm256_xor_si256(p, sign), s), sign);
}
inline __m256i sra64_28(__m256i p) {
  const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
  return _mm256_xor_si256(_mm256_srli_epi64(_mm256_xor_si256(p, sign), 28), sign);
}
// The 64-bit lanes clamped to the 32-bit range.
inline __m256i sat64(__m256i v) {
  const __m256i hi = _mm256_set1_epi64x(Q31_MAX), lo = _mm256_set1_epi64x(Q31_MIN);
  // The blend takes the limit where the compare is true. Both compares are signed and 64 bits
  // wide, so they see the full shifted product before it is narrowed.
  v = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi64(v, hi));
  return _mm256_blendv_epi8(v, lo, _mm256_cmpgt_epi64(lo, v));
}
// Real parts from the low words of re's lanes, imaginary parts from im's.
inline __m256i pack_pairs(__m256i re, __m256i im) {
  // Mask 0xAA takes the odd 32-bit words from im, moved up by the shift, and the even ones from
  // re. The upper halves are dropped unchecked, so lanes must go through sat64 first or large
  // values would wrap.
  return _mm256_blend_epi32(re, _mm256_slli_epi64(im, 32), 0xAA);
}

inline void sbr_gain_apply(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y,
                           bool add) {
  int m = 0;
  for (; m + 4 <= n; m += 4) {
    const __m256i v = _mm256_loadu_si256((const __m256i *)(x + 2 * m));
    // The multiply below reads the low word of each lane as signed, so a mant of 2^31 or more
    // would turn negative.
    const __m256i g = _mm256_cvtepu32_epi64(_mm_loadu_si128((const __m128i *)(mant + m)));
    int32_t s4;
    // Copies exactly four shift bytes, with no alignment needed and no read past the last band of
    // the round.
    memcpy(&s4, shift + m, 4);
    const __m256i s = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(s4));
    const __m256i re = sat64(sra64(_mm256_mul_epi32(v, g), s));
    // The multiply uses only the even words, the real parts; the 32-bit shift brings the imaginary
    // parts down there. The zeros it leaves above are ignored, so a logical shift is enough.
    const __m256i im = sat64(sra64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), g), s));
    __m256i r = pack_pairs(re, im);
    // The product is already clamped here and the sum is clamped again, as in the scalar. With a
    // product of 2^31 and y = -1 this gives 2^31 - 2, where a single clamp at the end would give
    // 2^31 - 1.
    if (add) r = V8::qadd(_mm256_loadu_si256((const __m256i *)(y + 2 * m)), r);
    _mm256_storeu_si256((__m256i *)(y + 2 * m), r);
  }
  // The last n % 4 bands: x and y advance by two words per band, mant and shift by one.
  if (m < n) scalar::sbr_gain_apply(x + 2 * m, mant + m, shift + m, n - m, y + 2 * m, add);
}

inline void sbr_patch_filter(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n,
                             int32_t *y) {
  // Multiplying x0 by 2^28 puts it on the scale of the Q28 products. With x0 = 1, x1 = 3 and a
  // first-order coefficient of 0.5 (2^27), the sum is 5 * 2^27, and the shift by 28 gives 2.
  const __m256i unit = _mm256_set1_epi64x(1 << 28);
  int m = 0;
  for (; m + 4 <= n; m += 4) {
    const __m256i a = _mm256_loadu_si256((const __m256i *)(x0 + 2 * m));
    const __m256i b = _mm256_loadu_si256((const __m256i *)(x1 + 2 * m));
    const __m256i d = _mm256_loadu_si256((const __m256i *)(x2 + 2 * m));
    const __m256i ao = _mm256_srli_epi64(a, 32), bo = _mm256_srli_epi64(b, 32), dodd = _mm256_srli_epi64(d, 32);
    const __m256i c1r = _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i *)(c + m)));
    const __m256i c1i = _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i *)(c + 64 + m)));
    const __m256i c2r = _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i *)(c + 128 + m)));
    const __m256i c2i = _mm256_cvtepi32_epi64(_mm_loadu_si128((const __m128i *)(c + 192 + m)));
    // The 64-bit adds and subtracts wrap, so a partial sum may overflow as long as the final sum
    // fits, which the coefficient bound ensures.
    __m256i re = _mm256_mul_epi32(a, unit);
    re = _mm256_add_epi64(re, _mm256_mul_epi32(b, c1r));
    re = _mm256_sub_epi64(re, _mm256_mul_epi32(bo, c1i));
    re = _mm256_add_epi64(re, _mm256_mul_epi32(d, c2r));
    re = _mm256_sub_epi64(re, _mm256_mul_epi32(dodd, c2i));
    __m256i im = _mm256_mul_epi32(ao, unit);
    im = _mm256_add_epi64(im, _mm256_mul_epi32(bo, c1r));
    im = _mm256_add_epi64(im, _mm256_mul_epi32(b, c1i));
    im = _mm256_add_epi64(im, _mm256_mul_epi32(dodd, c2r));
    im = _mm256_add_epi64(im, _mm256_mul_epi32(d, c2i));
    _mm256_storeu_si256((__m256i *)(y + 2 * m), pack_pairs(sat64(sra64_28(re)), sat64(sra64_28(im))));
  }
  // Passing c + m keeps the four coefficient groups 64 words apart, so the scalar's own offsets
  // still reach the right bands.
  if (m < n) scalar::sbr_patch_filter(x0 + 2 * m, x1 + 2 * m, x2 + 2 * m, c + m, n - m, y + 2 * m);
}

#elif AACDEC_SIMD_NEON
inline void sbr_gain_apply(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y,
                           bool add) {
  int m = 0;
  // Two bands per round: each half of v is one band's real and imaginary part, sharing one mant
  // and one shift.
  for (; m + 2 <= n; m += 2) {
    const int32x4_t v = vld1q_s32(x + 2 * m);
    const int64x2_t p0 = vmull_s32(vget_low_s32(v), vdup_n_s32((int32_t)mant[m]));
    const int64x2_t p1 = vmull_s32(vget_high_s32(v), vdup_n_s32((int32_t)mant[m + 1]));
    // A negative count makes vshlq_s64 shift right arithmetically, rounding down, and vqmovn_s64
    // saturates while narrowing, which covers sra64 and sat64 in one line.
    const int32x2_t r0 = vqmovn_s64(vshlq_s64(p0, vdupq_n_s64(-(int64_t)shift[m])));
    const int32x2_t r1 = vqmovn_s64(vshlq_s64(p1, vdupq_n_s64(-(int64_t)shift[m + 1])));
    int32x4_t r = vcombine_s32(r0, r1);
    if (add) r = vqaddq_s32(vld1q_s32(y + 2 * m), r);
    vst1q_s32(y + 2 * m, r);
  }
  if (m < n) scalar::sbr_gain_apply(x + 2 * m, mant + m, shift + m, n - m, y + 2 * m, add);
}

inline void sbr_patch_filter(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n,
                             int32_t *y) {
  const int32x2_t unit = vdup_n_s32(1 << 28);
  int m = 0;
  for (; m + 4 <= n; m += 4) {
    // vld2q splits four bands into real parts in val[0] and imaginary parts in val[1]; the vst2q
    // at the end interleaves them again.
    const int32x4x2_t a = vld2q_s32(x0 + 2 * m), b = vld2q_s32(x1 + 2 * m), d = vld2q_s32(x2 + 2 * m);
    const int32x4_t c1r = vld1q_s32(c + m), c1i = vld1q_s32(c + 64 + m);
    const int32x4_t c2r = vld1q_s32(c + 128 + m), c2i = vld1q_s32(c + 192 + m);
    // Products are 64 bits wide, so each part needs two accumulators: rl and il for bands m and m
    // + 1, rh and ih for m + 2 and m + 3.
    int64x2_t rl = vmull_s32(vget_low_s32(a.val[0]), unit);
    int64x2_t rh = vmull_s32(vget_high_s32(a.val[0]), unit);
    int64x2_t il = vmull_s32(vget_low_s32(a.val[1]), unit);
    int64x2_t ih = vmull_s32(vget_high_s32(a.val[1]), unit);
    rl = vmlal_s32(rl, vget_low_s32(b.val[0]), vget_low_s32(c1r));
    rh = vmlal_high_s32(rh, b.val[0], c1r);
    // Subtracted because the product of two imaginary parts is negative; the imaginary sums below
    // only add.
    rl = vmlsl_s32(rl, vget_low_s32(b.val[1]), vget_low_s32(c1i));
    rh = vmlsl_high_s32(rh, b.val[1], c1i);
    rl = vmlal_s32(rl, vget_low_s32(d.val[0]), vget_low_s32(c2r));
    rh = vmlal_high_s32(rh, d.val[0], c2r);
    rl = vmlsl_s32(rl, vget_low_s32(d.val[1]), vget_low_s32(c2i));
    rh = vmlsl_high_s32(rh, d.val[1], c2i);
    il = vmlal_s32(il, vget_low_s32(b.val[1]), vget_low_s32(c1r));
    ih = vmlal_high_s32(ih, b.val[1], c1r);
    il = vmlal_s32(il, vget_low_s32(b.val[0]), vget_low_s32(c1i));
    ih = vmlal_high_s32(ih, b.val[0], c1i);
    il = vmlal_s32(il, vget_low_s32(d.val[1]), vget_low_s32(c2r));
    ih = vmlal_high_s32(ih, d.val[1], c2r);
    il = vmlal_s32(il, vget_low_s32(d.val[0]), vget_low_s32(c2i));
    ih = vmlal_high_s32(ih, d.val[0], c2i);
    int32x4x2_t out;
    out.val[0] = vcombine_s32(vqmovn_s64(vshrq_n_s64(rl, 28)), vqmovn_s64(vshrq_n_s64(rh, 28)));
    out.val[1] = vcombine_s32(vqmovn_s64(vshrq_n_s64(il, 28)), vqmovn_s64(vshrq_n_s64(ih, 28)));
    vst2q_s32(y + 2 * m, out);
  }
  if (m < n) scalar::sbr_patch_filter(x0 + 2 * m, x1 + 2 * m, x2 + 2 * m, c + m, n - m, y + 2 * m);
}

#else
inline void sbr_gain_apply(const int32_t *x, const uint32_t *mant, const uint8_t *shift, int n, int32_t *y,
                           bool add) {
  scalar::sbr_gain_apply(x, mant, shift, n, y, add);
}
inline void sbr_patch_filter(const int32_t *x0, const int32_t *x1, const int32_t *x2, const int32_t *c, int n,
                             int32_t *y) {
  scalar::sbr_patch_filter(x0, x1, x2, c, n, y);
}
#endif

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
