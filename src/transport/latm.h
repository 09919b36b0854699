#pragma once

#include <cstdint>

#include "base/bit_reader.h"
#include "base/input_window.h"
#include "transport/transport_state.h"

namespace aacdec {

enum loas_probe_result : int32_t {
  LOAS_NOT_HERE = 0,
  LOAS_USABLE = 1,
  LOAS_MORE_DATA = 2,
};

// Detection probe at bit position p; on LOAS_USABLE *end_pos is the reader's
// position after the AudioMuxElement parse.
loas_probe_result loas_probe(const uint8_t *data, uint32_t length, uint32_t p,
                             transport_state *ts, uint32_t *end_pos);
// Per-call LOAS step (state 6): true when an element was accepted.
bool loas_step(input_window *win, transport_state *ts);
// Frame stage: start of the first payload; updates the statistics.
uint32_t latm_frame_start(transport_state *ts);

// LatmGetValue: bytesForValue (2 bits), then that many bytes plus one,
// most significant first.
uint32_t latm_get_value(bit_reader *br);
// Rate band of a sample rate, compared as unsigned (so -1 is band 0): 0 above
// 96000 Hz ... 12 at or below 8000 Hz.
uint32_t latm_rate_band(int32_t rate);
// AudioSpecificConfig at the reader's position (cleared first).
int32_t latm_parse_audio_specific_config(bit_reader *br, audio_specific_config *asc);
// StreamMuxConfig, parsed into a scratch copy and stored in the header area
// (with configured = 1) only on success.
int32_t latm_parse_stream_mux_config(bit_reader *br, transport_state *ts);
// AudioMuxElement from just after audioMuxLengthBytes: fills payload_pos and
// channel_count. TR_OK, TR_MORE_DATA, TR_UNSUPPORTED or TR_NOT_FOUND.
int32_t latm_parse_audio_mux_element(transport_state *ts, stream_mux_config *smc,
                                     bit_reader *br);

}  // namespace aacdec
