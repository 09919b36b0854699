#pragma once

#include "base/q31.h"

namespace aacdec {

// Steps of a gain exponent per octave: 24 quarter-dB steps (as the stream
// codes them) times 15 (the host's cut and boost factors are fifteenths).
constexpr int DRC_GAIN_STEPS = 360;
extern const q31 drc_gain_table[DRC_GAIN_STEPS];

}  // namespace aacdec
