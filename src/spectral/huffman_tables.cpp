// The first-level lookup tables of the Huffman books, built from the trees
// at open.
#include "spectral/huffman.h"

namespace aacdec {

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
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t magnitudes = 0, values = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t f = (v >> (2 * k)) & 3;
      magnitudes |= f << (8 * k);
      values |= (uint32_t)(uint8_t)((int32_t)f - 1) << (8 * k);
    }
    t->quad_lanes[0][v] = magnitudes;
    t->quad_lanes[1][v] = values;
  }
  for (uint32_t nonzero = 0; nonzero < 16; ++nonzero) {
    for (uint32_t next4 = 0; next4 < 16; ++next4) {
      // The j-th nonzero value takes sign bit j, the first bit highest.
      uint32_t neg = 0, j = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        if (((nonzero >> k) & 1) == 0) continue;
        if ((next4 >> (3 - j)) & 1) neg |= 0xFFu << (8 * k);
        ++j;
      }
      t->sign_lanes[(nonzero << 4) | next4] = neg;
    }
  }
}

}  // namespace aacdec
