// Compile-time choice of the vector kernels. There is no run-time dispatch
// (it would need writable state): a build uses NEON on aarch64 and SSE2 on
// x86-64, plus SSE4.1 or AVX2 where the compiler targets them (-msse4.1,
// -mavx2, -march=...). Defining AACDEC_NO_SIMD selects the scalar kernels.
#pragma once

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

// Every kernel family (fft.h, imdct.h, overlap.h, pcm.h, band_align.h,
// inverse_quant.h, joint_stereo.h) declares its scalar kernels, the
// reference, in namespace scalar; the vector
// versions beside them (*_simd.h) have the same names and signatures in
// namespace simd. kernels names the set the build runs.
namespace aacdec {
namespace scalar {}
namespace simd {}
#if AACDEC_SIMD
namespace kernels = simd;
#else
namespace kernels = scalar;
#endif
}  // namespace aacdec
