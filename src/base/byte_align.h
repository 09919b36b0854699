// Byte alignment counted from a reference position (a bits_used value: the
// start of a raw data block, of a header or configuration, or the last
// alignment), not from the start of the input buffer.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"

namespace aacdec {

// Skips to the next byte boundary counted from *reference and moves the
// reference there.
static inline void byte_align(bit_reader *br, int64_t *reference) {
  const int64_t d = ((br->bits_used - *reference) % 8 + 8) % 8;
  if (d != 0) br_skip(br, 8 - d);
  *reference = br->bits_used;
}

}  // namespace aacdec
