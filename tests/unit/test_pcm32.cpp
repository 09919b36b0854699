// 32-bit output (AACDEC_EXT_PCM32): the conversion of the planes, and whole
// streams whose 32-bit samples round to exactly the 16-bit output, at every
// instruction-set level, without writing past the frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "aacdec.h"
#include "api/workmem.h"
#include "filterbank/pcm.h"

using namespace aacdec;

namespace {

// Exercises the 32-bit samples twice: pcm_output32 on hand-made planes, then the full decoder on
// two streams. decode() builds an instance, whose constructor ties the context to its buffers,
// sets the extensions and opens it, then feeds the stream call by call and collects either width
// as 32-bit values. The stream test runs this narrow and wide, compares the two sample by sample
// through round_to_16, and takes the wide result as the reference for each instruction-set level.
TEST(Pcm32, ConversionDoublesWithSaturation) {
  const struct {
    q31 in;
    int32_t out;
  } cases[] = {
      {0, 0},
      {1, 2},
      {-1, -2},
      {0x00004000, 0x8000},
      {0x3FFFFFFF, 0x7FFFFFFE},
      {0x40000000, INT32_MAX},  // past full scale: saturates
      {Q31_MAX, INT32_MAX},
      {-0x40000000, INT32_MIN},
      {-0x40000001, INT32_MIN},
      {Q31_MIN, INT32_MIN},
  };
  for (const auto &c : cases) {
    std::vector<q31> area(3 * 2048, 0x1234567);
    for (int p = 0; p < 3; ++p) area[2048 * p + 5] = c.in;
    std::vector<int32_t> out(3 * 1024 + 4, 99);
    pcm_output32(area.data(), 3, out.data());
    for (int p = 0; p < 3; ++p) EXPECT_EQ(out[5 * 3 + p], c.out) << std::hex << c.in;
    EXPECT_EQ(out[4 * 3], 0x2468ACE);  // the junk of other samples doubled
    EXPECT_EQ(out[3 * 1024], 99);      // nothing past the frame
  }
}

// The context holds raw pointers into the two vectors, so a copy would still point at the
// original's buffers. The uint64_t elements keep the working memory aligned for 64-bit access.
struct instance {
  std::vector<uint64_t> mem;
  std::vector<int32_t> pcm;  // room for either width, with a guard behind it
  aacdec_ctx ctx{};
  explicit instance(uint32_t extensions) : mem(WORK_MEM_RECOMMENDED_SIZE / 8), pcm(8 * 1024 + 64, 0x55555555) {
    ctx.work_mem = mem.data();
    ctx.work_mem_size = WORK_MEM_RECOMMENDED_SIZE;
    aacdec_set_extensions(&ctx, extensions);
    ctx.pcm_out = reinterpret_cast<int16_t *>(pcm.data());
    aacdec_setup(&ctx);
    aacdec_open(&ctx);
  }
};

// A file that cannot be opened gives an empty vector, which the stream test rejects before
// decoding.
std::vector<uint8_t> read_file(const char *path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path, "rb");
  if (!f) return data;
  for (int c; (c = fgetc(f)) != EOF;) data.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return data;
}

// Every frame's samples, widened to 32 bits, and the guard checked.
std::vector<int32_t> decode(const std::vector<uint8_t> &stream, uint32_t extensions) {
  instance in(extensions);
  const bool wide = (extensions & AACDEC_EXT_PCM32) != 0;
  std::vector<uint8_t> padded(stream);
  // The zero tail leaves a whole input window readable even when pos is at the last stream byte.
  padded.resize(stream.size() + AACDEC_INPUT_WINDOW, 0);
  std::vector<int32_t> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    in.ctx.input = padded.data() + pos;
    const uint32_t used = aacdec_decode(&in.ctx);
    // Without progress the loop would retry the same position.
    if (used == 0) break;
    pos += used;
    if (!in.ctx.frame_ready) continue;
    const size_t n = static_cast<size_t>(in.ctx.channels) * 1024;
    for (size_t i = 0; i < n; ++i)
      out.push_back(wide ? in.pcm[i] : reinterpret_cast<const int16_t *>(in.pcm.data())[i]);
    for (size_t i = 8 * 1024; i < in.pcm.size(); ++i) EXPECT_EQ(in.pcm[i], 0x55555555);
  }
  return out;
}

// Negative values are rounded as magnitudes, so ties go away from zero: -0x8000 gives 0x10000 >>
// 16 = 1, negated to -1. The sum needs 64 bits, and INT32_MAX rounds to 32768 before the clamp
// makes it 32767.
int32_t round_to_16(int32_t x) {
  const int64_t v = x >= 0 ? ((int64_t)x + 0x8000) >> 16 : -((0x8000 - (int64_t)x) >> 16);
  return (int32_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

TEST(Pcm32, StreamsRoundToTheSixteenBitOutputAtEveryLevel) {
  const struct {
    const char *path;
    uint32_t extensions;
  } streams[] = {
      {AACDEC_SOURCE_DIR "/examples/example.aac", 0},
      {AACDEC_SOURCE_DIR "/bench/streams/pns-noise-44100-stereo-64k.aac", AACDEC_EXT_PNS | AACDEC_EXT_MPEG4_ADTS},
  };
  const uint32_t levels[] = {AACDEC_EXT_SIMD_BASE, AACDEC_EXT_SIMD_SSE41, AACDEC_EXT_SIMD_AVX2};
  for (const auto &s : streams) {
    SCOPED_TRACE(s.path);
    const std::vector<uint8_t> data = read_file(s.path);
    ASSERT_FALSE(data.empty());
    const std::vector<int32_t> narrow = decode(data, s.extensions);
    const std::vector<int32_t> wide = decode(data, s.extensions | AACDEC_EXT_PCM32 | AACDEC_EXT_SIMD_BASE);
    ASSERT_EQ(wide.size(), narrow.size());
    ASSERT_GT(wide.size(), 100u * 1024);
    size_t mismatches = 0, fine = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
      mismatches += round_to_16(wide[i]) != narrow[i] ? 1 : 0;
      // Samples of 16 bits merely shifted up would have zeros here and still pass the rounding
      // check.
      fine += (wide[i] & 0xFFFF) != 0 ? 1 : 0;
    }
    EXPECT_EQ(mismatches, 0u);
    // The bits below the 16-bit ones are really there.
    EXPECT_GT(fine, wide.size() / 2);
    for (uint32_t level : levels)
      EXPECT_TRUE(decode(data, s.extensions | AACDEC_EXT_PCM32 | level) == wide) << std::hex << level;
  }
}

}  // namespace
