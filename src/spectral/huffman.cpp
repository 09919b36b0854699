// Spectral bands and scale-factor differences through the first-level lookup
// tables (built in huffman_tables.cpp).
#include "spectral/huffman.h"

namespace aacdec {

namespace {

inline uint32_t magnitude(int32_t v) { return v < 0 ? (uint32_t)-v : (uint32_t)v; }

constexpr uint32_t kTableShift = 64 - HUFFMAN_TABLE_BITS;

// Magnitude of an escape through the cursor: N ones (N at most 8), a zero and
// an (N+4)-bit word, all inside one peek. Longer prefixes and positions the
// cursor cannot peek at go through the reader.
inline int32_t escape_magnitude(bit_cursor &c, bit_reader *br) {
  if (bc_can_peek(c)) {
    const uint64_t w = bc_peek64(c);
    const uint32_t ones = (uint32_t)__builtin_clzll(~w | 1u);
    if (ones <= 8) {
      const uint32_t word = (uint32_t)((w << (ones + 1)) >> (64 - (ones + 4)));
      c.pos += 2 * ones + 5;
      return (int32_t)((1u << (ones + 4)) + word);
    }
  }
  br_sync(br, c);
  const int32_t m = huffman_escape_magnitude(br);
  c.pos = br->bits_used;
  return m;
}

// One band through the table of a book with dimension D, B bits per value and
// offset O (0: unsigned, sign bits follow the codeword); ESC: book 11.
template <int D, uint32_t B, int32_t O, bool ESC>
int32_t decode_band_table(bit_cursor &c, bit_reader *br, const huffman_tables *tables, const huffman_trees *trees,
                          int cb, int32_t *lines, int n, uint32_t *max_mag) {
  const uint32_t *table = tables->entry[cb - 1];
  constexpr uint32_t mask = (1u << B) - 1u;
  uint32_t peak = 0;
  int i = 0;
  for (; i + D <= n; i += D) {
    if (!bc_can_peek(c)) break;
    const uint64_t w = bc_peek64(c);
    uint32_t e = table[w >> kTableShift];
    if (__builtin_expect((e & 31) == 0, 0)) {
      const uint32_t lv = huffman_long_codeword(huffman_tree(trees, cb), e, w);
      e = huffman_table_entry(D, B, O, lv & 31, lv >> 8);
    }
    const uint32_t length = e & 31;
    const uint32_t v = e >> 8;
    int32_t q[D];
    if (O == 0) {
      // The values as 8-bit lanes; a negative magnitude m becomes
      // (m ^ 0xFF) + 1 in its lane, and no lane carries into the next (zero
      // lanes are never negated).
      const uint32_t magnitudes =
          D == 4 ? tables->quad_lanes[0][v & 0xFF] : (v & mask) | ((v >> B) & mask) << 8;
      const uint32_t next4 = (uint32_t)((w << length) >> 60);
      const uint32_t neg = tables->sign_lanes[((e >> 14) & 0xF0) | next4];
      const uint32_t lanes = (magnitudes ^ neg) + (neg & 0x01010101u);
      for (int k = 0; k < D; ++k) q[k] = (int8_t)(lanes >> (8 * k));
      c.pos += length + ((e >> 5) & 7);
    } else if (D == 4) {
      const uint32_t lanes = tables->quad_lanes[1][v & 0xFF];
      for (int k = 0; k < D; ++k) q[k] = (int8_t)(lanes >> (8 * k));
      c.pos += length;
    } else {
      for (int k = 0; k < D; ++k) q[k] = (int32_t)((v >> (k * B)) & mask) - O;
      c.pos += length;
    }
    uint32_t m = e >> 26;
    if (ESC && __builtin_expect(m == 16, 0)) {
      for (int k = 0; k < 2; ++k) {
        if (magnitude(q[k]) != 16) continue;
        const int32_t x = escape_magnitude(c, br);
        if (x < 0) return 2;
        q[k] = q[k] < 0 ? -x : x;
        if ((uint32_t)x > m) m = (uint32_t)x;
      }
    }
    for (int k = 0; k < D; ++k) lines[i + k] = q[k];
    if (m > peak) peak = m;
  }
  if (i + D <= n) {  // the rest where the cursor cannot peek: the tree walk
    br_sync(br, c);
    const int32_t st =
        huffman_decode_band_walk(br, huffman_tree(trees, cb), &codebook_table[cb], cb, lines, i, n, peak, max_mag);
    c.pos = br->bits_used;
    return st;
  }
  *max_mag = peak;
  return 0;
}

}  // namespace

uint32_t huffman_long_codeword(const uint16_t *tree, uint32_t entry, uint64_t w) {
  uint32_t node = entry >> 8;
  uint32_t p = HUFFMAN_TABLE_BITS;
  for (;;) {
    const uint16_t t = tree[4 * node + ((w >> (62 - p)) & 3)];
    p += 2;
    if (t & 1) return (p - ((t >> 1) & 1)) | ((uint32_t)(t >> 2) << 8);
    node = t >> 2;
  }
}

int32_t decode_spectral_band_walk(bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag,
                                  const huffman_trees *trees) {
  // Only books 1..11 carry spectral codewords; anything else is a broken
  // stream, never a tree walk through an empty descriptor.
  if ((unsigned)(cb - 1) > 10u) return 2;
  return huffman_decode_band_walk(br, huffman_tree(trees, cb), &codebook_table[cb], cb, lines, 0, n, 0, max_mag);
}

int32_t decode_spectral_band(bit_cursor &c, bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag,
                             const huffman_tables *tables) {
  if ((unsigned)(cb - 1) > 10u) return 2;  // as above
  const huffman_trees *trees = &tables->trees;
  switch (cb) {
    case 1:
    case 2:
      return decode_band_table<4, 2, 1, false>(c, br, tables, trees, cb, lines, n, max_mag);
    case 3:
    case 4:
      return decode_band_table<4, 2, 0, false>(c, br, tables, trees, cb, lines, n, max_mag);
    case 5:
    case 6:
      return decode_band_table<2, 4, 4, false>(c, br, tables, trees, cb, lines, n, max_mag);
    case 11:
      return decode_band_table<2, 5, 0, true>(c, br, tables, trees, cb, lines, n, max_mag);
    default:
      return decode_band_table<2, 4, 0, false>(c, br, tables, trees, cb, lines, n, max_mag);
  }
}

int32_t decode_spectral_band(bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag,
                             const huffman_tables *tables) {
  bit_cursor c = br_cursor(br);
  const int32_t st = decode_spectral_band(c, br, cb, lines, n, max_mag, tables);
  br_sync(br, c);
  return st;
}

}  // namespace aacdec
