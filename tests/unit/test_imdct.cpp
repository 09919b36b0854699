// The inverse MDCT against the double-precision folded transform
//   u_k = 2^15 (2/N) sum_j x_j cos((pi/L)(j + 1/2)(k + 1/2)),  x_j = v_j 2^(e-31).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filterbank/fft.h"
#include "filterbank/imdct.h"
#include "tables/fft_tables.h"
#include "support/built_tables.h"
#include "support/fft_tables.h"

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
    imdct_long(v.data(), e, built_windows().sine_long, test_fft_tables());
  else
    imdct_short(v.data(), e, built_windows().sine_short, test_fft_tables());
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
        imdct_long(out.data(), e, built_windows().sine_long, test_fft_tables());
      else
        imdct_short(out.data(), e, built_windows().sine_short, test_fft_tables());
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
    imdct_long(lng.data(), e, built_windows().sine_long, test_fft_tables());
    imdct_short(shrt.data(), e, built_windows().sine_short, test_fft_tables());
    for (q31 v : lng) ASSERT_EQ(v, 0) << "long e=" << e;
    for (q31 v : shrt) ASSERT_EQ(v, 0) << "short e=" << e;
  }
  // Silence leaves the FFT with exponent 1 and headroom to spare: E is 1 for
  // a long block and 1 + 3 for a short one, so the final shift is e - 22 or
  // e - 19.
  for (int e : {0, 19, 22, 40}) {
    std::vector<q31> lng(1024, 0), shrt(128, 0);
    EXPECT_EQ(imdct_long_unscaled(lng.data(), e, built_windows().sine_long, test_fft_tables()), e - 22) << e;
    EXPECT_EQ(imdct_short_unscaled(shrt.data(), e, built_windows().sine_short, test_fft_tables()), e - 19) << e;
  }
}

TEST(Imdct, LoudSpectrumSaturatesWithTheRightSign) {
  // A level far beyond the PCM range: every output saturates to the sign of
  // the exact value (where the exact value is clearly away from zero).
  for (int len : {1024, 128}) {
    std::vector<q31> v = random_spectrum(len, 30, 5 + len);
    std::vector<double> ref = folded_reference(v, 40);
    if (len == 1024)
      imdct_long(v.data(), 40, built_windows().sine_long, test_fft_tables());
    else
      imdct_short(v.data(), 40, built_windows().sine_short, test_fft_tables());
    int checked = 0;
    for (int k = 0; k < len; ++k) {
      if (std::fabs(ref[k]) < 1e12) continue;
      EXPECT_EQ(v[k], ref[k] > 0 ? Q31_MAX : Q31_MIN) << "L=" << len << " k=" << k;
      ++checked;
    }
    EXPECT_GT(checked, len / 2);
  }
}

// The exponent is one power of two applied to the whole transform: the output
// at exponent e is the output of the unscaled transform times 2^(sh + e),
// floored on the way down and saturated on the way up, for every e.
TEST(Imdct, TheExponentScalesTheTransformByExactPowersOfTwo) {
  std::mt19937 rng(4242);
  for (int len : {1024, 128}) {
    for (int bits : {30, 24, 12, 3}) {
      const std::vector<q31> v = random_spectrum(len, bits, rng());
      std::vector<q31> unscaled = v;
      const int sh0 = len == 1024 ? imdct_long_unscaled(unscaled.data(), 0, built_windows().sine_long, test_fft_tables())
                                  : imdct_short_unscaled(unscaled.data(), 0, built_windows().sine_short, test_fft_tables());
      for (int e = 0; e <= 40; ++e) {
        std::vector<q31> out = v;
        if (len == 1024)
          imdct_long(out.data(), e, built_windows().sine_long, test_fft_tables());
        else
          imdct_short(out.data(), e, built_windows().sine_short, test_fft_tables());
        const int sh = sh0 + e;
        for (int k = 0; k < len; ++k) {
          const int64_t u = unscaled[k];
          int64_t want = sh >= 0 ? u * ((int64_t)1 << std::min(sh, 32)) : (u >> std::min(-sh, 63));
          want = std::min<int64_t>(std::max<int64_t>(want, Q31_MIN), Q31_MAX);
          ASSERT_EQ(out[k], want) << "L=" << len << " bits=" << bits << " e=" << e << " k=" << k;
        }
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
