#pragma once

#include <cstdint>

#include "base/q31.h"
#include "syntax/decoder_core.h"

// Decodes one raw data block from core->reader; writes 1024 time samples per
// channel slot at the start of planes + 2048*slot. Returns the status.
int32_t decode_raw_data_block(decoder_core *core, q31 *planes, int8_t crc_present,
                              uint16_t crc_expected, uint16_t crc_header,
                              uint32_t *channel_count);
