// libFuzzer target: feeds arbitrary bytes through the public API the way a
// host does (6176 readable bytes at input, advancing by the returned count)
// and checks the result fields for consistency. The first byte picks the
// stream form: detection, or the raw format at one of the twelve rates (or
// an out-of-table rate).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aacdec.h"

namespace {
const int32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                            16000, 12000, 11025, 8000,  7350,  0,     44101, -5};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  std::vector<uint64_t> mem(AACDEC_MIN_MEM_SIZE / 8 + 1);
  aacdec_ctx ctx{};
  ctx.work_mem = mem.data();
  ctx.work_mem_size = AACDEC_MIN_MEM_SIZE;
  const bool raw = (mode & 0x80) != 0;
  ctx.format = raw ? AACDEC_FORMAT_RAW : AACDEC_FORMAT_DETECT;
  aacdec_setup(&ctx);
  aacdec_open(&ctx);
  if (raw) ctx.sample_rate = kRates[mode & 15];

  // The stream followed by a full window of padding, as the host contract asks.
  std::vector<uint8_t> input(size + AACDEC_INPUT_WINDOW, 0);
  if (size) std::memcpy(input.data(), data, size);
  std::vector<int16_t> pcm(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH);

  size_t pos = 0;
  int stalls = 0;
  while (pos < size && stalls < 4) {
    ctx.input = input.data() + pos;
    ctx.pcm_out = pcm.data();
    const int32_t frames_before = ctx.frame_count;
    const uint32_t used = aacdec_decode(&ctx);
    if (used != ctx.bytes_consumed) abort();
    if (ctx.frame_ready) {
      if (ctx.channels < 1 || ctx.channels > AACDEC_MAX_CHANNELS) abort();
      if (ctx.frame_length != AACDEC_FRAME_LENGTH) abort();
      if (ctx.frame_count != frames_before + 1) abort();
    } else if (ctx.frame_count != frames_before) {
      abort();
    }
    if (used > AACDEC_INPUT_WINDOW) abort();
    stalls = used == 0 ? stalls + 1 : 0;
    pos += used;
  }
  return 0;
}
