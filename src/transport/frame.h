// The transport's side of one decode call: find the next raw data block in
// the input window (detecting the stream form on the first calls), say where
// it starts and what to check it with, and afterwards how far the host may
// discard input, keeping an ADTS frame of several blocks open between calls.
#pragma once

#include <cstdint>

#include "base/input_window.h"
#include "syntax/raw_data_block.h"
#include "transport/transport_state.h"

namespace aacdec {

struct block_location {
  uint32_t start;     // bit position of the block in the window
  block_check check;  // the error check of its ADTS header (none elsewhere)
  uint32_t limit;     // the consumed position stops here: frame, element or window end
  bool next_block;    // a later block of an open multi-block ADTS frame
  bool adts;          // an ADTS frame that is decoded (MPEG-2, or MPEG-4 when allowed)
  bool framed;        // the form gives the frame's end (ADTS, LOAS)
};

// Locates the next raw data block; MPEG-4 ADTS frames are decoded only with
// mpeg4_adts (otherwise they are located, and refused by the caller). True
// with *loc filled; false with win->end at the point up to which the host may
// discard input.
bool transport_locate_block(input_window *win, transport_state *ts, bool mpeg4_adts, block_location *loc);

// After the block decoder ran: bits_used is its reader's position, block_ok
// whether the block decoded cleanly. Returns the consumed position in bits,
// never past loc->limit (and all of a framed block that failed), and keeps a
// multi-block frame open while its blocks decode cleanly and end inside it.
uint32_t transport_block_done(transport_state *ts, const block_location *loc, const input_window *win,
                              int64_t bits_used, bool block_ok);

// The sample rate the stream's header gives (raw_rate for the raw form, 0
// before detection); -1 for a sampling-frequency index outside the table.
int32_t transport_sample_rate(const transport_state *ts, int32_t raw_rate);

}  // namespace aacdec
