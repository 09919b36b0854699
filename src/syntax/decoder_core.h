// The decoder core: references to everything the raw data block decoder
// works on, plus the stream information and the in-block program config.
#pragma once

#include <cstdint>

#include "filterbank/channel_history.h"
#include "filterbank/q31.h"
#include "spectral/channel_stream.h"
#include "spectral/ics.h"
#include "syntax/crc.h"
#include "transport/bit_reader.h"

struct stream_info {
  int8_t sampling_frequency_index;
  uint32_t sample_rate;
  int32_t profile;
  uint8_t reserved0[4];
  int32_t channel_count;  // slots of the last good block; 0 after open
  uint8_t reserved1[4];
  uint32_t frame_length;  // 1024
};

// A program_config_element met inside a raw data block.
struct block_pce {
  int8_t channel_count;  // -1 once rejected
  uint8_t pce_seen;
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
  uint8_t front_element_is_cpe[15];
  uint8_t front_element_tag_select[15];
  uint8_t side_element_is_cpe[15];
  uint8_t side_element_tag_select[15];
  uint8_t back_element_is_cpe[15];
  uint8_t back_element_tag_select[15];
  uint8_t lfe_element_tag_select[3];
  uint8_t assoc_data_element_tag_select[7];
  uint8_t cc_element_is_ind_sw[15];
  uint8_t valid_cc_element_tag_select[15];
  uint8_t comment_field_bytes;
  uint8_t comment_field_data[64];
};

struct dse_info {
  uint8_t element_instance_tag;
  int32_t data_byte_align_flag;
  int32_t cnt;
};

struct decoder_core {
  uint8_t block_ok;
  bit_reader *reader;
  block_pce pce;
  crc_state *crc;
  stream_info *info;
  dse_info *dse;
  int32_t max_channels;
  channel_stream *streams[8];
  channel_history *histories[8];
  const spectral_tables *tables;  // lookup tables of the parser, built at open
  // Records the references above point at, kept with the core.
  stream_info info_record;
  dse_info dse_record;
  // AACDEC_EXT_ bits honoured since aacdec_setup, and the state of the noise
  // generator of noise-substituted bands; both are written by setup only.
  uint32_t extensions;
  uint32_t noise_state;
};
