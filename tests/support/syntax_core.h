// A decoder instance for driving the raw data block decoder directly.
#pragma once

#include <cstdint>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "support/opened_instance.h"
#include "syntax/raw_data_block.h"

using namespace aacdec;

struct decoder_instance : opened_instance {
  uint32_t channels = 0;

  decoder_instance() {
    core->info->sampling_frequency_index = 4;  // 44100 Hz
    core->info->sample_rate = 44100;
  }

  // Decodes one block from bit start of bytes (a window of bytes.size()).
  int32_t decode(const std::vector<uint8_t> &bytes, uint32_t start = 0, int8_t crc_present = 0,
                 uint16_t crc_expected = 0, uint16_t crc_header = 0) {
    br_init(core->reader, bytes.data(), (uint32_t)bytes.size());
    br_skip(core->reader, start);
    const block_check check = {crc_present, crc_expected, crc_header};
    return decode_raw_data_block(core, sample_area_of(&ctx), &check, &channels);
  }
  int64_t position() const { return core->reader->bits_used; }
};
