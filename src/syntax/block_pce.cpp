// A program_config_element inside a raw data block: stored in the decoder
// core, and for the rest of the block it decides which channel elements are
// accepted, by their element_instance_tag. It never changes the layout.
#include "syntax/block_pce.h"

#include "base/byte_align.h"

namespace aacdec {

namespace {

// is_cpe (1) and tag_select (4) for n elements; returns the channels declared.
int read_element_list(bit_reader *br, uint32_t n, uint8_t *is_cpe, uint8_t *tag) {
  int channels = 0;
  for (uint32_t i = 0; i < n; ++i) {
    is_cpe[i] = (uint8_t)br_read(br, 1);
    tag[i] = (uint8_t)br_read(br, 4);
    channels += is_cpe[i] ? 2 : 1;
  }
  return channels;
}

bool tag_in(const uint8_t *tags, uint32_t n, uint8_t tag) {
  for (uint32_t i = 0; i < n; ++i)
    if (tags[i] == tag) return true;
  return false;
}

}  // namespace

void read_block_pce(decoder_core *core, int64_t *align_ref) {
  bit_reader *br = core->reader;
  block_pce *p = &core->pce;
  p->element_instance_tag = (uint8_t)br_read(br, 4);
  p->object_type = (uint8_t)br_read(br, 2);
  p->sampling_frequency_index = (uint8_t)br_read(br, 4);
  p->num_front_channel_elements = (uint8_t)br_read(br, 4);
  p->num_side_channel_elements = (uint8_t)br_read(br, 4);
  p->num_back_channel_elements = (uint8_t)br_read(br, 4);
  p->num_lfe_channel_elements = (uint8_t)br_read(br, 2);
  p->num_assoc_data_elements = (uint8_t)br_read(br, 3);
  p->num_valid_cc_elements = (uint8_t)br_read(br, 4);
  p->mono_mixdown_present = (uint8_t)br_read(br, 1);
  if (p->mono_mixdown_present) p->mono_mixdown_element_number = (uint8_t)br_read(br, 4);
  p->stereo_mixdown_present = (uint8_t)br_read(br, 1);
  if (p->stereo_mixdown_present) p->stereo_mixdown_element_number = (uint8_t)br_read(br, 4);
  p->matrix_mixdown_idx_present = (uint8_t)br_read(br, 1);
  if (p->matrix_mixdown_idx_present) {
    p->matrix_mixdown_idx = (uint8_t)br_read(br, 2);
    p->pseudo_surround_enable = (uint8_t)br_read(br, 1);
  }

  // Every count is at most 15 (4 bits), 3 (LFE) or 7 (associated data),
  // which the lists hold.
  int channels = 0;
  channels += read_element_list(br, p->num_front_channel_elements, p->front_element_is_cpe,
                                p->front_element_tag_select);
  channels += read_element_list(br, p->num_side_channel_elements, p->side_element_is_cpe,
                                p->side_element_tag_select);
  channels += read_element_list(br, p->num_back_channel_elements, p->back_element_is_cpe,
                                p->back_element_tag_select);
  for (uint32_t i = 0; i < p->num_lfe_channel_elements; ++i) {
    p->lfe_element_tag_select[i] = (uint8_t)br_read(br, 4);
    channels += 1;
  }
  for (uint32_t i = 0; i < p->num_assoc_data_elements; ++i)
    p->assoc_data_element_tag_select[i] = (uint8_t)br_read(br, 4);
  for (uint32_t i = 0; i < p->num_valid_cc_elements; ++i) {
    p->cc_element_is_ind_sw[i] = (uint8_t)br_read(br, 1);
    p->valid_cc_element_tag_select[i] = (uint8_t)br_read(br, 4);
  }

  byte_align(br, align_ref);
  p->comment_field_bytes = (uint8_t)br_read(br, 8);
  for (uint32_t i = 0; i < p->comment_field_bytes; ++i) {
    const uint8_t b = (uint8_t)br_read(br, 8);
    if (i < sizeof(p->comment_field_data)) p->comment_field_data[i] = b;
  }

  p->pce_seen = 1;
  p->channel_count = (int8_t)channels;
  // Inside a raw data block only a mono or stereo program is supported.
  if (channels > 2) {
    p->channel_count = -1;
    core->block_ok = 0;
  }
}

bool element_accepted(const decoder_core *core, uint8_t tag) {
  const block_pce *p = &core->pce;
  if (!p->pce_seen) return true;
  return tag_in(p->front_element_tag_select, p->num_front_channel_elements, tag) ||
         tag_in(p->side_element_tag_select, p->num_side_channel_elements, tag) ||
         tag_in(p->back_element_tag_select, p->num_back_channel_elements, tag) ||
         tag_in(p->lfe_element_tag_select, p->num_lfe_channel_elements, tag);
}

}  // namespace aacdec
