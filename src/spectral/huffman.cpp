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

// The escapes of a book-11 pair whose codeword and signs are taken: each
// value of magnitude 16 in v[0..1] is replaced by its escaped magnitude with
// its sign. Returns the pair's largest magnitude, or -1 for an escape beyond
// 8191.
__attribute__((noinline)) int32_t escapes_of_pair(bit_cursor &c, bit_reader *br, int32_t *v) {
  uint32_t m = 0;
  for (int k = 0; k < 2; ++k) {
    const uint32_t a = magnitude(v[k]);
    if (a == 16) {
      const int32_t x = escape_magnitude(c, br);
      if (x < 0) return -1;
      v[k] = v[k] < 0 ? -x : x;
      if ((uint32_t)x > m) m = (uint32_t)x;
    } else if (a > m) {
      m = a;
    }
  }
  return (int32_t)m;
}

// One codeword of book cb through the first-level table at the cursor,
// which can peek: the codewords longer than the table and those whose sign
// bits go past the whole-codeword index. One copy for every book (the path
// is rare). Writes the values to q and returns their largest magnitude, or
// -1 for an escape beyond 8191.
__attribute__((noinline)) int32_t decode_codeword_slow(bit_cursor &c, bit_reader *br, const huffman_tables *tables,
                                                      int cb, int32_t *q) {
  const codebook_info *info = &codebook_table[cb];
  const int d = info->dimension;
  const uint32_t b = info->bits, mask = (1u << b) - 1u;
  const int32_t o = info->offset;
  const uint64_t w = bc_peek64(c);
  uint32_t e = tables->entry[cb - 1][w >> kTableShift];
  if ((e & 31) == 0) e = huffman_long_codeword(huffman_tree(&tables->trees, cb), e, w);
  // Length and packed value sit where both kinds of entry keep them.
  const uint32_t length = e & 31;
  const uint32_t v = (e >> 8) & 0x3FF;
  uint64_t signs = w << length;  // the sign bits, first bit highest
  uint32_t m = 0;
  for (int k = 0; k < d; ++k) {
    int32_t x = (int32_t)((v >> (k * b)) & mask) - o;
    const uint32_t a = magnitude(x);
    if (o == 0 && x != 0) {
      if (signs >> 63) x = -x;
      signs <<= 1;
      c.pos += 1;
    }
    if (a > m) m = a;
    q[k] = x;
  }
  c.pos += length;
  if (cb == 11 && m == 16) return escapes_of_pair(c, br, q);
  return (int32_t)m;
}

// The bands b0 .. b1-1 of a section of a book with dimension D (ESC: book
// 11), band b at lines + off[b] with off[b+1] - off[b] lines, its largest
// magnitude to max_mag[b]. The cursor lives in locals across the section; a
// codeword with its signs in the whole-codeword index is one lookup and one
// store, the others take the slow path above.
template <int D, bool ESC>
int32_t decode_section_table(bit_cursor &cursor, bit_reader *br, const huffman_tables *tables, int cb,
                             int32_t *lines, const int16_t *off, int b0, int b1, uint32_t *max_mag) {
  const uint16_t *meta = huffman_whole_meta(&tables->whole, cb);
  const uint64_t *whole = huffman_whole_values(&tables->whole, cb);
  constexpr uint32_t shift = 64 - (ESC ? HUFFMAN_WHOLE_BITS_ESC : HUFFMAN_WHOLE_BITS);
  // The position in a register of its own: the cursor record is only
  // built for the slow path, so its address never pins the position to
  // memory.
  const uint8_t *const start = cursor.start;
  const uint64_t peek_end = cursor.peek_end;
  uint64_t pos = (uint64_t)cursor.pos;
  for (int b = b0; b < b1; ++b) {
    int32_t *const band = lines + off[b];
    const int n = off[b + 1] - off[b];
    uint32_t peak = 0;
    int32_t *out = band;
    int32_t *const last = band + (n - D);  // the last group's first line
    for (; out <= last; out += D) {
      if (pos >= peek_end) break;  // also for a negative position
      uint64_t w;
      memcpy(&w, start + (pos >> 3), 8);
      const uint32_t x = (uint32_t)((__builtin_bswap64(w) << (pos & 7)) >> shift);
      const uint32_t m = meta[x];
      if (__builtin_expect(m != 0, 1)) {
        memcpy(out, whole + (size_t)x * (D / 2), 4 * D);
        pos += m & 31;
        if (ESC && (m & HUFFMAN_WHOLE_ESCAPE)) {
          bit_cursor c{start, (int64_t)pos, peek_end};
          const int32_t p = escapes_of_pair(c, br, out);
          pos = (uint64_t)c.pos;
          if (p < 0) {  // the failing group is left as it was, zero
            out[0] = out[1] = 0;
            cursor.pos = (int64_t)pos;
            return 2;
          }
          if ((uint32_t)p > peak) peak = (uint32_t)p;
          continue;
        }
        const uint32_t p = m >> 8;
        peak = p > peak ? p : peak;
        continue;
      }
      bit_cursor c{start, (int64_t)pos, peek_end};
      int32_t q[D];
      const int32_t p = decode_codeword_slow(c, br, tables, cb, q);
      pos = (uint64_t)c.pos;
      if (p < 0) {
        cursor.pos = (int64_t)pos;
        return 2;
      }
      for (int k = 0; k < D; ++k) out[k] = q[k];
      if ((uint32_t)p > peak) peak = (uint32_t)p;
    }
    if (out <= last) {  // the rest where the cursor cannot peek: the tree walk
      br_skip(br, (int64_t)pos - br->bits_used);
      const int32_t st = huffman_decode_band_walk(br, huffman_tree(&tables->trees, cb), &codebook_table[cb], cb,
                                                  band, (int)(out - band), n, peak, &max_mag[b]);
      pos = (uint64_t)br->bits_used;
      if (st != 0) {
        cursor.pos = (int64_t)pos;
        return st;
      }
      continue;
    }
    max_mag[b] = peak;
  }
  cursor.pos = (int64_t)pos;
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

int32_t decode_spectral_section(bit_cursor &c, bit_reader *br, int cb, int32_t *lines, const int16_t *off, int b0,
                                int b1, uint32_t *max_mag, const huffman_tables *tables) {
  if ((unsigned)(cb - 1) > 10u) return 2;  // as above
  if (cb <= 4) return decode_section_table<4, false>(c, br, tables, cb, lines, off, b0, b1, max_mag);
  if (cb == 11) return decode_section_table<2, true>(c, br, tables, cb, lines, off, b0, b1, max_mag);
  return decode_section_table<2, false>(c, br, tables, cb, lines, off, b0, b1, max_mag);
}

int32_t decode_spectral_band(bit_cursor &c, bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag,
                             const huffman_tables *tables) {
  // A section of one band at line 0 (n is a band's width, at most 1024).
  const int16_t off[2] = {0, (int16_t)n};
  return decode_spectral_section(c, br, cb, lines, off, 0, 1, max_mag, tables);
}

int32_t decode_spectral_band(bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag,
                             const huffman_tables *tables) {
  bit_cursor c = br_cursor(br);
  const int32_t st = decode_spectral_band(c, br, cb, lines, n, max_mag, tables);
  br_sync(br, c);
  return st;
}

}  // namespace aacdec
