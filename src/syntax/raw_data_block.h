#pragma once

#include <cstdint>

#include "base/q31.h"
#include "syntax/decoder_core.h"

namespace aacdec {

// The error check a transport hands the block decoder with each block: when
// crc_present is nonzero the running CRC starts at crc_header (the register
// after the transport header) and must end at crc_expected.
struct block_check {
  int8_t crc_present;
  uint16_t crc_expected;
  uint16_t crc_header;
};

// Decodes one raw data block from core->reader; writes 1024 time samples per
// channel slot at the start of planes + 2048*slot. Returns the status.
int32_t decode_raw_data_block(decoder_core *core, q31 *planes, const block_check *check,
                              uint32_t *channel_count);

}  // namespace aacdec
