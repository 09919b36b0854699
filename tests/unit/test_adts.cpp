// ADTS header parser, frame synchronisation, header CRC and statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/header_writer.h"
#include "transport/adts.h"

using namespace aacdec;

namespace {

constexpr uint32_t kWindow = 6176;

struct parse_case {
  const char *name;
  adts_fields f;
  int32_t result;
};

adts_fields with(void (*edit)(adts_fields &)) {
  adts_fields f;
  edit(f);
  return f;
}

int32_t parse(const std::vector<uint8_t> &w, uint32_t start, adts_header *h, uint8_t *id,
              uint32_t *end) {
  return adts_parse_header(w.data(), (uint32_t)w.size(), start, h, id, end);
}

TEST(AdtsParse, ValidationTable) {
  const parse_case cases[] = {
      {"valid", adts_fields{}, TR_OK},
      {"layer 1", with([](adts_fields &f) { f.layer = 1; }), TR_NOT_FOUND},
      {"index 12", with([](adts_fields &f) { f.sampling_frequency_index = 12; }), TR_NOT_FOUND},
      {"index 15", with([](adts_fields &f) { f.sampling_frequency_index = 15; }), TR_NOT_FOUND},
      // 6144 bits per channel for the raw data, plus the 7- or 9-byte header.
      {"stereo 1543 bytes", with([](adts_fields &f) { f.aac_frame_length = 1543; }), TR_OK},
      {"stereo 1544 bytes", with([](adts_fields &f) { f.aac_frame_length = 1544; }), TR_NOT_FOUND},
      {"stereo with crc, 1545 bytes",
       with([](adts_fields &f) { f.protection_absent = 0; f.aac_frame_length = 1545; }), TR_OK},
      {"stereo with crc, 1546 bytes",
       with([](adts_fields &f) { f.protection_absent = 0; f.aac_frame_length = 1546; }), TR_NOT_FOUND},
      {"mono 775 bytes",
       with([](adts_fields &f) { f.channel_configuration = 1; f.aac_frame_length = 775; }), TR_OK},
      {"mono 776 bytes",
       with([](adts_fields &f) { f.channel_configuration = 1; f.aac_frame_length = 776; }),
       TR_NOT_FOUND},
      {"config 0 has no per-channel limit",
       with([](adts_fields &f) { f.channel_configuration = 0; f.aac_frame_length = 6000; }), TR_OK},
      {"8 bytes", with([](adts_fields &f) { f.aac_frame_length = 8; }), TR_OK},
      {"7 bytes", with([](adts_fields &f) { f.aac_frame_length = 7; }), TR_NOT_FOUND},
      {"crc, 9 bytes",
       with([](adts_fields &f) { f.protection_absent = 0; f.aac_frame_length = 9; }), TR_NOT_FOUND},
      {"crc, 10 bytes",
       with([](adts_fields &f) { f.protection_absent = 0; f.aac_frame_length = 10; }), TR_OK},
      {"crc and 2 blocks",
       with([](adts_fields &f) { f.protection_absent = 0; f.number_of_raw_data_blocks = 1; }),
       TR_UNSUPPORTED},
      {"2 blocks without crc", with([](adts_fields &f) { f.number_of_raw_data_blocks = 1; }), TR_OK},
      // The 6144-bit limit holds per channel and raw data block.
      {"mono, 4 blocks, 3079 bytes",
       with([](adts_fields &f) {
         f.channel_configuration = 1;
         f.number_of_raw_data_blocks = 3;
         f.aac_frame_length = 3079;
       }),
       TR_OK},
      {"mono, 4 blocks, 3080 bytes",
       with([](adts_fields &f) {
         f.channel_configuration = 1;
         f.number_of_raw_data_blocks = 3;
         f.aac_frame_length = 3080;
       }),
       TR_NOT_FOUND},
      {"mono, 2 blocks, 1544 bytes",
       with([](adts_fields &f) {
         f.channel_configuration = 1;
         f.number_of_raw_data_blocks = 1;
         f.aac_frame_length = 1544;
       }),
       TR_NOT_FOUND},
      {"ID 0 parses", with([](adts_fields &f) { f.id = 0; }), TR_OK},
      {"no syncword", with([](adts_fields &f) { f.syncword = 0xFFE; }), TR_NOT_FOUND},
      {"longer than the window",
       with([](adts_fields &f) { f.channel_configuration = 0; f.aac_frame_length = 6177; }),
       TR_MORE_DATA},
      // The order of the checks decides between results.
      {"layer 1 beats too long",
       with([](adts_fields &f) { f.layer = 1; f.channel_configuration = 0; f.aac_frame_length = 7000; }),
       TR_NOT_FOUND},
      {"index 12 beats too long",
       with([](adts_fields &f) {
         f.sampling_frequency_index = 12; f.channel_configuration = 0; f.aac_frame_length = 7000;
       }),
       TR_NOT_FOUND},
      {"too long beats crc with 2 blocks",
       with([](adts_fields &f) {
         f.protection_absent = 0; f.number_of_raw_data_blocks = 1;
         f.channel_configuration = 0; f.aac_frame_length = 7000;
       }),
       TR_MORE_DATA},
  };
  for (const parse_case &c : cases) {
    header_writer w;
    write_adts_header(w, c.f);
    const std::vector<uint8_t> win = make_window(w.bytes);
    adts_header h{};
    uint8_t id = 9;
    uint32_t end = 12345;
    EXPECT_EQ(parse(win, 0, &h, &id, &end), c.result) << c.name;
    const uint32_t header_bits = c.f.protection_absent ? 56 : 72;
    EXPECT_EQ(end, c.result == TR_OK ? header_bits : 0u) << c.name;
    if (c.result == TR_OK) {
      EXPECT_EQ(id, c.f.id) << c.name;
      EXPECT_EQ(h.aac_frame_length, c.f.aac_frame_length) << c.name;
      EXPECT_EQ(h.raw_blocks, c.f.number_of_raw_data_blocks + 1) << c.name;
      EXPECT_EQ(h.crc_present, c.f.protection_absent ? 0 : 1) << c.name;
      EXPECT_EQ(h.crc_check, c.f.protection_absent ? 0 : c.f.crc_check) << c.name;
    }
  }
}

TEST(AdtsParse, FieldsAndPositionInsideWindow) {
  adts_fields f;
  f.profile = 2;
  f.sampling_frequency_index = 7;
  f.private_bit = 1;
  f.channel_configuration = 6;
  f.original_copy = 1;
  f.home = 1;
  f.adts_buffer_fullness = 0x155;
  f.protection_absent = 0;
  f.crc_check = 0x1234;
  header_writer w;
  write_adts_header(w, f);
  const std::vector<uint8_t> win = make_window(w.bytes, 100);
  adts_header h{};
  uint8_t id = 0;
  uint32_t end = 0;
  ASSERT_EQ(parse(win, 800, &h, &id, &end), TR_OK);
  EXPECT_EQ(end, 800u + 72u);
  EXPECT_EQ(h.layer, 0);
  EXPECT_EQ(h.profile, 2);
  EXPECT_EQ(h.sampling_frequency_index, 7);
  EXPECT_EQ(h.private_bit, 1);
  EXPECT_EQ(h.channel_configuration, 6);
  EXPECT_EQ(h.original_copy, 1);
  EXPECT_EQ(h.home, 1);
  EXPECT_EQ(h.adts_buffer_fullness, 0x155u);
  EXPECT_EQ(h.crc_check, 0x1234);
}

TEST(AdtsParse, NeedsFiftySixBits) {
  header_writer w;
  write_adts_header(w, adts_fields{});
  // A header whose last byte is cut off by the window end.
  const std::vector<uint8_t> win = make_window(w.bytes, kWindow - 6);
  adts_header h{};
  uint8_t id;
  uint32_t end = 0;
  EXPECT_EQ(parse(win, (kWindow - 6) * 8, &h, &id, &end), TR_MORE_DATA);
  EXPECT_EQ(end, (kWindow - 6) * 8);
  // 7 bytes exactly: a complete header, but the frame does not end inside.
  const std::vector<uint8_t> win7 = make_window(w.bytes, kWindow - 7);
  EXPECT_EQ(parse(win7, (kWindow - 7) * 8, &h, &id, &end), TR_MORE_DATA);
  adts_fields small;
  small.aac_frame_length = 7 + 1;
  header_writer w8;
  write_adts_header(w8, small);
  const std::vector<uint8_t> win8 = make_window(w8.bytes, kWindow - 8);
  EXPECT_EQ(parse(win8, (kWindow - 8) * 8, &h, &id, &end), TR_OK);
}

TEST(AdtsParse, CopyrightIdentifierAssembledBitByBit) {
  const uint8_t id72[9] = {0xA5, 0x3C, 0x01, 0xFF, 0x80, 0x7E, 0x42, 0x99, 0x10};
  adts_header h{};
  auto feed = [&](uint32_t bit, uint32_t start_flag) {
    adts_fields f;
    f.copyright_identification_bit = bit;
    f.copyright_identification_start = start_flag;
    header_writer w;
    write_adts_header(w, f);
    const std::vector<uint8_t> win = make_window(w.bytes);
    uint8_t id;
    uint32_t end;
    ASSERT_EQ(parse(win, 0, &h, &id, &end), TR_OK);
  };
  memset(h.copyright_id, 0x77, sizeof h.copyright_id);
  h.copyright_bits = 40;
  for (int i = 0; i < 72; ++i) feed((id72[i / 8] >> (7 - i % 8)) & 1u, i == 0);
  EXPECT_EQ(h.copyright_bits, 72);
  EXPECT_EQ(0, memcmp(h.copyright_id, id72, 9));
  // Further bits are ignored until the next start flag.
  for (int i = 0; i < 10; ++i) feed(1, 0);
  EXPECT_EQ(0, memcmp(h.copyright_id, id72, 9));
  feed(1, 1);
  EXPECT_EQ(h.copyright_bits, 1);
  EXPECT_EQ(h.copyright_id[0], 1);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(h.copyright_id[i], 0);
}

// Independent bit-at-a-time CRC-16 (polynomial 0x8005, initial 0xFFFF).
uint16_t crc16_bits(const std::vector<uint8_t> &b, uint32_t first_bit, uint32_t nbits) {
  uint16_t reg = 0xFFFF;
  for (uint32_t i = 0; i < nbits; ++i) {
    const uint32_t pos = first_bit + i;
    const uint32_t bit = (b[pos / 8] >> (7 - pos % 8)) & 1u;
    const uint32_t top = reg >> 15;
    reg = (uint16_t)(reg << 1);
    if (bit != top) reg ^= 0x8005;
  }
  return reg;
}

struct step_env {
  transport_state ts{};
  std::vector<uint8_t> win;
  input_window iw{};
  bool step() {
    iw = input_window{win.data(), (uint32_t)win.size(), 0, 0xDEADBEEF};
    return adts_frame_step(&iw, &ts);
  }
};

TEST(AdtsStep, FrameAfterLeadingZeros) {
  adts_fields f;
  f.aac_frame_length = 200;
  step_env e;
  e.win = make_window(adts_frame(f), 100);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.raw_start, 100u * 8 + 56);
  EXPECT_EQ(e.iw.end, 100u * 8 + 200 * 8);
  EXPECT_EQ(e.ts.channel_count, 2u);
  EXPECT_EQ(e.ts.configured, 1u);
  EXPECT_EQ(e.ts.locked_rate_index, 4);
  // Bits were skipped before the first frame: the reservoir is recorded but
  // the frame is not counted, so the next frame locks the rate again.
  EXPECT_EQ(e.ts.frames_seen, 0u);
  EXPECT_EQ(e.ts.first_fullness, 0x7FFu * 32 * 2);
}

TEST(AdtsStep, ChannelCountTable) {
  const uint32_t expect[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  for (uint32_t c = 0; c < 8; ++c) {
    adts_fields f;
    f.channel_configuration = c;
    step_env e;
    e.win = make_window(adts_frame(f));
    ASSERT_TRUE(e.step()) << c;
    EXPECT_EQ(e.ts.channel_count, expect[c]) << c;
  }
}

TEST(AdtsStep, NoSyncwordConsumesTheSearchedBytes) {
  step_env e;
  e.win = std::vector<uint8_t>(kWindow, 0);
  EXPECT_FALSE(e.step());
  // The search stops at the first byte with at most 11 bits left.
  EXPECT_EQ(e.iw.end, (kWindow - 1) * 8);
}

TEST(AdtsStep, SyncwordInLastSixBytesWaits) {
  header_writer w;
  write_adts_header(w, adts_fields{});
  for (uint32_t back = 2; back <= 6; ++back) {
    step_env e;
    std::vector<uint8_t> head(w.bytes.begin(), w.bytes.begin() + back);
    e.win = make_window(head, kWindow - back);
    EXPECT_FALSE(e.step()) << back;
    EXPECT_EQ(e.iw.end, (kWindow - back) * 8) << back;
  }
}

TEST(AdtsStep, FrameRunningPastWindowEndWaitsAtItsSyncword) {
  adts_fields f;
  f.aac_frame_length = 1000;
  step_env e;
  e.win = make_window(adts_frame(f), kWindow - 999);
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.iw.end, (kWindow - 999) * 8);
  // At the window start such a frame can never fit and is passed over.
  adts_fields big;
  big.channel_configuration = 0;
  big.aac_frame_length = 8000;
  adts_fields next;
  e.win = make_window(adts_frame(big), 0);
  const std::vector<uint8_t> second = adts_frame(next);
  std::copy(second.begin(), second.end(), e.win.begin() + 3000);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.raw_start, 3000u * 8 + 56);
}

TEST(AdtsStep, InvalidHeadersPassedOverByteByByte) {
  // Layer 1, index 12, a 7-byte frame, a protected frame with two blocks:
  // each is a syncword that leads nowhere; the valid frame behind is found.
  const adts_fields bad[] = {
      with([](adts_fields &f) { f.layer = 1; }),
      with([](adts_fields &f) { f.sampling_frequency_index = 12; }),
      with([](adts_fields &f) { f.aac_frame_length = 7; }),
      with([](adts_fields &f) { f.protection_absent = 0; f.number_of_raw_data_blocks = 2; }),
      with([](adts_fields &f) { f.aac_frame_length = 1544; }),
  };
  for (const adts_fields &b : bad) {
    step_env e;
    header_writer w;
    write_adts_header(w, b);
    e.win = make_window(w.bytes, 10);
    const std::vector<uint8_t> good = adts_frame(adts_fields{});
    std::copy(good.begin(), good.end(), e.win.begin() + 30);
    ASSERT_TRUE(e.step());
    EXPECT_EQ(e.ts.raw_start, 30u * 8 + 56);
  }
}

TEST(AdtsStep, SyncwordOnlyAtWholeBytes) {
  // A syncword starting at bit 4 is not found.
  header_writer w;
  w.put(0, 4);
  write_adts_header(w, adts_fields{});
  step_env e;
  e.win = make_window(w.bytes, 0);
  EXPECT_FALSE(e.step());
}

TEST(AdtsStep, RateLockRejectsOtherIndex) {
  step_env e;
  e.ts.frames_seen = 1;
  e.ts.locked_rate_index = 4;
  adts_fields other;
  other.sampling_frequency_index = 3;
  e.win = make_window(adts_frame(other), 0);
  const std::vector<uint8_t> good = adts_frame(adts_fields{});
  std::copy(good.begin(), good.end(), e.win.begin() + 64);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.raw_start, 64u * 8 + 56);
  EXPECT_EQ(e.ts.locked_rate_index, 4);

  // With only the other rate present there is no frame.
  step_env lone;
  lone.ts.frames_seen = 1;
  lone.ts.locked_rate_index = 4;
  lone.win = make_window(adts_frame(other), 0);
  EXPECT_FALSE(lone.step());
  EXPECT_EQ(lone.iw.end, (kWindow - 1) * 8);
}

TEST(AdtsStep, RateLockUsesStaleIndexWhenParseStopsEarly) {
  // A truncated header at another position: the parse stops before the
  // sampling_frequency_index, so the record still holds the index of the
  // last parse. A mismatch there sends the search on, past the truncated
  // header, to the window's end instead of waiting at it.
  step_env e;
  e.ts.frames_seen = 1;
  e.ts.locked_rate_index = 4;
  e.ts.header.adts.sampling_frequency_index = 3;
  e.win = std::vector<uint8_t>(kWindow, 0);
  e.win[kWindow - 4] = 0xFF;
  e.win[kWindow - 3] = 0xF1;
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.iw.end, (kWindow - 1) * 8);
  // With the matching index it waits at the syncword.
  e.ts.header.adts.sampling_frequency_index = 4;
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.iw.end, (kWindow - 4) * 8);
}

TEST(AdtsStep, HeaderCrcAndRawStart) {
  adts_fields f;
  f.protection_absent = 0;
  f.crc_check = 0x5A5A;
  f.copyright_identification_bit = 1;
  f.adts_buffer_fullness = 0x2A5;
  step_env e;
  e.win = make_window(adts_frame(f), 17);
  ASSERT_TRUE(e.step());
  EXPECT_EQ(e.ts.raw_start, 17u * 8 + 72);
  EXPECT_EQ(e.ts.crc_header, crc16_bits(e.win, 17 * 8, 56));
  EXPECT_EQ(e.ts.header.adts.crc_check, 0x5A5A);
  // Another header gives another register value.
  f.adts_buffer_fullness = 0x2A4;
  step_env e2;
  e2.win = make_window(adts_frame(f), 17);
  ASSERT_TRUE(e2.step());
  EXPECT_EQ(e2.ts.crc_header, crc16_bits(e2.win, 17 * 8, 56));
  EXPECT_NE(e2.ts.crc_header, e.ts.crc_header);
}

// Statistics over frames handed one per call, as the host does.
TEST(AdtsStatistics, ConsecutiveFramesAndGap) {
  transport_state ts{};
  auto frame_call = [&](uint32_t length_bytes, uint32_t fullness, uint32_t skip_bytes) {
    adts_fields f;
    f.aac_frame_length = length_bytes;
    f.adts_buffer_fullness = fullness;
    std::vector<uint8_t> win = make_window(adts_frame(f), skip_bytes);
    input_window iw{win.data(), (uint32_t)win.size(), 0, 0};
    EXPECT_TRUE(adts_frame_step(&iw, &ts));
  };
  // Stereo: R = fullness x 64.
  frame_call(100, 10, 0);
  EXPECT_EQ(ts.frames_seen, 1u);
  EXPECT_EQ(ts.first_fullness, 640u);
  EXPECT_EQ(ts.last_fullness, 640u);
  EXPECT_EQ(ts.bits_total, 0u);
  frame_call(200, 12, 0);  // B = 1600, R = 768
  EXPECT_EQ(ts.bits_total, 1600u);
  EXPECT_EQ(ts.last_fullness, 768u);
  EXPECT_EQ(ts.avg_frame_bits16, (768u - 640u + 1600u) * 16u / 1u);
  EXPECT_EQ(ts.frames_seen, 2u);
  frame_call(150, 10, 0);  // B = 1200, R = 640
  EXPECT_EQ(ts.bits_total, 2800u);
  EXPECT_EQ(ts.avg_frame_bits16, (640u - 640u + 2800u) * 16u / 2u);  // 22400
  EXPECT_EQ(ts.frames_seen, 3u);
  // 300 bytes skipped before a frame: bits_total grows by B + g and the gap
  // estimate counts the frames that fit: (11200 + (2400 + 640 - 640) x 16) /
  // 22400 = 2.
  frame_call(100, 10, 300);
  EXPECT_EQ(ts.bits_total, 2800u + 800u + 2400u);
  EXPECT_EQ(ts.avg_frame_bits16, 22400u);
  EXPECT_EQ(ts.last_fullness, 640u);
  EXPECT_EQ(ts.frames_seen, 5u);
}

TEST(AdtsStatistics, UnsignedWrapAndAccumulationLimit) {
  transport_state ts{};
  // A reservoir that shrinks more than the frame's bits: the mean is taken
  // modulo 2^32.
  transport_update_statistics(&ts, 800, 0, 64000);
  transport_update_statistics(&ts, 800, 0, 1000);
  EXPECT_EQ(ts.avg_frame_bits16, (uint32_t)((1000u - 64000u + 800u) * 16u));
  EXPECT_EQ(ts.frames_seen, 2u);

  // Near the limit: the frame that crosses it is added but no longer
  // updates the mean; after that nothing accumulates.
  transport_state lim{};
  lim.frames_seen = 4;
  lim.first_fullness = 0;
  lim.bits_total = 0x3FFFFFFu - 100;
  lim.avg_frame_bits16 = 777;
  transport_update_statistics(&lim, 800, 0, 5);
  EXPECT_EQ(lim.bits_total, 0x3FFFFFFu + 700);
  EXPECT_EQ(lim.avg_frame_bits16, 777u);
  EXPECT_EQ(lim.last_fullness, 5u);
  EXPECT_EQ(lim.frames_seen, 5u);
  transport_update_statistics(&lim, 800, 0, 6);
  EXPECT_EQ(lim.bits_total, 0x3FFFFFFu + 700);
  EXPECT_EQ(lim.last_fullness, 6u);
  EXPECT_EQ(lim.frames_seen, 6u);
  // A gap past the limit still uses the estimate: (388 + (7000 + 0) x 16) / 777.
  transport_update_statistics(&lim, 800, 7000, 6);
  EXPECT_EQ(lim.frames_seen, 6u + (388u + 112000u) / 777u);
  EXPECT_EQ(lim.bits_total, 0x3FFFFFFu + 700);
}

TEST(AdtsStep, HostileWindowsStayInside) {
  std::mt19937 rng(1234);
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<uint8_t> win(kWindow);
    // Mostly syncword-heavy garbage, so the header checks run often.
    for (auto &b : win) b = (rng() % 3 == 0) ? 0xFF : (uint8_t)rng();
    transport_state ts{};
    ts.frames_seen = iter & 1;
    ts.locked_rate_index = (uint8_t)(rng() % 12);
    input_window iw{win.data(), kWindow, 0, 0};
    const bool ok = adts_frame_step(&iw, &ts);
    EXPECT_LE(iw.end, kWindow * 8u);
    if (ok) {
      EXPECT_LT(ts.raw_start, kWindow * 8u);
      EXPECT_LE(ts.header.adts.sampling_frequency_index, 11);
      EXPECT_LE(ts.channel_count, 8u);
    }
  }
}

}  // namespace
