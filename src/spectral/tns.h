#pragma once

#include <cstdint>

#include "spectral/channel_stream.h"
#include "base/bit_reader.h"

namespace aacdec {

// tns_data reader (after tns_data_present was stored); returns 0 or 14.
int32_t read_tns_data(bit_reader *br, channel_stream *cs);
// Applies the channel's TNS filters to its aligned spectrum. With guard, a
// filter whose output would outgrow the window's headroom is run again at a
// lower working scale and raises the window's exponent instead of wrapping;
// every filter whose output fits gives the same lines as without it.
void tns_apply(channel_stream *cs, bool guard = false);

}  // namespace aacdec
