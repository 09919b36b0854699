// A trial decode in the streaming library saves and restores only the first
// AACDEC_MIN_MEM_SIZE bytes of the working memory (AACDEC_MIN_MEM_SIZE_SBR
// with SBR on, AACDEC_MIN_MEM_SIZE_PS with parametric stereo): the core's
// layout ends there, and it never touches the rest of the recommended block. Checked by decoding clean and damaged streams on
// a block whose tail holds a pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "aacdec.h"
#include "support/reference_decoders.h"

TEST(TrialState, CoreTouchesNothingPastItsMinimumSize) {
  const struct {
    const char *file;
    uint32_t extensions;
    size_t state;
  } cases[] = {
      {AACDEC_SOURCE_DIR "/examples/example.aac",
       AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS, AACDEC_MIN_MEM_SIZE},
      {AACDEC_SOURCE_DIR "/tests/fixtures/sbr/speech44m.aac",
       AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS | AACDEC_EXT_SBR,
       AACDEC_MIN_MEM_SIZE_SBR},
      {AACDEC_SOURCE_DIR "/tests/fixtures/sbr/speech44m.aac",
       AACDEC_EXT_MPEG4_ADTS | AACDEC_EXT_PNS | AACDEC_EXT_SBR | AACDEC_EXT_PS, AACDEC_MIN_MEM_SIZE_PS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> stream = refdec::read_file(c.file);
    ASSERT_FALSE(stream.empty());
    std::vector<uint8_t> damaged = stream;
    std::mt19937 rng(5);
    for (size_t i = 0; i < damaged.size() / 50; ++i)
      damaged[rng() % damaged.size()] ^=
          static_cast<uint8_t>(1u << (rng() % 8));
    const size_t size = static_cast<size_t>(aacdec_get_mem_size());
    ASSERT_GT(size, c.state);
    for (const std::vector<uint8_t> *in : {&stream, &damaged}) {
      std::vector<uint64_t> mem(size / 8 + 1);
      uint8_t *bytes = reinterpret_cast<uint8_t *>(mem.data());
      for (size_t i = c.state; i < mem.size() * 8; ++i)
        bytes[i] = static_cast<uint8_t>(0xA5 ^ i);
      aacdec_ctx ctx;
      memset(&ctx, 0, sizeof ctx);
      ctx.work_mem = mem.data();
      ctx.work_mem_size = static_cast<uint32_t>(size);
      aacdec_set_extensions(&ctx, c.extensions);
      aacdec_setup(&ctx);
      ASSERT_EQ(ctx.status, AACDEC_OK);
      aacdec_open(&ctx);
      ASSERT_EQ(ctx.status, AACDEC_OK);
      std::vector<uint8_t> padded = *in;
      padded.resize(padded.size() + AACDEC_INPUT_WINDOW, 0);
      std::vector<int16_t> pcm(AACDEC_MAX_CHANNELS * AACDEC_FRAME_LENGTH_MAX);
      size_t frames = 0;
      for (size_t pos = 0; pos < in->size();) {
        ctx.input = padded.data() + pos;
        ctx.pcm_out = pcm.data();
        const uint32_t used = aacdec_decode(&ctx);
        frames += ctx.frame_ready != 0;
        pos += used ? used : 1;
      }
      EXPECT_GT(frames, 20u);
      size_t changed = 0;
      for (size_t i = c.state; i < mem.size() * 8; ++i)
        changed += bytes[i] != static_cast<uint8_t>(0xA5 ^ i);
      EXPECT_EQ(changed, 0u)
          << "bytes past the stated minimum written by the core";
    }
  }
}
