// ADTS error check: CRC-16 (polynomial 0x8005, MSB first, initial 0xFFFF,
// no reflection, no final XOR) over the header and the protected regions of
// the raw data block.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"

namespace aacdec {

struct crc_region {
  int32_t limit;      // most bits protected; 0 means no limit
  int32_t covered;    // bits read from the region's start to its end
  bit_reader start;   // the reader as it stood when the region began
  uint8_t reserved[24];
};
#if UINTPTR_MAX > 0xFFFFFFFFu  // the sizes with 64-bit pointers (wasm32 has 32-bit ones)
static_assert(sizeof(crc_region) == 80, "crc_region is 80 bytes");
#endif

struct crc_state {
  int32_t enabled;
  uint16_t pending;
  crc_region *regions[5];
};

// Reads n bits through reader and feeds them into the 16-bit register: whole
// bytes eight bits at a time, the remaining bits one at a time. The ADTS header
// and the protected regions of a raw data block both go through it.
uint16_t crc_update_bits(uint16_t reg, bit_reader *reader, uint32_t n);
int crc_begin_region(crc_state *state, const bit_reader *reader, int32_t limit);
void crc_end_region(crc_state *state, int index, const bit_reader *reader);
uint16_t crc_fold_regions(crc_state *state, uint16_t reg);

}  // namespace aacdec
