// Stream-form detection through the public API: every form after leading
// bytes that are not a frame, decoded in the call that finds it.
#include <gtest/gtest.h>

#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "support/header_writer.h"
#include "support/syntax_host.h"

using namespace aacdec;

namespace {

std::vector<uint8_t> adts_with(const std::vector<uint8_t> &block, adts_fields f = {}) {
  f.aac_frame_length = (uint32_t)(7 + block.size());
  header_writer w;
  write_adts_header(w, f);
  w.put_bytes(block);
  return w.bytes;
}

std::vector<uint8_t> loas_with(const std::vector<uint8_t> &block, bool same = false) {
  smc_fields smc;
  smc.asc.channel_configuration = 1;
  header_writer ame;
  write_ame(ame, &smc, same, 0, 0, {block});
  return loas_frame(ame);
}

TEST(Detection, AdifAfterGarbageDecodesInTheSameCall) {
  adif_fields a;
  a.pce.front = {{0, 0}};
  a.pce.sampling_frequency_index = 3;
  header_writer hdr;
  write_adif_header(hdr, a);
  host h;
  h.stream.assign(37, 0x11);
  append(h.stream, hdr.bytes);
  const auto b0 = mono_block(), b1 = mono_block(1);
  append(h.stream, b0);
  append(h.stream, b1);
  EXPECT_EQ(h.call(), 37 + hdr.bytes.size() + b0.size());
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.format, AACDEC_FORMAT_ADIF);
  EXPECT_EQ(h.ctx.sample_rate, 48000);
  EXPECT_EQ(h.ctx.status, 0);
  EXPECT_EQ(h.ctx.channels, 1);
  EXPECT_EQ(h.call(), b1.size());
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.frame_count, 2);
}

TEST(Detection, LoasAfterZerosDecodesInTheSameCall) {
  host h;
  h.stream.assign(100, 0);
  const auto first = loas_with(mono_block());
  append(h.stream, first);
  append(h.stream, loas_with(stereo_block(), true));
  const uint32_t n = h.call();
  EXPECT_GT(n, 100u);
  EXPECT_LE(n, 100u + first.size());
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.format, AACDEC_FORMAT_LOAS);
  EXPECT_EQ(h.ts()->state, (uint32_t)TS_LOAS);
  EXPECT_EQ(h.ctx.sample_rate, 44100);
  EXPECT_EQ(h.ctx.channels, 1);
  h.call();
  EXPECT_EQ(h.ctx.frame_ready, 1);
  EXPECT_EQ(h.ctx.channels, 2);
  EXPECT_EQ(h.ctx.frame_count, 2);
}

TEST(Detection, FalseAdtsCandidateIsPassedOver) {
  // A syncword whose header fails its checks (layer 1), then each form.
  adts_fields bad;
  bad.layer = 1;
  const auto fake = adts_with(stereo_block(), bad);
  struct {
    const char *what;
    std::vector<uint8_t> frame;
    int32_t format;
  } cases[] = {
      {"ADTS", adts_with(mono_block()), AACDEC_FORMAT_ADTS},
      {"LOAS", loas_with(mono_block()), AACDEC_FORMAT_LOAS},
  };
  for (const auto &c : cases) {
    host h;
    h.stream = fake;
    append(h.stream, c.frame);
    h.call();
    EXPECT_EQ(h.ctx.frame_ready, 1) << c.what;
    EXPECT_EQ(h.ctx.format, c.format) << c.what;
    EXPECT_EQ(h.ctx.channels, 1) << c.what;
  }
}

TEST(Detection, FrameNotEndingInTheWindowStopsDetection) {
  // An ADTS frame starting 200 bytes before the window's end but 400 long.
  const auto block = std::vector<uint8_t>(393, 0x11);
  adts_fields f;
  f.aac_frame_length = 400;
  header_writer w;
  write_adts_header(w, f);
  w.put_bytes(block);
  host h;
  h.stream.assign(kWindow - 200, 0);
  append(h.stream, w.bytes);
  EXPECT_EQ(h.call(), kWindow - 200);
  EXPECT_EQ(h.ctx.frame_ready, 0);
  EXPECT_EQ(h.ts()->state, (uint32_t)TS_DETECT);
  // The next call sees the frame at its window start and takes it.
  h.call();
  EXPECT_EQ(h.ts()->state, (uint32_t)TS_ADTS);
  EXPECT_EQ(h.ctx.frame_ready, 1);
}

TEST(Detection, EarliestFormWins) {
  // A LOAS element before an ADTS frame: LOAS is followed from then on, and
  // the ADTS frame is never decoded.
  host h;
  h.stream.assign(3, 0);
  append(h.stream, loas_with(mono_block()));
  append(h.stream, adts_with(stereo_block()));
  append(h.stream, loas_with(stereo_block(), true));
  h.call();
  EXPECT_EQ(h.ctx.format, AACDEC_FORMAT_LOAS);
  EXPECT_EQ(h.ctx.channels, 1);
  h.call();
  EXPECT_EQ(h.ctx.frame_count, 2);
  EXPECT_EQ(h.ctx.channels, 2);
  EXPECT_EQ(h.ts()->state, (uint32_t)TS_LOAS);
}

TEST(Detection, LoasElementClaimingMoreThanTheWindowIsPassedOver) {
  // An element that fits in the window but whose payload length runs past
  // the window's end can never be completed: more input cannot help when it
  // starts at the window start. Detection passes over it instead of
  // consuming nothing, wherever it starts.
  smc_fields smc;
  smc.asc.channel_configuration = 1;
  header_writer ame;
  ame.put(0, 1);  // useSameStreamMux 0
  write_smc(ame, smc);
  for (int i = 0; i < 30; ++i) ame.put(255, 8);  // 7650 bytes and more
  ame.put(0, 8);
  const auto bad = loas_frame(ame);
  for (size_t lead : {0, 5}) {
    host h;
    h.stream.assign(lead, 0);
    append(h.stream, bad);
    const auto frame = adts_with(mono_block());
    append(h.stream, frame);
    uint32_t calls = 0, total = 0;
    while (h.ctx.frame_ready == 0 && calls < 3) {
      total += h.call();
      ++calls;
    }
    EXPECT_EQ(h.ctx.frame_ready, 1) << lead;
    EXPECT_EQ(h.ctx.format, AACDEC_FORMAT_ADTS) << lead;
    EXPECT_EQ(total, lead + bad.size() + frame.size()) << lead;
  }
}

}  // namespace
