// Lane-wise q31 primitives on vector registers: V4 (128 bits, NEON or SSE2 /
// SSE4.1) and, in AVX2 builds, V8 (256 bits). Every operation gives, in each
// lane, exactly what the scalar primitive of q31.h gives: floor on every
// narrowing, saturation where the scalar form saturates, 32-bit wrap of
// negation, the MIN x MIN case of the products. The "_coef" products leave out
// that case and are only used where one operand cannot be Q31_MIN.
//
// Everything here has internal linkage, so translation units built for
// different instruction sets can each have their own copy.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "base/q31.h"

#if AACDEC_SIMD_NEON
#include <arm_neon.h>
#elif AACDEC_SIMD_X86
#include <emmintrin.h>
#if AACDEC_SIMD_SSE41
#include <smmintrin.h>
#endif
#if AACDEC_SIMD_AVX2
#include <immintrin.h>
#endif
#endif

namespace aacdec {

#if AACDEC_SIMD
namespace dsp_vec {
namespace {

#if AACDEC_SIMD_NEON

struct V4 {
  typedef int32x4_t T;
  static constexpr int N = 4;

  static T load(const q31 *p) { return vld1q_s32(p); }
  static void store(q31 *p, T v) { vst1q_s32(p, v); }
  static T dup(q31 x) { return vdupq_n_s32(x); }
  static T rev(T v) {
    const T r = vrev64q_s32(v);
    return vextq_s32(r, r, 2);
  }
  // Lanes p[0], p[-1], p[-2], p[-3]; storer is its inverse.
  static T loadr(const q31 *p) { return rev(vld1q_s32(p - 3)); }
  static void storer(q31 *p, T v) { vst1q_s32(p - 3, rev(v)); }
  // Eight words from p: even ones to ev, odd ones to od; the "r" forms walk
  // backwards from p (p[0] even, p[-1] odd, ...).
  static void ld2(const q31 *p, T &ev, T &od) {
    const int32x4x2_t v = vld2q_s32(p);
    ev = v.val[0];
    od = v.val[1];
  }
  static void ld2r(const q31 *p, T &ev, T &od) {
    const int32x4x2_t v = vld2q_s32(p - 7);
    ev = rev(v.val[1]);
    od = rev(v.val[0]);
  }
  static void st2(q31 *p, T ev, T od) {
    int32x4x2_t v;
    v.val[0] = ev;
    v.val[1] = od;
    vst2q_s32(p, v);
  }
  static void st2r(q31 *p, T ev, T od) {
    int32x4x2_t v;
    v.val[0] = rev(od);
    v.val[1] = rev(ev);
    vst2q_s32(p - 7, v);
  }

  static T add(T a, T b) { return vaddq_s32(a, b); }
  static T sub(T a, T b) { return vsubq_s32(a, b); }
  static T neg(T a) { return vnegq_s32(a); }  // wraps: -MIN == MIN
  static T qneg(T a) { return vqnegq_s32(a); }  // saturates: -MIN == MAX
  static T qadd(T a, T b) { return vqaddq_s32(a, b); }
  static T qsub(T a, T b) { return vqsubq_s32(a, b); }
  static T dbl_sat(T a) { return vqaddq_s32(a, a); }

  // vqdmulh is floor(a b / 2^31), saturated only for MIN x MIN; halving it
  // (floor) gives floor(a b / 2^32), clearing bit 0 gives 2 floor(a b / 2^32).
  static T mulhi_coef(T a, T b) { return vshrq_n_s32(vqdmulhq_s32(a, b), 1); }
  static T mul_coef(T a, T b) { return vbicq_s32(vqdmulhq_s32(a, b), vdupq_n_s32(1)); }
  static T both_min(T a, T b) {
    const T m = vdupq_n_s32(Q31_MIN);
    return vreinterpretq_s32_u32(vandq_u32(vceqq_s32(a, m), vceqq_s32(b, m)));
  }
  // MIN x MIN: 0x3FFFFFFF | 0x40000000 and 0x7FFFFFFE | 1, both Q31_MAX.
  static T mulhi(T a, T b) {
    return vorrq_s32(mulhi_coef(a, b), vandq_s32(both_min(a, b), vdupq_n_s32(0x40000000)));
  }
  static T mul(T a, T b) { return vorrq_s32(mul_coef(a, b), vandq_s32(both_min(a, b), vdupq_n_s32(1))); }

  // q31_shr for any count: counts from 31 up all give the sign.
  static T shr(T a, uint32_t n) { return vshlq_s32(a, vdupq_n_s32(-(int32_t)(n > 31 ? 31 : n))); }
  // q31_shl_sat: vqshl saturates exactly when bits would be lost; every
  // count from 32 up saturates all nonzero values alike.
  static T shl_sat(T a, uint32_t n) { return vqshlq_s32(a, vdupq_n_s32((int32_t)(n > 32 ? 32 : n))); }

  // The PCM conversion of a doubled sample: nearest 16-bit value, ties away
  // from zero, 32767 at the top; the result is in the int16 range.
  static T round16(T x) {
    const T s = vshrq_n_s32(x, 31);
    const uint32x4_t m = vreinterpretq_u32_s32(vsubq_s32(veorq_s32(x, s), s));  // |x|, MIN -> 2^31
    uint32x4_t t = vshrq_n_u32(vaddq_u32(m, vdupq_n_u32(0x8000)), 16);
    t = vminq_u32(t, vreinterpretq_u32_s32(vsubq_s32(vdupq_n_s32(0x7FFF), s)));
    const T r = vreinterpretq_s32_u32(t);
    return vsubq_s32(veorq_s32(r, s), s);
  }
  static void store16(int16_t *p, T v) { vst1_s16(p, vmovn_s32(v)); }
  static void store16x2(int16_t *p, T a, T b) {
    int16x4x2_t v;
    v.val[0] = vmovn_s32(a);
    v.val[1] = vmovn_s32(b);
    vst2_s16(p, v);
  }

  // FFT helpers: magnitude for headroom masks, OR across lanes, 64-bit
  // halves of two registers, and (r2, i2, r3, i3) -> (r2, i2, i3, -r3).
  static T mag(T a) { return veorq_s32(a, vshrq_n_s32(a, 31)); }
  static T or_(T a, T b) { return vorrq_s32(a, b); }
  static uint32_t or_lanes(T a) {
    const int32x2_t h = vorr_s32(vget_low_s32(a), vget_high_s32(a));
    return (uint32_t)(vget_lane_s32(h, 0) | vget_lane_s32(h, 1));
  }
  static T lo64(T a, T b) { return vcombine_s32(vget_low_s32(a), vget_low_s32(b)); }
  static T hi64(T a, T b) { return vcombine_s32(vget_high_s32(a), vget_high_s32(b)); }
  // Even and odd words of a, b; and back.
  static void split(T a, T b, T &ev, T &od) {
    const int32x4x2_t v = vuzpq_s32(a, b);
    ev = v.val[0];
    od = v.val[1];
  }
  static void zip(T ev, T od, T &a, T &b) {
    const int32x4x2_t v = vzipq_s32(ev, od);
    a = v.val[0];
    b = v.val[1];
  }
  static T set_lane0(T a, q31 x) { return vsetq_lane_s32(x, a, 0); }
  static T times_minus_i_hi(T a) {
    const int32x2_t h = vrev64_s32(vget_high_s32(a));
    const int32x2_t m = vcreate_s32(0xFFFFFFFF00000000ull);
    return vcombine_s32(vget_low_s32(a), vsub_s32(veor_s32(h, m), m));
  }
};

#elif AACDEC_SIMD_X86

struct V4 {
  typedef __m128i T;
  static constexpr int N = 4;

  static T load(const q31 *p) { return _mm_loadu_si128((const __m128i *)p); }
  static void store(q31 *p, T v) { _mm_storeu_si128((__m128i *)p, v); }
  static T dup(q31 x) { return _mm_set1_epi32(x); }
  static T rev(T v) { return _mm_shuffle_epi32(v, 0x1B); }
  static T loadr(const q31 *p) { return rev(load(p - 3)); }
  static void storer(q31 *p, T v) { store(p - 3, rev(v)); }
  static void split(T a, T b, T &ev, T &od) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    ev = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    od = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  static void ld2(const q31 *p, T &ev, T &od) { split(load(p), load(p + 4), ev, od); }
  static void ld2r(const q31 *p, T &ev, T &od) { split(loadr(p), loadr(p - 4), ev, od); }
  static void st2(q31 *p, T ev, T od) {
    store(p, _mm_unpacklo_epi32(ev, od));
    store(p + 4, _mm_unpackhi_epi32(ev, od));
  }
  static void st2r(q31 *p, T ev, T od) {
    storer(p, _mm_unpacklo_epi32(ev, od));
    storer(p - 4, _mm_unpackhi_epi32(ev, od));
  }

  // mask ? a : b, mask lanes all ones or all zeros.
  static T sel(T mask, T a, T b) {
#if AACDEC_SIMD_SSE41
    return _mm_blendv_epi8(b, a, mask);
#else
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
#endif
  }
  // The saturation value for the sign of a: MAX for a >= 0, MIN below.
  static T sat_of(T a) { return _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(Q31_MAX)); }

  static T add(T a, T b) { return _mm_add_epi32(a, b); }
  static T sub(T a, T b) { return _mm_sub_epi32(a, b); }
  static T neg(T a) { return _mm_sub_epi32(_mm_setzero_si128(), a); }
  // Only MIN has itself as negation with the sign bit set in both.
  static T qneg(T a) {
    const T r = _mm_sub_epi32(_mm_setzero_si128(), a);
    return _mm_xor_si128(r, _mm_srai_epi32(_mm_and_si128(r, a), 31));
  }
  static T qadd(T a, T b) {
    const T s = _mm_add_epi32(a, b);
    const T ov = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, s), _mm_xor_si128(b, s)), 31);
    return sel(ov, sat_of(a), s);
  }
  static T qsub(T a, T b) {
    const T s = _mm_sub_epi32(a, b);
    const T ov = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, s)), 31);
    return sel(ov, sat_of(a), s);
  }
  static T dbl_sat(T a) {
    const T s = _mm_add_epi32(a, a);
    return sel(_mm_srai_epi32(_mm_xor_si128(a, s), 31), sat_of(a), s);
  }

  // High words of the exact signed products; MIN x MIN gives 0x40000000.
  static T mulhi_raw(T a, T b) {
#if AACDEC_SIMD_SSE41
    const T p02 = _mm_mul_epi32(a, b);
    const T p13 = _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
#else
    const T p02 = _mm_mul_epu32(a, b);
    const T p13 = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
#endif
    const T h02 = _mm_shuffle_epi32(p02, _MM_SHUFFLE(3, 1, 3, 1));
    const T h13 = _mm_shuffle_epi32(p13, _MM_SHUFFLE(3, 1, 3, 1));
    const T h = _mm_unpacklo_epi32(h02, h13);
#if AACDEC_SIMD_SSE41
    return h;
#else
    // Unsigned to signed high word: subtract b where a < 0 and a where b < 0.
    const T ca = _mm_and_si128(_mm_srai_epi32(a, 31), b);
    const T cb = _mm_and_si128(_mm_srai_epi32(b, 31), a);
    return _mm_sub_epi32(_mm_sub_epi32(h, ca), cb);
#endif
  }
  static T mulhi_coef(T a, T b) { return mulhi_raw(a, b); }
  static T mul_coef(T a, T b) { return _mm_slli_epi32(mulhi_raw(a, b), 1); }
  static T both_min(T a, T b) {
    const T m = _mm_set1_epi32(Q31_MIN);
    return _mm_and_si128(_mm_cmpeq_epi32(a, m), _mm_cmpeq_epi32(b, m));
  }
  static T mulhi(T a, T b) { return sel(both_min(a, b), _mm_set1_epi32(Q31_MAX), mulhi_raw(a, b)); }
  static T mul(T a, T b) { return sel(both_min(a, b), _mm_set1_epi32(Q31_MAX), mul_coef(a, b)); }

  static T shr(T a, uint32_t n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128((int)(n > 31 ? 31 : n))); }
  // Saturate where shifting back does not restore the value. A count of 31
  // already saturates everything but 0 and -1, and those give the same
  // result (0, Q31_MIN) for every larger count, so counts are capped at 31.
  static T shl_sat(T a, uint32_t n) {
    const T c = _mm_cvtsi32_si128((int)(n > 31 ? 31 : n));
    const T s = _mm_sll_epi32(a, c);
    const T kept = _mm_cmpeq_epi32(_mm_sra_epi32(s, c), a);
    return sel(kept, s, sat_of(a));
  }

  static T round16(T x) {
    const T s = _mm_srai_epi32(x, 31);
    const T m = _mm_sub_epi32(_mm_xor_si128(x, s), s);  // |x|, MIN -> 2^31 (unsigned)
    T t = _mm_srli_epi32(_mm_add_epi32(m, _mm_set1_epi32(0x8000)), 16);
    const T lim = _mm_sub_epi32(_mm_set1_epi32(0x7FFF), s);  // 0x7FFF, or 0x8000 below zero
#if AACDEC_SIMD_SSE41
    t = _mm_min_epi32(t, lim);
#else
    t = sel(_mm_cmpgt_epi32(t, lim), lim, t);
#endif
    return _mm_sub_epi32(_mm_xor_si128(t, s), s);
  }
  static void store16(int16_t *p, T v) { _mm_storel_epi64((__m128i *)p, _mm_packs_epi32(v, v)); }
  static void store16x2(int16_t *p, T a, T b) {
    _mm_storeu_si128((__m128i *)p, _mm_packs_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b)));
  }

  static T mag(T a) { return _mm_xor_si128(a, _mm_srai_epi32(a, 31)); }
  static T or_(T a, T b) { return _mm_or_si128(a, b); }
  static uint32_t or_lanes(T a) {
    a = _mm_or_si128(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2)));
    a = _mm_or_si128(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
    return (uint32_t)_mm_cvtsi128_si32(a);
  }
  static T lo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
  static T hi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
  static void zip(T ev, T od, T &a, T &b) {
    a = _mm_unpacklo_epi32(ev, od);
    b = _mm_unpackhi_epi32(ev, od);
  }
  static T set_lane0(T a, q31 x) {
    return _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(a), _mm_castsi128_ps(_mm_cvtsi32_si128(x))));
  }
  static T times_minus_i_hi(T a) {
    const T m = _mm_set_epi32(-1, 0, 0, 0);
    const T v = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 1, 0));
    return _mm_sub_epi32(_mm_xor_si128(v, m), m);
  }
};

#if AACDEC_SIMD_AVX2
// Eight lanes, for the element-wise kernels.
struct V8 {
  typedef __m256i T;
  static constexpr int N = 8;

  static T load(const q31 *p) { return _mm256_loadu_si256((const __m256i *)p); }
  static void store(q31 *p, T v) { _mm256_storeu_si256((__m256i *)p, v); }
  static T dup(q31 x) { return _mm256_set1_epi32(x); }
  static T rev(T v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
  static T loadr(const q31 *p) { return rev(load(p - 7)); }
  static void storer(q31 *p, T v) { store(p - 7, rev(v)); }

  static T sel(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }
  static T sat_of(T a) { return _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(Q31_MAX)); }

  static T add(T a, T b) { return _mm256_add_epi32(a, b); }
  static T sub(T a, T b) { return _mm256_sub_epi32(a, b); }
  static T neg(T a) { return _mm256_sub_epi32(_mm256_setzero_si256(), a); }
  static T qneg(T a) {
    const T r = _mm256_sub_epi32(_mm256_setzero_si256(), a);
    return _mm256_xor_si256(r, _mm256_srai_epi32(_mm256_and_si256(r, a), 31));
  }
  static T qadd(T a, T b) {
    const T s = _mm256_add_epi32(a, b);
    const T ov = _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, s), _mm256_xor_si256(b, s)), 31);
    return sel(ov, sat_of(a), s);
  }
  static T qsub(T a, T b) {
    const T s = _mm256_sub_epi32(a, b);
    const T ov = _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, s)), 31);
    return sel(ov, sat_of(a), s);
  }
  static T dbl_sat(T a) {
    const T s = _mm256_add_epi32(a, a);
    return sel(_mm256_srai_epi32(_mm256_xor_si256(a, s), 31), sat_of(a), s);
  }

  static T mulhi_raw(T a, T b) {
    const T p02 = _mm256_mul_epi32(a, b);
    const T p13 = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    const T h02 = _mm256_shuffle_epi32(p02, _MM_SHUFFLE(3, 1, 3, 1));
    const T h13 = _mm256_shuffle_epi32(p13, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_unpacklo_epi32(h02, h13);
  }
  static T mulhi_coef(T a, T b) { return mulhi_raw(a, b); }
  static T mul_coef(T a, T b) { return _mm256_slli_epi32(mulhi_raw(a, b), 1); }
  static T both_min(T a, T b) {
    const T m = _mm256_set1_epi32(Q31_MIN);
    return _mm256_and_si256(_mm256_cmpeq_epi32(a, m), _mm256_cmpeq_epi32(b, m));
  }
  static T mulhi(T a, T b) { return sel(both_min(a, b), _mm256_set1_epi32(Q31_MAX), mulhi_raw(a, b)); }
  static T mul(T a, T b) { return sel(both_min(a, b), _mm256_set1_epi32(Q31_MAX), mul_coef(a, b)); }

  static T shr(T a, uint32_t n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128((int)(n > 31 ? 31 : n))); }
  static T shl_sat(T a, uint32_t n) {
    const __m128i c = _mm_cvtsi32_si128((int)(n > 31 ? 31 : n));
    const T s = _mm256_sll_epi32(a, c);
    const T kept = _mm256_cmpeq_epi32(_mm256_sra_epi32(s, c), a);
    return sel(kept, s, sat_of(a));
  }
};
#endif

#endif

// The widest set for element-wise kernels.
#if AACDEC_SIMD_AVX2
typedef V8 VW;
#else
typedef V4 VW;
#endif

}  // namespace
}  // namespace dsp_vec
#endif

}  // namespace aacdec
