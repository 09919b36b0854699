// The Huffman codebook descriptors and their two-bit decoding trees. The
// trees are kept packed in read-only data (huffman_trees.cpp, generated) and
// expanded at open into the working memory (packed_tables.cpp).
#pragma once

#include <cstdint>

namespace aacdec {

struct codebook_info {
  int8_t dimension;  // 4 or 2 (1 for the scale-factor book)
  uint8_t bits;      // bits per packed value
  uint8_t offset;    // nonzero: signed book
  uint16_t tree;     // first entry of the book's tree in huffman_trees::entry
};

// Entry 0 empty, 1..11 the spectrum books, 12 the scale-factor book.
extern const codebook_info codebook_table[13];

// Every book's tree, one after the other. A tree is nodes of four entries,
// node 0 the root, selected by the next two bits (first bit high). Entry bit
// 0: leaf; bit 1: leaf ending after the first of the two bits; bits 2..15:
// packed value (leaf) or child node of the same tree (internal).
constexpr int HUFFMAN_TREE_ENTRIES = 2708;
struct huffman_trees {
  uint16_t entry[HUFFMAN_TREE_ENTRIES];
};

extern const uint8_t huffman_trees_packed[];
void build_huffman_trees(huffman_trees *t);

static inline const uint16_t *huffman_tree(const huffman_trees *t, int book) {
  return t->entry + codebook_table[book].tree;
}

}  // namespace aacdec
