// Streams that once made the calling loop stall or report a false rate: a
// host that follows the header's loop always reaches the end of its stream,
// and no frame comes with a negative sample rate.
#include <gtest/gtest.h>

#include <vector>

#include "aacdec.h"
#include "support/header_writer.h"
#include "support/syntax_host.h"

namespace {

// What a host sees when it runs a whole stream through the calling loop.
struct run_result {
  bool stalled = false;  // a call returned 0 twice at the same place
  size_t calls = 0;
  int frames = 0;
  int32_t format = 0;
  std::vector<int32_t> rates;  // sample_rate of each frame
};

run_result run_to_end(host &h) {
  run_result r;
  size_t zero_at = SIZE_MAX;
  while (h.pos < h.stream.size()) {
    const size_t at = h.pos;
    const uint32_t n = h.call();
    ++r.calls;
    if (h.ctx.frame_ready) {
      ++r.frames;
      r.rates.push_back(h.ctx.sample_rate);
    }
    if (n == 0) {
      if (zero_at == at) {
        r.stalled = true;
        break;
      }
      zero_at = at;
    }
  }
  r.format = h.ctx.format;
  return r;
}

std::vector<uint8_t> adif_header_bytes(const adif_fields &a) {
  header_writer w;
  write_adif_header(w, a);
  return w.bytes;
}

// An ADIF header declaring ten channels (five channel pairs).
adif_fields ten_channels() {
  adif_fields a;
  a.bitstream_type = 1;
  for (uint32_t i = 0; i < 5; ++i) a.pce.front.push_back({1, i});
  return a;
}

std::vector<uint8_t> loas_mono(bool same_config, uint32_t rate_index = 4) {
  smc_fields smc;
  smc.asc.channel_configuration = 1;
  smc.asc.sampling_frequency_index = rate_index;
  header_writer ame;
  write_ame(ame, &smc, same_config, 0, 0, {mono_block()});
  return loas_frame(ame);
}

std::vector<uint8_t> repeated(const std::vector<uint8_t> &unit, size_t times) {
  std::vector<uint8_t> s;
  for (size_t i = 0; i < times; ++i) append(s, unit);
  return s;
}

TEST(Progress, UnusableHeadersArePassedOver) {
  // Each stream is 30 to 60 KB; a call that passes over what it cannot use
  // takes up to a window of it, so a few dozen calls reach the end.
  adif_fields reserved_rate;
  reserved_rate.pce.front = {{0, 0}};
  reserved_rate.pce.sampling_frequency_index = 13;
  const std::vector<uint8_t> mono_blocks = repeated(mono_block(), 20000);

  struct stream_case {
    const char *what;
    std::vector<uint8_t> bytes;
    int frames;             // frames the stream decodes to
    int32_t format;         // the form they are decoded as (0: none)
  };
  std::vector<stream_case> cases;
  {
    // More channels than the decoder has: no block can ever fit a window.
    std::vector<uint8_t> s = adif_header_bytes(ten_channels());
    append(s, mono_blocks);
    cases.push_back({"ADIF with ten channels", s, 0, AACDEC_FORMAT_DETECT});
  }
  {
    // A reserved rate index: no rate to decode with.
    std::vector<uint8_t> s = adif_header_bytes(reserved_rate);
    append(s, mono_blocks);
    cases.push_back({"ADIF with a reserved rate", s, 0, AACDEC_FORMAT_DETECT});
  }
  {
    // The letters ADIF, with a header after them, among LOAS elements before
    // the first one that carries its configuration: the LOAS stream is found
    // and decoded.
    std::vector<uint8_t> s = repeated(loas_mono(true), 3);
    append(s, adif_header_bytes(ten_channels()));
    append(s, repeated(loas_mono(false), 200));
    cases.push_back({"ADIF inside LOAS", s, 200, AACDEC_FORMAT_LOAS});
  }
  {
    // LOAS elements whose configuration has a reserved rate index, then
    // usable ones: only the usable ones decode.
    std::vector<uint8_t> s = repeated(loas_mono(false, 13), 2000);
    append(s, repeated(loas_mono(false), 100));
    cases.push_back({"LOAS with a reserved rate", s, 100, AACDEC_FORMAT_LOAS});
  }
  for (const stream_case &c : cases) {
    host h;
    h.set(c.bytes);
    const run_result r = run_to_end(h);
    EXPECT_FALSE(r.stalled) << c.what;
    EXPECT_LE(r.calls, (size_t)c.frames + c.bytes.size() / 1000 + 2) << c.what;
    EXPECT_EQ(r.frames, c.frames) << c.what;
    EXPECT_EQ(r.format, c.format) << c.what;
    for (int32_t rate : r.rates) EXPECT_EQ(rate, 44100) << c.what;
  }
}

TEST(Progress, RawFormatWithoutARateReportsZero) {
  // A negative stated rate is no rate: the blocks are refused (no band
  // tables) and each frame reports 0 Hz, as for a stated 0.
  for (int32_t stated : {-5, -44100, 0}) {
    host h(AACDEC_FORMAT_RAW);
    h.set(repeated(mono_block(), 3));
    h.ctx.sample_rate = stated;
    const run_result r = run_to_end(h);
    EXPECT_FALSE(r.stalled) << stated;
    ASSERT_GE(r.frames, 1) << stated;
    for (int32_t rate : r.rates) EXPECT_EQ(rate, 0) << stated;
    EXPECT_EQ(h.ctx.status, AACDEC_ERR_NO_CHANNELS) << stated;
  }
}

}  // namespace
