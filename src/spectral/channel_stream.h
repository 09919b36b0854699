// The per-slot record of one parsed individual channel stream. Each field is
// a reference to a fixed-size sub-record in the channel's buffer of the
// channel_area, bound once by aacdec_open.
#pragma once

#include <cstdint>

#include "filterbank/filterbank.h"

namespace aacdec {

enum : uint8_t {
  ZERO_HCB = 0,
  ESC_HCB = 11,
  RESERVED_HCB = 12,
  NOISE_HCB = 13,
  INTENSITY_HCB2 = 14,
  INTENSITY_HCB = 15,
};

struct ics_info {
  int8_t ics_valid;
  int8_t ics_reserved_bit;
  int8_t window_shape;
  int8_t window_sequence;
  int8_t max_sfb;
  int8_t scale_factor_grouping;
  int8_t num_swb;
  int8_t sampling_frequency_index;
  int8_t profile;
  int8_t num_window_groups;
  int8_t window_group_length[8];
};
static_assert(sizeof(ics_info) == 18, "ics_info is 18 bytes");

struct tns_filter_record {
  int8_t bottom;
  int8_t top;
  int8_t direction;   // +1 upward in frequency, -1 downward
  int8_t resolution;  // coef_res + 3
  int8_t order;       // transmitted order limited to 12
  int8_t coef[31];
};
static_assert(sizeof(tns_filter_record) == 36, "tns_filter_record is 36 bytes");

struct tns_record {
  int8_t tns_data_present;
  int8_t n_filt[8];
  tns_filter_record filter[8][3];
};
static_assert(sizeof(tns_record) == 873, "tns_record is 873 bytes");

struct pulse_record {
  int8_t pulse_data_present;
  int8_t number_pulse;  // pulses minus one
  int8_t pulse_start_sfb;
  int8_t pulse_offset[4];
  int8_t pulse_amp[4];
};
static_assert(sizeof(pulse_record) == 11, "pulse_record is 11 bytes");

struct element_record {
  uint8_t common_window;
  uint8_t element_instance_tag;
  uint8_t global_gain;
};
static_assert(sizeof(element_record) == 3, "element_record is 3 bytes");

struct ms_record {
  uint8_t ms_mask_present;
  uint8_t band[67];  // bit g: ms_used for window group g
};
static_assert(sizeof(ms_record) == 68, "ms_record is 68 bytes");

struct channel_stream {
  ics_info *ics;
  tns_record *tns;
  pulse_record *pulse;
  element_record *element;
  ms_record *ms;
  int32_t *spectrum;         // 1024 lines; short window w at w*128
  int16_t *window_exponent;  // 8
  int16_t *band_exponent;    // 128: b (long) or w*16+b (short)
  int16_t *scale_factor;     // 128: b (long) or g*16+b (short)
  uint8_t *sfb_cb;           // 128: same indexing as scale_factor
};

// Byte offsets of the sub-records inside a channel's buffer, and its size.
constexpr uint32_t CS_OFF_ICS = 0;
constexpr uint32_t CS_OFF_TNS = 20;
constexpr uint32_t CS_OFF_PULSE = 896;
constexpr uint32_t CS_OFF_ELEMENT = 908;
constexpr uint32_t CS_OFF_MS = 912;
constexpr uint32_t CS_OFF_SPECTRUM = 980;
constexpr uint32_t CS_OFF_WINDOW_EXPONENT = 5076;
constexpr uint32_t CS_OFF_BAND_EXPONENT = 5092;
constexpr uint32_t CS_OFF_SCALE_FACTOR = 5348;
constexpr uint32_t CS_OFF_SFB_CB = 5604;
constexpr uint32_t CHANNEL_BUFFER_SIZE = 5732;
static_assert(CS_OFF_TNS >= CS_OFF_ICS + sizeof(ics_info), "ics fits");
static_assert(CS_OFF_PULSE >= CS_OFF_TNS + sizeof(tns_record), "tns fits");
static_assert(CS_OFF_ELEMENT >= CS_OFF_PULSE + sizeof(pulse_record), "pulse fits");
static_assert(CS_OFF_MS >= CS_OFF_ELEMENT + sizeof(element_record), "element fits");
static_assert(CS_OFF_SPECTRUM >= CS_OFF_MS + sizeof(ms_record), "ms fits");
static_assert(CS_OFF_WINDOW_EXPONENT == CS_OFF_SPECTRUM + 4096, "spectrum fits");
static_assert(CS_OFF_BAND_EXPONENT == CS_OFF_WINDOW_EXPONENT + 16, "window exponents fit");
static_assert(CS_OFF_SCALE_FACTOR == CS_OFF_BAND_EXPONENT + 256, "band exponents fit");
static_assert(CS_OFF_SFB_CB == CS_OFF_SCALE_FACTOR + 256, "scale factors fit");
static_assert(CHANNEL_BUFFER_SIZE == CS_OFF_SFB_CB + 128, "codebooks fit");

}  // namespace aacdec
