// The instruction-set level: what open detects, the cap of the extension
// bits, and the same PCM at every level the machine runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tools/common/host_decode.h"
#include "aacdec.h"
#include "api/workmem.h"
#include "base/cpu.h"

using namespace aacdec;

namespace {

// The highest level the build has.
simd_level built_level() {
#if defined(AACDEC_HAVE_AVX2)
  return SIMD_LEVEL_AVX2;
#elif defined(AACDEC_HAVE_SSE41)
  return SIMD_LEVEL_SSE41;
#else
  return SIMD_LEVEL_BASE;
#endif
}

struct instance {
  std::vector<uint64_t> mem;
  std::vector<int16_t> pcm;
  aacdec_ctx ctx{};
  instance(uint32_t extensions, bool with_check) : mem(WORK_MEM_RECOMMENDED_SIZE / 8), pcm(8 * 1024) {
    ctx.work_mem = mem.data();
    ctx.work_mem_size = WORK_MEM_RECOMMENDED_SIZE;
    ctx.extensions = extensions;
    ctx.extensions_check = with_check ? ~extensions : 0;
    ctx.pcm_out = pcm.data();
    aacdec_setup(&ctx);
    aacdec_open(&ctx);
  }
  // The level of the stages, after checking that the parser's calls run at
  // the same one.
  simd_level level() const {
    const decoder_core *core = stream_context_of(&ctx)->core;
    EXPECT_EQ(core->tables->simd_level, core->simd_level);
    return (simd_level)core->simd_level;
  }
};

std::vector<uint8_t> read_file(const char *path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path, "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

// The whole stream's PCM, decoded at the level the cap leaves.
std::vector<int16_t> decode(const std::vector<uint8_t> &stream, uint32_t extensions, simd_level *level) {
  instance in(extensions, true);
  *level = in.level();
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + AACDEC_INPUT_WINDOW, 0);
  std::vector<int16_t> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    in.ctx.input = padded.data() + pos;
    const uint32_t used = aacdec_decode(&in.ctx);
    if (used == 0) break;
    pos += used;
    if (in.ctx.frame_ready) out.insert(out.end(), in.pcm.begin(), in.pcm.begin() + in.ctx.channels * 1024);
  }
  return out;
}

}  // namespace

// On x86-64 the inline cpuid and xgetbv must agree with the compiler's own
// reading of the CPU (used here, in the test, only).
TEST(SimdLevel, DetectionMatchesTheCpu) {
  simd_level expected = SIMD_LEVEL_BASE;
#if defined(__x86_64__) && AACDEC_SIMD
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse4.1")) expected = SIMD_LEVEL_SSE41;
  if (__builtin_cpu_supports("avx2")) expected = SIMD_LEVEL_AVX2;
#endif
  if (expected > built_level()) expected = built_level();
  EXPECT_EQ(simd_detect(), expected) << simd_level_name(simd_detect());
  printf("level: %s\n", simd_level_name(simd_detect()));
}

TEST(SimdLevel, ExtensionBitsCapTheLevel) {
  const simd_level top = simd_detect();
  auto capped = [&](simd_level l) { return top < l ? top : l; };
  struct Case {
    uint32_t extensions;
    bool with_check;
    simd_level expected;
  } cases[] = {
      {0, true, top},
      {AACDEC_EXT_SIMD_BASE, true, SIMD_LEVEL_BASE},
      {AACDEC_EXT_SIMD_SSE41, true, capped(SIMD_LEVEL_SSE41)},
      {AACDEC_EXT_SIMD_AVX2, true, capped(SIMD_LEVEL_AVX2)},
      {AACDEC_EXT_SIMD_BASE | AACDEC_EXT_PNS, true, SIMD_LEVEL_BASE},
      // Without the check word the bits are not honoured.
      {AACDEC_EXT_SIMD_BASE, false, top},
      // Field values that name no level cap nothing.
      {4u << 8, true, top},
      {7u << 8, true, top},
  };
  for (const Case &c : cases) {
    instance in(c.extensions, c.with_check);
    ASSERT_EQ(in.ctx.status, AACDEC_OK);
    EXPECT_EQ(in.level(), c.expected) << std::hex << c.extensions << " check " << c.with_check;
  }
  // A second setup and open choose again.
  instance in(AACDEC_EXT_SIMD_BASE, true);
  aacdec_set_extensions(&in.ctx, 0);
  aacdec_setup(&in.ctx);
  aacdec_open(&in.ctx);
  EXPECT_EQ(in.level(), top);
}

// Every level this machine runs gives the PCM of the base level, sample for
// sample (the conformance run checks the same on every stream).
TEST(SimdLevel, SamePcmAtEveryLevel) {
  const struct {
    const char *path;
    uint32_t extensions;
  } streams[] = {
      {AACDEC_SOURCE_DIR "/examples/example.aac", 0},
      {AACDEC_SOURCE_DIR "/bench/streams/pns-noise-44100-stereo-64k.aac", AACDEC_EXT_PNS | AACDEC_EXT_MPEG4_ADTS},
  };
  const uint32_t caps[] = {AACDEC_EXT_SIMD_SSE41, AACDEC_EXT_SIMD_AVX2};
  for (const auto &s : streams) {
    const std::vector<uint8_t> data = read_file(s.path);
    ASSERT_FALSE(data.empty()) << s.path;
    simd_level base_level;
    const std::vector<int16_t> base = decode(data, s.extensions | AACDEC_EXT_SIMD_BASE, &base_level);
    EXPECT_EQ(base_level, SIMD_LEVEL_BASE);
    ASSERT_GT(base.size(), 100u * 1024) << s.path;
    for (uint32_t cap : caps) {
      simd_level level;
      const std::vector<int16_t> got = decode(data, s.extensions | cap, &level);
      if (level == SIMD_LEVEL_BASE) continue;  // not on this machine or build
      ASSERT_EQ(got.size(), base.size()) << s.path << " " << simd_level_name(level);
      size_t first = 0;
      while (first < got.size() && got[first] == base[first]) ++first;
      EXPECT_EQ(first, got.size()) << s.path << " " << simd_level_name(level) << ": first difference at sample "
                                   << first;
    }
  }
}

// The streaming library passes AACDEC_SIMD on as the cap: every level name
// decodes (to the same PCM), a name of no level stops the stream with an
// error that names the variable.
TEST(SimdLevel, StreamingLibraryReadsTheEnvironment) {
  const char *path = AACDEC_SOURCE_DIR "/examples/example.aac";
  auto decode_with = [&](const char *value, std::vector<int16_t> *pcm) {
    if (value)
      setenv("AACDEC_SIMD", value, 1);
    else
      unsetenv("AACDEC_SIMD");
    pcm->clear();
    const aachost::decode_totals t =
        aachost::decode_path(path, aachost::core_output(0, false), [&](const aacdec_stream_frame &f) {
          pcm->insert(pcm->end(), f.pcm, f.pcm + (size_t)f.samples * f.channels);
        });
    unsetenv("AACDEC_SIMD");
    return t;
  };
  std::vector<int16_t> base, got;
  const aachost::decode_totals t0 = decode_with(nullptr, &base);
  ASSERT_FALSE(t0.error) << t0.message;
  ASSERT_GT(t0.frames, 100);
  for (const char *level : {"sse2", "sse4.1", "avx2", "neon", ""}) {
    const aachost::decode_totals t = decode_with(level, &got);
    EXPECT_FALSE(t.error) << level << ": " << t.message;
    EXPECT_EQ(t.frames, t0.frames) << level;
    EXPECT_TRUE(got == base) << level;
  }
  for (const char *bad : {"avx512", "SSE2", "sse2 "}) {
    const aachost::decode_totals t = decode_with(bad, &got);
    EXPECT_TRUE(t.error) << bad;
    EXPECT_NE(std::string(t.message).find("AACDEC_SIMD"), std::string::npos) << t.message;
    EXPECT_EQ(t.frames, 0) << bad;
  }
}
