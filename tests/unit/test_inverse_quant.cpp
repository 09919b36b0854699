#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "../../tools/pow_tables/pow_tables_gen.h"
#include "base/q31.h"
#include "spectral/inverse_quant.h"
#include "support/channel_fixture.h"
#include "tables/band_tables.h"
#include "tables/pow_tables.h"

using namespace aacdec;

namespace {

// Value of a line: L * 2^(e-31).
double line_value(int32_t l, int e) { return std::ldexp((double)l, e - 31); }

double model_value(int32_t q, int32_t s) {
  const double mag = std::pow(std::fabs((double)q), 4.0 / 3.0) * std::exp2(s / 4.0);
  return q < 0 ? -mag : mag;
}

}  // namespace

TEST(PowTables, CheckedInTablesMatchTheirFormulas) {
  for (int i = 0; i <= 256; i++) EXPECT_EQ(pow43_table[i], pow43_entry(i)) << "pow43 " << i;
  for (int r = 0; r < 4; r++) {
    for (int n = 0; n < 14; n++) {
      EXPECT_EQ(pow2_mantissa[r][n], pow2_mantissa_entry(r, n)) << r << "," << n;
      EXPECT_EQ(pow2_exponent[r][n], pow2_exponent_entry(r, n)) << r << "," << n;
    }
  }
}

TEST(PowTables, TellingRows) {
  EXPECT_EQ(pow43_table[0], 852229440);
  EXPECT_EQ(pow43_table[0], 0x32CBFD40);
  EXPECT_EQ(pow43_table[1], 856671040);
  EXPECT_EQ(pow43_table[128], 1463338752);
  EXPECT_EQ(pow43_table[255], 2141893120);
  EXPECT_EQ(pow43_table[256], 0x7FFFFFFF);
  // Within one unit of the 24th significant bit of the double-precision value.
  for (int i = 0; i < 256; i++) {
    const double d = std::pow((256.0 + i) / 512.0, 4.0 / 3.0) * 2147483648.0;
    EXPECT_LE(std::fabs(d - pow43_table[i]), 128.0) << i;
  }
  const uint32_t distinct[4][3] = {{0x40000000, 0x50A28C00, 0x6597FA80},
                                   {0x4C1BF800, 0x5FE44380, 0x78D0DF80},
                                   {0x5A827980, 0x7208F800, 0x47D66B00},
                                   {0x6BA27E80, 0x43CE3E80, 0x556E0400}};
  const int exponents[4][14] = {{1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18},
                                {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18},
                                {1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18},
                                {1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 19}};
  for (int r = 0; r < 4; r++) {
    for (int n = 0; n < 14; n++) {
      EXPECT_EQ((uint32_t)pow2_mantissa[r][n], distinct[r][n % 3]) << r << "," << n;
      EXPECT_EQ(pow2_exponent[r][n], exponents[r][n]) << r << "," << n;
    }
  }
}

TEST(InverseQuant, TellingValues) {
  // q = 1 and 8 at s = 0 are 1.0 and 16.0 with the top bit at bit 30. The
  // truncated tables give 2^-4/3 * 2^4/3 a hair above 1/4: 0x20000002, so
  // the mantissa is 1.0 + 2^-28.
  EXPECT_EQ(band_exponent(1, 0), 1);
  EXPECT_EQ(inverse_quantise(1, 0, 1), 0x40000004);
  EXPECT_EQ(inverse_quantise(-1, 0, 1), -0x40000004);
  EXPECT_EQ(band_exponent(8, 0), 5);
  EXPECT_EQ(inverse_quantise(8, 0, 5), 0x40000004);
  EXPECT_EQ(inverse_quantise(-8, 0, 5), -0x40000004);
  EXPECT_NEAR(line_value(inverse_quantise(8, 0, 5), 5), 16.0, 1e-7);
  // A smaller line of the same band keeps its bits at exponent 5: 1 = 16 / 16.
  EXPECT_EQ(inverse_quantise(1, 0, 5), 0x40000004 >> 4);
  // Larger u saturates rather than wrapping.
  EXPECT_EQ(inverse_quantise(1, 0, -10), 0x7FFFFFFF);
  EXPECT_EQ(inverse_quantise(-1, 0, -10), -0x7FFFFFFF);

  // s = -1: row 3 with s >> 2 = -1, a scale of 2^(-1/4).
  const int e = band_exponent(1, -1);
  const int32_t l = inverse_quantise(1, -1, e);
  EXPECT_GE(l, 0x40000000);
  EXPECT_NEAR(line_value(l, e), std::exp2(-0.25), 1e-7);
  EXPECT_NEAR(line_value(inverse_quantise(-3, -1, band_exponent(3, -1)), band_exponent(3, -1)),
              model_value(-3, -1), 1e-6);

  // All-zero bands: (s >> 2) - 32, floor for negative s.
  EXPECT_EQ(band_exponent(0, 40), -22);
  EXPECT_EQ(band_exponent(0, 0), -32);
  EXPECT_EQ(band_exponent(0, -1), -33);
  EXPECT_EQ(band_exponent(0, -100), -57);
}

TEST(InverseQuant, TableEdgesInterpolate) {
  // 4095: index 255, fraction 14; 4096: index 0 without interpolation;
  // 8191: index 255, fraction 15 toward entry 256. 4097 and 4111 interpolate
  // off entry 0, 4112 lands on entry 1.
  for (int a : {4094, 4095, 4096, 4097, 4111, 4112, 8190, 8191, 2047, 2048}) {
    for (int s : {0, 1, 2, 3, -1, -101, 155}) {
      SCOPED_TRACE(testing::Message() << "a=" << a << " s=" << s);
      const int e = band_exponent(a, s);
      const int32_t l = inverse_quantise(a, s, e);
      EXPECT_GE(l, 0x40000000);
      const double rel = std::fabs(line_value(l, e) / model_value(a, s) - 1.0);
      EXPECT_LT(rel, 1e-6);
      EXPECT_EQ(inverse_quantise(-a, s, e), -l);
    }
  }
  // 4096^(4/3) = 2^16: the mantissa comes straight from entry 0.
  const int e = band_exponent(4096, 0);
  EXPECT_EQ(e, 17);
  const int32_t p = q31_mul(pow43_table[0], pow2_mantissa[0][13]);
  EXPECT_EQ(inverse_quantise(4096, 0, e), p << q31_norm(p));
}

// Randomised comparison against sign(q) |q|^(4/3) 2^(s/4) in double precision.
// The band's largest line keeps 31 significant bits; smaller lines are at the
// band's exponent and their error is bounded relative to the largest value.
TEST(InverseQuant, RandomAgainstDoubleModel) {
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> mag(1, 8191), sf(-100, 155), coin(0, 1);
  double worst_top = 0, worst_rel_band = 0, worst_line = 0;
  for (int iter = 0; iter < 200000; iter++) {
    const int max_mag = iter < 8191 ? iter + 1 : mag(rng);
    const int s = sf(rng);
    std::uniform_int_distribution<int> line(1, max_mag);
    const int q = (coin(rng) ? -1 : 1) * line(rng);
    const int e = band_exponent(max_mag, s);
    const int32_t top = inverse_quantise(max_mag, s, e);
    ASSERT_GE(top, 0x40000000) << max_mag << " " << s;
    const double top_model = model_value(max_mag, s);
    worst_top = std::fmax(worst_top, std::fabs(line_value(top, e) / top_model - 1.0));
    const double v = line_value(inverse_quantise(q, s, e), e), m = model_value(q, s);
    worst_rel_band = std::fmax(worst_rel_band, std::fabs(v - m) / top_model);
    if (std::abs(q) * 16 >= max_mag) worst_line = std::fmax(worst_line, std::fabs(v / m - 1.0));
  }
  std::printf("worst relative error: largest line %.3g, any line vs band max %.3g, "
              "lines >= max/16 %.3g\n",
              worst_top, worst_rel_band, worst_line);
  // The chord of the 256-step table is the dominant error (about 9e-7).
  EXPECT_LT(worst_top, 1e-6);
  EXPECT_LT(worst_rel_band, 1e-6);
  EXPECT_LT(worst_line, 1.5e-6);
}

namespace {

void fill_band(channel_stream &cs, int first, int count, int32_t value) {
  for (int k = 0; k < count; k++) cs.spectrum[first + k] = (k & 1) ? -value : value;
}

}  // namespace

// The band routine with the table of small magnitudes gives what
// inverse_quantise gives line by line, zero lines staying zero, and the band
// exponent with the table is the one without: every scale
// factor remainder, magnitudes around the table's end, the largest ones
// (pulses may pass 8191), band exponents far from the lines' own so that the
// shifts empty a line or saturate it, and the exponent of the band's largest
// line as the parser uses it.
TEST(InverseQuant, BandTableAgreesWithTheLineQuantiser) {
  inverse_quant_table table;
  inverse_quant_build_table(&table);
  std::vector<int32_t> q;
  for (int32_t a = 0; a <= 140; a++) q.insert(q.end(), {a, -a});
  for (int32_t a : {255, 256, 1000, 4095, 4096, 8191, 8192, 8251, 0x7FFFFFFF}) q.insert(q.end(), {a, -a});
  q.push_back(INT32_MIN);
  for (int32_t s = -140; s <= 160; s++) {
    std::vector<int32_t> es;
    for (int32_t e = -60; e <= 70; e += 5) es.push_back(e);
    es.push_back(band_exponent(140, s));
    es.push_back(band_exponent(8191, s));
    for (int32_t a = 0; a <= 140; a++) {
      ASSERT_EQ(band_exponent((uint32_t)a, s, &table), band_exponent((uint32_t)a, s)) << "a " << a << " s " << s;
    }
    for (int32_t e : es) {
      std::vector<int32_t> got = q;
      dequantise_band(got.data(), (int)got.size(), s, e, &table);
      for (size_t k = 0; k < q.size(); k++) {
        const int32_t want = q[k] == 0 ? 0 : inverse_quantise(q[k], s, e);
        ASSERT_EQ(got[k], want) << "q " << q[k] << " s " << s << " e " << e;
      }
    }
  }
}

TEST(Alignment, LongNegativeExponentsWithAndWithoutTns) {
  for (int tns : {0, 1}) {
    SCOPED_TRACE(tns);
    channel_fixture f(3);  // 48 kHz, 49 bands
    channel_stream &cs = f.cs;
    cs.ics->window_sequence = ONLY_LONG_SEQUENCE;
    cs.ics->num_swb = 49;
    cs.tns->tns_data_present = (int8_t)tns;
    const int16_t *off = sampling_frequency_table[3].swb_offset_long;
    for (int b = 0; b < 49; b++) {
      cs.band_exponent[b] = (int16_t)(-1 - b);
      fill_band(cs, off[b], off[b + 1] - off[b], 0x40000000 + b);
    }
    band_align(&cs);
    const int e = tns ? 2 : 0;
    EXPECT_EQ(cs.window_exponent[0], e);
    for (int b = 0; b < 49; b++) {
      const int shift = e + 1 + b;
      const int32_t pos = shift >= 31 ? 0 : (0x40000000 + b) >> shift;
      const int32_t neg = shift >= 31 ? -1 : (-(0x40000000 + b)) >> shift;
      EXPECT_EQ(cs.spectrum[off[b]], pos) << b;
      EXPECT_EQ(cs.spectrum[off[b] + 1], neg) << b;  // floor for negative lines
      EXPECT_EQ(cs.spectrum[off[b + 1] - 1], (off[b + 1] - off[b] - 1) & 1 ? neg : pos) << b;
    }
  }
}

TEST(Alignment, LongCommonExponentIsTheLargest) {
  channel_fixture f(8);  // 16 kHz, 43 bands
  channel_stream &cs = f.cs;
  cs.ics->window_sequence = LONG_STOP_SEQUENCE;
  cs.ics->num_swb = 43;
  cs.ics->max_sfb = 10;
  const int16_t *off = sampling_frequency_table[8].swb_offset_long;
  // Band 42 lies above max_sfb but is still aligned (joint stereo may fill it).
  const int16_t exps[4] = {3, 7, -40, 12};
  const int bands[4] = {0, 5, 9, 42};
  for (int i = 0; i < 4; i++) {
    cs.band_exponent[bands[i]] = exps[i];
    fill_band(cs, off[bands[i]], off[bands[i] + 1] - off[bands[i]], 0x60000000);
  }
  band_align(&cs);
  EXPECT_EQ(cs.window_exponent[0], 12);
  EXPECT_EQ(cs.spectrum[off[0]], 0x60000000 >> 9);
  EXPECT_EQ(cs.spectrum[off[5] + 1], -0x60000000 >> 5);
  EXPECT_EQ(cs.spectrum[off[9]], 0);         // shift 52
  EXPECT_EQ(cs.spectrum[off[9] + 1], -1);    // floor of a tiny negative value
  EXPECT_EQ(cs.spectrum[off[42]], 0x60000000);
  EXPECT_EQ(cs.spectrum[off[42] + 1], -0x60000000);
  EXPECT_EQ(cs.spectrum[off[1]], 0);  // exponent 0 bands of zeros stay zero

  // A common exponent already raised by joint stereo is kept.
  channel_fixture g(8);
  g.cs.ics->num_swb = 43;
  g.cs.window_exponent[0] = 20;
  g.cs.band_exponent[0] = 4;
  g.cs.spectrum[0] = 0x40000000;
  band_align(&g.cs);
  EXPECT_EQ(g.cs.window_exponent[0], 20);
  EXPECT_EQ(g.cs.spectrum[0], 0x40000000 >> 16);
}

TEST(Alignment, ShortEachWindowOwnExponentInsideOneGroup) {
  for (int tns : {0, 1}) {
    SCOPED_TRACE(tns);
    channel_fixture f(4);  // 44.1 kHz, 14 short bands
    channel_stream &cs = f.cs;
    cs.ics->window_sequence = EIGHT_SHORT_SEQUENCE;
    cs.ics->num_swb = 14;
    cs.ics->num_window_groups = 1;
    cs.ics->window_group_length[0] = 8;
    cs.tns->tns_data_present = (int8_t)tns;
    const int16_t *off = sampling_frequency_table[4].swb_offset_short;
    for (int w = 0; w < 8; w++) {
      for (int b = 0; b < 14; b++) {
        cs.band_exponent[w * 16 + b] = (int16_t)(w - 4 - (b % 3));
        fill_band(cs, w * 128 + off[b], off[b + 1] - off[b], 0x7FFF0000);
      }
    }
    band_align(&cs);
    for (int w = 0; w < 8; w++) {
      const int e = (w - 4 > 0 ? w - 4 : 0) + 2 * tns;
      EXPECT_EQ(cs.window_exponent[w], e) << w;
      for (int b = 0; b < 14; b++) {
        const int shift = e - (w - 4 - (b % 3));
        EXPECT_EQ(cs.spectrum[w * 128 + off[b]], 0x7FFF0000 >> shift) << w << "," << b;
        EXPECT_EQ(cs.spectrum[w * 128 + off[b] + 1], -0x7FFF0000 >> shift) << w << "," << b;
      }
    }
  }
}

TEST(Alignment, IndexOutsideTheTableTouchesNothing) {
  channel_fixture f(13);
  f.cs.ics->num_swb = 49;
  f.cs.band_exponent[0] = -5;
  f.cs.spectrum[0] = 1234;
  band_align(&f.cs);
  f.cs.ics->sampling_frequency_index = -1;
  band_align(&f.cs);
  EXPECT_EQ(f.cs.spectrum[0], 1234);
  EXPECT_EQ(f.cs.window_exponent[0], 0);
}
