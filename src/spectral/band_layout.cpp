/*
 * Picks the band offset table matching a channel's stream fields and bounds max_sfb by that
 * table's band count.
 */
#include "spectral/band_layout.h"

#include "tables/band_tables.h"

namespace aacdec {

band_layout ics_band_layout(const ics_info *ics) {
  const sampling_frequency_row *row = sampling_frequency_row_of(ics->sampling_frequency_index);
  // Zero bands clamp max_sfb to 0 too, so loops bounded by it never read the null table.
  if (row == nullptr) return make_band_layout(nullptr, 0, 0);
  if (ics->window_sequence == EIGHT_SHORT_SEQUENCE)
    return make_band_layout(row->swb_offset_short, row->num_swb_short, ics->max_sfb);
  return make_band_layout(row->swb_offset_long, row->num_swb_long, ics->max_sfb);
}

}  // namespace aacdec
