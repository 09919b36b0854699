// Huffman decoding of scale factors and spectral values from the two-bit
// decoding trees expanded at open.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"
#include "tables/huffman_trees.h"

namespace aacdec {


// Walks a tree two bits per step; returns the packed value of the codeword
// and leaves the reader just after it.
static inline uint32_t huffman_decode(bit_reader *br, const uint16_t *tree) {
  uint32_t node = 0;
  for (;;) {
    const uint16_t entry = tree[4 * node + br_read(br, 2)];
    if ((entry & 1) == 0) {
      node = entry >> 2;
      continue;
    }
    if (entry & 2) {
      // Give the second bit back. It is still in the cache (a two-bit take
      // leaves at most 14 unread bits of 16), so this equals br_skip(br, -1)
      // without reloading a byte; overrun is unchanged by it.
      br->cached_bits = (uint8_t)(br->cached_bits + 1);
      br->bits_left += 1;
      br->bits_used -= 1;
    }
    return entry >> 2;
  }
}

// First-level lookup tables, one per book, built from the trees at open into
// the working memory. The entry of a book is selected by the next
// HUFFMAN_TABLE_BITS bits of the stream:
//   bits 0..4    codeword length, 0 when the codeword is longer than the table
//   codeword not longer than the table:
//   bits 5..7    number of sign bits (nonzero values of an unsigned book)
//   bits 8..17   the packed value of the tree's leaf
//   bits 18..21  unsigned books: which values are nonzero (bit k for value k)
//   bits 26..30  the largest magnitude of the values
//   longer codeword: bits 8..31 the tree node reached after the table's bits
//                (an even count), where the two-bit walk goes on.
constexpr int HUFFMAN_TABLE_BITS = 8;
static_assert(HUFFMAN_TABLE_BITS % 2 == 0, "long codewords continue the two-bit walk");
// The trees the tables are built from come with them, for the codewords
// longer than the tables and for the walk near the window's end.
// Whole-codeword tables of the spectrum books: indexed by the next
// huffman_whole_bits(cb) bits, an entry holds the signed values of a
// codeword whose codeword and sign bits all lie in those bits, as the 32-bit
// lines they become (the first line in the low word), and in meta the bits
// it takes, signs included (bits 0..4), and its largest magnitude (from bit
// 8 on); in book 11 HUFFMAN_WHOLE_ESCAPE marks a codeword with a value of
// magnitude 16, whose escapes follow the sign bits. meta is 0 where the
// codeword or its signs go past the index: those go through the first-level
// table. Book 11, whose codewords are the longest, has a wider index.
constexpr int HUFFMAN_WHOLE_BITS = 8;
constexpr int HUFFMAN_WHOLE_BITS_ESC = 11;
constexpr uint16_t HUFFMAN_WHOLE_ESCAPE = 0x8000;
constexpr int huffman_whole_bits(int cb) { return cb == 11 ? HUFFMAN_WHOLE_BITS_ESC : HUFFMAN_WHOLE_BITS; }
struct huffman_whole_tables {
  uint64_t quad[4][1u << HUFFMAN_WHOLE_BITS][2];   // books 1..4 at cb-1
  uint64_t pair[6][1u << HUFFMAN_WHOLE_BITS];      // books 5..10 at cb-5
  uint64_t pair_esc[1u << HUFFMAN_WHOLE_BITS_ESC];  // book 11
  uint16_t meta[10][1u << HUFFMAN_WHOLE_BITS];     // books 1..10 at cb-1
  uint16_t meta_esc[1u << HUFFMAN_WHOLE_BITS_ESC];  // book 11
};
// The meta and value rows of book cb (1..11).
static inline uint16_t *huffman_whole_meta(huffman_whole_tables *t, int cb) {
  return cb == 11 ? t->meta_esc : t->meta[cb - 1];
}
static inline const uint16_t *huffman_whole_meta(const huffman_whole_tables *t, int cb) {
  return cb == 11 ? t->meta_esc : t->meta[cb - 1];
}
static inline uint64_t *huffman_whole_values(huffman_whole_tables *t, int cb) {
  return cb <= 4 ? &t->quad[cb - 1][0][0] : cb == 11 ? t->pair_esc : t->pair[cb - 5];
}
static inline const uint64_t *huffman_whole_values(const huffman_whole_tables *t, int cb) {
  return huffman_whole_values(const_cast<huffman_whole_tables *>(t), cb);
}
struct huffman_tables {
  uint32_t entry[12][1u << HUFFMAN_TABLE_BITS];  // books 1..11 at cb-1, the scale-factor book at 11
  huffman_whole_tables whole;
  huffman_trees trees;
};

// Expands the trees, then builds the tables from them.
void huffman_build_tables(huffman_tables *t);

// Table entry of a codeword of the given length and packed value, for a book
// of dimension d, b bits per value and offset o.
constexpr uint32_t huffman_table_entry(int d, uint32_t b, int32_t o, uint32_t length, uint32_t v) {
  const uint32_t mask = (1u << b) - 1u;
  uint32_t e = length | (v << 8);
  uint32_t signs = 0, peak = 0;
  for (int k = 0; k < d; ++k) {
    const int32_t value = (int32_t)((v >> (k * b)) & mask) - o;
    const uint32_t m = value < 0 ? (uint32_t)-value : (uint32_t)value;
    if (o == 0 && m != 0) {
      e |= 1u << (18 + k);
      signs++;
    }
    if (m > peak) peak = m;
  }
  return e | (signs << 5) | (peak << 26);
}

// Scale-factor difference -60..60.
int32_t decode_scale_factor_diff(bit_reader *br, const huffman_trees *trees);

// The tree walk through the reader, for the groups of a band from line i on
// (peak: the largest magnitude before i), and the magnitude of a codebook-11
// escape (-1 beyond 8191).
int32_t huffman_decode_band_walk(bit_reader *br, const uint16_t *tree, const codebook_info *info, int cb,
                                 int32_t *lines, int i, int n, uint32_t peak, uint32_t *max_mag);
int32_t huffman_escape_magnitude(bit_reader *br);

// A codeword longer than the table: continues the two-bit walk of tree from
// the node of the table entry, over the peeked bits w. Returns the codeword
// length in bits 0..4 and the packed value from bit 8 on.
uint32_t huffman_long_codeword(const uint16_t *tree, uint32_t entry, uint64_t w);

// The same difference through the tables, from a cursor (bit_reader.h) that
// stays in registers across the scale factors; where the cursor cannot peek
// it moves the reader there and decodes with the tree walk.
__attribute__((always_inline)) static inline int32_t decode_scale_factor_diff(bit_cursor &c, bit_reader *br,
                                                                              const huffman_tables *t) {
  if (bc_can_peek(c)) {
    const uint64_t w = bc_peek64(c);
    uint32_t e = t->entry[11][w >> (64 - HUFFMAN_TABLE_BITS)];
    if ((e & 31) == 0) e = huffman_long_codeword(huffman_tree(&t->trees, 12), e, w);
    c.pos += e & 31;
    return (int32_t)((e >> 8) & 0x3FF) - 60;
  }
  br_sync(br, c);
  const int32_t d = decode_scale_factor_diff(br, &t->trees);
  c.pos = br->bits_used;
  return d;
}

// Decodes n lines (a multiple of the book's dimension) with codebook cb 1..11
// into lines, which must be zero on entry (zero values may or may not be
// written). On success returns 0 and stores the band's largest magnitude in
// *max_mag; returns 2 when an escape exceeds 8191 (or cb is not 1..11;
// nothing is read then). With tables the codewords are looked up wherever
// the window allows a 64-bit peek (and the trees walked elsewhere); values
// and bits read are the same as with the tree walk alone
// (decode_spectral_band_walk).
int32_t decode_spectral_band(bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag,
                             const huffman_tables *tables);
// The same through a cursor held across the bands of a spectrum, so that the
// reader is not moved band by band: c is at the reader's position or ahead of
// it on entry, and after the band (or where an error stopped) on return; the
// reader moves only where the tree walk runs. br_sync(br, c) once at the end.
int32_t decode_spectral_band(bit_cursor &c, bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag,
                             const huffman_tables *tables);
// The bands b0 .. b1-1 of a section with book cb in one call, the cursor
// held in registers across them: band b is lines + off[b] with off[b+1] -
// off[b] lines (each zero on entry), its largest magnitude goes to
// max_mag[b]. Status as decode_spectral_band; at an error the bands from
// the failing one on are left out of max_mag.
int32_t decode_spectral_section(bit_cursor &c, bit_reader *br, int cb, int32_t *lines, const int16_t *off, int b0,
                                int b1, uint32_t *max_mag, const huffman_tables *tables);
int32_t decode_spectral_band_walk(bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag,
                                  const huffman_trees *trees);

}  // namespace aacdec
