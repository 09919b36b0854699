#pragma once

#include <cstdint>

#include "base/q31.h"

namespace aacdec {

constexpr q31 FFT_SCALE_512 = 0x6900BFBB;
constexpr q31 FFT_SCALE_64 = 0x5A82799A;

struct fft_result {
  int32_t exponent;
  bool near_full;
};

// In-place forward FFT of 2^m interleaved complex q31 values.
fft_result fft_complex(q31 *data, int m, q31 c);
// One table stage of span 2^s; returns the magnitude mask of its output.
uint32_t fft_stage(q31 *data, int n, int s, q31 c, bool halve);

}  // namespace aacdec
