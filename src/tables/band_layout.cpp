/*
 * Picks the band offsets and band count for a stream's sampling-frequency index and window
 * sequence; an index outside 0..11 yields a layout built from null and zeros.
 */
#include "tables/band_layout.h"

#include "tables/band_tables.h"

band_layout ics_band_layout(const ics_info *ics) {
  const int32_t sfi = ics->sampling_frequency_index;
  if (sfi < 0 || sfi >= 12) return make_band_layout(nullptr, 0, 0);
  const sampling_frequency_row *row = &sampling_frequency_table[sfi];
  if (ics->window_sequence == EIGHT_SHORT_SEQUENCE)
    return make_band_layout(row->swb_offset_short, row->num_swb_short, ics->max_sfb);
  return make_band_layout(row->swb_offset_long, row->num_swb_long, ics->max_sfb);
}
