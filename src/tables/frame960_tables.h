// Tables of 960-sample frames (AACDEC_EXT_FRAME960): the rising halves of
// the sine and Kaiser-Bessel-derived windows of the 1920 and 240-point
// transforms, and the quarter cosine wave of their rotations, kept packed in
// read-only data (tables/windows.h describes the form) and expanded at open.
#pragma once

#include <cstdint>

#include "base/q31.h"

namespace aacdec {

extern const uint8_t sine_window_960_packed[];
extern const uint8_t sine_window_120_packed[];
extern const uint8_t kbd_window_960_packed[];
extern const uint8_t kbd_window_120_packed[];
extern const uint8_t quarter_cosine_3840_packed[];

// Steps of the rotation angle per half turn: every angle the transforms of
// 960-sample frames use is a multiple of pi / 3840.
constexpr int FRAME960_ANGLE_STEPS = 3840;

struct frame960_tables {
  q31 sine_long[960];
  q31 kbd_long[960];
  q31 sine_short[120];
  q31 kbd_short[120];
  q31 quarter_cosine[1921];  // cos(pi m / 3840), m = 0 .. 1920 (1 as 0x7FFFFFFF)
  // (cos, sin) pairs of the rotations the transforms read, from the quarter
  // wave at open: the FFT's e^(-2 pi i t / 480) (angle 16 t steps, t <
  // 480; the 60-point transform reads every eighth), and the inverse MDCT's
  // pre-rotations (angle 4 t steps) and post-rotations of 960 lines (angle
  // 4 t + 1 steps). The 120-line transform's pre- and post-rotations are
  // pre-rotations of 960 lines: entries 8 t and 8 t + 2.
  q31 fft_rotation[960];
  q31 pre_rotation[960];
  q31 post_rotation[960];
};

void build_frame960_tables(frame960_tables *t);

// cos and sin of pi m / 3840 for any m >= 0, from the quarter wave.
void frame960_rotation(const frame960_tables *t, uint32_t m, q31 *cos_out, q31 *sin_out);

}  // namespace aacdec
