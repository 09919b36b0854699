// Forms of the q31 primitives for the filterbank's inner loops. They give the
// same results as their counterparts in q31.h under the stated condition and
// compile to straight-line code (conditional moves, no branches).
#pragma once

#include <cstdint>

#include "base/q31.h"

// q31_mul_hi(a, b) when a or b is known not to be Q31_MIN (a gain constant,
// a twiddle, a window or rotation entry), so the special case cannot arise.
static inline q31 q31_mul_hi_nm(q31 a, q31 b) { return (q31)(((int64_t)a * (int64_t)b) >> 32); }

// q31_mul(a, b) under the same condition.
static inline q31 q31_mul_nm(q31 a, q31 b) {
  return (q31)((uint32_t)(((int64_t)a * (int64_t)b) >> 32) << 1);
}

// q31_sat(v).
static inline q31 q31_sat_cm(int64_t v) {
  v = v < (int64_t)Q31_MIN ? (int64_t)Q31_MIN : v;
  v = v > (int64_t)Q31_MAX ? (int64_t)Q31_MAX : v;
  return (q31)v;
}
