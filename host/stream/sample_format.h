// The 32-bit sample formats of the streaming library, made from the core's
// 32-bit samples (full scale 2^31): 24-bit values in 32-bit words, and float
// in [-1, 1). Both round the same way on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aacdec_host {

// Rounded at bit 8, ties away from zero, to -2^23 .. 2^23 - 1 (the 16-bit
// output's rounding, eight bits further down).
int32_t s24_of(int32_t x);
void convert_s24(const int32_t *in, int32_t *out, size_t n);
// x / 2^31, rounded once to float (in may be out).
void convert_f32(const int32_t *in, float *out, size_t n);

}  // namespace aacdec_host
