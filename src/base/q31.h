// Fixed-point q31 primitives: signed 32-bit fractions, 64-bit intermediates,
// floor on every narrowing, saturation as the only correction. Everything is
// inline and straight-line so the inner loops of the filterbank stay flat.
//
// The "_coef" products are for loops where one operand is a coefficient (a
// gain constant, a twiddle, a window or rotation entry), never Q31_MIN: they
// leave out the MIN x MIN case and give the same result as the general form
// whenever that holds. q31_sat_branchless is q31_sat written as two selects,
// for inner loops that must compile without branches.
//
// A checked build (-DAACDEC_CHECKED=ON, base/checked.h) makes every primitive
// verify its preconditions and count the saturations that engage; the
// shipped build compiles the same primitives without either.
#pragma once

#include <cstdint>

#include "base/checked.h"

namespace aacdec {

typedef int32_t q31;

constexpr q31 Q31_MAX = 0x7FFFFFFF;
constexpr q31 Q31_MIN = -0x7FFFFFFF - 1;

// Clamp a 64-bit value to the q31 range.
static inline q31 q31_sat(int64_t v) {
  AACDEC_NOTE_IF(v > (int64_t)Q31_MAX || v < (int64_t)Q31_MIN, CK_SAT);
  if (v > (int64_t)Q31_MAX) return Q31_MAX;
  if (v < (int64_t)Q31_MIN) return Q31_MIN;
  return (q31)v;
}

// High word of the exact product: floor(a*b / 2^32). The one product that
// does not fit (MIN x MIN) gives MAX.
static inline q31 q31_mul_hi(q31 a, q31 b) {
  AACDEC_NOTE_IF(a == Q31_MIN && b == Q31_MIN, CK_MUL_HI_MIN_MIN);
  if (a == Q31_MIN && b == Q31_MIN) return Q31_MAX;
  return (q31)(((int64_t)a * (int64_t)b) >> 32);
}

// Full-scale product as the doubled high word; its lowest bit is always 0.
static inline q31 q31_mul(q31 a, q31 b) {
  AACDEC_NOTE_IF(a == Q31_MIN && b == Q31_MIN, CK_MUL_MIN_MIN);
  if (a == Q31_MIN && b == Q31_MIN) return Q31_MAX;
  return (q31)((uint32_t)(((int64_t)a * (int64_t)b) >> 32) << 1);
}

static inline q31 q31_add_sat(int64_t a, int64_t b) { return q31_sat(a + b); }
static inline q31 q31_sub_sat(int64_t a, int64_t b) { return q31_sat(a - b); }

static inline q31 q31_dbl_sat(q31 x) {
  AACDEC_NOTE_IF(x > 0x3FFFFFFF || x < -0x40000000, CK_DBL_SAT);
  if (x > 0x3FFFFFFF) return Q31_MAX;
  if (x < -0x40000000) return Q31_MIN;
  return x * 2;
}

// Arithmetic shift right by any non-negative count (not reduced modulo 32).
static inline q31 q31_shr(q31 x, uint32_t n) {
  return n >= 31 ? (x < 0 ? -1 : 0) : (q31)(x >> n);
}

// Redundant sign bits: 31 for 0 and -1.
static inline int q31_norm(q31 x) {
  uint32_t m = (uint32_t)(x ^ (x >> 31));
  if (m == 0) return 31;
  return __builtin_clz(m) - 1;
}

// Left shift by n >= 1 with saturation when significant bits would be lost.
static inline q31 q31_shl_sat(q31 x, uint32_t n) {
  AACDEC_REQUIRE(n >= 1, CK_BAD_SHIFT);
  AACDEC_NOTE_IF(x != 0 && n > (uint32_t)q31_norm(x), CK_SHL_SAT);
  if (x == 0) return 0;
  if (n > (uint32_t)q31_norm(x)) return x < 0 ? Q31_MIN : Q31_MAX;
  return (q31)((uint32_t)x << n);
}

// Magnitude for headroom masks: x for x >= 0, -x - 1 for x < 0.
static inline uint32_t q31_mag(q31 x) { return (uint32_t)(x ^ (x >> 31)); }

static inline bool q31_near_full(uint32_t mask) { return (mask & 0x40000000u) != 0; }

// 32-bit wrapping negation: neg(Q31_MIN) == Q31_MIN.
static inline q31 q31_neg(q31 x) {
  AACDEC_NOTE_IF(x == Q31_MIN, CK_NEG_WRAP);
  return (q31)(0u - (uint32_t)x);
}

// Saturating negation: neg(Q31_MIN) == Q31_MAX.
static inline q31 q31_neg_sat(q31 x) {
  AACDEC_NOTE_IF(x == Q31_MIN, CK_NEG_SAT);
  return x == Q31_MIN ? Q31_MAX : -x;
}

// q31_mul_hi(a, b) where a or b is a coefficient, never Q31_MIN.
static inline q31 q31_mul_hi_coef(q31 a, q31 b) {
  AACDEC_REQUIRE(a != Q31_MIN || b != Q31_MIN, CK_BAD_COEF);
  return (q31)(((int64_t)a * (int64_t)b) >> 32);
}

// q31_mul(a, b) under the same condition.
static inline q31 q31_mul_coef(q31 a, q31 b) {
  AACDEC_REQUIRE(a != Q31_MIN || b != Q31_MIN, CK_BAD_COEF);
  return (q31)((uint32_t)(((int64_t)a * (int64_t)b) >> 32) << 1);
}

// q31_sat(v) as two selects (conditional moves, no branches).
static inline q31 q31_sat_branchless(int64_t v) {
  AACDEC_NOTE_IF(v > (int64_t)Q31_MAX || v < (int64_t)Q31_MIN, CK_SAT_BRANCHLESS);
  v = v < (int64_t)Q31_MIN ? (int64_t)Q31_MIN : v;
  v = v > (int64_t)Q31_MAX ? (int64_t)Q31_MAX : v;
  return (q31)v;
}

}  // namespace aacdec
