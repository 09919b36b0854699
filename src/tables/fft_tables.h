// Rotation factors of the inverse MDCT's post-rotation; the FFT's twiddles
// are derived from them (fft_build_tables).
#pragma once

#include "base/q31.h"

namespace aacdec {

// (sin, cos) of pi k / 1024 for k = 0..256, at q31 offsets 2k and 2k + 1.
extern const q31 rotation_table[514];

}  // namespace aacdec
