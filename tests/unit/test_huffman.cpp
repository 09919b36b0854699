// Huffman decoding: the checked-in trees against the codebook data, every
// codeword of every book at every bit alignment, the walker's edge cases,
// sign bits and codebook-11 escapes, and whole bands encoded from the
// codebook data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "huffman/codebooks.h"
#include "huffman/huffman_tree_builder.h"
#include "spectral/huffman.h"
#include "support/built_tables.h"

using namespace aacdec;

namespace {

// MSB-first bit string builder.
struct Bits {
  std::vector<uint8_t> bytes;
  int64_t n = 0;
  Bits &put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      if ((n & 7) == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (n & 7));
      ++n;
    }
    return *this;
  }
  Bits &str(const char *s) {
    for (; *s; ++s)
      if (*s == '0' || *s == '1') put((uint32_t)(*s - '0'), 1);
    return *this;
  }
  Bits &codeword(const huffman_book_info *b, int index) { return put(b->codes[index], b->lengths[index]); }
};

// A reader over the bits; pads the window to at least min_bytes so reads
// near the end stay inside the bits written (pad bits are `fill`).
bit_reader reader(Bits bits, int fill, std::vector<uint8_t> *store, size_t min_bytes = 8) {
  while (bits.n % 8 != 0 || bits.bytes.size() < min_bytes) bits.put((uint32_t)fill, 1);
  *store = bits.bytes;
  bit_reader br;
  br_init(&br, store->data(), (uint32_t)store->size());
  return br;
}

// Encodes one group of values (signed, first line first) with book b:
// codeword, sign bits of the nonzero values, then the escapes of book 11.
void encode_group(Bits *out, const huffman_book_info *b, const int *values) {
  int coded[4];
  for (int k = 0; k < b->dimension; ++k) {
    int v = values[k];
    if (b->is_unsigned) v = v < 0 ? -v : v;
    if (b->number == 11 && v >= 16) v = 16;
    coded[k] = v;
  }
  const int index = huffman_values_to_index(b, coded);
  ASSERT_GE(index, 0);
  out->codeword(b, index);
  if (!b->is_unsigned) return;
  for (int k = 0; k < b->dimension; ++k)
    if (values[k] != 0) out->put(values[k] < 0 ? 1u : 0u, 1);
  if (b->number != 11) return;
  for (int k = 0; k < 2; ++k) {
    const int m = values[k] < 0 ? -values[k] : values[k];
    if (m < 16) continue;
    int top = 4;
    while ((1 << (top + 1)) <= m) ++top;  // 2^top <= m < 2^(top+1)
    const int ones = top - 4;
    for (int i = 0; i < ones; ++i) out->put(1, 1);
    out->put(0, 1);
    out->put((uint32_t)(m - (1 << top)), top);
  }
}

// The lookup tables an instance builds at open.
const huffman_tables *lookup_tables() { return &built_spectral_tables()->huffman; }

// A band through the lookup tables, or through the tree walk alone when
// tables is null.
int32_t decode_band(bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag, const huffman_tables *tables) {
  return tables ? decode_spectral_band(br, cb, lines, n, max_mag, tables)
                : decode_spectral_band_walk(br, cb, lines, n, max_mag, built_trees());
}

std::string book_label(int number) { return number == 12 ? "scale-factor book" : "book " + std::to_string(number); }

}  // namespace

// Rebuilds every tree from the codebook data and compares it entry by entry
// with the trees expanded from their packed form, together with the
// descriptor fields; the books' trees lie one after the other and fill the
// expanded record exactly.
TEST(HuffmanTrees, ExpandedTreesMatchTheCodebookData) {
  EXPECT_EQ(codebook_table[0].tree, 0);
  EXPECT_EQ(codebook_table[0].dimension, 0);
  size_t next = 0;
  const int nodes[13] = {0, 51, 39, 39, 38, 41, 40, 31, 31, 84, 82, 136, 65};
  for (int number = 1; number <= 12; ++number) {
    SCOPED_TRACE(book_label(number));
    const huffman_book_info *b = huffman_book(number);
    ASSERT_NE(b, nullptr);
    std::vector<uint16_t> tree;
    std::string error;
    ASSERT_TRUE(huffman_build_tree(b, &tree, &error)) << error;
    ASSERT_EQ(tree.size(), 4u * nodes[number]);
    const codebook_info &info = codebook_table[number];
    EXPECT_EQ(info.dimension, b->dimension);
    EXPECT_EQ(info.bits, b->bits);
    EXPECT_EQ(info.offset, b->offset);
    ASSERT_EQ(info.tree, next);
    next += tree.size();
    ASSERT_LE(next, (size_t)HUFFMAN_TREE_ENTRIES);
    const uint16_t *expanded = huffman_tree(built_trees(), number);
    for (size_t i = 0; i < tree.size(); ++i) ASSERT_EQ(expanded[i], tree[i]) << "entry " << i;
  }
  EXPECT_EQ(next, (size_t)HUFFMAN_TREE_ENTRIES);
  EXPECT_EQ(huffman_book(0), nullptr);
  EXPECT_EQ(huffman_book(13), nullptr);
}

// The generator's checks reject damaged codebook data.
TEST(HuffmanTrees, ChecksRejectDamagedCodebooks) {
  const huffman_book_info *sf = huffman_book(12);
  const huffman_book_info *b7 = huffman_book(7);
  struct Damage {
    const char *what;
    const huffman_book_info *book;
    int index;  // codeword replaced by code/length (index -1: none)
    uint32_t code;
    int length;
    int count_delta;
    int nodes_delta;
    int longest;  // 0: unchanged
    const char *message;
  };
  const Damage cases[] = {
      {"codeword one bit longer: incomplete code", b7, 63, 0x1ffe, 13, 0, 0, 13, "Kraft"},
      {"duplicate codeword", sf, 1, 0x3ffe8, 18, 0, 0, 0, "prefix"},
      {"codeword that is a prefix of others", b7, 1, 0x2, 2, 0, 0, 0, "prefix"},
      {"code wider than its length", b7, 1, 0xd, 3, 0, 0, 0, "does not fit"},
      {"missing codeword", b7, -1, 0, 0, -1, 0, 0, "codewords"},
      {"wrong node count", b7, -1, 0, 0, 0, 1, 0, "tree nodes"},
      {"wrong longest length", sf, -1, 0, 0, 0, 0, 18, "longest"},
  };
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> codes(c.book->codes, c.book->codes + c.book->count);
    std::vector<uint8_t> lengths(c.book->lengths, c.book->lengths + c.book->count);
    if (c.index >= 0) {
      codes[c.index] = c.code;
      lengths[c.index] = (uint8_t)c.length;
    }
    huffman_book_info copy = *c.book;
    copy.codes = codes.data();
    copy.lengths = lengths.data();
    copy.count += c.count_delta;
    copy.tree_nodes += c.nodes_delta;
    if (c.longest) copy.longest = c.longest;
    std::vector<uint16_t> tree;
    std::string error;
    EXPECT_FALSE(huffman_build_tree(&copy, &tree, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Every codeword of every book, at reader alignments 0..7 and followed by
// all-zero or all-one bits, decodes to its own packed value and consumes
// exactly its length; the next bit read is the first bit after it.
TEST(HuffmanWalker, EveryCodewordAtEveryAlignment) {
  for (int number = 1; number <= 12; ++number) {
    SCOPED_TRACE(book_label(number));
    const huffman_book_info *b = huffman_book(number);
    const uint16_t *tree = huffman_tree(built_trees(), number);
    for (int index = 0; index < b->count; ++index) {
      for (int align = 0; align < 8; ++align) {
        for (int fill = 0; fill < 2; ++fill) {
          Bits bits;
          bits.put(fill ? 0u : 0xffu, align).codeword(b, index).put(1u - fill, 1);
          std::vector<uint8_t> store;
          bit_reader br = reader(bits, fill, &store);
          br_read(&br, (uint32_t)align);
          const uint32_t v = number == 12 ? (uint32_t)(decode_scale_factor_diff(&br, built_trees()) + 60)
                                          : huffman_decode(&br, tree);
          ASSERT_EQ(v, huffman_packed_value(b, index)) << "index " << index << " align " << align;
          ASSERT_EQ(br.bits_used, align + b->lengths[index]) << "index " << index << " align " << align;
          ASSERT_EQ(br_read(&br, 1), 1u - fill) << "index " << index << " align " << align;
        }
      }
    }
  }
}

// Codewords that run over the end of a small window continue at its start,
// as the bit reader's circular rule says, whether the reader got there by
// reads or by a skip; position, bits left and the following bit agree.
TEST(HuffmanWalker, CodewordsWrappingAroundTheWindowEnd) {
  const int window_bits = 32;
  for (int number = 1; number <= 12; ++number) {
    SCOPED_TRACE(book_label(number));
    const huffman_book_info *b = huffman_book(number);
    const uint16_t *tree = huffman_tree(built_trees(), number);
    for (int index = 0; index < b->count; ++index) {
      const int len = b->lengths[index];
      for (int j = 1; j <= len; ++j) {
        const int start = window_bits - j;
        uint8_t window[4];
        std::memset(window, (index + j) & 1 ? 0xff : 0x00, sizeof window);
        for (int t = 0; t < len; ++t) {
          const int pos = (start + t) % window_bits;
          const int bit = (int)((b->codes[index] >> (len - 1 - t)) & 1);
          window[pos / 8] = (uint8_t)((window[pos / 8] & ~(0x80 >> (pos % 8))) | (bit << (7 - pos % 8)));
        }
        const int after = (start + len) % window_bits;
        const uint32_t next_bit = (window[after / 8] >> (7 - after % 8)) & 1;
        for (int by_skip = 0; by_skip < 2; ++by_skip) {
          bit_reader br;
          br_init(&br, window, sizeof window);
          if (by_skip) {
            br_skip(&br, start);
          } else {
            br_read(&br, (uint32_t)start);
          }
          ASSERT_EQ(huffman_decode(&br, tree), huffman_packed_value(b, index)) << "index " << index << " j " << j;
          ASSERT_EQ(br.bits_used, start + len);
          ASSERT_EQ(br.bits_left, window_bits - start - len);
          ASSERT_EQ(br_read(&br, 1), next_bit) << "index " << index << " j " << j;
        }
      }
    }
  }
}

// Every codeword of every spectrum book through the band decoder, with sign
// bits and escapes: values, largest magnitude and bits consumed.
TEST(HuffmanBand, EveryCodewordWithSignsAndEscapes) {
  for (int number = 1; number <= 11; ++number) {
    SCOPED_TRACE(book_label(number));
    const huffman_book_info *b = huffman_book(number);
    for (int index = 0; index < b->count; ++index) {
      for (int pattern = 0; pattern < 2; ++pattern) {
        int values[4];
        huffman_index_to_values(b, index, values);
        uint32_t peak = 0;
        for (int k = 0; k < b->dimension; ++k) {
          if (b->is_unsigned && ((k + pattern) & 1)) values[k] = -values[k];
          if (values[k] == 16 || values[k] == -16) values[k] = values[k] < 0 ? -(16 + 5 * k + 3) : 16 + 5 * k + 3;
          const uint32_t m = (uint32_t)(values[k] < 0 ? -values[k] : values[k]);
          if (m > peak) peak = m;
        }
        Bits bits;
        bits.put(0x5, 3);
        encode_group(&bits, b, values);
        const int64_t end = bits.n;
        bits.put(1, 1);
        // Tree walk and table lookup; the window leaves room for the peek.
        for (const huffman_tables *tables : {(const huffman_tables *)nullptr, lookup_tables()}) {
          std::vector<uint8_t> store;
          bit_reader br = reader(bits, 0, &store, 24);
          br_read(&br, 3);
          int32_t lines[4] = {0, 0, 0, 0};
          uint32_t max_mag = 12345;
          ASSERT_EQ(decode_band(&br, number, lines, b->dimension, &max_mag, tables), 0);
          for (int k = 0; k < b->dimension; ++k) ASSERT_EQ(lines[k], values[k]) << "index " << index << " line " << k;
          ASSERT_EQ(max_mag, peak) << "index " << index;
          ASSERT_EQ(br.bits_used, end) << "index " << index;
        }
      }
    }
  }
}

// The one-bit codeword 0 of the scale-factor book and of books 1, 3, 5, 7
// and 9: difference 0 or all-zero values, exactly one bit, nothing written.
TEST(HuffmanWalker, OneBitCodewords) {
  std::vector<uint8_t> store;
  Bits bits;
  bits.str("0 1111111");
  bit_reader br = reader(bits, 1, &store);
  EXPECT_EQ(decode_scale_factor_diff(&br, built_trees()), 0);
  EXPECT_EQ(br.bits_used, 1);

  for (int number : {1, 3, 5, 7, 9}) {
    SCOPED_TRACE(book_label(number));
    br = reader(bits, 1, &store);
    int32_t lines[4] = {77, 77, 77, 77};
    uint32_t max_mag = 99;
    const int d = codebook_table[number].dimension;
    ASSERT_EQ(decode_spectral_band_walk(&br, number, lines, d, &max_mag, built_trees()), 0);
    EXPECT_EQ(br.bits_used, 1);
    EXPECT_EQ(max_mag, 0u);
    for (int k = 0; k < d; ++k) EXPECT_EQ(lines[k], 77) << "zero line was written";
  }
}

// Odd-length codewords end on a flagged leaf: the reader gives back the
// second bit of the last pair and stands right after the codeword, so the
// next read sees the bit that follows it.
TEST(HuffmanWalker, OddLengthCodewordsGiveBackOneBit) {
  struct Case {
    const char *codeword;
    int diff;
    int length;
  };
  const Case cases[] = {
      {"100", -1, 3},
      {"11011", 3, 5},
      {"11111111111101111", -38, 17},
      {"1111111111111111110", -46, 19},
      {"1010", 1, 4},  // even length: no bit given back
  };
  for (const Case &c : cases) {
    for (int next = 0; next < 2; ++next) {
      SCOPED_TRACE(std::string(c.codeword) + (next ? " then 1" : " then 0"));
      Bits bits;
      bits.str(c.codeword).put((uint32_t)next, 1).put(next ? 0u : 0x7fu, 7);
      std::vector<uint8_t> store;
      bit_reader br = reader(bits, 1 - next, &store);
      EXPECT_EQ(decode_scale_factor_diff(&br, built_trees()), c.diff);
      EXPECT_EQ(br.bits_used, c.length);
      EXPECT_EQ(br_read(&br, 1), (uint32_t)next);
    }
  }
}

// Book 3: 1001 is (0, 0, 0, 1) and 1000 is (1, 0, 0, 0); one sign bit follows
// for each nonzero value only.
TEST(HuffmanBand, Book3FourBitCodewordsTakeOneSignBit) {
  struct Case {
    const char *bits;
    int32_t lines[4];
    int used;
  };
  const Case cases[] = {
      {"1001 0 1", {0, 0, 0, 1}, 5},
      {"1001 1 0", {0, 0, 0, -1}, 5},
      {"1000 0 1", {1, 0, 0, 0}, 5},
      {"1000 1 1", {-1, 0, 0, 0}, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    Bits bits;
    bits.str(c.bits);
    std::vector<uint8_t> store;
    bit_reader br = reader(bits, 0, &store);
    int32_t lines[4] = {};
    uint32_t max_mag = 0;
    ASSERT_EQ(decode_spectral_band_walk(&br, 3, lines, 4, &max_mag, built_trees()), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(lines[k], c.lines[k]) << "line " << k;
    EXPECT_EQ(max_mag, 1u);
    EXPECT_EQ(br.bits_used, c.used);
  }
}

// Codebook 11 escapes, spelled out bit by bit after the pair's codeword and
// sign bits.
TEST(HuffmanBand, Book11Escapes) {
  const huffman_book_info *b = huffman_book(11);
  struct Case {
    const char *what;
    int y, z;          // coded magnitudes
    const char *tail;  // sign bits, then escapes
    int32_t status;
    int32_t lines[2];
    int tail_used;     // bits of the tail consumed; on failure, up to the
                       // zero that ends the failing prefix
  };
  const Case cases[] = {
      {"15 is no escape", 15, 0, "0 0000", 0, {15, 0}, 1},
      {"empty prefix", 16, 0, "0 0 0101", 0, {21, 0}, 6},
      {"empty prefix, word 0", 16, 0, "1 0 0000", 0, {-16, 0}, 6},
      {"seven ones", 16, 0, "0 11111110 10000000001", 0, {2048 + 1025, 0}, 20},
      {"eight ones, largest word", 16, 0, "0 111111110 111111111111", 0, {8191, 0}, 22},
      {"nine ones", 16, 0, "0 1111111110 1111111111111", 2, {0, 0}, 11},
      {"twelve ones", 16, 0, "0 1111111111110 1111111111111", 2, {0, 0}, 14},
      {"signs before the escape", 16, 3, "1 0 0 0011", 0, {-19, 3}, 7},
      {"two escapes in line order", 16, 16, "0 1 0 0000 10 00001", 0, {16, -33}, 14},
      {"second escape fails", 16, 16, "0 0 0 0001 111111111", 2, {0, 0}, 17},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int mags[2] = {c.y, c.z};
    const int index = huffman_values_to_index(b, mags);
    ASSERT_GE(index, 0);
    Bits bits;
    bits.codeword(b, index).str(c.tail);
    std::vector<uint8_t> store;
    bit_reader br = reader(bits, 0, &store);
    int32_t lines[2] = {};
    uint32_t max_mag = 0;
    ASSERT_EQ(decode_spectral_band_walk(&br, 11, lines, 2, &max_mag, built_trees()), c.status);
    if (c.status != 0) {
      EXPECT_EQ(br.bits_used, b->lengths[index] + c.tail_used);
      continue;
    }
    EXPECT_EQ(lines[0], c.lines[0]);
    EXPECT_EQ(lines[1], c.lines[1]);
    const uint32_t m0 = (uint32_t)std::abs(c.lines[0]), m1 = (uint32_t)std::abs(c.lines[1]);
    EXPECT_EQ(max_mag, m0 > m1 ? m0 : m1);
    EXPECT_EQ(br.bits_used, b->lengths[index] + c.tail_used);
  }

  // A prefix of ones that never ends (the window wraps onto itself) stops
  // once the input is used up.
  int mags[2] = {16, 0};
  Bits bits;
  bits.codeword(b, huffman_values_to_index(b, mags)).put(0, 1);
  std::vector<uint8_t> store;
  bit_reader br = reader(bits, 1, &store);
  store.resize(64, 0xFF);
  br_init(&br, store.data(), (uint32_t)store.size());
  int32_t lines[2] = {};
  uint32_t max_mag = 0;
  EXPECT_EQ(decode_spectral_band_walk(&br, 11, lines, 2, &max_mag, built_trees()), 2);
  EXPECT_EQ(br.bits_left, -1);
}

// A band of (16, 3) pairs with sign bits 1, 0: each pair reads both sign bits,
// then the first value's escape, and comes out negative.
TEST(HuffmanBand, Book11SignThenEscapeAcrossABand) {
  const huffman_book_info *b = huffman_book(11);
  int mags[2] = {16, 3};
  const int index = huffman_values_to_index(b, mags);
  Bits bits;
  for (int pair = 0; pair < 4; ++pair) bits.codeword(b, index).str("1 0 0").put((uint32_t)pair, 4);
  const int64_t end = bits.n;
  std::vector<uint8_t> store;
  bit_reader br = reader(bits, 1, &store);
  int32_t lines[8] = {};
  uint32_t max_mag = 0;
  ASSERT_EQ(decode_spectral_band_walk(&br, 11, lines, 8, &max_mag, built_trees()), 0);
  for (int pair = 0; pair < 4; ++pair) {
    EXPECT_EQ(lines[2 * pair], -(16 + pair));
    EXPECT_EQ(lines[2 * pair + 1], 3);
  }
  EXPECT_EQ(max_mag, 19u);
  EXPECT_EQ(br.bits_used, end);
}

// When an escape fails, the groups before it stay written and nothing after.
TEST(HuffmanBand, FailureKeepsEarlierGroups) {
  const huffman_book_info *b = huffman_book(11);
  Bits bits;
  const int first[2] = {-7, 300};
  encode_group(&bits, b, first);
  int mags[2] = {16, 0};
  bits.codeword(b, huffman_values_to_index(b, mags)).str("0 1111111111");
  std::vector<uint8_t> store;
  bit_reader br = reader(bits, 0, &store);
  int32_t lines[6] = {};
  uint32_t max_mag = 4321;
  EXPECT_EQ(decode_spectral_band_walk(&br, 11, lines, 6, &max_mag, built_trees()), 2);
  EXPECT_EQ(lines[0], -7);
  EXPECT_EQ(lines[1], 300);
  EXPECT_EQ(lines[2], 0);
  EXPECT_EQ(lines[3], 0);
}

// Random bands of every book encoded from the codebook data decode back to
// the same lines, largest magnitude and length; a second band follows
// directly after the first.
TEST(HuffmanBand, RandomBandsRoundTrip) {
  std::mt19937 rng(20261222);
  for (int number = 1; number <= 11; ++number) {
    SCOPED_TRACE(book_label(number));
    const huffman_book_info *b = huffman_book(number);
    for (int trial = 0; trial < 40; ++trial) {
      const int n = b->dimension * (1 + (int)(rng() % 16));
      std::vector<int32_t> want(2 * n);
      uint32_t peak[2] = {0, 0};
      for (int i = 0; i < 2 * n; ++i) {
        int v;
        if (number == 11 && rng() % 4 == 0) {
          v = 16 + (int)(rng() % (rng() % 2 ? 64 : 8176));
        } else {
          v = (int)(rng() % (b->largest_value + (number == 11 ? 0 : 1)));
        }
        if (rng() % 3 == 0) v = 0;
        if (rng() % 2) v = -v;
        want[i] = v;
        const uint32_t m = (uint32_t)(v < 0 ? -v : v);
        if (m > peak[i / n]) peak[i / n] = m;
      }
      Bits bits;
      for (int i = 0; i < n; i += b->dimension) encode_group(&bits, b, &want[i]);
      const int64_t mid = bits.n;
      for (int i = n; i < 2 * n; i += b->dimension) encode_group(&bits, b, &want[i]);
      const int64_t end = bits.n;
      for (const huffman_tables *tables : {(const huffman_tables *)nullptr, lookup_tables()}) {
        // Even trials leave the window's last bytes to the tree walk.
        std::vector<uint8_t> store;
        bit_reader br = reader(bits, (int)(trial & 1), &store, trial & 1 ? 16 : 8);
        std::vector<int32_t> got(2 * n, 0);
        uint32_t max_mag = 0;
        ASSERT_EQ(decode_band(&br, number, got.data(), n, &max_mag, tables), 0);
        EXPECT_EQ(max_mag, peak[0]);
        EXPECT_EQ(br.bits_used, mid);
        ASSERT_EQ(decode_band(&br, number, got.data() + n, n, &max_mag, tables), 0);
        EXPECT_EQ(max_mag, peak[1]);
        EXPECT_EQ(br.bits_used, end);
        ASSERT_EQ(got, want) << "trial " << trial << (tables ? " tables" : " tree");
      }
    }
  }
}

// Decoding from a one-byte window wraps around it by the bit reader's rule:
// the result equals decoding the byte repeated, and nothing outside the
// window or the destination is touched.
TEST(HuffmanBand, OneByteWindowWrapsLikeARepeatedByte) {
  for (int byte : {0x00, 0xff, 0xa5, 0x3c}) {
    for (int number = 1; number <= 11; ++number) {
      SCOPED_TRACE(book_label(number) + " byte " + std::to_string(byte));
      const uint8_t tiny[1] = {(uint8_t)byte};
      std::vector<uint8_t> repeated(4096, (uint8_t)byte);
      bit_reader a, b;
      br_init(&a, tiny, 1);
      br_init(&b, repeated.data(), (uint32_t)repeated.size());
      int32_t la[64] = {}, lb[64] = {};
      uint32_t ma = 0, mb = 0;
      const int32_t sa = decode_spectral_band_walk(&a, number, la, 64, &ma, built_trees());
      const int32_t sb = decode_spectral_band_walk(&b, number, lb, 64, &mb, built_trees());
      ASSERT_EQ(sa, sb);
      EXPECT_EQ(a.bits_used, b.bits_used);
      if (sa == 0) EXPECT_EQ(ma, mb);
      for (int i = 0; i < 64; ++i) EXPECT_EQ(la[i], lb[i]) << "line " << i;
    }
  }
}

// Books outside 1..11 are refused without touching the reader or the lines.
TEST(HuffmanBand, BooksOutsideTheSpectrumRangeAreRefused) {
  const uint8_t window[8] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  for (int cb : {0, 12, 13, 14, -1}) {
    bit_reader br;
    br_init(&br, window, 8);
    int32_t lines[4] = {};
    uint32_t max_mag = 0;
    EXPECT_EQ(decode_spectral_band_walk(&br, cb, lines, 4, &max_mag, built_trees()), 2) << cb;
    EXPECT_EQ(decode_spectral_band(&br, cb, lines, 4, &max_mag, lookup_tables()), 2) << cb;
    EXPECT_EQ(br.bits_used, 0);
    EXPECT_EQ(lines[0] | lines[1] | lines[2] | lines[3], 0);
  }
}

// Random bit strings, hostile ones included, through the tree walk and the
// table lookup: every book, windows of 1 to 80 bytes, start positions before,
// inside, near the end of and past the window (where the lookup hands over
// to the walk, also in the middle of a band), bit densities that make long
// codewords, escapes and failing escape prefixes. Status, lines, largest
// magnitude, position, bits left and the bits read next all agree.
TEST(HuffmanTables, AgreeWithTheTreeWalkOnRandomBits) {
  std::mt19937 rng(20261223);
  const huffman_tables *tables = lookup_tables();
  for (int trial = 0; trial < 12000; ++trial) {
    const uint32_t len = 1 + rng() % (trial % 4 == 0 ? 8 : 80);
    const uint32_t density = rng() % 5;  // ones in 8: 1, 3, 4, 5 or 7
    const uint32_t ones8 = density == 0 ? 1 : density == 4 ? 7 : 2 + density;
    std::vector<uint8_t> window(len);
    for (uint8_t &byte : window) {
      byte = 0;
      for (int bit = 0; bit < 8; ++bit) byte = (uint8_t)((byte << 1) | (rng() % 8 < ones8 ? 1 : 0));
    }
    const int64_t bits = 8 * (int64_t)len;
    int64_t start;
    switch (rng() % 4) {
      case 0: start = (int64_t)(rng() % (uint32_t)bits); break;
      case 1: start = bits - 1 - (int64_t)(rng() % 160); break;
      case 2: start = bits + (int64_t)(rng() % 40); break;
      default: start = -(int64_t)(rng() % 40); break;
    }
    const int number = 1 + (int)(rng() % 12);
    SCOPED_TRACE(book_label(number) + " trial " + std::to_string(trial) + " length " + std::to_string(len) +
                 " start " + std::to_string(start));
    bit_reader a, b;
    br_init(&a, window.data(), len);
    br_init(&b, window.data(), len);
    // Half the readers get to the start by reads, so that their caches hold
    // bits past the window's end when they started near it.
    if (trial & 1) {
      for (int64_t left = start; left > 0; left -= 32) br_read(&a, (uint32_t)(left > 32 ? 32 : left));
      for (int64_t left = start; left > 0; left -= 32) br_read(&b, (uint32_t)(left > 32 ? 32 : left));
      if (start < 0) {
        br_skip(&a, start);
        br_skip(&b, start);
      }
    } else {
      br_skip(&a, start);
      br_skip(&b, start);
    }
    if (number == 12) {
      bit_cursor c = br_cursor(&b);
      const int count = 1 + (int)(rng() % 40);
      for (int i = 0; i < count; ++i) {
        const int32_t want = decode_scale_factor_diff(&a, built_trees());
        ASSERT_EQ(decode_scale_factor_diff(c, &b, tables), want) << "difference " << i;
      }
      br_sync(&b, c);
    } else {
      const int d = number <= 4 ? 4 : 2;
      const int n = d * (1 + (int)(rng() % 24));
      std::vector<int32_t> la(n, 0), lb(n, 0);
      uint32_t ma = 777, mb = 777;
      const int32_t sa = decode_spectral_band_walk(&a, number, la.data(), n, &ma, built_trees());
      const int32_t sb = decode_spectral_band(&b, number, lb.data(), n, &mb, tables);
      ASSERT_EQ(sb, sa);
      ASSERT_EQ(mb, ma);
      ASSERT_EQ(lb, la);
    }
    ASSERT_EQ(b.bits_used, a.bits_used);
    ASSERT_EQ(b.bits_left, a.bits_left);
    ASSERT_EQ(br_read(&b, 32), br_read(&a, 32));
    ASSERT_EQ(br_read(&b, 7), br_read(&a, 7));
  }
}

// Every entry of the whole-codeword tables against the tree walk over its
// index bits followed by random bits: an entry with meta holds the walk's
// values, bits and largest magnitude (escaped pairs: the codeword, the signs
// and the mark, the escapes themselves follow), and an entry without it is
// one whose codeword and signs really go past the index.
TEST(HuffmanTables, WholeCodewordEntriesMatchTheTreeWalk) {
  std::mt19937 rng(7);
  const huffman_whole_tables *whole = &lookup_tables()->whole;
  for (int number = 1; number <= 11; ++number) {
    SCOPED_TRACE(book_label(number));
    const int d = number <= 4 ? 4 : 2;
    const int index_bits = huffman_whole_bits(number);
    const uint16_t *meta = huffman_whole_meta(whole, number);
    const uint64_t *values = huffman_whole_values(whole, number);
    int resolved = 0;
    for (uint32_t x = 0; x < (1u << index_bits); ++x) {
      Bits bits;
      bits.put(x, index_bits);
      for (int i = 0; i < 6; ++i) bits.put((uint32_t)rng() & 0xFFFF, 16);
      std::vector<uint8_t> store;
      bit_reader br = reader(bits, 0, &store, 16);
      int32_t want[4] = {};
      uint32_t peak = 0;
      // The codeword and its signs alone: a book-11 escape prefix is read
      // as well, so the bits are counted up to the first escape.
      bit_reader signs_only = br;
      const uint32_t v = huffman_decode(&signs_only, huffman_tree(built_trees(), number));
      const codebook_info *info = &codebook_table[number];
      int nonzero = 0, sixteen = 0;
      for (int k = 0; k < d; ++k) {
        const int32_t q = (int32_t)((v >> (k * info->bits)) & ((1u << info->bits) - 1)) - info->offset;
        nonzero += info->offset == 0 && q != 0;
        sixteen += number == 11 && q == 16;
      }
      const int64_t codeword_bits = signs_only.bits_used + nonzero;
      const int32_t st = decode_spectral_band_walk(&br, number, want, d, &peak, built_trees());
      const uint16_t m = meta[x];
      if (m == 0) {
        EXPECT_GT(codeword_bits, index_bits) << "index " << x;
        continue;
      }
      ++resolved;
      ASSERT_EQ(codeword_bits, (int64_t)(m & 31)) << "index " << x;
      EXPECT_EQ((m & HUFFMAN_WHOLE_ESCAPE) != 0, sixteen > 0) << "index " << x;
      if (st != 0) {  // an escape of the random bits beyond 8191
        EXPECT_GT(sixteen, 0) << "index " << x;
        continue;
      }
      int32_t got[4];
      std::memcpy(got, values + (size_t)x * (d / 2), sizeof(int32_t) * d);
      for (int k = 0; k < d; ++k) {
        const int32_t w = want[k];
        if (sixteen && (w >= 16 || w <= -16)) {
          EXPECT_EQ(got[k], w < 0 ? -16 : 16) << "index " << x << " value " << k;
        } else {
          EXPECT_EQ(got[k], w) << "index " << x << " value " << k;
        }
      }
      if (!sixteen) {
        EXPECT_EQ(br.bits_used, (int64_t)(m & 31)) << "index " << x;
        EXPECT_EQ(peak, (uint32_t)((m & ~HUFFMAN_WHOLE_ESCAPE) >> 8)) << "index " << x;
      }
    }
    // Most of the index space holds whole codewords.
    EXPECT_GT(resolved, (1 << index_bits) / 2);
  }
}
