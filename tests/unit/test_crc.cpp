// CRC-16 feeding and the protected regions of the ADTS error check.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/crc.h"
#include "support/syntax_bits.h"
#include "support/syntax_core.h"

using namespace aacdec;

namespace {

struct crc_fixture : ::testing::Test {
  crc_region regions[5];
  crc_state state;

  void SetUp() override {
    memset(regions, 0xA5, sizeof(regions));  // stale contents must not matter
    memset(&state, 0, sizeof(state));
    state.enabled = 1;
    for (int i = 0; i < 5; ++i) state.regions[i] = &regions[i];
  }
};

bit_reader reader_over(const std::vector<uint8_t> &bytes) {
  bit_reader br;
  br_init(&br, bytes.data(), (uint32_t)bytes.size());
  return br;
}

TEST_F(crc_fixture, CheckValueBytewiseAndBitwise) {
  // One byte from a zero register gives the entries of the usual byte table.
  const struct {
    uint8_t byte;
    uint16_t reg;
  } entries[] = {{0, 0x0000}, {1, 0x8005}, {2, 0x800F}, {3, 0x000A}, {0x80, 0x8303}, {255, 0x0202}};
  for (const auto &e : entries) {
    const std::vector<uint8_t> one = {e.byte};
    bit_reader br = reader_over(one);
    EXPECT_EQ(crc_update_bits(0, &br, 8), e.reg) << (int)e.byte;
  }
  const std::vector<uint8_t> digits = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
  bit_reader whole = reader_over(digits);
  EXPECT_EQ(crc_update_bits(0xFFFF, &whole, 72), 0xAEE7);
  EXPECT_EQ(whole.bits_used, 72);

  bit_reader single = reader_over(digits);
  uint16_t reg = 0xFFFF;
  for (int i = 0; i < 72; ++i) reg = crc_update_bits(reg, &single, 1);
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
      reg = crc_update_bits(reg, &br, n);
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

// ---- The regions the element loop registers, against a model of the
// protected bit string built alongside the block.

struct model_region {
  size_t start, covered, limit;
};

uint16_t model_crc(uint16_t header, const bit_packer &p, const std::vector<model_region> &regions) {
  std::vector<int> bits;
  for (const model_region &r : regions) {
    const size_t n = r.limit && r.covered > r.limit ? r.limit : r.covered;
    bits = concat(bits, p.range(r.start, n));
    if (r.limit > r.covered) bits = concat(bits, zeros(r.limit - r.covered));
  }
  return crc16_serial(header, bits);
}

TEST(ErrorCheckInTheLoop, ProgramConfigDroppedElementsDataAndPairs) {
  // PCE (listing tag 2) with a comment, an SCE it drops, an aligned DSE, a
  // FIL, a pair without common window and an SCE with tag 2.
  bit_packer p;
  std::vector<model_region> regions;
  auto open_region = [&](size_t limit) { regions.push_back({p.bits, 0, limit}); };
  auto close_region = [&](size_t i) { regions[i].covered = p.bits - regions[i].start; };

  p.put(EL_PCE, 3);
  open_region(0);
  p.put(9, 4);   // element_instance_tag
  p.put(1, 2);   // object_type
  p.put(4, 4);   // sampling_frequency_index
  p.put(1, 4);   // one front element
  p.put(0, 4 + 4 + 2 + 3 + 4);  // side, back, lfe, assoc, cc
  p.put(0, 3);   // no mixdown
  p.put(0, 1);   // front_element_is_cpe
  p.put(2, 4);   // front_element_tag_select
  p.align();     // the block starts at bit 0
  p.put(3, 8);   // comment_field_bytes
  p.put(0xC0FFEE, 24);
  close_region(0);

  p.put(EL_SCE, 3);
  open_region(192);
  p.put(6, 4);  // not listed: dropped, but its bits are protected
  put_silent_ics(p, true);
  close_region(1);

  p.put(EL_DSE, 3);
  open_region(0);
  p.put(1, 4);
  p.put(1, 1);  // data_byte_align_flag
  p.put(2, 8);
  p.align();
  p.put(0xBEEF, 16);
  close_region(2);

  p.put(EL_FIL, 3);  // never protected
  p.put(1, 4);
  p.put(0x77, 8);

  p.put(EL_CPE, 3);
  open_region(192);
  p.put(2, 4);
  p.put(0, 1);  // common_window 0
  put_silent_ics(p, true);
  open_region(128);
  put_silent_ics(p, true);
  close_region(4);
  close_region(3);

  p.put(EL_SCE, 3);
  open_region(192);
  p.put(2, 4);
  put_silent_ics(p, true);
  close_region(5);
  p.put(EL_END, 3);

  const uint16_t header = 0x1D0F;
  const uint16_t expected = model_crc(header, p, regions);
  for (uint16_t flip : {0, 1, 0x8000}) {
    decoder_instance d;
    const int32_t status = d.decode(p.window(), 0, 1, (uint16_t)(expected ^ flip), header);
    EXPECT_EQ(status, flip ? 3 : 0) << flip;
    EXPECT_EQ(d.core->block_ok, flip ? 0 : 1) << flip;
    EXPECT_EQ(d.channels, flip ? 8u : 3u) << flip;
  }
}

TEST(ErrorCheckInTheLoop, ElementPastTheWindowEndFeedsOnlyZeros) {
  // An SCE and five FIL elements fill an 8-byte window exactly; the next ID
  // wraps to the window's first bits (an SCE ID) and runs past the end, so
  // that element begins its region but reads nothing.
  bit_packer p;
  std::vector<model_region> regions;
  p.put(EL_SCE, 3);
  regions.push_back({p.bits, 0, 192});
  p.put(0, 4);
  put_silent_ics(p, true);
  regions[0].covered = p.bits - regions[0].start;
  for (int i = 0; i < 5; ++i) {
    p.put(EL_FIL, 3);
    p.put(0, 4);
  }
  ASSERT_EQ(p.bits, 64u);
  regions.push_back({0, 0, 192});

  const uint16_t header = 0xFFFF;
  decoder_instance d;
  // The block fails (its end was never read) with the status of its last
  // parse; a register that missed the zero bits would report 3 instead.
  EXPECT_EQ(d.decode(p.bytes, 0, 1, model_crc(header, p, regions), header), 0);
  EXPECT_EQ(d.core->block_ok, 0);
  EXPECT_GT(d.position(), 64);
}

}  // namespace
