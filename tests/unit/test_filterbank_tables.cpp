// The filterbank's generated tables, recomputed here in double precision, and
// the windows expanded from their packed form against the generator's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "../../tools/gen_filterbank_tables/filterbank_formulas.h"
#include "support/built_tables.h"
#include "tables/fft_tables.h"
#include "support/fft_tables.h"
#include "tables/windows.h"

using namespace aacdec;

namespace {

// floor(v * 2^31) with an exact 1 stored as 0x7FFFFFFF. Returns false when v
// lies too close to a step of the floor for double precision to decide.
bool floor_q31(double v, int32_t *out) {
  double s = v * 2147483648.0;
  double f = std::floor(s);
  if (s - f < 1e-6 && s != f) return false;
  if (f - s > -1e-6 && f + 1 - s < 1e-6) return false;
  *out = f >= 2147483648.0 ? 0x7FFFFFFF : (int32_t)f;
  return true;
}

// The twiddles as fft_build_tables derives them from the rotation table.
TEST(FilterbankTables, TwiddlesAreTheFlooredSineAndCosine) {
  const q31 *tw = test_fft_tables()->twiddles;
  int index = 0;
  for (int s = 3; s <= 9; ++s) {
    const int span = 1 << s;
    ASSERT_EQ(index, (1 << (s - 1)) - 4) << "stage " << s << " offset";
    for (int m = 0; m < span / 4; ++m, index += 2) {
      const int p = span / 4 - 1 - m;
      const double phi = 2.0 * M_PI * p / span;
      int32_t sn, cs;
      ASSERT_TRUE(floor_q31(std::sin(phi), &sn) && floor_q31(std::cos(phi), &cs));
      EXPECT_EQ(tw[index], sn) << "stage " << s << " position " << p;
      EXPECT_EQ(tw[index + 1], cs) << "stage " << s << " position " << p;
    }
  }
  EXPECT_EQ(index, 508);
  // Stage 3: (sin, cos) of pi/4, then position 0; stage 4 starts with 3 pi / 8.
  EXPECT_EQ(tw[0], 0x5A827999);
  EXPECT_EQ(tw[1], 0x5A827999);
  EXPECT_EQ(tw[2], 0);
  EXPECT_EQ(tw[3], 0x7FFFFFFF);
  EXPECT_EQ(tw[4], 0x7641AF3C);
  EXPECT_EQ(tw[5], 0x30FBC54D);
}

TEST(FilterbankTables, RotationIsTheFlooredSineAndCosine) {
  for (int k = 0; k <= 256; ++k) {
    const double phi = M_PI * k / 1024.0;
    int32_t sn, cs;
    ASSERT_TRUE(floor_q31(std::sin(phi), &sn) && floor_q31(std::cos(phi), &cs));
    EXPECT_EQ(rotation_table[2 * k], sn) << k;
    EXPECT_EQ(rotation_table[2 * k + 1], cs) << k;
  }
  EXPECT_EQ(rotation_table[0], 0);
  EXPECT_EQ(rotation_table[1], 0x7FFFFFFF);
  EXPECT_EQ(rotation_table[512], 0x5A827999);
  EXPECT_EQ(rotation_table[513], 0x5A827999);
}

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 100; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

std::vector<double> kbd(int half, double alpha) {
  std::vector<double> cum(half + 1);
  double acc = 0;
  for (int p = 0; p <= half; ++p) {
    double r = (double)(p - half / 2) / (half / 2);
    acc += bessel_i0(M_PI * alpha * std::sqrt(1.0 - r * r));
    cum[p] = acc;
  }
  std::vector<double> w(half);
  for (int n = 0; n < half; ++n) w[n] = std::sqrt(cum[n] / cum[half]);
  return w;
}

std::vector<double> sine(int half) {
  std::vector<double> w(half);
  for (int n = 0; n < half; ++n) w[n] = std::sin(M_PI * (n + 0.5) / (2.0 * half));
  return w;
}

struct window_case {
  const char *name;
  const q31 *table;
  std::vector<double> formula;
};

TEST(FilterbankTables, WindowsFollowTheirFormulas) {
  const window_case cases[] = {
      {"sine_window_long", built_windows().sine_long, sine(1024)},
      {"sine_window_short", built_windows().sine_short, sine(128)},
      {"kbd_window_long", built_windows().kbd_long, kbd(1024, 4.0)},
      {"kbd_window_short", built_windows().kbd_short, kbd(128, 6.0)},
  };
  for (const window_case &w : cases) {
    SCOPED_TRACE(w.name);
    const size_t len = w.formula.size();
    for (size_t n = 0; n < len; ++n) {
      const double exact = w.formula[n] * 2147483648.0;
      // Rounded to nearest and saturated at 0x7FFFFFFF; one unit of slack
      // for the double evaluation here.
      const double expect = std::min(std::round(exact), 2147483647.0);
      EXPECT_NEAR((double)w.table[n], expect, 1.0) << n;
      EXPECT_LE(std::fabs(w.table[n] - exact), 1024.0) << n;  // 2^-21
      if (n > 0) EXPECT_GE(w.table[n], w.table[n - 1]) << n;
    }
    EXPECT_GT(w.table[0], 0);
  }
  // Power complementarity of the rising and falling halves, w^2 + w'^2 = 1.
  for (const window_case &w : cases) {
    const size_t len = w.formula.size();
    for (size_t n = 0; n < len; ++n) {
      double a = w.table[n] / 2147483648.0, b = w.table[len - 1 - n] / 2147483648.0;
      EXPECT_NEAR(a * a + b * b, 1.0, 1e-6) << w.name << " " << n;
    }
  }
  // The formula stays below 1 at the last long sine entry: no saturation there.
  EXPECT_EQ(built_windows().sine_long[1023], 0x7FFFFD88);
}

// Expanding the packed windows gives exactly what the generator computes in
// long double (the packed form itself is checked against the generator by
// the test generated_tables).
TEST(FilterbankTables, ExpandedWindowsEqualTheGenerator) {
  namespace gen = filterbank_formulas;
  const struct {
    const char *name;
    const q31 *table;
    std::vector<int32_t> want;
  } cases[] = {
      {"sine_window_long", built_windows().sine_long, gen::sine_window(1024)},
      {"sine_window_short", built_windows().sine_short, gen::sine_window(128)},
      {"kbd_window_long", built_windows().kbd_long, gen::kbd_window(1024, 4.0L)},
      {"kbd_window_short", built_windows().kbd_short, gen::kbd_window(128, 6.0L)},
  };
  for (const auto &c : cases) {
    for (size_t n = 0; n < c.want.size(); ++n) ASSERT_EQ(c.table[n], c.want[n]) << c.name << " " << n;
  }
  // Writes exactly the entries asked for: nothing past the end.
  q31 out[130];
  for (q31 &v : out) v = 0x5A5A5A5A;
  unpack_differences(sine_window_short_packed, out + 1, 128);
  EXPECT_EQ(out[0], 0x5A5A5A5A);
  EXPECT_EQ(out[129], 0x5A5A5A5A);
  EXPECT_EQ(memcmp(out + 1, built_windows().sine_short, 128 * sizeof(q31)), 0);
}

// The packed form's escapes: 32-bit differences between small codes, at both
// widths, and wrapping sums. Each case is packed by hand.
TEST(FilterbankTables, UnpackReadsEscapesAndWraps) {
  // Order 1, 8-bit codes: +5, escape 0x7FFFFFFF - 5, -1 (wraps below the
  // maximum), then escape 0x80000001 - 0x7FFFFFFE = 3 wrapping to Q31_MIN + 1.
  const uint8_t bytes8[] = {0x18, 0x05, 0x80, 0x7F, 0xFF, 0xFF, 0xFA, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x03};
  int32_t v8[4];
  unpack_differences(bytes8, v8, 4);
  EXPECT_EQ(v8[0], 5);
  EXPECT_EQ(v8[1], 0x7FFFFFFF);
  EXPECT_EQ(v8[2], 0x7FFFFFFE);
  EXPECT_EQ(v8[3], (int32_t)0x80000001);
  // Order 2, 4-bit codes: second differences 1, 1, -7, escape 100, 7.
  // Values: 1, 3, -2, 93, 195.
  const uint8_t bytes4[] = {0x24, 0x11, 0x98, 0x00, 0x00, 0x00, 0x64, 0x70};
  int32_t v4[5];
  unpack_differences(bytes4, v4, 5);
  const int32_t want4[5] = {1, 3, -2, 93, 195};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v4[i], want4[i]) << i;
}

}  // namespace
