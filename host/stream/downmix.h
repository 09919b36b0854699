// Stereo downmix of a multichannel frame. The gains start from the ITU-R
// BS.775 ones (front left/right 1, centre and each side or back speaker
// 1/sqrt(2) into its side, a single back centre 1/2 into both) and are then
// scaled down together so that the gains into either side add up to at most
// 1: no combination of full-scale channels can exceed full scale, so the
// mix never clips, and the balance between the speakers stays as the ITU
// gains set it (the louder side sets the scale for both). The LFE channel is
// left out. Channels of a program config layout whose speakers WAVE cannot
// name are mixed by their elements' places (front, side, back; left, centre,
// right); a channel whose place is not known goes to both sides at
// 1/sqrt(2), like the centre. Integer arithmetic (gains in Q15, rounded
// down so that their sum stays within 1, one rounding of each output
// sample), so the result is the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speaker_layout.h"

namespace aacdec_host {

struct downmix_gains {
  int channels = 0;
  int32_t left[8] = {}, right[8] = {};  // Q15, per element-order channel
};

// Gains for the channels of m.
downmix_gains downmix_gains_for(const speaker_map &m);
// samples frames of g.channels interleaved channels to 2 interleaved channels.
void downmix_stereo(const downmix_gains &g, const int16_t *in, int16_t *out, size_t samples);
// The same on 32-bit samples, rounded and saturated to 32 bits.
void downmix_stereo(const downmix_gains &g, const int32_t *in, int32_t *out, size_t samples);

// Speaker-order samples from one layout to another, for a section whose
// channel count differs from the one a host writes: stereo or mono from more
// channels by the downmix above, otherwise speaker by speaker (by position
// when both masks are known, else by index); missing channels are silent.
// scratch holds 2 * samples values (used only when from > 2 and to <= 2).
void convert_layout(const int16_t *in, int from, uint32_t from_mask, int16_t *out, int to, uint32_t to_mask,
                    size_t samples, int16_t *scratch);
void convert_layout(const int32_t *in, int from, uint32_t from_mask, int32_t *out, int to, uint32_t to_mask,
                    size_t samples, int32_t *scratch);

}  // namespace aacdec_host
