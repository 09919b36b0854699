// Non-negative pseudo floating point for the envelope adjuster: a 31-bit
// mantissa in [2^30, 2^31) (or 0) and a binary exponent, value m * 2^e.
// Products, quotients and square roots are exact integer routines rounded
// toward zero, so the results are the same on every platform.
#pragma once

#include <cstdint>

namespace aacdec {

struct sbr_pf {
  uint32_t m;
  int32_t e;
};

constexpr int32_t SBR_PF_ZERO_EXP = -100000;

static inline int sbr_clz64(uint64_t v) { return v ? __builtin_clzll(v) : 64; }

// v * 2^e, normalised.
static inline sbr_pf pf_make(uint64_t v, int32_t e) {
  if (v == 0) return {0u, SBR_PF_ZERO_EXP};
  const int lead = 63 - sbr_clz64(v);  // index of the top bit
  const int shift = lead - 30;
  if (shift > 0) return {(uint32_t)(v >> shift), e + shift};
  return {(uint32_t)(v << -shift), e + shift};
}

static inline bool pf_is_zero(sbr_pf a) { return a.m == 0; }

// The same representation: a function of the values gives the same result.
static inline bool pf_same(sbr_pf a, sbr_pf b) { return a.m == b.m && a.e == b.e; }

static inline sbr_pf pf_mul(sbr_pf a, sbr_pf b) {
  if (!a.m || !b.m) return {0u, SBR_PF_ZERO_EXP};
  return pf_make((uint64_t)a.m * b.m, a.e + b.e);
}

// a / b; b == 0 gives a huge value (the callers add an offset first).
static inline sbr_pf pf_div(sbr_pf a, sbr_pf b) {
  if (!a.m) return {0u, SBR_PF_ZERO_EXP};
  if (!b.m) return {0x7FFFFFFFu, 1000};
  return pf_make(((uint64_t)a.m << 32) / b.m, a.e - b.e - 32);
}

static inline sbr_pf pf_add(sbr_pf a, sbr_pf b) {
  if (!a.m) return b;
  if (!b.m) return a;
  if (a.e < b.e) {
    const sbr_pf t = a;
    a = b;
    b = t;
  }
  const int32_t d = a.e - b.e;
  if (d > 40) return a;
  // Both mantissas at 2^20 below their exponent keep 20 guard bits.
  const uint64_t sum = ((uint64_t)a.m << 20) + (((uint64_t)b.m << 20) >> d);
  return pf_make(sum, a.e - 20);
}

// Exact floor of the square root of a 64-bit value.
static constexpr uint64_t sbr_isqrt64(uint64_t v) {
  uint64_t r = 0;
  uint64_t bit = (uint64_t)1 << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

static inline sbr_pf pf_sqrt(sbr_pf a) {
  if (!a.m) return a;
  uint64_t m = a.m;
  int32_t e = a.e;
  if (e & 1) {
    m <<= 1;
    e -= 1;
  }
  return pf_make(sbr_isqrt64(m << 32), e / 2 - 16);
}

// a < b
static inline bool pf_less(sbr_pf a, sbr_pf b) {
  if (!a.m) return b.m != 0;
  if (!b.m) return false;
  if (a.e != b.e) return a.e < b.e;
  return a.m < b.m;
}

static inline sbr_pf pf_min(sbr_pf a, sbr_pf b) { return pf_less(b, a) ? b : a; }

static inline sbr_pf pf_from_int(uint64_t v) { return pf_make(v, 0); }

// 2^(n / 2) for any integer n.
static inline sbr_pf pf_pow2_half(int32_t n) {
  const int32_t whole = n >> 1;  // floor
  if (n & 1) return {1518500249u, whole - 30};  // sqrt(2) * 2^30
  return {1u << 30, whole - 30};
}

// Scale of a gain for a product with a 32-bit sample: the value as a
// mantissa and a right shift, m * 2^e = mant >> shift, with shift >= 0.
// Gains so large that the shift would be negative are clipped to the
// largest representable factor.
struct sbr_gain {
  uint32_t mant;
  uint32_t shift;
};

static inline sbr_gain pf_to_gain(sbr_pf a) {
  if (!a.m) return {0u, 63u};
  int32_t shift = -a.e;
  if (shift < 0) return {0x7FFFFFFFu, 0u};
  if (shift > 63) shift = 63;
  return {a.m, (uint32_t)shift};
}

static inline int32_t sbr_sat32(int64_t v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
  return (int32_t)v;
}

// x * gain, saturated.
static inline int32_t sbr_apply_gain(int32_t x, sbr_gain g) {
  const int64_t p = (int64_t)x * (int64_t)g.mant;
  return sbr_sat32(g.shift >= 63 ? (p < 0 ? -1 : 0) : (p >> g.shift));
}

}  // namespace aacdec
