// Spectral band replication (AACDEC_EXT_SBR): the codebooks and the QMF
// prototype as tables, the band tables over every header combination, the
// pseudo floating point, the QMF banks, and whole streams written here:
// silent AAC cores carrying SBR payloads in their fill elements, in ADTS and
// LATM, mono and coupled stereo, with damaged payloads and the rate rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "sbr/sbr.h"
#include "sbr/sbr_adjust.h"
#include "sbr/sbr_pf.h"
#include "sbr/sbr_qmf.h"
#include "support/core_decode.h"
#include "support/header_writer.h"
#include "tables/sbr_tables.h"

using namespace aacdec;

namespace {

// ---- tables -----------------------------------------------------------------

struct book {
  const char *name;
  const sbr_codeword *words;
  int count;
};

const book kBooks[] = {
    {"t_env_1_5", sbr_t_env_1_5db, 121},  {"f_env_1_5", sbr_f_env_1_5db, 121},
    {"t_bal_1_5", sbr_t_bal_1_5db, 49},   {"f_bal_1_5", sbr_f_bal_1_5db, 49},
    {"t_env_3_0", sbr_t_env_3_0db, 63},   {"f_env_3_0", sbr_f_env_3_0db, 63},
    {"t_bal_3_0", sbr_t_bal_3_0db, 25},   {"f_bal_3_0", sbr_f_bal_3_0db, 25},
    {"t_noise", sbr_t_noise_3_0db, 63},   {"t_noise_bal", sbr_t_noise_bal_3_0db, 25},
};

TEST(SbrTables, CodebooksArePrefixFreeAndComplete) {
  // A mistyped codeword either overlaps another (a prefix) or leaves a hole
  // in the code space (the Kraft sum falls below 1).
  for (const book &b : kBooks) {
    SCOPED_TRACE(b.name);
    uint64_t kraft = 0;  // in units of 2^-20
    for (int i = 0; i < b.count; ++i) {
      const sbr_codeword &w = b.words[i];
      ASSERT_GE(w.length, 1);
      ASSERT_LE(w.length, 20);
      ASSERT_LT(w.code, 1u << w.length);
      kraft += 1u << (20 - w.length);
      for (int j = 0; j < b.count; ++j) {
        if (i == j || b.words[j].length < w.length) continue;
        EXPECT_NE(b.words[j].code >> (b.words[j].length - w.length), w.code) << i << " prefixes " << j;
      }
    }
    EXPECT_EQ(kraft, 1u << 20);
  }
}

TEST(SbrTables, PrototypeAndNoiseValues) {
  // The prototype's energy is 64 and it is symmetric once the signs of its
  // polyphase blocks are taken out; a wrong digit breaks either.
  auto smooth = [](int n) {
    const double v = sbr_qmf_window[n] / 2147483648.0;
    return ((n / 128) & 1) ? -v : v;
  };
  double energy = 0;
  for (int n = 0; n < 640; ++n) energy += smooth(n) * smooth(n);
  EXPECT_NEAR(energy, 64.0, 1e-6);
  for (int n = 1; n < 320; ++n) EXPECT_NEAR(smooth(n), smooth(640 - n), 1e-9) << n;
  // Noise values lie in [-1, 1] with a mean power of 1.0032.
  double power = 0;
  for (int i = 0; i < 1024; ++i) {
    EXPECT_LE(std::abs(sbr_noise_values[i]), 1 << 30);
    power += std::pow(sbr_noise_values[i] / 1073741824.0, 2);
  }
  EXPECT_NEAR(power / 512, 1.0032, 5e-4);
  // First entries of the standard's table (measured values agree to 1e-7).
  EXPECT_NEAR(sbr_noise_values[0], -0.99948153278296 * 1073741824.0, 128);
  EXPECT_NEAR(sbr_noise_values[1], -0.59483417516607 * 1073741824.0, 128);
  EXPECT_NEAR(sbr_noise_values[2], 0.97113454393991 * 1073741824.0, 128);
}

// ---- band tables --------------------------------------------------------------

sbr_header header(int start, int stop, int xover = 0, int scale = 2, int alter = 1, int noise = 2, int lim = 2) {
  sbr_header h{};
  h.start_freq = (uint8_t)start;
  h.stop_freq = (uint8_t)stop;
  h.xover_band = (uint8_t)xover;
  h.freq_scale = (uint8_t)scale;
  h.alter_scale = (uint8_t)alter;
  h.noise_bands = (uint8_t)noise;
  h.limiter_bands = (uint8_t)lim;
  return h;
}

TEST(SbrBands, KnownLayouts) {
  // Layouts whose decodes match ffmpeg's sample for sample (a sinusoid lands
  // in the middle of its band only with the right tables).
  struct layout {
    uint32_t rate;
    int start, stop, xover;
    std::vector<int> master;
    int n_noise, n_lim;
  };
  const layout cases[] = {
      {44100, 5, 9, 0, {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47}, 3, 4},
      {44100, 5, 0, 0, {14, 15, 16, 17, 18, 19, 20, 21, 23}, 1, 2},
  };
  for (const layout &c : cases) {
    sbr_bands b;
    const sbr_header h = header(c.start, c.stop, c.xover);
    ASSERT_TRUE(sbr_build_bands(&h, c.rate, &b));
    ASSERT_EQ(b.n_master + 1, (int)c.master.size());
    for (size_t i = 0; i < c.master.size(); ++i) EXPECT_EQ(b.f_master[i], c.master[i]) << i;
    EXPECT_EQ(b.n_noise, c.n_noise);
    EXPECT_EQ(b.n_lim, c.n_lim);
  }
}

TEST(SbrBands, EveryHeaderGivesConsistentTablesOrIsRefused) {
  // Over every rate and header combination: refused, or tables that are
  // increasing, nested (noise in low in high), inside the QMF range, with
  // patches that copy from below the crossover into the high band.
  const uint32_t rates[] = {16000, 22050, 32000, 44100, 48000, 96000};
  int accepted = 0;
  for (uint32_t rate : rates)
    for (int start = 0; start < 16; ++start)
      for (int stop = 0; stop < 16; ++stop)
        for (int scale = 0; scale < 4; ++scale)
          for (int alter = 0; alter < 2; ++alter)
            for (int xover = 0; xover < 8; xover += 3)
              for (int noise = 0; noise < 4; noise += 3)
                for (int lim = 0; lim < 4; lim += 3) {
                  const sbr_header h = header(start, stop, xover, scale, alter, noise, lim);
                  sbr_bands b;
                  if (!sbr_build_bands(&h, rate, &b)) continue;
                  ++accepted;
                  SCOPED_TRACE(::testing::Message() << rate << " " << start << " " << stop << " " << scale << " "
                                                    << alter << " " << xover << " " << noise << " " << lim);
                  ASSERT_EQ(b.f_master[0], b.k0);
                  ASSERT_EQ(b.f_master[b.n_master], b.k2);
                  for (int i = 0; i < b.n_master; ++i) ASSERT_LT(b.f_master[i], b.f_master[i + 1]);
                  ASSERT_LE(b.kx, 32);
                  ASSERT_LE(b.kx + b.m, 64);
                  ASSERT_EQ(b.f_low[0], b.kx);
                  ASSERT_EQ(b.f_low[b.n_low], b.kx + b.m);
                  ASSERT_EQ(b.f_noise[b.n_noise], b.kx + b.m);
                  ASSERT_GE(b.n_noise, 1);
                  ASSERT_LE(b.n_noise, 5);
                  int covered = b.kx;
                  for (int p = 0; p < b.num_patches; ++p) {
                    ASSERT_GE(b.patch_start[p], 1);
                    ASSERT_LE(b.patch_start[p] + b.patch_subbands[p], b.kx);
                    covered += b.patch_subbands[p];
                  }
                  ASSERT_LE(covered, b.kx + b.m);
                  ASSERT_EQ(b.f_lim[0], b.kx);
                  ASSERT_LE(b.f_lim[b.n_lim], b.kx + b.m);
                  for (int i = 0; i < b.n_lim; ++i) ASSERT_LT(b.f_lim[i], b.f_lim[i + 1]);
                }
  EXPECT_GT(accepted, 1000);
}

TEST(SbrBands, LimitsAreChecked) {
  sbr_bands b;
  // A stop band below the start band, a rate SBR has no offsets for, and a
  // span wider than the rate allows.
  const sbr_header inverted = header(15, 0);
  EXPECT_FALSE(sbr_build_bands(&inverted, 44100, &b));
  const sbr_header ok = header(5, 9);
  EXPECT_FALSE(sbr_build_bands(&ok, 11025, &b));
  const sbr_header wide = header(0, 15);  // k2 = 3 k0 at 48 kHz: more than 32 bands
  EXPECT_FALSE(sbr_build_bands(&wide, 48000, &b));
}

// ---- pseudo floating point -------------------------------------------------------

double pf_value(sbr_pf p) { return p.m ? std::ldexp((double)p.m, p.e) : 0.0; }

TEST(SbrPseudoFloat, RoutinesAreExactToTheirLastBit) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t v = rng() >> (rng() % 63);
    const uint64_t r = sbr_isqrt64(v);
    ASSERT_LE((unsigned __int128)r * r, v);
    ASSERT_GT((unsigned __int128)(r + 1) * (r + 1), v);
    const sbr_pf a = pf_make(rng() >> (rng() % 60) | 1, (int)(rng() % 80) - 40);
    const sbr_pf b = pf_make(rng() >> (rng() % 60) | 1, (int)(rng() % 80) - 40);
    const double tol = std::ldexp(1.0, -29);
    EXPECT_NEAR(pf_value(pf_mul(a, b)) / (pf_value(a) * pf_value(b)), 1.0, tol);
    EXPECT_NEAR(pf_value(pf_div(a, b)) / (pf_value(a) / pf_value(b)), 1.0, tol);
    EXPECT_NEAR(pf_value(pf_sqrt(a)) / std::sqrt(pf_value(a)), 1.0, tol);
    const double sum = pf_value(a) + pf_value(b);
    EXPECT_NEAR(pf_value(pf_add(a, b)) / sum, 1.0, std::ldexp(1.0, -19));
    EXPECT_EQ(pf_less(a, b), pf_value(a) < pf_value(b));
  }
}

TEST(SbrPseudoFloat, FastRootIsTheExactRoot) {
  std::mt19937_64 rng(11);
  std::vector<uint64_t> values = {1ull << 62, (1ull << 62) + 1, ~0ull, ~0ull - 1, 0xFFFFFFFE00000001ull,
                                  0xFFFFFFFE00000000ull};
  for (uint64_t r = 1ull << 31; r < (1ull << 31) + 3000; ++r) values.push_back(r * r), values.push_back(r * r - 1);
  for (uint64_t r = 0xFFFFFFFFull - 3000; r < 0xFFFFFFFFull; ++r) values.push_back(r * r), values.push_back(r * r + 1);
  for (int i = 0; i < 200000; ++i) values.push_back(rng() | (1ull << 62));
  for (uint64_t v : values)
    if (v >> 62) ASSERT_EQ(sbr_isqrt_normalised(v), sbr_isqrt64(v)) << v;
}

// ---- QMF banks --------------------------------------------------------------------

// Both banks against their defining sums evaluated in double precision, on
// full-scale random input: every band of the analysis, every output sample of
// the synthesis with every band count.
TEST(SbrQmf, BanksFollowTheirModulation) {
  std::mt19937 rng(5);
  std::vector<int32_t> x(320, 0), v(1280, 0);
  std::vector<q31> hist(320, 0);  // the analysis input, newest first
  double worst = 0;
  for (int slot = 0; slot < 40; ++slot) {
    q31 in[32];
    for (int n = 0; n < 32; ++n) in[n] = (q31)rng() >> (slot % 3 == 2 ? 12 : 0);
    int32_t out[32][2];
    sbr_analysis_slot(x.data(), in, out);
    memmove(hist.data() + 32, hist.data(), 288 * sizeof(q31));
    for (int n = 0; n < 32; ++n) hist[31 - n] = in[n];
    double u[64];
    for (int n = 0; n < 64; ++n) {
      u[n] = 0;
      for (int j = 0; j < 5; ++j) u[n] += hist[n + 64 * j] / 2.0 * (sbr_qmf_window[2 * (n + 64 * j)] / 2147483648.0);
    }
    for (int k = 0; k < 32; ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < 64; ++n) {
        const double a = M_PI * (2 * k + 1) * (4 * n - 1) / 256.0;
        re += u[n] * std::cos(a) / 64;
        im += u[n] * std::sin(a) / 64;
      }
      worst = std::max({worst, std::fabs(out[k][0] - re), std::fabs(out[k][1] - im)});
    }
  }
  // Units of 2^-7 of a 16-bit sample: the transform's floors at full scale.
  EXPECT_LT(worst, 12.0);

  std::vector<std::vector<double>> vd(10, std::vector<double>(128, 0.0));  // newest first
  worst = 0;
  for (int slot = 0; slot < 60; ++slot) {
    const int bands = 1 + slot % 64;
    int32_t in[64][2];
    for (int k = 0; k < 64; ++k)
      for (int c = 0; c < 2; ++c) in[k][c] = (int32_t)rng() >> (8 + slot % 5);
    q31 out[64];
    sbr_synthesis_slot(v.data(), in, bands, out);
    vd.pop_back();
    vd.insert(vd.begin(), std::vector<double>(128, 0.0));
    for (int n = 0; n < 128; ++n)
      for (int k = 0; k < bands; ++k) {
        const double a = M_PI * (2 * k + 1) * (2 * n - 255) / 256.0;
        vd[0][n] += (in[k][0] * std::cos(a) - in[k][1] * std::sin(a)) / 64;
      }
    if (slot < 10) continue;
    for (int n = 0; n < 64; ++n) {
      double acc = 0;
      for (int i = 0; i < 10; ++i) {
        const int idx = 128 * i + n + ((i & 1) ? 64 : 0);
        acc += vd[idx / 128][idx % 128] * (sbr_qmf_window[64 * i + n] / 2147483648.0) * 256.0;
      }
      acc = std::max(-2147483648.0, std::min(2147483647.0, acc));
      worst = std::max(worst, std::fabs(out[n] - acc));
    }
  }
  EXPECT_LT(worst, 256.0);  // 1/256 of a 16-bit sample
}

TEST(SbrQmf, LowBandsPassThroughAtTwiceTheRate) {
  // 32 analysis bands straight into the synthesis: a sine comes out at half
  // its frequency per output sample with its amplitude, 578 samples later.
  for (double f : {0.01, 0.1, 0.3}) {
    SCOPED_TRACE(f);
    std::vector<int32_t> x(320, 0), v(1280, 0);
    const int slots = 120;
    std::vector<q31> in(32 * slots), out(64 * slots);
    for (int i = 0; i < 32 * slots; ++i) in[i] = (q31)std::lround(8000.0 * 32768 * std::cos(2 * M_PI * f * i));
    int32_t sub[64][2];
    for (int s = 0; s < slots; ++s) {
      int32_t a[32][2];
      sbr_analysis_slot(x.data(), in.data() + 32 * s, a);
      memset(sub, 0, sizeof(sub));
      memcpy(sub, a, sizeof(a));
      sbr_synthesis_slot(v.data(), sub, 64, out.data() + 64 * s);
    }
    double err = 0, ref = 0;
    for (int n = 2000; n < 64 * slots; ++n) {
      const double want = 8000.0 * std::cos(2 * M_PI * f * (n - 578) / 2.0);
      const double got = out[n] / 32768.0;
      err += (got - want) * (got - want);
      ref += want * want;
    }
    EXPECT_LT(10 * std::log10(err / ref), -55.0);
  }
}

// ---- streams --------------------------------------------------------------------

// SBR payload writer over the library's codebooks (their agreement with the
// standard is checked against reference decoders, not here).
struct payload_writer {
  header_writer w;
  void put(uint32_t v, unsigned n) { w.put(v, n); }
  void code(const sbr_codeword *book, int index) { w.put(book[index].code, book[index].length); }
};

struct sbr_frame_desc {
  int env = 40;          // start value of the envelope (1.5 dB steps)
  int balance = 12;      // coupled pair: balance start value (1.5 dB steps, 12 = centre)
  int noise = 30;        // noise floor start value (30 = quietest)
  int harmonic = -1;     // high band carrying a sinusoid, or -1
  bool header = true;
  bool coupled = false;
};

// One envelope over the frame, 16 high bands (start 5, stop 9 at 44.1 kHz),
// three noise bands.
std::vector<uint8_t> sbr_payload(int channels, const sbr_frame_desc &d, bool crc) {
  payload_writer p;
  p.put(d.header ? 1 : 0, 1);
  if (d.header) {
    p.put(0, 1);   // amp_res
    p.put(5, 4);   // start
    p.put(9, 4);   // stop
    p.put(0, 3);   // xover
    p.put(0, 2);
    p.put(0, 1);
    p.put(0, 1);
  }
  p.put(0, 1);  // data extra
  if (channels == 2) p.put(d.coupled ? 1 : 0, 1);
  const int grids = channels == 2 && !d.coupled ? 2 : 1;
  for (int g = 0; g < grids; ++g) {
    p.put(0, 2);  // FIXFIX
    p.put(0, 2);  // one envelope
    p.put(1, 1);  // high resolution
  }
  for (int c = 0; c < channels; ++c) {
    p.put(0, 1);  // df_env
    p.put(0, 1);  // df_noise
  }
  const int invf_sets = channels == 2 && !d.coupled ? 2 : 1;
  for (int c = 0; c < invf_sets; ++c)
    for (int q = 0; q < 3; ++q) p.put(0, 2);
  auto envelope = [&](bool balance) {
    if (balance) {
      p.put((uint32_t)d.balance, 6);
      for (int k = 1; k < 16; ++k) p.code(sbr_f_bal_1_5db, 24);
    } else {
      p.put((uint32_t)d.env, 7);
      for (int k = 1; k < 16; ++k) p.code(sbr_f_env_1_5db, 60);
    }
  };
  auto noise = [&](bool balance) {
    p.put(balance ? 6u : (uint32_t)d.noise, 5);
    for (int k = 1; k < 3; ++k) p.code(balance ? sbr_f_bal_3_0db : sbr_f_env_3_0db, balance ? 12 : 31);
  };
  if (channels == 1) {
    envelope(false);
    noise(false);
  } else if (d.coupled) {
    envelope(false);
    noise(false);
    envelope(true);
    noise(true);
  } else {
    envelope(false);
    envelope(false);
    noise(false);
    noise(false);
  }
  for (int c = 0; c < channels; ++c) {
    p.put(d.harmonic >= 0 ? 1 : 0, 1);
    if (d.harmonic >= 0)
      for (int k = 0; k < 16; ++k) p.put(k == d.harmonic ? 1 : 0, 1);
  }
  p.put(0, 1);  // no extended data
  // The fill element's bytes: type, optional CRC over the rest, payload.
  header_writer body = p.w;
  body.align();
  header_writer out;
  out.put(crc ? 14 : 13, 4);
  if (crc) {
    uint32_t reg = 0;
    const uint64_t n = body.bits + 2;  // the CRC field leaves the payload 2 bits off a byte
    std::vector<int> bits;
    for (uint64_t i = 0; i < body.bits; ++i) bits.push_back((body.bytes[i >> 3] >> (7 - (i & 7))) & 1);
    bits.push_back(0);
    bits.push_back(0);
    (void)n;
    for (int b : bits) {
      const uint32_t top = (reg >> 9) & 1u;
      reg = (reg << 1) & 0x3FFu;
      if (top ^ (uint32_t)b) reg ^= 0x233u;
    }
    out.put(reg, 10);
    for (int b : bits) out.put((uint32_t)b, 1);
  } else {
    out.append(body);
  }
  out.align();
  return out.bytes;
}

// A raw data block of silent channel elements, the fill element and END.
std::vector<uint8_t> raw_block(int channels, const std::vector<uint8_t> &fill) {
  header_writer w;
  auto silent_ics = [&] {
    w.put(100, 8);  // global gain
    w.put(0, 1);    // reserved
    w.put(0, 2);    // only long
    w.put(0, 1);    // sine window
    w.put(0, 6);    // max_sfb 0
    w.put(0, 1);    // no prediction
    w.put(0, 3);    // no pulse, TNS, gain control
  };
  if (channels == 1) {
    w.put(0, 3);
    w.put(0, 4);
    silent_ics();
  } else {
    w.put(1, 3);
    w.put(0, 4);
    w.put(0, 1);  // no common window
    silent_ics();
    silent_ics();
  }
  if (!fill.empty()) {
    w.put(6, 3);
    const size_t n = fill.size();
    if (n < 15) {
      w.put((uint32_t)n, 4);
    } else {
      w.put(15, 4);
      w.put((uint32_t)(n - 14), 8);
    }
    w.put_bytes(fill);
  }
  w.put(7, 3);
  w.align();
  return w.bytes;
}

std::vector<uint8_t> adts(int channels, const std::vector<uint8_t> &block) {
  adts_fields f;
  f.sampling_frequency_index = 7;  // 22050 Hz core
  f.channel_configuration = (uint32_t)channels;
  f.aac_frame_length = (uint32_t)(block.size() + 7);
  header_writer w;
  write_adts_header(w, f);
  w.put_bytes(block);
  return w.bytes;
}

using decoded = core_frames;

decoded decode(const std::vector<uint8_t> &stream, uint32_t ext, uint32_t mem_size = WORK_MEM_RECOMMENDED_SIZE) {
  return decode_core_frames(stream, ext, mem_size);
}

std::vector<uint8_t> stream_of(int channels, int frames, const sbr_frame_desc &desc, bool crc = false,
                               int first_with_sbr = 0) {
  std::vector<uint8_t> s;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> fill;
    if (f >= first_with_sbr) fill = sbr_payload(channels, desc, crc);
    const std::vector<uint8_t> frame = adts(channels, raw_block(channels, fill));
    s.insert(s.end(), frame.begin(), frame.end());
  }
  return s;
}

// Energy of channel c at frequency hz over frames [from, to).
double tone(const decoded &d, int c, double hz, int from, int to) {
  const int n0 = from * 2048, n1 = to * 2048;
  double re = 0, im = 0;
  for (int n = n0; n < n1; ++n) {
    const double x = d.pcm[(size_t)n * d.last_channels + c];
    re += x * std::cos(2 * M_PI * hz * n / 44100.0);
    im += x * std::sin(2 * M_PI * hz * n / 44100.0);
  }
  return 2 * std::hypot(re, im) / (n1 - n0);
}

constexpr uint32_t kSbr = AACDEC_EXT_SBR | AACDEC_EXT_MPEG4_ADTS;

TEST(SbrStream, SinusoidComesOutAtTwiceTheRateInTheMiddleOfItsBand) {
  sbr_frame_desc desc;
  desc.env = 60;
  desc.harmonic = 8;  // high band 24..26: sinusoid in QMF band 25
  const decoded d = decode(stream_of(1, 12, desc), kSbr);
  ASSERT_EQ(d.lengths.size(), 12u);
  for (size_t i = 0; i < d.lengths.size(); ++i) {
    EXPECT_EQ(d.lengths[i], 2048);
    EXPECT_EQ(d.rates[i], 44100);
    EXPECT_EQ(d.statuses[i], AACDEC_OK);
    EXPECT_EQ(d.modes[i], 1);
  }
  const double centre = 25.5 * 44100.0 / 128.0;
  const double at = tone(d, 0, centre, 4, 12);
  EXPECT_GT(at, 1000.0);
  // Nothing of that size a band away.
  EXPECT_LT(tone(d, 0, centre + 44100.0 / 64.0, 4, 12), at / 100);
  EXPECT_LT(tone(d, 0, centre - 44100.0 / 64.0, 4, 12), at / 100);
}

TEST(SbrStream, WithoutTheBitThePayloadsChangeNothing) {
  sbr_frame_desc desc;
  desc.harmonic = 3;
  const decoded with = decode(stream_of(2, 6, desc), AACDEC_EXT_MPEG4_ADTS);
  const decoded without = decode(stream_of(2, 6, desc, false, 99), AACDEC_EXT_MPEG4_ADTS);
  ASSERT_EQ(with.lengths.size(), 6u);
  EXPECT_EQ(with.lengths[0], 1024);
  EXPECT_EQ(with.rates[0], 22050);
  EXPECT_EQ(with.pcm, without.pcm);
}

TEST(SbrStream, RateIsFixedByTheFirstFrame) {
  sbr_frame_desc desc;
  desc.harmonic = 3;
  // SBR from the third frame on: the stream stays at its core rate.
  const decoded late = decode(stream_of(1, 6, desc, false, 2), kSbr);
  ASSERT_EQ(late.lengths.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(late.lengths[i], 1024);
    EXPECT_EQ(late.rates[i], 22050);
    EXPECT_EQ(late.modes[i], 0);
  }
  // An LC stream with no payload at all stays as it is too.
  const decoded plain = decode(stream_of(1, 4, desc, false, 99), kSbr);
  const decoded plain_off = decode(stream_of(1, 4, desc, false, 99), AACDEC_EXT_MPEG4_ADTS);
  EXPECT_EQ(plain.pcm, plain_off.pcm);
  EXPECT_EQ(plain.rates[0], 22050);
}

TEST(SbrStream, DamagedPayloadsAreConcealedAndReported) {
  sbr_frame_desc desc;
  desc.env = 60;
  desc.harmonic = 8;
  std::vector<uint8_t> s = stream_of(1, 10, desc, true);
  const decoded good = decode(s, kSbr);
  ASSERT_EQ(good.modes.size(), 10u);
  for (int m : good.modes) EXPECT_EQ(m, 1);  // the CRC matches
  // Flip a payload bit of frame 6 (the last payload byte before END): the
  // CRC fails, the frame still decodes at twice the rate with status 0.
  const size_t frame_size = s.size() / 10;
  s[frame_size * 6 + frame_size - 3] ^= 0x10;
  const decoded bad = decode(s, kSbr);
  ASSERT_EQ(bad.modes.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(bad.statuses[i], AACDEC_OK);
    EXPECT_EQ(bad.lengths[i], 2048);
    EXPECT_EQ(bad.modes[i], i == 6 ? 2 : 1) << i;
  }
  // The held envelope keeps the tone, 3 dB down at most.
  const double centre = 25.5 * 44100.0 / 128.0;
  const double before = tone(good, 0, centre, 6, 7);
  const double held = tone(bad, 0, centre, 6, 7);
  EXPECT_GT(held, 0.5 * before);
}

TEST(SbrStream, CoupledPairSplitsTheLevelByTheBalance) {
  // Balance values in 1.5 dB steps around 12: left and right get the level
  // in the ratio 2^(b - 12) of energy, so a sinusoid's amplitudes differ by
  // 2^((b - 12) / 2).
  for (int balance : {12, 8, 18}) {
    SCOPED_TRACE(balance);
    sbr_frame_desc desc;
    desc.env = 56;
    desc.harmonic = 8;
    desc.coupled = true;
    desc.balance = balance;
    const decoded d = decode(stream_of(2, 10, desc), kSbr);
    ASSERT_EQ(d.last_channels, 2);
    const double centre = 25.5 * 44100.0 / 128.0;
    const double l = tone(d, 0, centre, 4, 10), r = tone(d, 1, centre, 4, 10);
    ASSERT_GT(l + r, 100.0);
    EXPECT_NEAR(std::log2(l / r), (balance - 12) / 2.0, 0.05);
  }
}

TEST(SbrStream, LatmConfigurationAnnouncesTheRate) {
  // Object type 5 in the LATM configuration: twice the rate from the first
  // frame, before any payload has been seen.
  smc_fields smc;
  smc.asc.object_type = 5;
  smc.asc.sbr = true;
  smc.asc.sampling_frequency_index = 7;
  smc.asc.extension_index = 4;
  smc.asc.inner_object_type = 2;
  smc.asc.channel_configuration = 1;
  sbr_frame_desc desc;
  std::vector<uint8_t> s;
  for (int f = 0; f < 4; ++f) {
    header_writer ame;
    write_ame(ame, &smc, false, 0, 0, {raw_block(1, f >= 2 ? sbr_payload(1, desc, false) : std::vector<uint8_t>())});
    const std::vector<uint8_t> frame = loas_frame(ame);
    s.insert(s.end(), frame.begin(), frame.end());
  }
  const decoded d = decode(s, AACDEC_EXT_SBR);
  ASSERT_EQ(d.lengths.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d.lengths[i], 2048);
    EXPECT_EQ(d.rates[i], 44100);
    EXPECT_EQ(d.modes[i], i < 2 ? 2 : 1) << i;  // no payload yet: concealed (silent) high band
  }
}

TEST(SbrStream, WorkingMemoryMustHoldTheSbrState) {
  sbr_frame_desc desc;
  const std::vector<uint8_t> s = stream_of(1, 2, desc);
  const decoded small = decode(s, kSbr, AACDEC_MIN_MEM_SIZE_SBR - 8);
  ASSERT_EQ(small.statuses.size(), 1u);
  EXPECT_EQ(small.statuses[0], AACDEC_ERR_MEM_TOO_SMALL);
  const decoded enough = decode(s, kSbr, AACDEC_MIN_MEM_SIZE_SBR);
  ASSERT_EQ(enough.lengths.size(), 2u);
  EXPECT_EQ(enough.lengths[0], 2048);
  // Without the bit the old minimum still holds.
  const decoded lc = decode(s, AACDEC_EXT_MPEG4_ADTS, AACDEC_MIN_MEM_SIZE);
  ASSERT_EQ(lc.lengths.size(), 2u);
  EXPECT_EQ(lc.lengths[0], 1024);
}

}  // namespace
