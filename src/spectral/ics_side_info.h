// Side information of a channel stream (ics_side_info.cpp); read_ics_info
// is declared in ics.h.
#pragma once

#include <cstdint>

#include "spectral/channel_stream.h"
#include "transport/bit_reader.h"

// Sections of one window group into cb[0 ..]; entries cb[0 .. limit-1] exist.
// Returns 0, 2 (bad syntax) or 4 (reserved book, or noise book without
// noise_bands).
int32_t read_sections(bit_reader *br, uint8_t *cb, int max_sfb, int num_swb, int limit, uint32_t len_bits,
                      bool noise_bands);

// Pulse fields; for long windows also checks that every pulse lands on a line
// of the spectrum. Returns 0 or 2.
int32_t read_pulse_data(bit_reader *br, channel_stream *cs, const int16_t *off_long, int num_swb,
                        bool is_short);
