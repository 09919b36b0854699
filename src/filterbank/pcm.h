#pragma once

#include <cstdint>

#include "base/q31.h"

namespace aacdec {

// Packs n planes (2048 q31 apart) in place, doubles with saturation, rounds
// to 16 bits and interleaves into out.
void pcm_output(q31 *sample_area, int n, int16_t *out);

}  // namespace aacdec
