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
};

void build_frame960_tables(frame960_tables *t);

}  // namespace aacdec
