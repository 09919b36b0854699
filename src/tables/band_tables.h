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
// The same rates with 960 and 120-line windows (960-sample frames).
extern const sampling_frequency_row sampling_frequency_table_960[12];

// A channel stream of a 960-sample frame carries its sampling_frequency_index
// plus this, so that every band lookup takes the 960-line layout.
constexpr int FRAME960_SFI = 16;

// Row of a sampling_frequency_index (0..11, or 16..27 for 960-sample
// frames), or null for any other (a sample rate of 0, or a corrupted
// record), so no caller indexes past the table.
inline const sampling_frequency_row *sampling_frequency_row_of(int sfi) {
  if (sfi >= 0 && sfi < 12) return &sampling_frequency_table[sfi];
  if (sfi >= FRAME960_SFI && sfi < FRAME960_SFI + 12) return &sampling_frequency_table_960[sfi - FRAME960_SFI];
  return nullptr;
}

}  // namespace aacdec
