// CPU detection for the instruction-set levels. It runs at aacdec_open and
// keeps nothing: the level goes into the instance's working memory.
#include "base/cpu.h"

#include "aacdec.h"

namespace aacdec {

namespace {

#if AACDEC_SIMD_X86 && (defined(AACDEC_HAVE_SSE41) || defined(AACDEC_HAVE_AVX2))
struct cpuid_regs {
  uint32_t a, b, c, d;
};

cpuid_regs cpuid(uint32_t leaf, uint32_t sub) {
  cpuid_regs r;
  __asm__ volatile("cpuid" : "=a"(r.a), "=b"(r.b), "=c"(r.c), "=d"(r.d) : "a"(leaf), "c"(sub));
  return r;
}

// The register state the OS saves on a context switch (XCR0).
uint64_t saved_state() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return ((uint64_t)hi << 32) | lo;
}

constexpr uint32_t bit(int n) { return 1u << n; }

// Leaf 1, ecx: what -msse4.1 lets the compiler use, and what -mavx2 adds.
constexpr uint32_t SSE41_NEEDS = bit(0) | bit(9) | bit(19);  // SSE3, SSSE3, SSE4.1
constexpr uint32_t AVX_NEEDS = bit(20) | bit(23) | bit(26) | bit(27) | bit(28);  // SSE4.2, POPCNT, XSAVE, OSXSAVE, AVX
constexpr uint32_t AVX2_LEAF7_EBX = bit(5);
constexpr uint64_t XCR0_SSE_AVX = 0x6;  // XMM and YMM state

simd_level detect_x86() {
  const uint32_t max_leaf = cpuid(0, 0).a;
  if (max_leaf < 1) return SIMD_LEVEL_BASE;
  const uint32_t ecx = cpuid(1, 0).c;
  if ((ecx & SSE41_NEEDS) != SSE41_NEEDS) return SIMD_LEVEL_BASE;
  simd_level level = SIMD_LEVEL_SSE41;
  // xgetbv exists only where OSXSAVE says so, and is asked only then.
  if (max_leaf >= 7 && (ecx & AVX_NEEDS) == AVX_NEEDS && (cpuid(7, 0).b & AVX2_LEAF7_EBX) != 0 &&
      (saved_state() & XCR0_SSE_AVX) == XCR0_SSE_AVX)
    level = SIMD_LEVEL_AVX2;
  return level;
}
#endif

// The highest level the build has.
constexpr simd_level BUILT_LEVEL =
#if defined(AACDEC_HAVE_AVX2)
    SIMD_LEVEL_AVX2;
#elif defined(AACDEC_HAVE_SSE41)
    SIMD_LEVEL_SSE41;
#else
    SIMD_LEVEL_BASE;
#endif

}  // namespace

simd_level simd_detect() {
#if AACDEC_SIMD_X86 && (defined(AACDEC_HAVE_SSE41) || defined(AACDEC_HAVE_AVX2))
  const simd_level cpu = detect_x86();
  return cpu < BUILT_LEVEL ? cpu : BUILT_LEVEL;
#else
  return BUILT_LEVEL;
#endif
}

#if defined(AACDEC_HAVE_SSE41) || defined(AACDEC_HAVE_AVX2)
simd_level simd_choose(uint32_t cap) {
  const simd_level level = simd_detect();
  const uint32_t field = (cap & AACDEC_EXT_SIMD_MASK) / AACDEC_EXT_SIMD_BASE;  // level + 1, or 0
  if (field == 0 || field > (uint32_t)SIMD_LEVEL_AVX2 + 1) return level;
  const simd_level limit = (simd_level)(field - 1);
  return level < limit ? level : limit;
}
#endif

const char *simd_level_name(simd_level level) {
#if AACDEC_SIMD_X86
  switch (level) {
    case SIMD_LEVEL_AVX2:
      return "avx2";
    case SIMD_LEVEL_SSE41:
      return "sse4.1";
    default:
      return "sse2";
  }
#elif AACDEC_SIMD_NEON
  (void)level;
  return "neon";
#else
  (void)level;
  return "scalar";
#endif
}

}  // namespace aacdec
