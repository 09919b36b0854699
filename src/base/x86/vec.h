// The four-lane set on SSE2 / SSE4.1 and, in AVX2 builds, the eight-lane set
// (x86-64). Included by base/vec.h, which says what every lane operation must
// give.
#pragma once

#include <emmintrin.h>
#if AACDEC_SIMD_SSE41
#include <smmintrin.h>
#endif
#if AACDEC_SIMD_AVX2
#include <immintrin.h>
#endif

#include <cstdint>

#include "base/q31.h"

namespace aacdec {
namespace simd {
namespace {

struct V4 {
  typedef __m128i T;
  static constexpr int N = 4;
  // The saturating doubling takes several operations (see lane_ops).
  static constexpr bool CHEAP_DBL_SAT = false;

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
  // Four consecutive words in the lane order of ld2 (which keeps it).
  static T load_pairs(const q31 *p) { return load(p); }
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
  // The same choice by the sign bit of each lane of m alone.
  static T sel_sign(T m, T a, T b) {
#if AACDEC_SIMD_SSE41
    return _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(b), _mm_castsi128_ps(a), _mm_castsi128_ps(m)));
#else
    return sel(_mm_srai_epi32(m, 31), a, b);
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
  // Overflow shows in the sign bit of the xor terms.
  static T qadd(T a, T b) {
    const T s = _mm_add_epi32(a, b);
    return sel_sign(_mm_and_si128(_mm_xor_si128(a, s), _mm_xor_si128(b, s)), sat_of(a), s);
  }
  static T qsub(T a, T b) {
    const T s = _mm_sub_epi32(a, b);
    return sel_sign(_mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, s)), sat_of(a), s);
  }
  static T dbl_sat(T a) {
    const T s = _mm_add_epi32(a, a);
    return sel_sign(_mm_xor_si128(a, s), sat_of(a), s);
  }

  // High words of the exact signed products; MIN x MIN gives 0x40000000.
  // mulhi_words has the high words of the products the set multiplies:
  // signed ones with SSE4.1, unsigned ones without, which mulhi_raw
  // corrects.
  static T mulhi_words(T a, T b) {
#if AACDEC_SIMD_SSE41
    const T p02 = _mm_mul_epi32(a, b);
    const T p13 = _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
#else
    const T p02 = _mm_mul_epu32(a, b);
    const T p13 = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
#endif
#if AACDEC_SIMD_SSE41
    // The high words of the even products moved down, those of the odd
    // products in place.
    return _mm_blend_epi16(_mm_srli_epi64(p02, 32), p13, 0xCC);
#else
    const T h02 = _mm_shuffle_epi32(p02, _MM_SHUFFLE(3, 1, 3, 1));
    const T h13 = _mm_shuffle_epi32(p13, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_unpacklo_epi32(h02, h13);
#endif
  }
  static T mulhi_raw(T a, T b) {
#if AACDEC_SIMD_SSE41
    return mulhi_words(a, b);
#else
    // Unsigned to signed high word: subtract b where a < 0 and a where b < 0.
    const T ca = _mm_and_si128(_mm_srai_epi32(a, 31), b);
    const T cb = _mm_and_si128(_mm_srai_epi32(b, 31), a);
    return _mm_sub_epi32(_mm_sub_epi32(mulhi_words(a, b), ca), cb);
#endif
  }
  static T mulhi_coef(T a, T b) { return mulhi_raw(a, b); }
  // b >= 0 (and not both MIN): SSE2 needs one correction less.
  static T mulhi_pos(T a, T b) {
#if AACDEC_SIMD_SSE41
    return mulhi_words(a, b);
#else
    return _mm_sub_epi32(mulhi_words(a, b), _mm_and_si128(_mm_srai_epi32(a, 31), b));
#endif
  }
  // mulhi_pos(a, b) - mulhi_pos(c, d) (b, d >= 0), wrapping. Without
  // SSE4.1 the high words are gathered in the lane order 0 2 1 3 (one
  // shuffle a product instead of three), the difference put back in order
  // once, and both sign corrections taken off together.
  static T mulhi_pos_diff(T a, T b, T c, T d) {
#if AACDEC_SIMD_SSE41
    return _mm_sub_epi32(mulhi_words(a, b), mulhi_words(c, d));
#else
    const __m128 p02 = _mm_castsi128_ps(_mm_mul_epu32(a, b));
    const __m128 p13 = _mm_castsi128_ps(_mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)));
    const __m128 q02 = _mm_castsi128_ps(_mm_mul_epu32(c, d));
    const __m128 q13 = _mm_castsi128_ps(_mm_mul_epu32(_mm_srli_epi64(c, 32), _mm_srli_epi64(d, 32)));
    const T hp = _mm_castps_si128(_mm_shuffle_ps(p02, p13, _MM_SHUFFLE(3, 1, 3, 1)));
    const T hq = _mm_castps_si128(_mm_shuffle_ps(q02, q13, _MM_SHUFFLE(3, 1, 3, 1)));
    const T diff = _mm_shuffle_epi32(_mm_sub_epi32(hp, hq), _MM_SHUFFLE(3, 1, 2, 0));
    const T corr = _mm_sub_epi32(_mm_and_si128(_mm_srai_epi32(a, 31), b), _mm_and_si128(_mm_srai_epi32(c, 31), d));
    return _mm_sub_epi32(diff, corr);
#endif
  }
  static T mul_coef(T a, T b) { return _mm_slli_epi32(mulhi_raw(a, b), 1); }
  static T both_min(T a, T b) {
    const T m = _mm_set1_epi32(Q31_MIN);
    return _mm_and_si128(_mm_cmpeq_epi32(a, m), _mm_cmpeq_epi32(b, m));
  }
  static T mulhi(T a, T b) { return sel(both_min(a, b), _mm_set1_epi32(Q31_MAX), mulhi_raw(a, b)); }
  static T mul(T a, T b) { return sel(both_min(a, b), _mm_set1_epi32(Q31_MAX), mul_coef(a, b)); }

  static T shr(T a, uint32_t n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128((int)(n > 31 ? 31 : n))); }
  // Left shift by n <= 31 of values that fit it (no saturation).
  static T shl(T a, uint32_t n) { return _mm_sll_epi32(a, _mm_cvtsi32_si128((int)n)); }
  // Saturate where shifting back does not restore the value. A count of 31
  // already saturates everything but 0 and -1, and those give the same
  // result (0, Q31_MIN) for every larger count, so counts are capped at 31.
  static T shl_sat(T a, uint32_t n) {
    const T c = _mm_cvtsi32_si128((int)(n > 31 ? 31 : n));
    const T s = _mm_sll_epi32(a, c);
    const T kept = _mm_cmpeq_epi32(_mm_sra_epi32(s, c), a);
    return sel(kept, s, sat_of(a));
  }

  // The PCM sample of x: q31_dbl_sat(x) rounded to 16 bits, ties away from
  // zero, as x / 2^15 rounded the same way, before the 16-bit saturation
  // (which the stores below do, and which covers the doubling's). Samples
  // from 0x7FFF0000 up all give 32767 or more, so the first form takes them
  // there and the sum cannot wrap; SSE2 adds the carry to the top bits
  // instead.
  static T pcm_round(T x) {
    const T neg = _mm_srai_epi32(x, 31);  // -1 moves ties below zero away from it
#if AACDEC_SIMD_SSE41
    const T y = _mm_min_epi32(x, _mm_set1_epi32(0x7FFF0000));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(y, _mm_set1_epi32(0x4000)), neg), 15);
#else
    const T low = _mm_and_si128(x, _mm_set1_epi32(0x7FFF));
    const T carry = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(low, _mm_set1_epi32(0x4000)), neg), 15);
    return _mm_add_epi32(_mm_srai_epi32(x, 15), carry);
#endif
  }
  // Saturating to 16 bits: four samples, and two planes' four interleaved.
  static void store16(int16_t *p, T v) { _mm_storel_epi64((__m128i *)p, _mm_packs_epi32(v, v)); }
  static void store16x2(int16_t *p, T a, T b) {
    _mm_storeu_si128((__m128i *)p, _mm_packs_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b)));
  }

  // |a| wrapping (MIN stays MIN, 2^31 read unsigned); whether a lane has a
  // bit of mask set; l with the sign of q (for q = 0 either l or 0: callers
  // pass l = 0 there).
  static T abs_(T a) {
#if AACDEC_SIMD_SSE41
    return _mm_abs_epi32(a);
#else
    const T s = _mm_srai_epi32(a, 31);
    return _mm_sub_epi32(_mm_xor_si128(a, s), s);
#endif
  }
  static bool any_bits(T a, uint32_t mask) {
#if AACDEC_SIMD_SSE41
    return !_mm_testz_si128(a, _mm_set1_epi32((int)mask));
#else
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(a, _mm_set1_epi32((int)mask)), _mm_setzero_si128())) !=
           0xFFFF;
#endif
  }
  static T copy_sign(T l, T q) {
#if AACDEC_SIMD_SSE41
    return _mm_sign_epi32(l, q);
#else
    const T s = _mm_srai_epi32(q, 31);
    return _mm_sub_epi32(_mm_xor_si128(l, s), s);
#endif
  }
  // min(floor(table[i] * 2^(left - right)), Q31_MAX) for the lane indices i,
  // table entries below 2^38, left <= 24, right <= 63.
  static T lookup_scaled(const uint64_t *table, T i, int32_t left, int32_t right) {
    const __m128i cl = _mm_cvtsi32_si128(left), cr = _mm_cvtsi32_si128(right);
#if AACDEC_SIMD_AVX2
    __m256i v = _mm256_i32gather_epi64((const long long *)table, i, 8);
    v = _mm256_srl_epi64(_mm256_sll_epi64(v, cl), cr);
    const __m256i max = _mm256_set1_epi64x(Q31_MAX);
    v = _mm256_blendv_epi8(v, max, _mm256_cmpgt_epi64(v, max));
    const __m128 f0 = _mm_castsi128_ps(_mm256_castsi256_si128(v));
    const __m128 f1 = _mm_castsi128_ps(_mm256_extracti128_si256(v, 1));
    return _mm_castps_si128(_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)));
#else
    const uint32_t i0 = (uint32_t)_mm_cvtsi128_si32(i);
    const uint32_t i1 = (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1));
    const uint32_t i2 = (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 2));
    const uint32_t i3 = (uint32_t)_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 3));
    __m128i v01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(table + i0)),
                                     _mm_loadl_epi64((const __m128i *)(table + i1)));
    __m128i v23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(table + i2)),
                                     _mm_loadl_epi64((const __m128i *)(table + i3)));
    v01 = _mm_srl_epi64(_mm_sll_epi64(v01, cl), cr);
    v23 = _mm_srl_epi64(_mm_sll_epi64(v23, cl), cr);
    // A lane saturates when its upper word or bit 31 of its lower word is
    // set (the upper word stays below 2^30); setting every bit of such a
    // lane and then clearing bit 31 gives Q31_MAX.
    const __m128 f01 = _mm_castsi128_ps(v01), f23 = _mm_castsi128_ps(v23);
    const T lo = _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0)));
    const T hi = _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1)));
    const T over = _mm_cmpgt_epi32(_mm_or_si128(hi, _mm_srli_epi32(lo, 31)), _mm_setzero_si128());
    return _mm_and_si128(_mm_or_si128(lo, over), _mm_set1_epi32(Q31_MAX));
#endif
  }

  static T mag(T a) { return _mm_xor_si128(a, _mm_srai_epi32(a, 31)); }
  static T or_(T a, T b) { return _mm_or_si128(a, b); }
  static T xor_(T a, T b) { return _mm_xor_si128(a, b); }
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
  // (re, im) -> (im, -re) for both complex values.
  static T times_minus_i(T a) {
    const T m = _mm_set_epi32(-1, 0, -1, 0);
    const T v = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_sub_epi32(_mm_xor_si128(v, m), m);
  }
};

#if AACDEC_SIMD_AVX2
// Eight lanes.
struct V8 {
  typedef __m256i T;
  static constexpr int N = 8;
  static constexpr bool CHEAP_DBL_SAT = false;

  static T load(const q31 *p) { return _mm256_loadu_si256((const __m256i *)p); }
  static void store(q31 *p, T v) { _mm256_storeu_si256((__m256i *)p, v); }
  static T dup(q31 x) { return _mm256_set1_epi32(x); }
  static T rev(T v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
  static T loadr(const q31 *p) { return rev(load(p - 7)); }
  static void storer(q31 *p, T v) { store(p - 7, rev(v)); }

  static T sel(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }
  static T sel_sign(T m, T a, T b) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(b), _mm256_castsi256_ps(a), _mm256_castsi256_ps(m)));
  }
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
    return sel_sign(_mm256_and_si256(_mm256_xor_si256(a, s), _mm256_xor_si256(b, s)), sat_of(a), s);
  }
  static T qsub(T a, T b) {
    const T s = _mm256_sub_epi32(a, b);
    return sel_sign(_mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, s)), sat_of(a), s);
  }
  static T dbl_sat(T a) {
    const T s = _mm256_add_epi32(a, a);
    return sel_sign(_mm256_xor_si256(a, s), sat_of(a), s);
  }

  static T mulhi_raw(T a, T b) {
    const T p02 = _mm256_mul_epi32(a, b);
    const T p13 = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return _mm256_blend_epi32(_mm256_srli_epi64(p02, 32), p13, 0xAA);
  }
  static T mulhi_coef(T a, T b) { return mulhi_raw(a, b); }
  static T mulhi_pos(T a, T b) { return mulhi_raw(a, b); }
  static T mulhi_pos_diff(T a, T b, T c, T d) { return _mm256_sub_epi32(mulhi_raw(a, b), mulhi_raw(c, d)); }
  static T mul_coef(T a, T b) { return _mm256_slli_epi32(mulhi_raw(a, b), 1); }
  static T both_min(T a, T b) {
    const T m = _mm256_set1_epi32(Q31_MIN);
    return _mm256_and_si256(_mm256_cmpeq_epi32(a, m), _mm256_cmpeq_epi32(b, m));
  }
  static T mulhi(T a, T b) { return sel(both_min(a, b), _mm256_set1_epi32(Q31_MAX), mulhi_raw(a, b)); }
  static T mul(T a, T b) { return sel(both_min(a, b), _mm256_set1_epi32(Q31_MAX), mul_coef(a, b)); }

  static T shr(T a, uint32_t n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128((int)(n > 31 ? 31 : n))); }
  static T shl(T a, uint32_t n) { return _mm256_sll_epi32(a, _mm_cvtsi32_si128((int)n)); }
  static T shl_sat(T a, uint32_t n) {
    const __m128i c = _mm_cvtsi32_si128((int)(n > 31 ? 31 : n));
    const T s = _mm256_sll_epi32(a, c);
    const T kept = _mm256_cmpeq_epi32(_mm256_sra_epi32(s, c), a);
    return sel(kept, s, sat_of(a));
  }

  static T pcm_round(T x) {
    const T neg = _mm256_srai_epi32(x, 31);
    const T y = _mm256_min_epi32(x, _mm256_set1_epi32(0x7FFF0000));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(0x4000)), neg), 15);
  }
  static void store16(int16_t *p, T v) {
    _mm_storeu_si128((__m128i *)p, _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  // Within each half: a0 b0 a1 b1 a2 b2 a3 b3, then a4 b4 ... b7.
  static void store16x2(int16_t *p, T a, T b) {
    _mm256_storeu_si256((__m256i *)p, _mm256_packs_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b)));
  }

  static T abs_(T a) { return _mm256_abs_epi32(a); }
  static bool any_bits(T a, uint32_t mask) { return !_mm256_testz_si256(a, _mm256_set1_epi32((int)mask)); }
  static T copy_sign(T l, T q) { return _mm256_sign_epi32(l, q); }
  static T lookup_scaled(const uint64_t *table, T i, int32_t left, int32_t right) {
    const __m128i cl = _mm_cvtsi32_si128(left), cr = _mm_cvtsi32_si128(right);
    const __m256i max = _mm256_set1_epi64x(Q31_MAX);
    __m256i v0 = _mm256_i32gather_epi64((const long long *)table, _mm256_castsi256_si128(i), 8);
    __m256i v1 = _mm256_i32gather_epi64((const long long *)table, _mm256_extracti128_si256(i, 1), 8);
    v0 = _mm256_srl_epi64(_mm256_sll_epi64(v0, cl), cr);
    v1 = _mm256_srl_epi64(_mm256_sll_epi64(v1, cl), cr);
    v0 = _mm256_blendv_epi8(v0, max, _mm256_cmpgt_epi64(v0, max));
    v1 = _mm256_blendv_epi8(v1, max, _mm256_cmpgt_epi64(v1, max));
    // Low words: v0 0 1, v1 0 1 | v0 2 3, v1 2 3; then the halves in order.
    const __m256 f = _mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(f), _MM_SHUFFLE(3, 1, 2, 0));
  }

  // Sixteen words a, b (a first): even ones to ev, odd ones to od; zip is
  // the inverse. The lanes come in the order 0 1 4 5 2 3 6 7 of the values
  // (the shuffles work within each 128-bit half), which costs nothing as
  // long as everything lane-wise is in that order: load_pairs loads eight
  // consecutive words in it.
  static void split(T a, T b, T &ev, T &od) {
    const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
    ev = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    od = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  static void zip(T ev, T od, T &a, T &b) {
    a = _mm256_unpacklo_epi32(ev, od);
    b = _mm256_unpackhi_epi32(ev, od);
  }
  static T load_pairs(const q31 *p) { return _mm256_permute4x64_epi64(load(p), _MM_SHUFFLE(3, 1, 2, 0)); }
  // As in the four-lane set: the "r" forms walk backwards from p.
  static void ld2(const q31 *p, T &ev, T &od) { split(load(p), load(p + 8), ev, od); }
  static void ld2r(const q31 *p, T &ev, T &od) { split(loadr(p), loadr(p - 8), ev, od); }
  static void st2(q31 *p, T ev, T od) {
    T a, b;
    zip(ev, od, a, b);
    store(p, a);
    store(p + 8, b);
  }
  static void st2r(q31 *p, T ev, T od) {
    T a, b;
    zip(ev, od, a, b);
    storer(p, a);
    storer(p - 8, b);
  }

  // FFT helpers, as in the four-lane set; lo64 and hi64 work within each
  // 128-bit half, halves_lo and halves_hi join the low or the high halves
  // of two registers.
  static T mag(T a) { return _mm256_xor_si256(a, _mm256_srai_epi32(a, 31)); }
  static T or_(T a, T b) { return _mm256_or_si256(a, b); }
  static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
  static uint32_t or_lanes(T a) {
    return V4::or_lanes(_mm_or_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }
  static T lo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  static T hi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  static T halves_lo(T a, T b) { return _mm256_permute2x128_si256(a, b, 0x20); }
  static T halves_hi(T a, T b) { return _mm256_permute2x128_si256(a, b, 0x31); }
  static T times_minus_i(T a) {
    const T m = _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1);
    const T v = _mm256_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_sub_epi32(_mm256_xor_si256(v, m), m);
  }
};
#endif

}  // namespace
}  // namespace simd
}  // namespace aacdec
