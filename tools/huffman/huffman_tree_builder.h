// Builds the decoder's two-bit decoding trees from the codebook data.
//
// A tree is an array of 16-bit entries in nodes of four; node 0 is the root
// (the empty prefix) and the next two stream bits select an entry of the
// current node, the first bit as the high bit. An entry is
//   child << 2              internal: continue at node `child`,
//   (value << 2) | 1        leaf: the codeword ends after both bits,
//   (value << 2) | 3        leaf: the codeword ends after the first bit (the
//                           entry is stored for both values of the second bit).
// value is huffman_packed_value() of the codeword's index. Nodes are numbered
// in depth-first pre-order: a node takes the next number when it is created,
// its entries are filled in index order 0..3, and a child's whole subtree is
// numbered when its entry is filled. That rule fixes every entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codebooks.h"

// Checks the book's codewords: the number of codewords, the longest length,
// every code fitting its length, prefix-freeness and completeness (Kraft sum
// exactly 1). Returns false with a message naming the fault.
bool huffman_check_book(const huffman_book_info *b, std::string *error);

// Checks the book (as above), builds its tree into *tree (4 entries a node)
// and checks the node count against b->tree_nodes. Returns false with a
// message on any failure.
bool huffman_build_tree(const huffman_book_info *b, std::vector<uint16_t> *tree, std::string *error);

// The whole source file of the decoder's packed trees and codebook_table, for
// all twelve books; false with a message when any book fails its checks.
bool huffman_trees_source(std::string *source, std::string *error);
