// The closed formulas of the filterbank's tables, evaluated in long double,
// shared by the generator and the unit tests that check the tables built from
// its output.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace filterbank_formulas {

const long double PI = 3.141592653589793238462643383279502884L;
const long double SCALE = 2147483648.0L;  // 2^31

// floor(v * 2^31), an exact 1 stored as 0x7FFFFFFF.
inline int32_t floor_q31(long double v) {
  long double s = floorl(v * SCALE);
  if (s >= SCALE) return 0x7FFFFFFF;
  return (int32_t)s;
}

// v * 2^31 rounded to nearest, saturating at 0x7FFFFFFF.
inline int32_t round_q31(long double v) {
  long double s = floorl(v * SCALE + 0.5L);
  if (s >= SCALE) return 0x7FFFFFFF;
  return (int32_t)s;
}

// Zeroth-order modified Bessel function of the first kind, power series.
inline long double bessel_i0(long double x) {
  long double sum = 1.0L, term = 1.0L, h = x / 2.0L;
  for (int k = 1; k < 200; ++k) {
    term *= (h / k) * (h / k);
    sum += term;
    if (term < sum * 1e-30L) break;
  }
  return sum;
}

// Rising half (n2 = N/2 entries) of the KBD window for length N and alpha.
inline std::vector<int32_t> kbd_window(int n2, long double alpha) {
  std::vector<long double> cum(n2 + 1);
  long double acc = 0.0L;
  for (int p = 0; p <= n2; ++p) {
    long double r = (long double)(p - n2 / 2) / (long double)(n2 / 2);
    acc += bessel_i0(PI * alpha * sqrtl(1.0L - r * r));
    cum[p] = acc;
  }
  std::vector<int32_t> w(n2);
  for (int n = 0; n < n2; ++n) w[n] = round_q31(sqrtl(cum[n] / cum[n2]));
  return w;
}

// Rising half (n2 entries) of the sine window of length 2 * n2.
inline std::vector<int32_t> sine_window(int n2) {
  std::vector<int32_t> w(n2);
  for (int n = 0; n < n2; ++n) w[n] = round_q31(sinl(PI * (n + 0.5L) / (2.0L * n2)));
  return w;
}

}  // namespace filterbank_formulas
