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

// Window groups of a channel as the spectral tools walk them: each group's
// length in windows, never more than eight windows in all whatever the
// record says (a long window is one group of one window). Returns the number
// of groups.
inline int32_t window_group_lengths(const ics_info *ics, int32_t length[8]) {
  if (ics->window_sequence != EIGHT_SHORT_SEQUENCE) {
    length[0] = 1;
    return 1;
  }
  int32_t n = ics->num_window_groups;
  if (n < 0) n = 0;
  if (n > 8) n = 8;
  int32_t windows = 0;
  int32_t g = 0;
  for (; g < n && windows < 8; g++) {
    int32_t len = ics->window_group_length[g];
    if (len < 0) len = 0;
    if (len > 8 - windows) len = 8 - windows;
    length[g] = len;
    windows += len;
  }
  return g;
}

}  // namespace aacdec
