// The decoder core: references to everything the raw data block decoder
// works on, plus the stream information and the in-block program config.
#pragma once

#include <cstdint>

#include "filterbank/channel_history.h"
#include "filterbank/fft.h"
#include "base/q31.h"
#include "spectral/channel_stream.h"
#include "spectral/drc.h"
#include "tables/frame960_tables.h"
#include "spectral/ics.h"
#include "base/crc.h"
#include "syntax/program_config.h"
#include "base/bit_reader.h"
#include "sbr/ps_stage.h"
#include "sbr/sbr_decoder.h"

namespace aacdec {

struct stream_info {
  int8_t sampling_frequency_index;
  uint32_t sample_rate;
  int32_t profile;
  uint8_t reserved0[4];
  int32_t channel_count;  // slots of the last good block; 0 after open
  uint8_t reserved1[4];
  uint32_t frame_length;  // 1024
};

// A program_config_element met inside a raw data block, and what the block
// decoder keeps of it.
struct block_pce : program_config {
  int8_t channel_count;  // -1 once rejected
  uint8_t pce_seen;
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
  const fft_tables *fft;          // rotation factors of the FFT, built at open
  // Records the references above point at, kept with the core.
  stream_info info_record;
  dse_info dse_record;
  // AACDEC_EXT_ bits honoured since aacdec_setup, and the state of the noise
  // generator of noise-substituted bands; both are written by setup only.
  uint32_t extensions;
  uint32_t noise_state;
  // The instruction-set level the stages run at (simd_level), chosen by open.
  uint8_t simd_level;
  // Dynamic range control data of the fill elements (AACDEC_EXT_DRC).
  drc_state drc;
  // 960-sample frames: the tables and the tails past the overlap buffers
  // (channel c's at frame960_tail + c FRAME960_TAIL_EXTRA), bound at open.
  const frame960_tables *frame960;
  q31 *frame960_tail;
  // SBR state in the working memory when AACDEC_EXT_SBR is on, else null;
  // sbr_output is 1 when the last block came out at twice the core rate.
  sbr_state *sbr;
  uint8_t sbr_output;
  // Parametric stereo state when AACDEC_EXT_PS is on beside AACDEC_EXT_SBR.
  ps_state *ps;
};

}  // namespace aacdec
