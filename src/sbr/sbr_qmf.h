// The QMF banks of the SBR decoder.
#pragma once

#include <cstdint>

#include "base/q31.h"

namespace aacdec {

// Shifts 32 core samples into the 320-sample history x and writes one slot
// of 32 complex subband samples.
void sbr_analysis_slot(int32_t *x, const q31 *in, int32_t out[32][2]);
// Shifts one slot of `bands` complex subband samples (the rest count as 0)
// into the 1280-value history v and writes 64 output samples.
void sbr_synthesis_slot(int32_t *v, const int32_t in[64][2], int bands, q31 *out);

}  // namespace aacdec
