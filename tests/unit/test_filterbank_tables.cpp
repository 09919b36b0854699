// The filterbank's generated tables, recomputed here in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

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
      {"sine_window_long", sine_window_long, sine(1024)},
      {"sine_window_short", sine_window_short, sine(128)},
      {"kbd_window_long", kbd_window_long, kbd(1024, 4.0)},
      {"kbd_window_short", kbd_window_short, kbd(128, 6.0)},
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
  EXPECT_EQ(sine_window_long[1023], 0x7FFFFD88);
}

}  // namespace
