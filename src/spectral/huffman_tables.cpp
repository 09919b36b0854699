// The first-level lookup tables of the Huffman books, built from the trees
// at open.
#include "spectral/huffman.h"

namespace aacdec {

namespace {

// The whole-codeword entries, decoded from the first-level tables and the
// trees as the band decoder would decode the index bits followed by zeros.
void build_whole_tables(huffman_tables *t) {
  huffman_whole_tables *whole = &t->whole;
  for (int cb = 1; cb <= 11; ++cb) {
    const codebook_info *info = &codebook_table[cb];
    const int d = info->dimension;
    const uint32_t b = info->bits, mask = (1u << b) - 1u;
    const int index_bits = huffman_whole_bits(cb);
    uint16_t *meta_row = huffman_whole_meta(whole, cb);
    uint64_t *value_row = huffman_whole_values(whole, cb);
    for (uint32_t x = 0; x < (1u << index_bits); ++x) {
      const uint64_t w = (uint64_t)x << (64 - index_bits);
      uint32_t e = t->entry[cb - 1][w >> (64 - HUFFMAN_TABLE_BITS)];
      if ((e & 31) == 0) {
        const uint32_t lv = huffman_long_codeword(huffman_tree(&t->trees, cb), e, w);
        e = huffman_table_entry(d, b, (int32_t)info->offset, lv & 31, lv >> 8);
      }
      const uint32_t length = e & 31;
      const uint32_t bits = length + ((e >> 5) & 7);
      const uint32_t v = e >> 8;
      uint32_t lanes[4] = {};
      const bool whole_fits = bits <= (uint32_t)index_bits;
      bool escapes = false;
      uint32_t sign = 0;  // sign bits taken so far
      for (int k = 0; k < d; ++k) {
        int32_t q = (int32_t)((v >> (k * b)) & mask) - (int32_t)info->offset;
        if (info->offset == 0 && q != 0) {
          if ((w >> (63 - length - sign)) & 1) q = -q;
          ++sign;
        }
        if (cb == 11 && (q == 16 || q == -16)) escapes = true;
        lanes[k] = (uint32_t)q;
      }
      const uint16_t meta = whole_fits ? (uint16_t)(bits | (e >> 26) << 8 | (escapes ? HUFFMAN_WHOLE_ESCAPE : 0)) : 0;
      meta_row[x] = meta;
      for (int k = 0; k < d; k += 2)
        value_row[(size_t)x * (d / 2) + k / 2] = meta ? (uint64_t)lanes[k] | (uint64_t)lanes[k + 1] << 32 : 0;
    }
  }
}

}  // namespace

void huffman_build_tables(huffman_tables *t) {
  build_huffman_trees(&t->trees);
  const huffman_trees *trees = &t->trees;
  for (int book = 1; book <= 12; ++book) {
    const codebook_info *info = &codebook_table[book];
    const uint16_t *tree = huffman_tree(trees, book);
    uint32_t *out = t->entry[book - 1];
    for (uint32_t x = 0; x < (1u << HUFFMAN_TABLE_BITS); ++x) {
      // The two-bit walk over the prefix x, as huffman_decode does it.
      uint32_t node = 0, e = 0;
      for (uint32_t p = 0; p < HUFFMAN_TABLE_BITS; p += 2) {
        const uint16_t entry = tree[4 * node + ((x >> (HUFFMAN_TABLE_BITS - 2 - p)) & 3)];
        if ((entry & 1) == 0) {
          node = entry >> 2;
          continue;
        }
        const uint32_t length = p + 2 - ((entry >> 1) & 1);
        e = book == 12 ? length | ((uint32_t)(entry >> 2) << 8)
                       : huffman_table_entry(info->dimension, info->bits, info->offset, length, entry >> 2);
        break;
      }
      out[x] = e != 0 ? e : node << 8;
    }
  }
  build_whole_tables(t);
}

}  // namespace aacdec
