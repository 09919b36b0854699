// Stereo downmix of a multichannel frame with the ITU-R BS.775 coefficients:
// front left/right at 1, centre and each surround at 1/sqrt(2) into its side,
// a single back centre at 1/2 into both, LFE left out. Integer arithmetic
// (gains in Q15, rounding once, saturation to 16 bits), so the result is the
// same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speaker_layout.h"

namespace aacdec_host {

struct downmix_gains {
  int channels = 0;
  int32_t left[8] = {}, right[8] = {};  // Q15, per element-order channel
};

// Gains for the channels of m; a channel whose speaker is not known goes to
// both sides at 1/sqrt(2), like the centre.
downmix_gains downmix_gains_for(const speaker_map &m);
// samples frames of g.channels interleaved channels to 2 interleaved channels.
void downmix_stereo(const downmix_gains &g, const int16_t *in, int16_t *out, size_t samples);
// The same on 32-bit samples, rounded and saturated to 32 bits.
void downmix_stereo(const downmix_gains &g, const int32_t *in, int32_t *out, size_t samples);

}  // namespace aacdec_host
