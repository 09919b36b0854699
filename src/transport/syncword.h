// The byte-wise syncword search shared by ADTS (0xFFF, 12 bits) and LOAS
// (0x2B7, 11 bits).
#pragma once

#include <cstdint>

#include "base/bit_reader.h"

namespace aacdec {

// Searches byte by byte from the reader's position, which holds at least
// `bits` bits, for the syncword `word` of `bits` (9..16) bits. True with the
// reader just after it; false once fewer than `bits` bits are left, with the
// reader at the byte where the search stopped.
static inline bool find_syncword(bit_reader *br, uint32_t word, uint32_t bits) {
  const uint32_t rest = bits - 8;
  for (;;) {
    uint32_t v = br_read(br, 8) << rest;
    v |= br_read(br, rest);
    if (v == word) return true;
    br_skip(br, -(int64_t)rest);
    if (br->bits_left < (int64_t)bits) return false;
  }
}

}  // namespace aacdec
