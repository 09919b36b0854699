// A decoder instance for driving the raw data block decoder directly.
#pragma once

#include <cstdint>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "syntax/raw_data_block.h"

using namespace aacdec;

struct decoder_instance {
  std::vector<uint64_t> mem;
  aacdec_ctx ctx{};
  decoder_core *core = nullptr;
  uint32_t channels = 0;

  decoder_instance() : mem(800000 / 8) {
    ctx.work_mem = mem.data();
    ctx.work_mem_size = 800000;
    aacdec_setup(&ctx);
    aacdec_open(&ctx);
    core = stream_context_of(&ctx)->core;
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
