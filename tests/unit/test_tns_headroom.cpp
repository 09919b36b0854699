// Strong TNS filters in written streams: filters whose output grows past four
// times the window's largest line (ordinary coefficient sets of order 5, at a
// loud and at a quiet level). The exact decoder keeps the window's exponent
// and its two bits of headroom, so such output wraps around and the frame
// decodes to noise; AACDEC_EXT_TNS_GUARD raises the window's scale instead
// and must then match ffmpeg and faad, which agree with each other. The
// streaming library switches the guard on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "spectral/channel_stream.h"
#include "support/bitstream_writer.h"
#include "support/core_decode.h"
#include "support/reference_decoders.h"
#include "../../tools/common/host_decode.h"

using namespace aacdec;

namespace {

constexpr int kFrames = 12;

// Order-5 sets (4-bit table, coef_res 1) whose output outgrows the
// headroom on this content, with their direction bit, and one that fits.
struct strong_filter {
  int direction;
  std::vector<int> coef;
};
const strong_filter kFilters[] = {
    {1, {-4, -1, 4, 4, -4}},
    {0, {4, -3, 4, 3, -2}},
    {0, {-4, 4, -4, 4, -2}},
    {0, {2, 4, -2, -1, 4}},
    {1, {3, 2, 4, -3, -4}},
    {0, {-4, 3, -4, 3, 4}},
};

// One channel at 44.1 kHz: random spectra over 40 bands with scale factors
// from `level`, TNS over bands 9..39 in the odd frames.
std::vector<uint8_t> strong_tns_stream(int level, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> stream;
  for (int f = 0; f < kFrames; ++f) {
    ics_desc d = ics_desc::long_window(4, 40, ONLY_LONG_SEQUENCE);
    d.global_gain = level;
    for (int b = 0; b < d.max_sfb; ++b) {
      d.set_band(0, b, 7, level + (int)(rng() % 8));
      for (int i = d.swb_offset()[b]; i < d.swb_offset()[b + 1]; ++i) d.q[i] = (int)(rng() % 15) - 7;
    }
    if (f % 2) {
      const strong_filter &s = kFilters[(f / 2) % 6];
      tns_filter_desc flt;
      flt.length = 30;
      flt.order = 5;
      flt.direction = s.direction;
      flt.coef = s.coef;
      tns_window_desc w;
      w.coef_res = 1;
      w.filters = {flt};
      d.tns.present = true;
      d.tns.windows = {w};
    }
    bit_writer bw;
    std::string err;
    EXPECT_TRUE(write_sce(bw, 0, d, &err)) << err;
    end_raw_data_block(bw);
    const adts_frame_out o = adts_frame({bw.bytes()}, 4, 1);
    stream.insert(stream.end(), o.bytes.begin(), o.bytes.end());
  }
  return stream;
}

std::vector<int16_t> decode_core(const std::vector<uint8_t> &stream, uint32_t extensions) {
  return decode_core16(stream, extensions);
}

double rms_of(const std::vector<int16_t> &pcm) {
  double s = 0;
  for (int16_t v : pcm) s += (double)v * v;
  return std::sqrt(s / (double)pcm.size());
}

TEST(TnsHeadroom, StrongFiltersDecodeLikeTheReferencesWithTheGuard) {
  REFDEC_REQUIRE_TOOL("ffmpeg");
  REFDEC_REQUIRE_TOOL("faad");
  struct level_case {
    const char *name;
    int level;
  } cases[] = {{"loud (output past full scale)", 150}, {"quiet (peaks of some hundreds)", 120}};
  for (const level_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = strong_tns_stream(c.level, 5);
    const std::string path = std::string(AACDEC_BINARY_DIR) + "/tns_headroom_" + std::to_string(c.level) + ".aac";
    ASSERT_TRUE(refdec::write_file(path, stream));
    const std::vector<double> ff = refdec::ffmpeg_float(path);
    const std::vector<double> fa = refdec::faad_float(path, 1);
    ASSERT_EQ(ff.size(), (size_t)kFrames * 1024);
    ASSERT_EQ(fa.size(), (size_t)(kFrames - 1) * 1024);  // faad drops the first frame

    const std::vector<int16_t> exact = decode_core(stream, 0);
    const std::vector<int16_t> guarded = decode_core(stream, AACDEC_EXT_TNS_GUARD);
    ASSERT_EQ(exact.size(), ff.size());
    ASSERT_EQ(guarded.size(), ff.size());

    // The references agree with each other.
    std::vector<int16_t> ff16(ff.size());
    for (size_t i = 0; i < ff.size(); i++) ff16[i] = (int16_t)std::lround(ff[i]);
    const refdec::pcm_diff refs = refdec::compare(ff16.data() + 1024, fa.data(), fa.size());
    EXPECT_LT(refs.rms, 0.577);
    EXPECT_LE(refs.peak, 1.0);

    // With the guard: within the bounds of every written-stream comparison.
    const refdec::pcm_diff g_ff = refdec::compare(guarded.data(), ff.data(), ff.size());
    const refdec::pcm_diff g_fa = refdec::compare(guarded.data() + 1024, fa.data(), fa.size());
    EXPECT_LT(g_ff.rms, 0.577);
    EXPECT_LE(g_ff.peak, 4.0) << "at sample " << g_ff.peak_at;
    EXPECT_LT(g_fa.rms, 0.577);
    EXPECT_LE(g_fa.peak, 4.0) << "at sample " << g_fa.peak_at;

    // Without it the wrapped frames are far off: the stream shows the fault.
    const refdec::pcm_diff e_ff = refdec::compare(exact.data(), ff.data(), ff.size());
    EXPECT_GT(e_ff.rms, 0.05 * rms_of(ff16)) << "signal RMS " << rms_of(ff16);
    std::printf("%s: signal RMS %.1f; against ffmpeg: exact decoder RMS %.1f peak %.0f, guarded RMS %.3f peak %.0f\n",
                c.name, rms_of(ff16), e_ff.rms, e_ff.peak, g_ff.rms, g_ff.peak);

    // The frames before the first strong filter (frame 1) are the same.
    for (size_t i = 0; i < 1024; i++) ASSERT_EQ(exact[i], guarded[i]) << i;
  }
}

// The streaming library decodes with the guard; its strict flag without.
TEST(TnsHeadroom, StreamingLibraryUsesTheGuard) {
  const std::vector<uint8_t> stream = strong_tns_stream(120, 5);
  const auto library = [&](uint32_t flags) {
    aachost::decode_options o;
    o.flags = flags | AACDEC_STREAM_ELEMENT_ORDER | AACDEC_STREAM_NO_GAPLESS;
    std::vector<int16_t> pcm;
    aachost::decode_memory(stream, o, [&](const aacdec_stream_frame &f) {
      pcm.insert(pcm.end(), f.pcm, f.pcm + f.samples * (uint32_t)f.channels);
    });
    return pcm;
  };
  const std::vector<int16_t> exact = decode_core(stream, 0), guarded = decode_core(stream, AACDEC_EXT_TNS_GUARD);
  EXPECT_NE(exact, guarded);
  EXPECT_EQ(library(0), guarded);
  EXPECT_EQ(library(AACDEC_STREAM_STRICT), exact);
}

}  // namespace
