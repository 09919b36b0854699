// Windowing and overlap-add against a double-precision model of the AAC
// filterbank (inverse MDCT by its defining sum, the standard's windows and
// window sequences, overlap-add of consecutive frames), compared in 16-bit
// PCM after the output stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "aacdec.h"
#include "filterbank/pcm.h"
#include "api/workmem.h"
#include "filterbank/filterbank.h"
#include "filterbank/imdct.h"
#include "support/built_tables.h"
#include "support/opened_instance.h"
#include "support/fft_tables.h"

using namespace aacdec;

namespace {

// ---- The double-precision model ------------------------------------------

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 100; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// Rising half (length half) of the window of the given shape.
std::vector<double> model_window(int shape, int half) {
  std::vector<double> w(half);
  if (shape == 0) {
    for (int n = 0; n < half; ++n) w[n] = std::sin(M_PI * (n + 0.5) / (2.0 * half));
    return w;
  }
  const double alpha = half == 1024 ? 4.0 : 6.0;
  std::vector<double> cum(half + 1);
  double acc = 0;
  for (int p = 0; p <= half; ++p) {
    double r = (double)(p - half / 2) / (half / 2);
    acc += bessel_i0(M_PI * alpha * std::sqrt(1.0 - r * r));
    cum[p] = acc;
  }
  for (int n = 0; n < half; ++n) w[n] = std::sqrt(cum[n] / cum[half]);
  return w;
}

struct model_windows {
  std::vector<double> lng[2], shrt[2];
  model_windows() {
    for (int s = 0; s < 2; ++s) {
      lng[s] = model_window(s, 1024);
      shrt[s] = model_window(s, 128);
    }
  }
};

const model_windows &windows() {
  static const model_windows w;
  return w;
}

// y_n = (2/N) sum_k x_k cos((2 pi / N)(n + n0)(k + 1/2)), n0 = (N/2 + 1)/2.
std::vector<double> model_imdct(const double *x, int n_out) {
  static std::vector<double> tables[2];
  std::vector<double> &cosine = tables[n_out == 2048 ? 0 : 1];
  const int period = 4 * n_out;
  if (cosine.empty()) {
    cosine.resize(period);
    for (int m = 0; m < period; ++m) cosine[m] = std::cos(M_PI * m / (2.0 * n_out));
  }
  const int len = n_out / 2;
  std::vector<double> y(n_out);
  for (int n = 0; n < n_out; ++n) {
    // (2 pi / N)(n + n0)(k + 1/2) = (pi / 2N)(2n + N/2 + 1)(2k + 1), kept modulo 4N.
    const int a = (2 * n + n_out / 2 + 1) % period, step = (2 * a) % period;
    int ph = a;
    double acc = 0;
    for (int k = 0; k < len; ++k) {
      acc += x[k] * cosine[ph];
      ph = (ph + step) & (period - 1);  // the period is a power of two
    }
    y[n] = acc * 2.0 / n_out;
  }
  return y;
}

// Overlap-add state of one channel: the windowed second half of the previous
// frame and its window shape. Alongside, for every sample, the largest
// unwindowed transform value that contributes to it (reach): the folded
// fixed-point output holds values up to twice the PCM range, and up to four
// times in the frames computed at half scale, so samples whose reach exceeds
// 131072 are outside what the fixed-point design represents.
struct model_channel {
  std::vector<double> tail = std::vector<double>(1024, 0.0);
  std::vector<double> tail_reach = std::vector<double>(1024, 0.0);
  std::vector<double> reach = std::vector<double>(1024, 0.0);
  int prev_shape = 0;

  // One frame of the standard's filterbank; returns 1024 output samples.
  std::vector<double> frame(const std::vector<double> &x, int seq, int shape) {
    const model_windows &w = windows();
    const std::vector<double> &lp = w.lng[prev_shape], &lc = w.lng[shape];
    const std::vector<double> &sp = w.shrt[prev_shape], &sc = w.shrt[shape];
    std::vector<double> z(2048, 0.0), zr(2048, 0.0);
    if (seq == EIGHT_SHORT_SEQUENCE) {
      for (int win = 0; win < 8; ++win) {
        std::vector<double> y = model_imdct(x.data() + 128 * win, 256);
        const std::vector<double> &left = win == 0 ? sp : sc;
        for (int n = 0; n < 256; ++n) {
          const int at = 448 + 128 * win + n;
          z[at] += y[n] * (n < 128 ? left[n] : sc[255 - n]);
          zr[at] = std::max(zr[at], std::fabs(y[n]));
        }
      }
    } else {
      std::vector<double> y = model_imdct(x.data(), 2048);
      for (int n = 0; n < 2048; ++n) {
        double win;
        if (n < 1024) {
          if (seq == LONG_STOP_SEQUENCE)
            win = n < 448 ? 0.0 : n < 576 ? sp[n - 448] : 1.0;
          else
            win = lp[n];
        } else {
          const int m = n - 1024;
          if (seq == LONG_START_SEQUENCE)
            win = m < 448 ? 1.0 : m < 576 ? sc[127 - (m - 448)] : 0.0;
          else
            win = lc[1023 - m];
        }
        z[n] = y[n] * win;
        zr[n] = win != 0.0 ? std::fabs(y[n]) : 0.0;
      }
    }
    std::vector<double> out(1024);
    for (int n = 0; n < 1024; ++n) {
      out[n] = z[n] + tail[n];
      reach[n] = std::max(zr[n], tail_reach[n]);
      tail[n] = z[1024 + n];
      tail_reach[n] = zr[1024 + n];
    }
    prev_shape = shape;
    return out;
  }
};

int16_t model_pcm(double y) {
  double r = y >= 0 ? std::floor(y + 0.5) : -std::floor(-y + 0.5);
  return (int16_t)std::min(std::max(r, -32768.0), 32767.0);
}

// ---- The library under test ----------------------------------------------

struct instance : opened_instance {
  q31 plane[2048];

  instance() { core->block_ok = 1; }
  channel_stream *stream(int c = 0) { return core->streams[c]; }
  channel_history *history(int c = 0) { return core->histories[c]; }

  // Loads a frame into channel c, runs the filterbank into plane.
  void run(int c, const std::vector<q31> &mant, const int16_t *exps, int seq, int shape) {
    channel_stream *cs = stream(c);
    memcpy(cs->spectrum, mant.data(), 1024 * sizeof(q31));
    for (int w = 0; w < 8; ++w) cs->window_exponent[w] = exps[w];
    cs->ics->window_sequence = (int8_t)seq;
    cs->ics->window_shape = (int8_t)shape;
    const filterbank_frame frame = {cs->spectrum, cs->window_exponent, seq, shape, core->fft};
    filterbank_channel(&frame, core->block_ok != 0, history(c), plane);
  }

  std::vector<int16_t> pcm() {
    std::vector<int16_t> out(1024);
    q31 copy[2048];
    memcpy(copy, plane, sizeof(copy));
    pcm_output(copy, 1, out.data());
    return out;
  }
};

// A spectrum with a falling envelope, mantissas up to 2^30, and its values.
struct frame_input {
  std::vector<q31> mant = std::vector<q31>(1024);
  int16_t exps[8];
  std::vector<double> values = std::vector<double>(1024);
};

frame_input random_frame(std::mt19937 &rng, int seq, int loudness) {
  frame_input f;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const bool is_short = seq == EIGHT_SHORT_SEQUENCE;
  for (int w = 0; w < 8; ++w) {
    // About 6000 PCM rms at loudness 0; every step up doubles the level.
    int e = (is_short ? 18 : 20) + loudness + (is_short ? (int)(rng() % 3) - 1 : 0);
    f.exps[w] = (int16_t)(is_short || w == 0 ? e : 0);
  }
  for (int k = 0; k < 1024; ++k) {
    const int line = is_short ? k % 128 : k;
    const int len = is_short ? 128 : 1024;
    const double envelope = 1.0 / (1.0 + 4.0 * line / len);
    f.mant[k] = (q31)std::floor(u(rng) * envelope * 1073741824.0);
    const int e = is_short ? f.exps[k / 128] : f.exps[0];
    f.values[k] = std::ldexp((double)f.mant[k], e - 31);
  }
  return f;
}

// De Bruijn sequence over the eight (sequence, shape) states: consecutive
// pairs walk through all 64 transitions, including the non-conforming ones.
void de_bruijn(int t, int p, std::vector<int> &a, std::vector<int> &out) {
  const int k = 8, n = 2;
  if (t > n) {
    if (n % p == 0)
      for (int j = 1; j <= p; ++j) out.push_back(a[j]);
    return;
  }
  a[t] = a[t - p];
  de_bruijn(t + 1, p, a, out);
  for (int j = a[t - p] + 1; j < k; ++j) {
    a[t] = j;
    de_bruijn(t + 1, t, a, out);
  }
}

std::vector<int> all_transitions() {
  std::vector<int> a(3, 0), out;
  de_bruijn(1, 1, a, out);
  out.push_back(out[0]);
  return out;
}

// Largest difference in 16-bit LSB over the samples within the fixed-point
// range (all of them when no reach is given); counts the samples left out.
int worst_difference(const std::vector<int16_t> &ours, const std::vector<double> &model,
                     const std::vector<double> *reach = nullptr, int *left_out = nullptr) {
  int worst = 0;
  for (int n = 0; n < 1024; ++n) {
    if (reach && (*reach)[n] >= 131072.0) {
      if (left_out) ++*left_out;
      continue;
    }
    int d = std::abs((int)ours[n] - (int)model_pcm(model[n]));
    worst = std::max(worst, d);
  }
  return worst;
}

TEST(Filterbank, EveryTransitionMatchesTheModel) {
  const std::vector<int> states = all_transitions();
  ASSERT_EQ(states.size(), 65u);
  bool seen[8][8] = {};
  for (size_t i = 0; i + 1 < states.size(); ++i) seen[states[i]][states[i + 1]] = true;
  for (auto &row : seen)
    for (bool s : row) ASSERT_TRUE(s);

  // Levels from quiet to beyond the PCM range (loudness 1 clips, 2 and 3 also
  // overload the folded range of the usual scale, 4 even that of half scale).
  for (int loudness : {-10, -4, 0, 1, 2, 3, 4}) {
    instance inst;
    model_channel model;
    std::mt19937 rng(1234 + loudness);
    int left_out = 0, half_scale_frames = 0, beyond_usual_scale = 0;
    for (size_t i = 0; i < states.size(); ++i) {
      const int seq = states[i] >> 1, shape = states[i] & 1;
      frame_input f = random_frame(rng, seq, loudness);
      inst.run(0, f.mant, f.exps, seq, shape);
      half_scale_frames += inst.history()->tail_half_scale;
      std::vector<double> ref = model.frame(f.values, seq, shape);
      for (double r : model.reach) beyond_usual_scale += r >= 65536.0 && r < 131072.0;
      int d = worst_difference(inst.pcm(), ref, &model.reach, &left_out);
      EXPECT_LE(d, 1) << "frame " << i << " seq " << seq << " shape " << shape << " loudness " << loudness;
    }
    // Within full scale the usual scale is never left; at loudness 3 and 4
    // samples past its range match the model too.
    if (loudness <= 0) EXPECT_EQ(half_scale_frames + beyond_usual_scale, 0) << "loudness " << loudness;
    if (loudness >= 3) EXPECT_GT(beyond_usual_scale, 1000) << "loudness " << loudness;
    if (loudness <= 3) EXPECT_LE(left_out, loudness == 3 ? 10 : 0) << "loudness " << loudness;
    if (loudness == 4) EXPECT_GT(left_out, 100);
  }
}

TEST(Filterbank, OverloadedTailReturnsToTheUsualScale) {
  // Frames far past full scale leave a tail that only fits at half scale;
  // the first quiet frame after them brings the channel back, and every
  // sample within reach matches the model throughout.
  for (int seq : {ONLY_LONG_SEQUENCE, EIGHT_SHORT_SEQUENCE}) {
    SCOPED_TRACE(testing::Message() << "seq " << seq);
    instance inst;
    model_channel model;
    std::mt19937 rng(55 + seq);
    bool held = false;
    for (int i = 0; i < 6; ++i) {
      const int loudness = i < 3 ? 4 : -4;
      frame_input f = random_frame(rng, seq, loudness);
      inst.run(0, f.mant, f.exps, seq, 0);
      std::vector<double> ref = model.frame(f.values, seq, 0);
      EXPECT_LE(worst_difference(inst.pcm(), ref, &model.reach), 1) << "frame " << i;
      if (i < 3) held |= inst.history()->tail_half_scale != 0;
      if (i >= 3) EXPECT_EQ(inst.history()->tail_half_scale, 0) << "frame " << i;
    }
    EXPECT_TRUE(held);
  }
}

TEST(Filterbank, FirstShortFrameAfterOpenStartsSilent) {
  instance inst;
  model_channel model;
  std::mt19937 rng(7);
  frame_input f = random_frame(rng, EIGHT_SHORT_SEQUENCE, 0);
  inst.run(0, f.mant, f.exps, EIGHT_SHORT_SEQUENCE, 1);
  for (int n = 0; n < 448; ++n) ASSERT_EQ(inst.plane[n], 0) << n;
  EXPECT_LE(worst_difference(inst.pcm(), model.frame(f.values, EIGHT_SHORT_SEQUENCE, 1)), 1);
}

TEST(Filterbank, FailedBlockPlaysTheTailThenSilence) {
  for (int seq = 0; seq < 4; ++seq) {
    for (int shape = 0; shape < 2; ++shape) {
      instance inst;
      model_channel model;
      std::mt19937 rng(100 + seq * 2 + shape);
      frame_input f = random_frame(rng, seq, 0);
      inst.run(0, f.mant, f.exps, seq, shape);
      model.frame(f.values, seq, shape);

      // The failed block keeps the sequence but loses the spectrum and the shape.
      SCOPED_TRACE(testing::Message() << "seq " << seq << " shape " << shape);
      inst.core->block_ok = 0;
      frame_input junk = random_frame(rng, seq, 0);
      inst.run(0, junk.mant, junk.exps, seq, shape);
      for (int k = 0; k < 1024; ++k) ASSERT_EQ(inst.stream()->spectrum[k], 0);
      std::vector<double> ref = model.frame(std::vector<double>(1024, 0.0), seq, 0);
      EXPECT_LE(worst_difference(inst.pcm(), ref), 1);
      bool audible = false;
      for (int n = 0; n < 1024; ++n) audible |= inst.plane[n] != 0;
      EXPECT_TRUE(audible);
      EXPECT_EQ(inst.history()->prev_window_shape, 0);

      inst.run(0, junk.mant, junk.exps, seq, shape);
      for (int n = 0; n < 1024; ++n) ASSERT_EQ(inst.plane[n], 0) << n;

      // A good block after the failures starts from silence with the sine shape.
      inst.core->block_ok = 1;
      model.frame(std::vector<double>(1024, 0.0), seq, 0);
      frame_input g = random_frame(rng, seq, 0);
      inst.run(0, g.mant, g.exps, seq, 1);
      EXPECT_LE(worst_difference(inst.pcm(), model.frame(g.values, seq, 1)), 1);
    }
  }
}

TEST(Filterbank, FlatPartsKeepTheSignOfSaturatedValues) {
  // A spectrum far beyond the PCM range saturates the folded output; in the
  // flat parts of LONG_STOP and of a LONG_START tail the folded value is only
  // negated. A saturated Q31_MIN stands for -1 or less, so its negation must
  // come out as Q31_MAX (full-scale positive), never wrap back to Q31_MIN.
  std::mt19937 rng(3);
  std::vector<q31> mant(1024);
  for (q31 &v : mant) v = (q31)(rng() >> 1) - 0x40000000;
  const int16_t exps[8] = {40, 40, 40, 40, 40, 40, 40, 40};
  std::vector<q31> u = mant;
  imdct_long(u.data(), 40, built_windows().sine_long, test_fft_tables());

  {
    // LONG_STOP after a short tail: dst[n] = -u[1535 - n] from sample 576 on.
    instance inst;
    inst.run(0, std::vector<q31>(1024, 0), exps, LONG_START_SEQUENCE, 0);
    inst.run(0, mant, exps, LONG_STOP_SEQUENCE, 0);
    int mins = 0;
    for (int n = 576; n < 1024; ++n) {
      if (u[1535 - n] != Q31_MIN) continue;
      EXPECT_EQ(inst.plane[n], Q31_MAX) << n;
      ++mins;
    }
    EXPECT_GT(mins, 10);
  }
  {
    // LONG_START tail, played by a silent LONG_STOP frame: samples 0..447.
    instance inst;
    inst.run(0, mant, exps, LONG_START_SEQUENCE, 0);
    inst.run(0, std::vector<q31>(1024, 0), exps, LONG_STOP_SEQUENCE, 0);
    int mins = 0;
    for (int n = 0; n < 448; ++n) {
      if (u[511 - n] != Q31_MIN) continue;
      EXPECT_EQ(inst.plane[n], Q31_MAX) << n;
      ++mins;
    }
    EXPECT_GT(mins, 10);
    std::vector<int16_t> pcm = inst.pcm();
    for (int n = 0; n < 448; ++n)
      if (u[511 - n] == Q31_MIN) ASSERT_EQ(pcm[n], 32767) << n;
  }
}

TEST(Filterbank, ChannelsKeepTheirOwnHistory) {
  // Two slots fed different frame sequences in alternation follow their own
  // models; a slot that is not run keeps its tail.
  instance inst;
  model_channel model[2];
  std::mt19937 rng(77);
  const int seqs[2][4] = {{0, 1, 2, 3}, {2, 2, 3, 0}};
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 2; ++c) {
      frame_input f = random_frame(rng, seqs[c][i], 0);
      inst.run(c, f.mant, f.exps, seqs[c][i], (i + c) & 1);
      EXPECT_LE(worst_difference(inst.pcm(), model[c].frame(f.values, seqs[c][i], (i + c) & 1)), 1)
          << "channel " << c << " frame " << i;
    }
  }
  q31 before[512];
  memcpy(before, inst.history(1)->overlap_buffer, sizeof(before));
  frame_input f = random_frame(rng, 0, 0);
  inst.run(0, f.mant, f.exps, 0, 0);
  EXPECT_EQ(memcmp(before, inst.history(1)->overlap_buffer, sizeof(before)), 0);
  EXPECT_EQ(inst.history(1)->overlap, inst.history(1)->overlap_buffer);
}

TEST(Filterbank, OpenWiresEveryHistoryToTheWindowTables) {
  instance inst;
  // The instance's own expanded tables, inside its working memory.
  const window_tables *own = &static_cast<const core_area_layout *>(directory_of(&inst.ctx)->core_area)->windows;
  const uint8_t *mem = reinterpret_cast<const uint8_t *>(inst.mem.data());
  ASSERT_GE(reinterpret_cast<const uint8_t *>(own), mem);
  ASSERT_LE(reinterpret_cast<const uint8_t *>(own + 1), mem + WORK_MEM_MIN_SIZE);
  EXPECT_EQ(memcmp(own, &built_windows(), sizeof(window_tables)), 0);
  for (int c = 0; c < 8; ++c) {
    channel_history *h = inst.history(c);
    EXPECT_EQ(h->long_window[0], own->sine_long);
    EXPECT_EQ(h->long_window[1], own->kbd_long);
    EXPECT_EQ(h->short_window[0], own->sine_short);
    EXPECT_EQ(h->short_window[1], own->kbd_short);
    EXPECT_EQ(h->overlap, h->overlap_buffer);
    EXPECT_EQ(h->prev_window_shape, 0);
    EXPECT_EQ(h->prev_window_sequence, 0);
  }
}

}  // namespace
