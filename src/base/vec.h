// Lane-wise q31 primitives on vector registers: V4 (128 bits, NEON or SSE2 /
// SSE4.1) and, in AVX2 builds, V8 (256 bits). Every operation gives, in each
// lane, exactly what the scalar primitive of q31.h gives: floor on every
// narrowing, saturation where the scalar form saturates, 32-bit wrap of
// negation, the MIN x MIN case of the products. The "_coef" products leave out
// that case and are only used where one operand cannot be Q31_MIN.
//
// The sets themselves are in arm/vec.h and x86/vec.h. Everything here has
// internal linkage, so translation units built for different instruction sets
// can each have their own copy. A vector kernel is a template on a lane set
// plus a plain function that picks the widest set the build has.
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"

#if AACDEC_SIMD_NEON
#include "base/arm/vec.h"
#elif AACDEC_SIMD_X86
#include "base/x86/vec.h"
#endif

#if AACDEC_SIMD
namespace aacdec {
namespace simd {
namespace {

// The widest set for element-wise kernels.
#if AACDEC_SIMD_AVX2
typedef V8 VW;
#else
typedef V4 VW;
#endif

// Products and overlap-add steps the kernels share. Every product in the
// kernels has a window, rotation or table entry as one operand, never
// Q31_MIN, so they use the products without the MIN x MIN case, exactly as the
// scalar kernels do.
//
// Why the 32-bit arithmetic is exact: a product without the special case lies
// in [-2^30, 2^30 - 1], so the sum or difference of two of them always fits in
// 32 bits (the scalar code's saturation of such a sum never engages), and
// sat(2 v) of a 32-bit v is the saturating doubling.
template <class V>
struct lane_ops {
  typedef typename V::T T;
  static T mul_hi(T a, T b) { return V::mulhi_coef(a, b); }
  // The same where b is also known not to be negative (twiddles, gain
  // constants, rotation entries): cheaper without SSE4.1.
  static T mul_hi_pos(T a, T b) { return V::mulhi_pos(a, b); }
  static T mul(T a, T b) { return V::mul_coef(a, b); }
  // sat(2 (p - q)) and sat(2 (sat(p - q) - r)) for high products p, q, r.
  static T dbl_diff(T p, T q) { return V::dbl_sat(V::sub(p, q)); }
  static T dbl_diff_sub(T p, T q, T r) { return V::dbl_sat(V::qsub(V::sub(p, q), r)); }
  // mul_hi_pos(a, b) - mul_hi_pos(c, d): exact, as above.
  static T diff_hi_pos(T a, T b, T c, T d) { return V::mulhi_pos_diff(a, b, c, d); }
  // Where the saturating doubling takes several operations (CHEAP_DBL_SAT
  // false), a kernel can double with wrapping instead, collecting in acc the
  // lanes where that overflowed (the sign bit of v ^ 2 v is set exactly
  // there), and run again with saturation when dbl_overflowed(acc): frames
  // within range never overflow, so they pay three operations a vector.
  static T dbl_tracked(T v, T &acc) {
    const T s = V::add(v, v);
    acc = V::or_(acc, V::xor_(v, s));
    return s;
  }
  static bool dbl_overflowed(T acc) { return (int32_t)V::or_lanes(acc) < 0; }
  // Whether values are near full scale (some magnitude reaches 2^30:
  // v >= 2^30 or v < -2^30) shows in the sign bit of v + 2^30, which wraps
  // exactly for those values: kernels OR these sums together (near_bits) and
  // test the sign bit of the result (near_full), two operations a value.
  static T near_bits(T v) { return V::add(v, V::dup(0x40000000)); }
  static bool near_full(T acc) { return (int32_t)V::or_lanes(acc) < 0; }
};

}  // namespace
}  // namespace simd
}  // namespace aacdec
#endif
