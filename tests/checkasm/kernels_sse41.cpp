// The vector kernels built with -msse4.1 (tests/CMakeLists.txt sets the flag
// on x86-64); elsewhere the set does not exist.
#if defined(__x86_64__) && defined(__SSE4_1__)
#define SIMD_SET_FUNCTION kernels_sse41
#define SIMD_SET_NAME "sse4.1"
#include "kernel_set_impl.h"
#else
#include "kernel_set.h"
const kernel_set *kernels_sse41() { return nullptr; }
#endif
