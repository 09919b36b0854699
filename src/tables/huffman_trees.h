// The Huffman codebook descriptors and their two-bit decoding trees
// (huffman_trees.cpp, generated).
#pragma once

#include <cstdint>

namespace aacdec {

struct codebook_info {
  int8_t dimension;      // 4 or 2 (1 for the scale-factor book)
  uint8_t bits;          // bits per packed value
  uint8_t offset;        // nonzero: signed book
  const uint16_t *tree;  // nodes of four entries, node 0 the root
};

// Entry 0 empty, 1..11 the spectrum books, 12 the scale-factor book.
extern const codebook_info codebook_table[13];

}  // namespace aacdec
