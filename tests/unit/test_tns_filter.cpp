// TNS tables, the direct-form conversion and the filter on hand-built
// spectra, checked against a double-precision all-pole model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/q31.h"
#include "spectral/tns.h"
#include "spectral/tns_filter_layout.h"
#include "support/band_layout_fixture.h"
#include "tables/tns_tables.h"

using namespace aacdec;

namespace {

// ------------------------------------------------------------------ tables

TEST(TnsTables, CoefficientsAreTheListedValuesAndFollowTheFormula) {
  const q31 listed4[16] = {-2138322869, -2065504898, -1922348549, -1713729016, -1446750456, -1130504584,
                           -775760643,  -394599111,  0,           446486975,   873460283,   1262259191,
                           1595891327,  1859775363,  2042378367,  2135719560};
  const q31 listed3[8] = {-2114858539, -1859775363, -1380375817, -734482679,
                          0,           931758215,   1678970361,  2093641723};
  for (int bits = 3; bits <= 4; bits++) {
    const int n = 1 << bits;
    const q31 *table = bits == 3 ? tns_coef_3bit : tns_coef_4bit;
    const q31 *listed = bits == 3 ? listed3 : listed4;
    for (int i = 0; i < n; i++) {
      const int c = i - n / 2;
      SCOPED_TRACE(testing::Message() << bits << "-bit coefficient " << c);
      EXPECT_EQ(table[i], listed[i]);
      const double f = ((1 << (bits - 1)) + (c >= 0 ? -0.5 : 0.5)) / (M_PI / 2);
      // Held to about 24 significant bits: within 2^-24 of full scale.
      EXPECT_NEAR((double)table[i], std::sin(c / f) * 2147483648.0, 128.0);
    }
  }
}

TEST(TnsTables, MaxBands) {
  const int8_t listed[12][2] = {{31, 9},  {31, 9},  {34, 10}, {40, 14}, {42, 14}, {51, 14},
                                {46, 14}, {46, 14}, {42, 14}, {42, 14}, {42, 14}, {39, 14}};
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(tns_max_bands[i][0], listed[i][0]) << i;
    EXPECT_EQ(tns_max_bands[i][1], listed[i][1]) << i;
  }
}

// --------------------------------------------------------------- the model

std::vector<double> step_up(const std::vector<double> &k) {
  std::vector<double> a(k.size() + 1, 0.0);
  a[0] = 1.0;
  for (size_t m = 1; m <= k.size(); m++) {
    std::vector<double> prev = a;
    for (size_t i = 1; i < m; i++) a[i] = prev[i] + k[m - 1] * prev[m - i];
    a[m] = k[m - 1];
  }
  return a;
}

// Largest coefficient magnitude over the polynomials of every order 1..N
// (the lattice carries all of them).
double largest_partial_coefficient(const std::vector<double> &k) {
  double m = 1.0;
  for (size_t n = 1; n <= k.size(); n++) {
    const std::vector<double> a = step_up(std::vector<double>(k.begin(), k.begin() + n));
    for (double v : a) m = std::max(m, std::fabs(v));
  }
  return m;
}

// out[n] = x[n] - sum_j a_j out[n-j] along the given direction.
std::vector<double> all_pole_model(const std::vector<double> &x, const std::vector<double> &a, int dir) {
  const int n = (int)x.size();
  std::vector<double> out(n, 0.0);
  for (int s = 0; s < n; s++) {
    const int i = dir > 0 ? s : n - 1 - s;
    double y = x[i];
    for (size_t j = 1; j < a.size(); j++) {
      const int back = s - (int)j;
      if (back < 0) break;
      y -= a[j] * out[dir > 0 ? back : n - 1 - back];
    }
    out[i] = y;
  }
  return out;
}

std::vector<double> reflection(const std::vector<int> &coef, int resolution) {
  std::vector<double> k;
  for (int c : coef)
    k.push_back((resolution == 3 ? tns_coef_3bit[c + 4] : tns_coef_4bit[c + 8]) / 2147483648.0);
  return k;
}

// ------------------------------------------------------ direct-form values

TEST(TnsDirectForm, OrderOneCoefficientOne) {
  const q31 k[1] = {tns_coef_4bit[8 + 1]};
  q31 lpc[2];
  EXPECT_EQ(tns_direct_form(k, 1, lpc), 0);
  EXPECT_EQ(lpc[0], 2147483646);
  EXPECT_EQ(lpc[1], 446486974);
}

TEST(TnsDirectForm, OrderTwoSevenSevenNeedsOneShift) {
  const q31 k[2] = {tns_coef_4bit[8 + 7], tns_coef_4bit[8 + 7]};
  q31 lpc[3];
  EXPECT_EQ(tns_direct_form(k, 2, lpc), 1);
  EXPECT_EQ(lpc[0], 1073741823);
  EXPECT_EQ(lpc[1], 2129869734);
  EXPECT_EQ(lpc[2], 1067859778);
}

TEST(TnsDirectForm, OrderZeroIsTheBareImpulse) {
  q31 lpc[1];
  EXPECT_EQ(tns_direct_form(nullptr, 0, lpc), 0);
  EXPECT_EQ(lpc[0], 0x7FFFFFFE);
}

// Random coefficient sets of every order: the scale is the smallest power of
// two that holds every partial coefficient, and the scaled coefficients are
// the step-up polynomial to within the truncation of the products.
TEST(TnsDirectForm, MatchesTheStepUpRecursionWithTheSmallestScale) {
  std::mt19937 rng(12345);
  int checked = 0;
  for (int trial = 0; trial < 4000; trial++) {
    const int order = 1 + trial % 12;
    const int resolution = (trial / 12) % 2 ? 4 : 3;
    std::uniform_int_distribution<int> pick(resolution == 3 ? -4 : -8, resolution == 3 ? 3 : 7);
    std::vector<int> coef(order);
    for (int &c : coef) c = pick(rng);
    const std::vector<double> kd = reflection(coef, resolution);
    const double big = largest_partial_coefficient(kd);
    // Skip sets whose largest partial coefficient sits at a power of two,
    // where the truncated fixed-point sums may fall on either side.
    const double l2 = std::log2(big);
    if (std::fabs(l2 - std::round(l2)) < 1e-6) continue;
    q31 k[12], lpc[13];
    for (int j = 0; j < order; j++) k[j] = (q31)std::llround(kd[j] * 2147483648.0);
    const int sh = tns_direct_form(k, order, lpc);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " order " << order << " sh " << sh);
    EXPECT_EQ(sh, (int)std::floor(l2) + 1 - (big < 1.0 + 1e-9 ? 1 : 0));
    const std::vector<double> a = step_up(kd);
    for (int i = 0; i <= order; i++)
      EXPECT_NEAR(lpc[i] / 2147483648.0 * std::ldexp(1.0, sh), a[i], 1e-8 * (order + 1) * std::ldexp(1.0, sh))
          << "coefficient " << i;
    checked++;
  }
  EXPECT_GT(checked, 2500);
}

// ------------------------------------------------------------ the filter

struct tns_channel {
  channel_fixture ch;
  band_layout layout{};

  void use_long(int max_sfb, int sfi = 3) {
    set_long(ch, max_sfb, 49, sfi);
    layout = make_band_layout(swb_long_48k(), 49, max_sfb);
    ch.cs.tns->tns_data_present = 1;
  }
  void use_short(int max_sfb, int sfi = 3) {
    set_short(ch, max_sfb, 14, {8}, sfi);
    layout = make_band_layout(swb_short_48k(), 14, max_sfb);
    ch.cs.tns->tns_data_present = 1;
  }
  void add_filter(int w, int bottom, int top, int direction, int resolution, std::vector<int> coef) {
    tns_record *t = ch.cs.tns;
    struct tns_filter_record &f = t->filter[w][t->n_filt[w]++];
    f.bottom = (int8_t)bottom;
    f.top = (int8_t)top;
    f.direction = (int8_t)direction;
    f.resolution = (int8_t)resolution;
    f.order = (int8_t)coef.size();
    for (size_t j = 0; j < coef.size(); j++) f.coef[j] = (int8_t)coef[j];
  }
  void run(bool guard = false) { tns_filter_layout(&ch.cs, &layout, guard); }
  int32_t *lines() { return ch.cs.spectrum; }
};

void random_lines(int32_t *x, int n, std::mt19937 &rng, int top_bit) {
  std::uniform_int_distribution<int32_t> d(-(1 << top_bit), (1 << top_bit) - 1);
  for (int i = 0; i < n; i++) x[i] = d(rng);
}

// Compares lines start..end-1 of after with the model applied to before
// and checks every other line of the window is unchanged. The error may be
// tolerance times the input's peak plus one unit for the final truncation
// to the line's own scale. Returns the worst error relative to the peak.
double expect_model(const int32_t *before, const int32_t *after, int window_lines, int start, int end,
                    const std::vector<int> &coef, int resolution, int direction, double tolerance) {
  for (int i = 0; i < window_lines; i++)
    if (i < start || i >= end) EXPECT_EQ(after[i], before[i]) << "line " << i << " outside the range";
  std::vector<double> x(before + start, before + end);
  const std::vector<double> out = all_pole_model(x, step_up(reflection(coef, resolution)), direction);
  double peak = 0, worst = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  for (int i = 0; i < end - start; i++) worst = std::max(worst, std::fabs(after[start + i] - out[i]));
  EXPECT_LE(worst, tolerance * peak + 1.0) << "range " << start << ".." << end << ", peak " << peak;
  return peak > 0 ? worst / peak : worst;
}

TEST(TnsFilter, OffWhenNoTnsData) {
  tns_channel t;
  t.use_long(49);
  t.add_filter(0, 0, 49, 1, 4, {7, 7, -3});
  t.ch.cs.tns->tns_data_present = 0;
  std::mt19937 rng(1);
  random_lines(t.lines(), 1024, rng, 26);
  std::vector<int32_t> before(t.lines(), t.lines() + 1024);
  t.run();
  EXPECT_EQ(0, std::memcmp(before.data(), t.lines(), 4096));
}

// An impulse at the bottom of the range gives out[1] / out[0] = -k for an
// order-1 filter: shows which table entry a coefficient selects, including
// compressed (2-bit) coefficients of the 3-bit table.
TEST(TnsFilter, CoefficientLookupByResolution) {
  struct lookup_case {
    int resolution, coef;
    double k;
  };
  const lookup_case cases[] = {
      {4, 1, 446486975 / 2147483648.0},  {4, -8, -2138322869 / 2147483648.0},
      {4, 7, 2135719560 / 2147483648.0}, {3, -2, -1380375817 / 2147483648.0},
      {3, 1, 931758215 / 2147483648.0},  {3, -4, -2114858539 / 2147483648.0},
      {3, 3, 2093641723 / 2147483648.0},
  };
  for (const lookup_case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.resolution << "-bit " << c.coef);
    tns_channel t;
    t.use_long(49);
    t.add_filter(0, 2, 3, 1, c.resolution, {c.coef});  // band 2: lines 8..11
    t.lines()[8] = 1 << 24;
    t.run();
    EXPECT_NEAR((double)t.lines()[9] / t.lines()[8], -c.k, 1e-6);
    EXPECT_NEAR((double)t.lines()[10] / t.lines()[8], c.k * c.k, 1e-6);
  }
}

TEST(TnsFilter, OrderTwoSevenSevenOnAnImpulse) {
  tns_channel t;
  t.use_long(49);
  t.add_filter(0, 20, 21, 1, 4, {7, 7});  // band 20: lines 132..143
  t.lines()[132] = 1 << 26;
  std::vector<int32_t> before(t.lines(), t.lines() + 1024);
  t.run();
  expect_model(before.data(), t.lines(), 1024, 132, 144, {7, 7}, 4, 1, 1e-5);
}

TEST(TnsFilter, DownwardIsUpwardOnTheMirroredRange) {
  std::mt19937 rng(7);
  for (int order = 1; order <= 12; order++) {
    SCOPED_TRACE(order);
    std::vector<int> coef(order);
    std::uniform_int_distribution<int> pick(-8, 7);
    for (int &c : coef) c = pick(rng);
    tns_channel down, up;
    down.use_long(49);
    up.use_long(49);
    down.add_filter(0, 10, 30, -1, 4, coef);  // lines 40..352
    up.add_filter(0, 10, 30, 1, 4, coef);
    random_lines(down.lines(), 1024, rng, 27);
    std::memcpy(up.lines(), down.lines(), 4096);
    std::reverse(up.lines() + 40, up.lines() + 352);
    down.run();
    up.run();
    std::reverse(up.lines() + 40, up.lines() + 352);
    EXPECT_EQ(0, std::memcmp(down.lines(), up.lines(), 4096));
  }
}

TEST(TnsFilter, AllZeroRangeStaysZero) {
  for (bool guard : {false, true}) {
    SCOPED_TRACE(guard ? "guarded" : "plain");
    tns_channel t;
    t.use_long(49);
    t.add_filter(0, 10, 30, 1, 4, {7, -8, 7, 5});
    std::mt19937 rng(3);
    random_lines(t.lines(), 1024, rng, 26);
    for (int i = 40; i < 352; i++) t.lines()[i] = 0;
    std::vector<int32_t> before(t.lines(), t.lines() + 1024);
    t.run(guard);
    EXPECT_EQ(0, std::memcmp(before.data(), t.lines(), 4096));
    EXPECT_EQ(t.ch.cs.window_exponent[0], 0);
  }
}

// Where a filter's range ends, as band start and end lines (48000 Hz).
TEST(TnsFilter, RangeClampedByMaxSfbAndTheBandLimit) {
  struct range_case {
    const char *name;
    bool is_short;
    int max_sfb, bottom, top;
    int start, end;  // expected band range; start == end: nothing happens
  };
  const range_case cases[] = {
      {"long, top 49 stops at the limit band 40", false, 49, 30, 49, 30, 40},
      {"long, top 40 is the same range", false, 49, 30, 40, 30, 40},
      {"long, top above max_sfb stops at max_sfb", false, 25, 5, 45, 5, 25},
      {"long, range above max_sfb does nothing", false, 25, 26, 45, 0, 0},
      {"long, range above the limit does nothing", false, 49, 41, 49, 0, 0},
      {"long, bottom equals top", false, 49, 12, 12, 0, 0},
      {"short, top 14 keeps all 14 bands", true, 14, 0, 14, 0, 14},
      {"short, top above max_sfb", true, 9, 3, 14, 3, 9},
      {"short, range above max_sfb", true, 9, 9, 14, 0, 0},
  };
  std::mt19937 rng(11);
  for (const range_case &c : cases) {
    SCOPED_TRACE(c.name);
    tns_channel t;
    const std::vector<int> coef = {-3, 2, 1};
    if (c.is_short) {
      t.use_short(c.max_sfb);
      t.add_filter(2, c.bottom, c.top, 1, 4, coef);
    } else {
      t.use_long(c.max_sfb);
      t.add_filter(0, c.bottom, c.top, 1, 4, coef);
    }
    random_lines(t.lines(), 1024, rng, 26);
    std::vector<int32_t> before(t.lines(), t.lines() + 1024);
    t.run();
    const int w0 = c.is_short ? 2 * 128 : 0;
    const int wl = c.is_short ? 128 : 1024;
    // Every other window is untouched.
    for (int i = 0; i < 1024; i++)
      if (i < w0 || i >= w0 + wl) ASSERT_EQ(t.lines()[i], before[i]) << i;
    const int16_t *off = c.is_short ? swb_short_48k() : swb_long_48k();
    expect_model(before.data() + w0, t.lines() + w0, wl, off[c.start], off[c.end], coef, 4, 1, 1e-5);
  }
}

TEST(TnsFilter, SeveralFiltersPerWindowRunInOrder) {
  std::mt19937 rng(5);
  // Adjacent ranges, as the reader produces them, and an overlapping pair
  // where the order of application shows.
  const int ranges[2][2][2] = {{{30, 49}, {10, 30}}, {{10, 30}, {20, 40}}};
  for (const auto &r : ranges) {
    tns_channel both, first, second;
    for (tns_channel *t : {&both, &first, &second}) t->use_long(49);
    both.add_filter(0, r[0][0], r[0][1], 1, 4, {5, -2, 1, 3});
    both.add_filter(0, r[1][0], r[1][1], -1, 3, {-4, 3, 1});
    both.add_filter(0, 0, 10, 1, 4, {});  // order 0: nothing
    first.add_filter(0, r[0][0], r[0][1], 1, 4, {5, -2, 1, 3});
    second.add_filter(0, r[1][0], r[1][1], -1, 3, {-4, 3, 1});
    random_lines(both.lines(), 1024, rng, 27);
    std::vector<int32_t> before(both.lines(), both.lines() + 1024);
    std::memcpy(first.lines(), both.lines(), 4096);
    both.run();
    first.run();
    std::memcpy(second.lines(), first.lines(), 4096);
    second.run();
    EXPECT_EQ(0, std::memcmp(both.lines(), second.lines(), 4096));
    EXPECT_NE(0, std::memcmp(both.lines(), before.data(), 4096));
  }
}

TEST(TnsFilter, ShortWindowsEachWithTheirOwnFilters) {
  tns_channel t;
  t.use_short(12);
  t.add_filter(1, 2, 14, 1, 4, {7, -6, 5, -4, 3, -2, 1});  // order 7: lines 8..96 (max_sfb 12)
  t.add_filter(3, 0, 9, -1, 3, {3, -4, 2});                // lines 0..56, downward
  t.add_filter(5, 0, 12, 1, 3, {1});
  t.add_filter(6, 4, 12, 1, 4, {});  // order 0
  std::mt19937 rng(9);
  random_lines(t.lines(), 1024, rng, 26);
  std::vector<int32_t> before(t.lines(), t.lines() + 1024);
  t.run();
  struct expect {
    int w, start, end, dir, res;
    std::vector<int> coef;
  };
  const expect windows[] = {
      {0, 0, 0, 1, 4, {}}, {1, 8, 96, 1, 4, {7, -6, 5, -4, 3, -2, 1}},
      {2, 0, 0, 1, 4, {}}, {3, 0, 56, -1, 3, {3, -4, 2}},
      {4, 0, 0, 1, 4, {}}, {5, 0, 96, 1, 3, {1}},
      {6, 0, 0, 1, 4, {}}, {7, 0, 0, 1, 4, {}},
  };
  for (const expect &e : windows) {
    SCOPED_TRACE(e.w);
    expect_model(before.data() + e.w * 128, t.lines() + e.w * 128, 128, e.start, e.end, e.coef, e.res, e.dir,
                 1e-4);
  }
}

// Random spectra and filters of every order against the double model. The
// worst errors are printed for the record: relative to the range's peak
// (beyond the one unit of the final truncation), and in units of the lines.
TEST(TnsFilter, MatchesTheDoubleModelOnRandomSpectra) {
  std::mt19937 rng(2024);
  double worst_rel = 0, worst_units = 0;
  int worst_order = 0, worst_sh = 0, max_sh = 0;
  const int trials = 3000;
  for (int trial = 0; trial < trials; trial++) {
    const bool is_short = trial % 4 == 3;
    const int max_order = is_short ? 7 : 12;
    const int order = 1 + (trial / 4) % max_order;
    const int resolution = (trial / 7) % 2 ? 4 : 3;
    std::uniform_int_distribution<int> pick(resolution == 3 ? -4 : -8, resolution == 3 ? 3 : 7);
    // Coefficient sets whose filter gain (the impulse response's absolute
    // sum) stays within the range's headroom: the range is normalised to
    // below 2^28 while it is filtered, so a gain below 8 cannot overflow.
    std::vector<int> coef(order);
    std::vector<double> a;
    double gain = 0;
    for (int attempt = 0;; attempt++) {
      for (int &c : coef) c = pick(rng);
      a = step_up(reflection(coef, resolution));
      std::vector<double> imp(256, 0.0);
      imp[0] = 1.0;
      const std::vector<double> h = all_pole_model(imp, a, 1);
      gain = 0;
      for (double v : h) gain += std::fabs(v);
      if (gain < 8.0) break;
      // Shrink the draw towards small coefficients when sets keep failing.
      if (attempt % 8 == 7)
        pick = std::uniform_int_distribution<int>(std::min(-1, pick.a() / 2), std::max(1, pick.b() / 2));
    }

    tns_channel t;
    const int num_swb = is_short ? 14 : 49;
    if (is_short)
      t.use_short(num_swb);
    else
      t.use_long(num_swb);
    const int limit = is_short ? 14 : 40;
    std::uniform_int_distribution<int> band(0, limit);
    int bottom = band(rng), top = band(rng);
    if (bottom > top) std::swap(bottom, top);
    if (bottom == top) bottom > 0 ? bottom-- : top++;
    const int dir = trial % 3 == 0 ? -1 : 1;
    const int w = is_short ? trial % 8 : 0;
    t.add_filter(w, bottom, top, dir, resolution, coef);
    // Peaks from 2^8 up to where the output still fits 31 bits: the
    // decoder's alignment leaves two bits of headroom for this.
    const int top_bit = std::min(8 + trial % 23, (int)std::floor(30.0 - std::log2(gain)));
    random_lines(t.lines(), 1024, rng, top_bit);
    std::vector<int32_t> before(t.lines(), t.lines() + 1024);
    // The guarded filter on a copy: output that fits is the plain
    // filter's, bit for bit, and no exponent moves.
    tns_channel guarded;
    std::memcpy(guarded.ch.buffer, t.ch.buffer, sizeof guarded.ch.buffer);
    guarded.layout = t.layout;
    t.run();
    guarded.run(true);
    ASSERT_EQ(0, std::memcmp(guarded.lines(), t.lines(), 4096)) << "trial " << trial;
    for (int i = 0; i < 8; i++) ASSERT_EQ(guarded.ch.cs.window_exponent[i], t.ch.cs.window_exponent[i]);

    const int16_t *off = is_short ? swb_short_48k() : swb_long_48k();
    const int wl = is_short ? 128 : 1024;
    q31 k[12], lpc[13];
    const std::vector<double> kd = reflection(coef, resolution);
    for (int j = 0; j < order; j++) k[j] = (q31)std::llround(kd[j] * 2147483648.0);
    const int sh = tns_direct_form(k, order, lpc);
    max_sh = std::max(max_sh, sh);
    // Truncation errors: a few units of the filter's working scale (the
    // range's peak at bit 27 - sh, sums at 2^-sh of that, shifted up by sh),
    // carried through the filter's gain.
    const double tolerance = 4.0 * (order + 1) * std::ldexp(1.0, 2 * sh - 27) * gain;
    const int32_t *b0 = before.data() + w * wl * is_short;
    const int32_t *a0 = t.lines() + w * wl * is_short;
    expect_model(b0, a0, wl, off[bottom], off[top], coef, resolution, dir, tolerance);
    // Record the errors.
    std::vector<double> x(b0 + off[bottom], b0 + off[top]);
    const std::vector<double> out = all_pole_model(x, a, dir);
    double peak = 0, err = 0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    for (size_t i = 0; i < x.size(); i++) err = std::max(err, std::fabs(a0[off[bottom] + i] - out[i]));
    worst_units = std::max(worst_units, err);
    if (peak > 0 && std::max(0.0, err - 1.0) / peak > worst_rel) {
      worst_rel = std::max(0.0, err - 1.0) / peak;
      worst_order = order;
      worst_sh = sh;
    }
  }
  std::printf(
      "%d filters: worst error %.3g of the range peak beyond one unit (%.1f dB; order %d, sh %d), "
      "worst %.0f units, largest sh %d\n",
      trials, worst_rel, 20 * std::log10(worst_rel), worst_order, worst_sh, worst_units, max_sh);
}

// Filters of any strength with the guard: random coefficient sets of the
// whole table range (gains up to many thousands) over ranges whose peak sits
// where the alignment puts a window's largest line (bit 28) or lower. The
// output, read at the window's new exponent, follows the double model to
// within a small share of its own peak (the coefficients' truncation, which
// the filter's gain amplifies); the other lines of the window are the old
// ones at the new scale. The plain filter wraps on many of these.
TEST(TnsFilterGuard, StrongFiltersKeepTheirValueAtARaisedScale) {
  std::mt19937 rng(77);
  int raised = 0, plain_wrong = 0, trials = 0;
  double worst = 0;
  for (int trial = 0; trial < 1500; trial++) {
    const bool is_short = trial % 4 == 3;
    const int order = 1 + (trial / 4) % (is_short ? 7 : 12);
    const int resolution = (trial / 3) % 2 ? 4 : 3;
    std::uniform_int_distribution<int> pick(resolution == 3 ? -4 : -8, resolution == 3 ? 3 : 7);
    std::vector<int> coef(order);
    for (int &c : coef) c = pick(rng);
    const std::vector<double> a = step_up(reflection(coef, resolution));
    tns_channel t;
    if (is_short)
      t.use_short(14);
    else
      t.use_long(49);
    const int limit = is_short ? 14 : 40;
    std::uniform_int_distribution<int> band(0, limit - 1);
    const int bottom = band(rng) / 2, top = std::max(bottom + 1, limit - band(rng) / 3);
    const int dir = trial % 2 ? -1 : 1;
    const int w = is_short ? (trial / 4) % 8 : 0;
    t.add_filter(w, bottom, top, dir, resolution, coef);
    const int top_bit = 28 - (trial % 5 == 4 ? 6 : 0);
    random_lines(t.lines(), 1024, rng, top_bit);
    const int wl = is_short ? 128 : 1024;
    for (int i = 0; i < 8; i++) t.ch.cs.window_exponent[i] = (int16_t)(10 + i);
    std::vector<int32_t> before(t.lines(), t.lines() + 1024);
    tns_channel plain;
    std::memcpy(plain.ch.buffer, t.ch.buffer, sizeof plain.ch.buffer);
    plain.layout = t.layout;
    plain.run();
    t.run(true);

    const int16_t *off = is_short ? swb_short_48k() : swb_long_48k();
    const int start = off[bottom], end = off[top];
    const int raise = t.ch.cs.window_exponent[is_short ? w : 0] - (10 + (is_short ? w : 0));
    ASSERT_GE(raise, 0);
    for (int i = 0; i < 8; i++)
      if (i != (is_short ? w : 0)) ASSERT_EQ(t.ch.cs.window_exponent[i], 10 + i) << "window " << i;
    const int32_t *b0 = before.data() + w * wl * is_short;
    const int32_t *g0 = t.lines() + w * wl * is_short;
    const int32_t *p0 = plain.lines() + w * wl * is_short;
    for (int i = 0; i < wl; i++)
      if (i < start || i >= end) ASSERT_EQ(g0[i], q31_shr(b0[i], (uint32_t)raise)) << "trial " << trial << " line " << i;
    for (int i = 0; i < 1024; i++)
      if (is_short && (i < w * wl || i >= (w + 1) * wl)) ASSERT_EQ(t.lines()[i], before[i]) << "other window, line " << i;

    const std::vector<double> model = all_pole_model(std::vector<double>(b0 + start, b0 + end), a, dir);
    double peak = 0, err = 0, plain_err = 0;
    for (double v : model) peak = std::max(peak, std::fabs(v));
    // Outputs beyond 2^(31 + 24 + 3) times the line unit saturate by design.
    if (peak > std::ldexp(1.0, 55)) continue;
    for (int i = 0; i < end - start; i++) {
      err = std::max(err, std::fabs(std::ldexp((double)g0[start + i], raise) - model[i]));
      plain_err = std::max(plain_err, std::fabs((double)p0[start + i] - model[i]));
    }
    std::vector<double> imp(end - start, 0.0);
    imp[0] = 1.0;
    double gain = 0;
    for (double v : all_pole_model(imp, a, 1)) gain += std::fabs(v);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " order " << order << " raise " << raise << " gain "
                                    << gain);
    // Near-unstable filters are sensitive to the coefficients' truncation:
    // the error grows with the square of the gain (about 3e-9 gain^2 of the
    // peak at most here). Beyond a gain of 1000 only the layout is checked.
    if (gain <= 1000) {
      EXPECT_LE(err, (2e-6 + 1e-8 * gain * gain) * peak + std::ldexp(1.0, raise));
      worst = std::max(worst, peak > 0 ? err / peak : 0);
    }
    raised += raise > 0;
    plain_wrong += plain_err > 0.01 * peak;
    trials++;
  }
  std::printf("%d strong filters: %d raised the scale, the plain filter is off by more than 1%% of the peak on %d; "
              "worst guarded error %.3g of the peak (gains up to 1000)\n",
              trials, raised, plain_wrong, worst);
  // The draw must reach the cases the guard exists for.
  EXPECT_GT(raised, trials / 4);
  EXPECT_GT(plain_wrong, trials / 4);
}

// The record written by the tns_data reader drives the filter as the same
// record built by hand: compressed 2-bit coefficients of the 3-bit table,
// direction bit 1 downward, the second filter's top at the first's bottom.
TEST(TnsFilter, ReaderRecordDrivesTheFilter) {
  bit_packer bp;
  bp.put(2, 2);   // n_filt
  bp.put(0, 1);   // coef_res: 3-bit table
  bp.put(12, 6);  // length: bands 37..49
  bp.put(3, 5);   // order
  bp.put(1, 1);   // direction: downward
  bp.put(1, 1);   // coef_compress: 2-bit coefficients
  bp.put(2, 2);   // -2
  bp.put(1, 2);   // 1
  bp.put(3, 2);   // -1
  bp.put(7, 6);   // length: bands 30..37
  bp.put(2, 5);   // order
  bp.put(0, 1);   // upward
  bp.put(0, 1);   // 3-bit coefficients
  bp.put(4, 3);   // -4
  bp.put(3, 3);   // 3
  bit_reader br = bp.reader();
  tns_channel read, built;
  read.use_long(49);
  built.use_long(49);
  ASSERT_EQ(read_tns_data(&br, &read.ch.cs), 0);
  EXPECT_EQ(br.bits_used, (int64_t)bp.bits);
  built.add_filter(0, 37, 49, -1, 3, {-2, 1, -1});
  built.add_filter(0, 30, 37, 1, 3, {-4, 3});
  std::mt19937 rng(31);
  random_lines(read.lines(), 1024, rng, 26);
  std::memcpy(built.lines(), read.lines(), 4096);
  std::vector<int32_t> before(read.lines(), read.lines() + 1024);
  tns_apply(&read.ch.cs);
  built.run();
  EXPECT_EQ(0, std::memcmp(read.lines(), built.lines(), 4096));
  // The first filter stops at the band limit 40 of 48000 Hz.
  const int16_t *off = swb_long_48k();
  for (int i = off[40]; i < 1024; i++) ASSERT_EQ(read.lines()[i], before[i]) << i;
  EXPECT_NE(0, std::memcmp(read.lines() + off[30], before.data() + off[30], 4 * (off[40] - off[30])));
}

// Through the public entry point every sampling rate's band table and band
// limit apply: a filter over all bands ends at the smaller of num_swb and the
// limit; an unknown rate index filters nothing.
TEST(TnsFilter, EveryRateEndsAtItsBandLimit) {
  std::mt19937 rng(21);
  for (int sfi = 0; sfi <= 12; sfi++) {
    for (int is_short = 0; is_short < 2; is_short++) {
      SCOPED_TRACE(testing::Message() << "rate index " << sfi << (is_short ? " short" : " long"));
      const int row = sfi < 12 ? sfi : 3;
      const sampling_frequency_row &r = sampling_frequency_table[row];
      const int num_swb = is_short ? r.num_swb_short : r.num_swb_long;
      const int16_t *off = is_short ? r.swb_offset_short : r.swb_offset_long;
      channel_fixture ch;
      if (is_short)
        set_short(ch, num_swb, num_swb, {3, 5}, sfi);
      else
        set_long(ch, num_swb, num_swb, sfi);
      ch.cs.tns->tns_data_present = 1;
      const int w = is_short ? 7 : 0;
      ch.cs.tns->n_filt[w] = 1;
      struct tns_filter_record &f = ch.cs.tns->filter[w][0];
      f.bottom = 0;
      f.top = (int8_t)num_swb;
      f.direction = -1;
      f.resolution = 4;
      f.order = 2;
      f.coef[0] = 3;
      f.coef[1] = -2;
      random_lines(ch.cs.spectrum, 1024, rng, 25);
      std::vector<int32_t> before(ch.cs.spectrum, ch.cs.spectrum + 1024);
      tns_apply(&ch.cs);
      const int wl = is_short ? 128 : 1024;
      const int limit = std::min(num_swb, (int)tns_max_bands[row][is_short]);
      const int end = sfi < 12 ? off[limit] : 0;
      expect_model(before.data() + w * wl * is_short, ch.cs.spectrum + w * wl * is_short, wl, 0, end, {3, -2},
                   4, -1, 1e-5);
      for (int i = 0; i < 1024; i++)
        if (is_short && (i < 7 * 128)) ASSERT_EQ(ch.cs.spectrum[i], before[i]);
    }
  }
}

// Fields no reader would write: counts, orders, bands, resolutions and
// coefficients out of range, an unknown sampling-frequency index. The offset
// tables are exact-size heap copies so an over-read is caught.
TEST(TnsFilterBounds, HostileRecordsStayInsideTheTables) {
  std::unique_ptr<int16_t[]> lt(new int16_t[50]), st(new int16_t[15]);
  std::memcpy(lt.get(), swb_long_48k(), 50 * sizeof(int16_t));
  std::memcpy(st.get(), swb_short_48k(), 15 * sizeof(int16_t));
  std::mt19937 rng(99);
  for (int trial = 0; trial < 400; trial++) {
    const bool is_short = trial % 2;
    channel_fixture ch;
    if (is_short)
      set_short(ch, 63, 14, {8}, trial % 13);
    else
      set_long(ch, 63, 49, trial % 13);
    band_layout layout = make_band_layout(is_short ? st.get() : lt.get(), is_short ? 14 : 49, 63);
    std::uniform_int_distribution<int> any(-128, 127);
    tns_record *t = ch.cs.tns;
    for (size_t i = 0; i < sizeof *t; i++) ((int8_t *)t)[i] = (int8_t)any(rng);
    t->tns_data_present = 1;
    random_lines(ch.cs.spectrum, 1024, rng, 27);
    std::vector<int32_t> before(ch.cs.spectrum, ch.cs.spectrum + 1024);
    tns_filter_layout(&ch.cs, &layout);
    if (trial % 13 == 12) EXPECT_EQ(0, std::memcmp(before.data(), ch.cs.spectrum, 4096));
  }
}

// An order above 12 in the record is used as 12.
TEST(TnsFilterBounds, OrderAboveTwelveActsAsTwelve) {
  tns_channel a, b;
  a.use_long(49);
  b.use_long(49);
  std::vector<int> coef = {1, 2, 3, -1, -2, -3, 1, 2, 3, -1, -2, -3};
  a.add_filter(0, 5, 35, 1, 4, coef);
  b.add_filter(0, 5, 35, 1, 4, coef);
  b.ch.cs.tns->filter[0][0].order = 20;
  for (int j = 12; j < 20; j++) b.ch.cs.tns->filter[0][0].coef[j] = 7;
  std::mt19937 rng(4);
  random_lines(a.lines(), 1024, rng, 26);
  std::memcpy(b.lines(), a.lines(), 4096);
  a.run();
  b.run();
  EXPECT_EQ(0, std::memcmp(a.lines(), b.lines(), 4096));
}

}  // namespace
