// Vector kernels and instruction-set levels.
//
// x86-64 has three levels: SSE2 (every x86-64 CPU), SSE4.1 and AVX2. The
// stage sources, the translation units that run vector kernels (listed as
// AACDEC_LEVEL_SOURCES in CMakeLists.txt), are compiled once per level: as
// they are for the base level, and again with -msse4.1 and with -mavx2
// (AACDEC_LEVEL_SSE41 or AACDEC_LEVEL_AVX2 defined). Each copy puts
// everything it defines in a namespace of its own, aacdec::sse2, aacdec::sse41
// or aacdec::avx2. That namespace is inline, so code inside a copy calls its
// own level without naming it, and the kernel headers' namespaces simd and
// scalar land in it too: no inline function compiled for AVX2 can be the one
// the SSE2 code calls. aacdec_open picks the highest level the CPU has
// (base/cpu.h); the callers of the stages choose the copy with
// AACDEC_AT_LEVEL. aarch64 has one level, NEON; a build with AACDEC_NO_SIMD
// one level, scalar.
//
// Every translation unit outside the stage sources is compiled for the base
// level and sees the base namespace as its inline one.
#pragma once

#include <cstdint>

#if !defined(AACDEC_NO_SIMD) && defined(__aarch64__) && defined(__ARM_NEON)
#define AACDEC_SIMD 1
#define AACDEC_SIMD_NEON 1
#elif !defined(AACDEC_NO_SIMD) && defined(__SSE2__)
#define AACDEC_SIMD 1
#define AACDEC_SIMD_X86 1
#if defined(__SSE4_1__)
#define AACDEC_SIMD_SSE41 1
#endif
#if defined(__AVX2__)
#define AACDEC_SIMD_AVX2 1
#endif
#else
#define AACDEC_SIMD 0
#endif

// The base level's namespace, and whether the upper x86-64 levels are built
// (AACDEC_HAVE_SSE41, AACDEC_HAVE_AVX2: set by the build for every
// translation unit, unless capped with AACDEC_SIMD_MAX).
#if AACDEC_SIMD_NEON
#define AACDEC_BASE_NS neon
#elif AACDEC_SIMD_X86
#define AACDEC_BASE_NS sse2
#else
#define AACDEC_BASE_NS generic
#endif
#if !AACDEC_SIMD_X86
#undef AACDEC_HAVE_SSE41
#undef AACDEC_HAVE_AVX2
#endif

// This translation unit's level; AACDEC_INLINE_<LEVEL> is "inline" for it
// alone, so that its namespace is reopened as the inline one it is.
#define AACDEC_INLINE_BASE
#define AACDEC_INLINE_SSE41
#define AACDEC_INLINE_AVX2
#if defined(AACDEC_LEVEL_AVX2)
#if !AACDEC_SIMD_AVX2
#error "the AVX2 copy of a stage source must be compiled with -mavx2"
#endif
#define AACDEC_LEVEL_NS avx2
#undef AACDEC_INLINE_AVX2
#define AACDEC_INLINE_AVX2 inline
#elif defined(AACDEC_LEVEL_SSE41)
#if !AACDEC_SIMD_SSE41
#error "the SSE4.1 copy of a stage source must be compiled with -msse4.1"
#endif
#define AACDEC_LEVEL_NS sse41
#undef AACDEC_INLINE_SSE41
#define AACDEC_INLINE_SSE41 inline
#else
#define AACDEC_LEVEL_NS AACDEC_BASE_NS
#undef AACDEC_INLINE_BASE
#define AACDEC_INLINE_BASE inline
#endif

namespace aacdec {

// The levels, in the order of what they need of the CPU. The base level is
// SSE2 on x86-64, NEON on aarch64, the scalar kernels without vectors.
enum simd_level : uint8_t {
  SIMD_LEVEL_BASE = 0,
  SIMD_LEVEL_SSE41 = 1,
  SIMD_LEVEL_AVX2 = 2,
};

inline namespace AACDEC_LEVEL_NS {
// Every kernel family (fft.h, imdct.h, overlap.h, pcm.h, band_align.h,
// inverse_quant.h, joint_stereo.h) declares its scalar kernels, the
// reference, in namespace scalar; the vector
// versions beside them (*_simd.h) have the same names and signatures in
// namespace simd. kernels names the set the build runs.
namespace scalar {}
namespace simd {}
#if AACDEC_SIMD
namespace kernels = simd;
#else
namespace kernels = scalar;
#endif
}  // namespace AACDEC_LEVEL_NS

}  // namespace aacdec

// Which upper levels the build has, and how many levels in all.
#if defined(AACDEC_HAVE_SSE41)
#define AACDEC_IF_SSE41(x) x
#else
#define AACDEC_IF_SSE41(x)
#endif
#if defined(AACDEC_HAVE_AVX2)
#define AACDEC_IF_AVX2(x) x
#else
#define AACDEC_IF_AVX2(x)
#endif
#define AACDEC_LEVEL_COUNT (1 + AACDEC_IF_SSE41(1 +) AACDEC_IF_AVX2(1 +) 0)

// AACDEC_AT_EACH_LEVEL(D) declares D, a macro holding declarations, in the
// namespace of every level the build has; the stage headers declare their
// entry points with it so that any translation unit can call every copy.
#define AACDEC_AT_EACH_LEVEL(D)                            \
  AACDEC_INLINE_BASE namespace AACDEC_BASE_NS {            \
  D                                                        \
  }                                                        \
  AACDEC_IF_SSE41(AACDEC_INLINE_SSE41 namespace sse41 { D }) \
  AACDEC_IF_AVX2(AACDEC_INLINE_AVX2 namespace avx2 { D })

// AACDEC_AT_LEVEL(level, call) runs call, a call of a stage entry point, in
// the copy of the given level; a level the build lacks runs the base copy.
#define AACDEC_AT_LEVEL(level, call)                                     \
  do {                                                                   \
    switch (level) {                                                     \
      AACDEC_IF_AVX2(case ::aacdec::SIMD_LEVEL_AVX2 : ::aacdec::avx2::call; break;)   \
      AACDEC_IF_SSE41(case ::aacdec::SIMD_LEVEL_SSE41 : ::aacdec::sse41::call; break;) \
      default:                                                           \
        ::aacdec::AACDEC_BASE_NS::call;                                  \
        break;                                                           \
    }                                                                    \
  } while (0)
