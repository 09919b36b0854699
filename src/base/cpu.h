// The instruction-set level an instance runs at.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace aacdec {

// The highest level that both this CPU and this build have. On x86-64 it
// asks the CPU itself (cpuid, and xgetbv for whether the OS saves the
// 256-bit registers); elsewhere the build has one level.
simd_level simd_detect();

// The level an instance runs: the detected one, no higher than cap (a value
// of the AACDEC_EXT_SIMD_ field of the extension bits: 0 or an unknown value
// caps nothing). A build of one level has nothing to choose.
#if defined(AACDEC_HAVE_SSE41) || defined(AACDEC_HAVE_AVX2)
simd_level simd_choose(uint32_t cap);
#else
static inline simd_level simd_choose(uint32_t) { return SIMD_LEVEL_BASE; }
#endif

// "sse2", "sse4.1", "avx2", "neon" or "scalar".
const char *simd_level_name(simd_level level);

}  // namespace aacdec
