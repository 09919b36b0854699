// Side information of a channel stream, read once per element: ics_info,
// section data and pulse data.
#include "spectral/ics_side_info.h"

#include "spectral/ics.h"
#include "tables/band_tables.h"

namespace {

constexpr int32_t kBadSyntax = 2;

}  // namespace

// Sections of one window group into cb[0 ..]. limit: entries cb[0 .. limit-1]
// exist. A section costs at least 4 + len_bits bits, so stopping once the
// reader has run past its window bounds the loop whatever max_sfb and the
// zero-length sections say.
int32_t read_sections(bit_reader *br, uint8_t *cb, int max_sfb, int num_swb, int limit,
                      uint32_t len_bits, bool noise_bands) {
  const uint32_t escape = (1u << len_bits) - 1;
  int k = 0;
  while (k < max_sfb) {
    if (br->bits_left < 0) return kBadSyntax;
    const uint8_t sect_cb = (uint8_t)br_read(br, 4);
    // The whole length is read, up to its first increment below the escape,
    // before it is checked, so a failing section leaves the reader after its
    // length. A run of escapes that reaches the end of the input fails there;
    // the sum stops growing once it is out of range and cannot overflow.
    int sect_len = 0;
    uint32_t inc;
    do {
      inc = br_read(br, len_bits);
      if (k + sect_len <= limit) sect_len += (int)inc;
    } while (inc == escape && br->bits_left >= 0);
    if (inc == escape || k + sect_len > limit) return kBadSyntax;
    if (sect_len == 0) continue;
    cb[k] = sect_cb;
    if (sect_cb == RESERVED_HCB || (sect_cb == NOISE_HCB && !noise_bands)) return 4;
    for (int i = 1; i < sect_len; i++) cb[k + i] = sect_cb;
    k += sect_len;
  }
  for (int i = k; i < num_swb; i++) cb[i] = ZERO_HCB;
  return 0;
}

// Pulse fields; for long windows also checks that every pulse lands on a
// line of the spectrum.
int32_t read_pulse_data(bit_reader *br, channel_stream *cs, const int16_t *off_long,
                        int num_swb, bool is_short) {
  pulse_record *pulse = cs->pulse;
  pulse->pulse_data_present = (int8_t)br_read(br, 1);
  if (!pulse->pulse_data_present) return 0;
  pulse->number_pulse = (int8_t)br_read(br, 2);
  pulse->pulse_start_sfb = (int8_t)br_read(br, 6);
  for (int i = 0; i <= pulse->number_pulse; i++) {
    pulse->pulse_offset[i] = (int8_t)br_read(br, 5);
    pulse->pulse_amp[i] = (int8_t)br_read(br, 4);
  }
  if (is_short) return 0;
  if (pulse->pulse_start_sfb >= num_swb) return kBadSyntax;
  int index = off_long[pulse->pulse_start_sfb];
  for (int i = 0; i <= pulse->number_pulse; i++) {
    index += pulse->pulse_offset[i];
    if (index >= 1024) return kBadSyntax;
  }
  return 0;
}

int32_t read_ics_info(bit_reader *br, ics_info *ics) {
  ics->ics_reserved_bit = (int8_t)br_read(br, 1);
  ics->window_sequence = (int8_t)br_read(br, 2);
  ics->window_shape = (int8_t)br_read(br, 1);
  // An index outside the table leaves no bands; the channel stream reader
  // refuses it before any band edge is looked up.
  const sampling_frequency_row *row = sampling_frequency_row_of(ics->sampling_frequency_index);
  if (ics->window_sequence == EIGHT_SHORT_SEQUENCE) {
    ics->num_swb = row ? (int8_t)row->num_swb_short : 0;
    ics->max_sfb = (int8_t)br_read(br, 4);
    const uint32_t grouping = br_read(br, 7);
    ics->scale_factor_grouping = (int8_t)grouping;
    int groups = 1;
    ics->window_group_length[0] = 1;
    for (int bit = 6; bit >= 0; bit--) {
      if (grouping & (1u << bit)) {
        ics->window_group_length[groups - 1]++;
      } else {
        ics->window_group_length[groups] = 1;
        groups++;
      }
    }
    ics->num_window_groups = (int8_t)groups;
  } else {
    ics->num_swb = row ? (int8_t)row->num_swb_long : 0;
    ics->max_sfb = (int8_t)br_read(br, 6);
    if (br_read(br, 1)) return 6;  // predictor_data_present
    ics->num_window_groups = 1;
    ics->window_group_length[0] = 1;
  }
  ics->ics_valid = 1;
  return 0;
}
