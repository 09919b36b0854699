// Constant tables of temporal noise shaping.
#pragma once

#include <cstdint>

#include "base/q31.h"

namespace aacdec {

// Reflection coefficients sin(c / f) as q31, indexed by the transmitted
// coefficient plus 4 (3-bit resolution, c = -4 .. 3) or plus 8 (4-bit,
// c = -8 .. 7); f = (2^(bits-1) - 1/2) / (pi/2) for c >= 0 and
// (2^(bits-1) + 1/2) / (pi/2) for c < 0.
extern const q31 tns_coef_3bit[8];
extern const q31 tns_coef_4bit[16];

// Highest band a filter may reach, per sampling_frequency_index:
// [index][0] long windows, [index][1] short windows.
extern const int8_t tns_max_bands[12][2];

}  // namespace aacdec
