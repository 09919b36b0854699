/*
 * Converts the core's 32-bit samples to 24-bit or float, one sample at a time.
 */
#include "sample_format.h"

#include <cstring>

namespace aacdec_host {

int32_t s24_of(int32_t x) {
  if (x >= 0) return x > 0x7FFFFF7F ? 0x7FFFFF : (x + 0x80) >> 8;
  // Rounding the magnitude makes -128 become -1, mirroring 128; 64 bits let INT32_MIN be negated.
  return static_cast<int32_t>(-((0x80 - static_cast<int64_t>(x)) >> 8));
}

void convert_s24(const int32_t *in, int32_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = s24_of(in[i]);
}

void convert_f32(const int32_t *in, float *out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(static_cast<double>(in[i]) * (1.0 / 2147483648.0));
    memcpy(out + i, &f, sizeof f);  // out may be in's words
  }
}

}  // namespace aacdec_host
