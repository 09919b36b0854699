// The vector kernels built with -mavx2 (tests/CMakeLists.txt sets the flag on
// x86-64); elsewhere the set does not exist.
#if defined(__x86_64__) && defined(__AVX2__)
#define SIMD_SET_FUNCTION kernels_avx2
#define SIMD_SET_NAME "avx2"
#include "kernel_set_impl.h"
#else
#include "kernel_set.h"
const kernel_set *kernels_avx2() { return nullptr; }
#endif
