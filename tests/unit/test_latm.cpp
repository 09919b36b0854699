// LOAS/LATM: probe, step, AudioMuxElement, StreamMuxConfig,
// AudioSpecificConfig and the frame stage.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "aacdec.h"
#include "support/header_writer.h"
#include "transport/latm.h"
#include "support/opened_instance.h"

using namespace aacdec;

namespace {

constexpr uint32_t kWindow = 6176;

std::vector<uint8_t> payload(size_t n, uint8_t v = 0x11) { return std::vector<uint8_t>(n, v); }

// A LOAS frame carrying a StreamMuxConfig and one payload.
std::vector<uint8_t> element(const smc_fields &s, size_t payload_bytes = 40) {
  header_writer ame;
  write_ame(ame, &s, false, s.audio_mux_version, 0, {payload(payload_bytes)});
  return loas_frame(ame);
}

std::vector<uint8_t> same_mux_element(uint32_t version, uint32_t subframes,
                                      const std::vector<std::vector<uint8_t>> &payloads) {
  header_writer ame;
  write_ame(ame, nullptr, true, version, subframes, payloads);
  return loas_frame(ame);
}

struct step_env {
  transport_state ts{};
  std::vector<uint8_t> win = std::vector<uint8_t>(kWindow, 0);
  input_window iw{};
  // Copies b in at byte `at`, cut at the window end.
  void place(const std::vector<uint8_t> &b, size_t at) {
    for (size_t i = 0; i < b.size() && at + i < win.size(); ++i) win[at + i] = b[i];
  }
  // The 8 bits at bit position `bit`.
  uint8_t byte_at(uint32_t bit) const {
    return (uint8_t)((win[bit / 8] << (bit % 8)) | (win[bit / 8 + 1] >> (8 - bit % 8)));
  }
  bool step() {
    iw = input_window{win.data(), (uint32_t)win.size(), 0, 0xDEADBEEF};
    return loas_step(&iw, &ts);
  }
  const audio_specific_config &asc() const { return ts.header.latm.smc.asc; }
};

// Parses the element of a LOAS frame placed at byte 0 of a window.
int32_t parse_element(transport_state *ts, const std::vector<uint8_t> &frame) {
  const std::vector<uint8_t> win = make_window(frame);
  bit_reader br;
  br_init(&br, win.data(), kWindow);
  br_skip(&br, 24);
  return latm_parse_audio_mux_element(ts, &ts->header.latm.smc, &br);
}

TEST(LatmValue, BigEndianBytes) {
  header_writer w;
  w.put(3, 2);
  w.put_bytes({0x00, 0x01, 0x02, 0x03});
  write_latm_value(w, 0xAB, 1);
  write_latm_value(w, 0xFFFFFFFF, 4);
  const std::vector<uint8_t> win = make_window(w.bytes);
  bit_reader br;
  br_init(&br, win.data(), kWindow);
  EXPECT_EQ(latm_get_value(&br), 0x00010203u);
  EXPECT_EQ(br.bits_used, 34);
  EXPECT_EQ(latm_get_value(&br), 0xABu);
  EXPECT_EQ(latm_get_value(&br), 0xFFFFFFFFu);
}

TEST(LatmRateBand, Bands) {
  const struct { int32_t rate; uint32_t band; } cases[] = {
      {96001, 0}, {96000, 1}, {88200, 2}, {64000, 3}, {48000, 4}, {44100, 5}, {44000, 5},
      {32000, 6}, {24000, 7}, {22050, 8}, {16000, 9}, {12000, 10}, {11025, 11}, {8000, 12},
      {7350, 12}, {0, 12}, {-1, 0}};
  for (auto c : cases) EXPECT_EQ(latm_rate_band(c.rate), c.band) << c.rate;
}

TEST(LoasStep, AcceptsElementAndHandsOverFirstPayload) {
  smc_fields s;
  s.latm_buffer_fullness = 0x20;
  const std::vector<uint8_t> frame = element(s, 40);
  step_env e;
  e.place(frame, 0);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.iw.end, 8u * frame.size());
  EXPECT_EQ(e.ts.configured, 1u);
  EXPECT_EQ(e.ts.channel_count, 2u);
  EXPECT_EQ(e.ts.skipped_bits, 0u);
  EXPECT_EQ(e.ts.locked_rate_index, 5);
  EXPECT_EQ(e.ts.header.latm.audioMuxLengthBytes, frame.size() - 3);
  EXPECT_EQ(e.asc().sampling_frequency, 44100);
  EXPECT_EQ(e.asc().extension_sampling_frequency, 44100);
  EXPECT_EQ(e.asc().sbr_present, 0);
  EXPECT_EQ(e.asc().frame_length, 1024u);
  // The payload is the last 40 bytes before the element's padding.
  const uint32_t p0 = e.ts.payload_pos[0];
  EXPECT_EQ(e.ts.payload_pos[1], p0 + 320);
  EXPECT_EQ(e.byte_at(p0), 0x11);
  EXPECT_LE(e.ts.payload_pos[1], e.iw.end);
  EXPECT_GT(e.ts.payload_pos[1] + 8, e.iw.end);

  EXPECT_EQ(latm_frame_start(&e.ts), p0);
  EXPECT_EQ(e.ts.frames_seen, 1u);
  EXPECT_EQ(e.ts.first_fullness, 0x20u * 32 * 2);
  EXPECT_EQ(e.ts.last_fullness, 0x20u * 32 * 2);
}

TEST(LoasStep, SearchAfterGarbageAndStatistics) {
  smc_fields s;
  s.asc.channel_configuration = 1;
  s.latm_buffer_fullness = 10;
  const std::vector<uint8_t> frame = element(s, 60);
  step_env e;
  e.place({0x56, 0xE0, 0x00}, 0);  // a syncword whose element is empty: refused
  e.place(frame, 100);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.skipped_bits, 800u);
  EXPECT_EQ(e.iw.end, 800u + 8u * frame.size());
  EXPECT_EQ(e.ts.channel_count, 1u);
  latm_frame_start(&e.ts);
  // Skipped bits and no average yet: not counted.
  EXPECT_EQ(e.ts.frames_seen, 0u);
  EXPECT_EQ(e.ts.first_fullness, 320u);

  // Then frames at the window start, one per call.
  e.win.assign(kWindow, 0);
  e.place(frame, 0);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.skipped_bits, 0u);
  latm_frame_start(&e.ts);
  EXPECT_EQ(e.ts.frames_seen, 1u);
  ASSERT_TRUE(e.step());
  const uint32_t b = e.ts.payload_pos[1];
  latm_frame_start(&e.ts);
  EXPECT_EQ(e.ts.frames_seen, 2u);
  EXPECT_EQ(e.ts.bits_total, b);
  EXPECT_EQ(e.ts.avg_frame_bits16, b * 16u);
}

TEST(LoasStep, NoSyncwordAndWindowEnd) {
  step_env e;
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.iw.end, (kWindow - 1) * 8);
  EXPECT_EQ(e.ts.skipped_bits, (kWindow - 1) * 8);

  // An element that does not end inside the window waits at its syncword.
  const std::vector<uint8_t> frame = element(smc_fields{}, 200);
  step_env tail;
  tail.place(frame, kWindow - 100);
  EXPECT_FALSE(tail.step());
  EXPECT_EQ(tail.iw.end, (kWindow - 100) * 8);
  // A syncword in the last two bytes leaves no whole element either, and
  // never makes the call consume past the window.
  step_env last;
  last.place({0x56, 0xE0}, kWindow - 2);
  EXPECT_FALSE(last.step());
  EXPECT_EQ(last.iw.end, (kWindow - 2) * 8);

  // At the window start such an element can never fit: passed over.
  step_env start;
  header_writer big;
  big.put(0x2B7, 11);
  big.put(7000, 13);
  start.place(big.bytes, 0);
  start.place(frame, 500);
  ASSERT_TRUE(start.step());
  EXPECT_EQ(start.ts.skipped_bits, 4000u);
}

TEST(LoasStep, PayloadsRunningPastTheWindowDropTheElement) {
  // audioMuxLengthBytes fits, but the payload length points past the end.
  header_writer ame;
  smc_fields s;
  ame.put(0, 1);
  write_smc(ame, s);
  ame.put(200, 8);  // a 200-byte payload
  header_writer w;
  w.put(0x2B7, 11);
  w.put(ame.size_bytes(), 13);
  w.append(ame);
  w.align();
  step_env e;
  e.place(w.bytes, kWindow - w.size_bytes() - 4);
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.iw.end, (kWindow - 4) * 8);
}

TEST(LoasStep, PayloadLengthOf255255And10) {
  header_writer ame;
  smc_fields s;
  write_ame(ame, &s, false, 0, 0, {payload(520)});
  // The writer codes 520 as 255, 255, 10.
  step_env e;
  e.place(loas_frame(ame), 0);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.payload_pos[1] - e.ts.payload_pos[0], 520u * 8);
  EXPECT_EQ(e.ts.header.latm.smc.payload_length, 520u * 8);
}

TEST(LoasStep, RefusedConfigurationsArePassedOver) {
  struct refusal {
    const char *name;
    void (*edit)(smc_fields &);
    int32_t result;
  };
  const refusal cases[] = {
      {"numProgram 1", [](smc_fields &s) { s.num_program = 1; }, TR_UNSUPPORTED},
      {"numLayer 1", [](smc_fields &s) { s.num_layer = 1; }, TR_UNSUPPORTED},
      {"frameLengthType 1", [](smc_fields &s) { s.frame_length_type = 1; }, TR_UNSUPPORTED},
      {"audioMuxVersionA 1",
       [](smc_fields &s) { s.audio_mux_version = 1; s.audio_mux_version_a = 1; }, TR_UNSUPPORTED},
      {"allStreamsSameTimeFraming 0", [](smc_fields &s) { s.all_same_time_framing = 0; },
       TR_UNSUPPORTED},
      {"object type 21", [](smc_fields &s) { s.asc.object_type = 21; }, TR_UNSUPPORTED},
      {"object type 8", [](smc_fields &s) { s.asc.object_type = 8; }, TR_UNSUPPORTED},
      {"object type 5 around 5", [](smc_fields &s) { s.asc.sbr = true; s.asc.inner_object_type = 5; },
       TR_UNSUPPORTED},
      {"object type 3 with frameLengthFlag 1",
       [](smc_fields &s) { s.asc.object_type = 3; s.asc.frame_length_flag = 1; }, TR_NOT_FOUND},
      {"epConfig 2", [](smc_fields &s) { s.asc.object_type = 17; s.asc.ep_config = 2; },
       TR_UNSUPPORTED},
      {"epConfig 3", [](smc_fields &s) { s.asc.object_type = 23; s.asc.ep_config = 3; },
       TR_UNSUPPORTED},
      {"16 subframes", [](smc_fields &s) { s.num_sub_frames = 16; }, TR_UNSUPPORTED},
  };
  for (const refusal &c : cases) {
    smc_fields s;
    c.edit(s);
    const std::vector<uint8_t> bad = element(s);
    transport_state ts{};
    EXPECT_EQ(parse_element(&ts, bad), c.result) << c.name;

    step_env e;
    e.place(bad, 0);
    EXPECT_FALSE(e.step()) << c.name;
    // Followed by a good element, the search finds it.
    step_env f;
    f.place(bad, 0);
    f.place(element(smc_fields{}), 300);
    ASSERT_TRUE(f.step()) << c.name;
    EXPECT_EQ(f.ts.skipped_bits, 2400u) << c.name;
  }
}

TEST(LoasStep, AcceptedObjectTypes) {
  // Error-resilient types with epConfig 0 and 1, and the plain ones.
  const struct { uint32_t aot, ep, ext; uint32_t frame_length; } cases[] = {
      {1, 0, 0, 1024}, {2, 0, 1, 1024}, {3, 0, 0, 1024}, {4, 0, 0, 1024},
      {6, 0, 0, 1024}, {7, 0, 0, 1024}, {17, 1, 1, 1024}, {19, 0, 1, 1024},
      {20, 0, 1, 1024}, {22, 1, 1, 1024}, {23, 0, 1, 512}};
  for (auto c : cases) {
    smc_fields s;
    s.asc.object_type = c.aot;
    s.asc.ep_config = c.ep;
    s.asc.extension_flag = c.ext;
    step_env e;
    e.place(element(s), 0);
    ASSERT_TRUE(e.step()) << c.aot;
    EXPECT_EQ(e.asc().audioObjectType, c.aot);
    EXPECT_EQ(e.asc().frame_length, c.frame_length) << c.aot;
  }
  smc_fields s;
  s.asc.frame_length_flag = 1;
  s.asc.depends_on_core_coder = 1;
  s.asc.core_coder_delay = 0x2345;
  step_env e;
  e.place(element(s), 0);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.asc().frame_length, 960u);
  EXPECT_EQ(e.asc().dependsOnCoreCoder, 1);
  EXPECT_EQ(e.asc().coreCoderDelay, 0x2345u);
}

TEST(LoasStep, ExplicitSbrDecodesAtCoreRate) {
  // Object type 5 is SBR, 29 SBR with parametric stereo: both run the core
  // type that follows at the core rate.
  for (uint32_t type : {5u, 29u}) {
    smc_fields s;
    s.asc.sbr = true;
    s.asc.sbr_object_type = type;
    s.asc.channel_configuration = type == 29 ? 1 : 2;
    s.asc.sampling_frequency_index = 7;  // 22050
    s.asc.extension_index = 4;           // 44100
    s.asc.inner_object_type = 2;
    step_env e;
    e.place(element(s), 0);
    ASSERT_TRUE(e.step()) << type;
    EXPECT_EQ(e.asc().audioObjectType, 2u) << type;
    EXPECT_EQ(e.asc().sbr_present, 1) << type;
    EXPECT_EQ(e.asc().sampling_frequency, 22050) << type;
    EXPECT_EQ(e.asc().extension_sampling_frequency, 44100) << type;
    EXPECT_EQ(e.ts.locked_rate_index, latm_rate_band(22050)) << type;
  }
}

TEST(LoasStep, BackwardCompatibleSbrSignalling) {
  for (uint32_t flag : {1u, 0u}) {
    smc_fields s;
    s.asc.sampling_frequency_index = 6;  // 24000
    s.asc.sync_extension = true;
    s.asc.sbr_present_flag = flag;
    s.asc.sync_extension_index = 3;  // 48000
    step_env e;
    e.place(element(s), 0);
    ASSERT_TRUE(e.step()) << flag;
    EXPECT_EQ(e.asc().sbr_present, flag);
    EXPECT_EQ(e.asc().sampling_frequency, 24000);
    EXPECT_EQ(e.asc().extension_sampling_frequency, flag ? 48000 : 24000);
    EXPECT_EQ(e.asc().audioObjectType, 2u);
  }
}

TEST(LoasStep, RateBandChangeIsAFalseSyncword) {
  step_env e;
  e.place(element(smc_fields{}), 0);
  ASSERT_TRUE(e.step());
  latm_frame_start(&e.ts);
  ASSERT_EQ(e.ts.frames_seen, 1u);
  smc_fields at48;
  at48.asc.sampling_frequency_index = 3;
  e.win.assign(kWindow, 0);
  e.place(element(at48), 0);
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.iw.end, (kWindow - 1) * 8);
  // An explicit rate in the same band is accepted.
  smc_fields at44000;
  at44000.asc.sampling_frequency_index = 15;
  at44000.asc.explicit_rate = 44000;
  e.place(element(at44000), 200);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.asc().sampling_frequency, 44000);
  EXPECT_EQ(e.ts.locked_rate_index, 5);
}

TEST(LoasStep, SampleRateIndices) {
  // Rate -1: a reserved index, which gives the stream no rate; the element is
  // passed over (to the end of the window, which holds nothing else).
  const struct { uint32_t index, rate24; int32_t rate; } cases[] = {
      {0, 0, 96000}, {4, 0, 44100}, {11, 0, 8000}, {12, 0, -1}, {14, 0, -1},
      {15, 44100, 44100}, {15, 0xFFFFFF, 0xFFFFFF}};
  for (auto c : cases) {
    smc_fields s;
    s.asc.sampling_frequency_index = c.index;
    s.asc.explicit_rate = c.rate24;
    step_env e;
    e.place(element(s), 0);
    if (c.rate < 0) {
      EXPECT_FALSE(e.step()) << c.index;
      EXPECT_EQ(e.ts.configured, 0u) << c.index;
      EXPECT_GT(e.iw.end, 0u) << c.index;
      continue;
    }
    ASSERT_TRUE(e.step()) << c.index;
    EXPECT_EQ(e.asc().sampling_frequency, c.rate) << c.index;
    EXPECT_EQ(e.ts.locked_rate_index, latm_rate_band(c.rate)) << c.index;
  }
}

TEST(LoasStep, AudioMuxVersion1WithLatmValues) {
  smc_fields s;
  s.audio_mux_version = 1;
  s.tara_fullness = 0x42;
  s.asc_extra_bits = 13;  // ascLen covers bits beyond the parsed fields
  s.other_data_present = 1;
  s.other_data_len_bits = 0x1234;
  s.crc_check_present = 1;
  s.crc_check_sum = 0x5C;
  s.latm_buffer_fullness = 0x33;
  step_env e;
  e.place(element(s, 30), 0);
  ASSERT_TRUE(e.step());
  const stream_mux_config &m = e.ts.header.latm.smc;
  EXPECT_EQ(m.audioMuxVersion, 1);
  EXPECT_EQ(m.latmBufferFullness, 0x33);
  EXPECT_EQ(m.otherDataPresent, 1);
  EXPECT_EQ(m.crcCheckPresent, 1);
  EXPECT_EQ(m.crcCheckSum, 0x5C);
  EXPECT_EQ(e.ts.payload_pos[1] - e.ts.payload_pos[0], 240u);
  EXPECT_EQ(e.byte_at(e.ts.payload_pos[0]), 0x11);

  // Version 0 other data with escape groups.
  smc_fields v0;
  v0.other_data_present = 1;
  v0.other_data_len_bits = 0x010203;
  step_env f;
  f.place(element(v0, 30), 0);
  ASSERT_TRUE(f.step());
  EXPECT_EQ(f.ts.payload_pos[1] - f.ts.payload_pos[0], 240u);
  EXPECT_EQ(f.byte_at(f.ts.payload_pos[0] + 8), 0x11);
}

TEST(LatmConfig, AudioMuxVersion1ConfigEndsWhereAscLenSays) {
  // The fields after the configuration are read from ascLen bits past its
  // start, whether the parse stopped short of that point or went beyond it.
  // The last three bits of this configuration (frameLengthFlag,
  // dependsOnCoreCoder, extensionFlag) are zero, so an ascLen three bits
  // short reads them as frameLengthType: latmBufferFullness then takes the
  // real frameLengthType and the top five bits of the real fullness.
  struct asc_len_case {
    uint32_t extra, short_by;
    uint8_t fullness;
  };
  const asc_len_case cases[] = {{0, 0, 0xF8}, {13, 0, 0xF8}, {0, 3, 0x1F}};
  for (const asc_len_case &c : cases) {
    smc_fields s;
    s.audio_mux_version = 1;
    s.latm_buffer_fullness = 0xF8;
    s.asc_extra_bits = c.extra;
    s.asc_len_short = c.short_by;
    header_writer w;
    write_smc(w, s);
    const std::vector<uint8_t> win = make_window(w.bytes);
    bit_reader br;
    br_init(&br, win.data(), kWindow);
    transport_state ts{};
    ASSERT_EQ(latm_parse_stream_mux_config(&br, &ts), TR_OK) << c.short_by;
    EXPECT_EQ(ts.header.latm.smc.latmBufferFullness, c.fullness) << c.short_by;
    // The writer ends with the 13 bits after the configuration; the parse
    // ends there, or as many bits earlier as ascLen is short.
    EXPECT_EQ(br.bits_used, (int64_t)w.bits - (int64_t)c.short_by) << c.short_by;
  }
}

TEST(LoasStep, UseSameStreamMux) {
  // Before any configuration: nothing to refer to.
  step_env e;
  const std::vector<uint8_t> same = same_mux_element(0, 0, {payload(25, 0x22)});
  e.place(same, 0);
  EXPECT_FALSE(e.step());
  transport_state fresh{};
  EXPECT_EQ(parse_element(&fresh, same), TR_NOT_FOUND);
  // After a configuration: reused.
  smc_fields s;
  s.asc.channel_configuration = 1;
  e.place(element(s), 0);
  ASSERT_TRUE(e.step());
  e.win.assign(kWindow, 0);
  e.place(same, 0);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.header.latm.smc.useSameStreamMux, 1);
  EXPECT_EQ(e.ts.payload_pos[0], 24u + 1 + 8);
  EXPECT_EQ(e.ts.payload_pos[1], 24u + 1 + 8 + 200);
  EXPECT_EQ(e.ts.channel_count, 1u);
  EXPECT_EQ(e.asc().sampling_frequency, 44100);

  // With audioMuxVersion 1 too, such an element reuses the configuration's
  // subframe count: its payload lengths follow the flag at once.
  smc_fields v1;
  v1.audio_mux_version = 1;
  v1.num_sub_frames = 1;
  header_writer first;
  write_ame(first, &v1, false, 1, 1, {payload(2), payload(4)});
  step_env g;
  g.place(loas_frame(first), 0);
  ASSERT_TRUE(g.step());
  g.win.assign(kWindow, 0);
  g.place(same_mux_element(1, 1, {payload(3), payload(5)}), 0);
  ASSERT_TRUE(g.step());
  EXPECT_EQ(g.ts.header.latm.smc.numSubFrames, 1);
  EXPECT_EQ(g.ts.payload_pos[0], 24u + 1 + 8);
  EXPECT_EQ(g.ts.payload_pos[1], 24u + 1 + 8 + 24 + 8);
  EXPECT_EQ(g.ts.payload_pos[2], 24u + 1 + 8 + 24 + 8 + 40);
}

TEST(LoasStep, SeveralSubframes) {
  smc_fields s;
  s.num_sub_frames = 2;
  header_writer ame;
  write_ame(ame, &s, false, 0, 2, {payload(10, 0x31), payload(300, 0x32), payload(7, 0x33)});
  step_env e;
  e.place(loas_frame(ame), 0);
  ASSERT_TRUE(e.step());
  const uint32_t *pp = e.ts.payload_pos;
  EXPECT_EQ(pp[1] - pp[0], 80u + 16);  // plus the two bytes 255, 45
  EXPECT_EQ(pp[2] - pp[1], 2400u + 8);
  EXPECT_EQ(pp[3] - pp[2], 56u);
  EXPECT_EQ(e.byte_at(pp[0]), 0x31);
  EXPECT_EQ(e.byte_at(pp[1] + 16), 0x32);
  EXPECT_EQ(e.byte_at(pp[2] + 8), 0x33);
}

TEST(LoasStep, FifteenSubframesFillTheTable) {
  smc_fields s;
  s.num_sub_frames = 15;
  std::vector<std::vector<uint8_t>> p(16, payload(2));
  header_writer ame;
  write_ame(ame, &s, false, 0, 15, p);
  struct {
    transport_state ts;
    uint8_t guard[16];
  } rec;
  memset(&rec, 0, sizeof rec.ts);
  memset(rec.guard, 0xEE, sizeof rec.guard);
  ASSERT_EQ(parse_element(&rec.ts, loas_frame(ame)), TR_OK);
  // Each payload is 16 bits, then the next one's length byte.
  for (int j = 0; j < 15; ++j) EXPECT_EQ(rec.ts.payload_pos[j + 1] - rec.ts.payload_pos[j], 24u);
  EXPECT_EQ(rec.ts.payload_pos[16] - rec.ts.payload_pos[15], 16u);
  for (uint8_t g : rec.guard) EXPECT_EQ(g, 0xEE);
}

TEST(LoasStep, ProgramConfigElementInsideTheConfig) {
  smc_fields s;
  s.audio_mux_version = 1;  // the config starts at an odd bit of the element
  s.asc.channel_configuration = 0;
  s.asc.pce.front = {{0, 0}, {1, 0}};
  s.asc.pce.back = {{1, 1}};
  s.asc.pce.lfe = {0};
  s.asc.pce.comment = {'x', 'y'};
  step_env e;
  e.place(element(s), 0);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.asc().pce_present, 1);
  EXPECT_EQ(e.ts.channel_count, 5u);
  EXPECT_EQ(e.asc().pce.comment_field_bytes, 2);
  EXPECT_EQ(e.asc().pce.num_lfe_channel_elements, 1);
  EXPECT_EQ(e.asc().pce.pce_sample_rate, 44100);
  EXPECT_EQ(e.byte_at(e.ts.payload_pos[0]), 0x11);
  // Version 0 too: the config then starts right after numLayer.
  smc_fields v0 = s;
  v0.audio_mux_version = 0;
  step_env f;
  f.place(element(v0), 0);
  ASSERT_TRUE(f.step());
  EXPECT_EQ(f.ts.channel_count, 5u);
  EXPECT_EQ(f.ts.payload_pos[1] - f.ts.payload_pos[0], 320u);
}

TEST(LatmConfig, FailedConfigurationIsNotStored) {
  transport_state ts{};
  smc_fields good;
  good.latm_buffer_fullness = 0x44;
  ASSERT_EQ(parse_element(&ts, element(good)), TR_OK);
  smc_fields bad;
  bad.latm_buffer_fullness = 0x55;
  bad.frame_length_type = 2;
  EXPECT_EQ(parse_element(&ts, element(bad)), TR_UNSUPPORTED);
  EXPECT_EQ(ts.header.latm.smc.latmBufferFullness, 0x44);
  EXPECT_EQ(ts.header.latm.smc.frameLengthType, 0);
  EXPECT_EQ(ts.configured, 1u);
}

TEST(LatmConfig, RunningOutOfDataGivesMoreData) {
  // A configuration cut by the window end: the failing checks report missing
  // data once the reader has run past the end. (The reader wraps to the
  // window start, here zeros; the numProgram and numLayer checks would give
  // 3 whatever the position.)
  header_writer w;
  smc_fields s;
  w.put(0, 1);
  write_smc(w, s);
  for (size_t cut = 1; cut < w.size_bytes(); ++cut) {
    std::vector<uint8_t> win(kWindow, 0);
    std::copy(w.bytes.begin(), w.bytes.begin() + (long)cut, win.begin() + (long)(kWindow - cut));
    bit_reader br;
    br_init(&br, win.data(), kWindow);
    br_skip(&br, (int64_t)(kWindow - cut) * 8);
    transport_state ts{};
    const int32_t r = latm_parse_audio_mux_element(&ts, &ts.header.latm.smc, &br);
    EXPECT_EQ(r, TR_MORE_DATA) << cut;
    EXPECT_EQ(ts.configured, 0u) << cut;
  }
}

TEST(LoasProbe, Outcomes) {
  transport_state ts{};
  uint32_t end = 0;
  const std::vector<uint8_t> frame = element(smc_fields{});
  std::vector<uint8_t> win = make_window(frame, 10);
  EXPECT_EQ(loas_probe(win.data(), kWindow, 80, &ts, &end), LOAS_USABLE);
  // The reader's position after the element: just past its last payload,
  // inside the element's final byte.
  EXPECT_EQ(end, ts.payload_pos[1]);
  EXPECT_LE(end, 80u + 8 * frame.size());
  EXPECT_GT(end + 8, 80u + 8 * frame.size());
  // Even a usable element leaves the state unconfigured: the step that
  // follows reads its configuration again.
  EXPECT_EQ(ts.configured, 0u);

  transport_state t2{};
  EXPECT_EQ(loas_probe(win.data(), kWindow, 88, &t2, &end), LOAS_NOT_HERE);
  EXPECT_EQ(loas_probe(win.data(), kWindow, (kWindow - 2) * 8, &t2, &end), LOAS_MORE_DATA);

  // Not fitting: at 0 never usable, elsewhere wait for more data, unless it
  // is larger than the whole window.
  header_writer big;
  big.put(0x2B7, 11);
  big.put(3000, 13);
  std::vector<uint8_t> at0 = make_window(big.bytes, 0);
  EXPECT_EQ(loas_probe(at0.data(), kWindow, 0, &t2, &end), LOAS_NOT_HERE);
  std::vector<uint8_t> later = make_window(big.bytes, 4000);
  EXPECT_EQ(loas_probe(later.data(), kWindow, 32000, &t2, &end), LOAS_MORE_DATA);
  header_writer huge;
  huge.put(0x2B7, 11);
  huge.put(6200, 13);
  std::vector<uint8_t> h = make_window(huge.bytes, 4000);
  EXPECT_EQ(loas_probe(h.data(), kWindow, 32000, &t2, &end), LOAS_NOT_HERE);

  // A probe that stores a configuration but fails after it leaves the state
  // unconfigured.
  smc_fields sixteen;
  sixteen.num_sub_frames = 16;
  std::vector<uint8_t> w16 = make_window(element(sixteen), 0);
  transport_state t3{};
  EXPECT_EQ(loas_probe(w16.data(), kWindow, 0, &t3, &end), LOAS_NOT_HERE);
  EXPECT_EQ(t3.configured, 0u);
  std::vector<uint8_t> same = make_window(same_mux_element(0, 0, {payload(4)}), 0);
  EXPECT_EQ(loas_probe(same.data(), kWindow, 0, &t3, &end), LOAS_NOT_HERE);
  EXPECT_EQ(t3.configured, 0u);
}

// Leading bytes holding an element that refers to a configuration
// (useSameStreamMux 1), at byte 10, before the element detection finds at
// byte `at`.
std::vector<uint8_t> referring_element_before(const std::vector<uint8_t> &frame, size_t at) {
  std::vector<uint8_t> w(at, 0x33);
  const std::vector<uint8_t> stray = same_mux_element(0, 0, {payload(10, 0)});
  std::copy(stray.begin(), stray.end(), w.begin() + 10);
  w.insert(w.end(), frame.begin(), frame.end());
  return w;
}

TEST(LoasProbe, StepAfterAUsableProbePassesOverEarlierReferringElements) {
  // Detection: the probe rejects the referring element (nothing configured)
  // and accepts the element at byte 40; the step then searches again from
  // the window start and must take the same element, not the referring one
  // with the configuration just probed.
  const std::vector<uint8_t> frame = element(smc_fields{});
  const std::vector<uint8_t> win = make_window(referring_element_before(frame, 40));
  transport_state ts{};
  uint32_t end = 0;
  EXPECT_EQ(loas_probe(win.data(), kWindow, 80, &ts, &end), LOAS_NOT_HERE);
  ASSERT_EQ(loas_probe(win.data(), kWindow, 320, &ts, &end), LOAS_USABLE);
  const uint32_t payload_start = ts.payload_pos[0];
  input_window iw{win.data(), kWindow, 0, end};
  ASSERT_TRUE(loas_step(&iw, &ts));
  EXPECT_EQ(ts.payload_pos[0], payload_start);
  EXPECT_EQ(iw.end, 320u + 8 * frame.size());
  EXPECT_EQ(ts.skipped_bits, 320u);
}

// The first three LOAS frames of a stream from ffmpeg's AAC encoder and
// LATM muxer (440 Hz sine, 44100 Hz mono, 32 kbit/s: -c:a aac -f latm).
// The first carries a StreamMuxConfig, the others refer to it.
const uint8_t kFfmpegLatm[] = {
    0x56, 0xe0, 0xa0, 0x20, 0x00, 0x12, 0x08, 0x1f, 0xe4, 0xce, 0xf0, 0x10, 0x02, 0x63, 0x0b, 0xb3,
    0x19, 0xa9, 0xc9, 0x71, 0x99, 0xb9, 0x71, 0x89, 0x81, 0x80, 0x00, 0x13, 0x05, 0x2a, 0xa4, 0x86,
    0xd3, 0x91, 0x97, 0x9e, 0x3d, 0x3c, 0xf1, 0xaa, 0xf3, 0x97, 0x2d, 0x57, 0x59, 0x22, 0x3c, 0xa4,
    0x91, 0x7e, 0x61, 0x20, 0xdb, 0xb8, 0x1f, 0x82, 0xf5, 0x5e, 0xc5, 0xdf, 0x70, 0xd9, 0x6d, 0x4b,
    0x48, 0xff, 0x1e, 0x97, 0x9b, 0xde, 0xf5, 0x7e, 0x4f, 0x03, 0x6a, 0x62, 0xab, 0x1b, 0x66, 0xb4,
    0xd7, 0x9f, 0x59, 0x29, 0x34, 0xd5, 0x53, 0x15, 0xcc, 0x55, 0x19, 0x34, 0xa5, 0x92, 0x96, 0x4b,
    0x4d, 0x29, 0x34, 0x64, 0xa1, 0x4a, 0x32, 0x51, 0x92, 0x89, 0x35, 0xa1, 0xb4, 0x36, 0x86, 0x06,
    0x36, 0x6c, 0x18, 0x19, 0x12, 0x20, 0x63, 0x66, 0xcd, 0x9b, 0x44, 0x89, 0x14, 0xa6, 0xcd, 0x9b,
    0x8a, 0x28, 0xa2, 0x8a, 0x28, 0xa2, 0x8a, 0x28, 0xa2, 0x8a, 0x28, 0xa2, 0x44, 0x51, 0x45, 0x14,
    0x51, 0x44, 0x88, 0x88, 0x88, 0x90, 0x88, 0xa2, 0x88, 0x8a, 0x28, 0x91, 0x14, 0x51, 0x14, 0x51,
    0x45, 0x17, 0x00, 0x56, 0xe0, 0xa3, 0xd0, 0x80, 0x9c, 0x4a, 0x6d, 0x64, 0xae, 0xca, 0x29, 0xd5,
    0x94, 0xea, 0xc9, 0x74, 0xe7, 0xf9, 0xf6, 0xe3, 0x4d, 0x9e, 0x35, 0x7f, 0xfd, 0x6b, 0xf7, 0xeb,
    0x8d, 0x71, 0xab, 0xd7, 0xff, 0xda, 0xf1, 0xfc, 0xf9, 0xe3, 0x5c, 0x6a, 0xf5, 0xff, 0xf1, 0x7b,
    0xff, 0x3e, 0x78, 0xd7, 0x5a, 0xd5, 0x86, 0xff, 0x5b, 0x1a, 0x3e, 0x8a, 0x0c, 0x05, 0xd0, 0x26,
    0x58, 0x42, 0xcf, 0xd4, 0xeb, 0x37, 0x94, 0xc6, 0xdc, 0xe0, 0x33, 0x9c, 0x06, 0x06, 0x77, 0x09,
    0x98, 0x18, 0x19, 0xdc, 0x24, 0x24, 0x18, 0x19, 0xdc, 0x24, 0x24, 0x18, 0x18, 0x19, 0xdd, 0xc2,
    0x42, 0x56, 0x0c, 0x0c, 0x0c, 0xee, 0xe1, 0x21, 0x27, 0x21, 0x36, 0x12, 0xef, 0xf0, 0x85, 0x58,
    0x6e, 0xa7, 0xce, 0x5c, 0xaf, 0x4a, 0x56, 0xf4, 0xa1, 0x37, 0xb3, 0x37, 0x28, 0x49, 0x52, 0x59,
    0x83, 0x4a, 0x12, 0x12, 0x4a, 0xf0, 0x34, 0xa1, 0x21, 0x24, 0xaf, 0x38, 0x31, 0xb9, 0x42, 0x42,
    0x4a, 0x92, 0xcd, 0xc1, 0x81, 0x8d, 0x84, 0x84, 0x95, 0x63, 0x97, 0x88, 0x6a, 0x28, 0xa2, 0x83,
    0x51, 0x45, 0x14, 0x6b, 0xdc, 0x66, 0xe8, 0x37, 0x00, 0x56, 0xe0, 0x3f, 0x9e, 0x80, 0x9d, 0x79,
    0x45, 0x8d, 0x6b, 0xc7, 0x3d, 0xfe, 0xcf, 0xdf, 0xdb, 0xe2, 0xdd, 0x34, 0xd2, 0xf5, 0x52, 0xe4,
    0x71, 0xc9, 0x24, 0x91, 0x75, 0x20, 0x77, 0x3f, 0xbe, 0x74, 0xdd, 0x9b, 0x31, 0xb3, 0xfb, 0x90,
    0xc9, 0xf0, 0x61, 0x9f, 0xdc, 0x0c, 0x9f, 0x06, 0x19, 0xfd, 0xe1, 0x1f, 0x1f, 0x06, 0x19, 0xfd,
    0xc0, 0xe1, 0xf0, 0x06, 0x7f, 0x70, 0x32, 0x7c, 0x01, 0xc0, 0x00,
};

TEST(LoasStep, FramesOfAnotherEncoder) {
  const uint32_t sizes[3] = {163, 166, 66};
  std::vector<uint8_t> stream(kFfmpegLatm, kFfmpegLatm + sizeof kFfmpegLatm);
  stream.resize(stream.size() + kWindow, 0);
  transport_state ts{};
  uint32_t end = 0;
  ASSERT_EQ(loas_probe(stream.data(), kWindow, 0, &ts, &end), LOAS_USABLE);
  ts = transport_state{};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    input_window iw{stream.data() + pos, kWindow, 0, 0};
    ASSERT_TRUE(loas_step(&iw, &ts)) << i;
    EXPECT_EQ(iw.end, sizes[i] * 8) << i;
    EXPECT_EQ(ts.header.latm.smc.useSameStreamMux, i == 0 ? 0 : 1) << i;
    const audio_specific_config &asc = ts.header.latm.smc.asc;
    EXPECT_EQ(asc.audioObjectType, 2u);
    EXPECT_EQ(asc.sampling_frequency, 44100);
    EXPECT_EQ(ts.channel_count, 1u);
    const uint32_t start = latm_frame_start(&ts);
    // The payload is a raw data block filling the rest of the element: it
    // starts with a fill element (the encoder's first frame) or a single
    // channel element.
    bit_reader br;
    br_init(&br, stream.data() + pos, kWindow);
    br_skip(&br, start);
    EXPECT_EQ(br_read(&br, 3), i == 0 ? 6u : 0u) << i;
    EXPECT_LE(ts.payload_pos[1], iw.end);
    EXPECT_GT(ts.payload_pos[1] + 8, iw.end);
    pos += sizes[i];
  }
  EXPECT_EQ(ts.frames_seen, 3u);
}

// The first call of a decoder on `stream`: bytes consumed, status, channels
// and the samples.
struct first_call {
  uint32_t consumed;
  int32_t status, channels;
  std::vector<int16_t> pcm;
};

// A decoder instance for whole-API tests.
struct api_decoder : opened_instance {
  uint32_t decode(const uint8_t *input) {
    ctx.input = input;
    return aacdec_decode(&ctx);
  }
};

first_call decode_first(std::vector<uint8_t> stream) {
  stream.resize(stream.size() + kWindow, 0);
  api_decoder d;
  first_call r{d.decode(stream.data()), d.ctx.status, d.ctx.channels, {}};
  EXPECT_EQ(d.ctx.frame_ready, 1);
  EXPECT_EQ(d.ctx.format, AACDEC_FORMAT_LOAS);
  r.pcm.assign(d.pcm.begin(), d.pcm.begin() + (long)d.ctx.channels * AACDEC_FRAME_LENGTH);
  return r;
}

// The first raw data block of the bundled example (stereo, 44100 Hz, ADTS
// without CRC) and a StreamMuxConfig for it.
struct example_block {
  smc_fields smc;
  std::vector<uint8_t> block;
};

example_block load_example_block() {
  example_block r;
  std::vector<uint8_t> example;
  FILE *f = fopen(AACDEC_SOURCE_DIR "/examples/example.aac", "rb");
  EXPECT_NE(f, nullptr);
  if (!f) return r;
  for (int c; (c = fgetc(f)) != EOF;) example.push_back((uint8_t)c);
  fclose(f);
  EXPECT_GE(example.size(), 7u);
  if (example.size() < 7) return r;
  const size_t frame_length = ((example[3] & 3u) << 11) | (example[4] << 3) | (example[5] >> 5);
  EXPECT_LE(frame_length, example.size());
  if (frame_length > example.size() || frame_length < 7) return r;
  r.smc.asc.sampling_frequency_index = (example[2] >> 2) & 15;
  r.smc.asc.channel_configuration = ((example[2] & 1u) << 2) | (example[3] >> 6);
  r.block.assign(example.begin() + 7, example.begin() + (long)frame_length);
  return r;
}

TEST(LoasStep, DetectedElementIsDecodedNotAReferringOneBeforeIt) {
  // Through the decoder, with the first raw data block of the bundled
  // example (stereo, 44100 Hz, ADTS without CRC) as the payload: leading
  // bytes holding a referring element only move the decoded element by 40
  // bytes.
  example_block ex = load_example_block();
  ASSERT_FALSE(ex.block.empty());
  header_writer ame;
  write_ame(ame, &ex.smc, false, 0, 0, {ex.block});
  const std::vector<uint8_t> frame = loas_frame(ame);

  const first_call alone = decode_first(frame);
  ASSERT_EQ(alone.status, AACDEC_OK);
  ASSERT_EQ(alone.channels, 2);
  const first_call after = decode_first(referring_element_before(frame, 40));
  EXPECT_EQ(after.consumed, 40 + alone.consumed);
  EXPECT_EQ(after.status, AACDEC_OK);
  EXPECT_EQ(after.pcm, alone.pcm);
}

TEST(LoasStep, ABlockReadingPastItsElementCostsOnlyThatElement) {
  // The first element carries a third of the example's first raw data block,
  // so its parse runs on into the next element. The call consumes exactly
  // the first element and the next one decodes cleanly.
  example_block ex = load_example_block();
  ASSERT_FALSE(ex.block.empty());
  const std::vector<uint8_t> cut(ex.block.begin(), ex.block.begin() + (long)(ex.block.size() / 3));
  header_writer a, b;
  write_ame(a, &ex.smc, false, 0, 0, {cut});
  write_ame(b, &ex.smc, false, 0, 0, {ex.block});
  const std::vector<uint8_t> first = loas_frame(a), second = loas_frame(b);
  std::vector<uint8_t> stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  stream.resize(stream.size() + kWindow, 0);

  api_decoder d;
  const uint32_t used = d.decode(stream.data());
  EXPECT_EQ(d.ctx.frame_ready, 1);
  EXPECT_EQ(used, first.size());
  const uint32_t used2 = d.decode(stream.data() + used);
  EXPECT_EQ(d.ctx.frame_ready, 1);
  EXPECT_EQ(d.ctx.status, AACDEC_OK);
  EXPECT_EQ(d.ctx.channels, 2);
  EXPECT_LE(used2, second.size());
  EXPECT_GT(used2, second.size() - 4);
}

TEST(LoasStep, HostileWindowsStayInside) {
  // Valid elements of several shapes, mutated at random bytes and placed at
  // random positions in random or 0xFF-heavy windows.
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(element(smc_fields{}));
  {
    smc_fields s;
    s.audio_mux_version = 1;
    s.asc.channel_configuration = 0;
    s.asc.pce.front = {{1, 0}, {0, 1}};
    s.other_data_present = 1;
    seeds.push_back(element(s, 100));
  }
  {
    smc_fields s;
    s.num_sub_frames = 3;
    header_writer ame;
    write_ame(ame, &s, false, 0, 3, {payload(9), payload(260), payload(1), payload(30)});
    seeds.push_back(loas_frame(ame));
  }
  seeds.push_back(same_mux_element(1, 2, {payload(5), payload(6), payload(7)}));
  std::mt19937 rng(7);
  int accepted = 0;
  for (int iter = 0; iter < 600; ++iter) {
    std::vector<uint8_t> win(kWindow);
    const int mode = iter % 3;
    for (auto &b : win) b = mode == 0 ? (uint8_t)rng() : mode == 1 ? 0xFF : 0;
    for (int k = 0; k < 6; ++k) {
      std::vector<uint8_t> e = seeds[rng() % seeds.size()];
      const int flips = (int)(rng() % 4);
      for (int f = 0; f < flips; ++f) e[3 + rng() % (e.size() - 3)] ^= (uint8_t)(1u << (rng() % 8));
      if (rng() % 4 == 0) e[2] = (uint8_t)rng();  // a wrong audioMuxLengthBytes
      const size_t at = rng() % kWindow;
      for (size_t i = 0; i < e.size() && at + i < kWindow; ++i) win[at + i] = e[i];
    }
    transport_state ts{};
    ts.frames_seen = iter & 1;
    ts.configured = (iter >> 1) & 1;
    ts.locked_rate_index = (uint8_t)(iter % 2 ? 5 : rng() % 13);
    input_window iw{win.data(), kWindow, 0, 0};
    const bool ok = loas_step(&iw, &ts);
    EXPECT_LE(iw.end, kWindow * 8u);
    if (ok) {
      ++accepted;
      const uint32_t n = ts.header.latm.smc.numSubFrames;
      ASSERT_LE(n, 15u);
      // Payload lengths are not checked against audioMuxLengthBytes, only
      // against the window.
      for (uint32_t j = 0; j <= n + 1; ++j) EXPECT_LE(ts.payload_pos[j], kWindow * 8u);
      EXPECT_LE(iw.end, kWindow * 8u);
      EXPECT_LE(ts.channel_count, 90u);
      EXPECT_LE(latm_frame_start(&ts), kWindow * 8u);
    }
    uint32_t end = 0;
    transport_state tp{};
    const uint32_t p = (uint32_t)(rng() % kWindow) * 8;
    if (loas_probe(win.data(), kWindow, p, &tp, &end) == LOAS_USABLE) EXPECT_LE(end, kWindow * 8u);
    EXPECT_GE(end, p);
  }
  // The mutations leave many elements intact, so acceptance paths ran.
  EXPECT_GT(accepted, 100);
}

}  // namespace
