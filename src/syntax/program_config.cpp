/*
 * Parses a program config element field by field into a flat record and counts the channels it
 * declares. The element counts come first in the bitstream and then drive the list reads, so the
 * reads must stay in this order. Data that is not kept is still skipped by its exact size, which
 * leaves the reader just behind the element. The channel count works from the stored record alone
 * and needs a completed parse.
 */
#include "syntax/program_config.h"

#include "base/byte_align.h"
#include "tables/sample_rates.h"

namespace aacdec {

namespace {

// n comes from a 4-bit count, so at most 15 of the 16 list entries are written.
void read_elements(bit_reader *br, uint32_t n, pce_element *list) {
  for (uint32_t i = 0; i < n; ++i) {
    list[i].is_cpe = (uint8_t)br_read(br, 1);
    list[i].tag_select = (uint8_t)br_read(br, 4);
  }
}

}  // namespace

int32_t read_program_config(bit_reader *br, program_config *pce, int64_t *align_ref, pce_mixdown mixdown) {
  const bool refuse = mixdown == PCE_REFUSE_MIXDOWN;
  pce->element_instance_tag = (uint8_t)br_read(br, 4);
  pce->object_type = (uint8_t)br_read(br, 2);
  pce->sampling_frequency_index = (uint8_t)br_read(br, 4);
  pce->num_front_channel_elements = (uint8_t)br_read(br, 4);
  pce->num_side_channel_elements = (uint8_t)br_read(br, 4);
  pce->num_back_channel_elements = (uint8_t)br_read(br, 4);
  pce->num_lfe_channel_elements = (uint8_t)br_read(br, 2);
  pce->num_assoc_data_elements = (uint8_t)br_read(br, 3);
  pce->num_valid_cc_elements = (uint8_t)br_read(br, 4);
  pce->mono_mixdown_present = (uint8_t)br_read(br, 1);
  if (pce->mono_mixdown_present) {
    // Fields behind the flag are not written on this path and keep what the record held before.
    if (refuse) return PCE_MIXDOWN;
    pce->mono_mixdown_element_number = (uint8_t)br_read(br, 4);
  }
  pce->stereo_mixdown_present = (uint8_t)br_read(br, 1);
  if (pce->stereo_mixdown_present) {
    if (refuse) return PCE_MIXDOWN;
    pce->stereo_mixdown_element_number = (uint8_t)br_read(br, 4);
  }
  pce->matrix_mixdown_idx_present = (uint8_t)br_read(br, 1);
  if (pce->matrix_mixdown_idx_present) {
    if (refuse) return PCE_MIXDOWN;
    pce->matrix_mixdown_idx = (uint8_t)br_read(br, 2);
    pce->pseudo_surround_enable = (uint8_t)br_read(br, 1);
  }

  read_elements(br, pce->num_front_channel_elements, pce->front);
  read_elements(br, pce->num_side_channel_elements, pce->side);
  read_elements(br, pce->num_back_channel_elements, pce->back);
  for (uint32_t i = 0; i < pce->num_lfe_channel_elements; ++i) {
    // LFE entries carry only a tag in the stream, so the flag is set here instead of read.
    pce->lfe[i].is_cpe = 0;
    pce->lfe[i].tag_select = (uint8_t)br_read(br, 4);
  }
  // assoc_data_element_tag_select (4 bits each), then is_ind_sw and
  // valid_cc_element_tag_select (5 bits each).
  br_skip(br, (int64_t)pce->num_assoc_data_elements * 4 + (int64_t)pce->num_valid_cc_elements * 5);
  // The comment length is byte-aligned, so this has to follow the skipped lists and precede the
  // 8-bit read.
  byte_align(br, align_ref);
  pce->comment_field_bytes = (uint8_t)br_read(br, 8);
  br_skip(br, (int64_t)pce->comment_field_bytes * 8);

  pce->channel_configuration = 0;
  pce->pce_sample_rate = pce->sampling_frequency_index < NUM_SAMPLE_RATES
                             ? (int32_t)sample_rate_table[pce->sampling_frequency_index]
                             : -1;
  return PCE_OK;
}

// A single element adds 1 and a pair 2: one single and one pair in front, a pair at the back and
// one LFE give 3 + 2 + 1 = 6, or 5 without with_lfe.
uint32_t program_config_channels(const program_config *pce, bool with_lfe) {
  // The masks keep any record within its lists.
  uint32_t n = 0;
  for (uint32_t i = 0; i < (pce->num_front_channel_elements & 15u); ++i) n += pce->front[i].is_cpe + 1u;
  for (uint32_t i = 0; i < (pce->num_side_channel_elements & 15u); ++i) n += pce->side[i].is_cpe + 1u;
  for (uint32_t i = 0; i < (pce->num_back_channel_elements & 15u); ++i) n += pce->back[i].is_cpe + 1u;
  if (with_lfe) n += pce->num_lfe_channel_elements & 3u;
  return n;
}

}  // namespace aacdec
