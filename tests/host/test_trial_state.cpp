// A trial decode in the streaming library saves and restores only the first
// AACDEC_MIN_MEM_SIZE bytes of the working memory: the core's layout ends
// there, and it never touches the rest of the recommended block. Checked by
// decoding clean and damaged streams on a block whose tail holds a pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "aacdec.h"
#include "support/reference_decoders.h"

TEST(TrialState, CoreTouchesNothingPastItsMinimumSize) {
  std::vector<uint8_t> stream = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_FALSE(stream.empty());
  std::vector<uint8_t> damaged = stream;
  std::mt19937 rng(5);
  for (size_t i = 0; i < damaged.size() / 50; ++i) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
  const size_t size = static_cast<size_t>(aacdec_get_mem_size());
  ASSERT_GT(size, AACDEC_MIN_MEM_SIZE);
  for (const std::vector<uint8_t> *in : {&stream, &damaged}) {
    std::vector<uint64_t> mem(size / 8 + 1);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(mem.data());
    for (size_t i = AACDEC_MIN_MEM_SIZE; i < mem.size() * 8; ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
    aacdec_ctx ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.work_mem = mem.data();
    ctx.work_mem_size = static_cast<uint32_t>(size);
    aacdec_set_extensions(&ctx, AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS);
    aacdec_setup(&ctx);
    ASSERT_EQ(ctx.status, AACDEC_OK);
    aacdec_open(&ctx);
    ASSERT_EQ(ctx.status, AACDEC_OK);
    std::vector<uint8_t> padded = *in;
    padded.resize(padded.size() + AACDEC_INPUT_WINDOW, 0);
    std::vector<int16_t> pcm(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH);
    size_t frames = 0;
    for (size_t pos = 0; pos < in->size();) {
      ctx.input = padded.data() + pos;
      ctx.pcm_out = pcm.data();
      const uint32_t used = aacdec_decode(&ctx);
      frames += ctx.frame_ready != 0;
      pos += used ? used : 1;
    }
    EXPECT_GT(frames, 100u);
    size_t changed = 0;
    for (size_t i = AACDEC_MIN_MEM_SIZE; i < mem.size() * 8; ++i) changed += bytes[i] != static_cast<uint8_t>(0xA5 ^ i);
    EXPECT_EQ(changed, 0u) << "bytes past AACDEC_MIN_MEM_SIZE written by the core";
  }
}
