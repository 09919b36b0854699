// The per-channel filterbank: inverse transform, windowing and overlap-add.
#pragma once

#include <cstdint>

#include "base/q31.h"
#include "base/simd.h"
#include "filterbank/channel_history.h"
#include "filterbank/fft.h"

namespace aacdec {

// window_sequence values.
enum : int8_t {
  ONLY_LONG_SEQUENCE = 0,
  LONG_START_SEQUENCE = 1,
  EIGHT_SHORT_SEQUENCE = 2,
  LONG_STOP_SEQUENCE = 3,
};

// What one channel's frame hands the filterbank: its spectrum (1024 lines,
// short window w at w*128; transformed in place), the exponent of each
// window, and the window sequence and shape the frame announced; and the
// FFT's tables, built at open.
struct filterbank_frame {
  q31 *spectrum;
  const int16_t *window_exponent;
  int window_sequence;
  int window_shape;
  const fft_tables *fft;
};

// Inverse transform, windowing and overlap-add of one channel into plane,
// with the channel's history. A failed block (block_ok false) outputs the
// fade-out of the history: the spectrum is cleared and the sine shape used.
// A stage entry point: one copy per level (base/simd.h).
#define AACDEC_FILTERBANK_STAGE \
  void filterbank_channel(const filterbank_frame *frame, bool block_ok, channel_history *h, q31 *plane);
AACDEC_AT_EACH_LEVEL(AACDEC_FILTERBANK_STAGE)

}  // namespace aacdec
