#pragma once

#include <cstdint>

namespace aacdec {

struct sampling_frequency_row {
  uint8_t num_swb_long;
  const int16_t *swb_offset_long;   // num_swb_long + 1 entries, 0 .. 1024
  uint8_t num_swb_short;
  const int16_t *swb_offset_short;  // num_swb_short + 1 entries, 0 .. 128
};

// Rows 0..11: 96000 .. 8000 Hz.
extern const sampling_frequency_row sampling_frequency_table[12];

// Row of a sampling_frequency_index, or null for an index outside 0..11 (a
// sample rate of 0, or a corrupted record), so no caller indexes past the
// table.
inline const sampling_frequency_row *sampling_frequency_row_of(int sfi) {
  return sfi >= 0 && sfi < 12 ? &sampling_frequency_table[sfi] : nullptr;
}

}  // namespace aacdec
