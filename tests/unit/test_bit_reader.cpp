// Bit reader: the listed edge cases, and long random sequences of reads,
// skips and inline two-bit reads checked against the circular bit model.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "transport/bit_reader.h"

namespace {

// The window as an endless circular bit sequence.
struct Model {
  std::vector<uint8_t> bytes;
  int64_t pos = 0;
  int bit(int64_t b) const {
    const int64_t nbits = 8 * (int64_t)bytes.size();
    const int64_t w = ((b % nbits) + nbits) % nbits;
    return (bytes[(size_t)(w / 8)] >> (7 - w % 8)) & 1;
  }
  uint32_t read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | (uint32_t)bit(pos + i);
    pos += n;
    return v;
  }
};

TEST(BitReader, ListedCases) {
  const uint8_t a[] = {0x12, 0x34, 0x56, 0x78};
  bit_reader br;
  br_init(&br, a, 4);
  EXPECT_EQ(br_read(&br, 32), 0x12345678u);

  const uint8_t b[] = {0xFF, 0xF1};
  br_init(&br, b, 2);
  EXPECT_EQ(br_read(&br, 12), 0xFFFu);
  EXPECT_EQ(br_read(&br, 4), 0x1u);

  br_init(&br, a, 4);
  EXPECT_EQ(br_read(&br, 0), 0u);
  EXPECT_EQ(br.bits_used, 0);

  const uint8_t c[] = {0xAB, 0xCD};
  br_init(&br, c, 2);
  EXPECT_EQ(br_read(&br, 16), 0xABCDu);
  EXPECT_EQ(br_read(&br, 8), 0xABu);
  EXPECT_EQ(br.bits_left, -8);

  br_init(&br, a, 4);
  const uint32_t first = br_read(&br, 12);
  br_skip(&br, -12);
  EXPECT_EQ(br_read(&br, 12), first);

  br_init(&br, a, 4);
  br_skip(&br, 8);
  EXPECT_EQ(br_read(&br, 8), 0x34u);
  br_init(&br, a, 4);
  br_skip(&br, -8);
  EXPECT_EQ(br_read(&br, 8), 0x78u);
}

TEST(BitReader, RandomSequencesMatchCircularModel) {
  std::mt19937 rng(2024);
  for (uint32_t len : {1u, 2u, 3u, 5u, 8u, 64u, 6176u}) {
    for (int trial = 0; trial < 20; ++trial) {
      Model m;
      m.bytes.resize(len);
      for (auto &x : m.bytes) x = (uint8_t)rng();
      bit_reader br;
      br_init(&br, m.bytes.data(), len);
      for (int op = 0; op < 3000; ++op) {
        const int kind = (int)(rng() % 10);
        if (kind < 5) {
          const int n = (int)(rng() % 33);
          ASSERT_EQ(br_read(&br, (uint32_t)n), m.read(n)) << "len " << len << " op " << op;
        } else if (kind < 7) {
          ASSERT_EQ(br_read(&br, 2), m.read(2));  // the Huffman walker's step
        } else if (kind < 8) {
          br_skip(&br, -1);  // the walker's give-back
          m.pos -= 1;
        } else {
          const int64_t span = 8 * (int64_t)len + 40;
          const int64_t n = (int64_t)(rng() % (uint32_t)(2 * span + 1)) - span;
          br_skip(&br, n);
          m.pos += n;
        }
        ASSERT_EQ(br.bits_used, m.pos);
        ASSERT_EQ(br.bits_used + br.bits_left, 8 * (int64_t)len);
      }
    }
  }
}

}  // namespace

// A cursor reads what the reader reads, by peeks inside the window and
// through the reader near its end, past it and before its start; after
// br_sync the reader stands where the cursor does.
TEST(BitCursor, ReadsAsTheReaderDoes) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 3000; ++trial) {
    const uint32_t len = 1 + rng() % 40;
    std::vector<uint8_t> window(len);
    for (uint8_t &b : window) b = (uint8_t)rng();
    bit_reader a, b;
    br_init(&a, window.data(), len);
    br_init(&b, window.data(), len);
    const int64_t start = (int64_t)(rng() % (8 * len + 64)) - 32;
    br_skip(&a, start);
    br_skip(&b, start);
    bit_cursor c = br_cursor(&b);
    for (int i = 0; i < 12; ++i) {
      const uint32_t n = 1 + rng() % 32;
      ASSERT_EQ(bc_read(c, &b, n), br_read(&a, n)) << "trial " << trial << " read " << i;
    }
    br_sync(&b, c);
    ASSERT_EQ(b.bits_used, a.bits_used);
    ASSERT_EQ(b.bits_left, a.bits_left);
    ASSERT_EQ(br_read(&b, 32), br_read(&a, 32));
  }
}
