// 960-sample frames: the expanded tables against their formulas, the
// mixed-radix FFT and the inverse MDCT of 960 and 120 lines against
// double-precision models, and the band tables of 960 and 120 lines.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "../../tools/gen_filterbank_tables/filterbank_formulas.h"
#include "filterbank/fft_mixed.h"
#include "tables/band_tables.h"
#include "tables/frame960_tables.h"
#include "aacdec.h"
#include "api/workmem.h"
#include "spectral/channel_stream.h"
#include "support/bitstream_writer.h"
#include "support/core_decode.h"
#include "support/header_writer.h"
#include "support/reference_decoders.h"
#include "../../tools/common/host_decode.h"
#include "aacdec_stream.h"
#if AACDEC_HAVE_MP4
#include "support/mp4_writer.h"
#endif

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

// A stream of 960-sample frames written here (ffmpeg cannot encode them):
// one channel, random spectra over the 960-line bands, every window sequence
// and both shapes, TNS in half the frames (see below), in LOAS with the frame length flag; decoded by the core
// with AACDEC_EXT_FRAME960 and by ffmpeg.
std::vector<std::vector<uint8_t>> blocks960(int sfi, int frames, uint32_t seed, bool long_tns = false) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> out;
  int prev = ONLY_LONG_SEQUENCE;
  for (int f = 0; f < frames; ++f) {
    int ws;
    if (prev == ONLY_LONG_SEQUENCE || prev == LONG_STOP_SEQUENCE) ws = rng() % 3 == 0 ? LONG_START_SEQUENCE : ONLY_LONG_SEQUENCE;
    else if (prev == LONG_START_SEQUENCE) ws = EIGHT_SHORT_SEQUENCE;
    else ws = rng() % 2 ? EIGHT_SHORT_SEQUENCE : LONG_STOP_SEQUENCE;
    prev = ws;
    ics_desc d = ws == EIGHT_SHORT_SEQUENCE ? ics_desc::short_window(sfi + FRAME960_SFI, 12, (int)(rng() & 0x7F))
                                            : ics_desc::long_window(sfi + FRAME960_SFI, 40, ws);
    d.window_shape = (int)(rng() & 1);
    d.global_gain = 150;
    int first = 0;
    for (int g = 0; g < d.num_window_groups(); ++g) {
      for (int b = 0; b < d.max_sfb; ++b) {
        d.set_band(g, b, 7, 150 + (int)(rng() % 8));
        for (int k = 0; k < d.window_group_length(g); ++k)
          for (int i = d.swb_offset()[b]; i < d.swb_offset()[b + 1]; ++i)
            d.q[(d.is_short() ? (first + k) * 128 : 0) + i] = (int)(rng() % 15) - 7;
      }
      first += d.window_group_length(g);
    }
    // Temporal noise shaping in half of the frames.
    if (rng() % 2) {
      tns_filter_desc flt;
      flt.length = d.is_short() ? 6 : 30;
      flt.order = d.is_short() ? 2 : 5;
      flt.direction = (int)(rng() % 2);
      for (int i = 0; i < flt.order; ++i) flt.coef.push_back((int)(rng() % 9) - 4);
      tns_window_desc w;
      w.coef_res = 1;
      w.filters = {flt};
      // Some of these random filters on long windows are strong enough for
      // their output to outgrow the spectrum's headroom, which the exact
      // decoder wraps (in 1024-sample frames just the same) and
      // AACDEC_EXT_TNS_GUARD keeps. Without long_tns the streams keep them
      // where they fit: short windows, and 48 kHz.
      d.tns.present = long_tns || d.is_short() || sfi == 3;
      d.tns.windows = {w};
    }
    bit_writer bw;
    std::string err;
    EXPECT_TRUE(write_sce(bw, 0, d, &err)) << err;
    end_raw_data_block(bw);
    out.push_back(bw.bytes());
  }
  return out;
}

std::vector<uint8_t> stream960(int sfi, int frames, uint32_t seed, bool long_tns = false) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t> &block : blocks960(sfi, frames, seed, long_tns)) {
    smc_fields smc;
    smc.asc.object_type = 2;
    smc.asc.sampling_frequency_index = (uint32_t)sfi;
    smc.asc.channel_configuration = 1;
    smc.asc.frame_length_flag = 1;
    header_writer ame;
    write_ame(ame, &smc, false, 0, 0, {block});
    const std::vector<uint8_t> frame = loas_frame(ame);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

std::vector<int16_t> decode_core(const std::vector<uint8_t> &stream, uint32_t extensions, int *frame_length) {
  return decode_core16(stream, extensions, frame_length);
}

TEST(Frame960, WrittenStreamsMatchFfmpeg) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  for (int sfi : {3, 4, 8}) {
    SCOPED_TRACE(sfi);
    const int frames = 40;
    // TNS on long windows at every rate, kept in range by the guard.
    const std::vector<uint8_t> stream = stream960(sfi, frames, 5 + (uint32_t)sfi, true);
    int frame_length = 0;
    const std::vector<int16_t> ours = decode_core(stream, AACDEC_EXT_FRAME960 | AACDEC_EXT_TNS_GUARD, &frame_length);
    EXPECT_EQ(frame_length, 960);
    EXPECT_EQ(ours.size(), (size_t)frames * 960);
    // Without the bit the exact decoder keeps its 1024-sample frames.
    int exact_length = 0;
    EXPECT_EQ(decode_core(stream, 0, &exact_length).size(), (size_t)frames * 1024);
    EXPECT_EQ(exact_length, 1024);
    const std::string path = std::string(AACDEC_BINARY_DIR) + "/frame960_" + std::to_string(sfi) + ".latm";
    ASSERT_TRUE(refdec::write_file(path, stream));
    std::vector<int16_t> ref;
    {
      const std::string raw = path + ".s16";
      ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f loas -i '" + path + "' -f s16le '" + raw + "'").c_str()), 0);
      FILE *f = fopen(raw.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      int16_t v;
      while (fread(&v, 2, 1, f) == 1) ref.push_back(v);
      fclose(f);
    }
    ASSERT_EQ(ref.size(), ours.size());
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const int d = std::abs(ref[i] - ours[i]);
      worst = std::max(worst, d);
      sum += (double)d * d;
    }
    double level = 0;
    for (int16_t v : ref) level += (double)v * v;
    EXPECT_GT(std::sqrt(level / (double)ref.size()), 500.0);  // a real signal
    EXPECT_LE(worst, 1);
    EXPECT_LT(std::sqrt(sum / (double)ref.size()), 0.5);
  }
}

// The streaming library: LOAS and MP4 say 960 in their configuration, raw
// blocks by the flag; every form gives frames of 960 samples with the core's
// samples, and the strict flag keeps the exact decoder's behaviour.
TEST(Frame960, StreamingLibraryHandsOut960SampleFrames) {
  const int sfi = 3, frames = 30;
  const std::vector<std::vector<uint8_t>> blocks = blocks960(sfi, frames, 9);
  const std::vector<uint8_t> loas = stream960(sfi, frames, 9);
  int frame_length = 0;
  // The library switches the TNS guard on with the other extensions.
  const std::vector<int16_t> core = decode_core(loas, AACDEC_EXT_FRAME960 | AACDEC_EXT_TNS_GUARD, &frame_length);
  ASSERT_EQ(core.size(), (size_t)frames * 960);
  const auto library = [](const std::vector<uint8_t> &bytes, uint32_t flags, int raw_rate) {
    aachost::decode_options o;
    o.flags = flags | AACDEC_STREAM_NO_GAPLESS;
    o.raw_rate = raw_rate;
    std::vector<int16_t> pcm;
    std::vector<uint32_t> lengths;
    aachost::decode_memory(bytes, o, [&](const aacdec_stream_frame &f) {
      pcm.insert(pcm.end(), f.pcm, f.pcm + f.samples * (uint32_t)f.channels);
      lengths.push_back(f.samples);
    });
    EXPECT_EQ(lengths, std::vector<uint32_t>(lengths.size(), 960u));
    return pcm;
  };
  EXPECT_TRUE(library(loas, 0, 0) == core);
  std::vector<uint8_t> raw;
  for (const auto &b : blocks) raw.insert(raw.end(), b.begin(), b.end());
  EXPECT_TRUE(library(raw, AACDEC_STREAM_RAW_960, 48000) == core);
#if AACDEC_HAVE_MP4
  mp4w::m4a_recipe r;
  r.asc = {0x11, 0x8C};  // LC, 48 kHz, mono, frame length flag
  r.frames = blocks;
  r.timescale = 48000;
  EXPECT_TRUE(library(mp4w::make_m4a(r), 0, 0) == core);
#endif
  // The file's description counts 960 samples a frame.
  const std::string path = std::string(AACDEC_BINARY_DIR) + "/frame960_probe.latm";
  ASSERT_TRUE(refdec::write_file(path, loas));
  aacdec_stream_info info{};
  char error[160] = "";
  ASSERT_EQ(aacdec_stream_probe_file(path.c_str(), nullptr, &info, error, sizeof error), 1) << error;
  EXPECT_EQ(info.frames, (uint64_t)frames);
  EXPECT_NEAR(info.duration, frames * 960.0 / 48000, 1e-9);
  // Strict: LOAS decoded as 1024-sample frames, as the core does by default.
  aachost::decode_options o;
  o.flags = AACDEC_STREAM_STRICT;
  size_t samples = 0;
  aachost::decode_memory(loas, o, [&](const aacdec_stream_frame &f) { samples += f.samples; });
  EXPECT_EQ(samples, (size_t)frames * 1024);
}

// Noise substitution on 960-line and 120-line bands: a stream of noise
// bands only (energies rising band by band) against ffmpeg's decode, by the
// energy of each frame (the noise itself differs by design).
TEST(Frame960, NoiseBandsFollowFfmpegsEnergy) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  std::mt19937 rng(21);
  std::vector<uint8_t> stream;
  const int frames = 30;
  for (int f = 0; f < frames; ++f) {
    const bool eight_short = f >= 10 && f < 14;  // start, short, short, stop
    const int ws = f == 10 ? LONG_START_SEQUENCE : eight_short && f != 13 ? EIGHT_SHORT_SEQUENCE
                   : f == 13 ? LONG_STOP_SEQUENCE : ONLY_LONG_SEQUENCE;
    ics_desc d = ws == EIGHT_SHORT_SEQUENCE ? ics_desc::short_window(4 + FRAME960_SFI, 14, 0)
                                            : ics_desc::long_window(4 + FRAME960_SFI, 49, ws);
    d.global_gain = 140;
    for (int g = 0; g < d.num_window_groups(); ++g)
      for (int b = 0; b < d.max_sfb; ++b) d.set_band(g, b, 13, 60 + b / 4 + (int)(rng() % 3));
    bit_writer bw;
    std::string err;
    ASSERT_TRUE(write_sce(bw, 0, d, &err)) << err;
    end_raw_data_block(bw);
    smc_fields smc;
    smc.asc.object_type = 2;
    smc.asc.sampling_frequency_index = 4;
    smc.asc.channel_configuration = 1;
    smc.asc.frame_length_flag = 1;
    header_writer ame;
    write_ame(ame, &smc, false, 0, 0, {bw.bytes()});
    const std::vector<uint8_t> frame = loas_frame(ame);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  int frame_length = 0;
  const std::vector<int16_t> ours = decode_core(stream, AACDEC_EXT_FRAME960 | AACDEC_EXT_PNS, &frame_length);
  ASSERT_EQ(ours.size(), (size_t)frames * 960);
  const std::string path = std::string(AACDEC_BINARY_DIR) + "/frame960_noise.latm";
  ASSERT_TRUE(refdec::write_file(path, stream));
  const std::string raw = path + ".s16";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f loas -i '" + path + "' -f s16le '" + raw + "'").c_str()), 0);
  std::vector<int16_t> ref;
  FILE *file = fopen(raw.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  for (int16_t v; fread(&v, 2, 1, file) == 1;) ref.push_back(v);
  fclose(file);
  ASSERT_EQ(ref.size(), ours.size());
  // Frames 1 on (frame 0 holds half of the first transform only).
  for (int f = 1; f < frames; ++f) {
    double a = 0, b = 0;
    for (int i = 0; i < 960; ++i) {
      a += (double)ours[f * 960 + i] * ours[f * 960 + i];
      b += (double)ref[f * 960 + i] * ref[f * 960 + i];
    }
    ASSERT_GT(b, 0.0);
    EXPECT_NEAR(10 * std::log10(a / b), 0.0, 1.0) << "frame " << f;
  }
}

// The same output on every platform and instruction-set level: the digest
// of the 32-bit output of a written stream (long and short windows, TNS on
// short ones), fixed here as x86-64 computed it and checked on each build,
// at each level the machine has.
constexpr uint64_t kFrame960Digest = 0xb170abe017bc33a4ull;

TEST(Frame960, OutputIsTheSameEverywhere) {
  const std::vector<uint8_t> stream = stream960(4, 40, 9);
  const auto digest_at = [&](uint32_t level) {
    const std::vector<int32_t> pcm = decode_core32(stream, AACDEC_EXT_FRAME960 | level);
    EXPECT_EQ(pcm.size(), 40u * 960);
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the little-endian bytes
    for (int32_t v : pcm)
      for (int b = 0; b < 4; ++b) {
        h ^= (uint8_t)((uint32_t)v >> (8 * b));
        h *= 1099511628211ull;
      }
    return h;
  };
  const uint64_t h = digest_at(0);
  EXPECT_EQ(h, kFrame960Digest) << std::hex << h;
  for (uint32_t level : {AACDEC_EXT_SIMD_BASE, AACDEC_EXT_SIMD_SSE41, AACDEC_EXT_SIMD_AVX2})
    EXPECT_EQ(digest_at(level), h) << "level " << std::hex << level;
}

}  // namespace

namespace {

// SBR on 960-sample frames: the writer's random payloads (grids of 15 time
// slots, header changes, every grid class, sinusoids, both amplitude
// resolutions) over a core written here, in MP4 (implicit signalling) and
// LOAS. The core decodes at twice its rate in frames of 1920 samples, the
// same in both forms. ffmpeg leaves SBR on 960-sample frames out (it
// decodes the core alone); faad decodes it, and agrees with us on most
// frames: on the others faad departs from ffmpeg (and from us) in the same
// way on 1024-sample frames, where ffmpeg is the reference.
bool have_writer_python(std::string *py) {
  const char *env = std::getenv("PYTHON");
  *py = env && *env ? env : "/usr/bin/python3";
  return std::system(("'" + *py + "' -c 'import numpy' >/dev/null 2>&1").c_str()) == 0;
}

bool write_core_blocks(const std::string &path, const std::vector<std::vector<uint8_t>> &blocks) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t> &b : blocks) {
    out.push_back((uint8_t)(b.size() >> 8));
    out.push_back((uint8_t)b.size());
    out.insert(out.end(), b.begin(), b.end());
  }
  return refdec::write_file(path, out);
}

struct decode960 {
  std::vector<int16_t> pcm;
  int frame_length = 0, rate = 0, channels = 0, frames = 0, bad_status = 0, not_doubled = 0;
};

// The core's decode of a LOAS stream.
decode960 decode_core960(const std::vector<uint8_t> &stream, uint32_t extensions) {
  decode960 d;
  std::vector<uint64_t> mem(WORK_MEM_RECOMMENDED_SIZE / 8);
  std::vector<int16_t> pcm(8 * AACDEC_FRAME_LENGTH_MAX);
  aacdec_ctx ctx{};
  ctx.work_mem = mem.data();
  ctx.work_mem_size = WORK_MEM_RECOMMENDED_SIZE;
  aacdec_set_extensions(&ctx, extensions);
  aacdec_setup(&ctx);
  aacdec_open(&ctx);
  ctx.pcm_out = pcm.data();
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + AACDEC_INPUT_WINDOW, 0);
  size_t pos = 0;
  while (pos < stream.size()) {
    ctx.input = padded.data() + pos;
    const uint32_t used = aacdec_decode(&ctx);
    if (used == 0) break;
    pos += used;
    if (!ctx.frame_ready) continue;
    d.frames++;
    if (ctx.status != 0) d.bad_status++;
    if (aacdec_get_mode(&ctx) != 1) d.not_doubled++;
    d.frame_length = ctx.frame_length;
    d.rate = ctx.sample_rate;
    d.channels = ctx.channels;
    d.pcm.insert(d.pcm.end(), pcm.begin(), pcm.begin() + ctx.channels * ctx.frame_length);
  }
  return d;
}

std::vector<double> faad_mono(const std::string &path) {
  const std::string raw = path + ".faad.f32";
  if (std::system(("faad -q -b 4 -f 2 -o '" + raw + "' '" + path + "' >/dev/null 2>&1").c_str()) != 0) return {};
  const std::vector<uint8_t> bytes = refdec::read_file(raw);
  std::vector<double> out;
  // faad writes a mono SBR stream as two equal channels: the first.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    float v;
    memcpy(&v, &bytes[i], 4);
    out.push_back(std::max(-32768.0, std::min(32767.0, (double)v * 32768.0)));
  }
  return out;
}

TEST(Frame960, HighBandOn1920SampleFrames) {
  std::string py;
  if (!have_writer_python(&py)) {
    if (refdec::tools_required()) FAIL() << "no Python with NumPy for the SBR writer";
    GTEST_SKIP() << "no Python with NumPy for the SBR writer";
  }
  const std::string dir = std::string(AACDEC_BINARY_DIR) + "/frame960_sbr";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  // 24 and 16 kHz cores (48 and 32 kHz out); the second without the headers
  // faad decodes wrongly whatever the frame length.
  struct run {
    int sfi, core_rate;
    uint32_t seed;
    const char *extra;
  };
  for (const run &r : {run{6, 24000, 4, ""}, run{8, 16000, 8, " --faad-safe"}}) {
    SCOPED_TRACE(testing::Message() << "core " << r.core_rate << " seed " << r.seed);
    const int frames = 40;
    const std::string base = dir + "/core" + std::to_string(r.core_rate) + "_" + std::to_string(r.seed);
    ASSERT_TRUE(write_core_blocks(base + ".blocks", blocks960(r.sfi, frames, 20 + r.seed)));
    std::vector<decode960> forms;
    for (const char *form : {"mp4", "loas"}) {
      const std::string out = base + (std::string(form) == "mp4" ? ".m4a" : ".latm");
      const std::string cmd = "'" + py + "' '" + AACDEC_SOURCE_DIR + "/tools/sbr_writer/sbr_random.py' --core-blocks '" +
                              base + ".blocks' --core-rate " + std::to_string(r.core_rate) + " --frame960 --format " +
                              form + " --seed " + std::to_string(r.seed) + r.extra + " - '" + out + "' >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      if (std::string(form) == "loas") {
        forms.push_back(decode_core960(refdec::read_file(out), AACDEC_EXT_FRAME960 | AACDEC_EXT_SBR));
        // Without the SBR bit the same stream keeps its 960-sample frames at
        // the core rate.
        const decode960 core = decode_core960(refdec::read_file(out), AACDEC_EXT_FRAME960);
        EXPECT_EQ(core.frame_length, 960);
        EXPECT_EQ(core.rate, r.core_rate);
        EXPECT_EQ(core.pcm.size(), (size_t)frames * 960);
      } else {
        // The streaming library (SBR on by default) on the MP4 file.
        aachost::decode_options o;
        o.flags = AACDEC_STREAM_NO_GAPLESS;
        decode960 d;
        aachost::decode_memory(refdec::read_file(out), o, [&](const aacdec_stream_frame &f) {
          d.pcm.insert(d.pcm.end(), f.pcm, f.pcm + f.samples * (uint32_t)f.channels);
          d.rate = f.sample_rate;
          d.channels = f.channels;
          d.frame_length = (int)f.samples;
          d.frames++;
          if (f.status != 0) d.bad_status++;
        });
        forms.push_back(d);
      }
    }
    const decode960 &loas = forms[1];
    EXPECT_EQ(loas.frames, frames);
    EXPECT_EQ(loas.frame_length, 1920);
    EXPECT_EQ(loas.rate, 2 * r.core_rate);
    EXPECT_EQ(loas.channels, 1);
    EXPECT_EQ(loas.bad_status, 0);
    EXPECT_EQ(loas.not_doubled, 0);
    ASSERT_EQ(loas.pcm.size(), (size_t)frames * 1920);
    // The streaming library on the MP4 file: the same frames and samples.
    EXPECT_EQ(forms[0].rate, 2 * r.core_rate);
    EXPECT_EQ(forms[0].frame_length, 1920);
    EXPECT_EQ(forms[0].bad_status, 0);
    EXPECT_TRUE(forms[0].pcm == loas.pcm);

    REFDEC_REQUIRE_TOOL("faad");
    const std::vector<double> ref = faad_mono(base + ".m4a");
    // faad leaves the first frame out.
    ASSERT_EQ(ref.size(), loas.pcm.size() - 1920);
    std::vector<double> rms;
    for (int f = 1; f < frames; ++f) {
      double s = 0, level = 0;
      for (int i = f * 1920; i < (f + 1) * 1920; ++i) {
        const double e = loas.pcm[(size_t)i] - ref[(size_t)i - 1920];
        s += e * e;
        level += ref[(size_t)i - 1920] * ref[(size_t)i - 1920];
      }
      EXPECT_GT(level / 1920, 500.0 * 500.0) << f;  // a real signal
      rms.push_back(std::sqrt(s / 1920));
    }
    std::vector<double> sorted = rms;
    std::sort(sorted.begin(), sorted.end());
    int close = 0;
    for (double v : rms) close += v <= 0.85;
    EXPECT_LT(sorted[sorted.size() / 2], 0.35);
    EXPECT_GE(close, (int)rms.size() * 9 / 10);
  }
}

}  // namespace
