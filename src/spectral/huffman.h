// Huffman decoding of scale factors and spectral values from constant
// two-bit decoding trees.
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

// Scale-factor difference -60..60.
int32_t decode_scale_factor_diff(bit_reader *br);

// Decodes n lines (a multiple of the book's dimension) with codebook cb 1..11
// into lines (already zero; only nonzero values are written). On success
// returns 0 and stores the band's largest magnitude in *max_mag; returns 2
// when an escape exceeds 8191 (or cb is not 1..11; nothing is read then).
int32_t decode_spectral_band(bit_reader *br, int cb, int32_t *lines, int n, uint32_t *max_mag);

}  // namespace aacdec
