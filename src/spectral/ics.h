#pragma once

#include <cstdint>

#include "spectral/channel_stream.h"
#include "spectral/huffman.h"
#include "spectral/inverse_quant.h"
#include "base/bit_reader.h"

namespace aacdec {

// Decoding trees and lookup tables of the channel stream parser, built at
// open into the working memory, and the instruction-set level (simd_level)
// its calls of the inverse quantisation run at, also chosen at open.
struct spectral_tables {
  huffman_tables huffman;
  inverse_quant_table inverse_quant;
  uint8_t simd_level;
};
void spectral_build_tables(spectral_tables *t);

// ics_info; returns 0 or 6 (prediction).
int32_t read_ics_info(bit_reader *br, ics_info *ics);
// individual_channel_stream; returns 0, 2, 4, 6, 8 or 14. With noise_bands,
// codebook 13 is accepted: the band's noise energy is read into scale_factor
// and its lines stay zero for noise_substitution to fill. tables are those
// built at open. With lookup the codewords and small magnitudes are looked
// up; without, the trees are walked and every line is computed. Both give the
// same result and leave the reader at the same position.
int32_t read_individual_channel_stream(bit_reader *br, channel_stream *cs, const spectral_tables *tables,
                                       bool noise_bands = false, bool lookup = true);

}  // namespace aacdec
