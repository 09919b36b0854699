// The vector kernels of the SSE4.1 level, compiled as the library's SSE4.1
// stage copies are (tests/CMakeLists.txt); a build without that level has no
// set.
#if defined(AACDEC_LEVEL_SSE41)
#define SIMD_SET_FUNCTION kernels_sse41
#define SIMD_SET_NAME "sse4.1"
#include "kernel_set_impl.h"
#else
#include "kernel_set.h"
const kernel_set *kernels_sse41() { return nullptr; }
#endif
