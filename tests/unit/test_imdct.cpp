// The inverse MDCT against the double-precision folded transform
//   u_k = 2^15 (2/N) sum_j x_j cos((pi/L)(j + 1/2)(k + 1/2)),  x_j = v_j 2^(e-31).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filterbank/fft.h"
#include "filterbank/imdct.h"
#include "tables/fft_tables.h"
#include "tables/windows.h"

using namespace aacdec;

namespace {

// cos(pi m / 4L) for m = 0 .. 8L - 1.
const std::vector<double> &cosine_table(int len) {
  static std::vector<double> tables[2];
  std::vector<double> &t = tables[len == 1024 ? 0 : 1];
  if (t.empty()) {
    t.resize(8 * len);
    for (int m = 0; m < 8 * len; ++m) t[m] = std::cos(M_PI * (double)m / (4.0 * len));
  }
  return t;
}

std::vector<double> folded_reference(const std::vector<q31> &v, int e) {
  const int len = (int)v.size();
  const double two_over_n = 2.0 / (2.0 * len);
  const std::vector<double> &cosine = cosine_table(len);
  std::vector<double> u(len);
  for (int k = 0; k < len; ++k) {
    double acc = 0;
    // The phase (pi / 4L)(2j + 1)(2k + 1), kept exactly modulo 8L.
    const int period = 8 * len, step = (2 * (2 * k + 1)) % period;
    int ph = (2 * k + 1) % period;
    for (int j = 0; j < len; ++j) {
      acc += (double)v[j] * cosine[ph];
      ph = (ph + step) & (period - 1);  // the period is a power of two
    }
    u[k] = std::ldexp(acc, e - 31) * two_over_n * 32768.0;
  }
  return u;
}

struct imdct_error {
  double max_abs;  // largest |ours - reference| in q31 units
  double rms;
  double peak;     // largest |reference|
};

double clamp_q31(double x) { return std::min(std::max(x, -2147483648.0), 2147483647.0); }

imdct_error run_imdct(std::vector<q31> v, int e) {
  std::vector<double> ref = folded_reference(v, e);
  if (v.size() == 1024)
    imdct_long(v.data(), e);
  else
    imdct_short(v.data(), e);
  imdct_error err{0, 0, 0};
  for (size_t k = 0; k < v.size(); ++k) {
    double d = std::fabs((double)v[k] - clamp_q31(ref[k]));
    err.max_abs = std::max(err.max_abs, d);
    err.peak = std::max(err.peak, std::fabs(ref[k]));
    err.rms += d * d;
  }
  err.rms = std::sqrt(err.rms / (double)v.size());
  return err;
}

std::vector<q31> random_spectrum(int len, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(-(1 << bits), (1 << bits) - 1);
  std::vector<q31> v(len);
  for (q31 &x : v) x = d(rng);
  return v;
}

// The transform is exact to a few units of the FFT output's last place, and
// that place is worth 2^(e + E - 23) output units (E = 1 or a little more for
// a block without much headroom): the allowance grows with the exponent.
double imdct_tolerance(int e) { return 2.0 + std::ldexp(512.0, e - 22); }

TEST(Imdct, RandomSpectraMatchTheFormula) {
  for (int len : {1024, 128}) {
    for (int bits : {30, 20, 8}) {
      for (int e : {0, 4, 10, 16, 22, 26}) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
          imdct_error err = run_imdct(random_spectrum(len, bits, seed * 31 + e + bits + len), e);
          SCOPED_TRACE(testing::Message() << "L=" << len << " bits=" << bits << " e=" << e << " seed=" << seed
                                          << " peak=" << err.peak << " rms=" << err.rms);
          EXPECT_LE(err.max_abs, imdct_tolerance(e));
        }
      }
    }
  }
}

TEST(Imdct, SparseSpectraMatchTheFormula) {
  // A few strong lines over silence, the shape of tonal music: the block
  // exponent follows the strong lines, the quiet output samples stay exact.
  for (int len : {1024, 128}) {
    for (int e : {3, 12, 18}) {
      std::mt19937 rng(len + e);
      std::vector<q31> v(len, 0);
      for (int i = 0; i < 6; ++i) v[rng() % (len / 3)] = (q31)(rng() | 0x40000000u) >> (rng() % 2);
      imdct_error err = run_imdct(v, e);
      EXPECT_LE(err.max_abs, imdct_tolerance(e)) << "L=" << len << " e=" << e << " peak=" << err.peak;
    }
  }
}

TEST(Imdct, SingleLine) {
  // x_j = 2^(e-31) v: u_k = 2^15 (2/N) x_j cos((pi/L)(j + 1/2)(k + 1/2)); a
  // short block is eight times louder per unit of spectral value.
  for (int len : {1024, 128}) {
    for (int j : {0, 1, 77, len - 1}) {
      if (j >= len) continue;
      std::vector<q31> v(len, 0);
      v[j] = 0x40000000;
      const int e = 20;
      std::vector<q31> out = v;
      if (len == 1024)
        imdct_long(out.data(), e);
      else
        imdct_short(out.data(), e);
      const double x = std::ldexp((double)v[j], e - 31);
      for (int k = 0; k < len; ++k) {
        int64_t ph = ((int64_t)(2 * j + 1) * (2 * k + 1)) % (8 * len);
        double expect = 32768.0 * (1.0 / len) * x * std::cos(M_PI * (double)ph / (4.0 * len));
        ASSERT_NEAR(out[k], expect, imdct_tolerance(e)) << "L=" << len << " j=" << j << " k=" << k;
      }
    }
  }
}

TEST(Imdct, AllZeroSpectrumStaysZeroForEveryExponent) {
  for (int e = 0; e <= 60; ++e) {
    std::vector<q31> lng(1024, 0), shrt(128, 0);
    imdct_long(lng.data(), e);
    imdct_short(shrt.data(), e);
    for (q31 v : lng) ASSERT_EQ(v, 0) << "long e=" << e;
    for (q31 v : shrt) ASSERT_EQ(v, 0) << "short e=" << e;
  }
  // Silence leaves the FFT with exponent 1 and headroom to spare: E is 1 for
  // a long block and 1 + 3 for a short one, so the final shift is e - 22 or
  // e - 19.
  for (int e : {0, 19, 22, 40}) {
    std::vector<q31> lng(1024, 0), shrt(128, 0);
    EXPECT_EQ(imdct_long_unscaled(lng.data(), e), e - 22) << e;
    EXPECT_EQ(imdct_short_unscaled(shrt.data(), e), e - 19) << e;
  }
}

TEST(Imdct, LoudSpectrumSaturatesWithTheRightSign) {
  // A level far beyond the PCM range: every output saturates to the sign of
  // the exact value (where the exact value is clearly away from zero).
  for (int len : {1024, 128}) {
    std::vector<q31> v = random_spectrum(len, 30, 5 + len);
    std::vector<double> ref = folded_reference(v, 40);
    if (len == 1024)
      imdct_long(v.data(), 40);
    else
      imdct_short(v.data(), 40);
    int checked = 0;
    for (int k = 0; k < len; ++k) {
      if (std::fabs(ref[k]) < 1e12) continue;
      EXPECT_EQ(v[k], ref[k] > 0 ? Q31_MAX : Q31_MIN) << "L=" << len << " k=" << k;
      ++checked;
    }
    EXPECT_GT(checked, len / 2);
  }
}

// ---- The transform's rules, word by word -----------------------------------
// Pre-rotation, FFT, post-rotation and final shift transcribed with the
// general q31 primitives; the FFT is the library's, checked on its own
// against the same kind of transcription.
void model_imdct(std::vector<q31> &x, int e) {
  const int len = (int)x.size();
  const q31 *w = len == 1024 ? sine_window_long : sine_window_short;
  const int r = len == 1024 ? 1 : 8;
  const q31 c = len == 1024 ? FFT_SCALE_512 : FFT_SCALE_64;
  for (int k = 0; k < len / 4; ++k) {
    const q31 a = w[2 * k], b = w[len - 1 - 2 * k], x0 = x[2 * k], x1 = x[len - 1 - 2 * k];
    const q31 a2 = w[2 * k + 1], b2 = w[len - 2 - 2 * k], y0 = x[2 * k + 1], y1 = x[len - 2 - 2 * k];
    x[2 * k] = q31_sat((int64_t)q31_mul_hi(b, x0) + q31_mul_hi(a, x1));
    x[2 * k + 1] = q31_sat((int64_t)q31_mul_hi(b, x1) - q31_mul_hi(a, x0));
    x[len - 2 - 2 * k] = q31_sat((int64_t)q31_mul_hi(a2, y1) + q31_mul_hi(b2, y0));
    x[len - 1 - 2 * k] = q31_sat((int64_t)q31_mul_hi(a2, y0) - q31_mul_hi(b2, y1));
  }
  const fft_result f = fft_complex(x.data(), len == 1024 ? 9 : 6, c);
  auto g = [&](int64_t v) { return f.near_full ? q31_sat(v) : q31_dbl_sat(q31_sat(v)); };
  for (int i = 0; i < len / 4; ++i) {
    const q31 s = rotation_table[2 * r * i], co = rotation_table[2 * r * i + 1];
    const q31 s2 = rotation_table[2 * r * (i + 1)], co2 = rotation_table[2 * r * (i + 1) + 1];
    const q31 A = x[2 * i], B = x[2 * i + 1], C = x[len - 2 - 2 * i], D = x[len - 1 - 2 * i];
    x[2 * i] = g((int64_t)q31_mul_hi(co, A) + q31_mul_hi(s, B));
    x[len - 1 - 2 * i] = g((int64_t)q31_mul_hi(s, A) - q31_mul_hi(co, B));
    x[len - 2 - 2 * i] = g((int64_t)q31_mul_hi(s2, C) + q31_mul_hi(co2, D));
    x[2 * i + 1] = g((int64_t)q31_mul_hi(co2, C) - q31_mul_hi(s2, D));
  }
  const int big_e = f.exponent + (f.near_full ? 1 : 0) + (len == 128 ? 3 : 0);
  const int sh = e + big_e - 23;
  for (q31 &v : x) v = sh > 0 ? q31_shl_sat(v, (uint32_t)sh) : q31_shr(v, (uint32_t)-sh);
}

TEST(Imdct, MatchesTheTransformRulesBitForBit) {
  // Every level of mantissa, exponents from the smallest shift (a right
  // shift of 22) through a plain copy and a doubling to saturating ones.
  std::mt19937 rng(4242);
  for (int len : {1024, 128}) {
    for (int bits : {30, 24, 12, 3}) {
      for (int e : {0, 8, 20, 21, 22, 23, 30}) {
        std::vector<q31> v = random_spectrum(len, bits, rng());
        if (bits == 3) v[rng() % len] = Q31_MIN;  // one extreme line in a quiet block
        std::vector<q31> want = v;
        model_imdct(want, e);
        if (len == 1024)
          imdct_long(v.data(), e);
        else
          imdct_short(v.data(), e);
        EXPECT_TRUE(v == want) << "L=" << len << " bits=" << bits << " e=" << e;
      }
    }
  }
}

}  // namespace

TEST(Imdct, ScaleSaturationCheckAgreesWithTheShift) {
  // Boundaries: the widest value that still fits each shift, and one past it.
  struct edge {
    q31 v;
    int sh;
    bool saturates;
  };
  const edge edges[] = {
      {0x3FFFFFFF, 1, false}, {0x40000000, 1, true},   {-0x40000000, 1, false}, {-0x40000001, 1, true},
      {Q31_MAX, 0, false},    {Q31_MIN, -5, false},    {0, 31, false},          {-1, 31, false},
      {1, 31, true},          {-2, 31, true},          {-1, 32, true},          {0, 40, false},
      {0x7FFF, 16, false},    {0x8000, 16, true},      {-0x8000, 16, false},    {-0x8001, 16, true},
  };
  for (const edge &e : edges) {
    q31 block[4] = {0, e.v, 0, 0};
    EXPECT_EQ(imdct_scale_saturates(block, 4, e.sh), e.saturates) << e.v << " << " << e.sh;
  }
  // Random blocks: the check says yes exactly when the shift changes a value
  // from its exact product.
  std::mt19937 rng(99);
  for (int trial = 0; trial < 20000; ++trial) {
    const int sh = (int)(rng() % 36) - 3, width = (int)(rng() % 32);
    q31 block[16], shifted[16];
    for (int k = 0; k < 16; ++k) block[k] = (q31)(int32_t)rng() >> (31 - width);
    memcpy(shifted, block, sizeof block);
    imdct_scale(shifted, 16, sh);
    bool changed = false;
    for (int k = 0; k < 16 && sh > 0; ++k) changed |= (int64_t)shifted[k] != (int64_t)block[k] * ((int64_t)1 << sh);
    ASSERT_EQ(imdct_scale_saturates(block, 16, sh), changed) << "trial " << trial;
  }
}
