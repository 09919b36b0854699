// The two-bit tree walk through the bit reader: scale-factor differences and
// spectral bands wherever the lookup tables cannot peek (near and past the
// window's end), and everything when no tables are given.
#include "spectral/huffman.h"

namespace aacdec {

int32_t decode_scale_factor_diff(bit_reader *br, const huffman_trees *trees) {
  return (int32_t)huffman_decode(br, huffman_tree(trees, 12)) - 60;
}

// Magnitude of an escaped codebook-11 value: N ones, a zero, then an
// (N+4)-bit word, giving 2^(N+4) + word. Returns -1 for a prefix of more than
// eight ones, since no magnitude above 8191 is allowed: the prefix is read up
// to its zero and the word is not read. A prefix that runs to the end of the
// input fails there.
int32_t huffman_escape_magnitude(bit_reader *br) {
  uint32_t n = 0;
  while (br_read(br, 1)) {
    ++n;
    if (br->bits_left < 0) return -1;
  }
  if (n > 8) return -1;
  return (int32_t)((1u << (n + 4)) + br_read(br, n + 4));
}

namespace {

// Applies the sign bits of an unsigned book, one per nonzero value in line
// order (1 = negative). They are consecutive, so they are read at once.
inline void apply_signs(bit_reader *br, int32_t *q, int d) {
  uint32_t nz = 0;
  for (int k = 0; k < d; ++k) nz += q[k] != 0;
  if (nz == 0) return;
  const uint32_t s = br_read(br, nz);
  for (int k = 0; k < d; ++k) {
    if (q[k] == 0) continue;
    if ((s >> --nz) & 1) q[k] = -q[k];
  }
}

inline uint32_t magnitude(int32_t v) { return v < 0 ? (uint32_t)-v : (uint32_t)v; }

}  // namespace

// Groups from line i on; peak is the largest magnitude of the groups before i.
int32_t huffman_decode_band_walk(bit_reader *br, const uint16_t *tree, const codebook_info *info, int cb,
                                 int32_t *lines, int i, int n, uint32_t peak, uint32_t *max_mag) {
  const uint32_t b = info->bits;
  const uint32_t mask = (1u << b) - 1u;
  const int32_t o = info->offset;
  const int d = info->dimension;

  for (; i + d <= n; i += d) {
    const uint32_t v = huffman_decode(br, tree);
    int32_t q[4];
    for (int k = 0; k < d; ++k) q[k] = (int32_t)((v >> (k * b)) & mask) - o;
    if (o == 0) {
      apply_signs(br, q, d);
      if (cb == 11) {
        for (int k = 0; k < 2; ++k) {
          if (magnitude(q[k]) != 16) continue;
          const int32_t m = huffman_escape_magnitude(br);
          if (m < 0) return 2;
          q[k] = q[k] < 0 ? -m : m;
        }
      }
    }
    for (int k = 0; k < d; ++k) {
      if (q[k] == 0) continue;
      lines[i + k] = q[k];
      const uint32_t m = magnitude(q[k]);
      if (m > peak) peak = m;
    }
  }
  *max_mag = peak;
  return 0;
}

}  // namespace aacdec
