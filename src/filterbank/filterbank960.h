// The filterbank of 960-sample frames: inverse transforms of 960 or 8 x 120
// lines, windowing and overlap-add, in fixed point.
#pragma once

#include "base/simd.h"
#include "filterbank/channel_history.h"
#include "filterbank/filterbank.h"
#include "tables/frame960_tables.h"

namespace aacdec {

// Values of the tail a 960-sample frame leaves beyond the history's
// overlap buffer (540 in all: what eight short windows leave).
constexpr int FRAME960_TAIL_EXTRA = 28;

// One channel's frame into plane[0 .. 960) (plane[960 .. 1024) cleared), with
// its history; extra holds the tail's values past the overlap buffer. The
// spectrum's windows are laid out as for 1024-sample frames (short window w
// at w*128), with 960 or 120 lines each. A failed block (block_ok false)
// plays the history's tail out, as filterbank_channel does. The tail is kept
// as the first half of the last long transform (a long window's tail is a
// window times it) or, after eight short windows, as the windowed samples,
// at a quarter of the planes' scale.
// A stage entry point: one copy per level (base/simd.h).
#define AACDEC_FILTERBANK960_STAGE                                                                      \
  void filterbank960_channel(const filterbank_frame *frame, bool block_ok, channel_history *h, q31 *extra, \
                             const frame960_tables *t, q31 *plane);
AACDEC_AT_EACH_LEVEL(AACDEC_FILTERBANK960_STAGE)

}  // namespace aacdec
