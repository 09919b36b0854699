// The vector kernels of the base level (SSE2 on x86-64, NEON on aarch64), as
// the library's base build compiles them.
#include "base/simd.h"
#define SIMD_SET_FUNCTION kernels_native
#if AACDEC_SIMD_NEON
#define SIMD_SET_NAME "neon"
#else
#define SIMD_SET_NAME "sse2"
#endif
#include "kernel_set_impl.h"
