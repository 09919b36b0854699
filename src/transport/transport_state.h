// Transport state kept between calls: the state number, where the next raw
// data block starts, the sample-rate lock, statistics and the header records
// (which share one area, since a stream has one form).
#pragma once

#include <cstdint>

#include "syntax/program_config.h"
#include "tables/sample_rates.h"

namespace aacdec {

enum : uint32_t {
  TS_DETECT = 0,
  TS_ADIF = 1,
  TS_ADTS_MPEG4 = 2,
  TS_ADTS = 3,
  TS_LOAS = 6,
  TS_RAW = 7,
};

// Results of the transport readers.
enum : int32_t {
  TR_OK = 0,
  TR_MORE_DATA = 2,
  TR_UNSUPPORTED = 3,
  TR_NOT_FOUND = 1000,
};

struct adts_header {
  uint8_t ID;
  uint8_t layer;
  uint8_t crc_present;
  uint8_t profile;
  uint8_t sampling_frequency_index;
  uint8_t private_bit;
  uint8_t channel_configuration;
  uint8_t original_copy;
  uint8_t home;
  uint8_t copyright_identification_bit;
  uint8_t copyright_identification_start;
  uint8_t copyright_id[9];
  uint8_t copyright_bits;
  uint32_t aac_frame_length;
  uint32_t adts_buffer_fullness;
  uint32_t raw_blocks;
  uint16_t crc_check;
};

struct adif_header {
  uint8_t copyright_id_present;
  uint8_t copyright_id[9];
  uint8_t original_copy;
  uint8_t home;
  uint8_t bitstream_type;
  uint32_t bitrate;
  uint8_t pce_count;
  uint32_t adif_buffer_fullness;
  program_config pce;
  uint8_t reserved_pce[20];
};

struct audio_specific_config {
  uint32_t audioObjectType;
  uint8_t sbr_present;
  uint8_t channelConfiguration;
  uint8_t spare[2];
  int32_t sampling_frequency;
  int32_t extension_sampling_frequency;
  uint32_t frame_length;
  uint32_t coreCoderDelay;
  uint8_t dependsOnCoreCoder;
  uint8_t extensionFlag;
  uint8_t pce_present;
  uint8_t spare2;
  program_config pce;
  uint8_t reserved_pce[20];
};
static_assert(sizeof(audio_specific_config) == 176, "AudioSpecificConfig is 176 bytes");

struct stream_mux_config {
  uint8_t useSameStreamMux;
  uint8_t spare[3];
  uint8_t audioMuxVersion;
  uint8_t audioMuxVersionA;
  uint8_t allStreamsSameTimeFraming;
  uint8_t numSubFrames;
  uint8_t numProgram;
  uint8_t numLayer;
  uint8_t reserved0;
  uint8_t otherDataPresent;
  uint8_t otherDataLenBits;
  uint8_t crcCheckPresent;
  uint8_t crcCheckSum;
  uint8_t reserved1;
  uint8_t frameLengthType;
  uint8_t latmBufferFullness;
  uint8_t layer_index;
  uint8_t spare2;
  uint32_t payload_length;
  audio_specific_config asc;
  uint8_t stream_index[2];
  uint8_t spare3[2];
};

struct latm_header {
  uint32_t audioMuxLengthBytes;
  stream_mux_config smc;
};

union transport_header {
  adts_header adts;
  adif_header adif;
  latm_header latm;
  uint8_t bytes[208];
};
static_assert(sizeof(transport_header) == 208, "header area is 208 bytes");

struct transport_state {
  uint32_t state;
  uint32_t raw_start;
  uint32_t skipped_bits;
  uint32_t configured;
  uint32_t crc_header;
  uint32_t avg_frame_bits16;
  uint32_t channel_count;
  uint32_t first_fullness;
  uint32_t last_fullness;
  uint8_t locked_rate_index;
  uint8_t spare[3];
  uint32_t bits_total;
  uint32_t frames_seen;
  uint32_t payload_pos[17];
  transport_header header;
  // ADTS frames with several raw data blocks: blocks of the current frame
  // still to decode, and the bits from the next block's start (the byte the
  // host's input reaches after the last decoded block) to the frame's end.
  uint32_t open_blocks;
  uint32_t open_frame_bits;
};
static_assert(sizeof(transport_state) <= 352, "transport_state fits its area");

}  // namespace aacdec
