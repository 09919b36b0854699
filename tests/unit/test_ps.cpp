// Parametric stereo (AACDEC_EXT_PS beside AACDEC_EXT_SBR): the codebooks,
// the reader of the stereo data (modes, borders, differences in time and
// frequency, damaged data), and whole streams written here: silent AAC
// cores whose SBR payload carries a sinusoid and stereo parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "sbr/ps.h"
#include "sbr/ps_process.h"
#include "support/core_decode.h"
#include "support/header_writer.h"
#include "tables/ps_tables.h"
#include "tables/sbr_tables.h"

using namespace aacdec;

namespace {

// ---- codebooks --------------------------------------------------------------

struct book {
  const char *name;
  const sbr_codeword *words;
  int count;
};

const book kBooks[] = {
    {"f_iid_coarse", ps_f_iid_coarse, 29}, {"t_iid_coarse", ps_t_iid_coarse, 29},
    {"f_iid_fine", ps_f_iid_fine, 61},     {"t_iid_fine", ps_t_iid_fine, 61},
    {"f_icc", ps_f_icc, 15},               {"t_icc", ps_t_icc, 15},
    {"f_ipd", ps_f_ipd, 8},                {"t_ipd", ps_t_ipd, 8},
    {"f_opd", ps_f_opd, 8},                {"t_opd", ps_t_opd, 8},
};

// A wrong bit or length in a book shows as a gap or an overlap of the code.
TEST(PsTables, CodebooksArePrefixFreeAndComplete) {
  for (const book &b : kBooks) {
    double kraft = 0;
    for (int i = 0; i < b.count; ++i) {
      const sbr_codeword a = b.words[i];
      ASSERT_GE(a.length, 1) << b.name;
      ASSERT_LE(a.length, 20) << b.name;
      ASSERT_LT(a.code, 1u << a.length) << b.name << " entry " << i;
      kraft += std::ldexp(1.0, -a.length);
      for (int j = 0; j < b.count; ++j) {
        const sbr_codeword c = b.words[j];
        if (i == j || c.length < a.length) continue;
        EXPECT_NE(c.code >> (c.length - a.length), a.code) << b.name << ": " << i << " is a prefix of " << j;
      }
    }
    EXPECT_EQ(kraft, 1.0) << b.name;
  }
}

// The matrices leave the mono signal in both channels at 0 dB and full
// coherence, and keep the power of the two outputs at 2 (in Q30 squared).
TEST(PsTables, MixingMatricesKeepThePower) {
  const int32_t one = 1 << 30;
  EXPECT_EQ(ps_mix_a[7][0][0], one);
  EXPECT_EQ(ps_mix_a[7][0][1], one);
  EXPECT_EQ(ps_mix_a[7][0][2], 0);
  EXPECT_EQ(ps_mix_a[7][0][3], 0);
  for (const auto *table : {ps_mix_a, ps_mix_b})
    for (int row = 0; row < 46; ++row)
      for (int icc = 0; icc < 8; ++icc) {
        double p = 0;
        for (int i = 0; i < 4; ++i) p += std::pow(table[row][icc][i] / (double)one, 2);
        EXPECT_NEAR(p, 2.0, 1e-6) << row << " " << icc;
      }
}

// ---- reader -----------------------------------------------------------------

struct ps_bits {
  header_writer w;
  void put(uint32_t v, unsigned n) { w.put(v, n); }
  void code(const sbr_codeword *b, int offset, int value) { w.put(b[value + offset].code, b[value + offset].length); }
  // Values of one envelope in frequency differences.
  void df(const sbr_codeword *b, int offset, const std::vector<int> &v) {
    int last = 0;
    for (int x : v) {
      code(b, offset, x - last);
      last = x;
    }
  }
  void dt(const sbr_codeword *b, int offset, const std::vector<int> &v, const std::vector<int> &prev) {
    for (size_t i = 0; i < v.size(); ++i) code(b, offset, v[i] - prev[i]);
  }
};

void header(ps_bits &p, int iid_mode, int icc_mode, bool ext) {
  p.put(1, 1);
  p.put(1, 1);
  p.put((uint32_t)iid_mode, 3);
  p.put(1, 1);
  p.put((uint32_t)icc_mode, 3);
  p.put(ext ? 1 : 0, 1);
}

bool read(ps_bits &p, ps_state *ps, int64_t bits = -1) {
  header_writer w = p.w;
  const int64_t n = bits < 0 ? (int64_t)w.bits : bits;
  w.put(0, 32);
  bit_reader br;
  br_init(&br, w.bytes.data(), (uint32_t)w.bytes.size());
  return ps_read(&br, n, ps);
}

std::vector<int> ramp(int n, int from, int step, int lo, int hi) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(std::min(hi, std::max(lo, from + step * i)));
  return v;
}

TEST(PsReader, ModesBordersAndDifferences) {
  struct mode_case {
    int iid_mode, icc_mode;
  };
  for (const mode_case m : {mode_case{0, 0}, {1, 1}, {2, 5}, {3, 3}, {4, 4}, {5, 2}}) {
    const int n_iid = ps_par_bands(m.iid_mode), n_icc = ps_par_bands(m.icc_mode);
    const bool fine = m.iid_mode >= 3;
    const sbr_codeword *f_iid = fine ? ps_f_iid_fine : ps_f_iid_coarse;
    const sbr_codeword *t_iid = fine ? ps_t_iid_fine : ps_t_iid_coarse;
    const int off = fine ? 30 : 14, hi = fine ? 15 : 7;
    ps_state ps;
    ps_reset(&ps);
    // Frame 1: fixed borders, two envelopes, frequency then time differences.
    const std::vector<int> iid0 = ramp(n_iid, -hi, 1, -hi, hi), iid1 = ramp(n_iid, hi, -2, -hi, hi);
    const std::vector<int> icc0 = ramp(n_icc, 0, 1, 0, 7), icc1 = ramp(n_icc, 7, -1, 0, 7);
    ps_bits p;
    header(p, m.iid_mode, m.icc_mode, false);
    p.put(0, 1);  // fixed borders
    p.put(2, 2);  // two envelopes
    p.put(0, 1);
    p.df(f_iid, off, iid0);
    p.put(1, 1);
    p.dt(t_iid, off, iid1, iid0);
    p.put(0, 1);
    p.df(ps_f_icc, 7, icc0);
    p.put(1, 1);
    p.dt(ps_t_icc, 7, icc1, icc0);
    ASSERT_TRUE(read(p, &ps)) << m.iid_mode;
    ASSERT_EQ(ps.cur.num_env, 2);
    EXPECT_EQ(ps.cur.border[1], 15);
    EXPECT_EQ(ps.cur.border[2], 31);
    for (int b = 0; b < n_iid; ++b) {
      EXPECT_EQ(ps.cur.iid[0][b], iid0[b]);
      EXPECT_EQ(ps.cur.iid[1][b], iid1[b]);
    }
    for (int b = 0; b < n_icc; ++b) {
      EXPECT_EQ(ps.cur.icc[0][b], icc0[b]);
      EXPECT_EQ(ps.cur.icc[1][b], icc1[b]);
    }
    // Frame 2: no header, variable borders ending before the frame's end
    // (the last envelope carries on), time differences against frame 1.
    ps_bits q;
    q.put(0, 1);
    q.put(1, 1);  // variable borders
    q.put(0, 2);  // one envelope
    q.put(20, 5);
    q.put(1, 1);
    q.dt(t_iid, off, iid0, iid1);
    q.put(1, 1);
    q.dt(ps_t_icc, 7, icc0, icc1);
    ASSERT_TRUE(read(q, &ps));
    ASSERT_EQ(ps.cur.num_env, 2);
    EXPECT_EQ(ps.cur.border[1], 20);
    EXPECT_EQ(ps.cur.border[2], 31);
    for (int b = 0; b < n_iid; ++b) EXPECT_EQ(ps.cur.iid[1][b], iid0[b]);
    for (int b = 0; b < n_icc; ++b) EXPECT_EQ(ps.cur.icc[1][b], icc0[b]);
  }
}

TEST(PsReader, FrameWithoutEnvelopesHoldsOnlyWhatItsHeaderKeepsOn) {
  // A frame of class 0 with no envelopes holds the last parameters; when its
  // header switches a kind off, that kind is 0 (0 dB, full coherence).
  struct hold_case {
    bool iid_on, icc_on;
  };
  for (const hold_case c : {hold_case{true, true}, {false, true}, {true, false}, {false, false}}) {
    ps_state ps;
    ps_reset(&ps);
    ps_bits p;
    header(p, 1, 1, false);
    p.put(0, 1);
    p.put(1, 2);
    p.put(0, 1);
    p.df(ps_f_iid_coarse, 14, std::vector<int>(20, 3));
    p.put(0, 1);
    p.df(ps_f_icc, 7, std::vector<int>(20, 5));
    ASSERT_TRUE(read(p, &ps));
    ps_bits h;
    h.put(1, 1);
    h.put(c.iid_on ? 1 : 0, 1);
    if (c.iid_on) h.put(1, 3);
    h.put(c.icc_on ? 1 : 0, 1);
    if (c.icc_on) h.put(1, 3);
    h.put(0, 1);
    h.put(0, 1);
    h.put(0, 2);  // no envelopes
    ASSERT_TRUE(read(h, &ps));
    ASSERT_EQ(ps.cur.num_env, 1);
    for (int b = 0; b < 20; ++b) {
      EXPECT_EQ(ps.cur.iid[0][b], c.iid_on ? 3 : 0) << c.iid_on << c.icc_on << " " << b;
      EXPECT_EQ(ps.cur.icc[0][b], c.icc_on ? 5 : 0) << c.iid_on << c.icc_on << " " << b;
    }
  }
}

TEST(PsReader, PhaseExtensionWrapsModuloEight) {
  ps_state ps;
  ps_reset(&ps);
  ps_bits p;
  header(p, 1, 1, true);
  p.put(0, 1);
  p.put(1, 2);  // one envelope
  p.put(0, 1);
  p.df(ps_f_iid_coarse, 14, std::vector<int>(20, 0));
  p.put(0, 1);
  p.df(ps_f_icc, 7, std::vector<int>(20, 0));
  header_writer x;
  x.put(0, 2);  // phase piece
  x.put(1, 1);
  const std::vector<int> ipd = {7, 0, 1, 3, 6, 2, 5, 4, 7, 7, 0};
  x.put(0, 1);
  int last = 0;
  for (int v : ipd) {
    x.put(ps_f_ipd[(v - last) & 7].code, ps_f_ipd[(v - last) & 7].length);
    last = v;
  }
  x.put(0, 1);
  for (int v : ipd) x.put(ps_f_opd[v & 7].code, ps_f_opd[v & 7].length);  // against 0: the values
  x.put(0, 1);  // reserved
  x.align();
  p.put((uint32_t)(x.bits / 8), 4);
  p.w.append(x);
  ASSERT_TRUE(read(p, &ps));
  for (size_t b = 0; b < ipd.size(); ++b) EXPECT_EQ(ps.cur.ipd[0][b], ipd[b]) << b;
  EXPECT_EQ(ps.enable_ipdopd, 1);
}

TEST(PsReader, DamagedDataLeavesThePreviousParameters) {
  ps_state ps;
  ps_reset(&ps);
  ps_bits good;
  header(good, 1, 1, false);
  good.put(0, 1);
  good.put(1, 2);
  good.put(0, 1);
  good.df(ps_f_iid_coarse, 14, std::vector<int>(20, 3));
  good.put(0, 1);
  good.df(ps_f_icc, 7, std::vector<int>(20, 2));
  ASSERT_TRUE(read(good, &ps));
  const ps_state before = ps;

  struct damage {
    const char *what;
    ps_bits bits;
    int64_t limit;
  };
  std::vector<damage> cases;
  {
    ps_bits p;  // reserved level-difference mode
    header(p, 6, 1, false);
    p.put(0, 1);
    p.put(1, 2);
    cases.push_back({"reserved mode", p, -1});
  }
  {
    ps_bits p;  // a level difference past the coarse range
    p.put(0, 1);
    p.put(0, 1);
    p.put(1, 2);
    p.put(0, 1);
    p.code(ps_f_iid_coarse, 14, 8);
    for (int b = 1; b < 20; ++b) p.code(ps_f_iid_coarse, 14, 0);
    p.put(0, 1);
    p.df(ps_f_icc, 7, std::vector<int>(20, 0));
    cases.push_back({"value out of range", p, -1});
  }
  {
    ps_bits p;  // borders that do not rise
    p.put(0, 1);
    p.put(1, 1);
    p.put(1, 2);
    p.put(12, 5);
    p.put(12, 5);
    for (int e = 0; e < 2; ++e) {
      p.put(0, 1);
      p.df(ps_f_iid_coarse, 14, std::vector<int>(20, 0));
    }
    for (int e = 0; e < 2; ++e) {
      p.put(0, 1);
      p.df(ps_f_icc, 7, std::vector<int>(20, 0));
    }
    cases.push_back({"borders", p, -1});
  }
  {
    damage d{"short payload", good, (int64_t)good.w.bits - 5};
    cases.push_back(d);
  }
  for (damage &d : cases) {
    EXPECT_FALSE(read(d.bits, &ps, d.limit)) << d.what;
    EXPECT_EQ(memcmp(ps.iid_prev, before.iid_prev, sizeof(ps.iid_prev)), 0) << d.what;
    EXPECT_EQ(memcmp(ps.icc_prev, before.icc_prev, sizeof(ps.icc_prev)), 0) << d.what;
    EXPECT_EQ(ps.iid_mode, before.iid_mode) << d.what;
  }
  // Data before any header cannot be read.
  ps_state fresh;
  ps_reset(&fresh);
  ps_bits p;
  p.put(0, 1);
  p.put(0, 1);
  p.put(1, 2);
  EXPECT_FALSE(read(p, &fresh));
}

// ---- rendering --------------------------------------------------------------

// Five frames rendered from a complex sinusoid in QMF band `band` (turned
// by `turn` radians), with level difference 0 dB, full coherence, and the
// given phase indices in every phase band (none when negative); returns
// the last frame of both channels (the phase smoothing has settled two
// frames before).
// `mode` 1 renders in the 20-band layout, 2 in the 34-band one.
std::vector<double> render(int band, double turn, int ipd, int opd, int mode = 1) {
  ps_state ps;
  ps_reset(&ps);
  ps.header_seen = ps.enable_iid = ps.enable_icc = 1;
  ps.iid_mode = ps.icc_mode = (uint8_t)mode;
  ps_frame f;
  memset(&f, 0, sizeof(f));
  f.num_env = 1;
  f.border[0] = -1;
  f.border[1] = 31;
  f.phases = ipd >= 0 ? 1 : 0;
  for (int b = 0; b < PS_MAX_PHASE; ++b) {
    f.ipd[0][b] = (int8_t)(ipd < 0 ? 0 : ipd);
    f.opd[0][b] = (int8_t)(opd < 0 ? 0 : opd);
  }
  std::vector<int32_t> synthesis(1280, 0), scratch(PS_SCRATCH_WORDS);
  std::vector<q31> l(2048), r(2048);
  std::vector<double> out;
  for (int frame = 0; frame < 5; ++frame) {
    memset(ps.qmf, 0, sizeof(ps.qmf));
    for (int t = 0; t < 32 + PS_LOOKAHEAD; ++t) {
      const double a = 0.3 * (frame * 32 + t) + turn;
      ps.qmf[t][band][0] = (int32_t)std::lround(4e6 * std::cos(a));
      ps.qmf[t][band][1] = (int32_t)std::lround(4e6 * std::sin(a));
    }
    ps_render(&ps, &f, synthesis.data(), l.data(), r.data(), scratch.data(), 0);
  }
  for (int n = 0; n < 2048; ++n) out.push_back((double)l[n]);
  for (int n = 0; n < 2048; ++n) out.push_back((double)r[n]);
  return out;
}

TEST(PsRender, PhasesTurnEachChannel) {
  // The rendering is linear in the QMF signal: a channel turned by phi is
  // cos(phi) times the unturned output plus sin(phi) times the output of
  // the signal turned by a quarter. The first channel turns by the overall
  // phase, the second by the overall phase less the inter-channel one. QMF
  // band 4 lies in a phase band; band 20 does not.
  // Both band layouts: in the 34-band one QMF band 4 is split into four
  // hybrid bands, all of them in phase bands.
  struct phase_case {
    int mode, band, ipd, opd;
    double left, right;  // expected turns, in eighths of a circle
  };
  for (const phase_case c : {phase_case{1, 4, 2, 1, 1, -1}, {1, 4, 0, 3, 3, 3}, {1, 4, 5, 0, 0, -5}, {1, 20, 2, 1, 0, 0},
                             {2, 4, 2, 1, 1, -1}, {2, 4, 5, 0, 0, -5}, {2, 3, 0, 3, 3, 3}, {2, 20, 2, 1, 0, 0}}) {
    const std::vector<double> a = render(c.band, 0, -1, -1, c.mode);
    const std::vector<double> q = render(c.band, M_PI / 2, -1, -1, c.mode);
    const std::vector<double> got = render(c.band, 0, c.ipd, c.opd, c.mode);
    double err = 0, ref = 0;
    for (int n = 0; n < 4096; ++n) {
      const double phi = (n < 2048 ? c.left : c.right) * M_PI / 4;
      const double want = std::cos(phi) * a[n] + std::sin(phi) * q[n];
      err += (got[n] - want) * (got[n] - want);
      ref += want * want;
    }
    ASSERT_GT(ref, 0.0);
    EXPECT_LT(std::sqrt(err / ref), 1e-3) << c.mode << " " << c.band << " " << c.ipd << " " << c.opd;
  }
}

TEST(PsRender, HybridSplitsAddBackToTheirQmfBand) {
  // At 0 dB and full coherence both channels are the mono signal: the
  // hybrid bands of each split QMF band must add back to it, in the 34-band
  // layout (twelve, eight and four bands) as in the 20-band one. A wrong
  // filter tap, band order or grouping shows as a difference.
  for (int band : {0, 1, 2, 3, 4, 5, 9}) {
    const std::vector<double> twenty = render(band, 0.4, -1, -1, 1);
    const std::vector<double> thirty_four = render(band, 0.4, -1, -1, 2);
    double err = 0, ref = 0, lr = 0;
    for (int n = 0; n < 4096; ++n) {
      err += (thirty_four[n] - twenty[n]) * (thirty_four[n] - twenty[n]);
      ref += twenty[n] * twenty[n];
    }
    for (int n = 0; n < 2048; ++n) lr += std::fabs(thirty_four[n] - thirty_four[n + 2048]);
    ASSERT_GT(ref, 0.0);
    EXPECT_LT(std::sqrt(err / ref), 1e-4) << band;
    EXPECT_EQ(lr, 0.0) << band;
  }
}

// ---- streams ----------------------------------------------------------------

// The SBR payload of a single channel: one envelope over 16 high bands
// (start 5, stop 9 at 44.1 kHz) with a sinusoid in high band 8 (QMF band 25),
// and `ps` (the stereo data) in its extended data when not empty.
std::vector<uint8_t> sbr_payload(const header_writer *ps, bool sbr_header) {
  header_writer p;
  p.put(sbr_header ? 1 : 0, 1);
  if (sbr_header) {
    p.put(0, 1);
    p.put(5, 4);
    p.put(9, 4);
    p.put(0, 3);
    p.put(0, 2);
    p.put(0, 1);
    p.put(0, 1);
  }
  p.put(0, 1);  // data extra
  p.put(0, 2);  // FIXFIX
  p.put(0, 2);  // one envelope
  p.put(1, 1);  // high resolution
  p.put(0, 2);  // df_env, df_noise
  for (int q = 0; q < 3; ++q) p.put(0, 2);
  p.put(60, 7);
  for (int k = 1; k < 16; ++k) p.put(sbr_f_env_1_5db[60].code, sbr_f_env_1_5db[60].length);
  p.put(30, 5);
  for (int k = 1; k < 3; ++k) p.put(sbr_f_env_3_0db[31].code, sbr_f_env_3_0db[31].length);
  p.put(1, 1);
  for (int k = 0; k < 16; ++k) p.put(k == 8 ? 1 : 0, 1);
  if (ps) {
    header_writer e;
    e.put(2, 2);  // parametric stereo
    e.append(*ps);
    e.align();
    p.put(1, 1);
    const uint64_t n = e.bits / 8;
    if (n < 15) {
      p.put(n, 4);
    } else {
      p.put(15, 4);
      p.put(n - 15, 8);
    }
    p.append(e);
  } else {
    p.put(0, 1);
  }
  p.align();
  header_writer out;
  out.put(13, 4);
  out.append(p);
  out.align();
  return out.bytes;
}

std::vector<uint8_t> adts_frame(const std::vector<uint8_t> &fill) {
  header_writer w;
  w.put(0, 3);  // single channel element
  w.put(0, 4);
  w.put(100, 8);
  w.put(0, 1);
  w.put(0, 2);
  w.put(0, 1);
  w.put(0, 6);
  w.put(0, 1);
  w.put(0, 3);
  w.put(6, 3);  // fill element
  const size_t n = fill.size();
  if (n < 15) {
    w.put(n, 4);
  } else {
    w.put(15, 4);
    w.put(n - 14, 8);
  }
  w.put_bytes(fill);
  w.put(7, 3);
  w.align();
  adts_fields f;
  f.sampling_frequency_index = 7;
  f.channel_configuration = 1;
  f.aac_frame_length = (uint32_t)(w.bytes.size() + 7);
  header_writer out;
  write_adts_header(out, f);
  out.put_bytes(w.bytes);
  return out.bytes;
}

// Stereo data of one envelope: every band at level-difference index `iid`
// and coherence index `icc` (coarse, 20 bands, first mixing procedure).
header_writer ps_data(int iid, int icc, int iid_mode = 1) {
  ps_bits p;
  header(p, iid_mode, 1, false);
  p.put(0, 1);
  p.put(1, 2);
  p.put(0, 1);
  p.df(ps_f_iid_coarse, 14, std::vector<int>(20, iid));
  p.put(0, 1);
  p.df(ps_f_icc, 7, std::vector<int>(20, icc));
  return p.w;
}

using decoded = core_frames;

decoded decode(const std::vector<uint8_t> &stream, uint32_t ext, uint32_t mem_size = WORK_MEM_RECOMMENDED_SIZE) {
  return decode_core_frames(stream, ext, mem_size);
}

// Amplitude of the sinusoid of QMF band 25 in channel c over frames [from, to).
double tone(const decoded &d, int c, int from, int to) {
  const double hz = 25.5 * 44100.0 / 128.0;
  const int nch = d.last_channels;
  double re = 0, im = 0;
  for (int n = from * 2048; n < to * 2048; ++n) {
    const double x = d.pcm[(size_t)n * nch + c];
    re += x * std::cos(2 * M_PI * hz * n / 44100.0);
    im += x * std::sin(2 * M_PI * hz * n / 44100.0);
  }
  return 2 * std::hypot(re, im) / ((to - from) * 2048);
}

// frames[i]: the stereo data of frame i (null: none).
std::vector<uint8_t> stream(const std::vector<const header_writer *> &frames) {
  std::vector<uint8_t> s;
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<uint8_t> f = adts_frame(sbr_payload(frames[i], i % 4 == 0));
    s.insert(s.end(), f.begin(), f.end());
  }
  return s;
}

constexpr uint32_t kSbr = AACDEC_EXT_SBR | AACDEC_EXT_MPEG4_ADTS;
constexpr uint32_t kPs = kSbr | AACDEC_EXT_PS;

TEST(PsStream, LevelDifferenceSplitsTheSinusoid) {
  // Index 4 is 10 dB, index -7 is -25 dB: the left-to-right amplitude ratio.
  struct level_case {
    int iid;
    double db;
  };
  for (const level_case c : {level_case{0, 0.0}, {4, 10.0}, {-7, -25.0}}) {
    const header_writer p = ps_data(c.iid, 0);
    const decoded d = decode(stream(std::vector<const header_writer *>(10, &p)), kPs);
    ASSERT_EQ(d.channels.size(), 10u);
    for (size_t i = 0; i < d.channels.size(); ++i) {
      EXPECT_EQ(d.channels[i], 2);
      EXPECT_EQ(d.statuses[i], AACDEC_OK);
      EXPECT_EQ(d.modes[i], 3);
    }
    const double l = tone(d, 0, 4, 10), r = tone(d, 1, 4, 10);
    ASSERT_GT(l + r, 1000.0);
    EXPECT_NEAR(20 * std::log10(l / r), c.db, 0.5) << c.iid;
  }
}

TEST(PsStream, DecorrelationLowersTheCoherence) {
  // Index 7 (coherence -1): both channels carry the decorrelated signal with
  // opposite signs; index 0 keeps them identical.
  const header_writer same = ps_data(0, 0), opposite = ps_data(0, 7);
  const decoded a = decode(stream(std::vector<const header_writer *>(10, &same)), kPs);
  const decoded b = decode(stream(std::vector<const header_writer *>(10, &opposite)), kPs);
  auto correlation = [](const decoded &d) {
    double lr = 0, ll = 0, rr = 0;
    for (size_t n = 4 * 2048; n < d.pcm.size() / 2; ++n) {
      const double l = d.pcm[2 * n], r = d.pcm[2 * n + 1];
      lr += l * r;
      ll += l * l;
      rr += r * r;
    }
    return lr / std::sqrt(ll * rr);
  };
  EXPECT_GT(correlation(a), 0.999);
  EXPECT_LT(correlation(b), -0.99);
  EXPECT_NEAR(tone(b, 0, 4, 10), tone(a, 0, 4, 10), tone(a, 0, 4, 10) * 0.2);
}

TEST(PsStream, WithoutTheBitTheOutputIsTheSbrOutput) {
  const header_writer p = ps_data(4, 3);
  const std::vector<uint8_t> with_ps = stream(std::vector<const header_writer *>(6, &p));
  const std::vector<uint8_t> without = stream(std::vector<const header_writer *>(6, nullptr));
  const decoded a = decode(with_ps, kSbr), b = decode(without, kSbr);
  EXPECT_EQ(a.last_channels, 1);
  EXPECT_EQ(a.pcm, b.pcm);
  EXPECT_EQ(a.modes, b.modes);
  // A mono stream without stereo data comes out as the mono signal twice.
  const decoded c = decode(without, kPs);
  ASSERT_EQ(c.last_channels, 2);
  ASSERT_EQ(c.pcm.size(), 2 * b.pcm.size());
  for (size_t n = 0; n < b.pcm.size(); ++n) {
    ASSERT_EQ(c.pcm[2 * n], b.pcm[n]) << n;
    ASSERT_EQ(c.pcm[2 * n + 1], b.pcm[n]) << n;
  }
}

TEST(PsStream, LateAndDamagedStereoDataKeepTheLayout) {
  // Two frames without stereo data, then 10 dB, then a reserved mode.
  const header_writer good = ps_data(4, 0);
  ps_bits bad;
  header(bad, 7, 1, false);
  bad.put(0, 1);
  bad.put(1, 2);
  std::vector<const header_writer *> frames = {nullptr, nullptr};
  for (int i = 0; i < 6; ++i) frames.push_back(&good);
  for (int i = 0; i < 6; ++i) frames.push_back(&bad.w);
  const decoded d = decode(stream(frames), kPs);
  ASSERT_EQ(d.channels.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(d.channels[i], 2) << i;
    EXPECT_EQ(d.statuses[i], AACDEC_OK) << i;
    EXPECT_EQ(d.modes[i], i >= 8 ? 2 : 3) << i;
  }
  // The damaged frames hold the last parameters.
  const double held = 20 * std::log10(tone(d, 0, 10, 14) / tone(d, 1, 10, 14));
  EXPECT_NEAR(held, 10.0, 0.5);
}

TEST(PsStream, WorkingMemoryMustHoldThePsState) {
  const std::vector<uint8_t> s = stream(std::vector<const header_writer *>(2, nullptr));
  EXPECT_EQ(decode(s, kPs, AACDEC_MIN_MEM_SIZE_PS - 8).statuses, std::vector<int>{AACDEC_ERR_MEM_TOO_SMALL});
  EXPECT_EQ(decode(s, kPs, AACDEC_MIN_MEM_SIZE_PS).last_channels, 2);
  EXPECT_EQ(decode(s, kSbr, AACDEC_MIN_MEM_SIZE_SBR).last_channels, 1);
}

}  // namespace
