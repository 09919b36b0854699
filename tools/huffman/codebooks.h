// The twelve Huffman codebooks of AAC as plain data: for every codebook index
// its codeword and codeword length, plus the shape of each book.
//
// This is host-side data. The decoder library never links it: the library
// carries only the decoding trees generated from it, packed (src/tables/
// huffman_trees.cpp, written by gen_huffman_trees) and expanded at open.
// Tests use it to check those trees and to Huffman-encode bitstreams.
//
// Book numbers are those of the decoder's codebook_table:
//   1..11  the spectrum codebooks,
//   12     the scale-factor codebook (121 codewords).
// Any other number is not a book (huffman_book() returns nullptr).
//
// Codebook index. A book's codewords are listed by the standard's index:
//   scale factors   index = difference + 60, difference -60..60
//   quadruple books index = 27*a(w) + 9*a(x) + 3*a(y) + a(z)
//   pair books      index = m*a(y) + a(z)
// where a(v) = v + offset (offset = largest absolute value for signed books,
// 0 for unsigned books) and m = modulus (9, 8, 13 or 17). w (or y for pairs)
// is the first spectral line of the group. Unsigned books code magnitudes;
// each nonzero magnitude is followed in the stream by one sign bit
// (1 = negative), in line order, after the codeword. In book 11 magnitude 16
// is the escape: after both sign bits, each escaped value (first line first)
// is followed by its escape sequence, N ones, a zero and an (N+4)-bit word,
// coding the magnitude 2^(N+4) + word (N = 0..8, so 16..8191).
//
// Codeword bits. A codeword of length L is the L low bits of `code`, sent
// most significant bit first: code 0x9 with length 4 is the bit string 1001.
//
// Example, encoding the pair (-3, 5) with book 7:
//   const huffman_book_info *b = huffman_book(7);
//   int v[2] = {3, 5};                              // magnitudes
//   int i = huffman_values_to_index(b, v);          // 8*3 + 5 = 29
//   put_bits(b->codes[i], b->lengths[i]);           // the codeword
//   put_bits(1, 1); put_bits(0, 1);                 // signs of -3 and 5
#pragma once

#include <cstdint>

struct huffman_book_info {
  int number;              // 1..11 spectrum books, 12 scale factors
  int dimension;           // values per codeword: 4, 2 (1 for scale factors)
  int bits;                // bits per value in the decoder's packed leaf value
  int offset;              // added to a value before packing; 0 = unsigned book
  bool is_unsigned;        // magnitudes plus sign bits (offset == 0)
  int largest_value;       // largest absolute value (16 = escape in book 11)
  int modulus;             // radix of the codebook index (see above)
  int count;               // number of codewords (81, 64, 169, 289 or 121)
  int longest;             // longest codeword length
  int tree_nodes;          // nodes of the decoder's two-bit decoding tree
  const uint32_t *codes;   // codes[i]: codeword of index i (low lengths[i] bits)
  const uint8_t *lengths;  // lengths[i]: its length in bits, 1..19
};

// Book 1..12, or nullptr for any other number.
const huffman_book_info *huffman_book(int book);

// Values of codebook index i (0 <= i < count), first line first: signed
// values for signed books, magnitudes (0..largest_value) for unsigned books,
// the difference -60..60 for the scale-factor book. Writes dimension values
// and returns dimension.
int huffman_index_to_values(const huffman_book_info *b, int index, int *values);

// Inverse of huffman_index_to_values: the index of `dimension` values (signed
// for signed books, magnitudes for unsigned ones, the difference for scale
// factors), or -1 when a value is out of the book's range.
int huffman_values_to_index(const huffman_book_info *b, const int *values);

// The packed leaf value the decoder's tree holds for index i: for spectrum
// books the values plus offset, the first line in the lowest `bits` bits; for
// the scale-factor book the index itself.
uint32_t huffman_packed_value(const huffman_book_info *b, int index);
