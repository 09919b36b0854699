// Closed formulas of the inverse quantiser's power tables, shared by the
// generator and the test that checks the generated file.
#pragma once

#include <cmath>
#include <cstdint>

// ((256 + i) / 512)^(4/3) in single precision, scaled by 2^31 and truncated;
// 1.0 saturates to 0x7FFFFFFF.
inline int32_t pow43_entry(int i) {
  volatile float exponent = 4.0f / 3.0f;  // keep the pow out of constant folding
  volatile float base = (256.0f + (float)i) / 512.0f;
  const double v = (double)powf(base, exponent) * 2147483648.0;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  return (int32_t)v;
}

// 2^(4n/3 + r/4) = m * 2^e with m in [0.5, 1) rounded to single precision.
inline int32_t pow2_exponent_entry(int r, int n) {
  return (int32_t)std::floor((4.0 * n) / 3.0 + r / 4.0) + 1;
}
inline int32_t pow2_mantissa_entry(int r, int n) {
  const double x = (4.0 * n) / 3.0 + r / 4.0;
  const float m = (float)std::exp2(x - pow2_exponent_entry(r, n));
  return (int32_t)((double)m * 2147483648.0);
}
