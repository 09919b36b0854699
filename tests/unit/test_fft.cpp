// The block-floating-point FFT against a double-precision DFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "filterbank/fft.h"
#include "tables/fft_tables.h"
#include "support/fft_tables.h"

using namespace aacdec;

namespace {

using cplx = std::complex<double>;

std::vector<cplx> dft(const std::vector<q31> &x) {
  const size_t n = x.size() / 2;
  std::vector<cplx> root(n);
  for (size_t j = 0; j < n; ++j) root[j] = std::polar(1.0, -2.0 * M_PI * (double)j / (double)n);
  std::vector<cplx> out(n);
  for (size_t k = 0; k < n; ++k) {
    cplx acc = 0;
    for (size_t j = 0; j < n; ++j) acc += cplx(x[2 * j], x[2 * j + 1]) * root[(j * k) % n];
    out[k] = acc;
  }
  return out;
}

struct fft_run {
  fft_result r;
  double max_err;     // largest difference from DFT x 2^-(exponent+2), in q31 units
  double rms_err;
  uint32_t out_mask;  // OR of the output magnitudes
  double peak;        // largest output magnitude
};

fft_run run_fft(std::vector<q31> data, int m) {
  std::vector<cplx> ref = dft(data);
  const q31 c = m == 9 ? FFT_SCALE_512 : FFT_SCALE_64;
  fft_run run{};
  run.r = fft_complex(data.data(), m, c, test_fft_tables());
  const double scale = std::ldexp(1.0, -(run.r.exponent + 2));
  double sq = 0;
  for (size_t k = 0; k < ref.size(); ++k) {
    double dr = data[2 * k] - ref[k].real() * scale, di = data[2 * k + 1] - ref[k].imag() * scale;
    sq += dr * dr + di * di;
    run.max_err = std::max(run.max_err, std::fabs(data[2 * k] - ref[k].real() * scale));
    run.max_err = std::max(run.max_err, std::fabs(data[2 * k + 1] - ref[k].imag() * scale));
    run.peak = std::max(run.peak, (double)std::abs((int64_t)data[2 * k]));
    run.peak = std::max(run.peak, (double)std::abs((int64_t)data[2 * k + 1]));
  }
  run.rms_err = std::sqrt(sq / (double)data.size());
  for (q31 v : data) run.out_mask |= q31_mag(v);
  return run;
}

std::vector<q31> random_block(int m, double amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<q31> x(2u << m);
  for (q31 &v : x) v = (q31)std::floor(u(rng) * amplitude * 2147483647.0);
  return x;
}

// Every narrowing is a floor, so each stage adds a bias of about -1 unit per
// word, and later stages sum these coherently into the bins next to DC: up to
// about 20 units there for 64 points and 150 for 512 points when no stage
// halves. Away from those bins the error stays at a few units.
double fft_tolerance(int m) { return m == 9 ? 200.0 : 40.0; }
double fft_rms_tolerance(int m) { return m == 9 ? 32.0 : 10.0; }

TEST(Fft, RandomBlocksMatchTheDft) {
  for (int m : {6, 9}) {
    for (double amplitude : {1.0, 0.5, 0.1, 1e-3, 1e-6}) {
      for (uint32_t seed = 1; seed <= 4; ++seed) {
        fft_run run = run_fft(random_block(m, amplitude, seed * 7919u + m), m);
        SCOPED_TRACE(testing::Message() << "m=" << m << " amplitude=" << amplitude << " seed=" << seed);
        EXPECT_LE(run.max_err, fft_tolerance(m));
        EXPECT_LE(run.rms_err, fft_rms_tolerance(m));
        EXPECT_GE(run.r.exponent, 1);
        EXPECT_EQ(run.r.near_full, q31_near_full(run.out_mask));
      }
    }
  }
}

TEST(Fft, FullScaleExtremesMatchTheDft) {
  // Every word at Q31_MIN or Q31_MAX, random signs: the worst case for stage 1.
  for (int m : {6, 9}) {
    std::mt19937 rng(99 + m);
    std::vector<q31> x(2u << m);
    for (q31 &v : x) v = (rng() & 1) ? Q31_MAX : Q31_MIN;
    fft_run run = run_fft(x, m);
    EXPECT_LE(run.max_err, fft_tolerance(m)) << "m=" << m;
    EXPECT_EQ(run.r.near_full, q31_near_full(run.out_mask));
  }
}

TEST(Fft, AllZeroBlockStaysZero) {
  for (int m : {6, 9}) {
    std::vector<q31> x(2u << m, 0);
    fft_result r = fft_complex(x.data(), m, m == 9 ? FFT_SCALE_512 : FFT_SCALE_64, test_fft_tables());
    EXPECT_EQ(r.exponent, 1);
    EXPECT_FALSE(r.near_full);
    for (q31 v : x) ASSERT_EQ(v, 0);
  }
}

TEST(Fft, FullScaleImpulseSpreadsFlatWithoutHalving) {
  for (int m : {6, 9}) {
    std::vector<q31> x(2u << m, 0);
    x[0] = Q31_MAX;
    fft_run run = run_fft(x, m);
    EXPECT_EQ(run.r.exponent, 1) << "m=" << m;
    EXPECT_FALSE(run.r.near_full);
    EXPECT_LE(run.max_err, fft_tolerance(m));
  }
}

TEST(Fft, OneBinExponentialHalvesLateStages) {
  // x[j] = A e^(2 pi i k0 j / n): all energy lands in bin k0.
  for (int m : {6, 9}) {
    const int n = 1 << m;
    for (int k0 : {0, 1, 5, n / 4, n - 3}) {
      std::vector<q31> x(2 * n);
      for (int j = 0; j < n; ++j) {
        double a = 2.0 * M_PI * (double)((int64_t)j * k0 % n) / n;
        x[2 * j] = (q31)std::floor(0.99 * 2147483647.0 * cos(a));
        x[2 * j + 1] = (q31)std::floor(0.99 * 2147483647.0 * sin(a));
      }
      fft_run run = run_fft(x, m);
      SCOPED_TRACE(testing::Message() << "m=" << m << " k0=" << k0);
      // The bin is n * 0.99 full scale; it only fits with m - 2 halvings.
      EXPECT_GE(run.r.exponent, m - 2);
      EXPECT_LE(run.max_err, fft_tolerance(m));
      // Halving only when needed: the peak stays in the top octave or the one below.
      EXPECT_GE(run.peak, std::ldexp(1.0, 29));
      EXPECT_EQ(run.r.near_full, q31_near_full(run.out_mask));
    }
  }
}

TEST(Fft, StageMaskAndLevel) {
  // One table stage on two groups, the second all zero, with a top value and
  // a bottom value at position 0 of the first: level c without halving, c / 2
  // with; the pass reports near full scale exactly when an output magnitude
  // reaches 2^30 (the sum of two values at full scale, not one alone).
  struct stage_case {
    q31 top, bottom;
    bool halve, near_full;
  };
  const stage_case cases[] = {
      {0x20000000, 0, false, false},          {0x20000000, 0, true, false},
      {0x3FFFFFFF, 0x3FFFFFFF, false, true},  {0x3FFFFFFF, 0x3FFFFFFF, true, false},
      {Q31_MAX, Q31_MAX, true, true},         {-0x40000000, -0x40000000, false, true},
      {Q31_MIN, Q31_MIN + 1, true, true},     {Q31_MIN, 0, true, false},
  };
  const int n = 16;
  for (const stage_case &k : cases) {
    std::vector<q31> x(2 * n, 0);
    x[0] = k.top;
    x[8] = k.bottom;
    const bool near_full = fft_twiddle_pass(x.data(), n, 3, FFT_SCALE_512, k.halve, test_fft_tables());
    const q31 a = q31_mul_hi(k.top, FFT_SCALE_512), b = q31_mul_hi(k.bottom, FFT_SCALE_512);
    const q31 sum = k.halve ? a + b : q31_dbl_sat(a + b), diff = k.halve ? a - b : q31_dbl_sat(a - b);
    EXPECT_EQ(x[0], sum) << k.top << " " << k.bottom;
    EXPECT_EQ(x[8], diff) << k.top << " " << k.bottom;
    uint32_t m = 0;
    for (q31 v : x) m |= q31_mag(v);
    EXPECT_EQ(near_full, q31_near_full(m)) << k.top << " " << k.bottom;
    EXPECT_EQ(near_full, k.near_full) << k.top << " " << k.bottom;
  }
}

// A real impulse at index 0 meets only zero bottoms and zero twiddle
// products on its way, so every bin gets the same real value and no
// imaginary part, whatever the rounding of the stages; that value is the
// impulse at the block's level 2^-(exponent + 2). Likewise an imaginary one.
TEST(Fft, ImpulseAtTheOriginGivesAnExactlyFlatSpectrum) {
  for (int m : {6, 9}) {
    const q31 c = m == 9 ? FFT_SCALE_512 : FFT_SCALE_64;
    for (q31 a : {Q31_MAX, Q31_MIN, (q31)0x40000000, (q31)-123456789, (q31)1000, (q31)-1}) {
      for (int part : {0, 1}) {
        std::vector<q31> x(2u << m, 0);
        x[part] = a;
        const fft_result r = fft_complex(x.data(), m, c, test_fft_tables());
        SCOPED_TRACE(testing::Message() << "m=" << m << " a=" << a << " part=" << part);
        EXPECT_EQ(r.exponent, 1);
        for (int k = 0; k < (1 << m); ++k) {
          ASSERT_EQ(x[2 * k + part], x[part]) << "bin " << k;
          ASSERT_EQ(x[2 * k + 1 - part], 0) << "bin " << k;
        }
        EXPECT_NEAR((double)x[part], std::ldexp((double)a, -(r.exponent + 2)), m + 2.0);
      }
    }
  }
}

}  // namespace
