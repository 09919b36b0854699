// Joint stereo over an explicit band layout, looked up by the public entry
// points of joint_stereo.h: M/S walks the first channel's window layout (a
// mask is only sent with a common window), intensity the second channel's,
// since its codebooks and positions are the second channel's side
// information, laid out by its own windows, groups and bands.
#pragma once

#include "spectral/channel_stream.h"
#include "spectral/band_layout.h"
#include "base/simd.h"

namespace aacdec {
inline namespace AACDEC_LEVEL_NS {

void apply_ms_stereo_layout(channel_stream *first, channel_stream *second, const band_layout *layout);
void apply_intensity_stereo_layout(channel_stream *first, channel_stream *second, const band_layout *layout);

}  // namespace AACDEC_LEVEL_NS
}  // namespace aacdec
