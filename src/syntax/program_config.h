// The program_config_element: one record and one parser for the three places
// it occurs, an ADIF header, an AudioSpecificConfig and a raw data block.
#pragma once

#include <cstdint>

#include "base/bit_reader.h"

namespace aacdec {

struct pce_element {
  uint8_t is_cpe;  // always 0 for LFE elements
  uint8_t tag_select;
};

struct program_config {
  uint8_t element_instance_tag;
  uint8_t object_type;
  uint8_t sampling_frequency_index;
  uint8_t num_front_channel_elements;
  uint8_t num_side_channel_elements;
  uint8_t num_back_channel_elements;
  uint8_t num_lfe_channel_elements;
  uint8_t num_assoc_data_elements;
  uint8_t num_valid_cc_elements;
  uint8_t mono_mixdown_present;
  uint8_t mono_mixdown_element_number;
  uint8_t stereo_mixdown_present;
  uint8_t stereo_mixdown_element_number;
  uint8_t matrix_mixdown_idx_present;
  uint8_t matrix_mixdown_idx;
  uint8_t pseudo_surround_enable;
  uint8_t comment_field_bytes;
  uint8_t channel_configuration;  // always 0: the element gives the layout
  int32_t pce_sample_rate;        // of sampling_frequency_index; -1 above 11
  // Counts are 4 bits (at most 15) and 2 bits for LFE (at most 3).
  pce_element front[16];
  pce_element side[16];
  pce_element back[16];
  pce_element lfe[3];
};
static_assert(sizeof(program_config) == 128, "program_config is 128 bytes");

enum : int32_t {
  PCE_OK = 0,
  PCE_MIXDOWN = 1,  // a mixdown was declared and refused; the parse stopped at its flag
};

// Mixdown information: read and stored (raw data blocks), or refused, which
// stops the parse just after the first set mixdown flag (ADIF, LATM).
enum pce_mixdown : int32_t { PCE_READ_MIXDOWN, PCE_REFUSE_MIXDOWN };

// Reads a program_config_element at the reader into *pce. The associated data
// and coupling lists and the comment are read past; the byte alignment before
// the comment counts from *align_ref, which moves to it. Returns PCE_OK or
// PCE_MIXDOWN.
int32_t read_program_config(bit_reader *br, program_config *pce, int64_t *align_ref, pce_mixdown mixdown);

// Channels the element declares: is_cpe + 1 over its front, side and back
// elements, plus one per LFE element when with_lfe.
uint32_t program_config_channels(const program_config *pce, bool with_lfe);

}  // namespace aacdec
