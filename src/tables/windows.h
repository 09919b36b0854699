/*
 * Declares q31 window tables in two shapes, each with 1024 and 128 entries.
 */
#pragma once

#include "base/q31.h"

namespace aacdec {

extern const q31 sine_window_long[1024];
extern const q31 sine_window_short[128];
extern const q31 kbd_window_long[1024];
extern const q31 kbd_window_short[128];

}  // namespace aacdec
