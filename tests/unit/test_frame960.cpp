// 960-sample frames: the expanded tables against their formulas, the
// mixed-radix FFT and the inverse MDCT of 960 and 120 lines against
// double-precision models, and the band tables of 960 and 120 lines.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "../../tools/gen_filterbank_tables/filterbank_formulas.h"
#include "filterbank/fft_mixed.h"
#include "tables/band_tables.h"
#include "tables/frame960_tables.h"

using namespace aacdec;

namespace {

const frame960_tables &tables() {
  static frame960_tables t;
  static bool built = false;
  if (!built) {
    build_frame960_tables(&t);
    built = true;
  }
  return t;
}

TEST(Frame960, TablesMatchTheirFormulas) {
  const frame960_tables &t = tables();
  EXPECT_EQ(std::vector<int32_t>(t.sine_long, t.sine_long + 960), filterbank_formulas::sine_window(960));
  EXPECT_EQ(std::vector<int32_t>(t.sine_short, t.sine_short + 120), filterbank_formulas::sine_window(120));
  EXPECT_EQ(std::vector<int32_t>(t.kbd_long, t.kbd_long + 960), filterbank_formulas::kbd_window(960, 4.0L));
  EXPECT_EQ(std::vector<int32_t>(t.kbd_short, t.kbd_short + 120), filterbank_formulas::kbd_window(120, 6.0L));
  for (uint32_t m : {0u, 1u, 1919u, 1920u, 1921u, 3840u, 5000u, 7679u, 7680u + 3u}) {
    q31 c, s;
    frame960_rotation(&t, m, &c, &s);
    const long double a = filterbank_formulas::PI * m / 3840.0L;
    EXPECT_NEAR((double)c, (double)filterbank_formulas::round_q31(cosl(a)), 1.0) << m;
    EXPECT_NEAR((double)s, (double)filterbank_formulas::round_q31(sinl(a)), 1.0) << m;
  }
}

TEST(Frame960, MixedRadixFftMatchesTheDft) {
  std::mt19937 rng(3);
  for (int n : {480, 60}) {
    for (int bits : {30, 20, 4}) {
      std::uniform_int_distribution<int32_t> d(-(1 << bits), (1 << bits) - 1);
      std::vector<q31> x(2 * n), scratch(2 * n);
      for (q31 &v : x) v = d(rng);
      std::vector<std::complex<long double>> ref(n);
      for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
          ref[k] += std::complex<long double>(x[2 * j], x[2 * j + 1]) *
                    std::polar(1.0L, -2.0L * filterbank_formulas::PI * (long double)((j * k) % n) / n);
      const int shift = fft_mixed(x.data(), n, scratch.data(), &tables());
      long double worst = 0, peak = 0;
      for (int k = 0; k < n; ++k) {
        const std::complex<long double> got(std::ldexp((long double)x[2 * k], shift),
                                            std::ldexp((long double)x[2 * k + 1], shift));
        worst = std::max(worst, std::abs(got - ref[k]));
        peak = std::max(peak, std::abs(ref[k]));
      }
      // Within some units of the output's last place (2^shift): each pass
      // rounds once, and the later passes carry the earlier errors.
      EXPECT_LT((double)(worst / std::ldexp(1.0L, shift)), 32.0) << n << " " << bits;
      EXPECT_GT((double)peak, 0.0);
    }
  }
}

// The folded transform u_k = 2^15 (2/N) sum_j x_j cos((pi/L)(j + 1/2)(k + 1/2)),
// x_j = v_j 2^(e - 31), in long double.
std::vector<long double> folded(const std::vector<q31> &v, int e) {
  const int len = (int)v.size();
  std::vector<long double> u(len);
  for (int k = 0; k < len; ++k) {
    long double acc = 0;
    for (int j = 0; j < len; ++j) {
      const long long ph = (long long)(2 * j + 1) * (2 * k + 1) % (8 * len);  // in pi / 4L
      acc += (long double)v[j] * cosl(filterbank_formulas::PI * ph / (4.0L * len));
    }
    u[k] = std::ldexp(acc, e - 31) * (2.0L / (2 * len)) * 32768.0L;
  }
  return u;
}

TEST(Frame960, InverseMdctMatchesTheFormula) {
  std::mt19937 rng(11);
  for (int len : {960, 120}) {
    for (int e : {-10, 0, 8, 16, 24}) {
      for (int bits : {28, 12}) {
        std::uniform_int_distribution<int32_t> d(-(1 << bits), (1 << bits) - 1);
        std::vector<q31> v(len);
        for (q31 &x : v) x = d(rng);
        const std::vector<long double> ref = folded(v, e);
        std::vector<q31> scratch(len);
        imdct960(v.data(), e, len, scratch.data(), &tables());
        long double worst = 0, peak = 0;
        for (int k = 0; k < len; ++k) {
          const long double r = std::fmin(std::fmax(ref[k], -2147483648.0L), 2147483647.0L);
          worst = std::max(worst, std::fabs((long double)v[k] - r));
          peak = std::max(peak, std::fabs(ref[k]));
        }
        // The output's precision: better than 2^-24 of its peak (the FFT
        // keeps its values within 3 bits of full scale), and a unit of
        // rounding.
        EXPECT_LT((double)worst, 2.0 + (double)peak * std::ldexp(1.0, -24))
            << len << " e " << e << " bits " << bits << " peak " << (double)peak;
      }
    }
  }
  // All zeros stay zeros.
  std::vector<q31> z(960, 0), scratch(960);
  imdct960(z.data(), 30, 960, scratch.data(), &tables());
  for (q31 x : z) EXPECT_EQ(x, 0);
}

TEST(Frame960, BandTablesEndAt960And120) {
  const struct {
    int sfi, long_bands, short_bands;
  } rows[] = {{0, 40, 12}, {1, 40, 12}, {2, 46, 12}, {3, 49, 14}, {4, 49, 14}, {5, 49, 14},
              {6, 46, 15}, {7, 46, 15}, {8, 42, 15}, {9, 42, 15}, {10, 42, 15}, {11, 40, 15}};
  for (const auto &r : rows) {
    const sampling_frequency_row *row = sampling_frequency_row_of(r.sfi + FRAME960_SFI);
    const sampling_frequency_row *full = sampling_frequency_row_of(r.sfi);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->num_swb_long, r.long_bands) << r.sfi;
    EXPECT_EQ(row->num_swb_short, r.short_bands) << r.sfi;
    EXPECT_EQ(row->swb_offset_long[row->num_swb_long], 960);
    EXPECT_EQ(row->swb_offset_short[row->num_swb_short], 120);
    // The same bands as the full layout below the end.
    for (int b = 0; b < row->num_swb_long; ++b) EXPECT_EQ(row->swb_offset_long[b], full->swb_offset_long[b]);
    for (int b = 0; b < row->num_swb_short; ++b) EXPECT_EQ(row->swb_offset_short[b], full->swb_offset_short[b]);
    EXPECT_LT(row->swb_offset_long[row->num_swb_long - 1], 960);
  }
  EXPECT_EQ(sampling_frequency_row_of(FRAME960_SFI + 12), nullptr);
  EXPECT_EQ(sampling_frequency_row_of(12), nullptr);
}

}  // namespace
