#pragma once

#include <cstdint>

#include "spectral/channel_stream.h"
#include "transport/bit_reader.h"

// ics_info; returns 0 or 6 (prediction).
int32_t read_ics_info(bit_reader *br, ics_info *ics);
// individual_channel_stream; returns 0, 2, 4, 6, 8 or 14. With noise_bands,
// codebook 13 is accepted: the band's noise energy is read into scale_factor
// and its lines stay zero for noise_substitution to fill.
int32_t read_individual_channel_stream(bit_reader *br, channel_stream *cs, bool noise_bands = false);
