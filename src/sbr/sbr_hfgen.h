// HF generation of the SBR decoder.
#pragma once

#include <cstdint>

#include "sbr/sbr.h"

namespace aacdec {

// Chirp factors (Q31) of the n noise bands from this frame's and the previous
// frame's inverse-filtering modes and the previous factors.
void sbr_chirp_factors(const uint8_t *invf, const uint8_t *invf_prev, const int32_t *bw_prev, int n,
                       int32_t *bw);
// Prediction coefficients alpha0, alpha1 (complex, Q28) of one low band from
// the SBR_HIST + `slots` slots of x_low (`slots`, the frame's QMF slots, is
// 32, or 30 with 960-sample frames); all zero when the predictor is unstable.
void sbr_predictor(const int32_t (*x_low)[32][2], int band, int slots, int32_t alpha[2][2]);
// Writes x_high[l + 2] for the grid slots first_slot <= l < end_slot, with
// the patch filter of the given instruction-set level (simd_level).
void sbr_hf_generate(const int32_t (*x_low)[32][2], const sbr_bands *b, const int32_t *bw, int first_slot,
                     int end_slot, int slots, int32_t (*x_high)[64][2], uint8_t level = 0);

}  // namespace aacdec
