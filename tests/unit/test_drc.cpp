// Dynamic range control (AACDEC_EXT_DRC): the fill element's
// dynamic_range_info as read, its gains on a spectrum against a
// double-precision model of the same rules, and whole streams re-written with
// DRC data: off or with zero settings nothing changes, a constant gain scales
// the output, excluded channels keep theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../../tools/common/host_decode.h"
#include "aacdec.h"
#include "base/bit_reader.h"
#include "spectral/drc.h"
#include "support/bitstream_writer.h"
#include "support/core_decode.h"
#include "support/drc_writer.h"
#include "support/reference_decoders.h"
#include "support/syntax_core.h"

using namespace aacdec;


namespace {

// The fill element of d read back: the reader is put after ID_FIL and the
// count, as the element loop leaves it.
drc_state read_back(const drc_desc &d, int count_delta = 0, drc_state start = {}) {
  bit_writer bw;
  write_drc_fill(bw, d);
  std::vector<uint8_t> bytes = bw.bytes();
  bytes.resize(bytes.size() + 64, 0);
  bit_reader br;
  br_init(&br, bytes.data(), (uint32_t)bytes.size());
  br_skip(&br, 3);
  uint32_t count = br_read(&br, 4);
  if (count == 15) count += br_read(&br, 8) - 1;
  EXPECT_EQ((int)count, drc_payload_bytes(d));
  read_fill_drc(br, (uint32_t)((int)count + count_delta), &start);
  return start;
}

TEST(Drc, FillElementFieldsAreRead) {
  drc_desc plain;
  plain.gain = {-40};
  drc_desc full;
  full.pce_tag = 5;
  full.excluded = {1, 9};  // two bytes of the mask; channel 9 is past the slots
  full.prog_ref_level = 80;
  for (int b = 0; b < 16; ++b) {
    full.band_top.push_back(15 + 16 * b);
    full.gain.push_back(b % 2 ? -(b * 8) : b * 8 + 1);
  }
  const drc_state a = read_back(plain);
  EXPECT_EQ(a.present, 1);
  EXPECT_EQ(a.num_bands, 1);
  EXPECT_EQ(a.band_top[0], 255);
  EXPECT_EQ(a.band_gain[0], -40);
  EXPECT_EQ(a.excluded, 0);
  EXPECT_EQ(a.level_present, 0);
  const drc_state b = read_back(full);
  EXPECT_EQ(b.present, 1);
  EXPECT_EQ(b.num_bands, 16);
  EXPECT_EQ(b.excluded, 0x02);
  EXPECT_EQ(b.level_present, 1);
  EXPECT_EQ(b.prog_ref_level, 80);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(b.band_top[i], 15 + 16 * i);
    EXPECT_EQ(b.band_gain[i], full.gain[i]);
  }
  // A count one byte short of the payload: nothing is taken.
  const drc_state c = read_back(full, -1);
  EXPECT_EQ(c.present, 0);
  EXPECT_EQ(c.level_present, 0);
  // The level of an earlier block stays when a block states none.
  drc_state earlier{};
  earlier.level_present = 1;
  earlier.prog_ref_level = 100;
  const drc_state d = read_back(plain, 0, earlier);
  EXPECT_EQ(d.level_present, 1);
  EXPECT_EQ(d.prog_ref_level, 100);
}

TEST(Drc, OtherPayloadsAreNotRead) {
  // An EXT_FILL_DATA payload (type 1) of three bytes: nothing read.
  bit_writer bw;
  bw.put(1, 4);
  bw.put(0, 4);
  bw.put(0xA5, 8);
  bw.put(0xA5, 8);
  std::vector<uint8_t> bytes = bw.bytes();
  bytes.resize(64, 0);
  bit_reader br;
  br_init(&br, bytes.data(), (uint32_t)bytes.size());
  drc_state s{};
  read_fill_drc(br, 3, &s);
  EXPECT_EQ(s.present, 0);
}

TEST(Drc, SettingsFromTheExtensionWord) {
  const struct {
    uint32_t word;
    int cut, boost, target;
  } rows[] = {
      {AACDEC_EXT_DRC, 0, 0, -1},
      {AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(15, 7, 0), 15, 7, -1},
      {AACDEC_EXT_DRC_SETTINGS(3, 15, 1), 3, 15, 0},
      {AACDEC_EXT_DRC_SETTINGS(0, 0, 128), 0, 0, 127},
      {AACDEC_EXT_DRC_SETTINGS(0, 0, 129), 0, 0, -1},  // past the levels: left alone
  };
  for (const auto &r : rows) {
    const drc_settings s = drc_settings_of(r.word);
    EXPECT_EQ(s.cut, r.cut) << std::hex << r.word;
    EXPECT_EQ(s.boost, r.boost) << std::hex << r.word;
    EXPECT_EQ(s.target, r.target) << std::hex << r.word;
  }
}

// The model: line k of window w (of `len` lines) times 2^(E/360) with E of
// its band by the rules in aacdec.h, in double precision.
// The gain of line `line` of window `window`. Band tops count lines of the
// frame's spectrum; with eight short windows that is the windows' lines
// interleaved, line k of window w at 8 k + w.
double model_gain(const drc_state &d, const drc_settings &s, int channel, bool eight_short, int line, int window) {
  const double level = d.level_present && s.target >= 0 ? 15.0 * (d.prog_ref_level - s.target) : 0.0;
  if ((d.excluded >> channel) & 1) return 1.0;
  const int pos = eight_short ? 8 * line + window : line;
  int lo = 0;
  for (int b = 0; b < d.num_bands; ++b) {
    int top = 4 * (d.band_top[b] + 1);
    top = std::max(top, lo);
    if (pos >= lo && pos < top) {
      const int g = d.band_gain[b];
      const double e = g < 0 ? s.cut * g : s.boost * g;
      return std::exp2((e + level) / 360.0);
    }
    lo = top;
  }
  return std::exp2(level / 360.0);
}

TEST(Drc, GainsMatchTheDoubleModel) {
  std::mt19937 rng(7);
  drc_state d{};
  d.present = 1;
  d.num_bands = 5;
  const int tops[5] = {7, 30, 29, 100, 200};  // the third goes back: an empty band
  const int gains[5] = {-127, 50, 13, 0, -1};
  for (int b = 0; b < 5; ++b) {
    d.band_top[b] = (uint8_t)tops[b];
    d.band_gain[b] = (int8_t)gains[b];
  }
  d.level_present = 1;
  d.prog_ref_level = 88;
  const struct {
    drc_settings s;
    int channel;
    uint8_t excluded;
  } cases[] = {
      {{15, 15, -1}, 0, 0},
      {{7, 11, 120}, 1, 0},   // level term -480 steps
      {{15, 15, 10}, 1, 0x2}, // excluded: left as it is
      {{2, 0, 60}, 0, 0x2},
  };
  for (bool eight_short : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "short " << eight_short << " channel " << c.channel);
      decoder_instance inst;
      channel_stream *cs = inst.core->streams[0];
      cs->ics->window_sequence = eight_short ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
      std::uniform_int_distribution<int32_t> line(-(1 << 27), 1 << 27);
      std::vector<double> before(1024);
      for (int i = 0; i < 1024; ++i) cs->spectrum[i] = line(rng);
      for (int w = 0; w < 8; ++w) cs->window_exponent[w] = (int16_t)(w - 3);
      const int len = eight_short ? 128 : 1024;
      for (int i = 0; i < 1024; ++i) before[i] = std::ldexp((double)cs->spectrum[i], cs->window_exponent[i / len]);
      d.excluded = c.excluded;
      drc_apply(cs, &d, &c.s, c.channel);
      double worst = 0;
      for (int i = 0; i < 1024; ++i) {
        const int e = cs->window_exponent[i / len];
        const double got = std::ldexp((double)cs->spectrum[i], e);
        const double want = before[i] * model_gain(d, c.s, c.channel, eight_short, i % len, i / len);
        // In units of the mantissa's last bit after the gain.
        worst = std::max(worst, std::fabs(got - want) / std::ldexp(1.0, e));
      }
      // The factor's rounding (2^-31 relative), the product's floor and the
      // shift to the largest gain's exponent: a few units at most.
      EXPECT_LT(worst, 3.0);
    }
  }
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  for (int c; (c = fgetc(f)) != EOF;) data.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return data;
}

// The core's 32-bit output of a whole stream with the extension word given.
std::vector<int32_t> decode32(const std::vector<uint8_t> &stream, uint32_t extensions, int *channels) {
  return decode_core32(stream, extensions, nullptr, channels);
}

TEST(Drc, StreamsWithDrcData) {
  const std::vector<uint8_t> plain = read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_FALSE(plain.empty());
  int channels = 0;
  const std::vector<int32_t> base = decode32(plain, 0, &channels);
  ASSERT_EQ(channels, 2);
  // Every frame: one band cut by 48 steps (two octaves at full cut), channel
  // 1 excluded, the program at 80 quarter dB (20 dB) below full scale.
  const std::vector<uint8_t> with = add_drc_to_adts(plain, [](size_t, drc_desc *d) {
    d->gain = {-48};
    d->excluded = {1};
    d->prog_ref_level = 80;
    return true;
  });
  ASSERT_FALSE(with.empty());
  ASSERT_GT(with.size(), plain.size());
  int ch = 0;
  // Without the bit, and with it at zero settings, the data change nothing.
  EXPECT_TRUE(decode32(with, 0, &ch) == base);
  EXPECT_TRUE(decode32(with, AACDEC_EXT_DRC, &ch) == base);
  const struct {
    uint32_t settings;
    double left, right;  // the gains the rules give each channel
  } rows[] = {
      {AACDEC_EXT_DRC_SETTINGS(15, 15, 0), std::exp2(-2.0), 1.0},
      {AACDEC_EXT_DRC_SETTINGS(5, 15, 0), std::exp2(-48.0 * 5 / 15 / 24), 1.0},
      {AACDEC_EXT_DRC_SETTINGS(0, 15, 1 + 104), std::exp2(-1.0), 1.0},  // to 26 dB below
      {AACDEC_EXT_DRC_SETTINGS(15, 0, 1 + 56), std::exp2(-2.0 + 1.0), 1.0},  // to 14 dB below
  };
  // The streaming library: on by default with all cuts and boosts and the
  // level alone; its own settings when the flags give them; off when strict.
  const auto library = [&](uint32_t flags) {
    aachost::decode_options o;
    o.flags = flags | AACDEC_STREAM_S32;
    std::vector<int32_t> out;
    aachost::decode_memory(with, o, [&](const aacdec_stream_frame &f) {
      const int32_t *p = reinterpret_cast<const int32_t *>(f.pcm);
      out.insert(out.end(), p, p + f.samples * (uint32_t)f.channels);
    });
    return out;
  };
  EXPECT_TRUE(library(0) == decode32(with, AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(15, 15, 0), &ch));
  EXPECT_TRUE(library(AACDEC_STREAM_DRC_SETTINGS | AACDEC_EXT_DRC_SETTINGS(5, 15, 105)) ==
              decode32(with, AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(5, 15, 105), &ch));
  EXPECT_TRUE(library(AACDEC_STREAM_DRC_SETTINGS) == base);
  EXPECT_TRUE(library(AACDEC_STREAM_STRICT) == base);
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.settings);
    const std::vector<int32_t> got = decode32(with, AACDEC_EXT_DRC | r.settings, &ch);
    ASSERT_EQ(got.size(), base.size());
    // A constant gain commutes with the filterbank: the output is the
    // plain output times the gain, up to the fixed point's rounding (in
    // 16-bit units).
    double sum = 0, peak = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const double want = std::fmax(std::fmin(base[i] * (i % 2 ? r.right : r.left), 2147483647.0), -2147483648.0);
      const double e = (got[i] - want) / 65536.0;
      sum += e * e;
      peak = std::fmax(peak, std::fabs(e));
    }
    EXPECT_LT(std::sqrt(sum / (double)got.size()), 0.01);
    EXPECT_LT(peak, 0.1);
  }
}

// faad applies the data too, with all of the cuts and boosts and the
// program brought to 20 dB below full scale: our decode with those settings
// (15, 15, level 80) gives its samples, on streams of one band (constant or
// changing every frame, cuts and boosts, a level other than the target, an
// excluded channel). faad's output starts one frame later.
TEST(Drc, SingleBandStreamsMatchFaad) {
  REFDEC_REQUIRE_TOOL("faad");
  const std::vector<uint8_t> plain = read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_FALSE(plain.empty());
  const struct {
    const char *name;
    std::function<bool(size_t, drc_desc *)> drc;
  } cases[] = {
      {"cut", [](size_t, drc_desc *d) { d->gain = {-48}; d->prog_ref_level = 80; return true; }},
      {"boost-louder-program", [](size_t, drc_desc *d) { d->gain = {24}; d->prog_ref_level = 70; return true; }},
      {"changing", [](size_t i, drc_desc *d) { d->gain = {(int)(i % 37) - 20}; d->prog_ref_level = 100; return true; }},
      {"excluded", [](size_t, drc_desc *d) { d->gain = {-30}; d->excluded = {1}; d->prog_ref_level = 90; return true; }},
  };
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/drc_test";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = add_drc_to_adts(plain, c.drc);
    ASSERT_FALSE(stream.empty());
    const std::string path = dir + "/" + c.name + ".aac";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(stream.data(), 1, stream.size(), f);
    fclose(f);
    const std::vector<double> ref = refdec::faad_float(path, 2);
    int ch = 0;
    const std::vector<int32_t> ours = decode32(stream, AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(15, 15, 81), &ch);
    ASSERT_EQ(ours.size(), ref.size() + 2048);
    double sum = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const double e = std::fmin(std::fmax(ours[i + 2048] / 65536.0, -32768.0), 32767.0) - ref[i];
      sum += e * e;
    }
    EXPECT_LT(std::sqrt(sum / (double)ref.size()), 0.01);
  }
}

// Several bands on long windows: faad gives the same samples (its output
// one frame later). A written mono stream at 44.1 kHz with content in every
// band, two bands split at several tops, the lower one cut. (On short
// windows faad spreads the bands over the eight windows' lines one window
// after another, where we read the tops in the interleaved spectrum, as the
// model test above checks; those frames are not compared.)
TEST(Drc, SeveralBandsOnLongWindowsMatchFaad) {
  REFDEC_REQUIRE_TOOL("faad");
  std::mt19937 rng(1);
  std::vector<uint8_t> plain;
  constexpr int kFrames = 12;
  for (int f = 0; f < kFrames; ++f) {
    ics_desc d = ics_desc::long_window(4, 49);
    d.global_gain = 150;
    for (int b = 0; b < d.max_sfb; ++b) {
      d.set_band(0, b, 5, 150);
      for (int i = d.swb_offset()[b]; i < d.swb_offset()[b + 1]; ++i) d.q[i] = (int)(rng() % 9) - 4;
    }
    bit_writer bw;
    std::string err;
    ASSERT_TRUE(write_sce(bw, 0, d, &err)) << err;
    end_raw_data_block(bw);
    const adts_frame_out o = adts_frame({bw.bytes()}, 4, 1);
    plain.insert(plain.end(), o.bytes.begin(), o.bytes.end());
  }
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/drc_test";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (int top : {15, 62, 127, 191}) {
    SCOPED_TRACE(top);
    const std::vector<uint8_t> stream = add_drc_to_adts(plain, [&](size_t i, drc_desc *d) {
      d->band_top = {top, 255};
      d->gain = {-48, (int)(i % 9) - 4};
      d->prog_ref_level = 80;
      return true;
    });
    ASSERT_FALSE(stream.empty());
    const std::string path = dir + "/bands_" + std::to_string(top) + ".aac";
    ASSERT_TRUE(refdec::write_file(path, stream));
    const std::vector<double> ref = refdec::faad_float(path, 1);
    int ch = 0;
    const std::vector<int32_t> ours = decode32(stream, AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(15, 15, 81), &ch);
    ASSERT_EQ(ours.size(), ref.size() + 1024);
    double sum = 0, level = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const double e = std::fmin(std::fmax(ours[i + 1024] / 65536.0, -32768.0), 32767.0) - ref[i];
      sum += e * e;
      level += ref[i] * ref[i];
    }
    EXPECT_GT(std::sqrt(level / (double)ref.size()), 100.0);
    EXPECT_LT(std::sqrt(sum / (double)ref.size()), 0.01);
  }
}

// The same output on every platform and instruction-set level: digests of
// the 32-bit output with DRC data applied (several bands, short windows, an
// excluded channel, a level), fixed here and checked on each build.
// As x86-64 computed it.
constexpr uint64_t kDrcDigest = 0x92211fbcd85fd6acull;

uint64_t digest(const std::vector<int32_t> &v) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the little-endian bytes
  for (int32_t x : v)
    for (int b = 0; b < 4; ++b) {
      h ^= (uint8_t)((uint32_t)x >> (8 * b));
      h *= 1099511628211ull;
    }
  return h;
}

TEST(Drc, OutputIsTheSameEverywhere) {
  const std::vector<uint8_t> plain = read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_FALSE(plain.empty());
  const std::vector<uint8_t> with = add_drc_to_adts(plain, [](size_t i, drc_desc *d) {
    d->band_top = {15, 63, 127, 255};
    d->gain = {-(int)(i % 40), 20, -30, (int)(i % 17)};
    d->excluded = {i % 5 == 0 ? 1 : 0};
    d->prog_ref_level = 70 + (int)(i % 3);
    return true;
  });
  int ch = 0;
  const uint64_t got = digest(decode32(with, AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(12, 9, 1 + 90), &ch));
  EXPECT_EQ(got, kDrcDigest) << std::hex << got;
  for (uint32_t level : {AACDEC_EXT_SIMD_BASE, AACDEC_EXT_SIMD_SSE41})
    EXPECT_EQ(digest(decode32(with, level | AACDEC_EXT_DRC | AACDEC_EXT_DRC_SETTINGS(12, 9, 1 + 90), &ch)), got);
}

}  // namespace
