// Tables kept packed in read-only data and expanded into the working memory.
//
// Packed form: byte 0 holds the order k of the differences in its high and
// the code width w (4 or 8 bits) in its low nibble; then one w-bit code per
// entry, most significant bit first. A code is the entry's k-th difference
// (the table taken as zero before its first entry) as a signed w-bit value,
// or, when it is the most negative w-bit value, an escape followed by the
// difference in 32 bits. Summing the differences up k times in 32-bit
// wrapping arithmetic gives the entries exactly.
//
// The Huffman trees are packed book after book: a 4-bit width w of the
// book's packed values, then the entries of the tree in depth-first
// pre-order (the numbering of its nodes): 0 for an internal entry, whose
// child's subtree follows at once and takes the next node number; 1 for a
// leaf, then 1 if it ends after the first of the two bits (the pair entry it
// fills as well is not stored) or 0, then its value in w bits.
#include "tables/huffman_trees.h"
#include "tables/windows.h"

namespace aacdec {

namespace {

// n (1..32) bits from bit position *pos on; reads only the bytes that hold
// them.
uint32_t take_bits(const uint8_t *p, uint32_t *pos, int n) {
  const uint32_t first = *pos >> 3, last = (*pos + (uint32_t)n - 1) >> 3;
  uint64_t w = 0;
  for (uint32_t b = first; b <= last; ++b) w = w << 8 | p[b];
  const uint32_t drop = 8 * (last - first + 1) - (*pos & 7) - (uint32_t)n;
  *pos += (uint32_t)n;
  return (uint32_t)((w >> drop) & ((uint64_t(1) << n) - 1));
}

struct tree_unpacker {
  const uint8_t *packed;
  uint32_t pos;
  uint16_t *tree;
  uint32_t nodes;
  int width;

  // Node number n and its subtree; the packed trees are at most ten levels
  // deep (19-bit codewords).
  void node(uint32_t n) {
    uint16_t *e = tree + 4 * n;
    for (int k = 0; k < 4; ++k) {
      if (take_bits(packed, &pos, 1) == 0) {
        const uint32_t child = nodes++;
        e[k] = (uint16_t)(child << 2);
        node(child);
        continue;
      }
      const uint32_t first_only = take_bits(packed, &pos, 1);
      e[k] = (uint16_t)(take_bits(packed, &pos, width) << 2 | first_only << 1 | 1u);
      if (first_only && k < 3) {
        e[k + 1] = e[k];
        ++k;
      }
    }
  }
};

}  // namespace

void build_huffman_trees(huffman_trees *t) {
  tree_unpacker u{huffman_trees_packed, 0, nullptr, 0, 0};
  for (int book = 1; book <= 12; ++book) {
    u.tree = t->entry + codebook_table[book].tree;
    u.nodes = 1;
    u.width = (int)take_bits(u.packed, &u.pos, 4);
    u.node(0);
  }
}

void unpack_differences(const uint8_t *packed, int32_t *out, int len) {
  const int order = packed[0] >> 4;
  const int width = packed[0] & 15;
  const uint32_t escape = 1u << (width - 1);
  uint32_t sum[16] = {};
  uint32_t pos = 8;
  for (int i = 0; i < len; ++i) {
    uint32_t d = take_bits(packed, &pos, width);
    if (d == escape) {
      d = take_bits(packed, &pos, 32);
    } else if (d & escape) {
      d -= escape << 1;  // sign extension
    }
    sum[order - 1] += d;
    for (int k = order - 2; k >= 0; --k) sum[k] += sum[k + 1];
    out[i] = (int32_t)sum[0];
  }
}

void build_window_tables(window_tables *t) {
  unpack_differences(sine_window_long_packed, t->sine_long, 1024);
  unpack_differences(kbd_window_long_packed, t->kbd_long, 1024);
  unpack_differences(sine_window_short_packed, t->sine_short, 128);
  unpack_differences(kbd_window_short_packed, t->kbd_short, 128);
}

}  // namespace aacdec
