// Rotation factors of the FFT and of the inverse MDCT's post-rotation.
#pragma once

#include "base/q31.h"

namespace aacdec {

// (sin, cos) pairs of FFT stages 3..9 one after the other; stage s starts at
// q31 offset 2^(s-1) - 4 and holds positions 2^s/4 - 1 down to 0.
extern const q31 fft_twiddles[508];
// (sin, cos) of pi k / 1024 for k = 0..256, at q31 offsets 2k and 2k + 1.
extern const q31 rotation_table[514];

}  // namespace aacdec
