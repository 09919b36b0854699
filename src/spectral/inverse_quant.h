#pragma once

#include <cstdint>

#include "spectral/channel_stream.h"

namespace aacdec {

// Band exponent from the band's largest quantised magnitude and the stored
// scale factor value s (scale factor minus 100).
int16_t band_exponent(uint32_t max_mag, int32_t s);
// Mantissa of the nonzero quantised value q at band exponent e.
int32_t inverse_quantise(int32_t q, int32_t s, int32_t e);
// Bring every band of each window to one common exponent.
void band_align_long(channel_stream *cs);
void band_align_short(channel_stream *cs);

}  // namespace aacdec
