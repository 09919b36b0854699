// The envelope adjuster of the SBR decoder.
#pragma once

#include <cstdint>

#include "sbr/sbr.h"

namespace aacdec {

// Envelope energies and noise floors of one channel's frame as reference
// levels in the subband samples' units squared.
struct sbr_levels {
  sbr_pf env[SBR_MAX_ENV][SBR_MAX_BANDS];
  sbr_pf noise[2][5];
};

// From the frame's values: a single channel or a pair without coupling.
void sbr_dequantise(const sbr_frame *f, const sbr_bands *b, sbr_levels *out);
// A coupled pair: level in the first channel, balance in the second.
void sbr_dequantise_coupled(const sbr_frame *f0, const sbr_frame *f1, const sbr_bands *b, sbr_levels *l0,
                            sbr_levels *l1);

// Adjusts the generated high band x_high of the frame's grid slots into ch->y.
// `first_kept` is the first grid slot the previous frame has not already
// written; `level` is the instruction-set level of the per-sample kernels.
// floor(sqrt(v)) for v in [2^62, 2^64) (the square roots of the gains).
uint64_t sbr_isqrt_normalised(uint64_t v);

void sbr_adjust(sbr_channel *ch, const sbr_bands *b, const sbr_header *h, const sbr_levels *lv,
                const int32_t (*x_high)[64][2], int first_kept, uint8_t level = 0);

}  // namespace aacdec
