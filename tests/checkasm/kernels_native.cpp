// The vector kernels as the library itself is built.
#define SIMD_SET_FUNCTION kernels_native
#define SIMD_SET_NAME "native"
#include "kernel_set_impl.h"
