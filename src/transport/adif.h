#pragma once

#include <cstdint>

#include "base/bit_reader.h"
#include "base/input_window.h"
#include "transport/transport_state.h"

namespace aacdec {

// The most channels an ADIF header may declare: the decoder's channel slots,
// and the most whose blocks (6144 bits each) fit a 6176-byte window.
constexpr uint32_t ADIF_MAX_CHANNELS = 8;

// ADIF header (the detection probe) at bit position start. A header with a
// reserved sampling-frequency index or more than ADIF_MAX_CHANNELS channels
// is refused with TR_UNSUPPORTED.
int32_t adif_parse_header(const uint8_t *data, uint32_t length, uint32_t start,
                          adif_header *h, uint32_t *end_pos);
// ADIF step (states 1 and 7): true when a raw data block starts at raw_start.
bool adif_step(input_window *win, transport_state *ts);

}  // namespace aacdec
