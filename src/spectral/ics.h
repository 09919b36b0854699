#pragma once

#include <cstdint>

#include "spectral/channel_stream.h"
#include "spectral/huffman.h"
#include "transport/bit_reader.h"

// ics_info; returns 0 or 6 (prediction).
int32_t read_ics_info(bit_reader *br, ics_info *ics);
// individual_channel_stream; returns 0, 2, 4, 6, 8 or 14. With tables (built
// at open) the codewords are looked up; without, the trees are walked. Both
// give the same result and leave the reader at the same position.
int32_t read_individual_channel_stream(bit_reader *br, channel_stream *cs,
                                       const huffman_tables *tables = nullptr);
