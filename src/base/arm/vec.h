// The four-lane set on NEON (aarch64). Included by base/vec.h, which says
// what every lane operation must give.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "base/q31.h"

namespace aacdec {
namespace simd {
namespace {

struct V4 {
  typedef int32x4_t T;
  static constexpr int N = 4;
  // The saturating doubling is one instruction (see lane_ops).
  static constexpr bool CHEAP_DBL_SAT = true;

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
  // Four consecutive words in the lane order of ld2 (which keeps it).
  static T load_pairs(const q31 *p) { return vld1q_s32(p); }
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
  static T mulhi_pos(T a, T b) { return mulhi_coef(a, b); }
  static T mulhi_pos_diff(T a, T b, T c, T d) { return vsubq_s32(mulhi_coef(a, b), mulhi_coef(c, d)); }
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
  // Left shift by n <= 31 of values that fit it (no saturation); by the
  // lanes of n, each 0 .. 31.
  static T shl(T a, uint32_t n) { return vshlq_s32(a, vdupq_n_s32((int32_t)n)); }
  static T shl_by(T a, T n) { return vshlq_s32(a, n); }
  // q31_shl_sat: vqshl saturates exactly when bits would be lost; every
  // count from 32 up saturates all nonzero values alike.
  static T shl_sat(T a, uint32_t n) { return vqshlq_s32(a, vdupq_n_s32((int32_t)(n > 32 ? 32 : n))); }

  // The PCM sample of x: q31_dbl_sat(x) rounded to 16 bits, ties away from
  // zero, as x / 2^15 rounded the same way, before the 16-bit saturation
  // that the stores do. The rounding shift rounds ties up; one less below
  // zero (saturating, for MIN) turns that into away from zero.
  static T pcm_round(T x) { return vrshrq_n_s32(vqaddq_s32(x, vshrq_n_s32(x, 31)), 15); }
  // Saturating to 16 bits: four samples, and two planes' four interleaved.
  static void store16(int16_t *p, T v) { vst1_s16(p, vqmovn_s32(v)); }
  static void store16x2(int16_t *p, T a, T b) {
    int16x4x2_t v;
    v.val[0] = vqmovn_s32(a);
    v.val[1] = vqmovn_s32(b);
    vst2_s16(p, v);
  }

  // |a| wrapping (MIN stays MIN); whether a lane has a bit of mask set; l
  // with the sign of q (for q = 0 either l or 0: callers pass l = 0 there).
  static T abs_(T a) { return vabsq_s32(a); }
  static bool any_bits(T a, uint32_t mask) {
    return vmaxvq_u32(vandq_u32(vreinterpretq_u32_s32(a), vdupq_n_u32(mask))) != 0;
  }
  static T copy_sign(T l, T q) {
    const T s = vshrq_n_s32(q, 31);
    return vsubq_s32(veorq_s32(l, s), s);
  }
  // min(floor(table[i] * 2^(left - right)), Q31_MAX) for the lane indices i,
  // table entries below 2^38, left <= 24, right <= 63: one shift by a signed
  // count, then the saturating narrowing.
  static T lookup_scaled(const uint64_t *table, T i, int32_t left, int32_t right) {
    const int64x2_t k = vdupq_n_s64(left - right);
    const uint32x4_t u = vreinterpretq_u32_s32(i);
    uint64x2_t v01 = vcombine_u64(vld1_u64(table + vgetq_lane_u32(u, 0)), vld1_u64(table + vgetq_lane_u32(u, 1)));
    uint64x2_t v23 = vcombine_u64(vld1_u64(table + vgetq_lane_u32(u, 2)), vld1_u64(table + vgetq_lane_u32(u, 3)));
    v01 = vshlq_u64(v01, k);
    v23 = vshlq_u64(v23, k);
    return vcombine_s32(vqmovn_s64(vreinterpretq_s64_u64(v01)), vqmovn_s64(vreinterpretq_s64_u64(v23)));
  }

  // FFT helpers: magnitude for headroom masks, OR across lanes, 64-bit
  // halves of two registers.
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
  // (re, im) -> (im, -re) for both complex values.
  static T times_minus_i(T a) {
    const int32x4_t v = vrev64q_s32(a);
    const int32x4_t m = vcombine_s32(vcreate_s32(0xFFFFFFFF00000000ull), vcreate_s32(0xFFFFFFFF00000000ull));
    return vsubq_s32(veorq_s32(v, m), m);
  }
};

}  // namespace
}  // namespace simd
}  // namespace aacdec
