// Band edges of one channel's window length, looked up once per call so the
// joint stereo and noise shaping loops never index the offset tables past
// their last entry.
#pragma once

#include <cstdint>

#include "spectral/channel_stream.h"

namespace aacdec {

struct band_layout {
  const int16_t *swb_offset;  // num_swb + 1 entries
  int32_t num_swb;            // 0 when the row is unknown
  int32_t max_sfb;            // ics max_sfb clamped to 0 .. num_swb
};

// Layout of the window length ics uses (the 128-line table for
// EIGHT_SHORT_SEQUENCE, the 1024-line table otherwise) at the row of its
// sampling_frequency_index. An index outside the table gives an empty layout.
band_layout ics_band_layout(const ics_info *ics);

// The same from an explicit offset table, for callers (and tests) that bring
// their own: clamps max_sfb to 0 .. num_swb.
inline band_layout make_band_layout(const int16_t *swb_offset, int32_t num_swb, int32_t max_sfb) {
  band_layout l;
  l.swb_offset = swb_offset;
  l.num_swb = num_swb < 0 ? 0 : num_swb;
  l.max_sfb = max_sfb < 0 ? 0 : (max_sfb > l.num_swb ? l.num_swb : max_sfb);
  return l;
}

}  // namespace aacdec
