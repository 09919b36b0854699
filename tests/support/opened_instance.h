// An opened decoder instance over working memory of its own, for tests and
// benchmarks: set up and opened in the stream form given (the raw form at
// raw_rate), with a PCM buffer for the largest frame, and the decoder core
// inside it at hand.
#pragma once

#include <cstdint>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"

struct opened_instance {
  std::vector<uint64_t> mem;
  std::vector<int16_t> pcm;
  aacdec_ctx ctx{};
  aacdec::decoder_core *core = nullptr;

  explicit opened_instance(int32_t format = AACDEC_FORMAT_DETECT, int32_t raw_rate = 0,
                           uint32_t mem_size = aacdec::WORK_MEM_RECOMMENDED_SIZE)
      : mem(mem_size / 8 + 1), pcm(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH) {
    ctx.work_mem = mem.data();
    ctx.work_mem_size = mem_size;
    ctx.format = format;
    aacdec_setup(&ctx);
    aacdec_open(&ctx);
    if (raw_rate) ctx.sample_rate = raw_rate;
    ctx.pcm_out = pcm.data();
    if (aacdec::instance_is_open(&ctx)) core = aacdec::stream_context_of(&ctx)->core;
  }
  // The context refers to the instance's own memory.
  opened_instance(const opened_instance &) = delete;
  opened_instance &operator=(const opened_instance &) = delete;
};
