// CRC-16 feeding and the protected regions of the ADTS error check.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "syntax/crc.h"
#include "unit/syntax_bits.h"

namespace {

struct crc_fixture : ::testing::Test {
  uint16_t table[256];
  crc_region regions[5];
  crc_state state;

  void SetUp() override {
    crc_build_table(table);
    memset(regions, 0xA5, sizeof(regions));  // stale contents must not matter
    memset(&state, 0, sizeof(state));
    state.enabled = 1;
    state.table = table;
    for (int i = 0; i < 5; ++i) state.regions[i] = &regions[i];
  }
};

bit_reader reader_over(const std::vector<uint8_t> &bytes) {
  bit_reader br;
  br_init(&br, bytes.data(), (uint32_t)bytes.size());
  return br;
}

TEST_F(crc_fixture, CheckValueBytewiseAndBitwise) {
  const std::vector<uint8_t> digits = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
  bit_reader whole = reader_over(digits);
  EXPECT_EQ(crc_update_bits(0xFFFF, table, &whole, 72), 0xAEE7);
  EXPECT_EQ(whole.bits_used, 72);

  bit_reader single = reader_over(digits);
  uint16_t reg = 0xFFFF;
  for (int i = 0; i < 72; ++i) reg = crc_update_bits(reg, table, &single, 1);
  EXPECT_EQ(reg, 0xAEE7);
}

TEST_F(crc_fixture, AnySplitOfTheBitsGivesTheSameRegister) {
  std::mt19937 rng(7);
  bit_packer p;
  for (int i = 0; i < 64; ++i) p.put(rng() & 0xFF, 8);
  const std::vector<uint8_t> bytes = p.bytes;
  const uint16_t expected = crc16_serial(0x1234, p.range(0, 509));
  for (int trial = 0; trial < 20; ++trial) {
    bit_reader br = reader_over(bytes);
    uint16_t reg = 0x1234;
    uint32_t done = 0;
    while (done < 509) {
      uint32_t n = rng() % 40;
      if (done + n > 509) n = 509 - done;
      reg = crc_update_bits(reg, table, &br, n);
      done += n;
    }
    EXPECT_EQ(reg, expected) << "trial " << trial;
  }
}

// The reader is placed after a 56-bit header and a 3-bit element ID, as in a
// protected ADTS frame, and the regions start there.
struct element_case {
  bit_packer bits;
  bit_reader br;
  std::vector<uint8_t> bytes;
  static constexpr size_t kStart = 59;

  explicit element_case(int payload_bits) {
    std::mt19937 rng(payload_bits);
    for (size_t i = 0; i < kStart + payload_bits + 64; ++i) bits.put(rng() & 1, 1);
    bytes = bits.window(1024);
    br_init(&br, bytes.data(), (uint32_t)bytes.size());
    br_skip(&br, kStart);
  }
};

TEST_F(crc_fixture, ShortSingleChannelElementIsPaddedToItsLimit) {
  element_case e(150);
  const int r = crc_begin_region(&state, &e.br, 192);
  ASSERT_EQ(r, 0);
  br_skip(&e.br, 150);
  crc_end_region(&state, r, &e.br);
  EXPECT_EQ(regions[0].covered, 150);
  const uint16_t header = crc16_serial(0xFFFF, e.bits.range(0, 56));
  const uint16_t got = crc_fold_regions(&state, header);
  const uint16_t want =
      crc16_serial(0xFFFF, concat(concat(e.bits.range(0, 56), e.bits.range(element_case::kStart, 150)),
                                  zeros(42)));
  EXPECT_EQ(got, want);
  EXPECT_EQ(state.pending, 0);
  // Folding reads through the region's copy: the element's reader stays put.
  EXPECT_EQ(e.br.bits_used, (int64_t)element_case::kStart + 150);
}

TEST_F(crc_fixture, ChannelPairRegionsOverlapAndAreCutToTheirLimits) {
  element_case e(400);
  const size_t s = element_case::kStart;
  const int first = crc_begin_region(&state, &e.br, 192);
  br_skip(&e.br, 230);
  const int second = crc_begin_region(&state, &e.br, 128);
  br_skip(&e.br, 170);
  crc_end_region(&state, second, &e.br);
  crc_end_region(&state, first, &e.br);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(regions[0].covered, 400);
  EXPECT_EQ(regions[1].covered, 170);
  const uint16_t got = crc_fold_regions(&state, 0xBEEF);
  const uint16_t want = crc16_serial(0xBEEF, concat(e.bits.range(s, 192), e.bits.range(s + 230, 128)));
  EXPECT_EQ(got, want);
}

TEST_F(crc_fixture, RegionWithoutLimitFeedsExactlyWhatWasRead) {
  // A data stream element: tag 4, align flag 0, count 10, ten bytes.
  element_case e(93);
  const int r = crc_begin_region(&state, &e.br, 0);
  br_skip(&e.br, 4 + 1 + 8 + 80);
  crc_end_region(&state, r, &e.br);
  EXPECT_EQ(crc_fold_regions(&state, 0xFFFF),
            crc16_serial(0xFFFF, e.bits.range(element_case::kStart, 93)));
}

TEST_F(crc_fixture, RegionNeverEndedIsZeroPaddedToItsLimit) {
  element_case e(300);
  crc_begin_region(&state, &e.br, 128);
  br_skip(&e.br, 60);
  EXPECT_EQ(crc_fold_regions(&state, 0xFFFF), crc16_serial(0xFFFF, zeros(128)));
}

TEST_F(crc_fixture, FiveRegionsAtMostAndFoldFreesThem) {
  element_case e(10);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(crc_begin_region(&state, &e.br, 8), i);
  EXPECT_EQ(crc_begin_region(&state, &e.br, 8), -1);
  EXPECT_EQ(state.pending, 5);
  crc_fold_regions(&state, 0xFFFF);
  EXPECT_EQ(crc_begin_region(&state, &e.br, 8), 0);
}

TEST_F(crc_fixture, FoldWithNothingPendingKeepsTheRegister) {
  EXPECT_EQ(crc_fold_regions(&state, 0x4321), 0x4321);
}

}  // namespace
