// The vector kernels of the AVX2 level, compiled as the library's AVX2 stage
// copies are (tests/CMakeLists.txt); a build without that level has no set.
#if defined(AACDEC_LEVEL_AVX2)
#define SIMD_SET_FUNCTION kernels_avx2
#define SIMD_SET_NAME "avx2"
#include "kernel_set_impl.h"
#else
#include "kernel_set.h"
const kernel_set *kernels_avx2() { return nullptr; }
#endif
