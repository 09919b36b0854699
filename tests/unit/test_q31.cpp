// q31 primitives: the listed special cases, and randomised checks against
// plain 64-bit reference formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "base/q31.h"

using namespace aacdec;

namespace {

// Shifts right rounding towards minus infinity, so -3 by 1 gives -2. From 63 places on only the
// sign is left, and answering that directly also keeps the shift count valid for 64 bits.
int64_t ref_floor_shift(int64_t v, int n) { return n >= 63 ? (v < 0 ? -1 : 0) : (v >> n); }

// Counts how many places x can move left without changing sign. Negative values are complemented
// first, so both signs reduce to finding the highest set bit: -2^30 becomes 0x3FFFFFFF, whose top
// bit is 29, giving 1. For 0 and -1 no bit is set and the answer is 31.
int ref_norm(int32_t x) {
  uint32_t m = (uint32_t)(x ^ (x >> 31));
  for (int b = 31; b >= 0; --b)
    if (m & (1u << b)) return 30 - b;
  return 31;
}

// The calls run while the table is built and the loop only compares. Two rules explain the less
// obvious rows. q31_mul doubles the already floored high word, so its low bit is lost and -1 x 1
// gives 2 x -1 = -2. MIN x MIN is pinned to the maximum in both multiplies, although its plain
// high word would be 0x40000000.
TEST(Q31, ListedValues) {
  struct Case {
    const char *what;
    int32_t got, want;
  } cases[] = {
      {"mul_hi(MIN,MIN)", q31_mul_hi(Q31_MIN, Q31_MIN), 0x7FFFFFFF},
      {"mul_hi(MIN,MAX)", q31_mul_hi(Q31_MIN, Q31_MAX), -0x40000000},
      {"mul_hi(MAX,MAX)", q31_mul_hi(Q31_MAX, Q31_MAX), 0x3FFFFFFF},
      {"mul_hi(-1,1)", q31_mul_hi(-1, 1), -1},
      {"mul(MIN,MIN)", q31_mul(Q31_MIN, Q31_MIN), 0x7FFFFFFF},
      {"mul(MIN,MAX)", q31_mul(Q31_MIN, Q31_MAX), Q31_MIN},
      {"mul(MAX,MAX)", q31_mul(Q31_MAX, Q31_MAX), 0x7FFFFFFE},
      {"mul(2^30,MAX)", q31_mul(0x40000000, Q31_MAX), 0x3FFFFFFE},
      {"mul(-1,1)", q31_mul(-1, 1), -2},
      {"mul(1,1)", q31_mul(1, 1), 0},
      {"dbl(0x3FFFFFFF)", q31_dbl_sat(0x3FFFFFFF), 0x7FFFFFFE},
      {"dbl(0x40000000)", q31_dbl_sat(0x40000000), Q31_MAX},
      {"dbl(-0x40000000)", q31_dbl_sat(-0x40000000), Q31_MIN},
      {"dbl(-0x40000001)", q31_dbl_sat(-0x40000001), Q31_MIN},
      {"shr(-3,1)", q31_shr(-3, 1), -2},
      {"shr(MAX,40)", q31_shr(Q31_MAX, 40), 0},
      {"shr(MIN,40)", q31_shr(Q31_MIN, 40), -1},
      {"norm(0)", q31_norm(0), 31},
      {"norm(-1)", q31_norm(-1), 31},
      {"norm(1)", q31_norm(1), 30},
      {"norm(2^30)", q31_norm(0x40000000), 0},
      {"norm(-2^30)", q31_norm(-0x40000000), 1},
      {"norm(MIN)", q31_norm(Q31_MIN), 0},
      {"shl_sat(2^30,1)", q31_shl_sat(0x40000000, 1), Q31_MAX},
      {"shl_sat(-2^30,1)", q31_shl_sat(-0x40000000, 1), Q31_MIN},
      {"shl_sat(3,29)", q31_shl_sat(3, 29), 0x60000000},
      {"shl_sat(3,30)", q31_shl_sat(3, 30), Q31_MAX},
      {"shl_sat(-1,31)", q31_shl_sat(-1, 31), Q31_MIN},
      {"shl_sat(-1,32)", q31_shl_sat(-1, 32), Q31_MIN},
      {"shl_sat(0,40)", q31_shl_sat(0, 40), 0},
      {"mag(MIN)", (int32_t)q31_mag(Q31_MIN), 0x7FFFFFFF},
      {"mag(-1)", (int32_t)q31_mag(-1), 0},
      {"mag(-2^30)", (int32_t)q31_mag(-0x40000000), 0x3FFFFFFF},
      {"neg(MIN)", q31_neg(Q31_MIN), Q31_MIN},
      {"neg_sat(MIN)", q31_neg_sat(Q31_MIN), Q31_MAX},
      {"neg_sat(MAX)", q31_neg_sat(Q31_MAX), -Q31_MAX},
      {"neg_sat(-1)", q31_neg_sat(-1), 1},
      {"sat(2^31)", q31_sat(int64_t(1) << 31), Q31_MAX},
      {"sat(-2^31-1)", q31_sat(-(int64_t(1) << 31) - 1), Q31_MIN},
      {"add_sat(MAX,1)", q31_add_sat(Q31_MAX, 1), Q31_MAX},
      {"sub_sat(MIN,1)", q31_sub_sat(Q31_MIN, 1), Q31_MIN},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Counts past 31 are valid for q31_shr and must keep giving the sign.
  for (uint32_t n = 0; n < 70; ++n) EXPECT_EQ(q31_shr(-1, n), -1) << n;
  // The magnitude of a negative value is its complement, so -2^30 gives 0x3FFFFFFF and falls just
  // below the threshold, while +2^30 gives 0x40000000 and reaches it. This matches doubling, where
  // -2^30 still fits and +2^30 does not.
  EXPECT_FALSE(q31_near_full(q31_mag(-0x40000000)));
  EXPECT_TRUE(q31_near_full(q31_mag(0x40000000)));
  EXPECT_TRUE(q31_near_full(q31_mag(Q31_MIN)));
}

// The fixed seed repeats the same operands on each run, so a failure can be reproduced.
TEST(Q31, RandomAgainstReferenceFormulas) {
  std::mt19937_64 rng(12345);
  auto pick = [&]() -> int32_t {
    // Mix uniform values with values near the edges.
    switch (rng() % 4) {
      case 0: return (int32_t)(Q31_MIN + (int32_t)(rng() % 4));
      case 1: return (int32_t)(Q31_MAX - (int32_t)(rng() % 4));
      // The remainder is unsigned, so it is made signed before 1000 is subtracted. The range is
      // -1000 to 1000.
      case 2: return (int32_t)((int64_t)(rng() % 2001) - 1000);
      default: return (int32_t)rng();
    }
  };
  for (int i = 0; i < 200000; ++i) {
    const int32_t a = pick(), b = pick();
    const int64_t p = (int64_t)a * b;
    // The one pair whose result is pinned instead of following the formula: the product is 2^62,
    // and doubling its high word would give 2^31, one past the maximum.
    const bool both_min = a == Q31_MIN && b == Q31_MIN;
    ASSERT_EQ(q31_mul_hi(a, b), both_min ? Q31_MAX : (int32_t)ref_floor_shift(p, 32)) << a << " " << b;
    ASSERT_EQ(q31_mul(a, b), both_min ? Q31_MAX : (int32_t)(2 * ref_floor_shift(p, 32))) << a << " " << b;
    // Sums and differences of two 32-bit values cannot overflow 64 bits, so clamping them
    // afterwards gives the exact saturated result.
    const int64_t s = (int64_t)a + b, d = (int64_t)a - b;
    ASSERT_EQ(q31_add_sat(a, b), s > Q31_MAX ? Q31_MAX : s < Q31_MIN ? Q31_MIN : (int32_t)s);
    ASSERT_EQ(q31_sub_sat(a, b), d > Q31_MAX ? Q31_MAX : d < Q31_MIN ? Q31_MIN : (int32_t)d);
    const int64_t dd = 2 * (int64_t)a;
    ASSERT_EQ(q31_dbl_sat(a), dd > Q31_MAX ? Q31_MAX : dd < Q31_MIN ? Q31_MIN : (int32_t)dd);
    const uint32_t n = (uint32_t)(rng() % 64);
    ASSERT_EQ(q31_shr(a, n), (int32_t)ref_floor_shift(a, (int)n));
    ASSERT_EQ(q31_norm(a), ref_norm(a));
    // Starts at 1 because q31_shl_sat treats a shift by 0 as a broken precondition, which the
    // checked build counts.
    const uint32_t m = 1 + (uint32_t)(rng() % 40);
    // Up to 31 places the product stays within 2^62 in magnitude. For longer shifts the 0 is only
    // a placeholder, since the choice below looks at m first.
    const int64_t shifted = m >= 32 ? 0 : (int64_t)a * (int64_t(1) << m);
    int32_t want_shl;
    // Zero has to be tested first, or a shift of 32 or more would saturate it.
    if (a == 0) want_shl = 0;
    else if (m >= 32 || shifted > Q31_MAX || shifted < Q31_MIN) want_shl = a < 0 ? Q31_MIN : Q31_MAX;
    else want_shl = (int32_t)shifted;
    ASSERT_EQ(q31_shl_sat(a, m), want_shl) << a << " << " << m;
    ASSERT_EQ((int64_t)q31_mag(a), a >= 0 ? (int64_t)a : -(int64_t)a - 1);
  }
}

// The checked build counts every saturation that engages and every
// precondition that fails, once per call, and nothing for values in range.
TEST(Q31, CheckedBuildCountsSaturationsAndPreconditions) {
#if !AACDEC_CHECKED
  GTEST_SKIP() << "only the checked build (-DAACDEC_CHECKED=ON) counts";
#else
  struct event_case {
    const char *name;
    // A function pointer delays the operation until the counters have been cleared. If the table
    // held results, the events would be counted while it was being built.
    q31 (*call)();
    int event;  // -1: nothing counted
  };
  // Where an operation has a limit, rows sit on either side of it: 1 shifted by 30 is 2^30 and
  // fits, while by 31 it is 2^31 and counts as saturation. The coefficient multiplies report MIN x
  // MIN as a bad coefficient, not under the event of the ordinary multiplies.
  const event_case cases[] = {
      {"sat in range", [] { return q31_sat(Q31_MAX); }, -1},
      {"sat above", [] { return q31_sat((int64_t)Q31_MAX + 1); }, CK_SAT},
      {"sub_sat below", [] { return q31_sub_sat(Q31_MIN, 1); }, CK_SAT},
      {"sat_branchless in range", [] { return q31_sat_branchless(Q31_MIN); }, -1},
      {"sat_branchless below", [] { return q31_sat_branchless((int64_t)Q31_MIN - 1); }, CK_SAT_BRANCHLESS},
      {"mul_hi MIN x MIN", [] { return q31_mul_hi(Q31_MIN, Q31_MIN); }, CK_MUL_HI_MIN_MIN},
      {"mul_hi MIN x MAX", [] { return q31_mul_hi(Q31_MIN, Q31_MAX); }, -1},
      {"mul MIN x MIN", [] { return q31_mul(Q31_MIN, Q31_MIN); }, CK_MUL_MIN_MIN},
      {"dbl_sat in range", [] { return q31_dbl_sat(0x3FFFFFFF); }, -1},
      {"dbl_sat above", [] { return q31_dbl_sat(0x40000000); }, CK_DBL_SAT},
      {"dbl_sat below", [] { return q31_dbl_sat(-0x40000001); }, CK_DBL_SAT},
      {"shl_sat kept", [] { return q31_shl_sat(1, 30); }, -1},
      {"shl_sat lost bits", [] { return q31_shl_sat(1, 31); }, CK_SHL_SAT},
      {"shl_sat by 0", [] { return q31_shl_sat(1, 0); }, CK_BAD_SHIFT},
      {"neg_sat MIN", [] { return q31_neg_sat(Q31_MIN); }, CK_NEG_SAT},
      {"neg MIN", [] { return q31_neg(Q31_MIN); }, CK_NEG_WRAP},
      {"mul_hi_coef MIN x MAX", [] { return q31_mul_hi_coef(Q31_MIN, Q31_MAX); }, -1},
      {"mul_hi_coef MIN x MIN", [] { return q31_mul_hi_coef(Q31_MIN, Q31_MIN); }, CK_BAD_COEF},
      {"mul_coef MIN x MIN", [] { return q31_mul_coef(Q31_MIN, Q31_MIN); }, CK_BAD_COEF},
  };
  for (const event_case &c : cases) {
    // Cleared for each case, as the counters are shared and would otherwise carry over.
    for (uint64_t &n : checked_counts) n = 0;
    c.call();
    // Every counter is checked, not just the expected one, so an operation that also triggers a
    // second event fails here.
    for (int e = 0; e < CK_EVENT_COUNT; ++e)
      EXPECT_EQ(checked_counts[e], e == c.event ? 1u : 0u) << c.name << ": " << checked_event_name(e);
  }
#endif
}

}  // namespace
