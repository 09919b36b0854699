#pragma once

#include "spectral/channel_stream.h"
#include "base/bit_reader.h"

namespace aacdec {

void read_ms_mask(bit_reader *reader, channel_stream *first);
void apply_ms_stereo(channel_stream *first, channel_stream *second);
void apply_intensity_stereo(channel_stream *first, channel_stream *second);

}  // namespace aacdec
