// Per-channel filterbank history: the window tables, what the previous frame
// used, and the 512-value overlap tail.
#pragma once

#include <cstdint>

#include "base/q31.h"

namespace aacdec {

struct channel_history {
  const q31 *long_window[2];   // rising half, window_shape 0 (sine) and 1 (KBD)
  const q31 *short_window[2];
  int8_t prev_window_shape;
  int8_t prev_window_sequence;
  // 1 while the tail is kept at half the usual scale: after a frame whose
  // transform output went past the range of the usual scale (see
  // filterbank.cpp). 0 otherwise, and always for streams within range.
  int8_t tail_half_scale;
  q31 *overlap;                // points at overlap_buffer
  q31 overlap_buffer[512];
};
#if UINTPTR_MAX > 0xFFFFFFFFu  // the sizes with 64-bit pointers (wasm32 has 32-bit ones)
static_assert(sizeof(channel_history) == 2096, "channel_history layout");
#endif

}  // namespace aacdec
