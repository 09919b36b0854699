#pragma once

#include <cstdint>

#include "transport/input_window.h"
#include "transport/transport_state.h"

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
