// The band alignment kernel: arithmetic right shift of n spectral lines by
// shift (nothing for shift <= 0), which brings a band to its window's common
// exponent. The scalar reference is in inverse_quant.cpp, the vector version
// in band_align_simd.h.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace aacdec {
namespace scalar {
void shift_lines_right(int32_t *lines, int n, int32_t shift);
}  // namespace scalar
}  // namespace aacdec
