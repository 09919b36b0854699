// Byte alignment inside a raw data block, counted from a reference position
// (the reader's bits_left at the block start or at the last alignment), not
// from the start of the input buffer.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"

static inline void block_byte_align(bit_reader *br, int64_t *reference) {
  const int64_t n = *reference - br->bits_left;  // bits read since the reference
  const int64_t d = ((n % 8) + 8) % 8;
  if (d != 0) br_skip(br, 8 - d);
  *reference = br->bits_left;
}
